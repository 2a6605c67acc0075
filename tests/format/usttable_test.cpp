// The state-table runner: running to the final state, running out of tokens, actions on entry,
// and the 1011 of a refused token.
#include "usttable.h"

#include "qvtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kModule[] = ".\\digits";

// Tokens are the characters of a text; the class of a token is its digit value ('0'..'9').
class DigitTokens final : public TokenSource {
 public:
  explicit DigitTokens(const char* tokens) : text(tokens) {}

  QV_DESTROYING_DTOR(DigitTokens)
  int32_t AtEnd() override { return text[at] == '\0' ? 1 : 0; }
  int32_t Next() override {
    reads++;
    last = text[at++];
    return last - '0';
  }

  const char* text;
  int32_t at = 0;
  int32_t reads = 0;
  char last = 0;
};

struct Trace {
  std::string entered;  // the token of each action run
};

// States 0..4; token class c leads to state c, except that state 4 refuses class 9 and state 2
// refuses everything but 3. Every state but 1 has an action that records the entry.
class DigitTable final : public StateTable {
 public:
  QV_DESTROYING_DTOR(DigitTable)
  int32_t NextState(int32_t state, int32_t tokenClass) override {
    if (state == 4 && tokenClass == 9) return -1;
    if (state == 2 && tokenClass != 3) return -1;
    return tokenClass > 4 ? 0 : tokenClass;
  }
  StateAction Action(int32_t state) override {
    if (state == 1) return nullptr;
    return state == 3 ? RaisingAction : Record;
  }

  static void Record(TokenSource& source, void* context) {
    static_cast<Trace*>(context)->entered += static_cast<DigitTokens&>(source).last;
  }
  // Entering state 3 raises when its token came after a "2" (text "23").
  static void RaisingAction(TokenSource& source, void* context) {
    Trace* trace = static_cast<Trace*>(context);
    if (!trace->entered.empty() && trace->entered.back() == '2') QV_RAISE(kErrBadArgument, 3);
    Record(source, context);
  }
};

}  // namespace

TEST(StateMachine, ConstructedWithItsTableAndNothingElse) {
  DigitTable table;
  StateMachine machine(&table);
  EXPECT_EQ(machine.table, &table);
  EXPECT_EQ(machine.currentState, 0);
  EXPECT_EQ(machine.context, nullptr);
}

TEST(StateMachine, RunsUntilTheFinalStateOrTheEnd) {
  const struct {
    const char* tokens;
    int32_t start;
    int32_t final;
    int32_t current;      // after Run
    int32_t reads;        // tokens taken
    const char* entered;  // actions run
  } cases[] = {
      {"0140", 0, 4, 4, 3, "04"},    // entering the final state runs its action, then stops
      {"01", 0, 4, 1, 2, "0"},       // the tokens run out first: no error, a non-final state
      {"", 0, 4, 0, 0, ""},          // an empty source: the start state, no action
      {"0123", 4, 4, 4, 0, ""},      // start = final: returns at once, reads nothing
      {"11", 0, 1, 1, 1, ""},        // a state without action
      {"5555", 0, 4, 0, 4, "5555"},  // classes above 4 lead back to 0
  };
  for (const auto& c : cases) {
    DigitTable table;
    StateMachine machine(&table);
    DigitTokens tokens(c.tokens);
    Trace trace;
    machine.Run(tokens, &trace, c.start, c.final);
    EXPECT_EQ(machine.currentState, c.current) << c.tokens;
    EXPECT_EQ(machine.startState, c.start) << c.tokens;
    EXPECT_EQ(machine.finalState, c.final) << c.tokens;
    EXPECT_EQ(machine.context, &trace) << c.tokens;
    EXPECT_EQ(tokens.reads, c.reads) << c.tokens;
    EXPECT_EQ(trace.entered, c.entered) << c.tokens;
  }
}

TEST(StateMachine, StepAnswersWhetherToGoOn) {
  DigitTable table;
  StateMachine machine(&table);
  DigitTokens tokens("04");
  Trace trace;
  machine.context = &trace;
  machine.finalState = 4;
  EXPECT_EQ(machine.Step(tokens), 1);  // 0: not final
  EXPECT_EQ(machine.Step(tokens), 0);  // 4: final
  EXPECT_EQ(machine.Step(tokens), 0);  // at the end: nothing read
  EXPECT_EQ(tokens.reads, 2);
}

TEST(StateMachine, RefusedTokenRaises1011AndKeepsTheState) {
  const struct {
    const char* tokens;
    int32_t current;  // after the raise
    int32_t reads;
  } cases[] = {
      {"049", 4, 3},  // class 9 in state 4
      {"20", 2, 2},   // state 2 allows only 3
  };
  for (const auto& c : cases) {
    DigitTable table;
    StateMachine machine(&table);
    DigitTokens tokens(c.tokens);
    Trace trace;
    const CaughtError error = Caught([&] { machine.Run(tokens, &trace, 0, 9); });
    EXPECT_EQ(error.code, 1011) << c.tokens;
    EXPECT_EQ(error.module, ".\\usttable") << c.tokens;
    EXPECT_EQ(error.info, c.current) << c.tokens;
    EXPECT_EQ(machine.currentState, c.current) << c.tokens;
    EXPECT_EQ(tokens.reads, c.reads) << c.tokens;
  }
}

TEST(StateMachine, ActionThatRaisesLeavesThePreviousStateCurrent) {
  DigitTable table;
  StateMachine machine(&table);
  DigitTokens tokens("023");
  Trace trace;
  EXPECT_EQ(CaughtCode([&] { machine.Run(tokens, &trace, 0, 9); }), 1008);
  EXPECT_EQ(machine.currentState, 2);
  EXPECT_EQ(trace.entered, "02");
}

TEST(StateMachine, SlotsFollowTheCommonOnes) {
  // Slot 0 destroying destructor, 1 Destroy, then the operations in their order.
  struct Probe final : StateTable {
    QV_DESTROYING_DTOR(Probe)
    int32_t NextState(int32_t, int32_t) override { return 42; }
    StateAction Action(int32_t) override { return nullptr; }
  } probe;
  typedef int32_t(QV_THISCALL * NextStateSlot)(StateTable*, int32_t, int32_t);
  void** vtable = *reinterpret_cast<void***>(static_cast<StateTable*>(&probe));
  EXPECT_EQ(reinterpret_cast<NextStateSlot>(vtable[2])(&probe, 0, 0), 42);

  DigitTokens tokens("7");
  typedef int32_t(QV_THISCALL * TokenSlot)(TokenSource*);
  void** tokenTable = *reinterpret_cast<void***>(static_cast<TokenSource*>(&tokens));
  EXPECT_EQ(reinterpret_cast<TokenSlot>(tokenTable[2])(&tokens), 0);  // AtEnd
  EXPECT_EQ(reinterpret_cast<TokenSlot>(tokenTable[3])(&tokens), 7);  // Next
}

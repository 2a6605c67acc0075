// The state-table runner: steps a table-driven state machine through the tokens of a source
// until its final state is reached or the tokens run out.
#pragma once

#include "uobject.h"

class TokenSource;

// Runs on entering a state; reads the token just taken from the source and works on the
// caller's context.
typedef void (*StateAction)(TokenSource& source, void* context);

// The caller's transitions and actions.
class StateTable : public RootObject {
 public:
  QV_DESTROYING_DTOR(StateTable)
  // The state that follows `state` on a token of class `tokenClass`; negative when the token is
  // not allowed there.
  virtual int32_t NextState(int32_t state, int32_t tokenClass) = 0;  // slot 2
  // The function to run on entering `state`, or null.
  virtual StateAction Action(int32_t state) = 0;  // slot 3

 protected:
  ~StateTable() = default;
};

// The runner's input: tokens classified by the caller's own numbering.
class TokenSource : public RootObject {
 public:
  QV_DESTROYING_DTOR(TokenSource)
  // Nonzero when no token is left.
  virtual int32_t AtEnd() = 0;  // slot 2
  // Reads the next token, keeps it for the actions and answers its class.
  virtual int32_t Next() = 0;  // slot 3

 protected:
  ~TokenSource() = default;
};

// Raises 1011 for a token refused in `state`; the raising half of StateMachine::Enter.
void RefuseToken(int32_t state);

// A runner over one table; neither the table nor the context belongs to it. The steps are
// inline so that a caller whose table and source classes are final gets them without virtual
// calls (the format engine runs one per placeholder).
class StateMachine {
 public:
  explicit StateMachine(StateTable* stateTable)
      : table(stateTable), startState(0), finalState(0), currentState(0), context(nullptr) {}

  // Starts in `start` and steps until `final` is current or the source is at its end; running
  // out of tokens is no error here (the caller looks at currentState).
  void Run(TokenSource& source, void* runContext, int32_t start, int32_t final) {
    startState = start;
    finalState = final;
    context = runContext;
    currentState = start;
    while (!source.AtEnd() && currentState != finalState) Step(source);
  }

  // One token: 0 when the source was at its end or the final state is now current, else 1.
  int32_t Step(TokenSource& source) {
    if (source.AtEnd()) return 0;
    const int32_t tokenClass = source.Next();
    Enter(table->NextState(currentState, tokenClass), source);
    return currentState != finalState ? 1 : 0;
  }

  // 1011 for a negative state; otherwise runs the state's action, then makes it current, so
  // that an action that raises leaves the previous state current.
  void Enter(int32_t state, TokenSource& source) {
    if (state < 0) {
      RefuseToken(currentState);
      return;
    }
    if (StateAction action = table->Action(state)) action(source, context);
    currentState = state;
  }

  StateTable* table;
  int32_t startState;
  int32_t finalState;
  int32_t currentState;
  void* context;
};

static_assert(sizeof(StateMachine) == 20, "table, start, final, current, context");

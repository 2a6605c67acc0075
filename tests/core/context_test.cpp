// The error context: reserve, marking, re-raise, hook and the last-chance exit.
#include "ExceptContext.h"
#include "Exception.h"
#include "child.h"
#include "qvtest.h"

#include <gtest/gtest.h>

// Drives the error context both directly and through QV_TRY frames, and checks the count of
// outstanding errors and the reserve slots in use. The context outlives each test, so an error,
// hook or frame pointer left behind would disturb the tests that follow. Cases that end the
// process run as child entries, judged by exit status and printed text.
static const char kModule[] = ".\\context_test";

namespace {

ExceptContext& Context() { return *GetExceptContext(); }

// Sums the flags, so the result is a slot count only while inUse is 0 or 1.
int32_t InUseSlots() {
  int32_t n = 0;
  for (const ReserveSlot& slot : Context().reserve) n += slot.inUse;
  return n;
}

int32_t AcceptAll(Exception*) { return 1; }

}  // namespace

TEST(ErrorContext, ReserveTakesErrorsUpTo64Bytes) {
  EXPECT_EQ(ExceptContext::MaxSize(), 64);
  void* storage = Context().Allocate(64);
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(InUseSlots(), 1);
  // No Exception was built in this storage; the cast only supplies the pointer type.
  Context().FreeSlot(static_cast<Exception*>(storage));
  EXPECT_EQ(InUseSlots(), 0);

  // Starts at -1 so that the 0 expected below proves info was filled in.
  int32_t info = -1;
  EXPECT_EQ(CaughtCodeAndInfo([] { Context().Allocate(65); }, &info), 1041);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(InUseSlots(), 0);
}

TEST(ErrorContext, RaiseNullWithNothingOutstandingReturns) {
  Context().Raise(nullptr);
  EXPECT_EQ(Context().outstanding, 0);
}

TEST(ErrorContext, RaiseNullReRaisesTheCurrentError) {
  volatile Exception* first = nullptr;
  volatile Exception* second = nullptr;
  QV_TRY(outer) {
    QV_TRY(inner) {
      QV_RAISE(2101, 0);
    } QV_FINALLY(inner) {
      first = inner.error;
      // Does not return: the same object goes on to the outer frame, so both recorded addresses
      // match.
      Context().Raise(nullptr);
    }
    QV_END_TRY(inner);
  } QV_CATCH(outer, "Exception") {
    second = outer.error;
    outer.ReleaseError();
  }
  QV_END_TRY(outer);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Context().outstanding, 0);
}

TEST(ErrorContext, SecondErrorInHandlerBecomesCurrentThenFirstAgain) {
  QV_TRY(frame) {
    QV_RAISE(2102, 0);
  } QV_CATCH(frame, "Exception") {
    Exception* first = frame.error;
    EXPECT_EQ(Context().Current(), first);
    // A second error raised and released inside the handler, by a nested frame.
    volatile Exception* second = nullptr;
    volatile int32_t secondSequence = 0;
    QV_TRY(nested) {
      QV_RAISE(2103, 0);
    } QV_CATCH(nested, "Exception") {
      second = nested.error;
      // Counts 2 because the first error stays unreleased while its handler runs.
      secondSequence = Context().outstanding;
      EXPECT_EQ(Context().Current(), nested.error);
      nested.ReleaseError();
    }
    QV_END_TRY(nested);
    EXPECT_EQ(secondSequence, 2);
    EXPECT_NE(second, first);
    EXPECT_EQ(Context().Current(), first);
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
  EXPECT_EQ(Context().Current(), nullptr);
}

TEST(ErrorContext, HookThatAcceptsLetsTheRaiseSiteContinue) {
  ExceptHandler* saved = Context().innermost;
  // With no frame to deliver to, the raise has to ask the hook; its answer of 1 lets execution go
  // on after QV_RAISE.
  Context().innermost = nullptr;
  Context().hook = AcceptAll;
  volatile int continued = 0;
  QV_RAISE(2104, 0);
  continued = 1;
  Context().hook = nullptr;
  Context().innermost = saved;
  EXPECT_EQ(continued, 1);
  EXPECT_EQ(Context().outstanding, 0);
  EXPECT_EQ(InUseSlots(), 0);
}

TEST(ErrorContext, ReleaseWithNothingOutstandingRaises1008) {
  EXPECT_EQ(CaughtCode([] {
              // Static, so unwinding from the 1008 does not destroy it.
              static Exception unraised(2105, 0, kModule, __LINE__);
              Context().Release(&unraised);
            }),
            1008);
}

// Ends the process through the last-chance path; the status shows whether the slot was freed.
QV_CHILD_ENTRY(LastChance) {
  atexit([] {
    // Runs during the normal exit that the last chance takes.
    printf("slots in use at exit: %d, outstanding: %d\n", InUseSlots(), Context().outstanding);
    fflush(stdout);
  });
  QV_RAISE(2106, 0);
  return 0;  // not reached
}

TEST(ErrorContext, ErrorReachingNoFrameEndsTheProcessWithMinusOne) {
  std::string output;
  // The exit status -1 read as an unsigned 32-bit value.
  EXPECT_EQ(RunChild("LastChance", &output), 0xFFFFFFFFu);
  EXPECT_NE(output.find("slots in use at exit: 0, outstanding: 0"), std::string::npos) << output;
}

QV_CHILD_ENTRY(NinthError) {
  // Eight errors outstanding at once, each raised inside the previous one's handler.
  struct Nest {
    // Depth 1 raises 2201 and depth 8 raises 2208. No handler releases its error before recursing,
    // so all eight still hold their slots at the deepest level.
    static void Raise(int depth) {
      QV_TRY(frame) {
        QV_RAISE(2200 + depth, depth);
      } QV_CATCH(frame, "Exception") {
        if (depth < 8) {
          Raise(depth + 1);
        } else {
          printf("eight outstanding: %d\n", Context().outstanding);
          // Flushed before the fatal call so that the line reaches the parent however the process
          // ends.
          fflush(stdout);
          Context().Allocate(sizeof(Exception));
          printf("allocate returned\n");
        }
      }
      QV_END_TRY(frame);
    }
  };
  Nest::Raise(1);
  return 0;
}

TEST(ErrorContext, AllocatingWithAllEightSlotsInUseEndsTheProcess) {
  std::string output;
  EXPECT_EQ(RunChild("NinthError", &output), 0xFFFFFFFFu);
  // The status alone would also fit an earlier unhandled error; this line shows that the eighth
  // handler was reached.
  EXPECT_NE(output.find("eight outstanding: 8"), std::string::npos) << output;
  EXPECT_EQ(output.find("allocate returned"), std::string::npos) << output;
}

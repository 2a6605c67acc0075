// The sanitizer build's own check: a failed undefined-behaviour check must end the program, so
// that the second test run cannot pass with the checks silently missing.
#include "child.h"

#include <gtest/gtest.h>

#include <stdint.h>

// Ends the process with the exception's code as its exit status, without winedbg's backtrace.
static LONG WINAPI EndWithTheExceptionCode(EXCEPTION_POINTERS*) {
  return EXCEPTION_EXECUTE_HANDLER;
}

QV_CHILD_ENTRY(SignedOverflow) {
  SetUnhandledExceptionFilter(EndWithTheExceptionCode);
  volatile int32_t largest = INT32_MAX;
  const int32_t sum = largest + 1;
  return sum < 0 ? 0 : 1;
}

TEST(Sanitizer, FailedCheckEndsTheProgramWithAnIllegalInstruction) {
#ifndef QV_UBSAN
  GTEST_SKIP() << "built without the undefined-behaviour sanitizer";
#endif
  EXPECT_EQ(RunChild("SignedOverflow"), static_cast<DWORD>(STATUS_ILLEGAL_INSTRUCTION));
}

// Test helpers: run code inside a handler frame and report the error code that reached it.
#pragma once

#include "ExceptContext.h"
#include "Exception.h"
#include "uraise.h"

#include <functional>

// Runs `body` in a protected region; returns 0 when it completed, else the code of the error
// that arrived (the error is released). The std::function lives outside the frame.
inline int32_t CaughtCode(const std::function<void()>& body) {
  volatile int32_t code = 0;
  QV_TRY(frame) {
    body();
  } QV_CATCH(frame, "Exception") {
    code = frame.error->code;
    frame.ReleaseError();
  } QV_END_TRY(frame);
  return code;
}

// Like CaughtCode, and also reports the info value of the error.
inline int32_t CaughtCodeAndInfo(const std::function<void()>& body, int32_t* info) {
  volatile int32_t code = 0;
  volatile int32_t detail = 0;
  QV_TRY(frame) {
    body();
  } QV_CATCH(frame, "Exception") {
    code = frame.error->code;
    detail = frame.error->info;
    frame.ReleaseError();
  } QV_END_TRY(frame);
  if (info) *info = detail;
  return code;
}

// Test helpers: run code inside a handler frame and report the error code that reached it.
#pragma once

#include "ExceptContext.h"
#include "Exception.h"
#include "uraise.h"

#include <functional>
#include <string>

// What reached the frame around `body`: code 0 when it raised nothing.
struct CaughtError {
  int32_t code;
  int32_t info;
  std::string module;
};

// Runs `body` in a protected region and releases the error that arrived, if any. The
// std::function and the result live outside the frame, in this function's own storage.
inline CaughtError Caught(const std::function<void()>& body) {
  CaughtError caught = {0, 0, std::string()};
  QV_TRY(frame) {
    body();
  } QV_CATCH(frame, "Exception") {
    caught.code = frame.error->code;
    caught.info = frame.error->info;
    caught.module = frame.error->module ? frame.error->module : "";
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
  return caught;
}

inline int32_t CaughtCode(const std::function<void()>& body) { return Caught(body).code; }

// Like CaughtCode, and also reports the info value of the error.
inline int32_t CaughtCodeAndInfo(const std::function<void()>& body, int32_t* info) {
  const CaughtError caught = Caught(body);
  if (info) *info = caught.info;
  return caught.code;
}

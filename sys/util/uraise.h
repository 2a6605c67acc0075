// Raising framework errors: every raise site passes its code, an info value, its module text and
// its line. Each source file defines `static const char kModule[] = ".\\name";` and raises with
// QV_RAISE(code, info).
#pragma once

#include "win32.h"

// Allocates an Exception from the error reserve, constructs it and raises it. Returns only when
// the error context's hook accepted the error.
QV_NOINLINE void RaiseError(int32_t code, int32_t info, const char* module, int32_t line);

#define QV_RAISE(code, info) \
  RaiseError((code), static_cast<int32_t>(info), kModule, __LINE__)

// Framework error codes used across modules.
enum ErrorCode : int32_t {
  kErrBadArgument = 1008,
  kErrUnsupported = 1009,
  kErrBadToken = 1011,
  kErrAbandonedMutex = 1012,
  kErrNotRegistered = 1013,
  kErrTableFull = 1014,
  kErrReadPastEnd = 1015,
  kErrNoContext = 1017,
  kErrHashTable = 1019,
  kErrTooBig = 1041,
  kErrNotInFrame = 1042,
  kErrNotInHeap = 1056,
  kErrNoMemory = 1058,
  kErrFreedTwice = 1064,
  kErrNoRoom = 1065,
  kErrHeapInconsistent = 1066,
};

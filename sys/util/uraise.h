// Raising framework errors: every raise site passes its code, an info value, its module text and
// its line. Each source file defines `static const char kModule[] = ".\\name";` and raises with
// QV_RAISE(code, info).
#pragma once

#include "win32.h"

// Allocates an Exception from the error reserve, constructs it and raises it. Returns only when
// the error context's hook accepted the error.
QV_NOINLINE void RaiseError(int32_t code, int32_t info, const char* module, int32_t line);

#define QV_RAISE(code, info) RaiseError((code), static_cast<int32_t>(info), kModule, __LINE__)

// Raise, then leave the function: the forms for every site where going on after an accepted
// error would be unsafe. QV_RAISE_RETURN for functions without a result, QV_RAISE_RETURN_VALUE
// with the result that the function answers when the hook accepted the error. Not inside a
// protected region (QV_TRY declares kInRegion true there): a raise there never returns, and a
// return would leave the region without closing its frame.
constexpr bool kInRegion = false;

#define QV_RAISE_RETURN(code, info)                                      \
  do {                                                                   \
    static_assert(!kInRegion, "no return may leave a protected region"); \
    QV_RAISE(code, info);                                                \
    return;                                                              \
  } while (0)

#define QV_RAISE_RETURN_VALUE(code, info, value)                         \
  do {                                                                   \
    static_assert(!kInRegion, "no return may leave a protected region"); \
    QV_RAISE(code, info);                                                \
    return (value);                                                      \
  } while (0)

// Every error code of the framework and the utility, grouped as their subsystems raise them.
// Texts for them are message resources of the registered modules, not part of this program.
enum ErrorCode : int32_t {
  // Internal checks and the run-time core.
  kErrBadArgument = 1008,     // a bad argument, index or state
  kErrUnsupported = 1009,     // an unsupported value (number radix, platform id)
  kErrBadToken = 1011,        // a token that a state table does not allow
  kErrAbandonedMutex = 1012,  // a mutex whose owner ended without releasing it
  kErrNotRegistered = 1013,   // nothing registered under a class name
  kErrTableFull = 1014,       // a registry table is full
  kErrReadPastEnd = 1015,     // a buffered read past the end
  kErrNoContext = 1017,       // no application context
  kErrHashTable = 1019,       // a hash table too large or full
  kErrTooBig = 1041,          // an error object too big for the reserve
  kErrNotInFrame = 1042,      // an object not registered with its frame
  // Memory.
  kErrNotInHeap = 1056,         // an address in no heap
  kErrNoMemory = 1058,          // memory exhausted
  kErrFreedTwice = 1064,        // a piece of memory freed twice
  kErrNoRoom = 1065,            // a locked block would have to move; a fixed stream is full
  kErrHeapInconsistent = 1066,  // an inconsistency found by compaction
  // Format calls.
  kErrFormatNoOutput = 1072,  // neither buffer nor handle output requested
  kErrFormatBad = 1073,       // no format, a repeated flag or an unknown field name
  kErrTokenTooLong = 1074,    // a token longer than 15 characters
  kErrArgumentNumber = 1075,  // an argument number of 16 or more
  // Files.
  kErrOpen = 1088,
  kErrClose = 1089,
  kErrSeek = 1090,
  kErrRead = 1092,
  kErrWrite = 1093,
  kErrNoFolder = 1097,
  kErrInvalidDrive = 1099,
  kErrOtherDevice = 1101,
  kErrBadName = 1104,
  kErrNameTooLong = 1105,
  kErrAccessDenied = 1106,
  kErrInvalidFile = 1107,
  kErrDeadlock = 1108,
  kErrFileExists = 1109,
  kErrInvalidArgument = 1110,
  kErrTooManyFiles = 1111,
  kErrFileNotFound = 1112,
  kErrDiskFull = 1113,
  // Resources and libraries.
  kErrMissingResource = 1136,  // a resource that must exist is missing
  kErrLoadResource = 1137,     // a resource that cannot be loaded
  kErrLockResource = 1138,     // a resource that cannot be locked
  kErrSystem = 1152,           // any other system error
  kErrNotFound = 1153,         // a file or library not found
  kErrPathNotFound = 1154,
  kErrNotLibrary = 1159,  // not a loadable library
  kErrMissingExport = 1162,
  // Delimited text.
  kErrNulInText = 1195,  // a NUL byte in a delimited text file
  // The engine plug-in.
  kErrNoEngineObject = 7509,  // PlugInGetObject answered null
  kErrEngineVersion = 7512,   // the engine's interface major version is not 3
};

// The debug context of slot 3 and the developer error report.
#include "udebug.h"

#include "ExceptContext.h"
#include "udatamgr.h"
#include "umem.h"
#include "ustring.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <new>

// The process-wide cache of the system's debugger test; null until the first question.
static DebuggerTest gDebuggerTest;

static BOOL WINAPI NoDebugger() { return FALSE; }

DebugContext::DebugContext() : owned(nullptr) { message[0] = '\0'; }

DebugContext::~DebugContext() {
  if (owned) {
    RootObject* object = owned;
    owned = nullptr;
    object->Dispose(1);
  }
}

int32_t DebugContext::IsDebuggerAttached() {
  if (!gDebuggerTest) {
    // GetModuleHandleA: null when the module is not loaded; GetProcAddress: null when the
    // export is missing (Windows 95 has no IsDebuggerPresent).
    if (HMODULE kernel = GetModuleHandleA("KERNEL32")) {
      gDebuggerTest = reinterpret_cast<DebuggerTest>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "IsDebuggerPresent")));
    }
    if (!gDebuggerTest) gDebuggerTest = NoDebugger;
  }
  return gDebuggerTest() ? 1 : 0;
}

int32_t IsDebuggerAttached() { return DebugContext::IsDebuggerAttached(); }

DebuggerTest SetDebuggerTest(DebuggerTest test) {
  DebuggerTest previous = gDebuggerTest;
  gDebuggerTest = test;
  return previous;
}

DebugContext* GetDebugContext() {
  AppContext* context = GetContext(0);
  return context ? static_cast<DebugContext*>(context->slots[kSlotDebugContext]) : nullptr;
}

// wvsprintfA writes at most 1024 bytes, its NUL included, so the message is formatted into a
// scratch of that size and only its first 511 characters reach the 512-byte buffer.
static void ReportToDebugger(const char* format, va_list args) {
  char scratch[1025];
  wvsprintfA(scratch, format, args);
  scratch[sizeof(scratch) - 1] = '\0';
  DebugContext* context = GetDebugContext();
  char fallback[DebugContext::kMessageSize];
  char* message = context ? context->message : fallback;
  CopyBounded(message, scratch, DebugContext::kMessageSize);
  OutputDebugStringA("error: ");
  OutputDebugStringA(message);
  OutputDebugStringA("\n");
}

// Writes the message on the one line of its directive: every line break (CR, LF or CR LF) as
// one space, so that no text inside it can close the block and start lines of its own.
static void WriteOnOneLine(const char* message, int32_t length) {
  for (int32_t i = 0; i < length; i++) {
    const char c = message[i];
    if (c == '\r' && i + 1 < length && message[i + 1] == '\n') continue;
    fputc(c == '\r' || c == '\n' ? ' ' : c, stdout);
  }
}

// Formats the message (the run-time printf conventions, as the directive shows it) and writes it
// on one line. Most messages fit the scratch; a longer one is formatted again into a block of
// its full length, and when that cannot be had the cut text is what is shown.
static void WriteMessage(const char* format, va_list args) {
  char scratch[1024];
  va_list again;
  va_copy(again, args);
  // vsnprintf answers the length of the whole message, written or not; negative on failure.
  const int length = vsnprintf(scratch, sizeof(scratch), format, args);
  if (length < static_cast<int>(sizeof(scratch))) {
    if (length > 0) WriteOnOneLine(scratch, length);
    va_end(again);
    return;
  }
  char* volatile whole = nullptr;
  // Without an error context a refusal would end the process; the cut text is shown instead.
  if (GetExceptContext()) {
    QV_TRY(frame) {
      whole = static_cast<char*>(MemAlloc(length + 1));
    } QV_FINALLY(frame) {
      frame.ReleaseError();
    }
    QV_END_TRY(frame);
  }
  if (whole) {
    vsnprintf(whole, length + 1, format, again);
    WriteOnOneLine(whole, length);
    MemFree(whole);
  } else {
    WriteOnOneLine(scratch, static_cast<int32_t>(sizeof(scratch)) - 1);
  }
  va_end(again);
}

// The block closes the conditional section around normal output, states the error as a
// directive and reopens the section:
//   #endif
//   #error syntax error in localized string (a.trn): key
//   #ifdef RC_INVOKED
static void ReportToStandardOutput(const char* format, va_list args) {
  fputs("#endif\n", stdout);
  fputs("#error ", stdout);
  WriteMessage(format, args);
  fputs("\n", stdout);
  fputs("#ifdef RC_INVOKED\n", stdout);
  fflush(stdout);
}

void ReportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (IsDebuggerAttached() || GetStdHandle(STD_OUTPUT_HANDLE) == INVALID_HANDLE_VALUE) {
    ReportToDebugger(format, args);
  } else {
    ReportToStandardOutput(format, args);
  }
  va_end(args);
}

// Built in place in static storage, so no static constructor order is involved; the storage
// outlives every exit handler that might still report.
alignas(DebugContext) static unsigned char gDebugContextStorage[sizeof(DebugContext)];
static DebugContext* gDebugContext;

static void ExitDebugContext() {
  if (!gDebugContext) return;
  DebugContext* context = gDebugContext;
  gDebugContext = nullptr;
  // Later reports find the slot empty and format into their own scratch.
  AppContext* appContext = GetContext(0);
  if (appContext && appContext->slots[kSlotDebugContext] == context) {
    appContext->SetSlot(kSlotDebugContext, nullptr);
  }
  context->Dispose(0);
}

void StartDebugContext() {
  if (gDebugContext) return;
  gDebugContext = new (gDebugContextStorage) DebugContext();
  atexit(ExitDebugContext);
  InstallService(kSlotDebugContext, gDebugContext);
}

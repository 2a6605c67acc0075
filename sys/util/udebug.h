// The debug context of service slot 3 and developer error reports: to an attached debugger, or
// to standard output as preprocessor lines that stop a resource compiler with the message.
#pragma once

#include "ustrmobj.h"

typedef BOOL(WINAPI* DebuggerTest)();

class DebugContext : public NamedObject {
 public:
  static const int32_t kMessageSize = 512;

  DebugContext();
  ~DebugContext();

  QV_DESTROYING_DTOR(DebugContext)
  QV_CLASS_NAME("DebugContext", NamedObject)

  // Nonzero when a debugger is attached to the process.
  static int32_t IsDebuggerAttached();

  char message[kMessageSize];  // one formatted report, at most 511 characters and a NUL
  RootObject* owned;           // destroyed with the context; nothing in this program sets it
};

static_assert(sizeof(DebugContext) == 12 + 512 + 4, "UnwindObject, message buffer, owned object");

// Nonzero when a debugger is attached: "IsDebuggerPresent" of KERNEL32, looked up once and kept;
// without it the answer is always 0.
int32_t IsDebuggerAttached();

// Replaces the kept debugger test and answers the one it replaces. Null empties the cache, so
// the next question looks the system's function up again.
DebuggerTest SetDebuggerTest(DebuggerTest test);

// Reports a message to a developer, formatted with the wvsprintfA conventions ("%s", "%d"):
// "error: <message>\n" to the debugger when one is attached or there is no standard output,
// else the block "#endif\n#error <message>\n#ifdef RC_INVOKED\n" to standard output, with every
// line break of the message written as a space so that the message stays on its directive's
// line. Never raises.
void ReportError(const char* format, ...);

// The debug context in slot 3 of the current context, or null while there is none.
DebugContext* GetDebugContext();

// Builds the module's debug context in static storage, registers its exit handling and installs
// it in slot 3; one step of the framework's start-up.
void StartDebugContext();

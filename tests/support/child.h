// Child processes for behaviour that ends the process: a test runs its own executable again with
// "--qv-child=NAME", and the entry registered under NAME runs instead of the test suites.
#pragma once

#include "win32.h"

#include <string>

typedef int (*ChildEntry)();

// Registers a child entry at static initialisation.
struct ChildRegistration {
  ChildRegistration(const char* name, ChildEntry entry);
};

#define QV_CHILD_ENTRY(name)                                                   \
  static int ChildEntry_##name();                                              \
  static ChildRegistration childRegistration_##name(#name, ChildEntry_##name); \
  static int ChildEntry_##name()

// Runs the named child entry in a new process of this executable; returns its exit status and,
// when `output` is given, what it wrote to standard output.
DWORD RunChild(const char* name, std::string* output = nullptr);

// Called by the test main: runs the child entry named on the command line, if any.
bool RunChildFromCommandLine(int argc, char** argv, int* status);

// A child started without waiting for it: its process and the read end of its standard output.
struct StartedChild {
  HANDLE process = nullptr;
  HANDLE output = nullptr;
  std::string seen;  // what it has written so far
};

// Starts the named child entry, handing it `argument` (read there with ChildArgument); false
// when the process cannot be started.
bool StartChild(const char* name, StartedChild* child, const std::string& argument = "");
// Reads the child's standard output until `text` has appeared (true) or the output ends (false).
bool WaitForChildOutput(StartedChild* child, const std::string& text);
// Waits for the child to end, reads the rest of its output into `seen` and closes its handles;
// answers its exit status.
DWORD FinishChild(StartedChild* child);
// Ends the child at once, as TerminateProcess does, with exit status `status`; then as
// FinishChild.
DWORD TerminateChild(StartedChild* child, UINT status);

// In a child: the argument its parent passed to StartChild, "" when none.
std::string ChildArgument();

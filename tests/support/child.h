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

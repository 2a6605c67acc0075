// Child processes of a test executable.
#include "child.h"

#include "path_text.h"
#include "process_run.h"

#include <string.h>
#include <map>

// Lets a test executable run itself again as a child process: registrations fill a map from names
// to functions, and the child's main runs the function its command line names. The map is a local
// static, so it exists before the first registration, whatever the order of static initialisation.
// Output of a started child gathers in `seen`, and each such child must be ended once with
// FinishChild or TerminateChild, which close its handles.
static std::map<std::string, ChildEntry>& Entries() {
  static std::map<std::string, ChildEntry> entries;
  return entries;
}

ChildRegistration::ChildRegistration(const char* name, ChildEntry entry) {
  Entries()[name] = entry;
}

bool RunChildFromCommandLine(int argc, char** argv, int* status) {
  static const char kFlag[] = "--qv-child=";
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], kFlag, sizeof(kFlag) - 1) == 0) {
      auto found = Entries().find(argv[i] + sizeof(kFlag) - 1);
      *status = found == Entries().end() ? 99 : found->second();
      return true;
    }
  }
  return false;
}

DWORD RunChild(const char* name, std::string* output) {
  const std::string command = "\"" + ProgramFile() + "\" --qv-child=" + name;

  ProcessOptions options;
  options.errorsInOutput = false;
  const ProcessRun run = RunProcess(command, options);
  if (output) *output = run.output;
  return run.status;
}

static const char kArgumentFlag[] = " --qv-argument=";

bool StartChild(const char* name, StartedChild* child, const std::string& argument) {
  std::string line = "\"" + ProgramFile() + "\" --qv-child=" + name;
  // The argument goes last because ChildArgument takes everything after the flag to the end of the
  // line, spaces included.
  if (!argument.empty()) line += kArgumentFlag + argument;

  ProcessOptions options;
  options.errorsInOutput = false;
  if (!StartProcess(line, options, &child->process, &child->output)) return false;
  child->seen.clear();
  return true;
}

// Appends one chunk of the child's output to `seen`; false once the output has ended.
static bool ReadChildChunk(StartedChild* child) {
  char chunk[512];
  DWORD got = 0;
  if (!ReadFile(child->output, chunk, sizeof(chunk), &got, nullptr) || got == 0) return false;
  child->seen.append(chunk, got);
  return true;
}

bool WaitForChildOutput(StartedChild* child, const std::string& text) {
  // Searching all of `seen` after each chunk also finds a text split between two reads.
  while (child->seen.find(text) == std::string::npos) {
    if (!ReadChildChunk(child)) return false;
  }
  return true;
}

DWORD FinishChild(StartedChild* child) {
  // Output is drained before the wait: a child blocked on a full pipe would never end.
  while (ReadChildChunk(child)) {
  }
  WaitForSingleObject(child->process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child->process, &status);
  CloseHandle(child->process);
  CloseHandle(child->output);
  child->process = nullptr;
  child->output = nullptr;
  return status;
}

DWORD TerminateChild(StartedChild* child, UINT status) {
  TerminateProcess(child->process, status);
  return FinishChild(child);
}

std::string ChildArgument() {
  const char* line = GetCommandLineA();
  const char* at = strstr(line, kArgumentFlag);
  return at ? std::string(at + sizeof(kArgumentFlag) - 1) : std::string();
}

// Child processes of a test executable.
#include "child.h"

#include <string.h>
#include <map>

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
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string command = std::string("\"") + path + "\" --qv-child=" + name;

  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  CreatePipe(&readEnd, &writeEnd, &inherit, 0);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  std::string line = command;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return 0xFFFFFFF0u;
  }
  CloseHandle(writeEnd);
  std::string captured;
  char chunk[512];
  DWORD got = 0;
  while (ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) && got > 0)
    captured.append(chunk, got);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (output) *output = captured;
  return status;
}

static const char kArgumentFlag[] = " --qv-argument=";

bool StartChild(const char* name, StartedChild* child, const std::string& argument) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string line = std::string("\"") + path + "\" --qv-child=" + name;
  if (!argument.empty()) line += kArgumentFlag + argument;

  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  // The child holds its own copy of the write end: the output ends when the child does.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return false;
  }
  CloseHandle(process.hThread);
  child->process = process.hProcess;
  child->output = readEnd;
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
  while (child->seen.find(text) == std::string::npos) {
    if (!ReadChildChunk(child)) return false;
  }
  return true;
}

DWORD FinishChild(StartedChild* child) {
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

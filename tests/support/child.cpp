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

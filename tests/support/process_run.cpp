// Programs run by the tests in processes of their own.
#include "process_run.h"

#include <gtest/gtest.h>

bool StartProcess(const std::string& commandLine, const ProcessOptions& options, HANDLE* process,
                  HANDLE* output) {
  *process = nullptr;
  *output = nullptr;
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, options.pipeBytes)) return false;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = options.errorsInOutput ? writeEnd : GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION started = {};
  std::string line = commandLine;
  const BOOL made =
      CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE,
                     options.defaultErrorMode ? CREATE_DEFAULT_ERROR_MODE : 0, nullptr,
                     options.folder.empty() ? nullptr : options.folder.c_str(), &startup, &started);
  // The child holds its own copy of the write end: the output ends when the child does.
  CloseHandle(writeEnd);
  if (!made) {
    CloseHandle(readEnd);
    return false;
  }
  CloseHandle(started.hThread);
  *process = started.hProcess;
  *output = readEnd;
  return true;
}

std::string ReadToEnd(HANDLE output) {
  std::string text;
  char chunk[512];
  DWORD got = 0;
  while (ReadFile(output, chunk, sizeof(chunk), &got, nullptr) && got > 0) text.append(chunk, got);
  return text;
}

namespace {

struct Reading {
  HANDLE output;
  std::string text;
};

DWORD WINAPI ReadAll(void* context) {
  Reading* reading = static_cast<Reading*>(context);
  reading->text = ReadToEnd(reading->output);
  return 0;
}

}  // namespace

ProcessRun RunProcess(const std::string& commandLine, const ProcessOptions& options) {
  ProcessRun run;
  HANDLE process = nullptr;
  Reading reading = {nullptr, std::string()};
  run.started = StartProcess(commandLine, options, &process, &reading.output);
  EXPECT_TRUE(run.started) << commandLine;
  if (!run.started) return run;
  const HANDLE reader = CreateThread(nullptr, 0, ReadAll, &reading, 0, nullptr);
  EXPECT_NE(reader, nullptr) << commandLine;
  run.finished = WaitForSingleObject(process, options.limitMs) == WAIT_OBJECT_0;
  if (!run.finished) {
    TerminateProcess(process, kEndedAtLimit);
    WaitForSingleObject(process, INFINITE);
  }
  if (reader != nullptr) {
    WaitForSingleObject(reader, INFINITE);
    CloseHandle(reader);
  } else {
    reading.text = ReadToEnd(reading.output);
  }
  GetExitCodeProcess(process, &run.status);
  CloseHandle(process);
  CloseHandle(reading.output);
  run.output = reading.text;
  return run;
}

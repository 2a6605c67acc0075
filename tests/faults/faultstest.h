// Helpers of the fault tests: runs of the real QVWARMUP.EXE that cannot hang the suite, and the
// fault fixtures' paths.
#pragma once

#include "../preload/preloadtest.h"

// A library of the fault fixtures.
inline std::string FaultFixture(const char* name) {
  return FixturePath(std::string("faults/") + name);
}

// One run of a program to its end or to the time limit.
struct ProgramRun {
  bool finished;      // false: still running at the limit, and ended by the test
  DWORD status;       // the exit status
  std::string output;  // what it wrote to its standard output and error
};

// Runs the program in its folder with the system's default error mode, so that whatever mode it
// runs with is its own and not inherited from the test. Its output goes to a file beside it,
// read when it has ended: a program that waits for a click (a dialog) or hangs cannot stop the
// suite, it is ended at the limit and the run says so.
inline ProgramRun RunProgram(const std::string& folder, const std::string& program,
                             DWORD limitMs = 60000) {
  ProgramRun run = {false, 0xFFFFFFF0u, std::string()};
  const std::string outputPath = folder + "output.txt";
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(output, INVALID_HANDLE_VALUE) << outputPath;
  if (output == INVALID_HANDLE_VALUE) return run;
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  std::string line = "\"" + folder + program + "\"";
  const BOOL started =
      CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_DEFAULT_ERROR_MODE,
                     nullptr, folder.c_str(), &startup, &process);
  EXPECT_TRUE(started) << line;
  CloseHandle(output);
  if (started) {
    run.finished = WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0;
    if (!run.finished) {
      TerminateProcess(process.hProcess, 0xFFFFFFF1u);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &run.status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  run.output = ReadWholeFile(outputPath);
  DeleteFileA(outputPath.c_str());
  return run;
}

inline ProgramRun RunProgram(ProductFolder& product) {
  return RunProgram(product.folder, "QVWARMUP.EXE");
}

// The log's line for the error that stopped the run: the error's class, code, module and text.
inline std::string StopLine(const char* errorClass, int32_t code, const char* module,
                            const char* text) {
  return std::string(" QVWARMUP preload stopped by ") + errorClass + " " + std::to_string(code) +
         " from " + module + ": " + text + "\r\n";
}

// The runner of the tests' child programs: the time limit, output larger than a pipe holds,
// standard error kept apart or not, and the working folder. (Under Wine a child starts with the
// default error mode whether or not it is asked for, so that option has no test that could fail.)
#include "process_run.h"
#include "child.h"
#include "path_text.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

namespace {

// This executable run again as the named child entry.
std::string ChildLine(const char* name) { return "\"" + ProgramFile() + "\" --qv-child=" + name; }

void Write(DWORD which, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

const size_t kLargeOutput = 1 << 20;  // many times what the pipe's buffer holds

}  // namespace

QV_CHILD_ENTRY(RunnerHangs) {
  Write(STD_OUTPUT_HANDLE, "waiting\n");
  Sleep(INFINITE);
  return 0;
}

QV_CHILD_ENTRY(RunnerWritesMuch) {
  Write(STD_OUTPUT_HANDLE, std::string(kLargeOutput, 'o'));
  Write(STD_ERROR_HANDLE, "on standard error\n");
  return 7;
}

QV_CHILD_ENTRY(RunnerFolder) {
  char folder[MAX_PATH];
  GetCurrentDirectoryA(sizeof(folder), folder);
  Write(STD_OUTPUT_HANDLE, folder);
  return 0;
}

TEST(ProcessRunner, EndsAProgramThatHangsAtTheLimitWithWhatItWrote) {
  ProcessOptions options;
  // Long enough for a Wine process to start and write its line on a busy machine (starting one
  // alone can take more than half a second there).
  options.limitMs = 4000;
  const ProcessRun run = RunProcess(ChildLine("RunnerHangs"), options);
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.finished);
  EXPECT_EQ(run.status, kEndedAtLimit);
  EXPECT_EQ(run.output, "waiting\n");
}

TEST(ProcessRunner, TakesOutputLargerThanThePipeAndStandardErrorAsAsked) {
  for (const bool errorsInOutput : {true, false}) {
    ProcessOptions options;
    options.limitMs = 60000;
    options.errorsInOutput = errorsInOutput;
    const ProcessRun run = RunProcess(ChildLine("RunnerWritesMuch"), options);
    EXPECT_TRUE(run.finished) << errorsInOutput;
    EXPECT_EQ(run.status, 7u) << errorsInOutput;
    EXPECT_EQ(run.output,
              std::string(kLargeOutput, 'o') + (errorsInOutput ? "on standard error\n" : ""))
        << errorsInOutput;
  }
}

TEST(ProcessRunner, StartsInTheFolderGivenOrTheTestsOwn) {
  char temp[MAX_PATH], own[MAX_PATH];
  GetTempPathA(sizeof(temp), temp);
  GetCurrentDirectoryA(sizeof(own), own);
  std::string folder = temp;
  if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  ProcessOptions options;
  EXPECT_EQ(RunProcess(ChildLine("RunnerFolder"), options).output, own);
  options.folder = folder;
  EXPECT_EQ(RunProcess(ChildLine("RunnerFolder"), options).output, folder);
}

TEST(ProcessRunner, AnswersNotStartedForAProgramThatIsNotThere) {
  static ProcessRun run;  // the failure check's statement reads no locals
  EXPECT_NONFATAL_FAILURE(run = RunProcess("\"C:\\no such folder\\none.exe\""), "none.exe");
  EXPECT_FALSE(run.started);
  EXPECT_FALSE(run.finished);
  EXPECT_EQ(run.status, kNotStarted);
  EXPECT_EQ(run.output, "");
}

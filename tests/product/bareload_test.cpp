// The bare loader: the engine's whole round trip with no framework in the caller, silent, its
// exit status telling how far it got.
#include "producttest.h"

namespace {

struct LoaderRun {
  DWORD status;
  std::string output;  // standard output and standard error together
};

LoaderRun RunBareLoader(const std::string& arguments) {
  const std::string command = "\"" + FixturePath("engines/bareload.exe") + "\"" + arguments;
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  std::string line = command;
  LoaderRun run = {0xFFFFFFF0u, std::string()};
  const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  EXPECT_TRUE(started) << command;
  CloseHandle(writeEnd);
  if (started) {
    char chunk[256];
    DWORD got = 0;
    while (ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) && got > 0)
      run.output.append(chunk, got);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(readEnd);
  return run;
}

TEST(BareLoader, RunsTheSampleEngineRoundTripSilently) {
  EventRecord record;
  const LoaderRun run = RunBareLoader(" \"" + ProductPart("qvocr30.dll") + "\"");
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(record.Sequence(), "loaded version object initialise data release unloaded");
  // The engine adopted the loader's context and went back to its own.
  const std::string given = record.Last("initialise").Value("context");
  EXPECT_EQ(record.Last("initialise").Value("current"), given);
  EXPECT_EQ(record.Last("release").Value("current"), record.Last("loaded").Value("own"));
  EXPECT_NE(given, record.Last("loaded").Value("own"));
}

TEST(BareLoader, ExitStatusTellsHowFarItGot) {
  const struct {
    std::string arguments;
    DWORD status;
    const char* events;
  } cases[] = {
      {"", 1, ""},
      {" \"" + EnginePath("engine_absent") + "\"", 2, ""},
      {" \"" + EnginePath("engine_noobject") + "\"", 3, "loaded unloaded"},
      {" \"" + EnginePath("engine_nullobject") + "\"", 4, "loaded version object unloaded"},
      {" \"" + EnginePath("engine_plainc") + "\"", 0,
       "loaded version object initialise release unloaded"},
  };
  for (const auto& c : cases) {
    EventRecord record;
    const LoaderRun run = RunBareLoader(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.output, "") << c.arguments;
    EXPECT_EQ(record.Sequence(), c.events) << c.arguments;
  }
}

}  // namespace

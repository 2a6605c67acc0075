// The product's start of the engine: the engine loaded, given the program's own application
// context and released, silently; the exit status telling how far it got; the step times it
// notes, which the warm-up benchmark reads.
#include "producttest.h"

namespace {

std::string StartProgram() { return FixturePath("engines/qvstart.exe"); }
std::string Quoted(const std::string& path) { return " \"" + path + "\""; }

// The lines "qvstart <what> <seconds>" of a times file, by <what> ("in-process", "step load").
std::vector<std::pair<std::string, double>> ReadTimes(const std::string& path) {
  std::vector<std::pair<std::string, double>> times;
  std::ifstream file(path.c_str());
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string program, what, name;
    double seconds = -1;
    words >> program >> what;
    if (what == "step") words >> name, what += " " + name;
    words >> seconds;
    EXPECT_EQ(program, "qvstart") << line;
    times.push_back({what, seconds});
  }
  return times;
}

TEST(EngineStart, GivesTheSampleEngineTheProgramsContextAndNotesEachStep) {
  char folder[MAX_PATH];
  GetTempPathA(sizeof(folder), folder);
  const std::string timesPath =
      std::string(folder) + "qvstart_times_" + std::to_string(GetCurrentProcessId()) + ".txt";
  DeleteFileA(timesPath.c_str());
  SetEnvironmentVariableA("QV_RUN_TIMES", timesPath.c_str());
  EventRecord record;
  const LoaderRun run = RunLoader(StartProgram(), Quoted(ProductPart("qvocr30.dll")));
  SetEnvironmentVariableA("QV_RUN_TIMES", nullptr);
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(record.Sequence(),
            "loaded version object initialise model model data release unloaded");
  // A context of the program's own, with its error context: not the engine's, not an empty one.
  const EngineEvent initialise = record.Last("initialise");
  EXPECT_NE(initialise.Value("context"), record.Last("loaded").Value("own"));
  EXPECT_NE(initialise.Value("context"), PointerText(nullptr));
  EXPECT_EQ(initialise.Value("current"), initialise.Value("context"));
  EXPECT_EQ(record.Last("release").Value("current"), record.Last("loaded").Value("own"));

  // The whole time first, then the steps in order; the steps add up to no more than the whole.
  const auto times = ReadTimes(timesPath);
  DeleteFileA(timesPath.c_str());
  std::string names;
  double steps = 0;
  for (const auto& time : times) {
    names += (names.empty() ? "" : ", ") + time.first;
    EXPECT_GE(time.second, 0.0) << time.first;
    if (time.first != "in-process") steps += time.second;
  }
  ASSERT_EQ(names, "in-process, step start, step load, step initialise, step release");
  // Each time is written rounded to the microsecond: four steps and the whole may be off by
  // half a microsecond each.
  EXPECT_LE(steps, times[0].second + 3e-6);
  // Slot 10 read the data file and both model libraries; it takes the larger part of the steps.
  EXPECT_GT(times[3].second, times[2].second);
}

TEST(EngineStart, ExitStatusTellsHowFarItGot) {
  const struct {
    std::string arguments;
    DWORD status;
    const char* events;
  } cases[] = {
      {"", 1, ""},
      {Quoted(EnginePath("engine_absent")), 2, ""},
      {Quoted(EnginePath("engine_noobject")), 3, "loaded unloaded"},
      {Quoted(EnginePath("engine_nullobject")), 4, "loaded version object unloaded"},
      {Quoted(EnginePath("engine_plainc")), 0, "loaded version object initialise release unloaded"},
      // An engine raising in slot 10 is still released; either raise is the status 5.
      {Quoted(EnginePath("engine_raise10")), 5,
       "loaded version object initialise release unloaded"},
      {Quoted(EnginePath("engine_raise11")), 5,
       "loaded version object initialise release unloaded"},
  };
  for (const auto& c : cases) {
    EventRecord record;
    const LoaderRun run = RunLoader(StartProgram(), c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.output, "") << c.arguments;
    EXPECT_EQ(record.Sequence(), c.events) << c.arguments;
  }
}

}  // namespace

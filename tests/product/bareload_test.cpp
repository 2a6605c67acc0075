// The bare loader: the engine's whole round trip with no framework in the caller, silent, its
// exit status telling how far it got.
#include "producttest.h"

namespace {

LoaderRun RunBareLoader(const std::string& arguments) {
  return RunLoader(FixturePath("engines/bareload.exe"), arguments);
}

TEST(BareLoader, RunsTheSampleEngineRoundTripSilently) {
  EventRecord record;
  const LoaderRun run = RunBareLoader(" \"" + ProductPart("qvocr30.dll") + "\"");
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(record.Sequence(),
            "loaded version object initialise model model data release unloaded");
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

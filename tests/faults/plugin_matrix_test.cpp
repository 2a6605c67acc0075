// Engine plug-ins that are broken in the ways a file on a user's disk can be broken, each run
// end to end through the real QVWARMUP.EXE: the run ends, shows nothing, and its log names the
// error with its code and its text.
#include "faultstest.h"

namespace {

const WantedValue kAbsent = WantedValue::Absent();

// The error mode the utility runs with: no critical-error box, no fault box, no box for a file
// that cannot be opened.
const unsigned kQuietErrorMode =
    SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

std::string FileBytes(const std::string& path, size_t count = std::string::npos) {
  return ReadWholeFile(path).substr(0, count);
}

struct BadEngineCase {
  const char* name;
  std::string bytes;  // the engine file as it lies in the product folder
  std::string trail;  // what the engine recorded
  int32_t code;
  const char* text;  // the code's English text
};

class PlugInMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.SetLogging(true);
    settings.SetEngine(kAbsent, kAbsent, kAbsent);  // the default engine file, qvocr30.dll
  }
  SavedSettings settings;
};

TEST_F(PlugInMatrix, AnEngineThatDoesNotLoadStopsTheRunWithTheLoadersError) {
  const std::string good = FileBytes(EnginePath("engine_plainc"));
  ASSERT_GT(good.size(), 4096u);
  const BadEngineCase cases[] = {
      {"not a PE file", "This is not a library.\r\n", "", kErrNotLibrary,
       "The file is not a library that can be loaded."},
      {"an empty file", "", "", kErrNotLibrary, "The file is not a library that can be loaded."},
      {"a PE cut inside its DOS header", good.substr(0, 40), "", kErrNotLibrary,
       "The file is not a library that can be loaded."},
      {"a PE cut after its headers", good.substr(0, 1024), "", kErrNotLibrary,
       "The file is not a library that can be loaded."},
      {"a PE cut inside its code", good.substr(0, 4096), "", kErrNotLibrary,
       "The file is not a library that can be loaded."},
      {"a PE cut inside its export table", good.substr(0, 0x3010), "", kErrNotLibrary,
       "The file is not a library that can be loaded."},
      {"a 64-bit library", FileBytes(FaultFixture("engine_x64.dll")), "", kErrNotLibrary,
       "The file is not a library that can be loaded."},
      {"DllMain answers FALSE", FileBytes(FaultFixture("engine_refuseattach.dll")),
       "engine_refuseattach:loaded engine_refuseattach:unloaded", kErrSystem,
       "The system reported an error."},
      {"it imports from a library that is not there",
       FileBytes(FaultFixture("engine_needsabsent.dll")), "", kErrNotFound,
       "The file or library was not found."},
  };
  for (const BadEngineCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProductFolder product;
    product.AddProgram();
    product.Write("qvocr30.dll", c.bytes);
    EventRecord record;
    const ProgramRun run = RunProgram(product);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(Trail(record), c.trail);
    const std::string log = product.Log();
    EXPECT_NE(log.find(StopLine("Exception", c.code, ".\\umisc", c.text)), std::string::npos)
        << log;
    for (const EngineEvent& event : record.Events()) {
      if (event.event == "loaded") {
        EXPECT_EQ(event.Value("mode"), "0x8003");
      }
    }
  }
  static_assert(kQuietErrorMode == 0x8003, "the mode the engines record");
}

// A fault inside the engine is not caught: the engine's state is unknown by then (it may hold
// locks or half-built data of the program's memory manager), and going on past its frames would
// skip its clean-up. The utility ends at once, with the fault's status as its exit code, without a
// box, without a debugger, and without a hang.
TEST_F(PlugInMatrix, AFaultInsideTheEngineEndsTheRunAtOnceWithItsStatus) {
  ProductFolder product;
  product.AddProgram();
  product.Copy(FaultFixture("engine_versionfault.dll"), "qvocr30.dll");
  EventRecord record;
  const DWORD started = GetTickCount();
  const ProgramRun run = RunProgram(product);
  const DWORD took = GetTickCount() - started;
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.status, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(run.output, "");
  EXPECT_LT(took, 10000u);
  EXPECT_EQ(record.Sequence(), "loaded version");
  EXPECT_EQ(record.Last("loaded").Value("mode"), "0x8003");
  // The log ends with the last line written before the fault.
  const std::string log = product.Log();
  EXPECT_NE(log.find(" OCRMGR loaded engine library "), std::string::npos) << log;
  EXPECT_EQ(log.find("preload stopped"), std::string::npos) << log;
}

}  // namespace

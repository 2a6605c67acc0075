// The real QVWARMUP.EXE, each run in a product folder of its own with its own settings under the
// product's key, seen from outside: its exit status, what the engines recorded, and its log.
#include "preloadtest.h"

#include "../fixtures/engines/fixengine.h"

namespace {

// A row that gives this for the switch, the file or the list leaves the program to its default.
// With the switch absent the configured file is still used, as if the switch were 1.
const WantedValue kAbsent = WantedValue::Absent();

// Source and installed name are kept apart so that a fixture can stand in for the default engine:
// engine_v2, copied as qvocr30.dll, is found with no settings at all.
struct Engine {
  std::string source;  // the built library
  std::string name;    // its name in the product folder
};

Engine Fixture(const char* engine, const char* name) { return {EnginePath(engine), name}; }
// Keeps the fixture's own name in the product folder: "engine_plainc" is installed as
// "engine_plainc.dll", which is the name the rows then put in the settings.
Engine Fixture(const char* engine) {
  return Fixture(engine, (std::string(engine) + ".dll").c_str());
}

// Rows are initialised by position, so the order of the members is part of each table. Changing it
// silently shifts values between the three settings, which share one type.
struct ProgramCase {
  const char* name;
  std::vector<Engine> engines;
  WantedValue useFile, file, list;
  // Events are prefixed with the engine's name, so the trail shows which engine ran as well as how
  // far it got. An empty trail means that no engine recorded anything.
  std::string trail;      // what the engines recorded
  const char* stoppedBy;  // the start of the error in the log's stop line; null for a whole run
};

// Every run ends with status 0 and writes nothing; the log says what stopped it, if anything.
void CheckRun(const ProgramCase& c, ProductFolder& product, const EventRecord& record) {
  // A stopped preload also has to exit with 0, so the status cannot tell success from failure; the
  // trail and the log below do that.
  EXPECT_EQ(product.Run(), 0u) << c.name;
  EXPECT_EQ(product.output, "") << c.name;
  EXPECT_EQ(Trail(record), c.trail) << c.name;
  const std::string log = product.Log();
  if (c.stoppedBy) {
    // The match ends where stoppedBy ends, so whatever follows the module name in the log line is
    // left open.
    EXPECT_NE(log.find(std::string("QVWARMUP preload stopped by ") + c.stoppedBy),
              std::string::npos)
        << c.name << ":\n"
        << log;
  } else {
    EXPECT_EQ(log.find("preload stopped"), std::string::npos) << c.name << ":\n" << log;
  }
}

class Program : public ::testing::Test {
 protected:
  // CheckRun takes the reason for a stop from the log, so logging has to be on before the program
  // starts. The test for silence switches it off again.
  void SetUp() override { settings.SetLogging(true); }
  SavedSettings settings;
};

TEST_F(Program, FindsTheEngineAlongTheSettingsAndTheCandidateList) {
  // The two engines in a row differ, so the trail reveals which setting won. Both are acceptable:
  // 0x01FF0301 has 3 in bits 8 to 15, just as the 0x00000302 of engine_plainc has, and its high
  // bits do not matter.
  const ProgramCase cases[] = {
      {"switch 0: the configured file is not consulted",
       {Fixture("engine_v01ff0301"), Fixture("engine_plainc")},
       WantedValue::Number(0),
       WantedValue::Text("engine_v01ff0301.dll"),
       WantedValue::Text("engine_plainc.dll"),
       RoundTrip("engine_plainc"),
       nullptr},
      {"the configured file, switch absent (default 1)",
       {Fixture("engine_v01ff0301"), Fixture("engine_plainc")},
       kAbsent,
       WantedValue::Text("engine_v01ff0301.dll"),
       WantedValue::Text("engine_plainc.dll"),
       RoundTrip("engine_v01ff0301"),
       nullptr},
      {"the configured file is missing: the candidate list",
       {Fixture("engine_plainc")},
       WantedValue::Number(1),
       WantedValue::Text("absent.dll"),
       WantedValue::Text("engine_plainc.dll"),
       RoundTrip("engine_plainc"),
       nullptr},
      {"leading and doubled separators: the first name found in list order",
       {Fixture("engine_v01ff0301"), Fixture("engine_plainc")},
       WantedValue::Number(0),
       kAbsent,
       WantedValue::Text(";;absent.dll;;engine_v01ff0301.dll;engine_plainc.dll;"),
       RoundTrip("engine_v01ff0301"),
       nullptr},
      {"the defaults: qvocr30.dll from the component library's strings",
       {{ProductPart("qvocr30.dll"), "qvocr30.dll"},
        {ProductPart("qvlex30.dll"), "qvlex30.dll"},
        {ProductPart("qvgly30.dll"), "qvgly30.dll"},
        {ProductPart("qvocr30.dat"), "qvocr30.dat"}},
       kAbsent,
       kAbsent,
       kAbsent,
       "qvocr30:loaded qvocr30:version qvocr30:object qvocr30:initialise qvocr30:model "
       "qvocr30:model qvocr30:data qvocr30:release qvocr30:unloaded",
       nullptr},
      {"an empty candidate list and no configured file: 1153",
       {Fixture("engine_plainc")},
       WantedValue::Number(1),
       WantedValue::Text("absent.dll"),
       WantedValue::Text(""),
       "",
       "Exception 1153 from .\\ocrmgr"},
      {"a list of separators only: 1153",
       {Fixture("engine_plainc")},
       WantedValue::Number(0),
       kAbsent,
       WantedValue::Text(";;;"),
       "",
       "Exception 1153 from .\\ocrmgr"},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row keeps an engine copied for an earlier row from being found by a
    // later one, which matters most in the rows expecting 1153.
    ProductFolder product;
    product.AddProgram();
    for (const Engine& engine : c.engines) product.Copy(engine.source, engine.name);
    // The settings must be in place before CheckRun, which starts the program straight away.
    settings.SetEngine(c.useFile, c.file, c.list);
    EventRecord record;
    CheckRun(c, product, record);
  }
}

// No engine settings are given here, so the program takes its default name and finds the faulty
// engine under it. The log must show a ProxyException, where the failures to find an engine show a
// plain Exception.
TEST_F(Program, EngineFailuresArriveAsProxiesAfterTheEngineIsReleased) {
  const auto engine = [](const char* name) { return Fixture(name, "qvocr30.dll"); };
  // Prefixes each event with the engine's name and puts one space between entries: "engine_v2"
  // with loaded and version gives "engine_v2:loaded engine_v2:version". No space leads, because
  // the text is still empty at the first event.
  const auto trail = [](const char* name, const std::vector<const char*>& events) {
    std::string text;
    for (const char* event : events)
      text += (text.empty() ? "" : " ") + std::string(name) + ":" + event;
    return text;
  };
  // The trails show where each run turns back, and that the library is still unloaded. engine_v2
  // answers 0x00000201, whose bits 8 to 15 hold 2 where the accepted engines hold 3, so its object
  // is never asked for.
  const ProgramCase cases[] = {
      {"interface version 2 (bits 8 to 15)",
       {engine("engine_v2")},
       kAbsent,
       kAbsent,
       kAbsent,
       trail("engine_v2", {"loaded", "version", "unloaded"}),
       "ProxyException 7512 from .\\ocrmgr"},
      {"no PlugInGetObject export",
       {engine("engine_noobject")},
       kAbsent,
       kAbsent,
       kAbsent,
       trail("engine_noobject", {"loaded", "version", "unloaded"}),
       "ProxyException 1162 from .\\umisc"},
      {"a null engine object",
       {engine("engine_nullobject")},
       kAbsent,
       kAbsent,
       kAbsent,
       trail("engine_nullobject", {"loaded", "version", "object", "unloaded"}),
       "ProxyException 7509 from .\\ocrmgr"},
      {"slot 10 raising: slot 11 still called, then the library freed",
       {engine("engine_raise10")},
       kAbsent,
       kAbsent,
       kAbsent,
       RoundTrip("engine_raise10"),
       "ProxyException 7600 from .\\fixengine"},
      // The error object of slot 11 lives in the engine library: read after the library is
      // freed it would run unloaded code, so it is copied into a proxy first.
      {"slot 11 raising",
       {engine("engine_raise11")},
       kAbsent,
       kAbsent,
       kAbsent,
       RoundTrip("engine_raise11"),
       "ProxyException 7601 from .\\fixengine"},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProductFolder product;
    product.AddProgram();
    for (const Engine& e : c.engines) product.Copy(e.source, e.name);
    settings.SetEngine(kAbsent, kAbsent, kAbsent);
    EventRecord record;
    CheckRun(c, product, record);
  }
  // The rows hold these two codes as text, which the compiler cannot tie to the constants. If a
  // constant changes, the build stops here instead of the rows failing at run time.
  static_assert(kErrFixtureInitialise == 7600 && kErrFixtureRelease == 7601, "codes in the rows");
}

TEST_F(Program, WithoutComponentLibrariesNoEngineSettingsAreKnown) {
  // Section, value names and defaults are the component libraries' strings: without them the
  // default engine in the folder is never found.
  ProductFolder product;
  product.AddProgram(false);
  product.Copy(ProductPart("qvocr30.dll"), "qvocr30.dll");
  // All three values point at an engine that is in the folder, so the expected 1153 can only come
  // from the values not being looked up.
  settings.SetEngine(WantedValue::Number(1), WantedValue::Text("qvocr30.dll"),
                     WantedValue::Text("qvocr30.dll"));
  EventRecord record;
  // The engine list and settings in this row stay empty because the folder and settings were
  // prepared above. CheckRun reads just the name, the trail and the expected stop.
  CheckRun(
      {"no component library", {}, kAbsent, kAbsent, kAbsent, "", "Exception 1153 from .\\ocrmgr"},
      product, record);
}

TEST_F(Program, AComponentLibraryThatDoesNotLoadEndsTheRunBeforeTheEngine) {
  // "tarvopkg.dll" here is an engine library: had it been loaded, it would have recorded so.
  ProductFolder product;
  // The folder is filled by hand here because one component library must be a file that Windows
  // cannot load.
  product.Copy(ProgramPath(), "QVWARMUP.EXE");
  product.Write("tarvosys.dll", "not a library\r\n");
  product.Copy(EnginePath("engine_plainc"), "tarvopkg.dll");
  // A usable default engine is present, so the empty trail shows that the run ended early and not
  // that there was nothing to find.
  product.Copy(ProductPart("qvocr30.dll"), "qvocr30.dll");
  settings.SetEngine(kAbsent, kAbsent, kAbsent);
  EventRecord record;
  CheckRun({"tarvosys.dll is a text file",
            {},
            kAbsent,
            kAbsent,
            kAbsent,
            "",
            "Exception 1159 from .\\umisc"},
           product, record);
}

TEST_F(Program, APlainCEngineGetsTheProgramsContext) {
  ProductFolder product;
  product.AddProgram();
  product.Copy(EnginePath("engine_plainc"), "qvocr30.dll");
  settings.SetEngine(kAbsent, kAbsent, kAbsent);
  EventRecord record;
  CheckRun({"plain C", {}, kAbsent, kAbsent, kAbsent, RoundTrip("engine_plainc"), nullptr}, product,
           record);
  // Events carry pointers as text, so the checks compare against PointerText of null and not
  // against a pointer.
  const EngineEvent initialise = record.Last("initialise");
  // The program's context: its instance handle and its error context are set, and slot 11 is
  // called with the object still holding that context.
  EXPECT_NE(initialise.Value("context"), PointerText(nullptr));
  EXPECT_NE(initialise.Value("instance"), PointerText(nullptr));
  EXPECT_NE(initialise.Value("errors"), PointerText(nullptr));
  EXPECT_EQ(record.Last("release").Value("context"), initialise.Value("context"));
}

TEST_F(Program, TheSampleEngineIsGivenTheProgramsContextAndLogsThroughIt) {
  ProductFolder product;
  product.AddProgram();
  // The engine looks for its two model libraries and its data file beside itself, so they have to
  // be copied along with it.
  for (const char* part : {"qvocr30.dll", "qvlex30.dll", "qvgly30.dll", "qvocr30.dat"}) {
    product.Copy(ProductPart(part), part);
  }
  settings.SetEngine(kAbsent, kAbsent, kAbsent);
  EventRecord record;
  EXPECT_EQ(product.Run(), 0u);
  const EngineEvent initialise = record.Last("initialise");
  // The engine records its own context when it is loaded, before it has been given another. That
  // value is the reference for telling adoption from return.
  const std::string own = record.Last("loaded").Value("own");
  EXPECT_EQ(initialise.Value("current"), initialise.Value("context"));
  EXPECT_NE(initialise.Value("context"), own);
  // By the time the release is recorded, the engine must have switched back from the program's
  // context to its own.
  EXPECT_EQ(record.Last("release").Value("current"), own);
  // The size is taken from the product's file, so replacing the data file does not require a
  // change here.
  const std::string bytes = std::to_string(ReadWholeFile(ProductPart("qvocr30.dat")).size());
  EXPECT_EQ(record.Last("data").Value("bytes"), bytes);
  const std::string log = product.Log();
  // The plain literals are wrapped in std::string because a braced list in a range-for needs a
  // single element type. Each fragment is searched for from the start of the log, so their order
  // is not checked.
  for (const std::string& line :
       {std::string(" OCRMGR loaded engine library "),
        std::string(" QvOcrEngine initialising with context "),
        " QvOcrEngine loaded model " + product.folder + "qvlex30.dll, ",
        " QvOcrEngine loaded model " + product.folder + "qvgly30.dll, ",
        " QvOcrEngine read " + bytes + " bytes from ", std::string(" OCRMGR released engine "),
        " QvOcrEngine releasing " + bytes + " bytes of data"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
}

TEST_F(Program, WithLoggingOffNothingIsWritten) {
  settings.SetLogging(false);
  ProductFolder product;
  product.AddProgram();
  // An engine that is refused gives the program an error to report, so the missing log file shows
  // that even a stop line is suppressed.
  product.Copy(EnginePath("engine_v2"), "qvocr30.dll");
  settings.SetEngine(kAbsent, kAbsent, kAbsent);
  EventRecord record;
  EXPECT_EQ(product.Run(), 0u);
  // The recorded events prove that the run got as far as the engine; without them a program that
  // did nothing would pass too.
  EXPECT_EQ(record.Sequence(), "loaded version unloaded");
  EXPECT_EQ(GetFileAttributesA((product.folder + kLogFileName).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace

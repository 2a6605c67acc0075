// QVDIAG check in product folders of the preload tests: the setups that preload and those that
// do not, each with its key sentences, its JSON members and its exit status.
#include "diagtest.h"

namespace {

// SetEngine takes the switch UseEngineFile, then EngineFile, then EngineList; this stands for
// whichever of them a test leaves unset, so that its default applies.
const WantedValue kAbsent = WantedValue::Absent();

// One entry that Assemble puts into the product folder. The fields are tried in a fixed order: a
// folder ignores both source and bytes, and a non-empty source wins over bytes.
struct Part {
  std::string source;  // a built file, or empty for `bytes`
  std::string bytes;
  std::string name;
  bool folder = false;  // a folder of that name instead of a file
};

// Expect searches for the same text to find the error's position, so the two strings have to
// change together.
bool PreloadStopped(const std::string& log) {
  return log.find("QVWARMUP preload stopped by ") != std::string::npos;
}

Part Built(const std::string& source, const char* name) { return {source, "", name}; }
Part Bytes(const std::string& bytes, const char* name) { return {"", bytes, name}; }
// The fourth value sets the folder flag, which the two helpers above leave at its default, false.
Part Folder(const char* name) { return {"", "", name, true}; }

struct CheckCase {
  const char* name;
  std::vector<Part> engines;
  // Exit status expected of both the text and the JSON run. Zero also means that the utility's log
  // has no stop line and that wouldSucceed is true.
  DWORD status;
  std::vector<std::string> sentences;                        // each in the text output
  // Values are compared as raw JSON text, so strings keep their quotes and escapes: the module
  // .\ocrmgr is written ".\\ocrmgr" with its quotes, while numbers, true and null stand bare.
  std::vector<std::pair<const char*, std::string>> members;  // each in the JSON output
};

class Check : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expect learns the utility's outcome from its log alone, so logging has to be on before any
    // run.
    settings.SetLogging(true);
    // Every test starts from the defaults; a test that needs other values calls SetEngine again
    // before it runs a program.
    settings.SetEngine(kAbsent, kAbsent, kAbsent);
  }

  // A product folder with the program, its components, QVDIAG and the case's engine files.
  void Assemble(ProductFolder& product, const std::vector<Part>& engines) {
    product.AddProgram();
    product.Copy(DiagProgramPath(), "QVDIAG.EXE");
    for (const Part& part : engines) {
      if (part.folder) {
        EXPECT_TRUE(CreateDirectoryA((product.folder + part.name).c_str(), nullptr));
      } else if (part.source.empty()) {
        product.Write(part.name, part.bytes);
      } else {
        product.Copy(part.source, part.name);
      }
    }
  }

  // Runs the utility, then QVDIAG twice, as text and as JSON, in one folder, and holds both
  // reports against the case and against what the utility logged.
  void Expect(const CheckCase& c) {
    SCOPED_TRACE(c.name);
    ProductFolder product;
    Assemble(product, c.engines);
    // The utility itself first: its log's stop line names the error QVDIAG must report.
    EXPECT_EQ(product.Run(), 0u);
    // The utility exits with 0 even when the preload stopped, so only the log tells the two
    // outcomes apart.
    const std::string log = product.Log();
    // The last stop line counts. Without one this is npos, and the comparison of class and code
    // below is skipped.
    const size_t stop = log.rfind("QVWARMUP preload stopped by ");
    EXPECT_EQ(PreloadStopped(log), c.status != 0) << log;
    EXPECT_EQ(product.Run("QVDIAG.EXE"), c.status);
    // A copy, because the JSON run below puts its own output into the same member.
    const std::string text = product.output;
    for (const std::string& sentence : c.sentences) {
      EXPECT_NE(text.find(sentence), std::string::npos) << sentence << "\nin:\n" << text;
    }
    EXPECT_EQ(product.Run("QVDIAG.EXE", "check --json"), c.status);
    const std::string json = product.output;
    EXPECT_TRUE(JsonGrammar::Valid(json)) << json;
    EXPECT_EQ(JsonMember(json, "exitStatus"), std::to_string(c.status)) << json;
    EXPECT_EQ(JsonMember(json, "wouldSucceed"), c.status == 0 ? "true" : "false") << json;
    if (stop != std::string::npos) {
      // "... stopped by ProxyException 7512 from .\ocrmgr: ..." against the JSON's error.
      std::istringstream words(log.substr(stop + strlen("QVWARMUP preload stopped by ")));
      // For "ProxyException 7512 from ..." the two reads give "ProxyException" and "7512". The
      // code stays text because JsonMember answers text, and the class gains the quotes a JSON
      // string carries.
      std::string className, code;
      words >> className >> code;
      EXPECT_EQ(JsonMember(json, "class"), "\"" + className + "\"") << log;
      EXPECT_EQ(JsonMember(json, "code"), code) << log;
    }
    for (const auto& member : c.members) {
      EXPECT_EQ(JsonMember(json, member.first), member.second) << member.first << " in\n" << json;
    }
    // The checks above are EXPECTs, which do not return on failure, so the folders made by
    // Assemble are removed here even when a case fails.
    for (const Part& part : c.engines) {
      if (part.folder) RemoveDirectoryA((product.folder + part.name).c_str());
    }
  }

  // GoogleTest builds a new fixture for each test, so this object exists before SetUp changes
  // anything and lasts until after TearDown.
  SavedSettings settings;
};

// The statuses follow how far the preload gets: 3 when no engine file is found, 4 when the file
// cannot be loaded as a library, 5 when an export is missing or the interface version is not 3, 6
// when slot 10 raises. In that last case slot 11 must still be called.
TEST_F(Check, ExplainsEachSetupWithItsSentencesAndStatus) {
  // Puts a fixture under the default EngineFile name, so it is found with no setting present.
  const auto engine = [](const char* fixture) { return Built(EnginePath(fixture), "qvocr30.dll"); };
  // The MS-DOS case is 128 bytes, "MZ" and 126 zeros, so the PE header offset at 0x3C reads 0 and
  // leads back to "MZ". In the version cases the version stands above the low byte: 0x00000201 is
  // version 2.
  const CheckCase cases[] = {
      {"the sample engine",
       {Built(ProductPart("qvocr30.dll"), "qvocr30.dll"),
        Built(ProductPart("qvocr30.dat"), "qvocr30.dat")},
       0,
       {"Product:        Quorvane OCR Preload Utility",
        "Settings key:   Software\\Tarvo\\Quorvane OCR Preload Utility\\OCR Engine",
        "tarvosys.dll: a file", "loaded and registered as a resource module",
        "EngineFile = \"qvocr30.dll\"  from the default: string 7507 (\"qvocr30.dll\") of "
        "tarvopkg.dll",
        "nothing wrong in the headers", "PlugInGetVersion answered 0x00000301: interface version 3",
        "slot 10 called with the application context", "slot 11 called: the engine released",
        "Result: QVWARMUP would preload the engine (exit status 0)"},
       {{"interfaceVersion", "3"},
        {"slot10", "true"},
        {"slot11", "true"},
        {"error", "null"},
        {"bits", "32"}}},
      {"no engine anywhere",
       {},
       3,
       {"qvocr30.dll (from EngineFile)", "qvocr.dll (from EngineList)", "Engine file: none found",
        "Error: Exception 1153 from .\\ocrmgr", "exit status 3"},
       {{"engineFile", "null"}, {"code", "1153"}, {"module", "\".\\\\ocrmgr\""}}},
      {"interface version 2",
       {engine("engine_v2")},
       5,
       {"nothing wrong in the headers",
        "PlugInGetVersion answered 0x00000201: interface version 2 (QVWARMUP needs 3)",
        "Error: ProxyException 7512 from .\\ocrmgr", "exit status 5"},
       {{"interfaceVersion", "2"},
        {"slot10", "false"},
        {"code", "7512"},
        {"class", "\"ProxyException\""}}},
      {"a 64-bit engine",
       {Bytes(Engine64Bytes(), "qvocr30.dll")},
       4,
       {"machine: x64 (AMD64), 64-bit (PE32+)", "exports PlugInGetObject: yes",
        "problem: qvocr30.dll is a 64-bit library; QVWARMUP is 32-bit and cannot load it",
        "library not loaded", "Error: Exception 1159 from .\\umisc", "exit status 4"},
       {{"bits", "64"}, {"machine", "\"x64 (AMD64)\""}, {"loaded", "false"}, {"code", "1159"}}},
      {"a text file named like the engine",
       {Bytes("not a library\r\n", "qvocr30.dll")},
       4,
       {"PE image: no", "problem: qvocr30.dll is not a Windows library at all",
        "Error: Exception 1159 from .\\umisc", "exit status 4"},
       {{"peImage", "false"}, {"code", "1159"}}},
      {"an MS-DOS header without a PE header",
       {Bytes("MZ" + std::string(126, '\0'), "qvocr30.dll")},
       4,
       {"problem: qvocr30.dll is not a Windows library: it has an MS-DOS header but no PE header",
        "Error: Exception 1159 from .\\umisc"},
       {{"peImage", "false"}, {"code", "1159"}}},
      {"a program in the engine's place",
       {Built(ProgramPath(), "qvocr30.dll")},
       5,
       {"DLL: no", "problem: qvocr30.dll is a program, not a library (DLL)",
        "problem: qvocr30.dll does not export \"PlugInGetVersion\"",
        "Error: ProxyException 1162 from .\\umisc"},
       {{"dll", "false"}, {"exportsPlugInGetVersion", "false"}, {"code", "1162"}}},
      {"a folder named like the engine",
       {Folder("qvocr30.dll")},
       4,
       {"found " + std::string(""), "problem: qvocr30.dll is a folder, not a file"},
       {{"folder", "true"}}},
      {"an engine without PlugInGetObject",
       {engine("engine_noobject")},
       5,
       {"exports PlugInGetObject: no", "problem: qvocr30.dll does not export \"PlugInGetObject\"",
        "Error: ProxyException 1162 from .\\umisc", "exit status 5"},
       {{"exportsPlugInGetObject", "false"}, {"object", "null"}, {"code", "1162"}}},
      {"an engine whose slot 10 raises",
       {engine("engine_raise10")},
       6,
       {"slot 11 called: the engine released", "Error: ProxyException 7600 from .\\fixengine",
        "exit status 6"},
       {{"slot10", "false"}, {"slot11", "true"}, {"code", "7600"}}},
  };
  // Each case gets its own product folder, and a failure in one does not keep the later ones from
  // running.
  for (const CheckCase& c : cases) Expect(c);
}

TEST_F(Check, NamesTheHiveOfEachSettingAndValuesThatDoNotCount) {
  // The switch as a text does not count: the default 1 stands and the configured file is used.
  settings.SetEngine(WantedValue::Text("0"), WantedValue::Text("engine_plainc.dll"), kAbsent);
  // The folder holds no qvocr30.dll, so status 0 is reached only if the configured file name is
  // followed.
  Expect({"the current user's values",
          {Built(EnginePath("engine_plainc"), "engine_plainc.dll")},
          0,
          {"UseEngineFile = 1  from the default: 1, built into the engine manager",
           "HKEY_CURRENT_USER holds UseEngineFile as another type than a 32-bit number",
           "EngineFile = \"engine_plainc.dll\"  from HKEY_CURRENT_USER",
           "engine_plainc.dll (from EngineFile)", "slot 11 called"},
          {{"interfaceVersion", "3"}}});
}

TEST_F(Check, ListsEveryFolderTriedForACandidateInOrder) {
  // Here the switch is a real number, so 0 counts and the candidates come from the list, in its
  // order.
  settings.SetEngine(WantedValue::Number(0), kAbsent,
                     WantedValue::Text("absent.dll;engine_v2.dll"));
  ProductFolder product;
  Assemble(product, {Built(EnginePath("engine_v2"), "engine_v2.dll")});
  // Status 5 comes from the second candidate, whose interface version is 2; the absent first name
  // only adds its tried folders to the report.
  EXPECT_EQ(product.Run("QVDIAG.EXE"), 5u);
  const std::string& text = product.output;
  // The program's folder first, the Windows System32 last; the next name starts afresh.
  const size_t absent = text.find("  absent.dll (from EngineList)");
  const size_t first = text.find("tried " + product.folder + "absent.dll: nothing");
  const size_t last = text.find("System32\\absent.dll: nothing");
  const size_t next = text.find("  engine_v2.dll (from EngineList)");
  const size_t found = text.find("found " + product.folder + "engine_v2.dll");
  ASSERT_NE(absent, std::string::npos) << text;
  // The offsets must rise strictly, which ties each "tried" line to the candidate heading above
  // it.
  EXPECT_LT(absent, first) << text;
  EXPECT_LT(first, last) << text;
  EXPECT_LT(last, next) << text;
  EXPECT_LT(next, found) << text;
  EXPECT_EQ(text.find("  EngineFile ="), std::string::npos) << "the switch is 0:\n" << text;
}

TEST_F(Check, AComponentThatDoesNotLoadStopsBeforeTheEngine) {
  ProductFolder product;
  // Copied singly instead of through Assemble, so that the only tarvosys.dll in the folder is the
  // text file written below.
  product.Copy(ProgramPath(), "QVWARMUP.EXE");
  product.Copy(DiagProgramPath(), "QVDIAG.EXE");
  product.Write("tarvosys.dll", "not a library\r\n");
  // A working engine is present, so "not reached" cannot be put down to a missing one.
  product.Copy(ProductPart("qvocr30.dll"), "qvocr30.dll");
  // Created before the run, so that its sequence would show events from an engine called by
  // mistake.
  EventRecord record;
  EXPECT_EQ(product.Run("QVDIAG.EXE"), 4u);
  for (const char* sentence :
       {"does not load: Exception 1159 from .\\umisc", "Engine: not reached", "exit status 4"}) {
    EXPECT_NE(product.output.find(sentence), std::string::npos) << sentence << "\n"
                                                                << product.output;
  }
  EXPECT_EQ(record.Sequence(), "");
}

}  // namespace

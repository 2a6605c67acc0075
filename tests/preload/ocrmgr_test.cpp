// The engine plug-in manager in this process: the held engine, paths compared without case,
// another path reloading, every failure after the library loaded arriving as a proxy with the
// manager empty, slot 11's errors read after the library is gone, and refused allocations.
#include "preloadtest.h"

#include "../fixtures/engines/fixengine.h"
#include "CLogFile.h"
#include "ExceptContext.h"
#include "appinfolib.h"
#include "failing_memmgr.h"
#include "ocrmgr.h"
#include "path_text.h"
#include "udirmgr.h"
#include "umisc.h"
#include "ures.h"
#include "uresmgr.h"

#include <algorithm>
#include <memory>

namespace {

// This process writes no log. The log decides once per tag whether it is on, so the tags this
// process could write under are decided with logging off before any test runs: the tests that
// switch logging on for the program's runs do not switch it on here, and the refusal tests never
// have a line written through a memory manager other than the one they refuse with.
class QuietLog : public ::testing::Environment {
 public:
  void SetUp() override {
    {
      const ProgramRecord record;
      SavedSettings settings;
      settings.SetLogging(false);
      const char* const tags[] = {"OCRMGR", "UFILEW", "CLogFile", "QvOcrEngine", "FixtureEngine"};
      for (const char* tag : tags) settings.Set(kLoggingKey, tag, WantedValue::Text("0"));
      for (const char* tag : tags) EXPECT_EQ(IsLogEnabled(tag), 0) << tag;
    }
  }
};

::testing::Environment* const gQuietLog = ::testing::AddGlobalTestEnvironment(new QuietLog);

// An engine as FindLibrary finds it from this program's folder.
std::string EngineSubPath(const char* engine) {
  return std::string("fixtures\\engines\\") + engine + ".dll";
}

// What reached the frame around `body`, read while the frame holds it.
struct Raised {
  int32_t code = 0;
  int32_t info = 0;
  std::string className, module, message;
};

Raised RaisedBy(const std::function<void()>& body) {
  Raised raised;
  QV_TRY(frame) {
    body();
  } QV_CATCH(frame, "Exception") {
    raised.code = frame.error->code;
    raised.info = frame.error->info;
    raised.className = frame.error->ClassName();
    raised.module = frame.error->GetModule().CStr();
    raised.message = frame.error->GetMessage().CStr();
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
  return raised;
}

bool IsLoaded(const char* engine) {
  return GetModuleHandleA((std::string(engine) + ".dll").c_str()) != nullptr;
}

// The product's component libraries loaded and registered as resource modules, as the program
// registers them, until Release gives them back.
class ComponentModules {
 public:
  void Register() {
    for (const char* name : {"tarvosys.dll", "tarvopkg.dll"}) {
      HMODULE library = LoadLibraryA(ProductPart(name).c_str());
      ASSERT_NE(library, nullptr) << name;
      RegisterResourceModule(library);
      modules.push_back(library);
    }
  }
  void Release() {
    for (HMODULE library : modules) {
      UnregisterResourceModule(library);
      FreeLibrary(library);
    }
    modules.clear();
  }

 private:
  std::vector<HMODULE> modules;
};

// The manager with the product's settings key (through the settings' name hooks), both
// component libraries registered, and the engine settings of each test.
class EngineManager : public ::testing::Test {
 protected:
  void SetUp() override {
    record.reset(new ProgramRecord());
    components.Register();
    settings.SetEngine(WantedValue::Absent(), WantedValue::Absent(), WantedValue::Absent());
    manager = new OcrMgr();
  }
  void TearDown() override {
    RootObject::Destroy(manager);
    components.Release();
    record.reset();
  }

  void UseEngineFile(const std::string& file) {
    settings.SetEngine(WantedValue::Number(1), WantedValue::Text(file), WantedValue::Text(""));
  }

  void ExpectEmpty(const std::string& row) const {
    EXPECT_EQ(manager->plugInObject, nullptr) << row;
    EXPECT_EQ(manager->libraryHandle, nullptr) << row;
    EXPECT_TRUE(manager->enginePath.IsEmpty()) << row;
    // No error is left outstanding and no frame open.
    EXPECT_EQ(GetExceptContext()->HasOutstanding(), 0) << row;
    EXPECT_EQ(GetExceptContext()->innermost, nullptr) << row;
  }

  std::unique_ptr<ProgramRecord> record;
  ComponentModules components;
  SavedSettings settings;
  OcrMgr* manager = nullptr;
};

TEST_F(EngineManager, LoadTwiceKeepsTheEngineWithoutReadingSettingsAgain) {
  UseEngineFile(EngineSubPath("engine_plainc"));
  EventRecord record;
  void* engine = manager->Load(nullptr);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(record.Sequence(), "loaded version object initialise");
  EXPECT_EQ(record.Last("initialise").Value("context"), PointerText(GetContext(1)));
  EXPECT_EQ(manager->plugInObject, engine);
  EXPECT_NE(manager->libraryHandle, nullptr);
  EXPECT_TRUE(manager->enginePath.Equals(Parsed(EnginePath("engine_plainc"))))
      << manager->enginePath.Text().CStr();

  // Other settings now: a second Load neither reads them nor loads anything.
  UseEngineFile(EngineSubPath("engine_v01ff0301"));
  const PathName empty;
  EXPECT_EQ(manager->Load(nullptr), engine);
  EXPECT_EQ(manager->Load(&empty), engine);
  EXPECT_EQ(record.Sequence(), "loaded version object initialise");
  EXPECT_FALSE(IsLoaded("engine_v01ff0301"));

  manager->Unload();
  EXPECT_EQ(record.Sequence(), "loaded version object initialise release unloaded");
  ExpectEmpty("after Unload");
  EXPECT_FALSE(IsLoaded("engine_plainc"));
}

TEST_F(EngineManager, APathDifferingOnlyInCaseKeepsTheEngineAnotherReloads) {
  const std::string first = EnginePath("engine_plainc");
  std::string shouted = first;
  std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                 [](char c) { return static_cast<char>(toupper(static_cast<unsigned char>(c))); });
  EventRecord record;
  const PathName path = Parsed(first);
  void* engine = manager->Load(&path);
  ASSERT_NE(engine, nullptr);
  const PathName same = Parsed(shouted);
  EXPECT_EQ(manager->Load(&same), engine);
  EXPECT_EQ(Trail(record),
            "engine_plainc:loaded engine_plainc:version engine_plainc:object "
            "engine_plainc:initialise");

  const PathName other = Parsed(EnginePath("engine_v01ff0301"));
  void* second = manager->Load(&other);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, engine);
  EXPECT_EQ(Trail(record),
            "engine_plainc:loaded engine_plainc:version engine_plainc:object "
            "engine_plainc:initialise engine_plainc:release engine_plainc:unloaded "
            "engine_v01ff0301:loaded engine_v01ff0301:version engine_v01ff0301:object "
            "engine_v01ff0301:initialise");
  EXPECT_TRUE(manager->enginePath.Equals(other));
  EXPECT_FALSE(IsLoaded("engine_plainc"));
}

TEST_F(EngineManager, FailuresAfterLoadingArriveAsProxiesWithTheManagerEmpty) {
  const struct {
    const char* engine;
    int32_t code;
    int32_t info;
    const char* module;
    const char* events;
  } cases[] = {
      {"engine_v2", kErrEngineVersion, 0x201, ".\\ocrmgr", "loaded version unloaded"},
      {"engine_noobject", kErrMissingExport, 0, ".\\umisc", "loaded version unloaded"},
      {"engine_nullobject", kErrNoEngineObject, 0, ".\\ocrmgr", "loaded version object unloaded"},
      {"engine_raise10", kErrFixtureInitialise, 10, ".\\fixengine",
       "loaded version object initialise release unloaded"},
  };
  for (const auto& c : cases) {
    EventRecord record;
    const PathName path = Parsed(EnginePath(c.engine));
    const Raised raised = RaisedBy([&] { manager->Load(&path); });
    EXPECT_EQ(raised.className, "ProxyException") << c.engine;
    EXPECT_EQ(raised.code, c.code) << c.engine;
    EXPECT_EQ(raised.info, c.info) << c.engine;
    EXPECT_EQ(raised.module, c.module) << c.engine;
    EXPECT_FALSE(raised.message.empty()) << c.engine;
    EXPECT_EQ(record.Sequence(), c.events) << c.engine;
    EXPECT_FALSE(IsLoaded(c.engine)) << c.engine;
    ExpectEmpty(c.engine);
  }
}

TEST_F(EngineManager, FailuresBeforeLoadingArePlainErrors) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof(temp), temp);
  ProductFolder folder;
  folder.Write("notalib.dll", "text, not a library");
  const struct {
    const char* name;
    std::string path;
    int32_t code;
  } cases[] = {
      {"a file that is not there", std::string(temp) + "qvabsent_engine.dll", kErrNotFound},
      {"a text file", folder.folder + "notalib.dll", kErrNotLibrary},
  };
  for (const auto& c : cases) {
    const PathName path = Parsed(c.path);
    const Raised raised = RaisedBy([&] { manager->Load(&path); });
    EXPECT_EQ(raised.className, "Exception") << c.name;
    EXPECT_EQ(raised.code, c.code) << c.name;
    EXPECT_EQ(raised.module, ".\\umisc") << c.name;
    // The path stays, without a library or an object.
    EXPECT_TRUE(manager->enginePath.Equals(path)) << c.name;
    EXPECT_EQ(manager->libraryHandle, nullptr) << c.name;
    EXPECT_EQ(manager->plugInObject, nullptr) << c.name;
  }

  // Nothing found from the settings.
  settings.SetEngine(WantedValue::Number(1), WantedValue::Text("qvabsent.dll"),
                     WantedValue::Text(";qvabsent2.dll;;"));
  EventRecord record;
  const Raised raised = RaisedBy([&] { manager->Load(nullptr); });
  EXPECT_EQ(raised.className, "Exception");
  EXPECT_EQ(raised.code, kErrNotFound);
  EXPECT_EQ(raised.module, ".\\ocrmgr");
  EXPECT_EQ(record.Sequence(), "");
  ExpectEmpty("nothing found");
}

// The watch a diagnosis sets is told each decision as it is taken, in order; the library
// search's watch every place probed. Both are given back as they were.
std::vector<std::string>* gWatched = nullptr;

TEST_F(EngineManager, AWatchIsToldEachDecisionInOrder) {
  settings.SetEngine(WantedValue::Number(1), WantedValue::Text("qvabsent.dll"),
                     WantedValue::Text(";qvabsent2.dll;" + EngineSubPath("engine_plainc")));
  std::vector<std::string> watched;
  gWatched = &watched;
  OcrMgrWatch watch = {};
  watch.numberRead = [](void*, const CString&, int32_t id, const CString& name, int32_t value) {
    gWatched->push_back("number " + std::to_string(id) + " " + name.CStr() + "=" +
                        std::to_string(value));
  };
  watch.textRead = [](void*, const CString&, int32_t id, const CString& name,
                      const CString& value) {
    gWatched->push_back("text " + std::to_string(id) + " " + name.CStr() + "=" + value.CStr());
  };
  watch.candidateTried = [](void*, int32_t from, const CString& name, const PathName* found) {
    gWatched->push_back("candidate " + std::to_string(from) + " " + name.CStr() +
                        (found ? " found" : " absent"));
  };
  watch.loading = [](void*, const PathName& path) {
    gWatched->push_back(std::string("loading ") + path.Name().CStr());
  };
  watch.loaded = [](void*, HMODULE library) {
    gWatched->push_back(library ? "loaded" : "loaded null");
  };
  watch.versionAnswered = [](void*, uint32_t version) {
    gWatched->push_back("version " + std::to_string((version >> 8) & 0xFF));
  };
  watch.objectAnswered = [](void*, void* engine) {
    gWatched->push_back(engine ? "object" : "object null");
  };
  watch.initialised = [](void*, void*) { gWatched->push_back("slot 10"); };
  watch.released = [](void*, void*) { gWatched->push_back("slot 11"); };
  std::vector<std::string> probes;
  const LibrarySearchWatch search = {
      [](void* context, const PathName& place, int32_t found) {
        static_cast<std::vector<std::string>*>(context)->push_back(
            std::string(place.Text().CStr()) + (found ? " +" : " -"));
      },
      &probes};
  const OcrMgrWatch* const before = SetOcrMgrWatch(&watch);
  const LibrarySearchWatch* const searchBefore = SetLibrarySearchWatch(&search);
  ASSERT_NE(manager->Load(nullptr), nullptr);
  manager->Unload();
  EXPECT_EQ(SetLibrarySearchWatch(searchBefore), &search);
  EXPECT_EQ(SetOcrMgrWatch(before), &watch);
  gWatched = nullptr;
  const std::vector<std::string> expected = {
      "number 7512 UseEngineFile=1",
      "text 7513 EngineFile=qvabsent.dll",
      "candidate 7513 qvabsent.dll absent",
      "text 7505 EngineList=;qvabsent2.dll;" + EngineSubPath("engine_plainc"),
      "candidate 7505 qvabsent2.dll absent",
      "candidate 7505 " + EngineSubPath("engine_plainc") + " found",
      "loading engine_plainc.dll",
      "loaded",
      "version 3",
      "object",
      "slot 10",
      "slot 11",
  };
  EXPECT_EQ(watched, expected);
  // The program's folder is probed first for each name; the last probe is the engine found.
  ASSERT_FALSE(probes.empty());
  PathName folder;
  const std::string programFolder = GetModuleFolder(folder).Text().CStr();
  EXPECT_EQ(probes.front(), programFolder + "qvabsent.dll -");
  EXPECT_EQ(probes.back(), programFolder + EngineSubPath("engine_plainc") + " +");
  EXPECT_NE(std::find(probes.begin(), probes.end(), programFolder + "qvabsent2.dll -"),
            probes.end());
}

// Regression: slot 11's error object lives in the engine library; raised on after the library
// was freed, reading it ran unloaded code.
TEST_F(EngineManager, Slot11ErrorsAreReadableAfterTheLibraryIsFreed) {
  EventRecord record;
  const PathName path = Parsed(EnginePath("engine_raise11"));
  ASSERT_NE(manager->Load(&path), nullptr);
  const Raised raised = RaisedBy([&] { manager->Unload(); });
  EXPECT_EQ(raised.className, "ProxyException");
  EXPECT_EQ(raised.code, kErrFixtureRelease);
  EXPECT_EQ(raised.info, 11);
  EXPECT_EQ(raised.module, ".\\fixengine");
  EXPECT_FALSE(raised.message.empty());
  EXPECT_EQ(record.Sequence(), "loaded version object initialise release unloaded");
  EXPECT_FALSE(IsLoaded("engine_raise11"));
  ExpectEmpty("after the failed release");

  // The destructor drops such an error.
  ASSERT_NE(manager->Load(&path), nullptr);
  const Raised dropped = RaisedBy([&] {
    RootObject::Destroy(manager);
    manager = nullptr;
  });
  EXPECT_EQ(dropped.code, 0);
  EXPECT_FALSE(IsLoaded("engine_raise11"));
  manager = new OcrMgr();
}

// Refused allocations while loading: every round raises 1058 (a proxy once the library is
// loaded), leaves the manager empty with no library loaded and no error outstanding, and leaves
// the heaps as they were. The manager runs on a private memory manager with a directory table
// and a resource manager of its own, made on it and destroyed again.
class EngineManagerRefusals : public PrivateHeapsTest {
 protected:
  void SetUp() override {
    // The AppInfo binding, which the companion search below asks for, lives until the end of
    // the run: it and its language folder are made on the process's own heaps first.
    if (AppInfoLib* binding = AppInfoLib::Instance()) {
      PathName folder;
      binding->LanguageFolder(folder);
    }
    PrivateHeapsTest::SetUp();
    directories = GetServiceAs<DirectoryMgrHolder>(kSlotDirectoryMgr);
    savedDirectories = directories->manager;
    directories->manager = new DirectoryMgr();
    resources = GetServiceAs<ResourceMgrHolder>(kSlotResourceMgr);
    savedResources = resources->manager;
    resources->manager = new ResourceMgr();
    record.reset(new ProgramRecord());
    components.Register();
    ocr = new OcrMgr();
  }
  void TearDown() override {
    RootObject::Destroy(ocr);
    components.Release();
    record.reset();
    RootObject::Destroy(resources->manager);
    resources->manager = savedResources;
    RootObject::Destroy(directories->manager);
    directories->manager = savedDirectories;
    PrivateHeapsTest::TearDown();
  }

  void Sweep(const char* name, const std::function<void()>& load) {
    const auto operation = [&] {
      load();
      ocr->Unload();
    };
    ASSERT_EQ(CaughtCode(operation), 0) << name;
    const int32_t pieces = LivePieces();
    const int32_t rounds = SweepRefusals(*manager, operation, [&](int32_t n, int32_t code) {
      const std::string row = std::string(name) + ", round " + std::to_string(n);
      if (code != 0) {
        EXPECT_EQ(code, kErrNoMemory) << row;
      }
      EXPECT_EQ(ocr->plugInObject, nullptr) << row;
      EXPECT_EQ(ocr->libraryHandle, nullptr) << row;
      EXPECT_FALSE(IsLoaded("engine_plainc")) << row;
      EXPECT_EQ(GetExceptContext()->HasOutstanding(), 0) << row;
      EXPECT_EQ(LivePieces(), pieces) << row;
    });
    EXPECT_GT(rounds, 3) << name << " allocates";
  }

  DirectoryMgrHolder* directories = nullptr;
  DirectoryMgr* savedDirectories = nullptr;
  ResourceMgrHolder* resources = nullptr;
  ResourceMgr* savedResources = nullptr;
  std::unique_ptr<ProgramRecord> record;
  ComponentModules components;
  SavedSettings settings;
  OcrMgr* ocr = nullptr;
};

TEST_F(EngineManagerRefusals, LoadFromTheSettings) {
  settings.SetEngine(WantedValue::Number(1), WantedValue::Text("qvabsent.dll"),
                     WantedValue::Text(";" + EngineSubPath("engine_plainc")));
  Sweep("Load from the candidate list", [&] { ocr->Load(nullptr); });
}

TEST_F(EngineManagerRefusals, LoadOfAGivenPath) {
  const PathName path = Parsed(EnginePath("engine_plainc"));
  Sweep("Load of a path", [&] { ocr->Load(&path); });
}

}  // namespace

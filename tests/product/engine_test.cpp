// The sample engine qvocr30.dll and the fixture engines, called as the utility calls them: the
// exports by name, slots 10 and 11 as member calls with this test's own application context.
#include "producttest.h"

#include "../fixtures/engines/fixengine.h"

#include <algorithm>

namespace {

// The export names of a library, read from its export directory as the loader reads it.
std::vector<std::string> ExportNames(const std::string& path) {
  std::vector<std::string> names;
  // With this flag Windows maps the library as an image but neither runs its DllMain nor loads its
  // imports. Mapping as an image matters: the addresses in the headers are then plain offsets from
  // the base.
  HMODULE image = LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  EXPECT_NE(image, nullptr) << path;
  if (!image) return names;
  const unsigned char* base = reinterpret_cast<const unsigned char*>(image);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // The 32-bit header layout is assumed. In a 64-bit image the data directory lies at another
  // offset and this cast would read the wrong fields.
  const IMAGE_NT_HEADERS32* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // A zero address means the library has no export directory, and the result is then an empty
  // list.
  if (entry.VirtualAddress != 0) {
    const IMAGE_EXPORT_DIRECTORY* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const DWORD* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; i++) {
      // The name is copied into a std::string here, since the text it is read from disappears with
      // FreeLibrary below.
      names.push_back(reinterpret_cast<const char*>(base + nameRvas[i]));
    }
    // Exports by ordinal alone would be reachable without a name.
    EXPECT_EQ(exports->NumberOfFunctions, exports->NumberOfNames) << path;
  }
  FreeLibrary(image);
  // Sorting makes the comparison independent of the order in the table, so expected lists must be
  // alphabetical.
  std::sort(names.begin(), names.end());
  return names;
}

// An engine library loaded for one test, with its two exports.
struct Engine {
  // A failed load is reported but does not end the test, and both export pointers stay null. Tests
  // therefore check the pointers or the object before calling through them.
  explicit Engine(const std::string& path) : path(path) {
    library = LoadLibraryA(path.c_str());
    EXPECT_NE(library, nullptr) << path;
    if (!library) return;
    // GetProcAddress gives null for a name that is not exported, which is how engine_noobject ends
    // up with a version export and no object export.
    getVersion = reinterpret_cast<VersionExport>(GetProcAddress(library, "PlugInGetVersion"));
    getObject = reinterpret_cast<ObjectExport>(
        reinterpret_cast<void*>(GetProcAddress(library, "PlugInGetObject")));
  }
  ~Engine() { Free(); }
  // A copy would hold the same module handle, and the two destructors would release one load
  // twice.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Gives null both for a missing export, which also fails the test, and for an engine that
  // answers null, which does not.
  void* Object() {
    EXPECT_NE(getObject, nullptr) << path;
    return getObject ? getObject() : nullptr;
  }
  // Clearing the handle lets a test unload early to see the unloaded event, with the destructor
  // then doing nothing. The export pointers and any object from the library must not be used after
  // this.
  void Free() {
    if (library) FreeLibrary(library);
    library = nullptr;
  }

  std::string path;
  HMODULE library = nullptr;
  VersionExport getVersion = nullptr;
  ObjectExport getObject = nullptr;
};

const std::vector<std::string> kBothExports = {"PlugInGetObject", "PlugInGetVersion"};

TEST(EngineLibraries, ExportExactlyTheTwoUndecoratedNames) {
  const struct {
    std::string path;
    std::vector<std::string> names;
  } cases[] = {
      {ProductPart("qvocr30.dll"), kBothExports},
      {EnginePath("engine_v2"), kBothExports},
      {EnginePath("engine_v01ff0301"), kBothExports},
      {EnginePath("engine_noobject"), {"PlugInGetVersion"}},
      {EnginePath("engine_nullobject"), kBothExports},
      {EnginePath("engine_raise10"), kBothExports},
      {EnginePath("engine_raise11"), kBothExports},
      {EnginePath("engine_plainc"), kBothExports},
  };
  for (const auto& c : cases) EXPECT_EQ(ExportNames(c.path), c.names) << c.path;
}

TEST(EngineLibraries, AnswerTheirVersionsAndObjects) {
  const struct {
    std::string path;
    uint32_t version;
    bool object;
  } cases[] = {
      {ProductPart("qvocr30.dll"), 0x00000301, true},
      {EnginePath("engine_v2"), 0x00000201, true},
      {EnginePath("engine_v01ff0301"), 0x01FF0301, true},
      {EnginePath("engine_nullobject"), 0x00000301, false},
      {EnginePath("engine_plainc"), 0x00000302, true},
  };
  for (const auto& c : cases) {
    Engine engine(c.path);
    // The assertion ends the test instead of going on, because the next line calls through the
    // pointer.
    ASSERT_NE(engine.getVersion, nullptr) << c.path;
    EXPECT_EQ(engine.getVersion(), c.version) << c.path;
    void* object = engine.Object();
    EXPECT_EQ(object != nullptr, c.object) << c.path;
    // Slot 6 of the objects answers the same version.
    if (object) {
      EXPECT_EQ(QuerySlotOf(object, 6), c.version) << c.path;
    }
  }
  // This engine is kept out of the table because Object() reports a missing export as a failure,
  // whereas here the null pointer is the expected result.
  Engine missing(EnginePath("engine_noobject"));
  EXPECT_NE(missing.getVersion, nullptr);
  EXPECT_EQ(missing.getObject, nullptr);
}

// Returns the low 32 bits of the size, which is the whole size for files under 4 GB.
DWORD FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  EXPECT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) << path;
  return data.nFileSizeLow;
}

// Slots 7, 8 and 9: ready, bytes held, context held.
struct EngineState {
  uintptr_t ready, dataSize, context;
};
// A braced list is evaluated from left to right, so the slots are called in the order 7, 8, 9.
EngineState StateOf(void* object) {
  return {QuerySlotOf(object, 7), QuerySlotOf(object, 8), QuerySlotOf(object, 9)};
}

TEST(SampleEngine, AdoptsTheCallersContextAndReturnsToItsOwn) {
  // Declared outside the inner block so that it outlives the engine and can still show the
  // unloaded event.
  EventRecord record;
  AppContext* mine = GetContext(1);
  const DWORD dataSize = FileSize(ProductPart("qvocr30.dat"));
  // Requires more than 1,048,576 bytes, so the size comparisons below cannot pass on an empty or
  // missing file.
  ASSERT_GT(dataSize, 1024u * 1024u);
  {
    Engine engine(ProductPart("qvocr30.dll"));
    void* object = engine.Object();
    ASSERT_NE(object, nullptr);
    // The framework's common slots sit where they belong: slot 2 answers the class name.
    EXPECT_EQ(ClassNameOf(object), "QvOcrEngine");
    const std::string own = record.Last("loaded").Value("own");
    ASSERT_FALSE(own.empty()) << record.Sequence();
    EXPECT_NE(own, PointerText(mine)) << "the engine has a context of its own";

    CallSlot10(object, mine);
    const EngineEvent initialise = record.Last("initialise");
    EXPECT_EQ(initialise.Value("context"), PointerText(mine));
    EXPECT_EQ(initialise.Value("current"), PointerText(mine));
    EXPECT_EQ(record.Last("data").Value("bytes"), std::to_string(dataSize));
    // Both model libraries loaded from beside the engine, each table read whole, and held until
    // the release.
    const std::vector<EngineEvent> events = record.Events();
    // Collects the names in event order, so the comparison below checks the order of loading as
    // well as the set of models.
    std::string models;
    for (const EngineEvent& event : events) {
      if (event.event != "model") continue;
      models += (models.empty() ? "" : " ") + event.Value("name");
      EXPECT_GT(std::stoul(event.Value("bytes")), 1024u * 1024u) << event.detail;
      EXPECT_FALSE(event.Value("sum").empty()) << event.detail;
    }
    EXPECT_EQ(models, "qvlex30.dll qvgly30.dll");
    // GetModuleHandleA finds a library that is already loaded and adds no reference, so asking
    // here does not keep the models in memory past slot 11.
    EXPECT_NE(GetModuleHandleA("qvlex30.dll"), nullptr);
    EXPECT_NE(GetModuleHandleA("qvgly30.dll"), nullptr);
    const EngineState ready = StateOf(object);
    EXPECT_EQ(ready.ready, 1u);
    EXPECT_EQ(ready.dataSize, dataSize);
    EXPECT_EQ(ready.context, reinterpret_cast<uintptr_t>(mine));

    CallSlot11(object);
    EXPECT_EQ(record.Last("release").Value("current"), own);
    // The object can still be queried after slot 11, because its code stays mapped until the
    // library is freed at the end of the block.
    const EngineState released = StateOf(object);
    EXPECT_EQ(released.ready, 0u);
    EXPECT_EQ(released.dataSize, 0u);
    EXPECT_EQ(released.context, 0u);
    EXPECT_EQ(GetModuleHandleA("qvlex30.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("qvgly30.dll"), nullptr);
    // This module's own context is untouched by the engine's adopting it.
    EXPECT_EQ(GetContext(1), mine);
  }
  // There is no version event because this test never calls PlugInGetVersion; a caller that does
  // gets one between loaded and object.
  EXPECT_EQ(record.Sequence(), "loaded object initialise model model data release unloaded");
}

TEST(SampleEngine, WithoutItsDataFileAndModelsStillInitialisesAndReleases) {
  char folder[MAX_PATH];
  GetTempPathA(sizeof(folder), folder);
  // The engine is copied away from its companions so that it finds neither data nor models. The
  // process id in the name, as in qvnodata_1234.dll, keeps test processes running at the same time
  // apart.
  const std::string copy =
      std::string(folder) + "qvnodata_" + std::to_string(GetCurrentProcessId()) + ".dll";
  ASSERT_TRUE(CopyFileA(ProductPart("qvocr30.dll").c_str(), copy.c_str(), FALSE));
  {
    EventRecord record;
    Engine engine(copy);
    void* object = engine.Object();
    ASSERT_NE(object, nullptr);
    CallSlot10(object, GetContext(1));
    EXPECT_EQ(record.Last("data").detail, "missing");
    // Last gives the second model's event; that a first one was tried as well shows in the two
    // model entries of the sequence below.
    EXPECT_EQ(record.Last("model").detail, "name=qvgly30.dll missing");
    EXPECT_EQ(StateOf(object).ready, 1u);
    EXPECT_EQ(StateOf(object).dataSize, 0u);
    CallSlot11(object);
    EXPECT_EQ(StateOf(object).ready, 0u);
    // Unloaded by hand, because the record is read inside the block, before the destructor would
    // run.
    engine.Free();
    EXPECT_EQ(record.Sequence(), "loaded object initialise model model data release unloaded");
  }
  // Windows refuses to delete a library that is still mapped, so this has to come after the block
  // that unloads it.
  DeleteFileA(copy.c_str());
}

TEST(PlainCEngine, SeesTheCallersContextAsTheCallerBuiltIt) {
  EventRecord record;
  AppContext* mine = GetContext(1);
  // Without an error context in the slot, the comparison of the errors value below could pass on
  // two nulls.
  ASSERT_NE(mine->slots[kSlotErrorContext], nullptr);
  {
    Engine engine(EnginePath("engine_plainc"));
    void* object = engine.Object();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(ClassNameOf(object), "PlainCEngine");
    CallSlot10(object, mine);
    const EngineEvent initialise = record.Last("initialise");
    EXPECT_EQ(initialise.Value("context"), PointerText(mine));
    EXPECT_EQ(initialise.Value("instance"), PointerText(mine->instance));
    EXPECT_EQ(initialise.Value("errors"), PointerText(mine->slots[kSlotErrorContext]));
    EXPECT_EQ(StateOf(object).context, reinterpret_cast<uintptr_t>(mine));
    CallSlot11(object);
    // This engine reports the context its object still holds at release, which is the caller's;
    // the state is cleared by the time slot 11 returns.
    EXPECT_EQ(record.Last("release").Value("context"), PointerText(mine));
    EXPECT_EQ(StateOf(object).ready, 0u);
  }
  EXPECT_EQ(record.Sequence(), "loaded object initialise release unloaded");
}

// The raising engines raise through the context they adopted, so the error reaches this test's
// frame, with the engine's own code, info and module text.
TEST(RaisingEngines, DeliverTheirErrorsToTheCallersFrame) {
  // The slot names the call that must raise and is also the expected info value: engine_raise10
  // gives code 7600 with info 10.
  const struct {
    const char* engine;
    int slot;
    int32_t code;
  } cases[] = {
      {"engine_raise10", 10, kErrFixtureInitialise},
      {"engine_raise11", 11, kErrFixtureRelease},
  };
  for (const auto& c : cases) {
    EventRecord record;
    AppContext* mine = GetContext(1);
    Engine engine(EnginePath(c.engine));
    void* object = engine.Object();
    ASSERT_NE(object, nullptr) << c.engine;
    const std::string own = record.Last("loaded").Value("own");

    const CaughtError slot10 = Caught([&] { CallSlot10(object, mine); });
    EXPECT_EQ(record.Last("initialise").Value("current"), PointerText(mine)) << c.engine;
    // Slot 11 is called even when slot 10 has raised, as the program does, so that the engine can
    // give back the context it adopted.
    const CaughtError slot11 = Caught([&] { CallSlot11(object); });
    // For engine_raise10 the error is expected from slot 10 and silence from slot 11; for
    // engine_raise11 it is the other way round. A code of 0 stands for a call that raised nothing.
    const CaughtError& raised = c.slot == 10 ? slot10 : slot11;
    const CaughtError& quiet = c.slot == 10 ? slot11 : slot10;
    EXPECT_EQ(raised.code, c.code) << c.engine;
    EXPECT_EQ(raised.info, c.slot) << c.engine;
    EXPECT_EQ(raised.module, ".\\fixengine") << c.engine;
    EXPECT_EQ(quiet.code, 0) << c.engine;
    // Nothing is left outstanding in this module's error context, and no frame stays open.
    EXPECT_EQ(GetExceptContext()->HasOutstanding(), 0) << c.engine;
    EXPECT_EQ(GetExceptContext()->innermost, nullptr) << c.engine;
    // Shows that an initialisation that failed halfway is still undone: the engine is back in its
    // own context when the release is recorded.
    if (c.slot == 10) {
      EXPECT_EQ(record.Last("release").Value("current"), own) << c.engine;
    }
    engine.Free();
    EXPECT_EQ(record.Last("unloaded").engine, c.engine);
  }
}

}  // namespace

// The binding and the version reader under refused allocations: for n = 1, 2, ... the n-th
// request is refused until the operation completes. Each failure must raise 1058, leave no
// library loaded, no binding registered and the binding's kept answers as they were, and leave
// nothing behind.
#include "appinfotest.h"
#include "failing_memmgr.h"

#include <memory>
#include <string>

namespace {

// A private, refusing manager with a directory table of its own in slot 1, made afresh for each
// round, so that the table's growth is not counted as a leak.
class AppInfoRefusals : public PrivateHeapsTest {
 protected:
  void SetUp() override {
    root = tree.NewRoot("qvappinforefusal");
    // Registered before the private heaps are, so that the resource manager's module list does
    // not live in them.
    key.reset(new TestProductKey());
    PrivateHeapsTest::SetUp();
    holder = GetServiceAs<DirectoryMgrHolder>(kSlotDirectoryMgr);
    saved = holder->manager;
    holder->manager = nullptr;
  }
  void TearDown() override {
    ForgetRegisteredBindings();
    DropTable();
    holder->manager = saved;
    PrivateHeapsTest::TearDown();
    key.reset();
  }

  void FreshTable() {
    DropTable();
    holder->manager = new DirectoryMgr();
  }
  // The manager's destructor empties the holder.
  void DropTable() { RootObject::Destroy(holder->manager); }

  static std::string Row(const char* name, int32_t n) {
    return std::string(name) + ", refusing request " + std::to_string(n);
  }

  // Each start of the library was ended again.
  static void ExpectBalancedCalls(const FixtureLibrary& library, const std::string& row) {
    std::istringstream calls(library.Calls());
    std::string call;
    int open = 0;
    while (calls >> call) {
      if (call == "init") open++;
      if (call == "term") open--;
    }
    EXPECT_EQ(open, 0) << row << ": " << library.Calls();
    EXPECT_FALSE(library.IsLoaded()) << row;
  }

  TempTree tree;
  std::string root;
  std::unique_ptr<TestProductKey> key;
  DirectoryMgrHolder* holder = nullptr;
  DirectoryMgr* saved = nullptr;
};

TEST_F(AppInfoRefusals, BindingAGivenLibrary) {
  const FixtureLibrary library("appinfo_complete", root + "APPINFO.DLL");
  library.Answer({{"lang", "fr"}});
  const int32_t baseline = LivePieces();
  FreshTable();
  bool bound = false;
  const int32_t rounds = SweepRefusals(
      *manager,
      [&] {
        AppInfoLib binding(Parsed(library.path), 1);
        bound = binding.libraryHandle != nullptr;
      },
      [&](int32_t n, int32_t code) {
        const std::string row = Row("binding", n);
        if (code != 0) {
          EXPECT_EQ(code, 1058) << row;
        } else {
          EXPECT_TRUE(bound) << row;
        }
        ExpectBalancedCalls(library, row);
        DropTable();
        EXPECT_EQ(LivePieces(), baseline) << row;
        FreshTable();
      });
  EXPECT_GT(rounds, 6) << "the path, its text and the six export names";
  EXPECT_NE(library.Calls().find("init term"), std::string::npos);
}

TEST_F(AppInfoRefusals, InstanceBindingTheLibraryTheSettingNames) {
  const std::string relative =
      "fixtures\\appinfo\\appinfo_sweep_" + std::to_string(GetCurrentProcessId()) + ".dll";
  const FixtureLibrary library("appinfo_complete", ProgramFolder() + relative);
  library.Answer({{"lang", "fr"}});
  {
    key->SetLibraryName(relative);
    const int32_t baseline = LivePieces();
    FreshTable();
    bool bound = false;
    const int32_t rounds = SweepRefusals(
        *manager, [&] { bound = AppInfoLib::Instance()->libraryHandle != nullptr; },
        [&](int32_t n, int32_t code) {
          const std::string row = Row("Instance", n);
          if (code != 0) {
            EXPECT_EQ(code, 1058) << row;
            EXPECT_EQ(RegisteredBindings(), 0) << row;
          } else {
            EXPECT_TRUE(bound) << row;
            EXPECT_EQ(RegisteredBindings(), 1) << row;
          }
          ForgetRegisteredBindings();
          ExpectBalancedCalls(library, row);
          DropTable();
          EXPECT_EQ(LivePieces(), baseline) << row;
          FreshTable();
        });
    EXPECT_GT(rounds, 10) << "the setting, the search, the path and the export names";
  }
  DeleteFileA(library.path.c_str());
  DeleteFileA(library.AnswersFile().c_str());
  DeleteFileA((library.path.substr(0, library.path.size() - 4) + ".log").c_str());
}

// The language and the language folder are kept only once the whole answer is known.
TEST_F(AppInfoRefusals, AnswersOfABoundLibrary) {
  const FixtureLibrary library("appinfo_complete", root + "APPINFO.DLL");
  const std::string app = TempTree::Folder(root + "app");
  TempTree::MarkedFolder(app + "Locale\\de");
  library.Answer({{"appdir", app}, {"lang", "fr"}});
  const int32_t baseline = LivePieces();
  FreshTable();
  AppInfoLib* binding = nullptr;
  {
    const PathName path = Parsed(library.path);
    binding = new AppInfoLib(path, 1);
  }
  ASSERT_TRUE(binding->libraryHandle != nullptr);
  DropTable();
  const int32_t withBinding = LivePieces();
  const struct {
    const char* row;
    const char* language;
    bool languageFolder;
  } cases[] = {{"Language", "fr", false}, {"LanguageFolder", "de", true}};
  for (const auto& c : cases) {
    FreshTable();
    std::string language;
    const int32_t rounds = SweepRefusals(
        *manager,
        [&] {
          if (c.languageFolder) {
            PathName path;
            binding->LanguageFolder(path);
          }
          language = binding->Language().CStr();
        },
        [&](int32_t n, int32_t code) {
          const std::string row = Row(c.row, n);
          if (code != 0) {
            EXPECT_EQ(code, 1058) << row;
            EXPECT_TRUE(binding->langFolder.IsEmpty()) << row;
            EXPECT_TRUE(binding->appLanguage.IsEmpty()) << row;
          } else {
            EXPECT_EQ(language, c.language) << row;
            if (c.languageFolder) {
              const std::string folder = TextOf(binding->langFolder);
              EXPECT_TRUE(SameTextNoCase(folder, app + "Locale\\de\\")) << row << ": " << folder;
            }
          }
          binding->langFolder.Clear();
          binding->appLanguage.Empty();
          DropTable();
          EXPECT_EQ(LivePieces(), withBinding) << row;
          FreshTable();
        });
    EXPECT_GT(rounds, 1) << c.row;
    DropTable();
  }
  binding->Destroy();
  EXPECT_EQ(LivePieces(), baseline);
}

TEST_F(AppInfoRefusals, ReadVersionInfoLeavesTheRecordAsItWas) {
  const std::string file = FixtureFile("version_full.dll");
  const int32_t baseline = LivePieces();
  FreshTable();
  VersionInfo record;
  ClearVersionInfo(record);
  int32_t result = -1;
  const int32_t rounds = SweepRefusals(
      *manager, [&] { result = ReadVersionInfo(Parsed(file), record); },
      [&](int32_t n, int32_t code) {
        const std::string row = Row("ReadVersionInfo", n);
        if (code != 0) {
          EXPECT_EQ(code, 1058) << row;
          const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
          size_t nonZero = 0;
          for (size_t i = 0; i < sizeof(record); i++) nonZero += bytes[i] != 0;
          EXPECT_EQ(nonZero, 0u) << row;
        } else {
          EXPECT_EQ(result, 1) << row;
          EXPECT_STREQ(record.specialBuild, "TRANSLATED") << row;
          EXPECT_STREQ(record.plugInType, "OCR") << row;
        }
        ClearVersionInfo(record);
        DropTable();
        EXPECT_EQ(LivePieces(), baseline) << row;
        FreshTable();
      });
  EXPECT_GT(rounds, 10) << "the path, the block, the translation and the ten sub-blocks";
}

}  // namespace

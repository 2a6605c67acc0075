// The binding of a program started from a folder of its own: the host program, copied there with
// the libraries and language folders of each case, prints what its binding answers.
#include "appinfotest.h"

#include <memory>
#include <string>
#include <vector>

namespace {

struct HostExpectation {
  int bound;
  std::string appFolder;
  std::string languageBefore;  // asked before the language folder
  std::string languageFolder;
  std::string languageAfter;
};

void ExpectHost(const HostRun& run, const HostExpectation& expected, const std::string& row) {
  EXPECT_EQ(run.status, 0u) << row << "\n" << run.output;
  EXPECT_EQ(run.Value("error"), "<none>") << row;
  EXPECT_EQ(run.Value("bound"), std::to_string(expected.bound)) << row;
  EXPECT_EQ(run.Value("registered"), "1") << row;
  EXPECT_TRUE(SameTextNoCase(run.Value("appfolder"), expected.appFolder))
      << row << ": " << run.Value("appfolder");
  EXPECT_EQ(run.Value("language", 0), expected.languageBefore) << row;
  EXPECT_TRUE(SameTextNoCase(run.Value("langfolder"), expected.languageFolder))
      << row << ": " << run.Value("langfolder");
  EXPECT_EQ(run.Value("language", 1), expected.languageAfter) << row;
  EXPECT_EQ(run.Value("released"), "") << row;
}

// Without a library: the program's folder, "en", and the first "Locale" sub-folder in
// language-table order that holds the marker file, whose code becomes the language.
TEST(HostFolder, WithoutALibraryTheProgramsFolderAndItsLocaleFolders) {
  const struct {
    const char* row;
    std::vector<std::string> marked;    // folders below the program's folder with the marker
    std::vector<std::string> unmarked;  // folders without it
    const char* languageFolder;         // below the program's folder
    const char* language;
  } cases[] = {
      {"no Locale folder", {}, {}, "", "en"},
      {"an empty Locale folder", {}, {"Locale"}, "", "en"},
      {"de and fr", {"Locale\\fr", "Locale\\de"}, {}, "Locale\\de\\", "de"},
      {"fr, and de without marker", {"Locale\\fr"}, {"Locale\\de"}, "Locale\\fr\\", "fr"},
      {"a code the table lacks", {"Locale\\xx", "Locale\\english"}, {}, "", "en"},
      {"a later row", {"Locale\\zu", "Locale\\en-us"}, {}, "Locale\\en-us\\", "en-us"},
      {"the marker in Locale itself", {"Locale"}, {}, "", "en"},
      {"a code in capitals", {"Locale\\PT-BR"}, {}, "Locale\\pt-br\\", "pt-br"},
  };
  for (const auto& c : cases) {
    TempTree tree;
    const std::string folder = tree.NewRoot("qvappinfohost");
    for (const std::string& marked : c.marked) TempTree::MarkedFolder(folder + marked);
    for (const std::string& unmarked : c.unmarked) TempTree::Folder(folder + unmarked);
    const HostRun run = RunHostIn(folder);
    ExpectHost(run, {0, folder, "en", folder + c.languageFolder, c.language}, c.row);
  }
}

// "APPINFO.DLL" beside the program is found and bound; the setting "Main"/"AppInfoLibrary"
// names another file instead, looked for the same way.
TEST(HostFolder, TheLibraryBesideTheProgramOrTheOneTheSettingNames) {
  // The libraries of every case, each answering its own language.
  const struct {
    const char* file;
    const char* language;
  } libraries[] = {{"APPINFO.DLL", "fr"}, {"other.dll", "es"}, {"lib\\other.dll", "it"}};
  const struct {
    const char* row;
    const char* setting;  // null: no setting
    int bound;            // the library bound, -1 for none
  } cases[] = {
      {"the default name", nullptr, 0},
      {"a setting naming another file", "other.dll", 1},
      {"a setting naming a sub-path", "lib\\other.dll", 2},
      {"a setting naming a missing file", "missing.dll", -1},
  };
  for (const auto& c : cases) {
    TempTree tree;
    const std::string folder = tree.NewRoot("qvappinfohost");
    const std::string app = TempTree::Folder(folder + "app");
    TempTree::MarkedFolder(folder + "Locale\\de");
    TempTree::Folder(folder + "lib");
    std::vector<std::unique_ptr<FixtureLibrary>> made;
    for (const auto& library : libraries) {
      made.emplace_back(new FixtureLibrary("appinfo_complete", folder + library.file));
      made.back()->Answer({{"appdir", app}, {"lang", library.language}});
    }
    TestProductKey key;
    if (c.setting) key.SetLibraryName(c.setting);
    const HostRun run = RunHostIn(folder);
    if (c.bound >= 0) {
      // The library's application folder holds no Locale folder: it is the language folder,
      // and the language stays the library's.
      const char* language = libraries[c.bound].language;
      ExpectHost(run, {1, app, language, app, language}, c.row);
    } else {
      ExpectHost(run, {0, folder, "en", folder + "Locale\\de\\", "de"}, c.row);
    }
    // The bound library was initialised once and ended when the registry released it; the
    // others were never loaded.
    for (size_t i = 0; i < made.size(); i++) {
      EXPECT_EQ(made[i]->Calls(), static_cast<int>(i) == c.bound
                                      ? "init getappdir getlang getlangdir getappdir term"
                                      : "")
          << c.row << ": " << made[i]->path;
    }
  }
}

}  // namespace

// The AppInfo library binding in this process: real fixture libraries copied into temporary
// folders, bound by path, asked through the binding, and freed again.
#include "appinfotest.h"

#include <memory>
#include <string>

namespace {

class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tree.NewRoot("qvappinfo");
    // The fallbacks are the executable's folder, which must hold no language folders.
    PathName found;
    CString language;
    ASSERT_EQ(FindLocaleFolder(Parsed(ProgramFolder()), found, language), 0);
  }
  void TearDown() override { ForgetRegisteredBindings(); }

  // The fallbacks of a binding without library, all three.
  static void ExpectFallbacks(AppInfoLib& binding, const std::string& row) {
    PathName path;
    EXPECT_TRUE(SameTextNoCase(TextOf(binding.AppFolder(path)), ProgramFolder()))
        << row << ": " << TextOf(path);
    EXPECT_STREQ(binding.Language().CStr(), "en") << row;
    EXPECT_TRUE(SameTextNoCase(TextOf(binding.LanguageFolder(path)), ProgramFolder()))
        << row << ": " << TextOf(path);
    EXPECT_STREQ(binding.Language().CStr(), "en") << row;
  }

  TempTree tree;
  std::string root;
};

TEST_F(Binding, ACompleteLibraryAnswersAndIsFreedWithItsBinding) {
  const FixtureLibrary library("appinfo_complete", TempTree::Folder(root + "lib") + "APPINFO.DLL");
  const std::string app = TempTree::Folder(root + "app");
  const std::string lang = TempTree::MarkedFolder(root + "lang");
  library.Answer({{"appdir", app}, {"lang", "fr"}, {"langdir", lang}});

  AppInfoLib* binding = new AppInfoLib(library.Path(), 1);
  EXPECT_TRUE(binding->libraryHandle != nullptr);
  EXPECT_TRUE(library.IsLoaded());
  for (const void* entry : {reinterpret_cast<const void*>(binding->appInfoInit),
                            reinterpret_cast<const void*>(binding->appInfoTerm),
                            reinterpret_cast<const void*>(binding->appInfoGetAppDir),
                            reinterpret_cast<const void*>(binding->appInfoGetLang),
                            reinterpret_cast<const void*>(binding->appInfoGetLangDir),
                            reinterpret_cast<const void*>(binding->appInfoSetLang)}) {
    EXPECT_TRUE(entry != nullptr);
  }
  EXPECT_EQ(library.Calls(), "init");

  PathName path;
  EXPECT_TRUE(SameTextNoCase(TextOf(binding->AppFolder(path)), app)) << TextOf(path);
  EXPECT_TRUE(path.name.IsEmpty());
  EXPECT_STREQ(binding->Language().CStr(), "fr");
  EXPECT_TRUE(SameTextNoCase(TextOf(binding->LanguageFolder(path)), lang)) << TextOf(path);
  // A language folder of the library's own leaves its language as it was.
  EXPECT_STREQ(binding->Language().CStr(), "fr");
  EXPECT_EQ(library.Calls(), "init getappdir getlang getlangdir");

  // The library changes its answers: the application folder follows, the language and the
  // language folder stay as first known.
  const std::string otherApp = TempTree::Folder(root + "other");
  library.Answer({{"appdir", otherApp}, {"lang", "de"}, {"langdir", app}});
  EXPECT_TRUE(SameTextNoCase(TextOf(binding->AppFolder(path)), otherApp)) << TextOf(path);
  EXPECT_STREQ(binding->Language().CStr(), "fr");
  EXPECT_TRUE(SameTextNoCase(TextOf(binding->LanguageFolder(path)), lang)) << TextOf(path);
  EXPECT_EQ(library.Calls(), "init getappdir getlang getlangdir getappdir");

  binding->Destroy();
  EXPECT_EQ(library.Calls(), "init getappdir getlang getlangdir getappdir term");
  EXPECT_FALSE(library.IsLoaded());
}

// Whatever keeps a library from being used leaves a binding that answers every fallback, and
// nothing of the library loaded.
TEST_F(Binding, ALibraryThatCannotBeUsedLeavesTheFallbacks) {
  const std::string app = TempTree::Folder(root + "app");
  const std::string lang = TempTree::MarkedFolder(root + "lang");
  const std::string notLibrary = TempTree::File(root + "text.dll", "not a library");
  const struct {
    const char* row;
    const char* fixture;  // null: no library at the path
    std::string path;
  } cases[] = {
      {"without AppInfoSetLang", "appinfo_nosetlang", root + "nosetlang.dll"},
      {"a missing file", nullptr, root + "missing.dll"},
      {"a file that is no library", nullptr, notLibrary},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FixtureLibrary> library;
    if (c.fixture) {
      library.reset(new FixtureLibrary(c.fixture, c.path));
      library->Answer({{"appdir", app}, {"lang", "fr"}, {"langdir", lang}});
    }
    AppInfoLib binding(Parsed(c.path), 1);
    EXPECT_TRUE(binding.libraryHandle == nullptr) << c.row;
    EXPECT_TRUE(binding.appInfoInit == nullptr && binding.appInfoGetLang == nullptr) << c.row;
    ExpectFallbacks(binding, c.row);
    if (library) {
      EXPECT_FALSE(library->IsLoaded()) << c.row;
      EXPECT_EQ(library->Calls(), "") << c.row;
    }
  }
}

TEST_F(Binding, WithoutTheBindFlagNoLibraryIsLookedFor) {
  const FixtureLibrary library("appinfo_complete", root + "APPINFO.DLL");
  library.Answer({{"appdir", root}, {"lang", "fr"}});
  AppInfoLib binding(library.Path(), 0);
  EXPECT_TRUE(binding.libraryHandle == nullptr);
  EXPECT_FALSE(library.IsLoaded());
  ExpectFallbacks(binding, "bind flag 0");
  EXPECT_EQ(library.Calls(), "");
}

// A library that answers failure takes the fallbacks, although it wrote a plausible answer.
TEST_F(Binding, FailedCallsTakeTheFallbacks) {
  const FixtureLibrary library("appinfo_failing", root + "APPINFO.DLL");
  const std::string app = TempTree::Folder(root + "app");
  const std::string lang = TempTree::MarkedFolder(root + "lang");
  library.Answer({{"appdir", app}, {"lang", "fr"}, {"langdir", lang}});
  {
    AppInfoLib binding(library.Path(), 1);
    EXPECT_TRUE(binding.libraryHandle != nullptr);
    ExpectFallbacks(binding, "failing library");
  }
  // The language was asked once: a fallback, once known, is kept too.
  EXPECT_EQ(library.Calls(), "init getappdir getlang getlangdir getappdir term");
  EXPECT_FALSE(library.IsLoaded());
}

// Calls the complete library answers without a text count as failed as well.
TEST_F(Binding, UnansweredAndEmptyAnswersTakeTheFallbacks) {
  const FixtureLibrary library("appinfo_complete", root + "APPINFO.DLL");
  for (const auto& answers :
       {std::map<std::string, std::string>{},
        std::map<std::string, std::string>{{"appdir", ""}, {"lang", ""}, {"langdir", ""}}}) {
    library.Answer(answers);
    AppInfoLib binding(library.Path(), 1);
    ExpectFallbacks(binding, answers.empty() ? "unanswered" : "empty answers");
  }
}

// Regression: a library that fills all 256 characters without a NUL must not make the program
// read past the buffer; its texts end at 255 characters.
TEST_F(Binding, AnUnterminatedAnswerEndsAt255Characters) {
  const FixtureLibrary library("appinfo_unterminated", root + "APPINFO.DLL");
  const std::string app = TempTree::Folder(root + "app");
  const std::string lang = TempTree::MarkedFolder(root + "lang");
  library.Answer({{"appdir", app}, {"lang", "de"}, {"langdir", lang}});
  AppInfoLib binding(library.Path(), 1);
  ASSERT_TRUE(binding.libraryHandle != nullptr);
  // The folders go on with ".\" pairs up to the buffer's end: the same folder again.
  PathName path;
  EXPECT_TRUE(SameTextNoCase(TextOf(binding.AppFolder(path)), app)) << TextOf(path);
  EXPECT_TRUE(SameTextNoCase(TextOf(binding.LanguageFolder(path)), lang)) << TextOf(path);
  EXPECT_EQ(std::string(binding.Language().CStr()), "de" + std::string(253, 'x'));
}

// The application folder the library names must exist; a folder text may end in a backslash
// or not.
TEST_F(Binding, TheLibrarysApplicationFolderMustExist) {
  const FixtureLibrary library("appinfo_complete", root + "APPINFO.DLL");
  const std::string app = TempTree::Folder(root + "app");
  const std::string file = TempTree::File(root + "app\\file.txt");
  std::string slashed = app;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  const struct {
    std::string answer;
    int32_t code;
    std::string folder;
  } cases[] = {
      {app, 0, app},
      {app.substr(0, app.size() - 1), 0, app},
      {slashed, 0, app},
      {app + "sub\\..\\", 0, app},
      {root + "missing\\", 1097, ""},
      {root + "missing", 1097, ""},
      {file, 1097, ""},
      {root.substr(0, 3), 0, root.substr(0, 3)},
  };
  AppInfoLib binding(library.Path(), 1);
  for (const auto& c : cases) {
    library.Answer({{"appdir", c.answer}});
    PathName path(7, 0, CString("before"));
    EXPECT_EQ(CaughtCode([&] { binding.AppFolder(path); }), c.code) << c.answer;
    if (c.code == 0) {
      EXPECT_TRUE(SameTextNoCase(TextOf(path), c.folder)) << c.answer << ": " << TextOf(path);
      EXPECT_TRUE(path.name.IsEmpty()) << c.answer;
    } else {
      EXPECT_STREQ(path.name.CStr(), "before") << c.answer;
    }
  }
  // The language folder falls back on the application folder and meets the same error.
  library.Answer({{"appdir", root + "missing\\"}});
  PathName path;
  EXPECT_EQ(CaughtCode([&] { binding.LanguageFolder(path); }), 1097);
  EXPECT_TRUE(binding.langFolder.IsEmpty());
  library.Answer({{"appdir", app}});
  EXPECT_TRUE(SameTextNoCase(TextOf(binding.LanguageFolder(path)), app)) << TextOf(path);
}

// A language folder named by the library is taken only when it holds the marker file; a file
// path names the folder it lies in.
TEST_F(Binding, TheLibrarysLanguageFolderNeedsTheMarkerFile) {
  const std::string app = TempTree::Folder(root + "app");
  const std::string marked = TempTree::MarkedFolder(root + "marked");
  const std::string unmarked = TempTree::Folder(root + "unmarked");
  TempTree::File(unmarked + "notes.txt");
  const struct {
    const char* row;
    std::string langdir;
    std::string expected;
  } cases[] = {
      {"a marked folder", marked, marked},
      {"a marked folder without backslash", marked.substr(0, marked.size() - 1), marked},
      {"a file in a marked folder", marked + kSystemDataMarker, marked},
      {"a missing file in a marked folder", marked + "missing.txt", marked},
      {"an unmarked folder", unmarked, app},
      {"a file in an unmarked folder", unmarked + "notes.txt", app},
      {"a missing folder", root + "missing\\", app},
  };
  for (const auto& c : cases) {
    const FixtureLibrary library("appinfo_complete", root + "APPINFO.DLL");
    library.Answer({{"appdir", app}, {"lang", "fr"}, {"langdir", c.langdir}});
    AppInfoLib binding(library.Path(), 1);
    PathName path;
    EXPECT_TRUE(SameTextNoCase(TextOf(binding.LanguageFolder(path)), c.expected))
        << c.row << ": " << TextOf(path);
    EXPECT_TRUE(path.name.IsEmpty()) << c.row;
    EXPECT_STREQ(binding.Language().CStr(), "fr") << c.row;
  }
}

// The fixture whose AppInfoGetLangDir answers the path of a file: its own answers file.
TEST_F(Binding, AFilePathFromTheLibraryNamesItsFolder) {
  const std::string folder = TempTree::Folder(root + "lib");
  const FixtureLibrary library("appinfo_filelangdir", folder + "APPINFO.DLL");
  const std::string app = TempTree::Folder(root + "app");
  library.Answer({{"appdir", app}, {"lang", "fr"}});
  for (const bool marked : {false, true}) {
    if (marked) TempTree::File(folder + kSystemDataMarker);
    AppInfoLib binding(library.Path(), 1);
    PathName path;
    EXPECT_TRUE(SameTextNoCase(TextOf(binding.LanguageFolder(path)), marked ? folder : app))
        << "marked " << marked << ": " << TextOf(path);
  }
}

TEST_F(Binding, InstanceIsFoundByItsClassName) {
  ASSERT_EQ(RegisteredBindings(), 0);
  AppInfoLib* const binding = AppInfoLib::Instance();
  ASSERT_TRUE(binding != nullptr);
  EXPECT_STREQ(binding->ClassName(), "AppInfoLib");
  EXPECT_TRUE(binding->IsKindOf("NamedObject"));
  EXPECT_EQ(LookupObject("AppInfoLib", 0), binding);
  EXPECT_EQ(AppInfoLib::Instance(), binding);
  EXPECT_EQ(RegisteredBindings(), 1);
  // No "APPINFO.DLL" along the search from this executable: the fallbacks.
  EXPECT_TRUE(binding->libraryHandle == nullptr);
  ExpectFallbacks(*binding, "Instance");
  // A binding registered by anyone is the one found.
  ForgetRegisteredBindings();
  AppInfoLib* const made = new AppInfoLib(PathName(), 0);
  RegisterObject(made);
  EXPECT_EQ(AppInfoLib::Instance(), made);
}

// The library named by the setting is looked for along the component-library search, from the
// executable's folder: here a sub-path of the fixtures beside the test programs.
TEST_F(Binding, TheSettingNamesTheLibrary) {
  const std::string relative =
      "fixtures\\appinfo\\appinfo_setting_" + std::to_string(GetCurrentProcessId()) + ".dll";
  const FixtureLibrary library("appinfo_complete", ProgramFolder() + relative);
  const std::string lang = TempTree::MarkedFolder(root + "lang");
  library.Answer({{"lang", "fr"}, {"langdir", lang}});
  {
    TestProductKey key;
    key.SetLibraryName(relative);
    AppInfoLib* const binding = AppInfoLib::Instance();
    EXPECT_TRUE(binding->libraryHandle != nullptr);
    EXPECT_STREQ(binding->Language().CStr(), "fr");
    PathName path;
    EXPECT_TRUE(SameTextNoCase(TextOf(binding->LanguageFolder(path)), lang)) << TextOf(path);
    ForgetRegisteredBindings();
    EXPECT_EQ(library.Calls(), "init getlang getlangdir term");
    // A name the search does not find leaves no library.
    key.SetLibraryName(relative + ".missing");
    EXPECT_TRUE(AppInfoLib::Instance()->libraryHandle == nullptr);
    ForgetRegisteredBindings();
  }
  DeleteFileA(library.path.c_str());
  DeleteFileA(library.AnswersFile().c_str());
  DeleteFileA((library.path.substr(0, library.path.size() - 4) + ".log").c_str());
}

}  // namespace

// Language folders: the marker file, the "Locale" sub-folders tried in language-table order, and
// how the binding's language folder and language come from them.
#include "appinfotest.h"

#include <string>
#include <vector>

namespace {

TEST(FolderHasSystemData, TheMarkerInsideTheFolderThePathNames) {
  TempTree tree;
  const std::string root = tree.NewRoot("qvmarker");
  const std::string marked = TempTree::MarkedFolder(root + "marked");
  const std::string unmarked = TempTree::Folder(root + "unmarked");
  const std::string markerFolder = TempTree::Folder(root + "markerfolder");
  TempTree::Folder(markerFolder + kSystemDataMarker);
  const std::string file = TempTree::File(marked + "file.txt");
  const struct {
    const char* row;
    PathName path;
    int32_t expected;
  } cases[] = {
      {"the folder path", Parsed(marked), 1},
      {"the entry naming the folder", Parsed(marked.substr(0, marked.size() - 1)), 1},
      {"a marker that is a folder", Parsed(markerFolder), 1},
      {"a folder without the marker", Parsed(unmarked), 0},
      {"its entry", Parsed(unmarked.substr(0, unmarked.size() - 1)), 0},
      // An entry that is a file is no folder, even in a marked folder.
      {"a file in a marked folder", Parsed(file), 0},
      {"a missing entry", Parsed(root + "missing"), 0},
      {"a missing folder path", Parsed(root + "missing\\"), 0},
      {"the empty path", PathName(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderHasSystemData(c.path), c.expected) << c.row;
  }
}

TEST(FindLocaleFolder, TheFirstMarkedCodeInTableOrder) {
  const struct {
    const char* row;
    std::vector<std::string> marked;  // below the base folder
    std::vector<std::string> unmarked;
    const char* language;  // null: none found
  } cases[] = {
      {"no Locale folder", {}, {}, nullptr},
      {"Locale without language folders", {}, {"Locale"}, nullptr},
      {"de before fr", {"Locale\\fr", "Locale\\de"}, {}, "de"},
      {"en first of all", {"Locale\\zu", "Locale\\en", "Locale\\de"}, {}, "en"},
      {"an unmarked de is passed over", {"Locale\\fr"}, {"Locale\\de"}, "fr"},
      {"unknown codes are never tried",
       {"Locale\\xx", "Locale\\German", "Locale\\de-de"},
       {},
       nullptr},
      {"the last row", {"Locale\\zu"}, {}, "zu"},
      {"a two-part code", {"Locale\\de-ch", "Locale\\es-uy"}, {}, "de-ch"},
  };
  for (const auto& c : cases) {
    TempTree tree;
    const std::string base = tree.NewRoot("qvlocale");
    for (const std::string& folder : c.marked) TempTree::MarkedFolder(base + folder);
    for (const std::string& folder : c.unmarked) TempTree::Folder(base + folder);
    // The base as a folder path and as the entry naming the folder give the same answer.
    for (const PathName& given : {Parsed(base), Parsed(base.substr(0, base.size() - 1))}) {
      PathName found(9, 0, CString("before"));
      CString language("before");
      EXPECT_EQ(FindLocaleFolder(given, found, language), c.language ? 1 : 0) << c.row;
      if (c.language) {
        EXPECT_STREQ(language.CStr(), c.language) << c.row;
        EXPECT_STREQ(found.name.CStr(), c.language) << c.row;
        EXPECT_TRUE(SameTextNoCase(TextOf(found), base + "Locale\\" + c.language))
            << c.row << ": " << TextOf(found);
      } else {
        EXPECT_STREQ(language.CStr(), "before") << c.row;
        EXPECT_STREQ(found.name.CStr(), "before") << c.row;
      }
    }
  }
}

TEST(FindLocaleFolder, ABaseThatIsNoFolderFindsNothing) {
  TempTree tree;
  const std::string root = tree.NewRoot("qvlocale");
  const std::string file = TempTree::File(root + "plain.txt");
  const std::string localeFile = TempTree::Folder(root + "withfile");
  TempTree::File(localeFile + "Locale");
  for (const std::string& base : {file, root + "missing", localeFile}) {
    PathName found;
    CString language;
    EXPECT_EQ(FindLocaleFolder(Parsed(base), found, language), 0) << base;
    EXPECT_TRUE(found.IsEmpty() && language.IsEmpty()) << base;
  }
}

// The library's application folder with Locale folders: the first marked one becomes the
// language folder and its code the language, also in place of a language known before.
TEST(LanguageFolder, ALocaleFolderReplacesTheLanguage) {
  TempTree tree;
  const std::string root = tree.NewRoot("qvlangfolder");
  const std::string app = TempTree::Folder(root + "app");
  TempTree::MarkedFolder(app + "Locale\\de");
  TempTree::MarkedFolder(app + "Locale\\fr");
  const FixtureLibrary library("appinfo_complete", root + "APPINFO.DLL");
  const struct {
    const char* row;
    std::map<std::string, std::string> answers;
    bool languageFirst;
  } cases[] = {
      {"the library's language asked first", {{"appdir", app}, {"lang", "fr"}}, true},
      {"the fallback language asked first", {{"appdir", app}}, true},
      {"the language asked afterwards", {{"appdir", app}, {"lang", "fr"}}, false},
      // A language folder of the library's without the marker does not count.
      {"an unmarked library folder", {{"appdir", app}, {"lang", "fr"}, {"langdir", root}}, true},
  };
  for (const auto& c : cases) {
    library.Answer(c.answers);
    AppInfoLib binding(library.Path(), 1);
    if (c.languageFirst) {
      EXPECT_STREQ(binding.Language().CStr(), c.answers.count("lang") ? "fr" : "en") << c.row;
    }
    PathName path;
    EXPECT_TRUE(SameTextNoCase(TextOf(binding.LanguageFolder(path)), app + "Locale\\de\\"))
        << c.row << ": " << TextOf(path);
    EXPECT_TRUE(path.name.IsEmpty()) << c.row;
    EXPECT_STREQ(binding.Language().CStr(), "de") << c.row;
    // Known from now on: another Locale folder appearing changes nothing.
    TempTree::MarkedFolder(app + "Locale\\en");
    EXPECT_TRUE(SameTextNoCase(TextOf(binding.LanguageFolder(path)), app + "Locale\\de\\"))
        << c.row;
    TempTree::RemoveTree(app + "Locale\\en\\");
  }
}

}  // namespace

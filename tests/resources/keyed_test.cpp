// Keyed resources and translation, run inside the fixture modules built on the framework: the
// SpecialBuild string of reskeyed.dll makes its strings and message records carry translation
// keys, and the settings of a test-only product switch translation on and point it at "*.TRN"
// files written here.
#include "resourcestest.h"

#include <string.h>

namespace {

const std::string kLongTranslation(1500, 'L');

std::string Translations() {
  return "ID,en,de\n"
         "KEY_HELLO,Hello,Hallo\n"
         "KEY_LONG," +
         kLongTranslation + "," + kLongTranslation +
         "\n"
         "KEY_SCRATCH,Scratch translated,Scratch uebersetzt\n"
         "MSG_1136,Translated 1136,Uebersetzt 1136\n"
         "MSG_EMPTY,Not for an empty text,Nicht\n"
         "MSG_1140,!translated internal,!uebersetzt intern\n";
}

KeyedModule& Keyed() {
  static KeyedModule module("reskeyed.dll");
  return module;
}
KeyedModule& Plain() {
  static KeyedModule module("resplain.dll");
  return module;
}

class KeyedResources : public ::testing::Test {
 protected:
  void SetUp() override {
    trn.Write("texts.TRN", Translations());
    key.SetDword("Translation", "Enabled", 1);
    key.SetString("Translation", "Path", trn.folder);
    for (KeyedModule* module : {&Keyed(), &Plain()}) {
      ASSERT_NE(module->module, nullptr);
      module->SetUp("");
      module->Reset();
    }
  }
  void TearDown() override {
    for (KeyedModule* module : {&Keyed(), &Plain()}) {
      module->Reset();
      module->SetUp("");
    }
  }

  // Settings are read once per manager: a change takes a fresh one.
  void Fresh() {
    Keyed().Reset();
    Plain().Reset();
  }

  TestProductKey key;
  TempFolder trn;
};

TEST_F(KeyedResources, StateFromTheSpecialBuildAndTheEnabledSetting) {
  const struct {
    bool plain;
    int enabledSetting;  // -1: none
    int keyed;
    int enabled;
  } cases[] = {
      {false, 1, 1, 1},
      {false, 0, 1, 0},
      {false, -1, 1, 0},
      {false, 7, 1, 1},
      // An empty SpecialBuild: no keys, and translation stays off whatever the setting says.
      {true, 1, 0, 0},
  };
  for (const auto& c : cases) {
    if (c.enabledSetting < 0) {
      key.Delete("Translation", "Enabled");
    } else {
      key.SetDword("Translation", "Enabled", c.enabledSetting);
    }
    Fresh();
    KeyedModule& module = c.plain ? Plain() : Keyed();
    int keyed = -1, enabled = -1;
    char language[32] = "";
    EXPECT_EQ(module.State(&keyed, &enabled, language, sizeof(language)), 0);
    EXPECT_EQ(keyed, c.keyed) << c.plain << " " << c.enabledSetting;
    EXPECT_EQ(enabled, c.enabled) << c.plain << " " << c.enabledSetting;
    EXPECT_STREQ(language, "en");
  }
}

TEST_F(KeyedResources, StringsAndMessagesInTheCurrentLanguage) {
  const struct {
    const char* locale;  // null: no setting
    int enabled;
    int id;  // a string id, or a message code when `message` is set
    bool message;
    std::string text;
  } cases[] = {
      {nullptr, 1, 4000, false, "Hello"},
      {"de", 1, 4000, false, "Hallo"},
      // A language without texts in the files, and a code that names no language at all: the
      // default language's text.
      {"fr", 1, 4000, false, "Hello"},
      {"xx-nowhere", 1, 4000, false, "Hello"},
      {"", 1, 4000, false, "Hello"},
      {nullptr, 1, 4001, false, "Plain"},         // a string without a key
      {nullptr, 1, 4002, false, "Untranslated"},  // a key without a translation
      {nullptr, 1, 4005, false, "Empty key"},
      {nullptr, 1, 4003, false, kLongTranslation},  // longer than 1024: loaded again
      {nullptr, 0, 4000, false, "Keyed text"},
      {nullptr, 0, 4003, false, "Short"},
      {nullptr, 1, 1136, true, "Translated 1136"},
      {"de", 1, 1136, true, "Uebersetzt 1136"},
      {nullptr, 1, 1137, true, "Empty key"},  // an empty key is never translated
      {nullptr, 1, 1138, true, ""},           // nor an empty text
      {nullptr, 1, 1139, true, "Translated 1136"},
      {nullptr, 1, 1141, true, "No translation"},
      {nullptr, 1, 1200, true, ""},  // its key runs past the end of the resource
      // Untranslated, the keys are still stepped over.
      {nullptr, 0, 1136, true, "Keyed 1136"},
      {nullptr, 0, 1141, true, "No translation"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const auto& c = cases[i];
    if (c.locale) {
      key.SetString("Translation", "Locale", c.locale);
    } else {
      key.Delete("Translation", "Locale");
    }
    key.SetDword("Translation", "Enabled", c.enabled);
    Fresh();
    const std::string text = c.message ? Keyed().Message(c.id) : Keyed().String(c.id);
    EXPECT_EQ(text, c.text) << "row " << i;
  }
}

TEST_F(KeyedResources, KeysAreReadOnlyWithinWhatTheStringLoadCopied) {
  const struct {
    int id;
    int size;
    const char* text;
    int length;
  } cases[] = {
      // The bytes after the text's NUL are what the buffer held before: never a key.
      {4001, 64, "Plain", 5},
      // "Keyed text\0KEY_HELLO" in 12 characters: the key was cut off, so the string is read
      // again with room for it.
      {4000, 12, "Hello", 5},
      {4000, 11, "Hello", 5},
      // The translation is cut to the buffer.
      {4004, 8, "Scratch", 7},
      {4003, 16, "LLLLLLLLLLLLLLL", 15},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.size, 'x');
    static const char kStale[] = "XXXXX\0KEY_HELLO";
    memcpy(buffer.data(), kStale, std::min<size_t>(sizeof(kStale), buffer.size()));
    int length = -1;
    EXPECT_EQ(Keyed().LoadStringInto(c.id, buffer.data(), c.size, &length), 0);
    EXPECT_STREQ(buffer.data(), c.text) << c.id << " in " << c.size;
    EXPECT_EQ(length, c.length) << c.id << " in " << c.size;
  }
}

TEST_F(KeyedResources, InternalErrorsComposeTheirTranslatedText) {
  char out[256];
  ASSERT_EQ(Keyed().ComposeErrorText(1140, ".\\keyed", 3, out, sizeof(out)), 0);
  EXPECT_STREQ(out, "Keyed internal: translated internal; file: .\\keyed, line: 3, info: 0 (0)");
  ASSERT_EQ(Keyed().ComposeErrorText(4242, ".\\keyed", 3, out, sizeof(out)), 0);
  EXPECT_STREQ(out, "Keyed internal: 4242; file: .\\keyed, line: 3, info: 0 (0)");
}

TEST_F(KeyedResources, TheTranslationFolder) {
  TempFolder app;
  app.Folder("Trn");
  app.Write("Trn\\app.TRN", "ID,en\nKEY_HELLO,Hello from Trn\n");
  TempFolder two;
  two.Write("a.TRN", "ID,en\nKEY_NONE,Only in the first\n");
  two.Write("b.trn", "ID,en\nKEY_HELLO,Second file\n");
  two.Write("c.txt", "ID,en\nKEY_HELLO,Not a translation file\nKEY_OTHER,x\n");
  // Libraries answering the two application folders of the cases.
  const TestAppInfoLibrary withTrn({{"appdir", app.folder}});
  const TestAppInfoLibrary withoutTrn({{"appdir", trn.folder}});
  const struct {
    const char* label;
    std::string path;                   // "-": no setting
    const TestAppInfoLibrary* library;  // null: the module's own binding, without library
    int keys;                           // in the table before anything is looked up
    std::string hello;
    std::string none;
  } cases[] = {
      {"the setting", trn.folder, nullptr, 6, "Hello", "Untranslated"},
      {"with a trailing backslash", trn.folder + "\\", nullptr, 6, "Hello", "Untranslated"},
      {"a file", trn.Path("texts.TRN"), nullptr, 0, "Keyed text", "Untranslated"},
      {"a missing folder", trn.Path("missing"), nullptr, 0, "Keyed text", "Untranslated"},
      {"no setting: Trn of the application folder", "-", &withTrn, 1, "Hello from Trn",
       "Untranslated"},
      {"no setting, no Trn", "-", &withoutTrn, 0, "Keyed text", "Untranslated"},
      {"no setting, no library: Trn beside the program", "-", nullptr, 0, "Keyed text",
       "Untranslated"},
      {"every *.TRN file", two.folder, nullptr, 2, "Second file", "Only in the first"},
  };
  for (const auto& c : cases) {
    if (c.path == "-") {
      key.Delete("Translation", "Path");
    } else {
      key.SetString("Translation", "Path", c.path);
    }
    Keyed().SetUp(c.library ? c.library->path.c_str() : "");
    Fresh();
    int keys = -1;
    EXPECT_EQ(Keyed().TranslationKeys(&keys), 0) << c.label;
    EXPECT_EQ(keys, c.keys) << c.label;
    EXPECT_EQ(Keyed().String(4000), c.hello) << c.label;
    EXPECT_EQ(Keyed().String(4002), c.none) << c.label;
  }
}

TEST_F(KeyedResources, AFailingLookupHasNoErrorText) {
  TempFolder broken;
  static const char kNul[] = "ID,en\nMSG_1136,with a NUL \0 byte\n";
  broken.Write("broken.TRN", std::string(kNul, sizeof(kNul) - 1));
  key.SetString("Translation", "Path", broken.folder);
  // The table keeps what was loaded before the error, so only the first lookup meets it.
  Fresh();
  int has = -1;
  EXPECT_EQ(Keyed().HasErrorText(1136, &has), 0);
  EXPECT_EQ(has, 0);
  Fresh();
  EXPECT_EQ(Keyed().Message(1136), "!" + std::to_string(kErrNulInText));
  EXPECT_EQ(Keyed().Message(1136), "Keyed 1136");
  // The composition falls back to its fixed text.
  Fresh();
  char out[256];
  ASSERT_EQ(Keyed().ComposeErrorText(1136, ".\\keyed", 3, out, sizeof(out)), 0);
  EXPECT_STREQ(out,
               "an internal error, 1136, has been detected; file: .\\keyed, line: 3, info: 0 (0)");
}

}  // namespace

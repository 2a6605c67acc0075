// Application information from the records of registered fixture modules: the names, versions
// and OEM words, the build date-time, records cut short or without NULs, the settings key made
// from them, the format engine's application fields, and the getters under refused allocations.
#include "appinfotest.h"
#include "date_time.h"
#include "failing_memmgr.h"
#include "translate.h"
#include "uappinfo.h"
#include "udate.h"
#include "uformat.h"
#include "uresmgr.h"

#include <memory>
#include <string>
#include <vector>

namespace {

std::string Text(const CString& text) { return text.CStr(); }

// Every test starts and ends with no binding and no OEM words kept.
class AppRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetRegisteredBindings();
    ForgetOemWords();
  }
  void TearDown() override {
    ForgetRegisteredBindings();
    ForgetOemWords();
  }
};

const std::string kUnterminatedName =
    "Quorvane Unterminated Description That Fills All Sixty-Four Char";
const std::string kUnterminatedVersion = "Version 7.0.1 (unterminated 32c)";
const std::string kUnterminatedCompany =
    "Tarvo Software Corporation, Whose Full Name Fills All Sixty-Four";
const std::string kUnterminatedOem =
    "Acme Unterminated Private Label Name That Fills Sixty-Four Chars";
const std::string kUnterminatedVendor = "Acme Imaging Vendor Name, 32 chr";

// The records of each row's modules (registered in that order, so the first along the search
// order is the first listed) and what the getters make of them.
TEST_F(AppRecords, NamesVersionsAndOemWords) {
  const struct {
    const char* row;
    std::vector<const char*> records;
    std::string appName;
    std::string productName;
    std::string appVersion;
    std::string company;
    std::string oemName;
    std::string oemVendor;
    uint16_t oemFlags;
    uint16_t oemWord;
  } cases[] = {
      // The program: no OEM record, flags 0. Display prefers string 1046, settings keys and file
      // names the record's description.
      {"the program with string 1046",
       {"program", "display_name"},
       "Quorvane",
       "Quorvane OCR Preload Utility",
       "Version 7.0.1",
       "Tarvo Software Corporation",
       "",
       "",
       0,
       0},
      {"the program without string 1046",
       {"program"},
       "Quorvane OCR Preload Utility",
       "Quorvane OCR Preload Utility",
       "Version 7.0.1",
       "Tarvo Software Corporation",
       "",
       "",
       0,
       0},
      // An OEM name without flags prefixes the version; the name stays the product's.
      {"an OEM name without flags",
       {"program", "display_name", "oem_named"},
       "Quorvane",
       "Quorvane OCR Preload Utility",
       "Acme Scan Version 7.0.1",
       "Tarvo Software Corporation",
       "Acme Scan",
       "Acme Imaging",
       0,
       0x0102},
      // With flags the OEM name is the application's, and the version has no prefix.
      {"a private-label edition",
       {"program", "display_name", "oem_flagged"},
       "Acme Scan Pro",
       "Quorvane OCR Preload Utility",
       "Version 7.0.1",
       "Tarvo Software Corporation",
       "Acme Scan Pro",
       "Acme Imaging",
       0x0005,
       0x0203},
      {"a private-label edition without a name",
       {"program", "display_name", "oem_unnamed"},
       "",
       "Quorvane OCR Preload Utility",
       "Version 7.0.1",
       "Tarvo Software Corporation",
       "",
       "Acme Imaging",
       0x0100,
       0},
      // An empty version text is made from the version numbers 7 and 0; an empty description
      // leaves the product name to string 1046.
      {"no version text, no description",
       {"bare", "display_name"},
       "Quorvane",
       "Quorvane",
       "7.0",
       "Bare Software",
       "",
       "",
       0,
       0},
      {"no version text, no description, no string 1046",
       {"bare"},
       "",
       "",
       "7.0",
       "Bare Software",
       "",
       "",
       0,
       0},
      // Without a record: empty texts, and string 1046 for both names.
      {"no record", {}, "", "", "", "", "", "", 0, 0},
      {"string 1046 alone", {"display_name"}, "Quorvane", "Quorvane", "", "", "", "", 0, 0},
      // The first record along the search order is the one read.
      {"two description records",
       {"bare", "program"},
       "",
       "",
       "7.0",
       "Bare Software",
       "",
       "",
       0,
       0},
      // Records cut short of their layout: what they hold, and empty texts and zeros for the
      // rest, never more than the resource holds.
      {"a description record of 80 bytes",
       {"app_short"},
       "Quorvane Short",
       "Quorvane Short",
       "Version 9.9.9.99",
       "",
       "",
       "",
       0,
       0},
      {"a description record of 224 bytes",
       {"app_nobuild"},
       "Quorvane Cut",
       "Quorvane Cut",
       "Version 8.1",
       "Cut Software Company",
       "",
       "",
       0,
       0},
      {"an OEM record of 70 bytes",
       {"program", "oem_short"},
       "Quorvane OCR Preload Utility",
       "Quorvane OCR Preload Utility",
       "Acme Short Version 7.0.1",
       "Tarvo Software Corporation",
       "Acme Short",
       "Acme V",
       0,
       0},
      {"an OEM record of 98 bytes",
       {"program", "oem_noword"},
       "Acme Flagged Short",
       "Quorvane OCR Preload Utility",
       "Version 7.0.1",
       "Tarvo Software Corporation",
       "Acme Flagged Short",
       "Acme Vendor",
       0x0004,
       0},
      // Texts that fill their fields without a NUL are cut at the field's end.
      {"texts without NULs",
       {"unterminated"},
       kUnterminatedName,
       kUnterminatedName,
       kUnterminatedOem + " " + kUnterminatedVersion,
       kUnterminatedCompany,
       kUnterminatedOem,
       kUnterminatedVendor,
       0,
       0x0A0B},
  };
  for (const auto& c : cases) {
    const RegisteredRecords records(c.records);
    EXPECT_EQ(Text(GetAppName()), c.appName) << c.row;
    EXPECT_EQ(Text(GetProductName()), c.productName) << c.row;
    EXPECT_EQ(Text(GetAppVersion()), c.appVersion) << c.row;
    EXPECT_EQ(Text(GetCompanyName()), c.company) << c.row;
    EXPECT_EQ(Text(GetOemName()), c.oemName) << c.row;
    EXPECT_EQ(Text(GetOemVendor()), c.oemVendor) << c.row;
    EXPECT_EQ(GetOemFlags(), c.oemFlags) << c.row;
    const AppInfoService* service = GetAppInfoService();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->loaded, 1) << c.row;
    EXPECT_EQ(service->oemFlags, c.oemFlags) << c.row;
    EXPECT_EQ(service->oemWord, c.oemWord) << c.row;
  }
}

TEST_F(AppRecords, OemFlagMasks) {
  const struct {
    std::vector<const char*> records;
    uint16_t mask;
    int32_t has;
  } cases[] = {
      {{"oem_flagged"}, 0, 1},      {{"oem_flagged"}, 0x0001, 1}, {{"oem_flagged"}, 0x0004, 1},
      {{"oem_flagged"}, 0x0006, 1}, {{"oem_flagged"}, 0x0002, 0}, {{"oem_flagged"}, 0x0100, 0},
      {{"oem_named"}, 0, 0},        {{"oem_named"}, 0xFFFF, 0},   {{}, 0, 0},
      {{"oem_unnamed"}, 0x0100, 1},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const RegisteredRecords records(cases[i].records);
    EXPECT_EQ(HasOemFlag(cases[i].mask), cases[i].has) << "row " << i;
  }
}

// The OEM record is read once per process: later registrations change nothing until the words
// are forgotten.
TEST_F(AppRecords, OemWordsAreReadOnce) {
  const HMODULE flagged = RecordFixture("oem_flagged");
  const HMODULE named = RecordFixture("oem_named");
  RegisterResourceModule(flagged);
  EXPECT_EQ(GetOemFlags(), 0x0005);
  UnregisterResourceModule(flagged);
  RegisterResourceModule(named);
  EXPECT_EQ(GetOemFlags(), 0x0005);
  EXPECT_EQ(GetAppInfoService()->oemWord, 0x0203);
  // The texts are read afresh.
  EXPECT_EQ(Text(GetOemName()), "Acme Scan");
  EXPECT_EQ(Text(GetAppName()), "Acme Scan");
  ForgetOemWords();
  EXPECT_EQ(GetOemFlags(), 0);
  EXPECT_EQ(GetAppInfoService()->oemWord, 0x0102);
  UnregisterResourceModule(named);
  // Without the record the words are 0 once read, and kept as read.
  ForgetOemWords();
  EXPECT_EQ(GetOemFlags(), 0);
  EXPECT_EQ(GetAppInfoService()->loaded, 1);
  RegisterResourceModule(flagged);
  EXPECT_EQ(GetOemFlags(), 0);
  UnregisterResourceModule(flagged);
}

std::vector<int> FieldsOf(const DateTime& value) {
  return {value.year, value.month, value.day, value.hour, value.minute, value.second};
}

// The build date-time normalised through its seconds count; the cleared value (all fields 0,
// not 1904-01-01) without a record or with one cut inside its date-time.
TEST_F(AppRecords, BuildTime) {
  const struct {
    const char* row;
    std::vector<const char*> records;
    std::vector<int> expected;  // year, month, day, hour, minute, second
  } cases[] = {
      {"the program", {"program"}, {2004, 8, 14, 13, 59, 44}},
      {"29 February of a common year", {"bare"}, {2005, 3, 1, 10, 0, 0}},
      {"no record", {}, {0, 0, 0, 0, 0, 0}},
      {"string 1046 alone", {"display_name"}, {0, 0, 0, 0, 0, 0}},
      {"cut inside the date-time", {"app_nobuild"}, {0, 0, 0, 0, 0, 0}},
      {"cut inside the version text", {"app_short"}, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const RegisteredRecords records(c.records);
    EXPECT_EQ(FieldsOf(GetBuildTime()), c.expected) << c.row;
    EXPECT_EQ(Text(FormatText("<*buildyyy>")), std::to_string(c.expected[0])) << c.row;
  }
}

// "Software\<company's first word>\<product>\<section>", both names from the first description
// record along the search order.
TEST_F(AppRecords, SettingsKeyOfTheRecord) {
  const struct {
    std::vector<const char*> records;
    const char* section;
    const char* key;
  } cases[] = {
      {{"program"}, "OCR Engine", "Software\\Tarvo\\Quorvane OCR Preload Utility\\OCR Engine"},
      {{"program"},
       "Debug\\Logging",
       "Software\\Tarvo\\Quorvane OCR Preload Utility\\Debug\\Logging"},
      {{"program"},
       "quorvane ocr preload utility",
       "Software\\Tarvo\\Quorvane OCR Preload Utility\\Main"},
      // The product name from string 1046 when the description is empty.
      {{"bare", "display_name"}, "Main", "Software\\Bare\\Quorvane\\Main"},
      {{"bare"}, "Main", ""},
      {{"display_name"}, "Main", ""},
  };
  for (const auto& c : cases) {
    const RegisteredRecords records(c.records);
    EXPECT_EQ(Text(SettingsKeyPath(CString(c.section))), c.key) << c.section;
  }
}

// The application fields take no argument and are padded and cut as any text.
TEST_F(AppRecords, FormatFieldsFromTheRecords) {
  const char kAll[] = "<*appname>|<*appver>|<*oemvendor>|<*buildyyy>|<*buildldate>|<*buildltime>";
  {
    const RegisteredRecords records({"program", "display_name", "oem_named"});
    const DateTime built = MakeDate(2004, 8, 14, 13, 59, 44);
    EXPECT_EQ(Text(FormatText(kAll)), "Quorvane|Acme Scan Version 7.0.1|Acme Imaging|2004|" +
                                          Text(built.LongDate()) + "|" + Text(built.LongTime()));
    EXPECT_FALSE(built.LongDate().IsEmpty());
    EXPECT_EQ(Text(FormatText("[<*appname.4>][<-*oemvendor14>][<*buildyyy6>][<*appver08.9>]")),
              "[Quor][Acme Imaging  ][  2004][Acme Scan]");
    EXPECT_EQ(Text(FormatText("<*appname><0d>|<1s>", 3, "x")), "Quorvane3|x");
  }
  {
    const RegisteredRecords records({"oem_flagged"});
    EXPECT_EQ(Text(FormatText("[<*appname>][<*appver>][<*oemvendor>]")),
              "[Acme Scan Pro][][Acme Imaging]");
  }
  // No record: empty texts, year 0 and the texts of the cleared date-time.
  const DateTime cleared;
  EXPECT_EQ(Text(FormatText(kAll)),
            "|||0|" + Text(cleared.LongDate()) + "|" + Text(cleared.LongTime()));
}

// applocale is the binding's language: the library's, or the code of the language folder found
// once the language folder has been asked for, else "en"; applocalename is its name in the
// language table, empty for a code that is not there.
TEST_F(AppRecords, LocaleFieldsFromTheBinding) {
  TempTree tree;
  const std::string root = tree.NewRoot("qvapprecords");
  const std::string app = TempTree::Folder(root + "app");
  TempTree::MarkedFolder(app + "Locale\\fr");
  const struct {
    const char* row;
    std::map<std::string, std::string> answers;  // empty: no library
    const char* before;                          // before the language folder is asked for
    const char* after;
  } cases[] = {
      {"no library", {}, "en", "en"},
      {"the library's language", {{"lang", "de"}}, "de", "de"},
      {"a code the table lacks", {{"lang", "xx"}}, "xx", "xx"},
      {"a Locale folder of the application folder", {{"appdir", app}}, "en", "fr"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FixtureLibrary> library;
    if (c.answers.empty()) {
      RegisterObject(new AppInfoLib(PathName(), 0));
    } else {
      library.reset(new FixtureLibrary("appinfo_complete", root + "APPINFO.DLL"));
      library->Answer(c.answers);
      RegisterBinding(library->path);
    }
    for (const char* expected : {c.before, c.after}) {
      EXPECT_EQ(Text(FormatText("<*applocale>|<*applocalename>")),
                std::string(expected) + "|" + Text(GetLanguageName(CString(expected))))
          << c.row;
      PathName folder;
      AppInfoLib::Instance()->LanguageFolder(folder);
    }
    ForgetRegisteredBindings();
  }
  // The names compared with are real ones, not two empty texts.
  EXPECT_FALSE(GetLanguageName(CString("fr")).IsEmpty());
  EXPECT_TRUE(GetLanguageName(CString("xx")).IsEmpty());
}

// Without a binding, the first applocale field makes one and registers it.
TEST_F(AppRecords, TheFirstLocaleFieldMakesTheBinding) {
  EXPECT_EQ(RegisteredBindings(), 0);
  EXPECT_EQ(Text(FormatText("<*applocale>")), "en");
  EXPECT_EQ(RegisteredBindings(), 1);
}

// Each getter under refused allocations: 1058 each time, nothing left behind, and the right
// value once it completes. The records are registered, the binding made with its language and the
// resource manager's translation state read before the private heaps exist: what is made on first
// use and kept must not live in them.
class AppRecordRefusals : public PrivateHeapsTest {
 protected:
  void SetUp() override {
    ForgetRegisteredBindings();
    ForgetOemWords();
    records.reset(new RegisteredRecords(Records()));
    ResourceMgr::Instance()->KeyedResources();
    AppInfoLib::Instance()->Language();
    PrivateHeapsTest::SetUp();
  }
  void TearDown() override {
    PrivateHeapsTest::TearDown();
    records.reset();
    ForgetRegisteredBindings();
  }

  virtual std::vector<const char*> Records() const {
    return {"program", "display_name", "oem_named"};
  }

  void Sweep(const char* name, const std::function<std::string()>& get,
             const std::string& expected) {
    const int32_t pieces = LivePieces();
    std::string got;
    const int32_t rounds = SweepRefusals(
        *manager, [&] { got = get(); },
        [&](int32_t n, int32_t code) {
          if (code != 0) {
            EXPECT_EQ(code, kErrNoMemory) << name << ", round " << n;
          } else {
            EXPECT_EQ(got, expected) << name;
          }
          EXPECT_EQ(LivePieces(), pieces) << name << ", round " << n;
        });
    EXPECT_GT(rounds, 1) << name << " allocates";
  }

  std::unique_ptr<RegisteredRecords> records;
};

TEST_F(AppRecordRefusals, EveryGetterRaises1058AndLeaksNothing) {
  Sweep("GetAppName", [] { return Text(GetAppName()); }, "Quorvane");
  Sweep("GetProductName", [] { return Text(GetProductName()); }, "Quorvane OCR Preload Utility");
  Sweep("GetAppVersion", [] { return Text(GetAppVersion()); }, "Acme Scan Version 7.0.1");
  Sweep("GetCompanyName", [] { return Text(GetCompanyName()); }, "Tarvo Software Corporation");
  Sweep("GetOemName", [] { return Text(GetOemName()); }, "Acme Scan");
  Sweep("GetOemVendor", [] { return Text(GetOemVendor()); }, "Acme Imaging");
  Sweep(
      "SettingsKeyPath", [] { return Text(SettingsKeyPath(CString("Debug"))); },
      "Software\\Tarvo\\Quorvane OCR Preload Utility\\Debug");
  Sweep(
      "the fields",
      [] { return Text(FormatText("<*appname>|<*appver>|<*buildyyy>|<*applocale>")); },
      "Quorvane|Acme Scan Version 7.0.1|2004|en");
}

// The version made from the numbers, and a private-label edition's name.
class MadeVersionRefusals : public AppRecordRefusals {
 protected:
  std::vector<const char*> Records() const override { return {"bare", "oem_flagged"}; }
};

TEST_F(MadeVersionRefusals, VersionsFromTheNumbersAndOemNames) {
  Sweep("GetAppVersion", [] { return Text(GetAppVersion()); }, "7.0");
  Sweep("GetAppName", [] { return Text(GetAppName()); }, "Acme Scan Pro");
}

}  // namespace

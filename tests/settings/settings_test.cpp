// Registry settings against the real registry of the test prefix: key composition, hive order,
// value types, long values and values without a NUL, and reads under refused allocations.
#include "failing_memmgr.h"
#include "settingstest.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

CString Text(const std::string& text) { return CString(text.c_str()); }

// The company and product names are those of the first description record along the search
// order, here of the fixture module each row registers.
TEST(SettingsKeyPath, ComposedFromTheCompanyWordTheProductAndTheSection) {
  TestRegistry registry;
  const std::string product = registry.product;  // "QvSettings Product"
  const struct {
    const char* record;
    std::string section;
    std::string expected;
  } cases[] = {
      {"settings_product", "Translation", "Software\\QvTest\\" + product + "\\Translation"},
      {"settings_product", "Debug\\Logging", "Software\\QvTest\\" + product + "\\Debug\\Logging"},
      // Only the company's first word: "QvTest Company Two".
      {"settings_three", "Debug", "Software\\QvTest\\" + product + "\\Debug"},
      // A company name without a space is used whole: "QvTestCompany".
      {"settings_oneword", "Debug", "Software\\QvTestCompany\\" + product + "\\Debug"},
      // The product's own section is its "Main" key, ASCII letters compared without case.
      {"settings_product", product, "Software\\QvTest\\" + product + "\\Main"},
      {"settings_product", "qvsettings PRODUCT", "Software\\QvTest\\" + product + "\\Main"},
      {"settings_product", "QVSETTINGS PRODUCT", "Software\\QvTest\\" + product + "\\Main"},
      {"settings_product", "Main", "Software\\QvTest\\" + product + "\\Main"},
      {"settings_product", product + "x", "Software\\QvTest\\" + product + "\\" + product + "x"},
      // An empty company or product name: no key at all.
      {"settings_nocompany", "Translation", ""},
      {"settings_noproduct", "Translation", ""},
      // Only ASCII letters ignore case: other bytes of the code page must match exactly. The
      // product is "Qv\xC4".
      {"settings_accent", "Qv\xC4", "Software\\QvTest\\Qv\xC4\\Main"},
      {"settings_accent", "qV\xC4", "Software\\QvTest\\Qv\xC4\\Main"},
      {"settings_accent", "Qv\xE4", "Software\\QvTest\\Qv\xC4\\Qv\xE4"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    registry.UseRecord(cases[i].record);
    EXPECT_EQ(std::string(SettingsKeyPath(Text(cases[i].section)).CStr()), cases[i].expected)
        << "row " << i << ", " << cases[i].record;
  }
}

TEST(SettingsKeyPath, WithoutARecordTheNamesAreEmpty) {
  EXPECT_TRUE(GetCompanyName().IsEmpty());
  EXPECT_TRUE(SettingsKeyPath(CString("Translation")).IsEmpty());
}

// Which hive answers, for strings and DWORDs alike: the user's value overrides the machine's, the
// machine's serves when the user has none (not even the key), and a named hive is read alone.
TEST(RegistryReads, TheCurrentUserFirstThenTheLocalMachine) {
  TestRegistry registry;
  registry.SetString(HKEY_CURRENT_USER, "Both", "Text", "user");
  registry.SetString(HKEY_LOCAL_MACHINE, "Both", "Text", "machine");
  registry.SetDword(HKEY_CURRENT_USER, "Both", "Number", 1);
  registry.SetDword(HKEY_LOCAL_MACHINE, "Both", "Number", 2);
  registry.SetString(HKEY_LOCAL_MACHINE, "MachineKey", "Text", "machine");
  registry.SetDword(HKEY_LOCAL_MACHINE, "MachineKey", "Number", 2);
  registry.SetString(HKEY_CURRENT_USER, "UserKey", "Text", "user");
  registry.SetDword(HKEY_CURRENT_USER, "UserKey", "Number", 1);
  // The user's key exists but lacks the values: the machine's still serve.
  registry.SetString(HKEY_CURRENT_USER, "MachineValue", "Other", "x");
  registry.SetString(HKEY_LOCAL_MACHINE, "MachineValue", "Text", "machine");
  registry.SetDword(HKEY_LOCAL_MACHINE, "MachineValue", "Number", 2);
  const struct {
    const char* section;
    Hive hive;
    const char* text;  // null: not found
    int32_t number;
  } cases[] = {
      {"Both", Hive::UserThenMachine, "user", 1},
      {"Both", Hive::CurrentUser, "user", 1},
      {"Both", Hive::LocalMachine, "machine", 2},
      {"MachineKey", Hive::UserThenMachine, "machine", 2},
      {"MachineKey", Hive::CurrentUser, nullptr, 0},
      {"MachineKey", Hive::LocalMachine, "machine", 2},
      {"MachineValue", Hive::UserThenMachine, "machine", 2},
      {"MachineValue", Hive::CurrentUser, nullptr, 0},
      {"UserKey", Hive::UserThenMachine, "user", 1},
      {"UserKey", Hive::LocalMachine, nullptr, 0},
      {"Missing", Hive::UserThenMachine, nullptr, 0},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const auto& row = cases[i];
    const CString path = Text(registry.Key(row.section));
    CString text("before");
    EXPECT_EQ(QueryRegistryString(row.hive, path, CString("Text"), text), row.text != nullptr)
        << "row " << i;
    EXPECT_STREQ(text.CStr(), row.text ? row.text : "before") << "row " << i;
    EXPECT_STREQ(ReadRegistryString(row.hive, path, CString("Text")).CStr(),
                 row.text ? row.text : "")
        << "row " << i;
    int32_t number = -7;
    EXPECT_EQ(QueryRegistryDword(row.hive, path, CString("Number"), number), row.text != nullptr)
        << "row " << i;
    EXPECT_EQ(number, row.text ? row.number : -7) << "row " << i;
    if (row.hive == Hive::UserThenMachine) {
      EXPECT_STREQ(
          ReadStringSetting(CString(row.section), CString("Text"), CString("default")).CStr(),
          row.text ? row.text : "default")
          << "row " << i;
      EXPECT_EQ(ReadIntSetting(CString(row.section), CString("Number"), 99),
                row.text ? row.number : 99)
          << "row " << i;
    }
  }
}

// Integers come only from REG_DWORD values of 4 bytes; text comes from any type, up to its first
// NUL. A wrong type in the user's hive lets the machine's DWORD through.
TEST(RegistryReads, IntegersAreDwordsOnlyAndTextIsReadFromAnyType) {
  TestRegistry registry;
  const DWORD abc = 0x00636261;  // "abc" and a zero byte, little-endian
  const DWORD star = 42;
  const DWORD zero = 0;
  const unsigned long long wide = 0x0000000000636261ull;
  registry.Set(HKEY_CURRENT_USER, "Types", "Dword", REG_DWORD, &abc, 4);
  registry.Set(HKEY_CURRENT_USER, "Types", "Star", REG_DWORD, &star, 4);
  registry.Set(HKEY_CURRENT_USER, "Types", "Zero", REG_DWORD, &zero, 4);
  registry.SetString(HKEY_CURRENT_USER, "Types", "String", "42");
  registry.Set(HKEY_CURRENT_USER, "Types", "Binary", REG_BINARY, "ab\0cd", 5);
  registry.Set(HKEY_CURRENT_USER, "Types", "Binary4", REG_BINARY, &star, 4);
  registry.Set(HKEY_CURRENT_USER, "Types", "BigEndian", REG_DWORD_BIG_ENDIAN, &star, 4);
  registry.Set(HKEY_CURRENT_USER, "Types", "Qword", REG_QWORD, &wide, 8);
  registry.Set(HKEY_CURRENT_USER, "Types", "ShortDword", REG_DWORD, &star, 2);
  registry.Set(HKEY_CURRENT_USER, "Types", "Multi", REG_MULTI_SZ, "one\0two\0", 9);
  registry.Set(HKEY_CURRENT_USER, "Types", "Expand", REG_EXPAND_SZ, "%WINDIR%", 9);
  registry.SetString(HKEY_CURRENT_USER, "Types", "Mixed", "user text");
  registry.SetDword(HKEY_LOCAL_MACHINE, "Types", "Mixed", 7);
  const struct {
    const char* name;
    int32_t number;  // 99: the default
    const char* text;
  } cases[] = {
      {"Dword", 0x00636261, "abc"}, {"Star", 42, "*"},          {"Zero", 0, ""},
      {"String", 99, "42"},         {"Binary", 99, "ab"},       {"Binary4", 99, "*"},
      {"BigEndian", 99, "*"},       {"Qword", 99, "abc"},       {"ShortDword", 99, "*"},
      {"Multi", 99, "one"},         {"Expand", 99, "%WINDIR%"}, {"Mixed", 7, "user text"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(ReadIntSetting(CString("Types"), CString(row.name), 99), row.number) << row.name;
    EXPECT_STREQ(ReadStringSetting(CString("Types"), CString(row.name), CString("dflt")).CStr(),
                 row.text)
        << row.name;
  }
}

// Values longer than the first buffer of 1024 characters come whole after it was doubled; the
// edges are the value that just fits with its NUL and the ones just past it.
TEST(RegistryReads, LongValuesAreReadWholeAfterDoubling) {
  TestRegistry registry;
  const size_t lengths[] = {0, 1, 1023, 1024, 1025, 1500, 2047, 2048, 4095, 4096, 5000, 70000};
  for (size_t length : lengths) {
    std::string value;
    for (size_t i = 0; i < length; i++) value += static_cast<char>('a' + i % 26);
    registry.SetString(HKEY_CURRENT_USER, "Long", "Value", value);
    CString text("before");
    EXPECT_TRUE(
        QueryRegistryString(Hive::CurrentUser, Text(registry.Key("Long")), CString("Value"), text))
        << length;
    EXPECT_EQ(static_cast<size_t>(text.Length()), length);
    EXPECT_TRUE(std::string(text.CStr()) == value) << length;
    EXPECT_TRUE(
        std::string(ReadStringSetting(CString("Long"), CString("Value"), CString()).CStr()) ==
        value)
        << length;
  }
}

// Data without a NUL ends at its data length. The string read into held a longer text before,
// which the buffer starts out with: reading to the buffer's first NUL would take its rest.
TEST(RegistryReads, DataWithoutANulIsCutAtItsLength) {
  TestRegistry registry;
  const std::string longer(3000, 'z');
  std::string pattern;
  for (int i = 0; i < 5000; i++) pattern += static_cast<char>('A' + i % 26);
  const struct {
    DWORD type;
    size_t length;
  } cases[] = {{REG_SZ, 10},       {REG_BINARY, 10}, {REG_SZ, 1023}, {REG_SZ, 1024},
               {REG_BINARY, 1500}, {REG_SZ, 2048},   {REG_SZ, 4097}};
  for (const auto& row : cases) {
    registry.Set(HKEY_CURRENT_USER, "Raw", "Value", row.type, pattern.data(),
                 static_cast<DWORD>(row.length));
    CString text(longer.c_str());
    ASSERT_TRUE(
        QueryRegistryString(Hive::CurrentUser, Text(registry.Key("Raw")), CString("Value"), text))
        << row.type << "/" << row.length;
    EXPECT_EQ(static_cast<size_t>(text.Length()), row.length) << row.type << "/" << row.length;
    EXPECT_TRUE(std::string(text.CStr()) == pattern.substr(0, row.length))
        << row.type << "/" << row.length;
  }
}

TEST(RegistryReads, AnEmptyValueNameReadsTheKeysDefaultValue) {
  TestRegistry registry;
  registry.SetString(HKEY_LOCAL_MACHINE, "Debug\\Logging", "", "1");
  registry.SetString(HKEY_LOCAL_MACHINE, "Debug\\Logging", "CLogFile", "0");
  EXPECT_STREQ(ReadStringSetting(CString("Debug\\Logging"), CString(), CString("x")).CStr(), "1");
  EXPECT_STREQ(
      ReadStringSetting(CString("Debug\\Logging"), CString("CLogFile"), CString("x")).CStr(), "0");
}

TEST(RegistryReads, TheProductsOwnSectionReadsItsMainKey) {
  TestRegistry registry;
  registry.SetString(HKEY_CURRENT_USER, "Main", "AppInfoLibrary", "OTHER.DLL");
  std::string lower = registry.product;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const std::string& section : {std::string("Main"), registry.product, lower}) {
    EXPECT_STREQ(
        ReadStringSetting(Text(section), CString("AppInfoLibrary"), CString("APPINFO.DLL")).CStr(),
        "OTHER.DLL")
        << section;
  }
  EXPECT_STREQ(
      ReadStringSetting(CString("Mainly"), CString("AppInfoLibrary"), CString("APPINFO.DLL"))
          .CStr(),
      "APPINFO.DLL");
}

// With an empty company or product name the key path is empty and values lie under the hive
// roots. One value is written at the user's root for the read and removed again.
TEST(RegistryReads, AnEmptyNameReadsUnderTheHiveRoots) {
  TestRegistry registry;
  const std::string name = "QvSettingsRootValue_" + std::to_string(GetCurrentProcessId());
  HKEY root;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_SET_VALUE, &root), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(root, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("root"), 5),
            ERROR_SUCCESS);
  registry.SetString(HKEY_CURRENT_USER, "Section", name, "section");
  const DWORD seven = 7;
  RegSetValueExA(root, (name + "N").c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven),
                 4);
  EXPECT_STREQ(ReadStringSetting(CString("Section"), Text(name), CString("dflt")).CStr(),
               "section");
  for (const char* record : {"settings_nocompany", "settings_noproduct"}) {
    registry.UseRecord(record);
    EXPECT_STREQ(ReadStringSetting(CString("Section"), Text(name), CString("dflt")).CStr(), "root")
        << record;
    EXPECT_EQ(ReadIntSetting(CString("Section"), Text(name + "N"), 99), 7) << record;
    EXPECT_STREQ(
        ReadStringSetting(CString("Section"), CString("QvNoSuchValue"), CString("dflt")).CStr(),
        "dflt");
  }
  RegDeleteValueA(root, name.c_str());
  RegDeleteValueA(root, (name + "N").c_str());
  RegCloseKey(root);
}

// The handle the next key opened gets: the lowest free slot, the same one again as long as no
// key was left open in between.
HKEY NextKeyHandle() {
  HKEY key = nullptr;
  RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_QUERY_VALUE, &key);
  RegCloseKey(key);
  return key;
}

// The product's record is registered before the private heaps are, so that the resource
// manager's module list does not live in them.
class RefusedSettingsReads : public PrivateHeapsTest {
 protected:
  void SetUp() override {
    registry.reset(new TestRegistry());
    PrivateHeapsTest::SetUp();
  }
  void TearDown() override {
    PrivateHeapsTest::TearDown();
    registry.reset();
  }

  std::unique_ptr<TestRegistry> registry;
};

// Every allocation of a read refused in turn: 1058 each time, nothing left behind, no key left
// open, and the string read into keeps its text; the read that completes answers the value.
TEST_F(RefusedSettingsReads, EveryRefusalRaises1058AndLeavesNothingBehind) {
  TestRegistry& registry = *this->registry;
  const std::string longValue(5000, 'q');
  registry.SetString(HKEY_CURRENT_USER, "Sweep", "Short", "user value");
  registry.SetString(HKEY_LOCAL_MACHINE, "Sweep", "Machine", "machine value");
  registry.SetString(HKEY_CURRENT_USER, "Sweep", "Long", longValue);
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"Short", "user value"},
      {"Machine", "machine value"},
      {"Long", longValue},
      {"Missing", "the default"},
  };
  const CString section("Sweep");
  const CString defaultValue("the default");
  for (const auto& row : cases) {
    const CString name(row.name);
    const int32_t pieces = LivePieces();
    const HKEY nextKey = NextKeyHandle();
    std::string result;
    const int32_t rounds = SweepRefusals(
        *manager,
        [&] {
          CString value = ReadStringSetting(section, name, defaultValue);
          result = value.CStr();
        },
        [&](int32_t n, int32_t code) {
          const HKEY next = NextKeyHandle();
          if (code != 0) {
            EXPECT_EQ(code, 1058) << row.name << " round " << n;
          }
          EXPECT_EQ(next, nextKey) << row.name << " round " << n;
          EXPECT_EQ(LivePieces(), pieces) << row.name << " round " << n;
        });
    EXPECT_GT(rounds, 1) << row.name;
    EXPECT_TRUE(result == row.expected) << row.name;
  }
}

// The integer read composes the section's key as the string read does: each refusal is 1058
// with no key left open and nothing left behind; the read that completes answers the value.
TEST_F(RefusedSettingsReads, IntegerReadsRaise1058AndLeaveNothingBehind) {
  TestRegistry& registry = *this->registry;
  registry.SetDword(HKEY_CURRENT_USER, "Sweep", "User", 7);
  registry.SetDword(HKEY_LOCAL_MACHINE, "Sweep", "Machine", 8);
  const struct {
    const char* name;
    int32_t expected;
  } cases[] = {{"User", 7}, {"Machine", 8}, {"Missing", 99}};
  const CString section("Sweep");
  for (const auto& row : cases) {
    const CString name(row.name);
    const int32_t pieces = LivePieces();
    const HKEY nextKey = NextKeyHandle();
    int32_t result = -1;
    const int32_t rounds = SweepRefusals(
        *manager, [&] { result = ReadIntSetting(section, name, 99); },
        [&](int32_t n, int32_t code) {
          if (code != 0) {
            EXPECT_EQ(code, 1058) << row.name << " round " << n;
          }
          EXPECT_EQ(NextKeyHandle(), nextKey) << row.name << " round " << n;
          EXPECT_EQ(LivePieces(), pieces) << row.name << " round " << n;
        });
    EXPECT_GT(rounds, 1) << row.name;
    EXPECT_EQ(result, row.expected) << row.name;
  }
}

TEST_F(RefusedSettingsReads, TheStringReadIntoKeepsItsTextWhenAnAllocationIsRefused) {
  TestRegistry& registry = *this->registry;
  registry.SetString(HKEY_LOCAL_MACHINE, "Sweep", "Long", std::string(3000, 'm'));
  const CString path = Text(registry.Key("Sweep"));
  const CString name("Long");
  CString out("previous text");
  const int32_t pieces = LivePieces();
  bool found = false;
  SweepRefusals(
      *manager, [&] { found = QueryRegistryString(Hive::UserThenMachine, path, name, out); },
      [&](int32_t n, int32_t code) {
        if (code == 0) return;
        EXPECT_EQ(code, 1058) << "round " << n;
        EXPECT_STREQ(out.CStr(), "previous text") << "round " << n;
        EXPECT_EQ(LivePieces(), pieces) << "round " << n;
      });
  EXPECT_TRUE(found);
  EXPECT_EQ(out.Length(), 3000);
}

}  // namespace

// The language table: its rows in order, lookups by code and the default language.
#include "translate.h"

#include "heap_usage.h"
#include "qvtest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Checks the language table in both directions, from index to code and from code to name. An index
// outside the table raises 1008, while an unknown code is an ordinary answer: an empty name and 0
// from IsLanguageCode. The row count 118 is fixed here, and the index test relies on it as the
// first invalid index, so adding a row means changing both.
TEST(LanguageTable, RowsInOrder) {
  ASSERT_EQ(GetLanguageCount(), 118);
  struct Row {
    int32_t index;
    const char* code;
    // Names are single-byte text: \xE5 is one byte, and the escape ends there because the
    // following l is not a hex digit.
    const char* name;
  } rows[] = {
      {0, "en", "English"},
      {1, "de", "German"},
      {6, "ar-ae", "Arabic - U.A.E."},
      {26, "zh", "Chinese"},
      {45, "en-us", "English - United States"},
      {47, "fa", "Farsi"},
      {74, "no", "Norwegian - Bokm\xE5l"},
      {117, "zu", "Zulu"},
  };
  for (const Row& row : rows) {
    const CString code = GetLanguageCode(row.index);
    EXPECT_STREQ(code.CStr(), row.code) << "row " << row.index;
    // Looks the name up by the code just read, so a row passes only if both lookups agree on it.
    EXPECT_STREQ(GetLanguageName(code).CStr(), row.name) << "row " << row.index;
  }
}

TEST(LanguageTable, CodesAreLowerCaseUniqueAndNamed) {
  std::set<std::string> seen;
  for (int32_t i = 0; i < GetLanguageCount(); i++) {
    const std::string code = GetLanguageCode(i).CStr();
    const bool shortForm = code.size() == 2;
    const bool longForm = code.size() == 5 && code[2] == '-';
    EXPECT_TRUE(shortForm || longForm) << "row " << i << ": " << code;
    for (size_t k = 0; k < code.size(); k++) {
      // Position 2 exists only in the long form, where it is the hyphen tested above; for "en-us"
      // the letters checked are 0, 1, 3 and 4.
      if (k != 2) {
        EXPECT_TRUE(code[k] >= 'a' && code[k] <= 'z') << "row " << i << ": " << code;
      }
    }
    EXPECT_TRUE(seen.insert(code).second) << "row " << i << ": duplicate " << code;
    EXPECT_EQ(IsLanguageCode(CString(code.c_str())), 1) << "row " << i;
  }
}

TEST(LanguageTable, IndexOutsideTheTableRaises1008) {
  // One below the first row, one past the last row, 117, and one far outside.
  for (int32_t index : {-1, 118, 1000}) {
    EXPECT_EQ(CaughtCode([&] { GetLanguageCode(index); }), 1008) << index;
  }
}

TEST(LanguageTable, NameLookupIgnoresAsciiCase) {
  struct Case {
    const char* code;
    const char* name;
  } cases[] = {
      {"EN-US", "English - United States"},
      {"De-Ch", "German - Switzerland"},
      {"en", "English"},
      {"English", ""},
      {"", ""},
      {"en-", ""},
      {"e", ""},
      {"en-usa", ""},
      {"STATUS", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(GetLanguageName(CString(c.code)).CStr(), c.name) << c.code;
    // The expected answer follows from the name: an empty one means no such code. Prefixes such as
    // "e" and "en-", and the longer "en-usa", must fail, so only whole codes match.
    EXPECT_EQ(IsLanguageCode(CString(c.code)), *c.name ? 1 : 0) << c.code;
  }
  EXPECT_STREQ(GetLanguageName("zu").CStr(), "Zulu");  // texts convert to codes
}

TEST(LanguageTable, DefaultLanguageIsEnglish) { EXPECT_STREQ(GetDefaultLanguage().CStr(), "en"); }

TEST(LanguageTable, LookupsLeaveNoBlocksBehind) {
  const int64_t before = HeapUsage();
  for (int32_t i = 0; i < GetLanguageCount(); i++) IsLanguageCode(GetLanguageCode(i));
  GetDefaultLanguage();
  // A failed lookup has to release its memory as well.
  GetLanguageName(CString("nothing"));
  EXPECT_EQ(HeapUsage(), before);
}

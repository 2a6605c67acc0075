// The comparison shortcuts against the system's comparison they stand for: the match ignoring
// case decided from the locale's weights, and sort keys, over a seeded table of awkward texts
// in several locales.
#include "ucollate.h"
#include "seeded_random.h"

#include "qvtest.h"
#include "ustring.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// English, Czech (the contraction "ch"), traditional Spanish ("ch", "ll"), Turkish (dotted
// and dotless i), Hungarian ("cs", "dz", "dzs"), Danish ("aa"), Japanese (code page 932).
const LCID kLocales[] = {0x409, 0x405, 0x40A, 0x41F, 0x40E, 0x406, 0x411};

// Pieces the texts are made of: letters of both cases, digits, the characters the comparison
// treats specially (hyphen, apostrophe, control characters), punctuation, space, bytes above
// 127 (accented letters, sharp s, ae, dashes, a code page 932 lead byte) and the letter pairs
// that some locales contract.
const char* const kPieces[] = {"a",    "A",    "b",    "B",    "c",    "C",    "h",    "H",
                               "i",    "I",    "z",    "Z",    "0",    "9",    "-",    "'",
                               ".",    "_",    " ",    ",",    "\x01", "\x1f", "\x7f", "\xe9",
                               "\xc9", "\xdf", "\xe6", "\x96", "\x83", "ch",   "cH",   "CH",
                               "ll",   "LL",   "cs",   "dz",   "dzs",  "aa",   "ss",   "ae"};

// Random texts of up to five pieces, each also with its ASCII case flipped and with one piece
// dropped, so that the table holds many pairs that differ only a little. The empty text too.
std::vector<std::string> AwkwardTexts() {
  SeededRandom random = {20261218u};
  std::vector<std::string> texts = {""};
  const uint32_t pieces = sizeof(kPieces) / sizeof(kPieces[0]);
  for (int i = 0; i < 400; i++) {
    std::vector<const char*> chosen;
    const uint32_t count = 1 + random.Next() % 5;
    for (uint32_t j = 0; j < count; j++) chosen.push_back(kPieces[random.Next() % pieces]);
    std::string text;
    for (const char* piece : chosen) text += piece;
    std::string flipped = text;
    for (char& c : flipped) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    std::string shorter;
    const uint32_t dropped = random.Next() % count;
    for (uint32_t j = 0; j < count; j++) {
      if (j != dropped) shorter += chosen[j];
    }
    texts.push_back(text);
    texts.push_back(flipped);
    texts.push_back(shorter);
  }
  return texts;
}

std::string Shown(const std::string& text) {
  std::string shown;
  char hex[8];
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char>(c);
    } else {
      snprintf(hex, sizeof(hex), "\\x%02x", c);
      shown += hex;
    }
  }
  return "\"" + shown + "\"";
}

std::vector<uint8_t> SortKey(const std::string& text, int32_t caseSensitive, LCID locale) {
  const int32_t length = MakeSortKey(text.c_str(), -1, caseSensitive, locale, nullptr, 0);
  std::vector<uint8_t> key(length > 0 ? length : 1);
  EXPECT_EQ(MakeSortKey(text.c_str(), -1, caseSensitive, locale, key.data(), length), length)
      << Shown(text);
  key.resize(length > 0 ? length : 0);
  return key;
}

}  // namespace

// Every pair of the table, as neighbours in a list and across it: the answer from the weights
// is the system's. The table must hold pairs that match with different bytes, and pairs that
// differ only in ASCII case yet do not match (Czech "ch" against "cH"), or it proves little.
TEST(TextsMatchNoCaseTest, AnswersAsTheSystemComparisonOverAwkwardTexts) {
  const std::vector<std::string> texts = AwkwardTexts();
  for (LCID locale : kLocales) {
    int32_t matchesWithOtherBytes = 0;
    int32_t compared = 0;
    for (size_t i = 0; i < texts.size(); i++) {
      for (size_t j = i; j < texts.size(); j += 1 + (j - i) % 37) {
        const std::string& a = texts[i];
        const std::string& b = texts[j];
        const bool expected = CompareTextNoCase(a.c_str(), b.c_str(), 0, locale) == 0;
        ASSERT_EQ(TextsMatchNoCase(a.c_str(), b.c_str(), locale), expected)
            << std::hex << locale << ": " << Shown(a) << " " << Shown(b);
        if (expected && a != b) matchesWithOtherBytes++;
        compared++;
      }
    }
    EXPECT_GT(matchesWithOtherBytes, 50) << std::hex << locale;
    EXPECT_GT(compared, 20000) << std::hex << locale;
  }
}

// Equal ignoring ASCII case is not equal ignoring case: in Czech "ch" is one letter and "cH"
// two, so folding ASCII case alone would have matched keys the system keeps apart.
TEST(TextsMatchNoCaseTest, CzechChAndCHAreDifferentKeys) {
  const LCID czech = 0x405;
  EXPECT_NE(CompareTextNoCase("ch", "cH", 0, czech), 0);
  EXPECT_FALSE(TextsMatchNoCase("ch", "cH", czech));
  EXPECT_TRUE(TextsMatchNoCase("ch", "CH", czech));
  EXPECT_EQ(SingleCharWeight('c', czech), 0);  // "c" is not taken alone there
  EXPECT_NE(SingleCharWeight('c', 0x409), 0);
  EXPECT_EQ(SingleCharWeight('c', 0x409), SingleCharWeight('C', 0x409));
  EXPECT_EQ(SingleCharWeight('-', 0x409), 0);  // the hyphen has a special weight
  EXPECT_EQ(SingleCharWeight('\x01', 0x409), 0);
  EXPECT_EQ(SingleCharWeight(0xe9, 0x409), 0);  // never above 127
}

// Sort keys order the table as CompareText does, case-sensitive and ignoring case.
TEST(SortKeyTest, OrdersAsTheSystemComparisonOverAwkwardTexts) {
  const std::vector<std::string> texts = AwkwardTexts();
  for (LCID locale : {LCID(0x409), LCID(0x405), LCID(0x411)}) {
    for (int32_t caseSensitive = 0; caseSensitive < 2; caseSensitive++) {
      std::vector<std::vector<uint8_t>> keys;
      for (const std::string& text : texts) keys.push_back(SortKey(text, caseSensitive, locale));
      for (size_t i = 0; i < texts.size(); i++) {
        for (size_t j = i; j < texts.size(); j += 1 + (j - i) % 53) {
          const int32_t expected =
              CompareText(texts[i].c_str(), texts[j].c_str(), 0, locale, -1, caseSensitive);
          ASSERT_EQ(CompareSortKeys(keys[i].data(), static_cast<int32_t>(keys[i].size()),
                                    keys[j].data(), static_cast<int32_t>(keys[j].size())),
                    expected)
              << std::hex << locale << " case " << caseSensitive << ": " << Shown(texts[i]) << " "
              << Shown(texts[j]);
        }
      }
    }
  }
}

// A key that does not fit is refused with 0, and measuring gives its length.
TEST(SortKeyTest, TooSmallARoomAnswersZero) {
  uint8_t room[4];
  const int32_t length = MakeSortKey("a longer text", -1, 1, 0x409, nullptr, 0);
  EXPECT_GT(length, 4);
  EXPECT_EQ(MakeSortKey("a longer text", -1, 1, 0x409, room, sizeof(room)), 0);
}

// The keys made from the measured weights are the system's own, byte for byte: random texts of
// letters of both cases, digits and punctuation, in each locale.
TEST(SortKeyTest, KeysFromTheWeightsAreTheSystemsKeys) {
  static const char kChars[] = "aAbBcChHiIzZ09._ ,;:!/()[]{}#$%&*+<=>?@^`|~";
  SeededRandom random = {424242u};
  for (LCID locale : kLocales) {
    for (int i = 0; i < 400; i++) {
      std::string text;
      const uint32_t length = random.Next() % 12;
      for (uint32_t j = 0; j < length; j++) text += kChars[random.Next() % (sizeof(kChars) - 1)];
      for (int32_t caseSensitive = 0; caseSensitive < 2; caseSensitive++) {
        uint8_t system[128];
        const int32_t n =
            LCMapStringA(locale, LCMAP_SORTKEY | (caseSensitive ? 0 : NORM_IGNORECASE),
                         text.c_str(), -1, reinterpret_cast<char*>(system), sizeof(system));
        ASSERT_GT(n, 0);
        EXPECT_EQ(SortKey(text, caseSensitive, locale), std::vector<uint8_t>(system, system + n))
            << std::hex << locale << " case " << caseSensitive << ": " << Shown(text);
      }
    }
  }
}

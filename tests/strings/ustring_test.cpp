// String utilities: numbers, comparison, character classes, bounded copying, the character map
// and tokenizing.
#include "ustring.h"

#include "ExceptContext.h"
#include "accepted_errors.h"
#include "heap_usage.h"
#include "qvtest.h"
#include "uintl.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>

namespace {

// Checks text utilities mostly through tables: each row holds inputs and the expected result, and
// a failure names its row or input. Raised errors are read as codes through CaughtCode, while
// output buffers are filled with a marker byte first so that a write past the given size shows.
// Expectations that depend on the user's locale or code page are taken from the system, as
// LocaleInfo does here, or the check is skipped. The character map is state kept between calls: a
// build call must come before MapChar, and the next build replaces it.
std::string LocaleInfo(LCTYPE type) {
  char buffer[256] = "";
  GetLocaleInfoA(GetUserDefaultLCID(), type, buffer, sizeof(buffer));
  return buffer;
}

// The tokens of a Tokenize result up to the empty token that ends the list.
std::string Tokens(const char* out) {
  std::string joined;
  // Each token ends with its own NUL, so strlen + 1 steps to the next. The bytes "a", NUL, "b",
  // NUL, NUL join to "a|b|", and a list that starts with a NUL gives "".
  for (const char* token = out; *token; token += strlen(token) + 1) {
    joined += std::string(token) + "|";
  }
  return joined;
}

}  // namespace

// Parsing stops at the first character that is no digit of the radix, so "1012" in radix 2 reads
// 101 and gives 5. A minus negates only in radix 10; elsewhere it is skipped, as "-ff" gives 255.
// A plus or a leading space ends the parse at 0. Overflow keeps the low 32 bits: 4294967296 is
// 2^32 and gives 0.
TEST(ParseInt, Table) {
  struct Case {
    const char* text;
    int32_t radix;
    int32_t expected;
  } cases[] = {
      {"-42", 10, -42},
      {"-42abc", 10, -42},
      {"", 10, 0},
      {"+5", 10, 0},
      {" 5", 10, 0},
      {"-", 10, 0},
      {"007", 10, 7},
      {"ff", 16, 255},
      {"FF", 16, 255},
      {"-ff", 16, 255},
      {"1aG", 16, 26},
      {"101", 2, 5},
      {"-101", 2, 5},
      {"1012", 2, 5},
      {"78", 8, 7},
      {"-17", 8, 15},
      {"4294967295", 10, -1},
      {"4294967296", 10, 0},
      {"2147483648", 10, INT32_MIN},
      {"123456789abc", 16, static_cast<int32_t>(0x56789ABCu)},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    EXPECT_EQ(ParseInt(cases[i].text, cases[i].radix), cases[i].expected) << "row " << i;
  }
  // These radixes raise instead of returning a value. 36 is among them although IntToText accepts
  // it.
  for (int32_t radix : {0, 3, 36}) {
    EXPECT_EQ(CaughtCode([&] { ParseInt("1", radix); }), 1009) << "radix " << radix;
  }
}

// Only radix 10 shows a sign; -1 in radix 2 or 16 is written as its 32-bit pattern. Digits above 9
// are capital letters: 71 is 1 * 36 + 35, hence "1Z".
TEST(IntToText, Table) {
  struct Case {
    int32_t value;
    int32_t radix;
    const char* expected;
  } cases[] = {
      {-1, 16, "FFFFFFFF"},
      {-1, 10, "-1"},
      {0, 16, "0"},
      {48879, 16, "BEEF"},
      {-1, 2, "11111111111111111111111111111111"},
      {INT32_MIN, 10, "-2147483648"},
      {71, 36, "1Z"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    char buffer[256];
    EXPECT_STREQ(IntToText(cases[i].value, buffer, cases[i].radix), cases[i].expected)
        << "row " << i;
  }
  // The run-time conversion would divide by zero or never finish for these.
  for (int32_t radix : {0, 1, 37, -16}) {
    char buffer[256];
    EXPECT_EQ(CaughtCode([&] { IntToText(12, buffer, radix); }), 1009) << "radix " << radix;
  }
}

TEST(FloatToText, FollowsTheLocaleAndTheTrailingZeroRule) {
  const std::string point = LocaleInfo(LOCALE_SDECIMAL);
  const std::string minus = LocaleInfo(LOCALE_SNEGATIVESIGN);
  struct Case {
    double value;
    int32_t minFraction;
    int32_t maxFraction;
    const char* whole;     // before the separator, after any sign
    const char* fraction;  // after the separator
    bool negative;
  } cases[] = {
      {0.05, 0, 3, "0", "05", false},
      {1.0, 0, 2, "1", "", false},
      {2.5, 2, 2, "2", "50", false},
      {2.5, 1, 3, "2", "5", false},
      {2.5, 3, 3, "2", "500", false},
      {-3.25, 0, 2, "3", "25", true},
      {0.0, 0, 2, "0", "", false},
      {0.0, 1, 2, "0", "0", false},
      {0.5, 0, 0, "1", "", false},
      {99.999, 0, 2, "100", "", false},
      {1234.5678, 0, 2, "1234", "57", false},
      {0.001, 0, 3, "0", "001", false},
      {0.1, 0, 20, "0", "1", false},
      {100.0, 0, 1, "100", "", false},
      {0.25, 0, -3, "0", "", false},
      {1e-7, 0, 15, "0", "0000001", false},
      // Too small for the digits asked for: the leading zeros stop at maxFraction.
      {1e-5, 0, 2, "0", "00", false},
      {1e-5, 2, 2, "0", "00", false},
      {1e-5, 0, 3, "0", "000", false},
      {0.00012, 1, 3, "0", "000", false},
      {0.004, 0, 2, "0", "00", false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const Case& c = cases[i];
    char buffer[kFloatTextSize];
    // The separator is expected even when no fraction follows, so 1.0 with a minimum of 0 is "1"
    // and then the locale's separator.
    const std::string expected = (c.negative ? minus : "") + c.whole + point + c.fraction;
    EXPECT_EQ(FloatToText(c.value, buffer, c.minFraction, c.maxFraction), buffer);
    EXPECT_EQ(std::string(buffer), expected) << "row " << i;
  }
}

TEST(FloatToText, EnglishLocaleTexts) {
  // The literals below spell out the point and the minus sign, which other locales may write
  // differently.
  if (GetLocaleId() != 0x409) GTEST_SKIP() << "needs the test locale 0x409";
  char buffer[kFloatTextSize];
  EXPECT_STREQ(FloatToText(0.05, buffer, 0, 3), "0.05");
  EXPECT_STREQ(FloatToText(1.0, buffer, 0, 2), "1.");
  EXPECT_STREQ(FloatToText(-2.5, buffer, 2, 2), "-2.50");
}

// The largest doubles have over 300 digits in front of the point.
TEST(FloatToText, HugeValuesStayInsideTheBuffer) {
  for (double value : {1e300, -1.7976931348623157e308, 1e20, 1e-300}) {
    // The 16 bytes past kFloatTextSize are a guard area: the function is not told of them, so each
    // must still hold 'G' afterwards.
    char buffer[kFloatTextSize + 16];
    memset(buffer, 'G', sizeof(buffer));
    FloatToText(value, buffer, 0, 15);
    EXPECT_LT(strlen(buffer), static_cast<size_t>(kFloatTextSize)) << value;
    for (size_t i = kFloatTextSize; i < sizeof(buffer); i++) ASSERT_EQ(buffer[i], 'G') << value;
  }
  char buffer[kFloatTextSize];
  FloatToText(1e20, buffer, 0, 0);
  // 1e20 is a 1 and 20 zeros, 21 characters; cutting there leaves the locale's separator out of
  // the comparison.
  EXPECT_EQ(std::string(buffer).substr(0, 21), "100000000000000000000");
}

TEST(CompareText, CaseAndCollation) {
  EXPECT_EQ(CompareTextNoCase("abc", "ABC"), 0);
  EXPECT_EQ(CompareTextNoCase("abc", "ABD", 0, 0), -1);
  EXPECT_EQ(CompareTextNoCase("b", "A"), 1);
  // The case-sensitive order is the locale's, so take the expected sign from the system.
  const int expected = CompareStringA(GetUserDefaultLCID(), 0, "abc", -1, "ABC", -1) - 2;
  ASSERT_NE(expected, 0);
  EXPECT_EQ(CompareTextExact("abc", "ABC"), expected);
  EXPECT_EQ(CompareTextExact("ABC", "abc"), -expected);
  EXPECT_EQ(CompareTextExact("abc", "abc", 0, 0x409), 0);
  // The fifth argument limits how many characters count: 3 stops before the differing X and Y, 4
  // includes them.
  EXPECT_EQ(CompareText("abcX", "abcY", 0, 0, 3, 1), 0);
  EXPECT_EQ(CompareText("abcX", "abcY", 0, 0, 4, 1), -1);
  EXPECT_EQ(CompareText("", "", 0, 0, -1, 1), 0);
  // A count beyond a text's end is cut at its NUL rather than read past it.
  EXPECT_EQ(CompareText("ab", "abc", 0, 0, 50, 1), -1);
  EXPECT_EQ(CompareText("abc", "abc", 0, 0, 50, 1), 0);
}

TEST(CompareText, IgnoreNonSpace) {
  const char* accented = "caf\xE9";  // e with acute accent, code page 1252
  if (GetACP() != 1252) GTEST_SKIP() << "needs code page 1252";
  // The third argument decides whether accents count: with 0 the texts differ, with 1 they are
  // equal. The locale is passed explicitly so that the user's own setting has no influence.
  EXPECT_NE(CompareTextExact(accented, "cafe", 0, 0x409), 0);
  EXPECT_EQ(CompareTextExact(accented, "cafe", 1, 0x409), 0);
  EXPECT_EQ(CompareTextNoCase(accented, "CAFE", 1, 0x409), 0);
}

TEST(CompareText, SystemFailureRaises1008) {
  // Starting at -1 shows that the 0 checked below was really stored by the call.
  int32_t info = -1;
  EXPECT_EQ(CaughtCodeAndInfo([] { CompareText("a", "b", 0, 0xFFFFFFFF, -1, 1); }, &info), 1008);
  EXPECT_EQ(info, 0);
}

TEST(CharacterClasses, WrapTheSystem) {
  EXPECT_EQ(IsLetter('a'), 1);
  EXPECT_EQ(IsLetter('1'), 0);
  EXPECT_EQ(IsLower('a'), 1);
  EXPECT_EQ(IsLower('A'), 0);
  EXPECT_EQ(IsDigit('7'), 1);
  EXPECT_EQ(IsDigit('a'), 0);
  // 0x135 has the low byte 0x35, which is '5'.
  EXPECT_EQ(IsDigit(0x135), 1);  // only the low byte counts
  EXPECT_EQ(ToUpperChar('q'), 'Q');
  EXPECT_EQ(ToUpperChar('5'), '5');
  char text[] = "mixed Case 1";
  EXPECT_STREQ(UpperText(text), "MIXED CASE 1");
  if (GetACP() == 1252) {
    EXPECT_EQ(IsLetter(0xE9), 1);
    // Where char is signed, '\xC9' is negative and would never equal 0xC9; the cast brings it into
    // 0 to 255.
    EXPECT_EQ(static_cast<unsigned char>(ToUpperChar('\xE9')), 0xC9);
  }
}

TEST(ReverseText, Table) {
  for (const char* row : {"", "a", "ab", "abc", "abcd"}) {
    char text[8];
    strcpy(text, row);
    std::string expected(row);
    expected.assign(expected.rbegin(), expected.rend());
    EXPECT_EQ(std::string(ReverseText(text)), expected) << row;
  }
}

// The size is that of the whole destination, NUL included, for appending too: "ab" plus "xyz" in 4
// gives "abx". Text that already fills the size, like "abc" in 3, stays as it is.
TEST(BoundedCopy, Table) {
  struct Case {
    const char* dst;
    const char* src;
    int32_t size;
    bool append;
    const char* expected;
  } cases[] = {
      {"", "abcdef", 4, false, "abc"}, {"", "ab", 4, false, "ab"},
      {"", "abc", 1, false, ""},       {"zz", "", 4, false, ""},
      {"ab", "xyz", 4, true, "abx"},   {"ab", "xyz", 3, true, "ab"},
      {"abc", "x", 3, true, "abc"},    {"ab", "xyz", 10, true, "abxyz"},
      {"", "xyz", 2, true, "x"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const Case& c = cases[i];
    char buffer[16];
    memset(buffer, '#', sizeof(buffer));
    strcpy(buffer, c.dst);
    if (c.append) {
      EXPECT_EQ(AppendBounded(buffer, c.src, c.size), buffer);
    } else {
      EXPECT_EQ(CopyBounded(buffer, c.src, c.size), buffer);
    }
    EXPECT_STREQ(buffer, c.expected) << "row " << i;
    // The first byte neither the setup nor the call may write: the size or the length of the
    // initial text with its NUL, whichever is larger. For "abc" with size 3 that is index 4,
    // because strcpy already wrote four bytes.
    const size_t untouched = std::max<size_t>(c.size, strlen(c.dst) + 1);
    EXPECT_EQ(buffer[untouched], '#') << "row " << i << ": wrote past size";
  }
  // No room even for the NUL: the destination is not touched.
  char untouched[4] = "abc";
  CopyBounded(untouched, "x", 0);
  AppendBounded(untouched, "x", 0);
  EXPECT_STREQ(untouched, "abc");
  // A destination without a NUL inside `size` is full.
  char full[4] = {'a', 'b', 'c', 'd'};
  AppendBounded(full, "x", 3);
  // The array holds no NUL, so it is compared by bytes; a string comparison would read past its
  // end.
  EXPECT_EQ(memcmp(full, "abcd", 4), 0);
}

// Characters pair up by position: in "abc" to "x", a becomes x, while b and c have no partner and
// map to NUL. Unlisted characters map to themselves after BuildCharMap but to 0 after
// BuildCharSet.
TEST(CharMap, BuildMapAndSet) {
  BuildCharMap("abc", "x");
  EXPECT_EQ(MapChar('a'), 'x');
  EXPECT_EQ(MapChar('b'), '\0');
  EXPECT_EQ(MapChar('c'), '\0');
  EXPECT_EQ(MapChar('d'), 'd');
  EXPECT_EQ(MapChar('\xFF'), '\xFF');
  BuildCharMap("ab", "ba");
  EXPECT_EQ(MapChar('a'), 'b');
  EXPECT_EQ(MapChar('b'), 'a');
  BuildCharMap("a", "\xE9");
  EXPECT_EQ(MapChar('a'), '\xE9');
  BuildCharSet(";,", 7);
  EXPECT_EQ(MapChar(';'), 7);
  EXPECT_EQ(MapChar(','), 7);
  EXPECT_EQ(MapChar('a'), 0);
}

TEST(TranslateChars, DropsWhatMapsToNul) {
  char data[] = "aabbc";
  // Both a's become B, both b's map to NUL and are dropped, and c stays: three characters remain,
  // packed at the front.
  EXPECT_EQ(TranslateChars(data, 5, "ab", "B"), 3);
  EXPECT_EQ(std::string(data, 3), "BBc");
  EXPECT_EQ(data[3], 'b');  // no terminator is written
  char part[] = "abab";
  EXPECT_EQ(TranslateChars(part, 2, "a", "A"), 2);  // only `length` characters
  EXPECT_STREQ(part, "Abab");
  EXPECT_EQ(TranslateChars(part, 0, "A", ""), 0);
}

// Separator runs give no empty tokens. The size covers each token's NUL and the closing one:
// "ab;cd" needs 3 + 3 + 1 = 7 bytes. With 6 the second token is cut to "c"; with 5 only two bytes
// remain after "ab", too few for a character and two NULs, so it is left out.
TEST(Tokenize, Table) {
  struct Case {
    const char* text;
    const char* separators;
    int32_t size;
    const char* tokens;
  } cases[] = {
      {";a;;b;", ";", 256, "a|b|"},   {"", ";", 256, ""},         {"abcdef", ";", 4, "ab|"},
      {"a b,c", " ,", 256, "a|b|c|"}, {";;;", ";", 256, ""},      {"x", ";", 2, ""},
      {"ab;cd", ";", 5, "ab|"},       {"ab;cd", ";", 6, "ab|c|"}, {"ab;cd", ";", 7, "ab|cd|"},
      {"one", "", 256, "one|"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const Case& c = cases[i];
    char out[300];
    memset(out, '#', sizeof(out));
    EXPECT_EQ(Tokenize(c.text, c.separators, out, c.size), out);
    EXPECT_EQ(Tokens(out), c.tokens) << "row " << i;
    EXPECT_EQ(out[c.size], '#') << "row " << i << ": wrote past size";
  }
  char out[8];
  EXPECT_EQ(CaughtCode([&] { Tokenize("a", ";", out, 1); }), 1008);
}

// With no frame open and a hook that accepts the error, the raise returns: a one-byte buffer
// has no room for the two closing NULs and must not be written.
TEST(Tokenize, AcceptedSizeErrorWritesNothing) {
  char out[4] = {'#', '#', '#', '#'};
  {
    // The inner scope puts the previous frame and hook back before the checks below run.
    AcceptedErrors accepted;
    Tokenize("abc", ";", out, 1);
  }
  EXPECT_EQ(memcmp(out, "####", 4), 0);
  EXPECT_EQ(GetExceptContext()->outstanding, 0);
}

TEST(StringUtilities, LeaveNoBlocksBehind) {
  const int64_t before = HeapUsage();
  char buffer[kFloatTextSize];
  FloatToText(-12.5, buffer, 0, 4);
  CompareTextNoCase("a", "b");
  EXPECT_EQ(HeapUsage(), before);
}

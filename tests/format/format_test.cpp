// The format engine through FormatText and FormatCore: placeholders, argument order, padding,
// grouping, floating point, escapes and every error of a format text, each row run into a new
// handle and into a caller's buffer.
#include "uformat.h"

#include "formattest.h"
#include "heap_usage.h"
#include "umem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Row {
  Outcome outcome;
  std::string expected;  // when code is 0
  int32_t code;
};

// Each row's text, or its error, through both outputs; a text longer than 255 characters
// needs the handle and raises 1065 into the buffer.
void CheckRows(const std::vector<Row>& rows) {
  for (size_t i = 0; i < rows.size(); i++) {
    const Row& row = rows[i];
    const Outcome& o = row.outcome;
    const std::string where = std::to_string(i) + ": \"" + o.format + "\"";
    EXPECT_EQ(o.handleCode, row.code) << where;
    if (row.code == 0) {
      EXPECT_EQ(o.handleText, row.expected) << where;
    }
    const bool fits = row.expected.size() <= 255;
    EXPECT_EQ(o.bufferCode, row.code != 0 ? row.code : fits ? 0 : 1065) << where;
    if (row.code == 0 && fits) {
      EXPECT_EQ(o.bufferText, row.expected) << where;
    }
  }
}

}  // namespace

TEST(Format, TextsOfTheSystem) {
  CheckRows({
      {Formatted("; file: <0s>, line: <1d>, info: <2ld> (<2lx>)", "a.c", 42, -1),
       "; file: a.c, line: 42, info: -1 (FFFFFFFF)", 0},
      {Formatted("<0hhh02>:<1d02>:<2d02> <3s> ", 7, 5, 9, "x"), "07:05:09 x ", 0},
      {Formatted("<0x04><1x04>", 1033, 1252), "040904E4", 0},
      {Formatted("Software\\\\<0s>\\\\<1s>\\\\<2s>", "a", "b", "c"), "Software\\a\\b\\c", 0},
      {Formatted("<0d>.<1d>", 7, 0), "7.0", 0},
      {Formatted("an internal error, <0d>, has been detected<1s>", 1136, ""),
       "an internal error, 1136, has been detected", 0},
      {Formatted("plain text"), "plain text", 0},
      {Formatted(""), "", 0},
  });
}

TEST(Format, ArgumentsAreTakenInNumberOrder) {
  CheckRows({
      // The placeholders read 1 then 0: the integer comes first in the list.
      {Formatted("<1s>=<0d>", 5, "five"), "five=5", 0},
      // Numbers 0 and 2 only: two values.
      {Formatted("<0d>,<2d>", 1, 3), "1,3", 0},
      // ":" prints nothing but still takes its integer.
      {Formatted("<:0d><1s>", 99, "t"), "t", 0},
      // "lf" takes 8 bytes, the number after it reads the next 4.
      {Formatted("<0lf.2>|<1d>", 2.5, 7), "2" + Decimal() + "50|7", 0},
      {Formatted("<1d>|<0lf.1>", 1.5, 8), "8|1" + Decimal() + "5", 0},
      // "c" takes one 32-bit value and keeps its low byte.
      {Formatted("<0c><1d>", static_cast<int32_t>(0xFFFFFF41), 7), "A7", 0},
      // The last placeholder of a number decides: "d" takes 4 bytes, so "lf" reads 5 and zeros.
      {Formatted("<0lf.1> <0d> <1d>", 5, 6), "0" + Decimal() + "0 5 6", 0},
      // "*" and the application fields take nothing.
      {Formatted("<*d><*s>|<0d>", 4), "0|4", 0},
      {Formatted("<0d><0appname>|<1d>", 9, 3), "0|9", 0},
  });
}

TEST(Format, AlternativesTextsAndCharacters) {
  CheckRows({
      {Formatted("<0plural/file/files/>", 1), "file", 0},
      {Formatted("<0plural/file/files/>", 0), "files", 0},
      {Formatted("<0plural/file/files/>", 2), "files", 0},
      {Formatted("<0oneof/no/yes/>", 0), "no", 0},
      {Formatted("<0oneof/no/yes/>", 5), "yes", 0},
      {Formatted("<0oneof/no/yes/>", -1), "yes", 0},
      // Alternatives keep any text, escapes resolved, and 31 characters at most.
      {Formatted("<0oneof/a b\\/c/<x>, 1.5/>", 1), "<x>, 1.5", 0},
      {Formatted("<0oneof/a b\\/c/<x>, 1.5/>", 0), "a b/c", 0},
      {Formatted("<0oneof/abcdefghij abcdefghij abcdefghij//>", 0),
       "abcdefghij abcdefghij abcdefghi", 0},
      {Formatted("<0oneof/x/y/5>", 0), "", 1011},  // nothing but ">" after the alternatives
      // Alternatives are the placeholder's own; a later one without them prints nothing.
      {Formatted("<0oneof/a/b/>|<0oneof>", 1), "b|", 0},
      {Formatted("<0s>|<1s3>|<2s.2>", "", nullptr, "abc"), "|   |ab", 0},
      {Formatted("<0c>|<1c3>", 'x', 0), "x|   ", 0},
  });
}

// A format that names one argument as "c" (low byte kept) and as "s" must not make a pointer of
// the byte: values in the lowest 64 KB, where Windows maps nothing, print as null.
TEST(Format, PointerFieldsNeverReadTheLowest64K) {
  CheckRows({
      {Formatted("<0s>[<0c>]", 0x41), "[A]", 0},
      {Formatted("[<0s>][<0sdate>][<0s3>]", 0xFFFF), "[][][   ]", 0},
  });
}

TEST(Format, PaddingJustificationAndZeroFill) {
  CheckRows({
      {Formatted("<-0s5>|", "ab"), "ab   |", 0},
      {Formatted("<0s05>", "ab"), "000ab", 0},
      {Formatted("<-0s05>", "ab"), "ab000", 0},
      {Formatted("<0s.1>", "ab"), "a", 0},
      {Formatted("<0s5.1>", "ab"), "    a", 0},
      {Formatted("<0s1>", "abc"), "abc", 0},
      {Formatted("<-0d05>|", 7), "7    |", 0},
      {Formatted("<0d05>", 7), "00007", 0},
      {Formatted("<0d4>", -5), "  -5", 0},
      {Formatted("<0d04>", -5), "00-5", 0},
      {Formatted("<0d.3>", 5), "5", 0},  // the precision of an integer is ignored
      {Formatted("<0x08>", 0xABC), "00000ABC", 0},
      {Formatted("<0x>|<0lx>", -1), "FFFFFFFF|FFFFFFFF", 0},
      {Formatted("<0d0>", 3), "3", 0},
      {Formatted("<0d>", INT32_MIN), "-2147483648", 0},
      {Formatted("<0d300>", 1), std::string(299, ' ') + "1", 0},
  });
}

TEST(Format, GroupingUsesTheLocaleSeparator) {
  const std::string sep = Thousands();
  CheckRows({
      {Formatted("<,0d>", 1234567), "1" + sep + "234" + sep + "567", 0},
      {Formatted("<,0d>", -123456), "-123" + sep + "456", 0},
      {Formatted("<,0d>", 999), "999", 0},
      {Formatted("<,0d>", -999), "-999", 0},
      {Formatted("<,0d>", 1000), "1" + sep + "000", 0},
      {Formatted("<,0d>", INT32_MIN), "-2" + sep + "147" + sep + "483" + sep + "648", 0},
      {Formatted("<,0x>|<,1lx>", 0x1234567, 0x7654321), "1234567|7654321", 0},
      {Formatted("<,-0d10>|", 1234), "1" + sep + "234     |", 0},
      {Formatted("<,0d010>", 1234), "000001" + sep + "234", 0},
      {Formatted("<,0yyy>", 2004), "2" + sep + "004", 0},
      {Formatted("<,0lf.2>", 1234567.891), "1" + sep + "234" + sep + "567" + Decimal() + "89", 0},
  });
}

TEST(Format, FloatingPointUsesTheLocalePunctuation) {
  const std::string dec = Decimal();
  CheckRows({
      {Formatted("<0lf.2>", 3.14159), "3" + dec + "14", 0},
      {Formatted("<0lf>", 12.25), "12" + dec, 0},
      {Formatted("<0lf.3>", 0.05), "0" + dec + "050", 0},
      {Formatted("<0lf.2>", -2.5), Minus() + "2" + dec + "50", 0},
      {Formatted("<0lf.2>", 0.001), "0" + dec + "00", 0},
      {Formatted("<0lf.20>", 0.5), "0" + dec + "500000000000000", 0},  // 15 places at most
      {Formatted("<0lf8.1>", 1.5), "     1" + dec + "5", 0},
      {Formatted("<-0lf08.1>", 1.5), "1" + dec + "500000", 0},  // fill after, as for texts
      {Formatted("<0lf08.1>", 1.5), "000001" + dec + "5", 0},
      {Formatted("<0f.2>", FloatBits(1.25f)), "1" + dec + "25", 0},
      {Formatted("<0f.1>|<1d>", FloatBits(-0.5f), 3), Minus() + "0" + dec + "5|3", 0},
  });
}

TEST(Format, YearAndHourRules) {
  CheckRows({
      {Formatted("<0yy>", 2004), "04", 0},
      {Formatted("<0yy>", 1999), "99", 0},
      {Formatted("<0yy4>", 2004), "0004", 0},
      {Formatted("<0yyy>", 2004), "2004", 0},
      {Formatted("<0hh>|<1hh>|<2hh>|<3hh>", 0, 12, 13, 23), "12|12|1|11", 0},
      {Formatted("<0hhh02>", 0), "00", 0},
      {Formatted("<0num>", 11), "11", 0},
      {Formatted("<0num4>", 1234), "1234", 0},
  });
}

// A backslash makes the next character literal; inside a word or digit run an escaped
// character of the run's kind continues the run, any other ends it and stands alone.
TEST(Format, EscapesAndRuns) {
  CheckRows({
      {Formatted("\\< 0d>"), "< 0d>", 0},
      {Formatted("a\\\\b"), "a\\b", 0},
      {Formatted("\\<0d>|<0d>", 3), "<0d>|3", 0},
      {Formatted("abc\\"), "abc", 0},  // a backslash at the very end writes nothing
      {Formatted("\\"), "", 0},
      {Formatted("<0l\\d>", 5), "5", 0},       // "l" and "d" are one word
      {Formatted("<0d0\\5>", 7), "00007", 0},  // "0" and "5" are one width
      {Formatted("<\\05d>", 0), "0", 0},       // the argument 05 = 5 is a digit run too
      {Formatted("<0d\\>", 7), "", 1011},      // an escaped ">" does not close
      {Formatted("<0d\\ >", 7), "", 1011},
      {Formatted("<0d\\", 7), "", 1011},
  });
}

TEST(Format, ErrorsOfTheFormatText) {
  CheckRows({
      {Formatted("< 0d>", 1), "", 1011},
      {Formatted("a <", 1), "", 1011},
      {Formatted("<0>", 1), "", 1011},
      {Formatted("<0d.x>", 1), "", 1011},
      {Formatted("<0d.2.3>", 1), "", 1011},
      {Formatted("<-,>", 1), "", 1011},
      {Formatted("<0 d>", 1), "", 1011},
      {Formatted("<16d>", 1), "", 1075},
      {Formatted("<99d>", 1), "", 1075},
      {Formatted("<15d>", 7), "7", 0},
      {Formatted("<0q>", 1), "", 1073},
      {Formatted("<0D>", 1), "", 1073},  // names are case-sensitive
      {Formatted("<--0d>", 1), "", 1073},
      {Formatted("<,:,0d>", 1), "", 1073},
      {Formatted("<::0d>", 1), "", 1073},
      {Formatted("<-,:0d5>", 1), "", 0},
      // Tokens of 16 characters or more; 15 are allowed (an unknown name, here).
      {Formatted("<0abcdefghijklmnop>", 1), "", 1074},
      {Formatted("<0abcdefghijklmno>", 1), "", 1073},
      {Formatted("<0000000000000000d>", 1), "", 1074},
      {Formatted("<0d0000000000000000>", 1), "", 1074},
      // A digit run whose value leaves 32 bits is refused instead of wrapping.
      {Formatted("<4294967296d>", 1), "", 1073},
      {Formatted("<0d4294967297>", 1), "", 1073},
      {Formatted("<0s.4294967297>", "a"), "", 1073},
      // The text ends inside a placeholder: never printed half-parsed.
      {Formatted("<", 1), "", 1011},
      {Formatted("<0", 1), "", 1011},
      {Formatted("<0d", 1), "", 1011},
      {Formatted("<0d5", 1), "", 1011},
      {Formatted("<0d.", 1), "", 1011},
      {Formatted("<0oneof/a/b/", 1), "", 1011},
      // ... inside its alternatives: the text's stream refuses to read on.
      {Formatted("<0oneof/a/b", 1), "", 1008},
      {Formatted("<0oneof/", 1), "", 1008},
      {Formatted("<0oneof/a\\", 1), "", 1008},
      // Errors of the field handlers.
      {Formatted("<0am>", 24), "", 1008},
      {Formatted("<0am>", -1), "", 1008},
      {Formatted("<0dd>", 0), "", 1008},
      {Formatted("<0ddd>", 8), "", 1008},
      {Formatted("<0mm>", 13), "", 1008},
      {Formatted("<0mmm>", 0), "", 1008},
  });
}

TEST(Format, WidthsAreClampedToWhatAnOutputCanTake) {
  const CString wide = FormatText("<0d2147483647>", 1);
  EXPECT_EQ(wide.Length(), kMaxFieldWidth);
  EXPECT_EQ(wide.GetAt(kMaxFieldWidth - 1), '1');
  EXPECT_EQ(wide.GetAt(0), ' ');
  char buffer[kFormatBufferSize];
  EXPECT_EQ(CaughtCode([&] { FormatCore(0x11, buffer, "<0s2147483647>", "a"); }), 1065);
  EXPECT_EQ(buffer[kFormatBufferSize - 1], '\0');
}

TEST(Format, ErrorsLeaveNoHandleBehind) {
  // Each raises in a different place: first pass, field handler, output.
  const char* const failing[] = {"<0d",    "< 0d>",     "<16d>",     "<0q>",
                                 "<--0d>", "<1am><0s>", "<0oneof/a", "ab<1d><1am>"};
  FormatText("<0d>", 1);  // first-use work of the engine and the locale
  const int64_t before = HeapUsage();
  for (const char* format : failing) {
    EXPECT_NE(CaughtCode([&] { FormatText(format, "x", 24); }), 0) << format;
    char buffer[kFormatBufferSize];
    EXPECT_NE(CaughtCode([&] { FormatCore(0x11, buffer, format, "x", 24); }), 0) << format;
    EXPECT_EQ(HeapUsage(), before) << format;
  }
}

TEST(Format, EnglishLocale) {
  if (GetUserDefaultLCID() != 0x409) GTEST_SKIP() << "needs the test locale 0x409";
  CheckRows({
      {Formatted("<,0d>|<,1d>|<,2d>", 1234567, -123456, 999), "1,234,567|-123,456|999", 0},
      {Formatted("<0lf.2>|<1lf>", 3.14159, 12.25), "3.14|12.", 0},
      {Formatted("<0am>|<1am>|<2dd>|<3mmm>", 11, 12, 1, 12), "AM|PM|Sun|December", 0},
  });
}

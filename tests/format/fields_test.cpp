// The format engine's outputs and entry points (buffer, new and given handles, FormatCore's
// flags, FormatText, FormatMsg), the locale-dependent fields and the message texts of the
// string table.
#include "uformat.h"

#include "formattest.h"
#include "heap_usage.h"
#include "translate.h"
#include "udate.h"
#include "uintl.h"
#include "umem.h"

#include <gtest/gtest.h>

#include <stdarg.h>

#include <string>

namespace {

// Drops the last byte of the block, which the engine fills with the NUL, so a block of one byte
// gives the empty text. The handle must be valid and hold at least that byte, or size - 1 goes
// negative.
std::string HandleText(MemHandle handle) {
  const int32_t size = MemHandleSize(handle);
  return std::string(static_cast<const char*>(*handle), size - 1);
}

// FormatCore with a caller's own argument list.
void* FormatWithList(int32_t flags, void* output, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // With kFormatArgList the one argument after the format is the list itself, not the first value.
  void* result = FormatCore(flags | kFormatArgList, output, format, args);
  va_end(args);
  return result;
}

}  // namespace

TEST(FormatOutputs, BufferHoldsTheTextAndItsNul) {
  char buffer[kFormatBufferSize];
  // The '#' fill makes a missing NUL visible, since nothing else in the buffer would end the text.
  memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(FormatCore(kFormatToBuffer | kFormatText, buffer, "<0d>-<1s>", 12, "ab"), buffer);
  EXPECT_STREQ(buffer, "12-ab");

  // 255 characters and the NUL fill the 256 bytes exactly, the longest text that fits.
  const std::string full(255, 'x');
  EXPECT_EQ(CaughtCode([&] { FormatCore(0x11, buffer, full.c_str()); }), 0);
  EXPECT_EQ(std::string(buffer), full);
  // Padding counts against the same limit: "y" is preceded by 254 spaces.
  EXPECT_EQ(CaughtCode([&] { FormatCore(0x11, buffer, "<0s255>", "y"); }), 0);
  EXPECT_EQ(strlen(buffer), 255u);

  // One character more raises 1065; the buffer keeps what was written and a NUL at its end.
  memset(buffer, '#', sizeof(buffer));
  // 2 + 254 = 256 characters, one too many. The distinct "ab" at the front would show a text that
  // was shifted instead of cut.
  const std::string over = "ab" + std::string(254, 'z');
  EXPECT_EQ(Caught([&] { FormatCore(0x11, buffer, over.c_str()); }).module, ".\\PointerStream");
  EXPECT_EQ(std::string(buffer, 255), over.substr(0, 255));
  EXPECT_EQ(buffer[255], '\0');

  // A repeated flag is noticed only when the second pass reaches its placeholder.
  memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(CaughtCode([&] { FormatCore(0x11, buffer, "ab<0d>cd<--1d>", 1, 2); }), 1073);
  EXPECT_EQ(std::string(buffer, 5), "ab1cd");
}

TEST(FormatOutputs, NewHandleIsSizedToTheTextAndUnlocked) {
  // Far beyond the 255 characters a buffer takes; a handle has no such limit.
  const std::string long_text(1000, 'q');
  const struct {
    const char* format;
    std::string expected;
  } cases[] = {{"", ""}, {"abc", "abc"}, {long_text.c_str(), long_text}};
  for (const auto& c : cases) {
    // A null output with 0x18 makes FormatCore allocate the handle, which the caller then owns and
    // frees.
    MemHandle handle = static_cast<MemHandle>(FormatCore(0x18, nullptr, c.format));
    ASSERT_TRUE(IsHandle(handle)) << c.expected.size();
    EXPECT_EQ(MemHandleSize(handle), static_cast<int32_t>(c.expected.size()) + 1);
    EXPECT_EQ(MemIsLocked(handle), 0);
    EXPECT_EQ(HandleText(handle), c.expected);
    EXPECT_EQ(static_cast<const char*>(*handle)[c.expected.size()], '\0');
    MemFreeHandle(handle);
  }
}

TEST(FormatOutputs, GivenHandleIsResizedAndAnswered) {
  // "42|text" and its NUL need 8 bytes, so 1 and 4 must grow while 256 and 4000 must shrink.
  for (int32_t size : {1, 4, 256, 4000}) {
    MemHandle handle = MemAllocHandle(size);
    EXPECT_EQ(FormatCore(0x18, handle, "<0d>|<1s>", 42, "text"), handle) << size;
    EXPECT_EQ(HandleText(handle), "42|text") << size;
    EXPECT_EQ(MemHandleSize(handle), 8) << size;
    EXPECT_EQ(MemIsLocked(handle), 0) << size;
    MemFreeHandle(handle);
  }
  // A caller's handle keeps what was written when an error stops the text.
  MemHandle handle = MemAllocHandle(16);
  // Hour 99 is refused only when its field is printed, after "abc" has gone out. The handle still
  // belongs to the caller, so it must come back valid and unlocked.
  EXPECT_EQ(CaughtCode([&] { FormatCore(0x18, handle, "abc<0am>", 99); }), 1008);
  EXPECT_TRUE(IsHandle(handle));
  EXPECT_EQ(MemIsLocked(handle), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(*handle), 3), "abc");
  MemFreeHandle(handle);
}

TEST(FormatOutputs, FlagsChooseOutputAndFormat) {
  char buffer[kFormatBufferSize] = "";
  // Its address stands for a pointer that is not null and yet is no handle.
  int32_t local = 0;
  const struct {
    const char* name;
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {"no output", [&] { FormatCore(kFormatText, buffer, "x"); }, 1072},
      {"unused flags only", [&] { FormatCore(0x02 | 0x04 | 0x20 | 0x10, buffer, "x"); }, 1072},
      {"no format", [&] { FormatCore(kFormatToBuffer, buffer, "x"); }, 1073},
      {"no format, handle", [&] { FormatCore(kFormatToHandle, nullptr, "x"); }, 1073},
      {"unknown handle", [&] { FormatCore(0x18, &local, "x"); }, 1008},
      {"null buffer", [&] { FormatCore(0x11, nullptr, "x"); }, 1008},
      {"null text", [&] { FormatCore(0x11, buffer, nullptr); }, 0},
  };
  // The rows share one buffer and run in order. The null text comes last and succeeds as an empty
  // text, which is what the check after the loop sees.
  for (const auto& c : cases) EXPECT_EQ(CaughtCode(c.call), c.code) << c.name;
  EXPECT_STREQ(buffer, "");
}

TEST(FormatOutputs, CallersArgumentList) {
  char buffer[kFormatBufferSize];
  // The values are listed by placeholder number (5, "n", 2.5), while the text prints number 1
  // first: "n", "5", then 2.5 with the locale's decimal sign.
  EXPECT_EQ(FormatWithList(0x11, buffer, "<1s><0d><2lf.1>", 5, "n", 2.5), buffer);
  EXPECT_EQ(std::string(buffer), "n52" + Decimal() + "5");
  MemHandle handle = static_cast<MemHandle>(FormatWithList(0x18, nullptr, "<0x>", 255));
  EXPECT_EQ(HandleText(handle), "FF");
  MemFreeHandle(handle);
}

// Message number 0 is looked up nowhere: the module's string 0 is not taken.
TEST(FormatOutputs, EmptyTextsReadNoArgument) {
  // Without a registered module every message is empty, and the check of number 0 could not fail.
  const MessageTexts texts;
  EXPECT_TRUE(FormatText(nullptr).IsEmpty());
  EXPECT_TRUE(FormatText("").IsEmpty());
  EXPECT_TRUE(FormatMsg(0).IsEmpty());
  EXPECT_STREQ(FormatText("[<0r>]", 0).CStr(), "[]");
}

TEST(FormatOutputs, MessageNumbersAreStringTableStrings) {
  // This program registers no resource module and holds no strings: every message text is empty.
  EXPECT_STREQ(FormatMsg(5, 5).CStr(), "");
  EXPECT_STREQ(FormatText("[<0r>|<1num>]", 5, 3).CStr(), "[|]");

  // The checks above need the strings absent, so this object must not be constructed earlier. Its
  // destructor unregisters the module, which keeps the other tests free of these texts.
  const MessageTexts texts;
  EXPECT_STREQ(FormatMsg(5, 77).CStr(), "m5:77");
  char buffer[kFormatBufferSize];
  // With kFormatMessage the third argument is a message number instead of a pointer to a text: 6
  // finds "m6:<0d>", which then takes the 8.
  EXPECT_EQ(FormatCore(kFormatToBuffer | kFormatMessage, buffer, 6, 8), buffer);
  EXPECT_STREQ(buffer, "m6:8");
  EXPECT_EQ(FormatCore(kFormatToBuffer | kFormatMessage, buffer, 0), buffer);
  EXPECT_STREQ(buffer, "");
  // "r" and "num" insert the text as it is, not formatted again.
  EXPECT_STREQ(FormatText("<0r>|<1num>|<2num>|<3num>", 9, 3, 11, -1008).CStr(),
               "m9:<0d>|three|11|");
  EXPECT_STREQ(FormatText("<0r>", 0).CStr(), "");
  // "num" looks up message 1008 plus its value: -1 gives 1007, and the 3 above gave 1011, "three".
  // There -1008 gave 0, which is never looked up, hence the empty last field, while 11 came out as
  // digits.
  EXPECT_STREQ(FormatText("<0num>", -1).CStr(), "m1007:<0d>");
  // The precision cuts "m9:<0d>" to "m9:" first, then the width 8 puts five spaces before it.
  EXPECT_STREQ(FormatText("<0r8.3>", 9).CStr(), "     m9:");
  // A number the strings lack is the empty text.
  EXPECT_STREQ(FormatMsg(8, 77).CStr(), "");
}

TEST(FormatOutputs, DatesTimesAndNamesFollowTheLocale) {
  DateTime date;
  date.year = 2004;
  date.month = 3;
  date.day = 5;
  date.hour = 14;
  date.minute = 7;
  date.second = 9;
  // Built from DateTime's own methods, so the test holds under any user locale.
  const std::string expected = std::string(date.ShortDate().CStr()) + "|" +
                               date.ShortTime().CStr() + "|" + date.MediumDate().CStr() + "|" +
                               date.LongDate().CStr() + "|" + date.LongTime().CStr();
  // All five placeholders carry number 0 and so read the same single pointer.
  EXPECT_EQ(std::string(FormatText("<0sdate>|<0stime>|<0mdate>|<0ldate>|<0ltime>", &date).CStr()),
            expected);
  // Two empty texts would also compare equal; this rules that out for the long date.
  EXPECT_FALSE(date.LongDate().IsEmpty());
  // A null date prints nothing; padding still applies.
  EXPECT_STREQ(FormatText("[<0sdate>][<0ltime3>]", nullptr).CStr(), "[][   ]");

  std::string names;
  for (int32_t day = 1; day <= 7; day++) {
    // A second argument of 1 asks for the short name, matching "dd" and "mm"; 0 asks for the full
    // one, matching "ddd" and "mmm".
    names += std::string(GetDayName(day, 1).CStr()) + "," + GetDayName(day, 0).CStr() + ";";
  }
  for (int32_t month = 1; month <= 12; month++) {
    names += std::string(GetMonthName(month, 1).CStr()) + "," + GetMonthName(month, 0).CStr() + ";";
  }
  std::string formatted;
  for (int32_t day = 1; day <= 7; day++) formatted += FormatText("<0dd>,<0ddd>;", day).CStr();
  for (int32_t month = 1; month <= 12; month++) {
    formatted += FormatText("<0mm>,<0mmm>;", month).CStr();
  }
  EXPECT_EQ(formatted, names);
  // 11 and 12 sit on either side of the change at noon, 0 and 23 at the ends of the accepted
  // range.
  EXPECT_EQ(std::string(FormatText("<0am>|<1am>|<2am>|<3am>", 0, 11, 12, 23).CStr()),
            LocaleInfo(LOCALE_S1159) + "|" + LocaleInfo(LOCALE_S1159) + "|" +
                LocaleInfo(LOCALE_S2359) + "|" + LocaleInfo(LOCALE_S2359));
  // A precision shortens a name as it does a text: in English, day 4 gives "Wed".
  EXPECT_EQ(std::string(FormatText("<0ddd.3>", 4).CStr()),
            std::string(GetDayName(4, 0).CStr()).substr(0, 3));
}

TEST(FormatOutputs, FieldErrorsComeFromTheLocaleModule) {
  // 24 is the first hour past the range.
  const CaughtError error = Caught([] { FormatText("<0am>", 24); });
  EXPECT_EQ(error.code, 1008);
  EXPECT_EQ(error.module, ".\\uintl");
  // An unknown field name is refused by the engine itself, whereas the blank after "<" in the next
  // check is refused while the text is split into tokens.
  EXPECT_EQ(Caught([] { FormatText("<0q>"); }).module, ".\\uformat");
  EXPECT_EQ(Caught([] { FormatText("< >"); }).module, ".\\usttable");
}

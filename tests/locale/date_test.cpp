// DateTime: seconds since 1904 with saturation, calendar fields, and locale date and time texts.
#include "udate.h"

#include "date_time.h"
#include "heap_usage.h"
#include "uintl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tests a date value whose stored fields and count of seconds can disagree: the fields take
// out-of-range dates as given, while seconds are held between 1904-01-01 and 2040-02-06 06:28:15.
// Fields takes a reference because copying a DateTime goes through seconds and would print the
// clamped date instead of the stored one. The tests go from the arithmetic to SYSTEMTIME and then
// to locale texts, where dates are formatted from the stored fields. Exact English texts are
// compared only under locale 0x409.
std::string Fields(const DateTime& d) {
  char text[32];
  wsprintfA(text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
            d.second);
  return text;
}

}  // namespace

TEST(DateTime, LayoutAndClear) {
  // A two-byte year and five one-byte fields make 7 only without padding; default alignment would
  // round the size up to 8.
  EXPECT_EQ(sizeof(DateTime), 7u);
  DateTime value;
  EXPECT_EQ(Fields(value), "0000-00-00 00:00:00");
  // Year 0 lies before 1904, so the count stops at 0 instead of going negative.
  EXPECT_EQ(value.ToSeconds(), 0u);
  value = MakeDate(2004, 3, 5, 6, 7, 8);
  value.Clear();
  EXPECT_EQ(Fields(value), "0000-00-00 00:00:00");
}

// The rows sit on both sides of each limit. 1904 is a leap year, so 1905 starts at 366 * 86400 =
// 31622400. The last representable second is 49710 days and 23295 seconds after the start, which
// is 2040-02-06 06:28:15. Month 13 counts as December: 335 days precede 1 December in a leap year.
TEST(DateTime, ToSecondsSaturates) {
  struct Case {
    // Initialised in place from MakeDate's result, so years such as 1903 or 65535 reach ToSeconds
    // as given; a copy would already have clamped them.
    DateTime value;
    uint32_t seconds;
  } cases[] = {
      {MakeDate(1904, 1, 1), 0u},
      {MakeDate(1904, 1, 1, 0, 0, 1), 1u},
      {MakeDate(1904, 12, 31, 23, 59, 59), 31622399u},
      {MakeDate(1905, 1, 1), 31622400u},
      {MakeDate(1908, 1, 1), 126230400u},
      {MakeDate(2040, 2, 6, 6, 28, 15), 0xFFFFFFFFu},
      {MakeDate(2040, 2, 6, 6, 28, 14), 0xFFFFFFFEu},
      {MakeDate(2040, 2, 6, 6, 28, 16), 0xFFFFFFFFu},
      {MakeDate(2040, 12, 31, 23, 59, 59), 0xFFFFFFFFu},
      {MakeDate(2041, 1, 1), 0xFFFFFFFFu},
      {MakeDate(65535, 1, 1), 0xFFFFFFFFu},
      {MakeDate(1903, 12, 31, 23, 59, 59), 0u},
      {MakeDate(0, 0, 0), 0u},
      // Damaged fields stay inside the range instead of wrapping round it.
      {MakeDate(1904, 1, 0), 0u},
      {MakeDate(2039, 12, 255, 255, 255, 255), 0xFFFFFFFFu},
      {MakeDate(1904, 13, 1), 335u * 86400u},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    EXPECT_EQ(cases[i].value.ToSeconds(), cases[i].seconds)
        << "row " << i << ": " << Fields(cases[i].value);
  }
}

// The inverse direction, one second either side of a year's end and on a leap day: 59 full days
// are January's 31 and 28 of February, which lands on 29 February.
TEST(DateTime, FromSecondsBoundaries) {
  struct Case {
    uint32_t seconds;
    const char* fields;
  } cases[] = {
      {0u, "1904-01-01 00:00:00"},          {31622399u, "1904-12-31 23:59:59"},
      {31622400u, "1905-01-01 00:00:00"},   {59u * 86400u, "1904-02-29 00:00:00"},
      {126230399u, "1907-12-31 23:59:59"},  {126230400u, "1908-01-01 00:00:00"},
      {0xFFFFFFFFu, "2040-02-06 06:28:15"}, {3029529600u, "2000-01-01 00:00:00"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    DateTime value(cases[i].seconds);
    EXPECT_EQ(Fields(value), cases[i].fields) << "row " << i;
  }
}

TEST(DateTime, SecondsSurviveTheRoundTrip) {
  // The counter is 64 bits wide because a 32-bit one would wrap past 0xFFFFFFFF and the loop would
  // never end. The stride gives about 4300 samples.
  for (uint64_t s = 0; s <= 0xFFFFFFFFull; s += 999983) {  // a prime stride hits every field
    DateTime value(static_cast<uint32_t>(s));
    ASSERT_EQ(value.ToSeconds(), s) << Fields(value);
    ASSERT_TRUE(value.month >= 1 && value.month <= 12 && value.day >= 1 && value.day <= 31) << s;
  }
  // Stops at 2036 because 29 February 2040 is already past the last representable second. Every
  // fourth year in this span is a leap year, 2000 included.
  for (int year = 1904; year <= 2036; year += 4) {
    const DateTime leapNoon = MakeDate(year, 2, 29, 12);
    EXPECT_EQ(Fields(DateTime(leapNoon.ToSeconds())), Fields(leapNoon)) << year;
  }
}

// The copy constructor converts to seconds and back, so dates outside the range come out as its
// nearest end, while a date inside it is unchanged.
TEST(DateTime, CopyNormalisesThroughSeconds) {
  const DateTime early = MakeDate(1800, 5, 5, 5, 5, 5);
  const DateTime late = MakeDate(2100, 1, 1);
  const DateTime fine = MakeDate(2004, 3, 5, 13, 7, 9);
  ASSERT_EQ(Fields(early), "1800-05-05 05:05:05");  // built in place, not copied
  EXPECT_EQ(Fields(DateTime(early)), "1904-01-01 00:00:00");
  EXPECT_EQ(Fields(DateTime(late)), "2040-02-06 06:28:15");
  EXPECT_EQ(Fields(DateTime(fine)), "2004-03-05 13:07:09");
}

// Days count from Sunday as 0, the same numbering as wDayOfWeek in SYSTEMTIME: 1904-01-01 was a
// Friday, so 5, and two days later gives 0.
TEST(DateTime, DayOfWeekAndSystemTime) {
  struct Case {
    DateTime value;
    int dayOfWeek;
  } cases[] = {
      {MakeDate(1904, 1, 1), 5}, {MakeDate(1904, 1, 3), 0}, {MakeDate(2004, 3, 5), 5},
      {MakeDate(2000, 1, 1), 6}, {MakeDate(2024, 7, 1), 1},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    EXPECT_EQ(cases[i].value.DayOfWeek(), cases[i].dayOfWeek) << "row " << i;
  }
  SYSTEMTIME record;
  // Filled with a nonzero pattern so that a field ToSystemTime leaves unwritten shows up, above
  // all the milliseconds, which DateTime does not store.
  memset(&record, 0xAB, sizeof(record));
  MakeDate(2004, 3, 5, 13, 7, 9).ToSystemTime(record);
  EXPECT_EQ(record.wYear, 2004);
  EXPECT_EQ(record.wMonth, 3);
  EXPECT_EQ(record.wDay, 5);
  EXPECT_EQ(record.wHour, 13);
  EXPECT_EQ(record.wMinute, 7);
  EXPECT_EQ(record.wSecond, 9);
  EXPECT_EQ(record.wMilliseconds, 0);
  EXPECT_EQ(record.wDayOfWeek, 5);
  DateTime back;
  back.FromSystemTime(record);
  EXPECT_EQ(Fields(back), "2004-03-05 13:07:09");

  // A cleared value hands over its raw fields.
  DateTime cleared;
  // The record still holds the 2004 date, so the zeros below prove that the fields are
  // overwritten. The weekday 5 is that of 1904-01-01, the date that 0 seconds stands for.
  cleared.ToSystemTime(record);
  EXPECT_EQ(record.wYear, 0);
  EXPECT_EQ(record.wMonth, 0);
  EXPECT_EQ(record.wDayOfWeek, 5);
}

TEST(DateTime, NowSecondsIsTheLocalTime) {
  SYSTEMTIME now;
  // The clock is read before NowSeconds, so the result cannot be smaller unless the clock is set
  // back. The margin of 2 seconds allows for a second ticking over between the two readings.
  GetLocalTime(&now);
  DateTime expected;
  expected.FromSystemTime(now);
  const uint32_t seconds = DateTime::NowSeconds();
  EXPECT_GE(seconds, expected.ToSeconds());
  EXPECT_LE(seconds, expected.ToSeconds() + 2);
}

// A two-digit year is widened to four digits, and abbreviation cuts dddd to ddd and MMMM to MMM.
// Only the first occurrence changes: "yy.MM.dd yy" keeps its second yy, and "MMMM d MMMM" keeps
// its second MMMM.
TEST(DatePicture, FourDigitYearsAndAbbreviations) {
  struct Case {
    const char* picture;
    int32_t abbreviate;
    const char* expected;
  } cases[] = {
      {"M/d/yy", 0, "M/d/yyyy"},
      {"M/d/yyyy", 0, "M/d/yyyy"},
      {"yy.MM.dd yy", 0, "yyyy.MM.dd yy"},
      {"dd/MM", 0, "dd/MM"},
      {"dddd, MMMM dd, yyyy", 1, "ddd, MMM dd, yyyy"},
      {"dddd, MMMM dd, yyyy", 0, "dddd, MMMM dd, yyyy"},
      {"MMMM d MMMM", 1, "MMM d MMMM"},
      {"", 1, ""},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    EXPECT_STREQ(AdjustDatePicture(CString(cases[i].picture), cases[i].abbreviate).CStr(),
                 cases[i].expected)
        << "row " << i;
  }
}

TEST(DateText, GivenPictures) {
  if (GetLocaleId() != 0x409) GTEST_SKIP() << "needs the test locale 0x409";
  SYSTEMTIME record;
  MakeDate(2004, 3, 5).ToSystemTime(record);
  const CString longPicture("dddd, MMMM dd, yyyy");
  // The picture asks for a two-digit year but the text has four, so the formatter widens the
  // picture as AdjustDatePicture does.
  EXPECT_STREQ(FormatDateWithPicture(record, CString("M/d/yy"), 0).CStr(), "3/5/2004");
  EXPECT_STREQ(FormatDateWithPicture(record, longPicture, 1).CStr(), "Fri, Mar 05, 2004");
  EXPECT_STREQ(FormatDateWithPicture(record, longPicture, 0).CStr(), "Friday, March 05, 2004");
}

TEST(DateText, EnglishLocaleTexts) {
  if (GetLocaleId() != 0x409) GTEST_SKIP() << "needs the test locale 0x409";
  const DateTime value = MakeDate(2004, 3, 5, 13, 7, 42);
  EXPECT_STREQ(value.ShortDate().CStr(), "3/5/2004");
  // The medium date is the long date with the weekday and month shortened. The day is "5" here but
  // "05" in the test above, whose own picture says dd.
  EXPECT_STREQ(value.MediumDate().CStr(), "Fri, Mar 5, 2004");
  EXPECT_STREQ(value.LongDate().CStr(), "Friday, March 5, 2004");
  EXPECT_STREQ(value.ShortTime().CStr(), "1:07 PM");
  EXPECT_STREQ(value.LongTime().CStr(), "1:07:42 PM");
}

TEST(DateText, FollowsTheLocale) {
  // The seconds are 42 because neither the hour, 13 or 1, nor the minute 7 can produce those
  // digits, so finding "42" means that seconds were printed.
  const DateTime value = MakeDate(2004, 3, 5, 13, 7, 42);
  const std::string shortTime = value.ShortTime().CStr();
  const std::string longTime = value.LongTime().CStr();
  EXPECT_EQ(shortTime.find("42"), std::string::npos);
  EXPECT_NE(longTime.find("42"), std::string::npos);
  const std::string longDate = value.LongDate().CStr();
  EXPECT_NE(longDate.find(GetMonthName(3, 0).CStr()), std::string::npos);
  EXPECT_NE(longDate.find("2004"), std::string::npos);
  // Holds even where the locale's short picture has a two-digit year, since yy is widened before
  // formatting.
  EXPECT_NE(std::string(value.ShortDate().CStr()).find("2004"), std::string::npos);
}

TEST(DateText, ClearedValueIsNotNormalised) {
  const DateTime cleared;
  // Normalised, the value would be 1904-01-01; the system is handed year 0 instead.
  EXPECT_EQ(std::string(cleared.ShortDate().CStr()).find("1904"), std::string::npos);
  EXPECT_EQ(std::string(cleared.LongDate().CStr()).find("1904"), std::string::npos);
}

TEST(DateText, LeavesNoBlocksBehind) {
  // Read before the first call. The results below are dropped at once, so each temporary text must
  // give its memory back by the end of its own statement.
  const int64_t before = HeapUsage();
  const DateTime value = MakeDate(2004, 3, 5, 13, 7, 42);
  value.ShortDate();
  value.MediumDate();
  value.LongDate();
  value.ShortTime();
  value.LongTime();
  DateTime().ShortDate();
  EXPECT_EQ(HeapUsage(), before);
}

// Locale queries: day and month names, time markers and number punctuation of the user locale.
#include "uintl.h"

#include "qvtest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares the locale functions with what GetLocaleInfoA reports for the same user, so most checks
// hold under whatever locale the machine has. Fixed English texts are compared only under 0x409,
// and arguments just outside the valid ranges must raise 1008. LocaleInfo starts with an empty
// buffer, so it returns a valid string even if the query writes nothing.
std::string LocaleInfo(LCTYPE type) {
  char buffer[256] = "";
  GetLocaleInfoA(GetUserDefaultLCID(), type, buffer, sizeof(buffer));
  return buffer;
}

}  // namespace

TEST(Locale, IdIsTheUsersDefault) {
  EXPECT_EQ(GetLocaleId(), GetUserDefaultLCID());
  EXPECT_EQ(GetLocaleId(), GetLocaleId());
}

// Day 1 is Sunday; the system's day constants start on Monday.
TEST(Locale, DayNamesFollowTheLocale) {
  // Rotated by one so that day - 1 is the index: day 1 reads LOCALE_SDAYNAME7, Sunday, day 2 reads
  // LOCALE_SDAYNAME1, Monday, and day 7 reads LOCALE_SDAYNAME6, Saturday.
  const LCTYPE full[] = {LOCALE_SDAYNAME7, LOCALE_SDAYNAME1, LOCALE_SDAYNAME2, LOCALE_SDAYNAME3,
                         LOCALE_SDAYNAME4, LOCALE_SDAYNAME5, LOCALE_SDAYNAME6};
  const LCTYPE abbreviated[] = {LOCALE_SABBREVDAYNAME7, LOCALE_SABBREVDAYNAME1,
                                LOCALE_SABBREVDAYNAME2, LOCALE_SABBREVDAYNAME3,
                                LOCALE_SABBREVDAYNAME4, LOCALE_SABBREVDAYNAME5,
                                LOCALE_SABBREVDAYNAME6};
  for (int32_t day = 1; day <= 7; day++) {
    EXPECT_EQ(std::string(GetDayName(day, 0).CStr()), LocaleInfo(full[day - 1])) << day;
    EXPECT_EQ(std::string(GetDayName(day, 1).CStr()), LocaleInfo(abbreviated[day - 1])) << day;
    // Two empty strings would pass the comparisons above, so the full name must also have some
    // text.
    EXPECT_FALSE(GetDayName(day, 0).IsEmpty()) << day;
  }
}

// The system's constants for months 1 to 12 are consecutive, so adding month - 1 selects the right
// one; no rotation is needed as it is for days.
TEST(Locale, MonthNamesFollowTheLocale) {
  for (int32_t month = 1; month <= 12; month++) {
    EXPECT_EQ(std::string(GetMonthName(month, 0).CStr()),
              LocaleInfo(LOCALE_SMONTHNAME1 + month - 1))
        << month;
    EXPECT_EQ(std::string(GetMonthName(month, 1).CStr()),
              LocaleInfo(LOCALE_SABBREVMONTHNAME1 + month - 1))
        << month;
  }
}

TEST(Locale, TimeMarkersAndPunctuationFollowTheLocale) {
  // The first and last hour of each half of the day, so a switch at any hour other than 12 is
  // noticed.
  for (int32_t hour : {0, 11}) {
    EXPECT_EQ(std::string(GetTimeMarker(hour).CStr()), LocaleInfo(LOCALE_S1159)) << hour;
  }
  for (int32_t hour : {12, 23}) {
    EXPECT_EQ(std::string(GetTimeMarker(hour).CStr()), LocaleInfo(LOCALE_S2359)) << hour;
  }
  EXPECT_EQ(std::string(GetNegativeSign().CStr()), LocaleInfo(LOCALE_SNEGATIVESIGN));
  EXPECT_EQ(std::string(GetThousandSeparator().CStr()), LocaleInfo(LOCALE_STHOUSAND));
  EXPECT_EQ(std::string(GetDecimalSeparator().CStr()), LocaleInfo(LOCALE_SDECIMAL));
}

TEST(Locale, EnglishTexts) {
  if (GetLocaleId() != 0x409) GTEST_SKIP() << "needs the test locale 0x409";
  EXPECT_STREQ(GetDayName(1, 1).CStr(), "Sun");
  EXPECT_STREQ(GetDayName(1, 0).CStr(), "Sunday");
  EXPECT_STREQ(GetDayName(7, 0).CStr(), "Saturday");
  EXPECT_STREQ(GetMonthName(1, 0).CStr(), "January");
  EXPECT_STREQ(GetMonthName(12, 1).CStr(), "Dec");
  EXPECT_STREQ(GetTimeMarker(11).CStr(), "AM");
  EXPECT_STREQ(GetTimeMarker(12).CStr(), "PM");
  EXPECT_STREQ(GetNegativeSign().CStr(), "-");
  EXPECT_STREQ(GetThousandSeparator().CStr(), ",");
  EXPECT_STREQ(GetDecimalSeparator().CStr(), ".");
}

// Each range is tried one step beyond both ends: days run from 1 to 7, months from 1 to 12 and
// hours from 0 to 23.
TEST(Locale, ValuesOutsideTheirRangesRaise1008) {
  struct Case {
    const char* what;
    int32_t value;
  } cases[] = {{"day", 0}, {"day", 8}, {"month", 0}, {"month", 13}, {"hour", -1}, {"hour", 24}};
  for (const Case& c : cases) {
    // Held as a std::string so that == below compares the text and not two pointers.
    const std::string what = c.what;
    // CaughtCode yields 0 when nothing is raised, so a value that is wrongly accepted fails the
    // comparison with 1008.
    const int32_t code = CaughtCode([&] {
      if (what == "day") GetDayName(c.value, 1);
      if (what == "month") GetMonthName(c.value, 0);
      if (what == "hour") GetTimeMarker(c.value);
    });
    EXPECT_EQ(code, 1008) << c.what << " " << c.value;
  }
}

// DateTime: seconds since 1904-01-01 and the locale's date and time texts.
#include "udate.h"

#include "uintl.h"

static const uint32_t kSecondsPerDay = 86400;
static const uint32_t kSecondsPerYear = 365 * kSecondsPerDay;      // 31536000
static const uint32_t kSecondsPerLeapYear = 366 * kSecondsPerDay;  // 31622400
static const uint32_t kSecondsPerCycle = 1461 * kSecondsPerDay;    // 126230400: four years
static const uint32_t kMaxSeconds = 0xFFFFFFFF;                    // 2040-02-06 06:28:15
static const int32_t kFirstYear = 1904;
static const int32_t kLastYear = 2040;

#define QV_DAYS(d) ((d) * kSecondsPerDay)
// Seconds from 1 January to the first of each month: common years, then leap years.
static const uint32_t kMonthStart[2][12] = {
    {QV_DAYS(0), QV_DAYS(31), QV_DAYS(59), QV_DAYS(90), QV_DAYS(120), QV_DAYS(151), QV_DAYS(181),
     QV_DAYS(212), QV_DAYS(243), QV_DAYS(273), QV_DAYS(304), QV_DAYS(334)},
    {QV_DAYS(0), QV_DAYS(31), QV_DAYS(60), QV_DAYS(91), QV_DAYS(121), QV_DAYS(152), QV_DAYS(182),
     QV_DAYS(213), QV_DAYS(244), QV_DAYS(274), QV_DAYS(305), QV_DAYS(335)},
};
#undef QV_DAYS

// Divisibility by 4 is exact for 1904..2040 (2000 is a leap year).
static int32_t IsLeapYear(int32_t year) { return year % 4 == 0 ? 1 : 0; }

// The month-start entry; a month outside 1..12 is taken as the nearest month, so that a damaged
// record never reads outside the table.
static uint32_t MonthStart(int32_t year, int32_t month) {
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  return kMonthStart[IsLeapYear(year)][month - 1];
}

void DateTime::Clear() {
  year = 0;
  month = 0;
  day = 0;
  hour = 0;
  minute = 0;
  second = 0;
}

// 1904-01-01 00:00:00 -> 0; 2040-02-06 06:28:15 -> 0xFFFFFFFF. The sum is formed in 64 bits so
// that values beyond the range saturate instead of wrapping (day 0 of January 1904 gives 0).
uint32_t DateTime::ToSeconds() const {
  if (year < kFirstYear) return 0;
  if (year > kLastYear) return kMaxSeconds;
  const int64_t y = year - kFirstYear;
  const int64_t leapDays = (y + 3) / 4;
  const int64_t total = (y * 365 + leapDays + day - 1) * kSecondsPerDay + MonthStart(year, month) +
                        hour * 3600 + minute * 60 + second;
  if (total < 0) return 0;
  if (total > kMaxSeconds) return kMaxSeconds;
  return static_cast<uint32_t>(total);
}

void DateTime::FromSeconds(uint32_t seconds) {
  const uint32_t cycles = seconds / kSecondsPerCycle;
  uint32_t rest = seconds % kSecondsPerCycle;
  uint32_t yearInCycle = 0;
  // Each cycle starts with a leap year.
  if (rest >= kSecondsPerLeapYear) {
    rest -= kSecondsPerLeapYear;
    yearInCycle = rest / kSecondsPerYear + 1;
    rest %= kSecondsPerYear;
  }
  year = static_cast<uint16_t>(kFirstYear + 4 * cycles + yearInCycle);
  int32_t m = 12;
  while (m > 1 && MonthStart(year, m) > rest) m--;
  rest -= MonthStart(year, m);
  month = static_cast<uint8_t>(m);
  day = static_cast<uint8_t>(rest / kSecondsPerDay + 1);
  rest %= kSecondsPerDay;
  hour = static_cast<uint8_t>(rest / 3600);
  minute = static_cast<uint8_t>(rest % 3600 / 60);
  second = static_cast<uint8_t>(rest % 60);
}

int32_t DateTime::DayOfWeek() const {
  return static_cast<int32_t>((ToSeconds() / kSecondsPerDay + 5) % 7);
}

void DateTime::FromSystemTime(const SYSTEMTIME& record) {
  year = record.wYear;
  month = static_cast<uint8_t>(record.wMonth);
  day = static_cast<uint8_t>(record.wDay);
  hour = static_cast<uint8_t>(record.wHour);
  minute = static_cast<uint8_t>(record.wMinute);
  second = static_cast<uint8_t>(record.wSecond);
}

void DateTime::ToSystemTime(SYSTEMTIME& record) const {
  record.wYear = year;
  record.wMonth = month;
  record.wDayOfWeek = static_cast<WORD>(DayOfWeek());
  record.wDay = day;
  record.wHour = hour;
  record.wMinute = minute;
  record.wSecond = second;
  record.wMilliseconds = 0;
}

uint32_t DateTime::NowSeconds() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  DateTime value;
  value.FromSystemTime(now);
  return value.ToSeconds();
}

CString DateTime::ShortDate() const { return FormatDate(*this, DateKind::Short, 0); }

CString DateTime::MediumDate() const { return FormatDate(*this, DateKind::Long, 1); }

CString DateTime::LongDate() const { return FormatDate(*this, DateKind::Long, 0); }

CString DateTime::ShortTime() const { return FormatTime(*this, TIME_NOSECONDS); }

CString DateTime::LongTime() const { return FormatTime(*this, 0); }

// Replaces the first occurrence of `what` in `text` by `with`; nothing when there is none.
static void ReplaceFirst(CString& text, const char* what, const char* with) {
  const CString pattern(what);
  const int32_t at = text.Find(pattern, 0);
  if (at >= 0) text.Replace(at, pattern.Length(), CString(with));
}

CString AdjustDatePicture(const CString& picture, int32_t abbreviate) {
  CString adjusted(picture);
  if (adjusted.Find(CString("yyyy"), 0) < 0) ReplaceFirst(adjusted, "yy", "yyyy");
  if (abbreviate) {
    ReplaceFirst(adjusted, "MMMM", "MMM");
    ReplaceFirst(adjusted, "dddd", "ddd");
  }
  return adjusted;
}

// GetDateFormatA and GetTimeFormatA answer the length including the NUL when given no buffer,
// and 0 on any failure (a field out of range, such as the year 0 of a cleared value).
CString FormatDateWithPicture(const SYSTEMTIME& record, const CString& picture,
                              int32_t abbreviate) {
  const CString adjusted = AdjustDatePicture(picture, abbreviate);
  const LCID locale = GetLocaleId();
  const int32_t length = GetDateFormatA(locale, 0, &record, adjusted.CStr(), nullptr, 0);
  CString text;
  if (length <= 0) return text;
  char* buffer = text.OpenBuffer(length);
  if (GetDateFormatA(locale, 0, &record, adjusted.CStr(), buffer, length) == 0) buffer[0] = '\0';
  text.CloseBuffer(-1);
  return text;
}

// GetLocaleInfoA with no buffer answers the length of the value including its NUL, 0 on failure.
static CString LocalePicture(LCTYPE type) {
  const int32_t length = GetLocaleInfoA(GetLocaleId(), type, nullptr, 0);
  CString picture;
  if (length <= 0) return picture;
  char* buffer = picture.OpenBuffer(length);
  if (GetLocaleInfoA(GetLocaleId(), type, buffer, length) == 0) buffer[0] = '\0';
  picture.CloseBuffer(-1);
  return picture;
}

CString FormatDate(const DateTime& value, DateKind kind, int32_t abbreviate) {
  SYSTEMTIME record;
  value.ToSystemTime(record);
  const LCTYPE type = kind == DateKind::Short ? LOCALE_SSHORTDATE : LOCALE_SLONGDATE;
  const CString picture = LocalePicture(type);
  if (picture.IsEmpty()) return CString();
  return FormatDateWithPicture(record, picture, abbreviate);
}

CString FormatTime(const DateTime& value, DWORD flags) {
  SYSTEMTIME record;
  value.ToSystemTime(record);
  const LCID locale = GetLocaleId();
  const int32_t length = GetTimeFormatA(locale, flags, &record, nullptr, nullptr, 0);
  CString text;
  if (length <= 0) return text;
  char* buffer = text.OpenBuffer(length);
  if (GetTimeFormatA(locale, flags, &record, nullptr, buffer, length) == 0) buffer[0] = '\0';
  text.CloseBuffer(-1);
  return text;
}

// DateTime: the packed calendar record of the framework, its conversion to and from seconds since
// 1904-01-01 00:00:00 local time, and its locale-dependent date and time texts.
#pragma once

#include "cstring.h"

enum class DateKind { Short, Long };

QV_PACK_BEGIN(1)
// Stored byte for byte inside application-information records: no virtual functions, no padding.
struct DateTime {
  uint16_t year;  // 1904..2040 for conversions; 0 when cleared
  uint8_t month;  // 1..12
  uint8_t day;    // 1..31
  uint8_t hour;
  uint8_t minute;
  uint8_t second;

  DateTime() { Clear(); }
  DateTime(uint32_t seconds) { FromSeconds(seconds); }  // NOLINT: seconds convert implicitly
  // Normalises through seconds, so a copy of an out-of-range value saturates.
  DateTime(const DateTime& other) { FromSeconds(other.ToSeconds()); }
  DateTime& operator=(const DateTime& other) = default;

  void Clear();
  // 0 for years before 1904, 0xFFFFFFFF for years after 2040 and past 2040-02-06 06:28:15.
  uint32_t ToSeconds() const;
  void FromSeconds(uint32_t seconds);
  // 0 = Sunday; 1904-01-01 was a Friday (5).
  int32_t DayOfWeek() const;
  void FromSystemTime(const SYSTEMTIME& record);
  void FromSystemTime(const SYSTEMTIME* record) { FromSystemTime(*record); }
  // The raw fields, milliseconds 0, the day of week from the seconds value.
  void ToSystemTime(SYSTEMTIME& record) const;
  void ToSystemTime(SYSTEMTIME* record) const { ToSystemTime(*record); }
  // The local time now, in seconds.
  static uint32_t NowSeconds();

  // Texts in the user's locale; empty when the system cannot format the value.
  CString ShortDate() const;   // "3/5/2004"
  CString MediumDate() const;  // "Fri, Mar 05, 2004"
  CString LongDate() const;    // "Friday, March 05, 2004"
  CString ShortTime() const;   // without seconds
  CString LongTime() const;    // with seconds
};
QV_PACK_END

static_assert(sizeof(DateTime) == 7, "DateTime is 7 bytes packed");
static_assert(offsetof(DateTime, month) == 2 && offsetof(DateTime, day) == 3 &&
                  offsetof(DateTime, hour) == 4 && offsetof(DateTime, minute) == 5 &&
                  offsetof(DateTime, second) == 6,
              "year, month, day, hour, minute, second");

// The date picture made to show four-digit years and, with `abbreviate`, abbreviated month and
// day names: "M/d/yy" -> "M/d/yyyy"; "dddd, MMMM dd, yyyy" -> "ddd, MMM dd, yyyy".
CString AdjustDatePicture(const CString& picture, int32_t abbreviate);
// The date in `record` formatted by the system with an adjusted `picture`.
CString FormatDateWithPicture(const SYSTEMTIME& record, const CString& picture, int32_t abbreviate);
// The date formatted with the locale's short or long picture.
CString FormatDate(const DateTime& value, DateKind kind, int32_t abbreviate);
// The time formatted with the locale's default time picture; flags as for GetTimeFormatA.
CString FormatTime(const DateTime& value, DWORD flags);

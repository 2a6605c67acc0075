// A date-time value written field by field, as the tests of dates and of the build time in
// application records spell their cases.
#pragma once

#include "udate.h"

inline DateTime MakeDate(int year, int month, int day, int hour = 0, int minute = 0,
                         int second = 0) {
  DateTime value;
  value.year = static_cast<uint16_t>(year);
  value.month = static_cast<uint8_t>(month);
  value.day = static_cast<uint8_t>(day);
  value.hour = static_cast<uint8_t>(hour);
  value.minute = static_cast<uint8_t>(minute);
  value.second = static_cast<uint8_t>(second);
  return value;
}

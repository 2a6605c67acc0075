// Locale queries: the user's locale id, its day and month names, morning and afternoon markers
// and number punctuation, for comparison and formatting.
#pragma once

#include "cstring.h"

// The user's default locale id, read at the first call and kept for the rest of the process.
LCID GetLocaleId();

// Day 1..7 with 1 = Sunday; 1008 outside.
CString GetDayName(int32_t day, int32_t abbreviated);
// Month 1..12; 1008 outside.
CString GetMonthName(int32_t month, int32_t abbreviated);
// The morning designator for hours 0..11, the afternoon one for 12..23; 1008 outside.
CString GetTimeMarker(int32_t hour);

CString GetNegativeSign();
CString GetThousandSeparator();
CString GetDecimalSeparator();

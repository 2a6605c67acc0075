// Locale queries through GetLocaleInfoA with the cached user locale.
#include "uintl.h"

#include "uraise.h"

static const char kModule[] = ".\\uintl";

struct NameTypes {
  LCTYPE abbreviated;
  LCTYPE full;
};

// The system numbers days from Monday; ours start on Sunday.
static const NameTypes kDayTypes[7] = {
    {LOCALE_SABBREVDAYNAME7, LOCALE_SDAYNAME7}, {LOCALE_SABBREVDAYNAME1, LOCALE_SDAYNAME1},
    {LOCALE_SABBREVDAYNAME2, LOCALE_SDAYNAME2}, {LOCALE_SABBREVDAYNAME3, LOCALE_SDAYNAME3},
    {LOCALE_SABBREVDAYNAME4, LOCALE_SDAYNAME4}, {LOCALE_SABBREVDAYNAME5, LOCALE_SDAYNAME5},
    {LOCALE_SABBREVDAYNAME6, LOCALE_SDAYNAME6},
};

static const NameTypes kMonthTypes[12] = {
    {LOCALE_SABBREVMONTHNAME1, LOCALE_SMONTHNAME1},
    {LOCALE_SABBREVMONTHNAME2, LOCALE_SMONTHNAME2},
    {LOCALE_SABBREVMONTHNAME3, LOCALE_SMONTHNAME3},
    {LOCALE_SABBREVMONTHNAME4, LOCALE_SMONTHNAME4},
    {LOCALE_SABBREVMONTHNAME5, LOCALE_SMONTHNAME5},
    {LOCALE_SABBREVMONTHNAME6, LOCALE_SMONTHNAME6},
    {LOCALE_SABBREVMONTHNAME7, LOCALE_SMONTHNAME7},
    {LOCALE_SABBREVMONTHNAME8, LOCALE_SMONTHNAME8},
    {LOCALE_SABBREVMONTHNAME9, LOCALE_SMONTHNAME9},
    {LOCALE_SABBREVMONTHNAME10, LOCALE_SMONTHNAME10},
    {LOCALE_SABBREVMONTHNAME11, LOCALE_SMONTHNAME11},
    {LOCALE_SABBREVMONTHNAME12, LOCALE_SMONTHNAME12},
};

static LCID gLocaleId = 0;
static bool gLocaleKnown = false;

LCID GetLocaleId() {
  if (!gLocaleKnown) {
    gLocaleId = GetUserDefaultLCID();
    gLocaleKnown = true;
  }
  return gLocaleId;
}

// GetLocaleInfoA answers the number of characters written including the NUL, or 0 on failure,
// in which case the buffer's contents are undefined: a failure gives the empty text.
static CString LocaleText(LCTYPE type) {
  char buffer[256];
  if (GetLocaleInfoA(GetLocaleId(), type, buffer, sizeof(buffer)) == 0) return CString();
  buffer[sizeof(buffer) - 1] = '\0';
  return CString(buffer);
}

CString GetDayName(int32_t day, int32_t abbreviated) {
  if (day < 1 || day > 7) {
    QV_RAISE(kErrBadArgument, day);
    return CString();  // a hook accepted the error
  }
  const NameTypes& types = kDayTypes[day - 1];
  return LocaleText(abbreviated ? types.abbreviated : types.full);
}

CString GetMonthName(int32_t month, int32_t abbreviated) {
  if (month < 1 || month > 12) QV_RAISE_RETURN_VALUE(kErrBadArgument, month, CString());
  const NameTypes& types = kMonthTypes[month - 1];
  return LocaleText(abbreviated ? types.abbreviated : types.full);
}

CString GetTimeMarker(int32_t hour) {
  if (hour < 0 || hour > 23) QV_RAISE_RETURN_VALUE(kErrBadArgument, hour, CString());
  return LocaleText(hour < 12 ? LOCALE_S1159 : LOCALE_S2359);
}

CString GetNegativeSign() { return LocaleText(LOCALE_SNEGATIVESIGN); }

CString GetThousandSeparator() { return LocaleText(LOCALE_STHOUSAND); }

CString GetDecimalSeparator() { return LocaleText(LOCALE_SDECIMAL); }

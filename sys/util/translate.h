// The language table: the language codes that translation files and language folders accept,
// each with its English display name, in the order in which language folders are tried.
#pragma once

#include "cstring.h"

// One row of the table, laid out as it is compiled into the program.
struct LanguageRow {
  char code[32];      // lower case: "de" or "de-ch"
  char name[64];      // English display name, code page 1252
  int32_t flag;       // 1 in every row
  int32_t isDefault;  // 1 for the default language only
};

static_assert(sizeof(LanguageRow) == 104, "code, name, flag, default");

// 118.
int32_t GetLanguageCount();
// The code of row `index`; 1008 outside 0..117.
CString GetLanguageCode(int32_t index);
// The code of the first row marked default ("en").
CString GetDefaultLanguage();
// "EN-US" -> "English - United States"; the empty string for a text that is no code.
CString GetLanguageName(const CString& code);
// 1 when `code` names a row, else 0.
int32_t IsLanguageCode(const CString& code);

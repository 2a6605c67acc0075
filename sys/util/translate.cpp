// The language table: the language codes that translation files and language folders accept.
#include "translate.h"

#include "uraise.h"

// Answers queries on a fixed table of language codes, either by row number or by code. Lookups by
// code share one linear scan that ignores ASCII case; the name lookup and the yes/no test both
// work on the row it returns. A row number out of range raises an error, while an unknown code is
// an ordinary result and raises none. Nothing here changes the table, so the calls need no set-up
// and no order.
static const char kModule[] = ".\\translate";

// The order is the order in which language folders are tried.
static const LanguageRow kLanguages[] = {
    {"en", "English", 1, 1},
    {"de", "German", 1, 0},
    {"fr", "French", 1, 0},
    {"es", "Spanish", 1, 0},
    {"af", "Afrikaans", 1, 0},
    {"sq", "Albanian", 1, 0},
    {"ar-ae", "Arabic - U.A.E.", 1, 0},
    {"ar-bh", "Arabic - Bahrain", 1, 0},
    {"ar-dz", "Arabic - Algerian", 1, 0},
    {"ar-eg", "Arabic - Egypt", 1, 0},
    {"ar-iq", "Arabic - Iraq", 1, 0},
    {"ar-jo", "Arabic - Jordan", 1, 0},
    {"ar-kw", "Arabic - Kuwait", 1, 0},
    {"ar-lb", "Arabic - Lebanon", 1, 0},
    {"ar-ly", "Arabic - Libya", 1, 0},
    {"ar-ma", "Arabic - Morocco", 1, 0},
    {"ar-om", "Arabic - Oman", 1, 0},
    {"ar-qa", "Arabic - Qatar", 1, 0},
    {"ar-sa", "Arabic - Saudia Arabia", 1, 0},
    {"ar-sy", "Arabic - Syria", 1, 0},
    {"ar-tn", "Arabic - Tunisia", 1, 0},
    {"ar-ye", "Arabic - Yemen", 1, 0},
    {"eu", "Basque", 1, 0},
    {"be", "Belarusian", 1, 0},
    {"bg", "Bulgarian", 1, 0},
    {"ca", "Catalan", 1, 0},
    {"zh", "Chinese", 1, 0},
    {"zh-cn", "Chinese - PRC", 1, 0},
    {"zh-hk", "Chinese - Hong Kong", 1, 0},
    {"zh-sg", "Chinese - Singapore", 1, 0},
    {"zh-tw", "Chinese - Taiwan", 1, 0},
    {"hr", "Croatian", 1, 0},
    {"cs", "Czech", 1, 0},
    {"da", "Danish", 1, 0},
    {"nl", "Dutch", 1, 0},
    {"nl-be", "Dutch - Belgium", 1, 0},
    {"en-au", "English - Australia", 1, 0},
    {"en-bz", "English - Belize", 1, 0},
    {"en-ca", "English - Canada", 1, 0},
    {"en-ie", "English - Ireland", 1, 0},
    {"en-jm", "English - Jamaica", 1, 0},
    {"en-nz", "English - New Zealand", 1, 0},
    {"en-za", "English - South Africa", 1, 0},
    {"en-tt", "English - Trinidad", 1, 0},
    {"en-gb", "English - United Kingdom", 1, 0},
    {"en-us", "English - United States", 1, 0},
    {"et", "Estonia", 1, 0},
    {"fa", "Farsi", 1, 0},
    {"fi", "Finnish", 1, 0},
    {"fo", "Faeroese", 1, 0},
    {"fr-be", "French - Belgium", 1, 0},
    {"fr-ca", "French - Canada", 1, 0},
    {"fr-lu", "French - Luxembourg", 1, 0},
    {"fr-ch", "French - Switzerland", 1, 0},
    {"gd", "Gaelic - Scotland", 1, 0},
    {"de-at", "German - Austria", 1, 0},
    {"de-li", "German - Lichtenstein", 1, 0},
    {"de-lu", "German - Luxembourg", 1, 0},
    {"de-ch", "German - Switzerland", 1, 0},
    {"el", "Greek", 1, 0},
    {"he", "Hebrew", 1, 0},
    {"hi", "Hindi", 1, 0},
    {"hu", "Hungarian", 1, 0},
    {"is", "Icelandic", 1, 0},
    {"in", "Indonesian", 1, 0},
    {"it", "Italian", 1, 0},
    {"it-ch", "Italian - Switzerland", 1, 0},
    {"ja", "Japanese", 1, 0},
    {"ko", "Korean", 1, 0},
    {"lv", "Latvian", 1, 0},
    {"lt", "Lithuanian", 1, 0},
    {"mk", "Macedonian", 1, 0},
    {"ms", "Malay- Malaysia", 1, 0},
    {"mt", "Maltese", 1, 0},
    {"no", "Norwegian - Bokm\xE5l", 1, 0},
    {"pl", "Polish", 1, 0},
    {"pt", "Portuguese", 1, 0},
    {"pt-br", "Portuguese - Brazil", 1, 0},
    {"rm", "Raeto-Romance", 1, 0},
    {"ro", "Romanian", 1, 0},
    {"ro-mo", "Romanian - Moldova", 1, 0},
    {"ru", "Russian", 1, 0},
    {"ru-mo", "Russian - Moldova", 1, 0},
    {"sr", "Serbian - Cyrillic", 1, 0},
    {"tn", "Setsuana", 1, 0},
    {"sl", "Slovenian", 1, 0},
    {"sk", "Slovak", 1, 0},
    {"sb", "Sorbian", 1, 0},
    {"es-ar", "Spanish - Argentina", 1, 0},
    {"es-bo", "Spanish - Bolivia", 1, 0},
    {"es-cl", "Spanish - Chile", 1, 0},
    {"es-co", "Spanish - Colombia", 1, 0},
    {"es-cr", "Spanish - Costa Rica", 1, 0},
    {"es-do", "Spanish - Dominican Republic", 1, 0},
    {"es-ec", "Spanish - Ecuador", 1, 0},
    {"es-gt", "Spanish - Guatemala", 1, 0},
    {"es-hn", "Spanish - Honduras", 1, 0},
    {"es-mx", "Spanish - Mexico", 1, 0},
    {"es-ni", "Spanish - Nicaragua", 1, 0},
    {"es-pa", "Spanish - Panama", 1, 0},
    {"es-pe", "Spanish - Peru", 1, 0},
    {"es-pr", "Spanish - Puerto Rico", 1, 0},
    {"es-py", "Spanish - Paraguay", 1, 0},
    {"es-sv", "Spanish - El Salvador", 1, 0},
    {"es-uy", "Spanish - Uraguay", 1, 0},
    {"es-ve", "Spanish - Venezuela", 1, 0},
    {"sx", "Sutu", 1, 0},
    {"sv", "Swedish", 1, 0},
    {"sv-fi", "Swedish - Finland", 1, 0},
    {"th", "Thai", 1, 0},
    {"tr", "Turkish", 1, 0},
    {"ts", "Tsonga", 1, 0},
    {"uk", "Ukrainian", 1, 0},
    {"ur", "Urdu - Pakistan", 1, 0},
    {"vi", "Vietnamese", 1, 0},
    {"xh", "Xhosa", 1, 0},
    {"ji", "Yiddish", 1, 0},
    {"zu", "Zulu", 1, 0},
};

// Taken from the array itself, so the loops and the range check follow when a row is added or
// removed.
static const int32_t kLanguageCount = sizeof(kLanguages) / sizeof(kLanguages[0]);
// Stops the build when the row count changes, until this number is brought into line; the header's
// comments give 118 and 0..117 too.
static_assert(kLanguageCount == 118, "the language table has 118 rows");

// Folds by plain arithmetic, so the locale has no say: 'U' (0x55) becomes 0x55 - 0x41 + 0x61 =
// 0x75, 'u'. A byte such as 0xE5 lies outside A..Z whether char is signed or not, and comes back
// unchanged.
static char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Codes are ASCII, so only ASCII letters fold; other bytes must match exactly.
static bool SameCode(const char* a, const char* b) {
  // Testing only a for its end is enough: if b ends first, its NUL differs from a's character and
  // stops the loop, so neither text is read past its terminator.
  for (; *a && AsciiLower(*a) == AsciiLower(*b); a++, b++) {
  }
  // True only when both texts ended together. "de" against "de-ch" stops at NUL versus '-', so a
  // prefix is no match.
  return AsciiLower(*a) == AsciiLower(*b);
}

// Answers a pointer into the static table, valid for the whole run, or null. Only whole codes
// match: "de-xx" does not fall back to "de", and an empty text finds nothing because no row has an
// empty code.
static const LanguageRow* FindRow(const char* code) {
  for (int32_t i = 0; i < kLanguageCount; i++) {
    if (SameCode(kLanguages[i].code, code)) return &kLanguages[i];
  }
  return nullptr;
}

int32_t GetLanguageCount() { return kLanguageCount; }

CString GetLanguageCode(int32_t index) {
  // The index is signed, so both ends need the test; 117 is the last row.
  if (index < 0 || index >= kLanguageCount) {
    QV_RAISE(kErrBadArgument, index);
    return CString();  // a hook accepted the error
  }
  return CString(kLanguages[index].code);
}

// Goes by the mark, not by the position, so the rows can be reordered without changing the
// default. If several rows were marked, the first would win.
CString GetDefaultLanguage() {
  for (int32_t i = 0; i < kLanguageCount; i++) {
    if (kLanguages[i].isDefault == 1) return CString(kLanguages[i].code);
  }
  // Reached only if no row carries the mark.
  QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, CString());
}

CString GetLanguageName(const CString& code) {
  const LanguageRow* row = FindRow(code.CStr());
  return row ? CString(row->name) : CString();
}

// Asked on every translated lookup: it builds no name, so it takes no memory and cannot fail.
int32_t IsLanguageCode(const CString& code) {
  // The same scan as in GetLanguageName, so both treat case and unknown codes alike.
  const LanguageRow* row = FindRow(code.CStr());
  // The name test keeps this in step with GetLanguageName: a row with an empty name would count as
  // no code in both.
  return row && row->name[0] ? 1 : 0;
}

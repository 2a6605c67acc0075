// String utilities on NUL-terminated 8-bit texts: numbers, comparison, character classes,
// bounded copying, tokenizing and the shared character map.
#pragma once

#include "win32.h"

// Numbers.
// "-42abc" -> -42 in radix 10; radix 2, 8, 10 or 16, else 1009.
int32_t ParseInt(const char* text, int32_t radix);
// -1 -> "FFFFFFFF" in radix 16, "-1" in radix 10. The buffer holds 33 bytes for radix 2; radix
// 2..36, else 1009.
char* IntToText(int32_t value, char* buffer, int32_t radix);
// 0.05 with 0 and 3 fraction digits -> "0.05"; 1.0 with 0 and 2 -> "1."; 2.5 with 2 and 2 ->
// "2.50", with the locale's sign and decimal separator. At most 15 fraction digits, and never
// more than maxFraction: 1e-5 with 0 and 2 gives "0.00", not the "0.0000" of one zero for each
// place the point stands left of the digits. The buffer holds kFloatTextSize bytes, which no
// result exceeds.
static const int32_t kFloatTextSize = 352;
char* FloatToText(double value, char* buffer, int32_t minFraction, int32_t maxFraction);

// Comparison by the locale's collation: -1, 0 or +1. A locale of 0 is the user's (GetLocaleId);
// a count of -1 compares up to the NUL. 1008 when the system comparison fails.
int32_t CompareText(const char* a, const char* b, int32_t ignoreNonSpace, LCID locale,
                    int32_t count, int32_t caseSensitive);
int32_t CompareTextExact(const char* a, const char* b, int32_t ignoreNonSpace = 0, LCID locale = 0);
int32_t CompareTextNoCase(const char* a, const char* b, int32_t ignoreNonSpace = 0,
                          LCID locale = 0);

// Character classes and case, through the system's locale-aware calls.
int32_t IsLetter(int32_t c);
int32_t IsLower(int32_t c);
int32_t IsDigit(int32_t c);
char ToUpperChar(char c);
char* UpperText(char* text);
char* ReverseText(char* text);

// Bounded copying: the destination with its NUL stays within `size` bytes; a size below 1
// copies nothing.
char* CopyBounded(char* dst, const char* src, int32_t size);
char* AppendBounded(char* dst, const char* src, int32_t size);

// The process-wide 256-entry character map (not re-entrant).
void BuildCharMap(const char* from, const char* to);
void BuildCharSet(const char* chars, char mark);
char MapChar(char c);
int32_t TranslateChars(char* data, int32_t length, const char* from, const char* to);

// ";a;;b;" -> "a\0b\0\0": a separator list as NUL-terminated tokens ended by an empty token.
char* Tokenize(const char* text, const char* separators, char* out, int32_t size);

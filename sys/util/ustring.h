// String utilities on NUL-terminated 8-bit texts: numbers, comparison, character classes,
// bounded copying, tokenizing and the shared character map.
#pragma once

#include "win32.h"

// Numbers.
int32_t ParseInt(const char* text, int32_t radix);
char* IntToText(int32_t value, char* buffer, int32_t radix);

// Character classes and case, through the system's locale-aware calls.
int32_t IsLetter(int32_t c);
int32_t IsLower(int32_t c);
int32_t IsDigit(int32_t c);
char ToUpperChar(char c);
char* UpperText(char* text);
char* ReverseText(char* text);

// Bounded copying: the destination with its NUL stays within `size` bytes.
char* CopyBounded(char* dst, const char* src, int32_t size);
char* AppendBounded(char* dst, const char* src, int32_t size);

// The process-wide 256-entry character map (not re-entrant).
void BuildCharMap(const char* from, const char* to);
void BuildCharSet(const char* chars, char mark);
char MapChar(char c);
int32_t TranslateChars(char* data, int32_t length, const char* from, const char* to);

// ";a;;b;" -> "a\0b\0\0": a separator list as NUL-terminated tokens ended by an empty token.
char* Tokenize(const char* text, const char* separators, char* out, int32_t size);

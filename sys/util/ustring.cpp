// String utilities on NUL-terminated 8-bit texts.
#include "ustring.h"

#include "uraise.h"

#include <stdlib.h>
#include <string.h>

static const char kModule[] = ".\\ustring";

static int32_t DigitValue(char c, int32_t radix) {
  if (c >= '0' && c <= '9') {
    const int32_t value = c - '0';
    return value < radix ? value : -1;
  }
  if (radix != 16 || !IsLetter(static_cast<unsigned char>(c))) return -1;
  if (IsLower(static_cast<unsigned char>(c))) c = ToUpperChar(c);
  return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

// "-42abc" -> -42 in radix 10; "-ff" -> 255 in radix 16 (the sign counts only in radix 10).
int32_t ParseInt(const char* text, int32_t radix) {
  if (radix != 2 && radix != 8 && radix != 10 && radix != 16) QV_RAISE(kErrUnsupported, radix);
  const bool negative = *text == '-';
  if (negative) text++;
  uint32_t value = 0;
  for (int32_t digit; (digit = DigitValue(*text, radix)) >= 0; text++) {
    value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
  }
  if (negative && radix == 10) value = 0u - value;
  return static_cast<int32_t>(value);
}

char* IntToText(int32_t value, char* buffer, int32_t radix) {
  if (radix == 10) {
    _itoa(value, buffer, 10);
  } else {
    _ultoa(static_cast<uint32_t>(value), buffer, radix);
    if (radix > 10) CharUpperBuffA(buffer, static_cast<DWORD>(strlen(buffer)));
  }
  return buffer;
}

int32_t IsLetter(int32_t c) { return IsCharAlphaA(static_cast<CHAR>(c)) ? 1 : 0; }

int32_t IsLower(int32_t c) { return IsCharLowerA(static_cast<CHAR>(c)) ? 1 : 0; }

int32_t IsDigit(int32_t c) {
  const int32_t low = c & 0xFF;
  return (low >= '0' && low <= '9') ? 1 : 0;
}

// CharUpperA takes a single character in the low word of its pointer argument.
char ToUpperChar(char c) {
  const uintptr_t single = static_cast<unsigned char>(c);
  return static_cast<char>(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(single))));
}

char* UpperText(char* text) {
  CharUpperBuffA(text, static_cast<DWORD>(strlen(text)));
  return text;
}

char* ReverseText(char* text) {
  for (char *low = text, *high = text + strlen(text) - 1; low < high; low++, high--) {
    const char c = *low;
    *low = *high;
    *high = c;
  }
  return text;
}

char* CopyBounded(char* dst, const char* src, int32_t size) {
  if (size < 1) QV_RAISE(kErrBadArgument, size);
  int32_t i = 0;
  for (; i < size - 1 && src[i]; i++) dst[i] = src[i];
  dst[i] = '\0';
  return dst;
}

char* AppendBounded(char* dst, const char* src, int32_t size) {
  const int32_t used = static_cast<int32_t>(strlen(dst));
  if (size - used - 1 > 0) CopyBounded(dst + used, src, size - used);
  return dst;
}

static int32_t gCharMap[256];

void BuildCharMap(const char* from, const char* to) {
  for (int32_t i = 0; i < 256; i++) gCharMap[i] = i;
  for (; *from; from++) {
    gCharMap[static_cast<unsigned char>(*from)] = static_cast<signed char>(*to);
    if (*to) to++;
  }
}

void BuildCharSet(const char* chars, char mark) {
  memset(gCharMap, 0, sizeof(gCharMap));
  for (; *chars; chars++) gCharMap[static_cast<unsigned char>(*chars)] = mark;
}

char MapChar(char c) { return static_cast<char>(gCharMap[static_cast<unsigned char>(c)] & 0xFF); }

int32_t TranslateChars(char* data, int32_t length, const char* from, const char* to) {
  BuildCharMap(from, to);
  int32_t kept = 0;
  for (int32_t i = 0; i < length; i++) {
    const char mapped = MapChar(data[i]);
    if (mapped != '\0') data[kept++] = mapped;
  }
  return kept;
}

char* Tokenize(const char* text, const char* separators, char* out, int32_t size) {
  if (size < 2) QV_RAISE(kErrBadArgument, size);
  BuildCharSet(separators, 1);
  char* at = out;
  char* const limit = out + size - 2;
  for (; *text && at < limit; text++) {
    if (MapChar(*text)) {
      if (at != out && at[-1] != '\0') *at++ = '\0';
    } else {
      *at++ = *text;
    }
  }
  at[0] = '\0';
  at[1] = '\0';
  return out;
}

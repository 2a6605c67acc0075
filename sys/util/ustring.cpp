// String utilities on NUL-terminated 8-bit texts.
#include "ustring.h"

#include "uintl.h"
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
  // The run-time conversion divides by the radix until nothing is left: radix 0 would fault and
  // radix 1 would never end.
  if (radix < 2 || radix > 36) {
    QV_RAISE(kErrUnsupported, radix);
    buffer[0] = '\0';  // a hook accepted the error
    return buffer;
  }
  if (radix == 10) {
    _itoa(value, buffer, 10);
  } else {
    _ultoa(static_cast<uint32_t>(value), buffer, radix);
    if (radix > 10) CharUpperBuffA(buffer, static_cast<DWORD>(strlen(buffer)));
  }
  return buffer;
}

// Appends to a text of bounded size, dropping what does not fit.
struct BoundedText {
  char* at;
  char* limit;  // the last byte, kept for the NUL

  void Add(char c) {
    if (at < limit) *at++ = c;
  }
  void Add(const char* text, int32_t count) {
    for (int32_t i = 0; i < count && text[i]; i++) Add(text[i]);
  }
};

char* FloatToText(double value, char* buffer, int32_t minFraction, int32_t maxFraction) {
  if (maxFraction > 15) maxFraction = 15;
  if (maxFraction < 0) maxFraction = 0;
  int32_t point = 0;
  int32_t negative = 0;
  // _fcvt answers the digits rounded to maxFraction fraction digits, without point or sign, in a
  // run-time buffer; `point` is where the decimal point goes, negative when it lies before them.
  const char* digits = _fcvt(value, maxFraction, &point, &negative);
  const int32_t digitCount = static_cast<int32_t>(strlen(digits));
  BoundedText out = {buffer, buffer + kFloatTextSize - 1};
  if (negative) out.Add(GetNegativeSign().CStr(), kFloatTextSize);
  int32_t used = 0;
  if (point >= 1) {
    // Very large values may come with fewer digits than places in front of the point.
    out.Add(digits, point);
    for (int32_t i = digitCount; i < point; i++) out.Add('0');
    used = point < digitCount ? point : digitCount;
  } else {
    out.Add('0');
  }
  out.Add(GetDecimalSeparator().CStr(), kFloatTextSize);
  const char* const fraction = out.at;  // the separator stays, whatever is removed below
  // A value too small for maxFraction digits comes with no digits and a point further left than
  // maxFraction (1e-5 with 2 digits: "" and -4). Its zeros stop at maxFraction ("0.00"): never
  // more fraction digits than were asked for.
  if (point < 0) {
    const int32_t zeros = -point < maxFraction ? -point : maxFraction;
    for (int32_t i = 0; i < zeros; i++) out.Add('0');
  }
  const int32_t remaining = digitCount - used;
  out.Add(digits + used, remaining);
  if (remaining > minFraction) {
    int32_t count = maxFraction;
    while (count > minFraction && out.at > fraction && out.at[-1] == '0') {
      out.at--;
      count--;
    }
  }
  *out.at = '\0';
  return buffer;
}

int32_t CompareText(const char* a, const char* b, int32_t ignoreNonSpace, LCID locale,
                    int32_t count, int32_t caseSensitive) {
  DWORD flags = caseSensitive ? 0 : NORM_IGNORECASE;
  if (ignoreNonSpace) flags |= NORM_IGNORENONSPACE;
  // An explicit count is cut at each text's NUL, so the system never reads past a shorter text.
  int32_t countA = -1;
  int32_t countB = -1;
  if (count >= 0) {
    countA = static_cast<int32_t>(strnlen(a, count));
    countB = static_cast<int32_t>(strnlen(b, count));
  }
  // CompareStringA answers CSTR_LESS_THAN (1), CSTR_EQUAL (2) or CSTR_GREATER_THAN (3), and 0
  // when it fails (an unknown locale or flag).
  const int result = CompareStringA(locale ? locale : GetLocaleId(), flags, a, countA, b, countB);
  if (result == 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, 0);
  return result - 2;
}

int32_t CompareTextExact(const char* a, const char* b, int32_t ignoreNonSpace, LCID locale) {
  return CompareText(a, b, ignoreNonSpace, locale, -1, 1);
}

int32_t CompareTextNoCase(const char* a, const char* b, int32_t ignoreNonSpace, LCID locale) {
  return CompareText(a, b, ignoreNonSpace, locale, -1, 0);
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
  return static_cast<char>(
      reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(single))));
}

char* UpperText(char* text) {
  CharUpperBuffA(text, static_cast<DWORD>(strlen(text)));
  return text;
}

char* ReverseText(char* text) {
  const size_t length = strlen(text);
  if (length < 2) return text;
  for (char *low = text, *high = text + length - 1; low < high; low++, high--) {
    const char c = *low;
    *low = *high;
    *high = c;
  }
  return text;
}

char* CopyBounded(char* dst, const char* src, int32_t size) {
  if (size < 1) return dst;  // no room even for the NUL
  int32_t i = 0;
  for (; i < size - 1 && src[i]; i++) dst[i] = src[i];
  dst[i] = '\0';
  return dst;
}

char* AppendBounded(char* dst, const char* src, int32_t size) {
  if (size < 1) return dst;
  // A destination not terminated within `size` has no room left.
  const int32_t used = static_cast<int32_t>(strnlen(dst, size));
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
  if (size < 2) {
    QV_RAISE(kErrBadArgument, size);
    return out;  // a hook accepted the error: no room for the two closing NULs
  }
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

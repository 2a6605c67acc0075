// The format engine: the placeholder tokenizer and parser over the state-table runner, the two
// passes over the format text, and the field handlers.
#include "uformat.h"

#include "MemoryStream.h"
#include "PointerStream.h"
#include "appinfolib.h"
#include "translate.h"
#include "uappinfo.h"
#include "udate.h"
#include "uintl.h"
#include "umem.h"
#include "uraise.h"
#include "ures.h"
#include "ustring.h"
#include "usttable.h"

#include <stdarg.h>
#include <string.h>

static const char kModule[] = ".\\uformat";

static const int32_t kArgumentCount = 16;
static const int32_t kMaxTokenLength = 15;
static const int32_t kMaxAlternative = 31;
// Integers and hexadecimal numbers are converted in buffers of this size.
static const int32_t kNumberSize = 256;
// A grouped floating-point text: up to kFloatTextSize characters, plus a separator of up to
// three characters in front of every third digit.
static const int32_t kGroupedSize = 4 * kFloatTextSize;

// ---------------------------------------------------------------------------------------------
// Texts of other services.

// The string-table string of a message number; the engine never asks for number 0.
static CString MessageText(int32_t number) {
  if (number == 0) return CString();
  return LoadResString(number);
}

// The binding's language code: "de", the code of the language folder found, else "en". Empty
// only when the binding could not be made and the error hook accepted that.
static CString AppLocale() {
  AppInfoLib* const binding = AppInfoLib::Instance();
  return binding ? binding->Language() : CString();
}

// ---------------------------------------------------------------------------------------------
// Tokenizer.

enum TokenClass : int32_t {
  kTokenOpen = 0,        // "<"
  kTokenComma = 1,       // ","
  kTokenMinus = 2,       // "-"
  kTokenColon = 3,       // ":"
  kTokenStar = 4,        // "*"
  kTokenDigits = 5,      // a run of decimal digits
  kTokenWord = 6,        // a run of letters
  kTokenPoint = 7,       // "."
  kTokenSlash = 8,       // "/"
  kTokenClose = 9,       // ">"
  kTokenOther = 10,      // any other character, and every escaped one that starts no run
  kTokenEndEscape = 11,  // a backslash that ends the text
  kTokenClassCount = 12,
};

enum CharKind : uint8_t { kKindOther = 0, kKindLetter = 1, kKindDigit = 2 };

// Letters are what IsCharAlphaA says for the code page, asked once per character: the system
// call costs more than the rest of a short format.
static uint8_t gCharKinds[256];
static int32_t gCharKindsKnown = 0;

static const uint8_t* CharKinds() {
  if (!gCharKindsKnown) {
    for (int32_t c = 0; c < 256; c++) {
      gCharKinds[c] = IsDigit(c) ? kKindDigit : (c != 0 && IsLetter(c)) ? kKindLetter : kKindOther;
    }
    gCharKindsKnown = 1;
  }
  return gCharKinds;
}

static int32_t SingleClass(uint8_t c) {
  switch (c) {
    case '<':
      return kTokenOpen;
    case ',':
      return kTokenComma;
    case '-':
      return kTokenMinus;
    case ':':
      return kTokenColon;
    case '*':
      return kTokenStar;
    case '.':
      return kTokenPoint;
    case '/':
      return kTokenSlash;
    case '>':
      return kTokenClose;
    default:
      return kTokenOther;
  }
}

// The tokens of a placeholder, read from the format text: `at` is the read position of the
// passes, `end` the text's end. A backslash makes the next character literal: inside a word or
// digit run, an escaped character of the run's own kind continues the run ("ab\cd" is one
// word); any other escaped character ends the run and is the next token, of class 10 ("12\>"
// is "12", then a literal ">").
class FormatTokens final : public TokenSource {
 public:
  FormatTokens(const char* text, int32_t length)
      : begin(reinterpret_cast<const uint8_t*>(text)),
        at(begin),
        end(begin + length),
        kinds(CharKinds()),
        tokenClass(kTokenOther),
        length(0) {
    token[0] = '\0';
  }

  QV_DESTROYING_DTOR(FormatTokens)
  int32_t AtEnd() override { return at >= end ? 1 : 0; }
  // Plain tokens are taken here: one character, or a run of at most 15 that no backslash
  // touches. Escapes, longer runs and the end of the text go to NextToken.
  int32_t Next() override {
    if (at >= end || *at == '\\') return NextToken();
    const uint8_t first = *at;
    const uint8_t kind = kinds[first];
    if (kind == kKindOther) {
      token[0] = static_cast<char>(first);
      length = 1;
      return Take(SingleClass(first), at + 1);
    }
    const uint8_t* p = at + 1;
    while (p < end && kinds[*p] == kind) p++;
    const int32_t run = static_cast<int32_t>(p - at);
    if (run > kMaxTokenLength || (p < end && *p == '\\')) return NextToken();
    for (int32_t i = 0; i < run; i++) token[i] = static_cast<char>(at[i]);
    length = run;
    return Take(kind == kKindLetter ? kTokenWord : kTokenDigits, p);
  }

  int32_t Offset() const { return static_cast<int32_t>(at - begin); }

  const uint8_t* const begin;
  const uint8_t* at;
  const uint8_t* const end;
  const uint8_t* const kinds;
  int32_t tokenClass;
  int32_t length;
  char token[kMaxTokenLength + 1];

 private:
  int32_t NextToken();
  int32_t Take(int32_t cls, const uint8_t* next) {
    token[length] = '\0';
    at = next;
    tokenClass = cls;
    return cls;
  }
};

int32_t FormatTokens::NextToken() {
  const uint8_t* p = at;
  length = 0;
  if (p >= end) {
    // Reading on past the text is refused as its stream refuses it (1008). The passes read
    // the bytes directly; the stream is made only for this.
    PointerStream text(const_cast<uint8_t*>(begin), static_cast<int32_t>(end - begin));
    text.SeekRead(text.Size());
    text.ReadByte();
    return Take(kTokenEndEscape, end);
  }
  uint8_t c = *p++;
  bool escaped = false;
  if (c == '\\') {
    if (p >= end) return Take(kTokenEndEscape, p);
    c = *p++;
    escaped = true;
  }
  const uint8_t kind = kinds[c];
  token[length++] = static_cast<char>(c);
  if (kind == kKindOther) return Take(escaped ? kTokenOther : SingleClass(c), p);
  int32_t runLength = 1;
  for (;;) {
    if (p < end && kinds[*p] == kind) {
      c = *p++;
      // cppcheck-suppress knownConditionTrueFalse ; p < end may hold while the kind differs
    } else if (end - p >= 2 && p[0] == '\\' && kinds[p[1]] == kind) {
      c = p[1];
      p += 2;
    } else {
      break;
    }
    if (runLength++ < kMaxTokenLength) token[length++] = static_cast<char>(c);
  }
  const int32_t cls = kind == kKindLetter ? kTokenWord : kTokenDigits;
  Take(cls, p);
  if (runLength > kMaxTokenLength) QV_RAISE(kErrTokenTooLong, runLength);
  return cls;
}

// ---------------------------------------------------------------------------------------------
// Per call state, the field table and the handlers.

// The first pass keeps this many parsed placeholders for the second, which parses again only
// those beyond them.
static const int32_t kKeptPlaceholders = 16;

struct KeptPlaceholder {
  FieldSpec field;
  int32_t end;           // offset in the text just past the ">"
  int32_t repeatedFlag;  // a flag given twice; raised when the second pass gets here
};

// What one call keeps: the placeholders parsed by the first pass, and for each argument number
// the byte count and field type of its last placeholder and the value taken from the list.
struct FormatCall {
  FieldSpec* target;     // where the parser's actions put the placeholder
  int32_t repeatedFlag;  // the first pass notes a repeated flag here instead of raising
  int32_t secondPass;
  uint32_t usedNumbers;  // bit n: some placeholder names argument number n
  int32_t byteCount[kArgumentCount];
  int32_t fieldType[kArgumentCount];
  uint64_t slots[kArgumentCount];
  FieldSpec field;  // placeholders beyond the kept ones, parsed again by the second pass
  int32_t keptCount;
  KeptPlaceholder kept[kKeptPlaceholders];
};

typedef void (*FieldHandler)(MemoryStream& out, FieldSpec& field, const void* argument);

struct FieldRow {
  const char* name;
  int32_t length;
  int32_t bytes;
  FieldHandler handler;
};

static int32_t ArgInt(const void* argument) {
  int32_t value;
  memcpy(&value, argument, sizeof(value));
  return value;
}

// Windows maps nothing in the lowest 64 KB, so a smaller value cannot point at a text or a
// date: it is taken as null. Such values arise when a format names one argument both as "c"
// (which keeps only the low byte) and as a pointer field.
static const uintptr_t kLowestAddress = 0x10000;

static const void* ArgPointer(const void* argument) {
  uintptr_t value;
  memcpy(&value, argument, sizeof(value));
  return value < kLowestAddress ? nullptr : reinterpret_cast<const void*>(value);
}

// Both outputs are memory streams: bytes that fit go straight to the cursor, and only a write
// that needs more room goes through Write, which grows the block or refuses (1065). A field's
// text is one write: a buffer that cannot take all of it takes none of it.
static void Emit(MemoryStream& out, const char* text, int32_t length) {
  if (length <= 0) return;
  uint8_t* const at = out.cursor;
  if (out.size - static_cast<int32_t>(at - out.base) < length) {
    out.Write(reinterpret_cast<const uint8_t*>(text), length);
    return;
  }
  for (int32_t i = 0; i < length; i++) at[i] = static_cast<uint8_t>(text[i]);
  out.cursor = at + length;
}

// Characters of the text and fill characters go out one by one: a buffer that fills up keeps
// every character that still fitted.
static void EmitChars(MemoryStream& out, const char* text, int32_t length) {
  if (length <= 0) return;
  const int32_t room = out.size - static_cast<int32_t>(out.cursor - out.base);
  const int32_t fits = room < 0 ? 0 : room < length ? room : length;
  Emit(out, text, fits);
  if (fits < length) out.Write(reinterpret_cast<const uint8_t*>(text + fits), length - fits);
}

static const char kSpaces[] = "                                                                ";
static const char kZeros[] = "0000000000000000000000000000000000000000000000000000000000000000";
static const int32_t kFillRun = sizeof(kSpaces) - 1;
static_assert(sizeof(kSpaces) == sizeof(kZeros), "fill runs of one length");

static void WriteFill(MemoryStream& out, char fill, int32_t count) {
  const char* const run = fill == '0' ? kZeros : kSpaces;
  while (count > 0) {
    const int32_t n = count < kFillRun ? count : kFillRun;
    EmitChars(out, run, n);
    count -= n;
  }
}

static int32_t Width(const FieldSpec& field) {
  return field.width < kMaxFieldWidth ? field.width : kMaxFieldWidth;
}

// A field's text with `pad` fill characters in front of it or, when `left`, behind it. When
// all of it fits, it goes to the cursor in one piece; otherwise fill and text go out as they
// do one by one (the fill character by character, the text in one write).
static void EmitField(MemoryStream& out, const char* text, int32_t length, char fill, int32_t pad,
                      bool left) {
  if (pad < 0) pad = 0;
  uint8_t* const at = out.cursor;
  if (out.size - static_cast<int32_t>(at - out.base) >= pad + length) {
    uint8_t* const to = left ? at : at + pad;
    for (int32_t i = 0; i < length; i++) to[i] = static_cast<uint8_t>(text[i]);
    uint8_t* const fillAt = left ? at + length : at;
    for (int32_t i = 0; i < pad; i++) fillAt[i] = static_cast<uint8_t>(fill);
    out.cursor = at + pad + length;
    return;
  }
  if (left) {
    Emit(out, text, length);
    WriteFill(out, fill, pad);
  } else {
    WriteFill(out, fill, pad);
    Emit(out, text, length);
  }
}

// Texts: the fill is "0" with zero fill, else a space, on whichever side the padding goes.
static void WritePadded(MemoryStream& out, const FieldSpec& field, const char* text,
                        int32_t length) {
  EmitField(out, text, length, (field.flags & kFieldZeroFill) ? '0' : ' ', Width(field) - length,
            (field.flags & kFieldLeft) != 0);
}

// "abc" with precision 2 -> "ab"; padded to the width as texts are.
static void WriteTextField(MemoryStream& out, const FieldSpec& field, const char* text,
                           int32_t length) {
  if (field.precision > 0 && field.precision < length) length = field.precision;
  WritePadded(out, field, text, length);
}

static void WriteTextField(MemoryStream& out, const FieldSpec& field, const CString& text) {
  WriteTextField(out, field, text.CStr(), text.Length());
}

// "1234567" -> "1,234,567"; "-123456" -> "-123,456": the locale's separator in front of every
// complete group of three digits that has more digits to its left. Texts of at most three
// characters stay as they are. Answers the length written into `out` (at most size - 1).
static int32_t GroupDigits(const char* text, int32_t length, char* out, int32_t size) {
  int32_t written = 0;
  auto add = [&](char c) {
    if (written < size - 1) out[written++] = c;
  };
  if (length <= 3) {
    for (int32_t i = 0; i < length; i++) add(text[i]);
    out[written] = '\0';
    return written;
  }
  const CString separator = GetThousandSeparator();
  const char* const mark = separator.CStr();
  const int32_t sign = text[0] == '-' ? 1 : 0;
  if (sign) add('-');
  const int32_t digits = length - sign;
  for (int32_t i = 0; i < digits; i++) {
    if (i > 0 && (digits - i) % 3 == 0) {
      for (const char* m = mark; *m; m++) add(*m);
    }
    add(text[sign + i]);
  }
  out[written] = '\0';
  return written;
}

// 1234 -> "1234", -5 -> "-5": what IntToText gives in radix 10, without the run-time call.
static int32_t DecimalText(int32_t value, char* out) {
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char digits[10];
  int32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  int32_t length = 0;
  if (value < 0) out[length++] = '-';
  while (count > 0) out[length++] = digits[--count];
  out[length] = '\0';
  return length;
}

// -1 -> "FFFFFFFF": the 32-bit pattern, upper-case letters, no prefix (IntToText in radix 16).
static int32_t HexText(uint32_t value, char* out) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  char digits[8];
  int32_t count = 0;
  do {
    digits[count++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value);
  int32_t length = 0;
  while (count > 0) out[length++] = digits[--count];
  out[length] = '\0';
  return length;
}

// Integers: grouped with the group flag unless hexadecimal; the precision is ignored.
// Left-justified, the padding is always spaces; otherwise "0" with zero fill goes in front of
// everything, a minus sign included: -5 in width 4 -> "00-5".
static void WriteNumberText(MemoryStream& out, const FieldSpec& field, const char* text,
                            int32_t length) {
  char grouped[kNumberSize];
  if ((field.flags & kFieldGroup) && !(field.flags & kFieldHex)) {
    length = GroupDigits(text, length, grouped, sizeof(grouped));
    text = grouped;
  }
  const bool left = (field.flags & kFieldLeft) != 0;
  const char fill = !left && (field.flags & kFieldZeroFill) ? '0' : ' ';
  EmitField(out, text, length, fill, Width(field) - length, left);
}

static void WriteDecimal(MemoryStream& out, const FieldSpec& field, int32_t value) {
  char text[kNumberSize];
  const int32_t length = DecimalText(value, text);
  WriteNumberText(out, field, text, length);
}

static void DecimalField(MemoryStream& out, FieldSpec& field, const void* argument) {
  WriteDecimal(out, field, ArgInt(argument));
}

static void HexField(MemoryStream& out, FieldSpec& field, const void* argument) {
  field.flags |= kFieldHex;
  char text[kNumberSize];
  const int32_t length = HexText(static_cast<uint32_t>(ArgInt(argument)), text);
  WriteNumberText(out, field, text, length);
}

// A null pointer prints as the empty text (padding still applies), and so does any value in
// the lowest 64 KB. With a precision only that many characters are looked at, so a long text
// is not measured in full.
static void TextField(MemoryStream& out, FieldSpec& field, const void* argument) {
  const char* text = static_cast<const char*>(ArgPointer(argument));
  if (!text) text = "";
  const int32_t length = field.precision > 0 ? static_cast<int32_t>(strnlen(text, field.precision))
                                             : static_cast<int32_t>(strlen(text));
  WriteTextField(out, field, text, length);
}

static void MessageField(MemoryStream& out, FieldSpec& field, const void* argument) {
  WriteTextField(out, field, MessageText(ArgInt(argument)));
}

// "12." for 12.25 without precision, "3.14" for 3.14159 with precision 2: the fixed-point text
// with the locale's sign and separator. Padded as texts are; the precision does not cut it.
static void WriteFloat(MemoryStream& out, FieldSpec& field, double value) {
  const int32_t fraction = field.precision < 15 ? field.precision : 15;
  char text[kFloatTextSize];
  FloatToText(value, text, fraction, fraction);
  int32_t length = static_cast<int32_t>(strnlen(text, sizeof(text)));
  if (field.flags & kFieldGroup) {
    char grouped[kGroupedSize];
    const CString separator = GetDecimalSeparator();
    const char* point = strchr(text, separator.CStr()[0]);
    const int32_t whole = point ? static_cast<int32_t>(point - text) : length;
    int32_t n = GroupDigits(text, whole, grouped, sizeof(grouped));
    const int32_t rest = length - whole;
    if (n + rest < static_cast<int32_t>(sizeof(grouped))) {
      memcpy(grouped + n, text + whole, rest + 1);
      n += rest;
    }
    WritePadded(out, field, grouped, n);
    return;
  }
  WritePadded(out, field, text, length);
}

// "f" holds a single-precision bit pattern in its 32-bit argument.
static void FloatField(MemoryStream& out, FieldSpec& field, const void* argument) {
  float value;
  memcpy(&value, argument, sizeof(value));
  WriteFloat(out, field, static_cast<double>(value));
}

static void DoubleField(MemoryStream& out, FieldSpec& field, const void* argument) {
  double value;
  memcpy(&value, argument, sizeof(value));
  WriteFloat(out, field, value);
}

// A null DateTime pointer prints as the empty text.
static void WriteDate(MemoryStream& out, FieldSpec& field, const void* argument,
                      CString (DateTime::*text)() const) {
  const DateTime* date = static_cast<const DateTime*>(ArgPointer(argument));
  WriteTextField(out, field, date ? (date->*text)() : CString());
}

static void ShortDateField(MemoryStream& out, FieldSpec& field, const void* argument) {
  WriteDate(out, field, argument, &DateTime::ShortDate);
}

static void ShortTimeField(MemoryStream& out, FieldSpec& field, const void* argument) {
  WriteDate(out, field, argument, &DateTime::ShortTime);
}

static void MediumDateField(MemoryStream& out, FieldSpec& field, const void* argument) {
  WriteDate(out, field, argument, &DateTime::MediumDate);
}

static void LongDateField(MemoryStream& out, FieldSpec& field, const void* argument) {
  WriteDate(out, field, argument, &DateTime::LongDate);
}

static void LongTimeField(MemoryStream& out, FieldSpec& field, const void* argument) {
  WriteDate(out, field, argument, &DateTime::LongTime);
}

static void ShortDayField(MemoryStream& out, FieldSpec& field, const void* argument) {
  WriteTextField(out, field, GetDayName(ArgInt(argument), 1));
}

static void DayField(MemoryStream& out, FieldSpec& field, const void* argument) {
  WriteTextField(out, field, GetDayName(ArgInt(argument), 0));
}

static void ShortMonthField(MemoryStream& out, FieldSpec& field, const void* argument) {
  WriteTextField(out, field, GetMonthName(ArgInt(argument), 1));
}

static void MonthField(MemoryStream& out, FieldSpec& field, const void* argument) {
  WriteTextField(out, field, GetMonthName(ArgInt(argument), 0));
}

// 2004 -> "04": the signed remainder by 100, always zero-filled to at least two places.
static void TwoDigitYearField(MemoryStream& out, FieldSpec& field, const void* argument) {
  field.flags |= kFieldZeroFill;
  if (field.width < 2) field.width = 2;
  WriteDecimal(out, field, ArgInt(argument) % 100);
}

// 0 and 12 -> "12", 13 -> "1".
static void TwelveHourField(MemoryStream& out, FieldSpec& field, const void* argument) {
  const int32_t hour = ArgInt(argument) % 12;
  WriteDecimal(out, field, hour == 0 ? 12 : hour);
}

static void TimeMarkerField(MemoryStream& out, FieldSpec& field, const void* argument) {
  WriteTextField(out, field, GetTimeMarker(ArgInt(argument)));
}

// The low byte is all that was taken; a NUL character prints as the empty text.
static void CharField(MemoryStream& out, FieldSpec& field, const void* argument) {
  const char c = static_cast<char>(ArgInt(argument) & 0xFF);
  WriteTextField(out, field, &c, c ? 1 : 0);
}

static void OneOfField(MemoryStream& out, FieldSpec& field, const void* argument) {
  const char* text = ArgInt(argument) != 0 ? field.second : field.first;
  WriteTextField(out, field, text, static_cast<int32_t>(strlen(text)));
}

static void PluralField(MemoryStream& out, FieldSpec& field, const void* argument) {
  const char* text = ArgInt(argument) == 1 ? field.first : field.second;
  WriteTextField(out, field, text, static_cast<int32_t>(strlen(text)));
}

// Above 10 a number; 10 or less (negative values too) the text of message 1008 + value.
static void NumberWordField(MemoryStream& out, FieldSpec& field, const void* argument) {
  const int32_t value = ArgInt(argument);
  if (value > 10) {
    WriteDecimal(out, field, value);
    return;
  }
  const int32_t number =
      static_cast<int32_t>(static_cast<uint32_t>(kErrBadArgument) + static_cast<uint32_t>(value));
  WriteTextField(out, field, MessageText(number));
}

static void AppNameField(MemoryStream& out, FieldSpec& field, const void*) {
  WriteTextField(out, field, GetAppName());
}

static void AppVersionField(MemoryStream& out, FieldSpec& field, const void*) {
  WriteTextField(out, field, GetAppVersion());
}

static void OemVendorField(MemoryStream& out, FieldSpec& field, const void*) {
  WriteTextField(out, field, GetOemVendor());
}

static void AppLocaleField(MemoryStream& out, FieldSpec& field, const void*) {
  WriteTextField(out, field, AppLocale());
}

static void AppLocaleNameField(MemoryStream& out, FieldSpec& field, const void*) {
  WriteTextField(out, field, GetLanguageName(AppLocale()));
}

static void BuildYearField(MemoryStream& out, FieldSpec& field, const void*) {
  const DateTime built = GetBuildTime();
  WriteDecimal(out, field, built.year);
}

static void BuildDateField(MemoryStream& out, FieldSpec& field, const void*) {
  const DateTime built = GetBuildTime();
  WriteTextField(out, field, built.LongDate());
}

static void BuildTimeField(MemoryStream& out, FieldSpec& field, const void*) {
  const DateTime built = GetBuildTime();
  WriteTextField(out, field, built.LongTime());
}

#define QV_FIELD(name, bytes, handler) {name, sizeof(name) - 1, bytes, handler}

// Row number = fieldType.
static const FieldRow kFields[] = {
    QV_FIELD("d", 4, DecimalField),                    // 0
    QV_FIELD("ld", 4, DecimalField),                   // 1
    QV_FIELD("x", 4, HexField),                        // 2
    QV_FIELD("lx", 4, HexField),                       // 3
    QV_FIELD("s", 4, TextField),                       // 4
    QV_FIELD("r", 4, MessageField),                    // 5
    QV_FIELD("f", 4, FloatField),                      // 6
    QV_FIELD("lf", 8, DoubleField),                    // 7
    QV_FIELD("sdate", 4, ShortDateField),              // 8
    QV_FIELD("stime", 4, ShortTimeField),              // 9
    QV_FIELD("mdate", 4, MediumDateField),             // 10
    QV_FIELD("ldate", 4, LongDateField),               // 11
    QV_FIELD("ltime", 4, LongTimeField),               // 12
    QV_FIELD("dd", 4, ShortDayField),                  // 13
    QV_FIELD("ddd", 4, DayField),                      // 14
    QV_FIELD("mm", 4, ShortMonthField),                // 15
    QV_FIELD("mmm", 4, MonthField),                    // 16
    QV_FIELD("yy", 4, TwoDigitYearField),              // 17
    QV_FIELD("yyy", 4, DecimalField),                  // 18
    QV_FIELD("hh", 4, TwelveHourField),                // 19
    QV_FIELD("hhh", 4, DecimalField),                  // 20
    QV_FIELD("am", 4, TimeMarkerField),                // 21
    QV_FIELD("c", 1, CharField),                       // 22
    QV_FIELD("oneof", 4, OneOfField),                  // 23
    QV_FIELD("plural", 4, PluralField),                // 24
    QV_FIELD("num", 4, NumberWordField),               // 25
    QV_FIELD("appname", 0, AppNameField),              // 26
    QV_FIELD("appver", 0, AppVersionField),            // 27
    QV_FIELD("oemvendor", 0, OemVendorField),          // 28
    QV_FIELD("applocale", 0, AppLocaleField),          // 29
    QV_FIELD("applocalename", 0, AppLocaleNameField),  // 30
    QV_FIELD("buildyyy", 0, BuildYearField),           // 31
    QV_FIELD("buildldate", 0, BuildDateField),         // 32
    QV_FIELD("buildltime", 0, BuildTimeField),         // 33
};

#undef QV_FIELD

static const int32_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);
static_assert(sizeof(kFields) / sizeof(kFields[0]) == 34, "the field table has 34 rows");

// Field names by hash, with linear probing: one compare finds almost every name (these factors
// leave one collision among the 34 names). Built from the field table at the first lookup.
static const int32_t kNameSlots = 64;
static_assert(kNameSlots > 34, "a free slot ends every probe");
static int8_t gFieldByName[kNameSlots];
static int32_t gFieldByNameKnown = 0;

static int32_t NameSlot(const char* name, int32_t length) {
  const uint8_t* const n = reinterpret_cast<const uint8_t*>(name);
  return static_cast<int32_t>(
      (n[0] * 3u + n[length - 1] * 5u + n[length / 2] * 26u + static_cast<uint32_t>(length) * 25u) &
      (kNameSlots - 1));
}

static void IndexFieldNames() {
  memset(gFieldByName, -1, sizeof(gFieldByName));
  for (int32_t row = 0; row < kFieldCount; row++) {
    int32_t slot = NameSlot(kFields[row].name, kFields[row].length);
    while (gFieldByName[slot] >= 0) slot = (slot + 1) & (kNameSlots - 1);
    gFieldByName[slot] = static_cast<int8_t>(row);
  }
  gFieldByNameKnown = 1;
}

// Exact, case-sensitive; -1 when no row has the name.
static int32_t FindField(const char* name, int32_t length) {
  if (length < 1) return -1;
  if (!gFieldByNameKnown) IndexFieldNames();
  for (int32_t slot = NameSlot(name, length);; slot = (slot + 1) & (kNameSlots - 1)) {
    const int32_t row = gFieldByName[slot];
    if (row < 0) return -1;
    if (kFields[row].length != length) continue;
    const char* const candidate = kFields[row].name;
    int32_t i = 0;
    while (i < length && candidate[i] == name[i]) i++;
    if (i == length) return row;
  }
}

// ---------------------------------------------------------------------------------------------
// The placeholder parser: states, transitions and actions.

enum PlaceholderState : int32_t {
  kStateText = 0,
  kStateOpened = 1,  // "<" read
  kStateFlag = 2,
  kStateArgument = 3,
  kStateName = 4,
  kStateWidth = 5,
  kStatePoint = 6,
  kStatePrecision = 7,
  kStateAlternatives = 8,
  kStateClosed = 9,  // ">" read: the final state
  kStateCount = 10,
};

// Next state by state (rows) and token class (columns); kNo: the token is not allowed.
static const int8_t kNo = -1;
// clang-format off
static const int8_t kTransitions[kStateCount][kTokenClassCount] = {
    //  <    ,    -    :    *    09   az   .    /    >    any  \ at the end
    {   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   9 },  // 0 text
    { kNo,   2,   2,   2,   3,   3, kNo, kNo, kNo, kNo, kNo, kNo },  // 1 "<"
    { kNo,   2,   2,   2,   3,   3, kNo, kNo, kNo, kNo, kNo, kNo },  // 2 flag
    { kNo, kNo, kNo, kNo, kNo, kNo,   4, kNo, kNo, kNo, kNo, kNo },  // 3 argument
    { kNo, kNo, kNo, kNo, kNo,   5, kNo,   6,   8,   9, kNo, kNo },  // 4 name
    { kNo, kNo, kNo, kNo, kNo, kNo, kNo,   6,   8,   9, kNo, kNo },  // 5 width
    { kNo, kNo, kNo, kNo, kNo,   7, kNo, kNo, kNo,   9, kNo, kNo },  // 6 "."
    { kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo,   8,   9, kNo, kNo },  // 7 precision
    { kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo,   9, kNo, kNo },  // 8 alternatives
    {   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   9 },  // 9 ">"
};
// clang-format on

static FormatCall& CallOf(void* context) { return *static_cast<FormatCall*>(context); }
static FieldSpec& SpecOf(void* context) { return *CallOf(context).target; }
static FormatTokens& TokensOf(TokenSource& source) { return static_cast<FormatTokens&>(source); }

// The digit run has at most 15 digits, so its value in 64 bits is exact; one beyond 32 bits is
// refused (1073) instead of wrapping into a small number.
static int32_t TokenNumber(const FormatTokens& tokens) {
  int64_t value = 0;
  for (int32_t i = 0; i < tokens.length; i++) value = value * 10 + (tokens.token[i] - '0');
  if (value > INT32_MAX) QV_RAISE_RETURN_VALUE(kErrFormatBad, tokens.length, 0);
  return static_cast<int32_t>(value);
}

// A repeated flag is an error of the second pass, after the output in front of its placeholder
// has been written: the first pass only notes it.
static void FlagAction(TokenSource& source, void* context) {
  FormatCall& call = CallOf(context);
  FieldSpec& field = *call.target;
  const int32_t cls = TokensOf(source).tokenClass;
  const uint32_t bit = cls == kTokenComma   ? kFieldGroup
                       : cls == kTokenMinus ? kFieldLeft
                                            : kFieldNoOutput;
  if (field.flags & bit) {
    if (!call.secondPass) {
      call.repeatedFlag = static_cast<int32_t>(bit);
      return;
    }
    QV_RAISE_RETURN(kErrFormatBad, static_cast<int32_t>(bit));
  }
  field.flags |= bit;
}

static void ArgumentAction(TokenSource& source, void* context) {
  FieldSpec& field = SpecOf(context);
  const FormatTokens& tokens = TokensOf(source);
  if (tokens.tokenClass == kTokenStar) {
    field.argIndex = -1;
    return;
  }
  const int32_t number = TokenNumber(tokens);
  if (number >= kArgumentCount) QV_RAISE_RETURN(kErrArgumentNumber, number);
  field.argIndex = number;
}

static void NameAction(TokenSource& source, void* context) {
  FormatCall& call = CallOf(context);
  FieldSpec& field = *call.target;
  const FormatTokens& tokens = TokensOf(source);
  const int32_t row = FindField(tokens.token, tokens.length);
  if (row < 0) QV_RAISE_RETURN(kErrFormatBad, 0);
  field.fieldType = row;
  const int32_t argIndex = field.argIndex;
  if (argIndex >= 0 && argIndex < kArgumentCount) {
    call.usedNumbers |= 1u << argIndex;
    call.byteCount[argIndex] = kFields[row].bytes;
    call.fieldType[argIndex] = row;
  }
}

static void WidthAction(TokenSource& source, void* context) {
  FieldSpec& field = SpecOf(context);
  const FormatTokens& tokens = TokensOf(source);
  const int32_t width = TokenNumber(tokens);
  field.width = width < kMaxFieldWidth ? width : kMaxFieldWidth;
  if (tokens.token[0] == '0') field.flags |= kFieldZeroFill;
}

static void PrecisionAction(TokenSource& source, void* context) {
  SpecOf(context).precision = TokenNumber(TokensOf(source));
}

// "/no/yes/": every token up to the next "/" goes to `first`, up to the one after to `second`,
// each cut at 31 characters. A text that ends in here raises 1008 from the stream.
static void AlternativesAction(TokenSource& source, void* context) {
  FieldSpec& field = SpecOf(context);
  FormatTokens& tokens = TokensOf(source);
  field.first[0] = '\0';
  field.second[0] = '\0';
  char* target = field.first;
  int32_t used = 0;
  for (;;) {
    const bool atEnd = tokens.AtEnd() != 0;
    const int32_t cls = tokens.Next();
    if (atEnd) return;  // an error hook accepted the read past the end
    if (cls == kTokenSlash) {
      if (target == field.second) return;
      target = field.second;
      used = 0;
      continue;
    }
    for (int32_t i = 0; i < tokens.length && used < kMaxAlternative; i++) {
      target[used++] = tokens.token[i];
    }
    target[used] = '\0';
  }
}

static const StateAction kActions[kStateCount] = {
    nullptr,     nullptr, FlagAction,      ArgumentAction,     NameAction,
    WidthAction, nullptr, PrecisionAction, AlternativesAction, nullptr,
};

class PlaceholderTable final : public StateTable {
 public:
  QV_DESTROYING_DTOR(PlaceholderTable)
  int32_t NextState(int32_t state, int32_t tokenClass) override {
    if (state < 0 || state >= kStateCount || tokenClass < 0 || tokenClass >= kTokenClassCount) {
      return -1;
    }
    return kTransitions[state][tokenClass];
  }
  StateAction Action(int32_t state) override {
    return state >= 0 && state < kStateCount ? kActions[state] : nullptr;
  }
};

// Parses the placeholder whose "<" was just read into `field`. A text that ends before the ">"
// is refused with 1011, like any other token the table does not allow there: an incomplete
// placeholder never reaches its field. Answers whether the placeholder is complete.
static bool ParsePlaceholder(FormatCall& call, FormatTokens& tokens, FieldSpec& field) {
  field.argIndex = -1;
  field.fieldType = -1;
  field.width = 0;
  field.precision = 0;
  field.flags = 0;
  field.first[0] = '\0';
  field.second[0] = '\0';
  call.target = &field;
  call.repeatedFlag = 0;
  PlaceholderTable table;
  StateMachine machine(&table);
  machine.Run(tokens, &call, kStateOpened, kStateClosed);
  if (machine.currentState != kStateClosed) {
    QV_RAISE_RETURN_VALUE(kErrBadToken, machine.currentState, false);
  }
  return field.fieldType >= 0;
}

// ---------------------------------------------------------------------------------------------
// The two passes.

// The next backslash or "<" at or after `at`, or `end`.
static const uint8_t* NextSpecial(const uint8_t* at, const uint8_t* end) {
  while (at < end && *at != '<' && *at != '\\') at++;
  return at;
}

// Every syntax error, overlong token, bad argument number and unknown name is raised here,
// before any argument is taken.
static void CollectPlaceholders(FormatCall& call, FormatTokens& tokens) {
  const uint8_t* const end = tokens.end;
  while (tokens.at < end) {
    const uint8_t* at = NextSpecial(tokens.at, end);
    if (at >= end) break;
    if (*at == '\\') {
      tokens.at = end - at >= 2 ? at + 2 : end;
      continue;
    }
    tokens.at = at + 1;
    if (call.keptCount < kKeptPlaceholders) {
      KeptPlaceholder& kept = call.kept[call.keptCount];
      ParsePlaceholder(call, tokens, kept.field);
      kept.end = tokens.Offset();
      kept.repeatedFlag = call.repeatedFlag;
      call.keptCount++;
    } else {
      ParsePlaceholder(call, tokens, call.field);
    }
  }
}

// Numbers that no placeholder names take nothing; a number whose last field takes 0 bytes reads
// as zero wherever an earlier placeholder prints it.
static void TakeArguments(FormatCall& call, va_list args) {
  for (int32_t i = 0; i < kArgumentCount && (call.usedNumbers >> i) != 0; i++) {
    if (!(call.usedNumbers & (1u << i))) continue;
    switch (call.byteCount[i]) {
      case 1:
        call.slots[i] = va_arg(args, uint32_t) & 0xFF;
        break;
      case 4:
        call.slots[i] = va_arg(args, uint32_t);
        break;
      case 8:
        call.slots[i] = va_arg(args, uint64_t);
        break;
      default:
        call.slots[i] = 0;
        break;
    }
  }
}

// A "*" placeholder reads zeros, as wide as the widest field.
static const uint64_t kNoArgument = 0;

static void WritePlaceholders(FormatCall& call, FormatTokens& tokens, MemoryStream& out) {
  call.secondPass = 1;
  tokens.at = tokens.begin;
  const uint8_t* const end = tokens.end;
  int32_t index = 0;
  while (tokens.at < end) {
    const uint8_t* at = NextSpecial(tokens.at, end);
    EmitChars(out, reinterpret_cast<const char*>(tokens.at), static_cast<int32_t>(at - tokens.at));
    if (at >= end) break;
    if (*at == '\\') {
      // A backslash that ends the text writes nothing.
      if (end - at >= 2) Emit(out, reinterpret_cast<const char*>(at + 1), 1);
      tokens.at = end - at >= 2 ? at + 2 : end;
      continue;
    }
    FieldSpec* field = &call.field;
    if (index < call.keptCount) {
      KeptPlaceholder& kept = call.kept[index];
      if (kept.repeatedFlag) QV_RAISE_RETURN(kErrFormatBad, kept.repeatedFlag);
      field = &kept.field;
      tokens.at = tokens.begin + kept.end;
    } else {
      tokens.at = at + 1;
      if (!ParsePlaceholder(call, tokens, *field)) return;
    }
    index++;
    // A kept placeholder without a field is one whose error an error hook accepted.
    if (field->fieldType < 0 || (field->flags & kFieldNoOutput)) continue;
    const void* argument = field->argIndex >= 0 ? &call.slots[field->argIndex] : &kNoArgument;
    kFields[field->fieldType].handler(out, *field, argument);
  }
}

// ---------------------------------------------------------------------------------------------
// Entry points.

// The two passes over `text` into `out`, with the tokenizer they share.
static void FormatPasses(const char* text, MemoryStream& out, va_list args) {
  // Only what the passes read before writing is set here: byte counts and values are filled
  // for the numbers in usedNumbers, each placeholder's field by its parse.
  FormatCall call;
  call.secondPass = 0;
  call.usedNumbers = 0;
  call.keptCount = 0;
  FormatTokens tokens(text, static_cast<int32_t>(strlen(text)));
  CollectPlaceholders(call, tokens);
  TakeArguments(call, args);
  WritePlaceholders(call, tokens, out);
}

// Into the caller's buffer. Nothing here needs freeing, so no frame of its own: an error goes
// on to the caller's frame, which destroys the streams on its way.
static void* FormatToBuffer(const char* text, char* buffer, va_list args) {
  // Whatever happens below, the buffer holds a NUL within its 256 bytes.
  buffer[kFormatBufferSize - 1] = '\0';
  PointerStream out(buffer, kFormatBufferSize - 1);
  FormatPasses(text, out, args);
  out.Truncate();
  buffer[out.Tell()] = '\0';
  return buffer;
}

// Into a handle, resized to the text and its NUL and left unlocked.
static void* FormatToHandle(const char* text, MemHandle handle, va_list args) {
  int32_t written = 0;
  {
    BlockStream out(handle);
    FormatPasses(text, out, args);
    written = out.Tell();
  }
  MemReallocHandle(handle, written + 1);
  // The size is asked again: an error hook may have accepted a refused resize.
  if (MemHandleSize(handle) > written) static_cast<char*>(*handle)[written] = '\0';
  return handle;
}

// Into a handle made here, freed again when an error passes.
static void* FormatToNewHandle(const char* text, va_list args) {
  MemHandle volatile created = nullptr;
  void* volatile result = nullptr;
  QV_TRY(frame) {
    created = MemAllocHandle(kFormatBufferSize);
    result = FormatToHandle(text, created, args);
  } QV_ON_ERROR(frame) {
    MemFreeHandle(created);
  }
  QV_END_TRY(frame);
  return result;
}

// The engine for a format text (null counts as empty) and one checked output.
static void* RunEngine(int32_t flags, void* output, const char* text, va_list args) {
  if (!text) text = "";
  if (flags & kFormatToBuffer) return FormatToBuffer(text, static_cast<char*>(output), args);
  if (output) return FormatToHandle(text, static_cast<MemHandle>(output), args);
  return FormatToNewHandle(text, args);
}

// Chooses output and format; a message number's text is fetched here and lives until the engine
// is done with it (an error passing through destroys it with the caller's frame).
static void* StartEngine(int32_t flags, void* output, const char* text, int32_t number,
                         va_list args) {
  if (!(flags & (kFormatToBuffer | kFormatToHandle))) {
    QV_RAISE_RETURN_VALUE(kErrFormatNoOutput, flags, nullptr);
  }
  if (flags & kFormatToBuffer) {
    if (!output) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, nullptr);
  } else if (output && !IsHandle(static_cast<MemHandle>(output))) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, nullptr);
  }
  if (flags & kFormatText) return RunEngine(flags, output, text, args);
  if (!(flags & kFormatMessage)) QV_RAISE_RETURN_VALUE(kErrFormatBad, flags, nullptr);
  const CString message = MessageText(number);
  return RunEngine(flags, output, message.CStr(), args);
}

void* FormatCore(int32_t flags, ...) {
  va_list args;
  va_start(args, flags);
  void* const output = va_arg(args, void*);
  const char* text = nullptr;
  int32_t number = 0;
  if (flags & kFormatText) {
    text = va_arg(args, const char*);
  } else if (flags & kFormatMessage) {
    number = va_arg(args, int32_t);
  }
  void* result;
  if (flags & kFormatArgList) {
    // `given` is the caller's started list, copied before use.
    // cppcheck-suppress va_list_usedBeforeStarted
    va_list given = va_arg(args, va_list);
    va_list callerArgs;
    // cppcheck-suppress va_list_usedBeforeStarted
    va_copy(callerArgs, given);
    result = StartEngine(flags, output, text, number, callerArgs);
    va_end(callerArgs);
  } else {
    result = StartEngine(flags, output, text, number, args);
  }
  va_end(args);
  return result;
}

// The handle's text as a string; the handle is freed also when the copy fails. The string
// adopts a block of exactly the text's size, which is freed here if the adoption fails.
static CString TakeText(MemHandle handle) {
  CString result;
  if (!handle) return result;  // an error hook accepted the error
  char* volatile block = nullptr;
  QV_TRY(frame) {
    const int32_t length = MemHandleSize(handle) - 1;
    if (length > 0) {
      block = static_cast<char*>(MemAlloc(length + 1));
      MemCopy(block, *handle, length + 1);
      result.AdoptText(block);
      block = nullptr;
    }
  } QV_FINALLY(frame) {
    MemFree(block);
    MemFreeHandle(handle);
  }
  QV_END_TRY(frame);
  return result;
}

CString FormatText(const char* text, ...) {
  if (!text || !*text) return CString();
  va_list args;
  va_start(args, text);
  void* const handle =
      FormatCore(kFormatToHandle | kFormatText | kFormatArgList, nullptr, text, args);
  va_end(args);
  return TakeText(static_cast<MemHandle>(handle));
}

CString FormatMsg(int32_t messageNumber, ...) {
  if (messageNumber == 0) return CString();
  va_list args;
  va_start(args, messageNumber);
  void* const handle =
      FormatCore(kFormatToHandle | kFormatMessage | kFormatArgList, nullptr, messageNumber, args);
  va_end(args);
  return TakeText(static_cast<MemHandle>(handle));
}

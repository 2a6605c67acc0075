// The format engine: fills texts such as "<0hhh02>:<1d02>:<2d02> <3s> " with numbered arguments
// and named values of the application, into a caller's buffer or a memory handle.
#pragma once

#include "cstring.h"

// FormatCore's flags: one output, one format, and how the arguments come.
enum FormatFlag : int32_t {
  kFormatToBuffer = 0x01,  // output: a caller's buffer of kFormatBufferSize bytes
  kFormatToHandle = 0x08,  // output: a memory handle, or null for a new one of 256 bytes
  kFormatText = 0x10,      // format: a text pointer
  kFormatMessage = 0x40,   // format: a 32-bit message number, 0 for the empty text
  kFormatArgList = 0x80,   // arguments: one va_list of the caller instead of the values
};

// A buffer output holds at most 255 characters and the NUL.
static const int32_t kFormatBufferSize = 256;
// Padding never makes one field wider than this: a crafted width cannot ask for gigabytes.
static const int32_t kMaxFieldWidth = 65535;

// FieldSpec.flags.
enum FieldFlag : uint32_t {
  kFieldGroup = 0x01,     // ","
  kFieldLeft = 0x02,      // "-"
  kFieldZeroFill = 0x04,  // the width starts with "0"
  kFieldNoOutput = 0x08,  // ":": the argument is taken, nothing is printed
  kFieldHex = 0x10,       // set by the hexadecimal fields themselves
};

// One parsed placeholder, reused for each placeholder of a text.
struct FieldSpec {
  int32_t argIndex;   // 0..15, or -1 for "*"
  int32_t fieldType;  // row of the field table
  int32_t width;      // minimum output width; 0 = none
  int32_t precision;  // texts: maximum characters; floating point: fraction digits; 0 = none
  uint32_t flags;     // FieldFlag
  char first[32];     // first alternative of "oneof"/"plural", at most 31 characters
  char second[32];
};

static_assert(sizeof(FieldSpec) == 84 && offsetof(FieldSpec, flags) == 16 &&
                  offsetof(FieldSpec, first) == 20 && offsetof(FieldSpec, second) == 52,
              "argIndex, fieldType, width, precision, flags, first, second");

// The engine. After `flags` come, in this order: the output (a char buffer with
// kFormatToBuffer, a MemHandle or null with kFormatToHandle), the format (a text with
// kFormatText, a message number with kFormatMessage), then the arguments themselves or, with
// kFormatArgList, one va_list. Arguments are taken in ascending argument number, one per number
// that a placeholder uses: 4 bytes for most fields, 8 for "lf", 4 for "c" (its low byte is kept).
// Answers the buffer or the handle; the text is NUL-terminated, a handle is sized to the text
// and its NUL and left unlocked. A handle made by the call is freed when an error passes.
//   FormatCore(kFormatToBuffer | kFormatText, buffer, "<0x04><1x04>", 1033, 1252)
//     -> "040904E4"
void* FormatCore(int32_t flags, ...);

// "; file: <0s>, line: <1d>, info: <2ld> (<2lx>)" with "a.c", 42, -1
//   -> "; file: a.c, line: 42, info: -1 (FFFFFFFF)". A null or empty text reads no argument.
CString FormatText(const char* text, ...);
// The text of a message number, formatted; 0 gives the empty string.
CString FormatMsg(int32_t messageNumber, ...);

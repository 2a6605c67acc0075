// Shortcuts for the locale comparison: the system's sort keys, and the characters whose weights
// the comparison takes one at a time, so that most key comparisons need no system call.
#pragma once

#include "win32.h"

// The system's sort key of the text's length bytes (-1: up to its NUL) for the flags of CompareText
// (case-sensitive or ignoring case, non-spacing characters significant) in the locale (0: the
// user's). Sort keys compared with CompareSortKeys order texts as CompareText does, and are equal
// exactly when it answers 0. Writes at most size bytes and answers the key's length with its final
// 0 byte; with size 0 it only measures. 0 when the system refuses or the key does not fit: the
// caller then asks CompareText itself.
int32_t MakeSortKey(const char* text, int32_t length, int32_t caseSensitive, LCID locale,
                    uint8_t* out, int32_t size);
// -1, 0 or +1 for two keys of MakeSortKey with their lengths.
int32_t CompareSortKeys(const uint8_t* a, int32_t lengthA, const uint8_t* b, int32_t lengthB);

// CompareTextNoCase(a, b, 0, locale) == 0. Equal bytes decide at once; texts made only of
// characters that the locale weighs one at a time (one primary weight each and nothing else,
// in no contraction with another) up to the first position where they differ, and the
// character after it, are decided from those weights; every other pair goes to the
// system's comparison, which raises as CompareText does. The weights of one locale are
// measured once, after the system's comparison answered 64 pairs (MakeSortKey likewise for its
// flag), so that a process comparing a few keys does not pay the measurement (about 1 ms).
bool TextsMatchNoCase(const char* a, const char* b, LCID locale = 0);

// A tag of the text for TextsMatchNoCase: two texts that match have the same tag, unless one of
// them has kAnyMatchTag; so texts with different tags, neither kAnyMatchTag, do not match. A
// text of characters the locale weighs one at a time gets a hash of its weights, any other
// kAnyMatchTag; so does every text while the locale's weights are not measured. Never 0.
static const uint32_t kAnyMatchTag = 1;
uint32_t MatchTag(const char* text, LCID locale = 0);
// MatchTag's steps, for callers that walk the text anyway: the measured weights of the locale
// (null while not measured), then TagStep for each character from kTagStart, then TagEnd.
const uint16_t* MeasuredMatchWeights(LCID locale = 0);
static const uint32_t kTagStart = 0x9E3779B9u;
// kAnyMatchTag once a character is not taken alone, and from then on.
inline uint32_t TagStep(uint32_t tag, unsigned char c, const uint16_t* weights) {
  if (tag == kAnyMatchTag || c >= 128 || weights[c] == 0) return kAnyMatchTag;
  return ((tag << 5) | (tag >> 27)) ^ weights[c];
}
inline uint32_t TagEnd(uint32_t tag) { return tag == kAnyMatchTag || tag > 1 ? tag : tag + 2; }

// The weight by which the locale's comparison ignoring case takes the character, 0 when the
// character is not taken on its own (for tests and diagnostics; measures the weights now).
uint16_t SingleCharWeight(unsigned char c, LCID locale = 0);

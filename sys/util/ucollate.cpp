// Shortcuts for the locale comparison: sort keys, and the locale's table of the characters it
// weighs one at a time.
#include "ucollate.h"

#include "uintl.h"
#include "ustring.h"

#include <string.h>

namespace {

// The table of one locale for the comparison ignoring case. A character is taken alone when
// its sort key is one primary weight followed by the empty text's key (no diacritic, case or
// special weight), and when, next to every other such character, the key of the pair is the
// two weights in a row (no contraction). Two texts of such characters then compare equal
// exactly when their weights are equal one by one.
struct WeightTable {
  volatile LONG ready;  // the weights below belong to `locale`
  LCID locale;
  uint16_t weight[128];  // 0: not taken alone; bytes from 128 on never are
};

WeightTable gWeights;

const DWORD kNoCaseFlags = NORM_IGNORECASE;
// The longest probe text: every character taken alone between the copies of one character.
const int32_t kProbeLength = 2 * 128 + 1;
const int32_t kKeyRoom = 2 * kProbeLength + 64;

int32_t SystemSortKey(LCID locale, DWORD flags, const char* text, int32_t length, uint8_t* out,
                      int32_t size) {
  return LCMapStringA(locale, LCMAP_SORTKEY | flags, text, length, reinterpret_cast<char*>(out),
                      size);
}

// Weights of the characters alone, then a pair check for each: the text c b1 c b2 ... c bn c
// must give the weights in order followed by the empty text's key, else c (and, by its own
// check, every partner of a contraction) is not taken alone.
void MeasureWeights(LCID locale, uint16_t* weight) {
  memset(weight, 0, 128 * sizeof(uint16_t));
  uint8_t tail[16];
  const int32_t tailLength = SystemSortKey(locale, kNoCaseFlags, "", -1, tail, sizeof(tail));
  if (tailLength <= 0) return;
  uint8_t key[kKeyRoom];
  char single[2] = {0, 0};
  for (int32_t c = 1; c < 128; c++) {
    single[0] = static_cast<char>(c);
    const int32_t n = SystemSortKey(locale, kNoCaseFlags, single, 1, key, sizeof(key));
    if (n != tailLength + 2 || key[0] <= 1 || memcmp(key + 2, tail, tailLength) != 0) continue;
    weight[c] = static_cast<uint16_t>(key[0] << 8 | key[1]);
  }
  char alone[128];
  int32_t count = 0;
  for (int32_t c = 1; c < 128; c++) {
    if (weight[c]) alone[count++] = static_cast<char>(c);
  }
  bool taken[128] = {};
  for (int32_t i = 0; i < count; i++) {
    char probe[kProbeLength];
    uint8_t expected[kKeyRoom];
    int32_t length = 0;
    for (int32_t j = 0; j < count; j++) {
      probe[length++] = alone[i];
      probe[length++] = alone[j];
    }
    probe[length++] = alone[i];
    for (int32_t k = 0; k < length; k++) {
      const uint16_t w = weight[static_cast<unsigned char>(probe[k])];
      expected[2 * k] = static_cast<uint8_t>(w >> 8);
      expected[2 * k + 1] = static_cast<uint8_t>(w);
    }
    memcpy(expected + 2 * length, tail, tailLength);
    const int32_t expectedLength = 2 * length + tailLength;
    const int32_t n = SystemSortKey(locale, kNoCaseFlags, probe, length, key, sizeof(key));
    taken[static_cast<unsigned char>(alone[i])] =
        n == expectedLength && memcmp(key, expected, expectedLength) == 0;
  }
  for (int32_t c = 1; c < 128; c++) {
    if (!taken[c]) weight[c] = 0;
  }
}

// Measured once per locale; a second locale replaces the first (tests compare several).
const uint16_t* WeightsOf(LCID locale) {
  if (gWeights.ready && gWeights.locale == locale) return gWeights.weight;
  uint16_t measured[128];
  MeasureWeights(locale, measured);
  InterlockedExchange(&gWeights.ready, 0);
  gWeights.locale = locale;
  memcpy(gWeights.weight, measured, sizeof(measured));
  InterlockedExchange(&gWeights.ready, 1);
  return gWeights.weight;
}

bool TakenAlone(unsigned c, const uint16_t* weight) { return c < 128 && weight[c] != 0; }

// For two texts that differ from byte `at` on, whose bytes before it are the same: 1 equal, 0
// different, -1 not decided by the weights. Up to the first position where the weights differ
// every character must be taken alone; there the texts differ unless the character after it
// joins it, so that character must be taken alone too (or be the end). Texts whose weights are
// all equal must be taken alone to their ends.
int32_t MatchByWeights(const unsigned char* a, const unsigned char* b, size_t at,
                       const uint16_t* weight) {
  for (size_t i = 0; i < at; i++) {
    if (!TakenAlone(a[i], weight)) return -1;
  }
  for (a += at, b += at;; a++, b++) {
    const unsigned ca = *a;
    const unsigned cb = *b;
    if (ca == 0 && cb == 0) return 1;
    if ((ca != 0 && !TakenAlone(ca, weight)) || (cb != 0 && !TakenAlone(cb, weight))) return -1;
    if (weight[ca] != weight[cb]) break;  // weight[0] is 0: also where one text ended
  }
  if (*a != 0 && a[1] != 0 && !TakenAlone(a[1], weight)) return -1;
  if (*b != 0 && b[1] != 0 && !TakenAlone(b[1], weight)) return -1;
  return 0;
}

}  // namespace

int32_t MakeSortKey(const char* text, int32_t length, int32_t caseSensitive, LCID locale,
                    uint8_t* out, int32_t size) {
  const DWORD flags = caseSensitive ? 0 : NORM_IGNORECASE;
  // The system refuses an empty range; the empty text up to its NUL is the same text.
  const char* const from = length == 0 ? "" : text;
  return SystemSortKey(locale ? locale : GetLocaleId(), flags, from, length == 0 ? -1 : length,
                       size > 0 ? out : nullptr, size);
}

int32_t CompareSortKeys(const uint8_t* a, int32_t lengthA, const uint8_t* b, int32_t lengthB) {
  const int32_t order = memcmp(a, b, static_cast<size_t>(lengthA < lengthB ? lengthA : lengthB));
  if (order != 0) return order < 0 ? -1 : 1;
  return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
}

bool TextsMatchNoCase(const char* a, const char* b, LCID locale) {
  if (a == b) return true;
  const unsigned char* const p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* const q = reinterpret_cast<const unsigned char*>(b);
  size_t at = 0;
  for (; p[at] == q[at]; at++) {
    if (p[at] == 0) return true;  // the same bytes
  }
  const LCID used = locale ? locale : GetLocaleId();
  const int32_t decided = MatchByWeights(p, q, at, WeightsOf(used));
  if (decided >= 0) return decided == 1;
  return CompareTextNoCase(a, b, 0, used) == 0;
}

uint16_t SingleCharWeight(unsigned char c, LCID locale) {
  return c < 128 ? WeightsOf(locale ? locale : GetLocaleId())[c] : 0;
}

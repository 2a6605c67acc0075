// Shortcuts for the locale comparison: sort keys, and the locale's table of the characters it
// weighs one at a time.
#include "ucollate.h"

#include "uintl.h"
#include "ustring.h"

#include <string.h>

namespace {

// The table of one locale. Ignoring case, a character is taken alone when its sort key is one
// primary weight followed by the empty text's key (no diacritic, case or special weight), and
// when, next to every other such character, the key of the pair is the two weights in a row (no
// contraction). Two texts of such characters then compare equal exactly when their weights are
// equal one by one, and their sort key is their weights followed by the empty text's key.
// Case-sensitive, a character is taken alone when its key is one primary weight, the empty
// diacritic section and a case section of at most one byte: the key of a text of such
// characters is the weights, two separators, the case bytes (0x02, the default, for a
// character without one) up to the last that is not the default, and the rest of the empty
// text's key; the same pair check proves it for each character.
struct WeightTable {
  volatile LONG ready;  // the weights below belong to `locale`
  LCID locale;
  uint16_t weight[128];  // ignoring case; 0: not taken alone; bytes from 128 on never are
  uint8_t noCaseTail[16];
  int32_t noCaseTailLength;
  uint16_t exactWeight[128];  // case-sensitive; 0: not taken alone
  uint8_t caseByte[128];      // kDefaultCase for none
  uint8_t exactRest[16];      // the empty text's key after its first two separators
  int32_t exactRestLength;
};

WeightTable gWeights;

const DWORD kNoCaseFlags = NORM_IGNORECASE;
const uint8_t kSeparator = 1;
const uint8_t kDefaultCase = 2;
// The longest probe text: every character taken alone between the copies of one character.
const int32_t kProbeLength = 2 * 128 + 1;
const int32_t kKeyRoom = 3 * kProbeLength + 64;

int32_t SystemSortKey(LCID locale, DWORD flags, const char* text, int32_t length, uint8_t* out,
                      int32_t size) {
  return LCMapStringA(locale, LCMAP_SORTKEY | flags, text, length, reinterpret_cast<char*>(out),
                      size);
}

// The key of a text of characters taken alone, as the table says the system makes it; answers
// its length (out may be null to measure).
int32_t BuildKey(const WeightTable& table, bool caseSensitive, const unsigned char* text,
                 int32_t length, uint8_t* out) {
  const uint16_t* const weight = caseSensitive ? table.exactWeight : table.weight;
  int32_t caseBytes = 0;
  if (caseSensitive) {
    for (int32_t i = 0; i < length; i++) {
      if (table.caseByte[text[i]] != kDefaultCase) caseBytes = i + 1;
    }
  }
  const int32_t total =
      2 * length + (caseSensitive ? 2 + caseBytes + table.exactRestLength : table.noCaseTailLength);
  if (!out) return total;
  for (int32_t i = 0; i < length; i++) {
    *out++ = static_cast<uint8_t>(weight[text[i]] >> 8);
    *out++ = static_cast<uint8_t>(weight[text[i]]);
  }
  if (!caseSensitive) {
    memcpy(out, table.noCaseTail, static_cast<size_t>(table.noCaseTailLength));
    return total;
  }
  *out++ = kSeparator;
  *out++ = kSeparator;
  for (int32_t i = 0; i < caseBytes; i++) *out++ = table.caseByte[text[i]];
  memcpy(out, table.exactRest, static_cast<size_t>(table.exactRestLength));
  return total;
}

// The pair check of each character of the weights: the text c b1 c b2 ... c bn c must have the
// key BuildKey makes, else c (and, by its own check, every partner of a contraction) is not
// taken alone.
void CheckPairs(WeightTable& table, bool caseSensitive, LCID locale) {
  uint16_t* const weight = caseSensitive ? table.exactWeight : table.weight;
  unsigned char alone[128];
  int32_t count = 0;
  for (int32_t c = 1; c < 128; c++) {
    if (weight[c]) alone[count++] = static_cast<unsigned char>(c);
  }
  bool taken[128] = {};
  for (int32_t i = 0; i < count; i++) {
    unsigned char probe[kProbeLength];
    int32_t length = 0;
    for (int32_t j = 0; j < count; j++) {
      probe[length++] = alone[i];
      probe[length++] = alone[j];
    }
    probe[length++] = alone[i];
    uint8_t expected[kKeyRoom];
    uint8_t key[kKeyRoom];
    const int32_t expectedLength = BuildKey(table, caseSensitive, probe, length, expected);
    const int32_t n = SystemSortKey(locale, caseSensitive ? 0 : kNoCaseFlags,
                                    reinterpret_cast<const char*>(probe), length, key, sizeof(key));
    taken[alone[i]] = n == expectedLength && memcmp(key, expected, expectedLength) == 0;
  }
  for (int32_t c = 1; c < 128; c++) {
    if (!taken[c]) weight[c] = 0;
  }
}

void MeasureWeights(LCID locale, WeightTable& table) {
  memset(table.weight, 0, sizeof(table.weight));
  memset(table.exactWeight, 0, sizeof(table.exactWeight));
  memset(table.caseByte, kDefaultCase, sizeof(table.caseByte));
  table.noCaseTailLength =
      SystemSortKey(locale, kNoCaseFlags, "", -1, table.noCaseTail, sizeof(table.noCaseTail));
  uint8_t empty[16];
  const int32_t emptyLength = SystemSortKey(locale, 0, "", -1, empty, sizeof(empty));
  const bool exact = emptyLength > 2 && empty[0] == kSeparator && empty[1] == kSeparator;
  table.exactRestLength = exact ? emptyLength - 2 : 0;
  if (exact) memcpy(table.exactRest, empty + 2, static_cast<size_t>(table.exactRestLength));
  const int32_t tail = table.noCaseTailLength;
  const int32_t rest = table.exactRestLength;
  uint8_t key[kKeyRoom];
  char single[2] = {0, 0};
  for (int32_t c = 1; c < 128; c++) {
    single[0] = static_cast<char>(c);
    int32_t n = SystemSortKey(locale, kNoCaseFlags, single, 1, key, sizeof(key));
    if (tail > 0 && n == tail + 2 && key[0] > kSeparator &&
        memcmp(key + 2, table.noCaseTail, tail) == 0) {
      table.weight[c] = static_cast<uint16_t>(key[0] << 8 | key[1]);
    }
    if (!exact) continue;
    n = SystemSortKey(locale, 0, single, 1, key, sizeof(key));
    if (n < 4 + rest || key[0] <= kSeparator || key[2] != kSeparator || key[3] != kSeparator) {
      continue;
    }
    if (n == 4 + rest && memcmp(key + 4, table.exactRest, rest) == 0) {
      table.exactWeight[c] = static_cast<uint16_t>(key[0] << 8 | key[1]);
    } else if (n == 5 + rest && key[4] > kSeparator && key[4] != kDefaultCase &&
               memcmp(key + 5, table.exactRest, rest) == 0) {
      table.exactWeight[c] = static_cast<uint16_t>(key[0] << 8 | key[1]);
      table.caseByte[c] = key[4];
    }
  }
  if (tail > 0) CheckPairs(table, false, locale);
  if (exact) CheckPairs(table, true, locale);
}

// Measured once per locale; a second locale replaces the first (tests compare several).
const WeightTable& TableOf(LCID locale) {
  if (gWeights.ready && gWeights.locale == locale) return gWeights;
  WeightTable measured;
  MeasureWeights(locale, measured);
  InterlockedExchange(&gWeights.ready, 0);
  memcpy(gWeights.weight, measured.weight, sizeof(measured.weight));
  memcpy(gWeights.noCaseTail, measured.noCaseTail, sizeof(measured.noCaseTail));
  gWeights.noCaseTailLength = measured.noCaseTailLength;
  memcpy(gWeights.exactWeight, measured.exactWeight, sizeof(measured.exactWeight));
  memcpy(gWeights.caseByte, measured.caseByte, sizeof(measured.caseByte));
  memcpy(gWeights.exactRest, measured.exactRest, sizeof(measured.exactRest));
  gWeights.exactRestLength = measured.exactRestLength;
  gWeights.locale = locale;
  InterlockedExchange(&gWeights.ready, 1);
  return gWeights;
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
  const LCID used = locale ? locale : GetLocaleId();
  const int32_t count = length >= 0 ? length : static_cast<int32_t>(strlen(text));
  const WeightTable& table = TableOf(used);
  const uint16_t* const weight = caseSensitive ? table.exactWeight : table.weight;
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(text);
  const bool known = caseSensitive ? table.exactRestLength > 0 : table.noCaseTailLength > 0;
  int32_t alone = 0;
  while (alone < count && TakenAlone(bytes[alone], weight)) alone++;
  if (known && alone == count) {
    const int32_t needed = BuildKey(table, caseSensitive != 0, bytes, count, nullptr);
    if (size <= 0) return needed;
    return size < needed ? 0 : BuildKey(table, caseSensitive != 0, bytes, count, out);
  }
  const DWORD flags = caseSensitive ? 0 : NORM_IGNORECASE;
  // The system refuses an empty range; the empty text up to its NUL is the same text.
  const char* const from = length == 0 ? "" : text;
  return SystemSortKey(used, flags, from, length == 0 ? -1 : length, size > 0 ? out : nullptr,
                       size);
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
  const int32_t decided = MatchByWeights(p, q, at, TableOf(used).weight);
  if (decided >= 0) return decided == 1;
  return CompareTextNoCase(a, b, 0, used) == 0;
}

uint16_t SingleCharWeight(unsigned char c, LCID locale) {
  return c < 128 ? TableOf(locale ? locale : GetLocaleId()).weight[c] : 0;
}

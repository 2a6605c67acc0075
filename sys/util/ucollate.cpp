// Shortcuts for the locale comparison: sort keys, and the locale's table of the characters it
// weighs one at a time.
#include "ucollate.h"

#include "uintl.h"
#include "ustring.h"

#include <string.h>

namespace {

// The tables of one locale, one for each flag of the comparison, each measured on its first use.
// Ignoring case, a character is taken alone when its sort key is one primary weight followed by
// the empty text's key (no diacritic, case or special weight), and when, next to every other
// such character, the key of the pair is the two weights in a row (no contraction). Two texts
// of such characters then compare equal exactly when their weights are equal one by one, and
// their sort key is their weights followed by the empty text's key. Case-sensitive, a
// character is taken alone when its key is one primary weight, the empty diacritic section and
// a case section of at most one byte: the key of a text of such characters is the weights, two
// separators, the case bytes (0x02, the default, for a character without one) up to the last
// that is not the default, and the rest of the empty text's key; the same pair check proves it.
struct WeightTable {
  volatile LONG ready;  // the weights below belong to `locale`
  LCID locale;
  uint16_t weight[128];   // 0: not taken alone; bytes from 128 on never are
  uint8_t caseByte[128];  // case-sensitive: kDefaultCase for none
  uint8_t tail[16];       // ignoring case the empty text's key, else its rest after two separators
  int32_t tailLength;     // 0: the key's form is not known, no character is taken alone
};

WeightTable gNoCase;
WeightTable gExact;

const DWORD kNoCaseFlags = NORM_IGNORECASE;
const uint8_t kSeparator = 1;
const uint8_t kDefaultCase = 2;
// A probe text of one character's pairs: every character taken alone between its copies.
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
  int32_t caseBytes = 0;
  if (caseSensitive) {
    for (int32_t i = 0; i < length; i++) {
      if (table.caseByte[text[i]] != kDefaultCase) caseBytes = i + 1;
    }
  }
  const int32_t total = 2 * length + (caseSensitive ? 2 + caseBytes : 0) + table.tailLength;
  if (!out) return total;
  for (int32_t i = 0; i < length; i++) {
    *out++ = static_cast<uint8_t>(table.weight[text[i]] >> 8);
    *out++ = static_cast<uint8_t>(table.weight[text[i]]);
  }
  if (caseSensitive) {
    *out++ = kSeparator;
    *out++ = kSeparator;
    for (int32_t i = 0; i < caseBytes; i++) *out++ = table.caseByte[text[i]];
  }
  memcpy(out, table.tail, static_cast<size_t>(table.tailLength));
  return total;
}

// Whether the system's key of the probe is the one BuildKey makes; key and expected hold
// 3 * length + 64 bytes.
bool ProbeHolds(const WeightTable& table, bool caseSensitive, LCID locale,
                const unsigned char* probe, int32_t length, uint8_t* key, uint8_t* expected) {
  const int32_t room = 3 * length + 64;
  const int32_t expectedLength = BuildKey(table, caseSensitive, probe, length, expected);
  const int32_t n = SystemSortKey(locale, caseSensitive ? 0 : kNoCaseFlags,
                                  reinterpret_cast<const char*>(probe), length, key, room);
  return n == expectedLength && memcmp(key, expected, static_cast<size_t>(n)) == 0;
}

// The pair check. First one probe holding every ordered pair of the characters taken alone
// once (a de Bruijn sequence: the Lyndon words of length 1 and 2 in order, and the first
// character again); when it does not hold, each character c has its own, c b1 c b2 ... c bn c,
// and c is not taken alone unless it holds (so both partners of a contraction drop out).
void CheckPairs(WeightTable& table, bool caseSensitive, LCID locale) {
  unsigned char alone[128];
  int32_t count = 0;
  for (int32_t c = 1; c < 128; c++) {
    if (table.weight[c]) alone[count++] = static_cast<unsigned char>(c);
  }
  if (count == 0) return;
  const int32_t length = count * count + 1;
  const int32_t room = 3 * length + 64;
  HANDLE heap = GetProcessHeap();
  unsigned char* const whole =
      static_cast<unsigned char*>(HeapAlloc(heap, 0, static_cast<SIZE_T>(length + 2 * room)));
  if (whole) {
    int32_t at = 0;
    for (int32_t i = 0; i < count; i++) {
      whole[at++] = alone[i];
      for (int32_t j = i + 1; j < count; j++) {
        whole[at++] = alone[i];
        whole[at++] = alone[j];
      }
    }
    whole[at++] = alone[0];
    const bool holds =
        ProbeHolds(table, caseSensitive, locale, whole, at, whole + length, whole + length + room);
    HeapFree(heap, 0, whole);
    if (holds) return;
  }
  bool taken[128] = {};
  for (int32_t i = 0; i < count; i++) {
    unsigned char probe[kProbeLength];
    int32_t n = 0;
    for (int32_t j = 0; j < count; j++) {
      probe[n++] = alone[i];
      probe[n++] = alone[j];
    }
    probe[n++] = alone[i];
    uint8_t key[kKeyRoom];
    uint8_t expected[kKeyRoom];
    taken[alone[i]] = ProbeHolds(table, caseSensitive, locale, probe, n, key, expected);
  }
  for (int32_t c = 1; c < 128; c++) {
    if (!taken[c]) table.weight[c] = 0;
  }
}

// The characters keys are mostly made of; every other one goes to the system. The pair check
// costs the square of their number in characters the system weighs (about 0.1 µs each).
bool IsCandidate(int32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ' ';
}

void MeasureWeights(LCID locale, bool caseSensitive, WeightTable& table) {
  memset(table.weight, 0, sizeof(table.weight));
  memset(table.caseByte, kDefaultCase, sizeof(table.caseByte));
  table.tailLength = 0;
  const DWORD flags = caseSensitive ? 0 : kNoCaseFlags;
  uint8_t empty[16];
  const int32_t emptyLength = SystemSortKey(locale, flags, "", -1, empty, sizeof(empty));
  // Case-sensitive the key's first two sections come before the case bytes.
  const int32_t skip = caseSensitive ? 2 : 0;
  if (emptyLength <= skip ||
      (caseSensitive && (empty[0] != kSeparator || empty[1] != kSeparator))) {
    return;
  }
  const int32_t tail = emptyLength - skip;
  uint8_t key[kKeyRoom];
  char single[2] = {0, 0};
  for (int32_t c = 1; c < 128; c++) {
    if (!IsCandidate(c)) continue;
    single[0] = static_cast<char>(c);
    const int32_t n = SystemSortKey(locale, flags, single, 1, key, sizeof(key));
    if (n < 2 + skip + tail || key[0] <= kSeparator) continue;
    if (caseSensitive && (key[2] != kSeparator || key[3] != kSeparator)) continue;
    const uint16_t weight = static_cast<uint16_t>(key[0] << 8 | key[1]);
    if (n == 2 + skip + tail && memcmp(key + 2 + skip, empty + skip, tail) == 0) {
      table.weight[c] = weight;
    } else if (caseSensitive && n == 5 + tail && key[4] > kSeparator && key[4] != kDefaultCase &&
               memcmp(key + 5, empty + skip, tail) == 0) {
      table.weight[c] = weight;
      table.caseByte[c] = key[4];
    }
  }
  memcpy(table.tail, empty + skip, static_cast<size_t>(tail));
  table.tailLength = tail;
  CheckPairs(table, caseSensitive, locale);
}

// A comparison flag's weights are measured once it was asked for this many texts: a process
// that compares a few keys pays the system's calls, not the measurement (about 1 ms).
const LONG kAskedBeforeMeasuring = 64;
volatile LONG gNoCaseAsked = 0;
volatile LONG gExactAsked = 0;

// Measured once per locale, when due (always when `now`); a second locale replaces the first
// (tests compare several). Null while not due.
const WeightTable* TableOf(LCID locale, bool caseSensitive, bool now = false) {
  WeightTable& table = caseSensitive ? gExact : gNoCase;
  if (table.ready && table.locale == locale) return &table;
  volatile LONG& asked = caseSensitive ? gExactAsked : gNoCaseAsked;
  if (!now && asked < kAskedBeforeMeasuring) {
    InterlockedIncrement(&asked);
    return nullptr;
  }
  WeightTable measured;
  MeasureWeights(locale, caseSensitive, measured);
  InterlockedExchange(&table.ready, 0);
  memcpy(table.weight, measured.weight, sizeof(measured.weight));
  memcpy(table.caseByte, measured.caseByte, sizeof(measured.caseByte));
  memcpy(table.tail, measured.tail, sizeof(measured.tail));
  table.tailLength = measured.tailLength;
  table.locale = locale;
  InterlockedExchange(&table.ready, 1);
  return &table;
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
  const WeightTable* const table = TableOf(used, caseSensitive != 0);
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(text);
  if (table && table->tailLength > 0) {
    int32_t alone = 0;
    while (alone < count && TakenAlone(bytes[alone], table->weight)) alone++;
    if (alone == count) {
      const int32_t needed = BuildKey(*table, caseSensitive != 0, bytes, count, nullptr);
      if (size <= 0) return needed;
      return size < needed ? 0 : BuildKey(*table, caseSensitive != 0, bytes, count, out);
    }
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
  const WeightTable* const table = TableOf(used, false);
  const int32_t decided = table ? MatchByWeights(p, q, at, table->weight) : -1;
  if (decided >= 0) return decided == 1;
  return CompareTextNoCase(a, b, 0, used) == 0;
}

const uint16_t* MeasuredMatchWeights(LCID locale) {
  const LCID used = locale ? locale : GetLocaleId();
  if (!gNoCase.ready || gNoCase.locale != used || gNoCase.tailLength == 0) return nullptr;
  return gNoCase.weight;
}

uint32_t MatchTag(const char* text, LCID locale) {
  const uint16_t* const weights = MeasuredMatchWeights(locale);
  if (!weights) return kAnyMatchTag;
  uint32_t tag = kTagStart;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    tag = TagStep(tag, *p, weights);
  }
  return TagEnd(tag);
}

uint16_t SingleCharWeight(unsigned char c, LCID locale) {
  return c < 128 ? TableOf(locale ? locale : GetLocaleId(), false, true)->weight[c] : 0;
}

// Containers against the standard library: appending 1,000,000 four-byte elements to a CArray
// against std::vector::push_back, and THashTable lookups of 10,000 present and 10,000 absent
// keys against std::unordered_map with the same keys. Interleaved rounds, median ratios.
#include "THashTable.h"
#include "carray.h"
#include "ucollate.h"

#include "benchutil.h"

#include <stdio.h>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

const int kRounds = 15;
const int32_t kAppends = 1000000;
const int32_t kKeys = 10000;

volatile int32_t gSink;

double TimeArrayAppend() {
  const double start = Seconds();
  CArray* array = new CArray(4);
  for (int32_t i = 0; i < kAppends; i++) {
    *static_cast<int32_t*>(array->InsertAt(array->Count(), 1)) = i;
  }
  gSink = *static_cast<int32_t*>(array->ElementAt(kAppends - 1));
  array->Destroy();
  return Seconds() - start;
}

double TimeVectorAppend() {
  const double start = Seconds();
  std::vector<int32_t>* vector = new std::vector<int32_t>();
  for (int32_t i = 0; i < kAppends; i++) vector->push_back(i);
  gSink = (*vector)[kAppends - 1];
  delete vector;
  return Seconds() - start;
}

struct KeySet {
  std::vector<CString*> present, absent;
  std::vector<std::string> presentText, absentText;
};

double TimeTableLookups(const THashTable<int32_t>& table, const std::vector<CString*>& keys) {
  const double start = Seconds();
  int32_t found = 0;
  for (CString* key : keys) {
    int32_t value = 0;
    found += table.Lookup(*key, value);
  }
  gSink = found;
  return Seconds() - start;
}

double TimeMapLookups(const std::unordered_map<std::string, int32_t>& map,
                      const std::vector<std::string>& keys) {
  const double start = Seconds();
  int32_t found = 0;
  for (const std::string& key : keys) found += map.find(key) != map.end();
  gSink = found;
  return Seconds() - start;
}

// Keys of 6 to 14 letters from a fixed generator, as setting and class names look.
void MakeKey(uint32_t* seed, char* text) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  *seed = *seed * 1103515245u + 12345u;
  const int length = 6 + (*seed >> 16) % 9;
  for (int i = 0; i < length; i++) {
    *seed = *seed * 1103515245u + 12345u;
    text[i] = kLetters[(*seed >> 16) % 52];
  }
  text[length] = '\0';
}

double MeanProbe(const THashTable<int32_t>& table, const std::vector<CString*>& keys) {
  double total = 0;
  for (CString* key : keys) total += table.ProbeLength(*key);
  return total / keys.size();
}

}  // namespace

int main() {
  KeySet keys;
  char text[32];
  uint32_t seed = 1;
  std::unordered_map<std::string, int32_t> seen;
  while (keys.absent.size() < size_t(kKeys)) {
    MakeKey(&seed, text);
    if (!seen.emplace(text, 0).second) continue;
    const bool present = keys.present.size() < size_t(kKeys);
    (present ? keys.present : keys.absent).push_back(new CString(text));
    (present ? keys.presentText : keys.absentText).push_back(text);
  }
  THashTable<int32_t>* table = new THashTable<int32_t>(kKeys);
  std::unordered_map<std::string, int32_t> map;
  for (int32_t i = 0; i < kKeys; i++) {
    table->Set(*keys.present[i], i);
    map[keys.presentText[i]] = i;
  }

  std::vector<double> append, present, absent;
  for (int round = 0; round < kRounds; round++) {
    append.push_back(TimeArrayAppend() / TimeVectorAppend());
    present.push_back(TimeTableLookups(*table, keys.present) /
                      TimeMapLookups(map, keys.presentText));
    absent.push_back(TimeTableLookups(*table, keys.absent) / TimeMapLookups(map, keys.absentText));
  }
  const double appendRatio = Median(append);
  const double presentRatio = Median(present);
  const double absentRatio = Median(absent);
  printf("CArray append of %d elements / std::vector::push_back: %.2fx (target <= 2)\n", kAppends,
         appendRatio);
  printf(
      "THashTable lookups, %d present keys / std::unordered_map: %.2fx (target <= 1.5, mean probe "
      "%.2f)\n",
      kKeys, presentRatio, MeanProbe(*table, keys.present));
  printf(
      "THashTable lookups, %d absent keys / std::unordered_map: %.2fx (target <= 2, mean probe "
      "%.2f)\n",
      kKeys, absentRatio, MeanProbe(*table, keys.absent));
  // The hash rotates by 2 within 16 bits, so numbered keys that share a prefix and a suffix
  // fall into few buckets: shown for orientation, not timed.
  THashTable<int32_t>* numbered = new THashTable<int32_t>(kKeys);
  std::vector<CString*> numberedKeys;
  for (int32_t i = 0; i < kKeys; i++) {
    sprintf(text, "Section%d.Value", i);
    numberedKeys.push_back(new CString(text));
    numbered->Set(*numberedKeys.back(), i);
  }
  printf("numbered keys Section<n>.Value: mean probe %.2f\n", MeanProbe(*numbered, numberedKeys));
  numbered->Destroy();
  for (CString* key : numberedKeys) key->Dispose(1);
  // The key match measures the weights of a locale once, on the first pair of keys it cannot
  // decide by their bytes: the cost of that, for a locale not measured yet.
  const double measureStart = Seconds();
  gSink = TextsMatchNoCase("first", "second", 0x407);
  printf("weights of one locale measured once: %.2f ms\n", (Seconds() - measureStart) * 1000);
  printf(
      "summary: append %.2fx, present lookups %.2fx (target <= 1.5), absent lookups %.2fx "
      "(target <= 2) (%d slots)\n",
      appendRatio, presentRatio, absentRatio, table->BucketCount());
  table->Destroy();
  for (CString* key : keys.present) key->Dispose(1);
  for (CString* key : keys.absent) key->Dispose(1);
  return 0;
}

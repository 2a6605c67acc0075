// The delimited-text importer and translation files against the platform's nearest
// equivalents: a 20 MB comma-separated file against one memchr pass and a bare ReadFile, and
// a 20,000-key translation file's lookups against std::map with the same locale comparison and
// against the same file searching with the system's comparison alone (its keys' search before
// sort keys).
#include "MemoryStream.h"
#include "PointerStream.h"
#include "TranslationFile.h"
#include "imprttbl.h"
#include "ustring.h"

#include "benchutil.h"

#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const int kRounds = 11;
const int kCsvLines = 100000;
const int kLineBytes = 200;  // with its CR LF: 20 MB in all
const int kKeys = 20000;
const int kLookups = 100000;
const char* const kLanguages[] = {"en", "de", "fr", "it"};

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  // Binary mode writes the bytes as they are; text mode would turn each CR LF into CR CR LF and
  // change the line length.
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Lines of quoted fields with commas and doubled quotes, protected commas and escapes, padded
// to a fixed length.
std::string MakeCsv() {
  std::string bytes;
  // The final size is known, 100,000 lines of 200 bytes, so one allocation is enough.
  bytes.reserve(static_cast<size_t>(kCsvLines) * kLineBytes);
  char line[512];
  for (int i = 0; i < kCsvLines; i++) {
    // For i = 5 the line starts with id5,"quoted, with ""5"" inside",plain\,35,esc\n5\t,155, where
    // \n and \t are a backslash and a letter, not control characters. No line break therefore
    // occurs inside a line.
    int n = snprintf(line, sizeof(line),
                     "id%d,\"quoted, with \"\"%d\"\" inside\",plain\\,%d,esc\\n%d\\t,%d,", i, i,
                     i * 7, i % 977, i * 31);
    // Letters fill the line up to 198 bytes and CR LF makes it 200. They follow the last comma, so
    // they form one more field and add no separator, quote or escape.
    for (; n < kLineBytes - 2; n++) line[n] = static_cast<char>('a' + n % 26);
    line[n++] = '\r';
    line[n++] = '\n';
    bytes.append(line, n);
  }
  return bytes;
}

// 7919 shares no factor with 20,000, so the products modulo kKeys are all different and i from 0
// to 19,999 gives each key number once. Neighbours land far apart: 1, 2 and 3 give 7919, 15838 and
// 3757. The largest product, about 158 million, fits in an int.
std::string KeyName(int i) { return "msg." + std::to_string((i * 7919) % kKeys) + ".text"; }

// 20,000 keys in a scattered order (or sorted), four languages, escapes in the texts.
std::string MakeTrn(bool sorted) {
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; i++) keys.push_back(KeyName(i));
  if (sorted) {
    // The order comes from CompareTextExact rather than from the bytes, the same comparison that
    // LocaleLess and the sorted insertion order in main use.
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
      return CompareTextExact(a.c_str(), b.c_str(), 0, 0) < 0;
    });
  }
  // The header's language columns must stand in the order of kLanguages, because the loop below
  // writes the texts of each row in that order.
  std::string bytes = "ID,en,de,fr,it\r\n";
  for (const std::string& key : keys) {
    bytes += key;
    for (const char* language : kLanguages) {
      // Each text contains a comma and so has to be quoted. The line break in it is written as a
      // backslash and an n, which keeps a key on one line of the file.
      bytes += ",\"";
      bytes += language;
      bytes += " text of ";
      bytes += key;
      bytes += ", line one\\nline two\"";
    }
    bytes += "\r\n";
  }
  return bytes;
}

double TimeMemchr(const std::string& bytes, volatile int* sink) {
  const double start = Seconds();
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  int lines = 0;
  // After a hit p moves past the newline. The loop ends when p reaches the end, as it does for
  // text that closes with a newline, or when memchr finds nothing and p becomes null.
  while (p < end && (p = static_cast<const char*>(memchr(p, '\n', end - p))) != nullptr) {
    lines++;
    p++;
  }
  *sink = lines;
  return Seconds() - start;
}

void ReadWhole(const std::string& path, char* into, size_t size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD got = 0;
  // The whole file is asked for in one call, so the time holds no loop or buffering of our own;
  // the 20 MB size fits the DWORD.
  ReadFile(file, into, static_cast<DWORD>(size), &got, nullptr);
  CloseHandle(file);
}

// Into a buffer whose pages are already in use.
double TimeReadFile(const std::string& path, std::vector<char>& into) {
  const double start = Seconds();
  ReadWhole(path, into.data(), into.size());
  return Seconds() - start;
}

// Into fresh memory, as any import has to: the first touch of each page costs.
double TimeReadFileFresh(const std::string& path, size_t size) {
  const double start = Seconds();
  // The allocation is inside the timed span and the release outside it. Committed pages get their
  // physical memory when first written, so ReadFile pays for that here. MEM_RELEASE requires the
  // size of 0 passed below.
  char* into = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  ReadWhole(path, into, size);
  const double elapsed = Seconds() - start;
  VirtualFree(into, 0, MEM_RELEASE);
  return elapsed;
}

// Reading and cutting lines from the bytes already in memory (one copy into the block).
double TimeCutInMemory(std::string& bytes) {
  PointerStream* stream =
      new PointerStream(reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<int32_t>(bytes.size()));
  ImportBuffer* buffer = new ImportBuffer();
  const double start = Seconds();
  // Only Load is timed; the stream and the empty buffer are made before the clock starts and
  // destroyed after it stops.
  buffer->Load(*stream);
  const double elapsed = Seconds() - start;
  buffer->Destroy();
  stream->Destroy();
  return elapsed;
}

double TimeBufferFromFile(const PathName& path) {
  const double start = Seconds();
  // The constructor does the loading, so timing it covers opening and reading the file and cutting
  // its lines. main subtracts this from the time of the whole table to get the splitting alone.
  ImportBuffer* buffer = new ImportBuffer(path, 0);
  const double elapsed = Seconds() - start;
  buffer->Destroy();
  return elapsed;
}

double TimeTableFromFile(const PathName& path, int32_t* lines) {
  const double start = Seconds();
  // The separator is a comma and a backslash protects the character after it, as the plain\,
  // fields of MakeCsv need. The line count is fetched after the clock has stopped but before the
  // table is destroyed.
  ImportTable* table = new ImportTable(path, ',', kImportBackslashProtects, 0);
  const double elapsed = Seconds() - start;
  *lines = table->LineCount();
  table->Destroy();
  return elapsed;
}

double TimeTranslationLoad(const PathName& path, TranslationFile** kept,
                           bool comparisonOnly = false) {
  const double start = Seconds();
  TranslationFile* file = new TranslationFile();
  // The switch has to come before Load, because the search for keys during loading is part of what
  // this variant measures.
  if (comparisonOnly) file->SearchByComparisonOnly();
  file->Load(path, ',');
  const double elapsed = Seconds() - start;
  // With a non-null kept the file passes to the caller, who must call Destroy on it; otherwise it
  // is destroyed here, after the time was taken.
  if (kept) {
    *kept = file;
  } else {
    file->Destroy();
  }
  return elapsed;
}

// The key rows alone, in the given order: the sorted insertion without reading or the pool.
double TimeKeyInsertion(const std::vector<CString>& keys, const std::vector<int>& order) {
  TranslationFile* file = new TranslationFile();
  const double start = Seconds();
  // The order holds indexes into keys, so the scattered and the sorted run insert the same set of
  // keys and differ only in sequence.
  for (int i : order) file->FindOrAddKey(keys[i]);
  const double elapsed = Seconds() - start;
  file->Destroy();
  return elapsed;
}

struct LocaleLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return CompareTextExact(a.c_str(), b.c_str(), 0, 0) < 0;
  }
};
// The four texts are indexed like kLanguages, so index 1 is "de", the language that both lookup
// loops ask for.
typedef std::map<std::string, std::array<std::string, 4>, LocaleLess> TextMap;

double TimeOurLookups(TranslationFile& file, const std::vector<CString>& keys,
                      const std::vector<int>& order, volatile size_t* sink) {
  const CString language("de");
  size_t total = 0;
  const double start = Seconds();
  // Adding up the lengths makes each result count, so no lookup can be optimised away. The strlen
  // is part of our time, while the map's strings know their size.
  for (int i : order) total += strlen(file.Lookup(keys[i], language));
  const double elapsed = Seconds() - start;
  *sink = total;
  return elapsed;
}

double TimeMapLookups(const TextMap& map, const std::vector<std::string>& keys,
                      const std::vector<int>& order, volatile size_t* sink) {
  size_t total = 0;
  const double start = Seconds();
  // The iterator is used without a test against end(), so every key in order must be in the map;
  // main fills the map from the same keyStrings that are passed here.
  for (int i : order) total += map.find(keys[i])->second[1].size();
  const double elapsed = Seconds() - start;
  *sink = total;
  return elapsed;
}

}  // namespace

int main() {
  char temp[MAX_PATH];
  GetTempPathA(sizeof(temp), temp);
  const std::string folder =
      std::string(temp) + "qvbench_import_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string csvPath = folder + "\\table.csv";
  const std::string trnPath = folder + "\\texts.trn";
  const std::string sortedTrnPath = folder + "\\sorted.trn";

  std::string csv = MakeCsv();
  WriteFileBytes(csvPath, csv);
  WriteFileBytes(trnPath, MakeTrn(false));
  WriteFileBytes(sortedTrnPath, MakeTrn(true));
  PathName csvFile, trnFile, sortedTrnFile;
  csvFile.SetText(csvPath.c_str());
  trnFile.SetText(trnPath.c_str());
  sortedTrnFile.SetText(sortedTrnPath.c_str());

  std::vector<CString> keyTexts;
  std::vector<std::string> keyStrings;
  for (int i = 0; i < kKeys; i++) {
    keyStrings.push_back(KeyName(i));
    // Both lists hold the same key at the same index, so one order vector can drive our lookups
    // and the map's.
    keyTexts.emplace_back(keyStrings.back().c_str());
  }
  std::vector<int> order(kLookups);
  // The fixed seed gives the same lookup sequence on every run, which keeps runs comparable. With
  // 100,000 draws from 20,000 keys, a key is looked up about five times on average.
  std::mt19937 random(7u);
  for (int& i : order) i = static_cast<int>(random() % kKeys);

  std::vector<int> fileOrder(kKeys), sortedOrder(kKeys);
  // The file order is simply 0, 1, 2 and so on, since KeyName already scatters the keys; the
  // sorted order is the same indexes rearranged.
  for (int i = 0; i < kKeys; i++) fileOrder[i] = sortedOrder[i] = i;
  std::sort(sortedOrder.begin(), sortedOrder.end(), [&](int a, int b) {
    return CompareTextExact(keyStrings[a].c_str(), keyStrings[b].c_str(), 0, 0) < 0;
  });

  TranslationFile* loaded = nullptr;
  // These two files stay loaded through all rounds, so the lookup timings contain no loading.
  TimeTranslationLoad(trnFile, &loaded);
  TranslationFile* loadedByComparison = nullptr;
  TimeTranslationLoad(trnFile, &loadedByComparison, true);
  TextMap map;
  for (const std::string& key : keyStrings) {
    auto& texts = map[key];
    // The map takes its texts from the loaded file rather than from the generator, so both sides
    // return the same text, in the form the importer gives it.
    for (int l = 0; l < 4; l++) texts[l] = loaded->Lookup(key.c_str(), kLanguages[l]);
  }

  // The vector fills itself with zeros, which touches every page before the first timed read.
  std::vector<char> readInto(csv.size());
  std::vector<double> cutRatio, splitRatio, importRatio, importFreshRatio, lookupRatio,
      comparisonLookupRatio;
  std::vector<double> memchrTimes, readTimes, freshReadTimes, tableTimes, splitTimes, loadTimes,
      sortedLoadTimes, insertTimes, sortedInsertTimes, ourLookupTimes, mapLookupTimes,
      comparisonLookupTimes, comparisonLoadTimes;
  volatile int lineSink = 0;
  volatile size_t lengthSink = 0;
  int32_t lines = 0;
  for (int round = 0; round < kRounds; round++) {
    const double memchrPass = TimeMemchr(csv, &lineSink);
    const double cut = TimeCutInMemory(csv);
    const double read = TimeReadFile(csvPath, readInto);
    const double freshRead = TimeReadFileFresh(csvPath, csv.size());
    const double bufferLoad = TimeBufferFromFile(csvFile);
    const double table = TimeTableFromFile(csvFile, &lines);
    // Both times include reading the file and cutting its lines, so the difference is the
    // splitting: 30 ms for the table less 18 ms for the buffer leaves 12 ms, which is 2.4 passes
    // of 5 ms. The two must come from the same round, or a change in disk speed would appear as
    // splitting.
    const double split = table - bufferLoad;
    cutRatio.push_back(cut / memchrPass);
    splitRatio.push_back(split / memchrPass);
    importRatio.push_back(table / read);
    importFreshRatio.push_back(table / freshRead);
    freshReadTimes.push_back(freshRead);
    memchrTimes.push_back(memchrPass);
    readTimes.push_back(read);
    tableTimes.push_back(table);
    splitTimes.push_back(split);

    loadTimes.push_back(TimeTranslationLoad(trnFile, nullptr));
    sortedLoadTimes.push_back(TimeTranslationLoad(sortedTrnFile, nullptr));
    insertTimes.push_back(TimeKeyInsertion(keyTexts, fileOrder));
    sortedInsertTimes.push_back(TimeKeyInsertion(keyTexts, sortedOrder));
    const double ours = TimeOurLookups(*loaded, keyTexts, order, &lengthSink);
    const double theirs = TimeMapLookups(map, keyStrings, order, &lengthSink);
    ourLookupTimes.push_back(ours);
    mapLookupTimes.push_back(theirs);
    lookupRatio.push_back(ours / theirs);
    // The search with the system's comparison alone is slow: a tenth of the lookups, and of
    // the rounds for its load.
    const std::vector<int> fewer(order.begin(), order.begin() + kLookups / 10);
    // The factor of 10 scales 10,000 lookups up to the 100,000 of the other two: 40 ms counts as
    // 400 ms, and against 20 ms of ours the ratio is 20. It must change together with the divisor
    // in the line above.
    const double before = TimeOurLookups(*loadedByComparison, keyTexts, fewer, &lengthSink) * 10;
    comparisonLookupTimes.push_back(before);
    comparisonLookupRatio.push_back(before / ours);
    // With 11 rounds this holds for rounds 0, 4 and 8, so the median printed for this load is
    // taken from three values.
    if (round % 4 == 0) {
      comparisonLoadTimes.push_back(TimeTranslationLoad(trnFile, nullptr, true));
    }
  }
  // TimeTranslationLoad handed both files over through its kept argument, so they are released
  // here.
  loaded->Destroy();
  loadedByComparison->Destroy();

  const double ms = 1000.0;
  printf("csv: %d lines, %u bytes\n", lines, static_cast<unsigned>(csv.size()));
  printf("  memchr pass          %8.2f ms\n", Median(memchrTimes) * ms);
  printf("  ReadFile alone       %8.2f ms (warm buffer), %.2f ms (fresh memory)\n",
         Median(readTimes) * ms, Median(freshReadTimes) * ms);
  printf("  import (ImportTable) %8.2f ms\n", Median(tableTimes) * ms);
  printf("  splitting alone      %8.2f ms\n", Median(splitTimes) * ms);
  printf("translation file: %d keys x 4 languages\n", kKeys);
  printf("  load, keys scattered %8.2f ms\n", Median(loadTimes) * ms);
  printf("  load, keys sorted    %8.2f ms\n", Median(sortedLoadTimes) * ms);
  printf("  load, comparison only %7.2f ms (keys scattered, searched without sort keys)\n",
         Median(comparisonLoadTimes) * ms);
  printf("  key insertion alone  %8.2f ms (scattered order, no file), %.2f ms (sorted order)\n",
         Median(insertTimes) * ms, Median(sortedInsertTimes) * ms);
  printf("  %d lookups: ours %8.2f ms, std::map %8.2f ms, comparison only %8.2f ms\n", kLookups,
         Median(ourLookupTimes) * ms, Median(mapLookupTimes) * ms,
         Median(comparisonLookupTimes) * ms);
  printf("median ratios (ours / theirs) over %d rounds:\n", kRounds);
  // Each figure is the median of the ratios of single rounds, not the ratio of the medians printed
  // above, so dividing those times can give a slightly different number.
  printf("  line cutting in memory / memchr pass  %.2f\n", Median(cutRatio));
  printf("  splitting / memchr pass               %.2f (target <= 3)\n", Median(splitRatio));
  printf("  whole import / ReadFile, warm buffer  %.2f (target <= 4)\n", Median(importRatio));
  printf("  whole import / ReadFile, fresh memory %.2f (target <= 4)\n", Median(importFreshRatio));
  printf("  lookups / std::map lookups            %.2f\n", Median(lookupRatio));
  printf("  comparison-only lookups / lookups     %.2f (target >= 10)\n",
         Median(comparisonLookupRatio));
  printf(
      "summary: split/memchr %.2f, import/ReadFile %.2f (fresh memory %.2f), lookup/map %.2f, "
      "lookup speed-up %.1fx (target >= 10), load %.1f ms (target <= 100)\n",
      Median(splitRatio), Median(importRatio), Median(importFreshRatio), Median(lookupRatio),
      Median(comparisonLookupRatio), Median(loadTimes) * ms);

  // RemoveDirectoryA removes only an empty folder, so the three files have to go first.
  DeleteFileA(csvPath.c_str());
  DeleteFileA(trnPath.c_str());
  DeleteFileA(sortedTrnPath.c_str());
  RemoveDirectoryA(folder.c_str());
  return 0;
}

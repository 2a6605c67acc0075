// Parsing and composing path texts of a realistic folder tree against GetFullPathNameA alone on
// the same texts, the cost of the directory table's Find (its index, and the linear scan behind
// it) as the table grows, and the existence probe against the platform's candidate calls.
#include "ExceptHandler.h"
#include "udatamgr.h"
#include "ufilew.h"

#include "benchutil.h"

#include <stdio.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// A small deterministic generator, so every run measures the same tree.
struct Random {
  // Each new generator starts from this state, so MakeTexts, MakeTable and TimeFind, which make
  // their own, replay one sequence from its beginning.
  uint32_t state = 12345;
  uint32_t Next(uint32_t bound) {
    state = state * 1103515245u + 12345u;
    // The low eight bits are dropped because with a modulus of two to the 32nd they repeat after
    // short periods. The bound divides, so it must be above 0.
    return (state >> 8) % bound;
  }
};

// MakeTable draws from these with a literal 18, so adding or removing a word means changing that
// number too; MakeTree takes the count from the array.
const char* const kWords[] = {"Program Files", "Tarvo",    "Shared", "Data",  "Archive", "2004",
                              "Invoices",      "Scans",    "Lang",   "en",    "Temp",    "Users",
                              "Documents",     "Projects", "OCR",    "Batch", "Output",  "System"};

// The text is complete from the drive down, so composing a child or a file name takes only a
// backslash and the new part.
struct Folder {
  std::string text;  // ends without a separator
  int depth;
};

// About `count` folders under C:\, each the child of an earlier one, at most 8 deep.
std::vector<Folder> MakeTree(int count, Random& random) {
  std::vector<Folder> folders = {{"C:", 0}};
  // One more than asked for, because entry 0 is the drive itself. Draws that hit a folder at depth
  // 8 add nothing and are repeated.
  while (static_cast<int>(folders.size()) < count + 1) {
    const Folder& parent = folders[random.Next(static_cast<uint32_t>(folders.size()))];
    if (parent.depth >= 8) continue;
    const char* word = kWords[random.Next(sizeof(kWords) / sizeof(kWords[0]))];
    // The new folder is built before push_back can move the vector's storage, so reading through
    // parent is still valid here, but not after this call. The current size makes each name
    // unique: the first child is something like C:\Data1, the second ends in 2.
    folders.push_back(
        {parent.text + "\\" + word + std::to_string(folders.size()), parent.depth + 1});
  }
  return folders;
}

// The tree must be large enough to hold at least one folder at depth 3, since the number of such
// folders is the bound of the draw below.
std::vector<std::string> MakeTexts(int count, int folderCount) {
  Random random;
  std::vector<Folder> tree = MakeTree(folderCount, random);
  // These point into tree, which must therefore not grow or shrink until the last text is made.
  std::vector<const Folder*> deep;
  for (const Folder& folder : tree) {
    if (folder.depth >= 3) deep.push_back(&folder);
  }
  const char* const extensions[] = {"dll", "txt", "tif", "TRN", "dat", "LOG"};
  std::vector<std::string> texts;
  for (int i = 0; i < count; i++) {
    const Folder* folder = deep[random.Next(static_cast<uint32_t>(deep.size()))];
    // File numbers start again after 997 texts, so text 997 is file0 once more, though in a folder
    // drawn anew.
    texts.push_back(folder->text + "\\file" + std::to_string(i % 997) + "." +
                    extensions[random.Next(6)]);
  }
  return texts;
}

// Results of the measured calls are added up here; a volatile write has to be carried out, so the
// compiler cannot drop the calls as unused.
volatile size_t gSink;

// Paths parsed with `table` as the process's directory table.
double TimeOurs(const std::vector<std::string>& texts, DirectoryMgr* table) {
  // The holder's manager is swapped for the length of the measurement only. The caller keeps
  // ownership of the table, and what one call leaves in it is there for the next.
  DirectoryMgrHolder* holder = GetServiceAs<DirectoryMgrHolder>(kSlotDirectoryMgr);
  DirectoryMgr* const saved = holder->manager;
  holder->manager = table;
  // Both are written inside the frame and read after it; volatile makes each assignment a real
  // store in memory and each read a real load.
  volatile double start = 0, end = 0;
  // Inside a frame, as the program runs: automatic objects register with it.
  QV_TRY(frame) {
    start = Seconds();
    for (const std::string& text : texts) {
      // Path and CString are made and destroyed for every text, so their cost is part of our time,
      // as is composing the text again for its length.
      PathName path;
      path.SetText(CString(text.c_str()));
      gSink = gSink + static_cast<size_t>(path.Text().Length());
    }
    end = Seconds();
  }
  QV_END_TRY(frame);
  // This has to happen before the caller destroys the table, or the holder would be left pointing
  // at freed memory.
  holder->manager = saved;
  return end - start;
}

double TimeTheirs(const std::vector<std::string>& texts) {
  char expanded[MAX_PATH];
  const double start = Seconds();
  for (const std::string& text : texts) {
    // The call works on the text alone and does not ask whether the file exists, so the invented
    // paths serve both sides.
    gSink = gSink + GetFullPathNameA(text.c_str(), MAX_PATH, expanded, nullptr);
  }
  return Seconds() - start;
}

// A table of `count` folders shaped like MakeTree, and the ids of its entries.
DirectoryMgr* MakeTable(int count, std::vector<int32_t>* ids) {
  DirectoryMgr* table = new DirectoryMgr();
  Random random;
  ids->clear();
  // Id 0 stands for the root and can be drawn as a parent, so ids holds count + 1 elements and the
  // real entries begin at index 1.
  ids->push_back(0);
  while (static_cast<int>(ids->size()) < count + 1) {
    const int32_t parent = (*ids)[random.Next(static_cast<uint32_t>(ids->size()))];
    // The running number keeps all names different, so no entry is interned twice. There is no
    // depth limit here, unlike in MakeTree.
    const std::string name = kWords[random.Next(18)] + std::to_string(ids->size());
    ids->push_back(table->Intern(3, parent, CString(name.c_str())));
  }
  return table;
}

struct FindCost {
  double hitNanoseconds;       // an existing entry under its parent
  double missNanoseconds;      // a new name under the root
  double scanHitNanoseconds;   // the same through the scan
  double scanMissNanoseconds;  // the scan of the whole table
};

template <typename Lookup>
double NanosecondsPerLookup(int count, Lookup lookup) {
  const double start = Seconds();
  for (int i = 0; i < count; i++) lookup(i);
  // The mean over all calls, loop included: 20000 lookups in 0.002 s give 100 ns each.
  return (Seconds() - start) / count * 1e9;
}

FindCost TimeFind(DirectoryMgr* table, const std::vector<int32_t>& ids) {
  const int kLookups = 20000;
  // Keys are prepared before any clock starts. There are 256 of them so that i & 255 can go round
  // the list without a division; 20000 lookups pass over it about 78 times.
  std::vector<std::pair<int32_t, CString>> hits;
  Random random;
  for (int i = 0; i < 256; i++) {
    // Adding 1 skips the root at index 0: with 101 ids the draw gives 0 to 99 and the index 1 to
    // 100.
    const int32_t id = ids[1 + random.Next(static_cast<uint32_t>(ids.size() - 1))];
    CString name;
    hits.push_back({table->EntryParent(id), table->EntryName(name, id)});
  }
  // Every name from MakeTable ends in a number, so this one cannot match an entry.
  const CString missing("NoSuchFolder");
  FindCost cost;
  cost.hitNanoseconds = NanosecondsPerLookup(kLookups, [&](int i) {
    gSink = gSink + static_cast<size_t>(table->Find(3, hits[i & 255].first, hits[i & 255].second));
  });
  cost.missNanoseconds = NanosecondsPerLookup(
      kLookups, [&](int) { gSink = gSink + static_cast<size_t>(table->Find(3, 0, missing)); });
  // The same keys in the same order as for the indexed lookups, so the two figures differ only by
  // the way of searching.
  cost.scanHitNanoseconds = NanosecondsPerLookup(kLookups, [&](int i) {
    gSink =
        gSink + static_cast<size_t>(table->ScanFind(3, hits[i & 255].first, hits[i & 255].second));
  });
  cost.scanMissNanoseconds = NanosecondsPerLookup(
      kLookups, [&](int) { gSink = gSink + static_cast<size_t>(table->ScanFind(3, 0, missing)); });
  return cost;
}

// The existence probe of one text through each candidate call, and through PathName::Exists.
int32_t ByFindFirst(const char* text) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(text, &found);
  // All three probes answer alike: 0 for nothing found, 1 for a folder, 2 for anything else. Any
  // failure of the call counts as nothing found.
  if (search == INVALID_HANDLE_VALUE) return 0;
  // Releasing the search handle is part of this way's cost; the two attribute calls below open
  // none that the caller must close.
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 2;
}

int32_t ByAttributes(const char* text) {
  const DWORD attributes = GetFileAttributesA(text);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 2;
}

int32_t ByAttributesEx(const char* text) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(text, GetFileExInfoStandard, &data)) return 0;
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 2;
}

// TimeProbes adds one sample to each list per call. A ratio pairs two times from the same call, so
// slow drift of the machine largely cancels out.
struct ProbeTimes {
  std::vector<double> findFirst, attributes, attributesEx, exists, ratios;
};

// Microseconds per probe of `text` by each way, `count` probes each, interleaved.
void TimeProbes(const std::string& text, int count, ProbeTimes* times) {
  // Parsed once, ahead of the clock, so the last loop measures Exists alone.
  const PathName path = [&] {
    PathName parsed;
    parsed.SetText(CString(text.c_str()));
    return parsed;
  }();
  double start = Seconds();
  for (int i = 0; i < count; i++) gSink = gSink + static_cast<size_t>(ByFindFirst(text.c_str()));
  // Kept in a local because the ratio needs it at the end; 50 probes in 0.001 s make 20 us each.
  const double findFirst = (Seconds() - start) / count * 1e6;
  start = Seconds();
  for (int i = 0; i < count; i++) gSink = gSink + static_cast<size_t>(ByAttributes(text.c_str()));
  times->attributes.push_back((Seconds() - start) / count * 1e6);
  start = Seconds();
  for (int i = 0; i < count; i++) gSink = gSink + static_cast<size_t>(ByAttributesEx(text.c_str()));
  times->attributesEx.push_back((Seconds() - start) / count * 1e6);
  start = Seconds();
  for (int i = 0; i < count; i++) gSink = gSink + static_cast<size_t>(path.Exists());
  const double exists = (Seconds() - start) / count * 1e6;
  times->findFirst.push_back(findFirst);
  times->exists.push_back(exists);
  times->ratios.push_back(exists / findFirst);
}

}  // namespace

int main() {
  const int kRounds = 15;
  // The program itself meets a few dozen folders; a large tree shows the linear Find.
  const std::vector<std::string> texts = MakeTexts(100000, 400);
  // Both trees come from the same sequence, so these 30 folders are the first 30 of the 400; only
  // the number of different folders changes between the two lists.
  const std::vector<std::string> smallTexts = MakeTexts(100000, 30);
  // One table for each list of texts, kept through all the rounds, so only the first round starts
  // with a new one.
  DirectoryMgr* const large = new DirectoryMgr();
  DirectoryMgr* const small = new DirectoryMgr();

  const int sizes[] = {100, 1000, 3000, 10000};
  std::vector<int32_t> ids[4];
  DirectoryMgr* tables[4];
  for (int s = 0; s < 4; s++) tables[s] = MakeTable(sizes[s], &ids[s]);
  std::vector<double> hit[4], miss[4], scanHit[4], scanMiss[4], fullPath;
  std::vector<double> ratios, smallRatios;
  for (int round = 0; round < kRounds; round++) {
    const double ours = TimeOurs(texts, large);
    const double theirs = TimeTheirs(texts);
    ratios.push_back(ours / theirs);
    // The Windows time is used twice: for the ratio, and as nanoseconds per call, the unit in
    // which the Find costs are given below.
    fullPath.push_back(theirs / static_cast<double>(texts.size()) * 1e9);
    smallRatios.push_back(TimeOurs(smallTexts, small) / TimeTheirs(smallTexts));
    for (int s = 0; s < 4; s++) {
      const FindCost cost = TimeFind(tables[s], ids[s]);
      hit[s].push_back(cost.hitNanoseconds);
      miss[s].push_back(cost.missNanoseconds);
      scanHit[s].push_back(cost.scanHitNanoseconds);
      scanMiss[s].push_back(cost.scanMissNanoseconds);
    }
  }
  const double call = Median(fullPath);
  printf("one GetFullPathNameA call: %.0f ns\n", call);
  for (int s = 0; s < 4; s++) {
    printf(
        "Find in %5d folders: hit %6.0f ns, miss %6.0f ns = %5.3f GetFullPathNameA calls; the "
        "scan: hit %6.0f ns, miss %6.0f ns = %5.2f calls\n",
        sizes[s], Median(hit[s]), Median(miss[s]), Median(miss[s]) / call, Median(scanHit[s]),
        Median(scanMiss[s]), Median(scanMiss[s]) / call);
  }
  // Index 3 is the table of 10000 folders, the figure set against the target of 0.1: a miss of 50
  // ns beside a call of 600 ns would give 0.083.
  const double largeMiss = Median(miss[3]) / call;
  for (DirectoryMgr* table : tables) table->Destroy();
  large->Destroy();
  small->Destroy();
  printf("parse + compose %zu paths (depth 3-8, 30 folders) / GetFullPathNameA alone: %.2fx\n",
         smallTexts.size(), Median(smallRatios));
  printf("parse + compose %zu paths (depth 3-8, 400 folders) / GetFullPathNameA alone: %.2fx\n",
         texts.size(), Median(ratios));

  // A folder of 200 files beside a sub-folder, as the program's folders are: a present file, the
  // sub-folder and a missing name.
  char temp[MAX_PATH];
  GetTempPathA(sizeof(temp), temp);
  // GetTempPathA's result ends in a backslash already. The process id keeps runs at the same time
  // apart, and the closing backslash lets file names be appended directly.
  const std::string folder =
      std::string(temp) + "qvbench_probe_" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  CreateDirectoryA((folder + "Sub").c_str(), nullptr);
  for (int i = 0; i < 200; i++) {
    const std::string file = folder + "file" + std::to_string(i) + ".dll";
    // Files are opened without sharing, so each handle must be closed before the clean-up can
    // delete its file.
    CloseHandle(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  // The summary picks the results by index 0, 1 and 2, so this order must stay. No text ends in a
  // backslash, which FindFirstFileA would not accept.
  const struct {
    const char* what;
    std::string text;
  } probes[] = {{"present file", folder + "file150.dll"},
                {"present folder", folder + "Sub"},
                {"missing name", folder + "absent.dll"}};
  ProbeTimes probeTimes[3];
  for (int round = 0; round < kRounds; round++) {
    for (int p = 0; p < 3; p++) TimeProbes(probes[p].text, 50, &probeTimes[p]);
  }
  for (int p = 0; p < 3; p++) {
    const ProbeTimes& t = probeTimes[p];
    printf(
        "existence probe, %-14s: FindFirstFileA %7.1f us, GetFileAttributesA %7.1f us, "
        "GetFileAttributesExA %7.1f us, PathName::Exists %7.1f us = %.3fx FindFirstFileA\n",
        probes[p].what, Median(t.findFirst), Median(t.attributes), Median(t.attributesEx),
        Median(t.exists), Median(t.ratios));
  }
  // Contents go first, because RemoveDirectoryA removes only empty folders.
  for (int i = 0; i < 200; i++) DeleteFileA((folder + "file" + std::to_string(i) + ".dll").c_str());
  RemoveDirectoryA((folder + "Sub").c_str());
  RemoveDirectoryA(folder.c_str());

  printf(
      "summary: parse + compose / GetFullPathNameA, 30 folders %.2fx, 400 folders %.2fx; Find miss "
      "at %d folders %.3f GetFullPathNameA calls (target <= 0.1); Exists / FindFirstFileA, present "
      "file %.3fx, folder %.3fx, missing %.3fx (no target: the preload benchmark's in-process time "
      "is the figure)\n",
      Median(smallRatios), Median(ratios), sizes[3], largeMiss, Median(probeTimes[0].ratios),
      Median(probeTimes[1].ratios), Median(probeTimes[2].ratios));
  return 0;
}

// The fuzzing harness: seeded mutation of the readers' inputs for a given time, every input
// written to a file before it runs, so that a crash or a hang leaves it behind.
//
//   qvfuzz.exe [--targets stream,format,...] [--seed N] [--seconds S] [--hang-seconds H]
//              [--work FOLDER]
//   qvfuzz.exe --replay FILE        one saved input again (exit status as for a finding)
//   qvfuzz.exe --list               the targets and their starting inputs
//
// Exit status: 0 when the time ran out without a finding; 2 a hang; 3 a crash; 4 a leak; 5 an
// input that read back differently; 64 a usage or set-up error. A crash ends the process with
// the exception's code when the run had no filter (--replay), so that winedbg shows where.
#include "fuzztargets.h"

#include "cstring.h"
#include "udatamgr.h"
#include "udebug.h"

#include <io.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const int kExitHang = 2;
const int kExitCrash = 3;
const int kExitLeak = 4;
const int kExitMismatch = 5;
const int kExitUsage = 64;

// ---------------------------------------------------------------------------------------------
// The random source: splitmix64, the same sequence on every system for a seed.

struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
};

// ---------------------------------------------------------------------------------------------
// Mutations: a few byte edits in a row, the classic ones of mutation fuzzers, with the
// target's own tokens and values at the edges of 8, 16 and 32 bits.

const uint8_t kInterestingBytes[] = {0,   1,   0x7F, 0x80, 0xFF, '\r', '\n', '"', ',', '\\',
                                     '<', '>', '#',  '!',  '*',  '/',  '-',  '0', '9', ' '};
const uint32_t kInterestingWords[] = {
    0,          1,           0x7F,        0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
    0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 1100, 1199, 256,   255,    16,     65535,  0xFFFE};

void Mutate(Random& random, std::string& bytes, const FuzzTarget& target,
            const std::vector<std::string>& corpus) {
  const int steps = 1 + static_cast<int>(random.Below(6));
  for (int step = 0; step < steps; step++) {
    // The control byte changes now and then; the other edits work on what follows it.
    if (bytes.empty()) bytes.push_back('\0');
    const size_t size = bytes.size();
    const size_t at = 1 + random.Below(static_cast<uint32_t>(size));  // may be the end
    switch (random.Below(14)) {
      case 0:
        bytes[0] = static_cast<char>(random.Below(256));
        break;
      case 1:  // a bit flipped
        if (at < size) bytes[at] = static_cast<char>(bytes[at] ^ (1 << random.Below(8)));
        break;
      case 2:  // a random byte
        if (at < size) bytes[at] = static_cast<char>(random.Below(256));
        break;
      case 3:  // an interesting byte
        if (at < size)
          bytes[at] = static_cast<char>(kInterestingBytes[random.Below(sizeof(kInterestingBytes))]);
        break;
      case 4: {  // an interesting 16- or 32-bit value, little-endian
        const uint32_t value = kInterestingWords[random.Below(sizeof(kInterestingWords) / 4)];
        const size_t width = random.Below(2) ? 2 : 4;
        if (at + width <= size) memcpy(&bytes[at], &value, width);
        break;
      }
      case 5: {  // a small number added to a byte or a 16-bit value
        if (at + 2 <= size) {
          uint16_t value;
          memcpy(&value, &bytes[at], 2);
          value = static_cast<uint16_t>(value + static_cast<int>(random.Below(33)) - 16);
          memcpy(&bytes[at], &value, 2);
        }
        break;
      }
      case 6:  // bytes removed
        if (at < size) bytes.erase(at, 1 + random.Below(random.Below(2) ? 4 : 64));
        break;
      case 7:  // random bytes inserted
        for (uint32_t n = 1 + random.Below(8); n > 0; n--) {
          bytes.insert(bytes.begin() + at, static_cast<char>(random.Below(256)));
        }
        break;
      case 8:
      case 9: {  // a token of the target's syntax, inserted or written over
        const std::vector<std::string>& tokens = *target.tokens;
        const std::string& piece = tokens[random.Below(static_cast<uint32_t>(tokens.size()))];
        if (random.Below(2) || at + piece.size() > size) {
          bytes.insert(at, piece);
        } else {
          bytes.replace(at, piece.size(), piece);
        }
        break;
      }
      case 10: {  // a piece repeated
        if (at < size) {
          const std::string piece = bytes.substr(at, 1 + random.Below(32));
          for (uint32_t n = 1 + random.Below(16); n > 0; n--) bytes.insert(at, piece);
        }
        break;
      }
      case 11:  // cut short
        if (at < size) bytes.resize(at);
        break;
      case 12: {  // a piece of another starting input spliced in
        const std::string& other = corpus[random.Below(static_cast<uint32_t>(corpus.size()))];
        if (other.size() > 1) {
          const size_t from = 1 + random.Below(static_cast<uint32_t>(other.size() - 1));
          const std::string piece = other.substr(from, 1 + random.Below(64));
          if (random.Below(2)) {
            bytes.insert(at, piece);
          } else {
            bytes.resize(at);
            bytes += other.substr(from);
          }
        }
        break;
      }
      default: {  // a piece copied over another place
        if (size > 2) {
          const size_t from = 1 + random.Below(static_cast<uint32_t>(size - 1));
          const std::string piece = bytes.substr(from, 1 + random.Below(16));
          if (at + piece.size() <= size) bytes.replace(at, piece.size(), piece);
        }
        break;
      }
    }
  }
  if (bytes.size() > static_cast<size_t>(target.maxSize)) bytes.resize(target.maxSize);
}

// ---------------------------------------------------------------------------------------------
// The current input, on disk before each run; the watchdog.

// A view of the file: the input is in the system's cache the moment it is copied there, so a
// crash of this process leaves it behind without a write per run. The file keeps its size; the
// header line says how many of the bytes after it are the input.
const int32_t kCurrentFileSize = 64 * 1024;
char* gCurrent = nullptr;
const char* volatile gCurrentTarget = "";
volatile LONG gRunning = 0;
volatile DWORD gRunStarted = 0;  // MonotonicMilliseconds() when the run began

// Runs are timed by the performance counter, as the tallies are, not by the tick count, which
// advances in steps of 10 ms and more.
DWORD MonotonicMilliseconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<DWORD>(now.QuadPart * 1000 / frequency.QuadPart);
}
DWORD gHangMilliseconds = 30000;

bool MapCurrent(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const HANDLE mapping =
      CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, kCurrentFileSize, nullptr);
  CloseHandle(file);
  if (!mapping) return false;
  gCurrent = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kCurrentFileSize));
  CloseHandle(mapping);
  return gCurrent != nullptr;
}

void WriteCurrent(const std::string& target, const std::string& input) {
  const std::string text = FuzzCaseText(target, input);
  const size_t size =
      text.size() < static_cast<size_t>(kCurrentFileSize) ? text.size() : kCurrentFileSize;
  memcpy(gCurrent, text.data(), size);
}

void Say(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(strlen(text)), &written,
            nullptr);
}

HANDLE gMainThread = nullptr;
volatile LONG gRunSerial = 0;

// Where the stuck run is: the instruction and the addresses on the top of its stack that lie in
// this program's code, for addr2line (most of them return addresses, innermost first).
void SayWhere() {
  if (!gMainThread || SuspendThread(gMainThread) == static_cast<DWORD>(-1)) return;
  CONTEXT context;
  memset(&context, 0, sizeof(context));
  context.ContextFlags = CONTEXT_CONTROL;
  if (GetThreadContext(gMainThread, &context)) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
    const IMAGE_NT_HEADERS32* headers = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const uintptr_t end = base + headers->OptionalHeader.SizeOfImage;
    char text[600];
    int length =
        snprintf(text, sizeof(text),
                 "qvfuzz: stuck at %08lX; on the stack:", static_cast<unsigned long>(context.Eip));
    uintptr_t words[512];
    SIZE_T read = 0;
    ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(context.Esp), words,
                      sizeof(words), &read);
    for (size_t i = 0; i < read / sizeof(words[0]) && length < 560; i++) {
      if (words[i] > base + 0x1000 && words[i] < end) {
        length += snprintf(text + length, sizeof(text) - length, " %08lX",
                           static_cast<unsigned long>(words[i]));
      }
    }
    snprintf(text + length, sizeof(text) - length, "\n");
    Say(text);
  }
}

// The processor time of the run's thread, in milliseconds.
DWORD ThreadMilliseconds() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(gMainThread, &created, &exited, &kernel, &user)) return 0;
  const uint64_t ticks =
      (static_cast<uint64_t>(kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime) +
      (static_cast<uint64_t>(user.dwHighDateTime) << 32 | user.dwLowDateTime);
  return static_cast<DWORD>(ticks / 10000);
}

// A run that has taken the limit is a hang when it spent at least half of it on the processor
// (a loop), or when it has waited ten times the limit (a wait that does not end). A run that
// only waits meanwhile is a busy system, said once.
DWORD WINAPI Watchdog(void*) {
  LONG serial = -1;
  DWORD cpuAtStart = 0;
  bool said = false;
  for (;;) {
    Sleep(250);
    if (!gRunning) continue;
    if (gRunSerial != serial) {
      serial = gRunSerial;
      cpuAtStart = ThreadMilliseconds();
      said = false;
      continue;
    }
    const DWORD wall = MonotonicMilliseconds() - gRunStarted;
    if (wall <= gHangMilliseconds) continue;
    const DWORD cpu = ThreadMilliseconds() - cpuAtStart;
    char text[200];
    if (2 * cpu >= gHangMilliseconds || wall > 10 * gHangMilliseconds) {
      snprintf(text, sizeof(text),
               "qvfuzz: hang: one %s run took more than %lu ms (%lu ms of it on the processor)\n",
               gCurrentTarget, static_cast<unsigned long>(wall), static_cast<unsigned long>(cpu));
      Say(text);
      SayWhere();
      TerminateProcess(GetCurrentProcess(), kExitHang);
    }
    if (!said) {
      said = true;
      snprintf(text, sizeof(text),
               "qvfuzz: a %s run has waited %lu ms, %lu ms of it on the processor: the system "
               "is busy\n",
               gCurrentTarget, static_cast<unsigned long>(wall), static_cast<unsigned long>(cpu));
      Say(text);
    }
  }
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pointers) {
  char text[200];
  snprintf(text, sizeof(text), "qvfuzz: crash: exception %08lX at %p in a %s run\n",
           static_cast<unsigned long>(pointers->ExceptionRecord->ExceptionCode),
           pointers->ExceptionRecord->ExceptionAddress, gCurrentTarget);
  Say(text);
  TerminateProcess(GetCurrentProcess(), kExitCrash);
  return EXCEPTION_EXECUTE_HANDLER;
}

// ---------------------------------------------------------------------------------------------

// build\fuzz\qvfuzz.exe -> build\tests\fixtures.
std::string FixtureFolder() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string folder = path;
  folder = folder.substr(0, folder.find_last_of('\\'));
  folder = folder.substr(0, folder.find_last_of('\\'));
  return folder + "\\tests\\fixtures";
}

std::string ProgramFolder() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string folder = path;
  return folder.substr(0, folder.find_last_of('\\'));
}

int Finding(const FuzzOutcome& outcome) {
  if (outcome.problem == kFuzzLeak) return kExitLeak;
  if (outcome.problem == kFuzzMismatch) return kExitMismatch;
  return 0;
}

void Describe(const char* target, const FuzzOutcome& outcome) {
  char text[200];
  if (outcome.problem == kFuzzLeak) {
    snprintf(text, sizeof(text), "qvfuzz: leak: a %s run left %lld bytes (error %ld)\n", target,
             static_cast<long long>(outcome.leaked), static_cast<long>(outcome.code));
  } else if (outcome.problem == kFuzzMismatch) {
    snprintf(text, sizeof(text), "qvfuzz: mismatch: a %s input read inconsistently (error %ld)\n",
             target, static_cast<long>(outcome.code));
  } else {
    snprintf(text, sizeof(text), "qvfuzz: %s: error %ld\n", target,
             static_cast<long>(outcome.code));
  }
  Say(text);
}

int Replay(const std::string& file) {
  FILE* in = fopen(file.c_str(), "rb");
  if (!in) {
    fprintf(stderr, "qvfuzz: cannot read %s\n", file.c_str());
    return kExitUsage;
  }
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), in)) > 0) text.append(chunk, got);
  fclose(in);
  std::string name, input;
  const FuzzTarget* target = nullptr;
  if (!ParseFuzzCase(text, name, input) || !(target = FindFuzzTarget(name))) {
    fprintf(stderr, "qvfuzz: %s is not a saved input of a known target\n", file.c_str());
    return kExitUsage;
  }
  gCurrentTarget = target->name;
  const FuzzOutcome outcome = RunFuzzInput(*target, input);
  Describe(target->name, outcome);
  return Finding(outcome);
}

struct Tally {
  Random random = {0};  // the target's own: its inputs do not depend on how time is shared
  int64_t runs = 0;
  int64_t raised = 0;
  double seconds = 0;
  std::set<int32_t> codes;
};

BOOL WINAPI NoDebugger() { return FALSE; }

// The scratch file of the readers' reports, emptied once it passes a megabyte.
void EmptyReports() {
  fflush(stdout);
  if (ftell(stdout) < 1024 * 1024) return;
  rewind(stdout);
  _chsize(_fileno(stdout), 0);
}

double Now() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  SetInstance(GetModuleHandleA(nullptr));
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  std::string targetList, work, replay;
  uint64_t seed = 1;
  double seconds = 60;
  bool list = false;
  for (int i = 1; i < argc; i++) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--targets" && hasValue) {
      targetList = argv[++i];
    } else if (argument == "--seed" && hasValue) {
      seed = strtoull(argv[++i], nullptr, 10);
    } else if (argument == "--seconds" && hasValue) {
      seconds = atof(argv[++i]);
    } else if (argument == "--hang-seconds" && hasValue) {
      gHangMilliseconds = static_cast<DWORD>(atof(argv[++i]) * 1000);
    } else if (argument == "--work" && hasValue) {
      work = argv[++i];
    } else if (argument == "--replay" && hasValue) {
      replay = argv[++i];
    } else if (argument == "--list") {
      list = true;
    } else {
      fprintf(stderr, "qvfuzz: unknown argument %s\n", argument.c_str());
      return kExitUsage;
    }
  }
  if (work.empty()) work = ProgramFolder() + "\\work-" + std::to_string(seed);
  CreateDirectoryA(work.c_str(), nullptr);

  // Reports of the readers (ignored columns and the like) are many: they go to a scratch file
  // that is emptied now and then (the null device would cost a call to the server each), and
  // not to a debugger, which would cost a system exception each.
  SetDebuggerTest(NoDebugger);
  if (!freopen((work + "\\reports.txt").c_str(), "w", stdout)) return kExitUsage;

  std::string error;
  const std::string fixtures = FixtureFolder();
  if (!FuzzSetUp(fixtures, work, error)) {
    fprintf(stderr, "qvfuzz: %s\n", error.c_str());
    return kExitUsage;
  }
  if (!replay.empty()) return Replay(replay);

  std::vector<const FuzzTarget*> targets;
  if (targetList.empty()) {
    for (const FuzzTarget& target : FuzzTargets()) targets.push_back(&target);
  } else {
    size_t from = 0;
    while (from <= targetList.size()) {
      const size_t comma = targetList.find(',', from);
      const std::string name =
          targetList.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      const FuzzTarget* target = FindFuzzTarget(name);
      if (!target) {
        fprintf(stderr, "qvfuzz: no target %s\n", name.c_str());
        return kExitUsage;
      }
      targets.push_back(target);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }

  std::map<const FuzzTarget*, std::vector<std::string>> corpus;
  for (const FuzzTarget* target : targets) {
    corpus[target] = FuzzSeeds(*target, fixtures);
    if (list)
      fprintf(stderr, "%s: %u starting inputs\n", target->name,
              static_cast<unsigned>(corpus[target].size()));
  }
  if (list) return 0;

  const std::string currentPath = work + "\\current.bin";
  if (!MapCurrent(currentPath)) {
    fprintf(stderr, "qvfuzz: cannot write %s\n", currentPath.c_str());
    return kExitUsage;
  }
  SetUnhandledExceptionFilter(ReportCrash);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gMainThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);

  // The starting inputs run first, as they are: they must pass before any mutation means much.
  std::map<const FuzzTarget*, Tally> tallies;
  for (const FuzzTarget* target : targets) {
    const uint64_t index = static_cast<uint64_t>(target - &FuzzTargets()[0]);
    tallies[target].random.state = seed * 0x2545F4914F6CDD1Dull + 1 + index * 0x9E3779B9ull;
  }
  const double start = Now();
  int finding = 0;
  for (const FuzzTarget* target : targets) {
    for (const std::string& input : corpus[target]) {
      gCurrentTarget = target->name;
      WriteCurrent(target->name, input);
      gRunStarted = MonotonicMilliseconds();
      gRunSerial = gRunSerial + 1;
      gRunning = 1;
      const FuzzOutcome outcome = RunFuzzInput(*target, input);
      gRunning = 0;
      if ((finding = Finding(outcome)) != 0) {
        Describe(target->name, outcome);
        return finding;
      }
      tallies[target].codes.insert(outcome.code);
    }
  }
  // Then mutations, each time for the target that has had the least time so far, so that the
  // time is shared evenly and the quick targets make many more runs. An input that raised a
  // code the target has not raised before joins its starting inputs.
  std::string input;
  double lastReport = start;
  while (Now() - start < seconds) {
    const FuzzTarget* target = targets[0];
    for (const FuzzTarget* candidate : targets) {
      if (tallies[candidate].seconds < tallies[target].seconds) target = candidate;
    }
    std::vector<std::string>& inputs = corpus[target];
    Tally& tally = tallies[target];
    input = inputs[tally.random.Below(static_cast<uint32_t>(inputs.size()))];
    Mutate(tally.random, input, *target, inputs);
    gCurrentTarget = target->name;
    WriteCurrent(target->name, input);
    const double began = Now();
    gRunStarted = MonotonicMilliseconds();
    gRunSerial = gRunSerial + 1;
    gRunning = 1;
    const FuzzOutcome outcome = RunFuzzInput(*target, input);
    gRunning = 0;
    tally.seconds += Now() - began;
    tally.runs++;
    if (outcome.code) tally.raised++;
    if ((finding = Finding(outcome)) != 0) {
      Describe(target->name, outcome);
      break;
    }
    if (tally.codes.insert(outcome.code).second && inputs.size() < 512) inputs.push_back(input);
    if (tally.runs % 4096 == 0) EmptyReports();
    if (Now() - lastReport >= 60) {
      lastReport = Now();
      int64_t runs = 0;
      for (auto& entry : tallies) runs += entry.second.runs;
      fprintf(stderr, "qvfuzz: %.0f s, %lld runs\n", lastReport - start,
              static_cast<long long>(runs));
    }
  }
  const double elapsed = Now() - start;
  int64_t total = 0;
  for (const FuzzTarget* target : targets) {
    const Tally& tally = tallies[target];
    total += tally.runs;
    std::string codes;
    for (int32_t code : tally.codes) codes += (codes.empty() ? "" : " ") + std::to_string(code);
    fprintf(stderr,
            "target %-12s %10lld runs %8.1f s %9.1f runs/s  %5.1f%% raised  codes: %s  "
            "inputs: %u\n",
            target->name, static_cast<long long>(tally.runs), tally.seconds,
            tally.seconds > 0 ? tally.runs / tally.seconds : 0.0,
            tally.runs ? 100.0 * tally.raised / tally.runs : 0.0, codes.c_str(),
            static_cast<unsigned>(corpus[target].size()));
  }
  fprintf(stderr, "summary: seed %llu, %lld runs in %.1f s, %.1f runs/s%s\n",
          static_cast<unsigned long long>(seed), static_cast<long long>(total), elapsed,
          elapsed > 0 ? total / elapsed : 0.0, finding ? ", stopped at a finding" : "");
  FuzzTearDown();
  // The exit handling of the framework runs as in any program (the watchdog, with no run under
  // way, only sleeps meanwhile).
  return finding;
}

// The log file against the platform, in the same process, interleaved over rounds: one enabled
// line (lock, prefix, format, CR LF, commit, unlock) against WriteFile + FlushFileBuffers of the
// same bytes on an open handle, and a disabled tag against one THashTable lookup. Then the lines
// per second that 8 processes appending to one log reach together. The log is named, and its
// switches read, after the program's own description record (bench_log.rc), which the children,
// being the same program, share.
#include "CLogFile.h"
#include "THashTable.h"
#include "udatamgr.h"
#include "udate.h"

#include "benchutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

volatile int32_t gSink;

const int kRounds = 15;
const int kLines = 100;
const int kLookups = 20000;
const int kProcesses = 8;
const int kLinesPerProcess = 200;

const char kOnTag[] = "BenchOn";
const char kOffTag[] = "BenchOff";
const char kFormat[] = "line <0d> of the benchmark, a message of an ordinary length\n";
// The product of bench_log.rc, of the company "QvBench Company".
const std::string gProduct = "QvBenchLog";
// The parent's process id: it names the start signals the children wait for.
std::string gRun;

std::string KeyPath(const char* section) {
  return "Software\\QvBench\\" + gProduct + "\\" + section;
}

void SetValue(const char* section, const char* name, const char* text) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, KeyPath(section).c_str(), 0, nullptr, 0, KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    fprintf(stderr, "cannot create %s\n", KeyPath(section).c_str());
    return;
  }
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>(strlen(text) + 1));
  RegCloseKey(key);
}

void RemoveKeys() {
  RegDeleteKeyA(HKEY_CURRENT_USER, KeyPath("Debug\\Logging").c_str());
  RegDeleteKeyA(HKEY_CURRENT_USER, KeyPath("Debug").c_str());
  RegDeleteKeyA(HKEY_CURRENT_USER, ("Software\\QvBench\\" + gProduct).c_str());
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\QvBench");
}

std::string ModuleFolder() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path);
  return text.substr(0, text.rfind('\\') + 1);
}

std::string LogPath() { return ModuleFolder() + gProduct + ".LOG"; }

QV_NOINLINE void OursLines(CLogFile& log, int first) {
  for (int i = 0; i < kLines; i++) log.LogFormatted(kOnTag, kFormat, first + i);
}

// The bytes our line puts into the file, made beforehand: only the write and the flush count.
QV_NOINLINE void TheirsLines(HANDLE file, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    FlushFileBuffers(file);
    gSink = gSink + static_cast<int32_t>(written);
  }
}

// What the serialisation alone costs: one wait and one release of the log's named mutex.
QV_NOINLINE void MutexRoundTrips(CLogFile& log) {
  CMutex* const mutex = log.Mutex();
  for (int i = 0; i < kLines; i++) {
    mutex->Lock(-1);
    mutex->Unlock();
  }
}

QV_NOINLINE void OursLookups(CLogFile& log) {
  for (int i = 0; i < kLookups; i++) gSink = gSink + log.IsTagEnabled(kOffTag);
}

QV_NOINLINE void TheirsLookups(const THashTable<int32_t>& table, const CString& key) {
  for (int i = 0; i < kLookups; i++) {
    int32_t value = 0;
    table.Lookup(key, value);
    gSink = gSink + value;
  }
}

std::string StartName() { return gProduct + "_" + gRun + "_go"; }
std::string ReadyName() { return gProduct + "_" + gRun + "_ready"; }

// A child: opens the product's log, says it is ready, and once all are (the parent named on the
// command line says so), appends its lines.
int RunChild(const char* run, int index) {
  gRun = run;
  CLogFile* log = new CLogFile();
  log->IsTagEnabled(kOnTag);
  log->Open();
  HANDLE ready = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, ReadyName().c_str());
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, StartName().c_str());
  if (!ready || !go) return 2;
  ReleaseSemaphore(ready, 1, nullptr);
  WaitForSingleObject(go, INFINITE);
  for (int i = 0; i < kLinesPerProcess; i++) {
    log->LogFormatted(kOnTag, "process <0d> line <1d>, a message of an ordinary length\n", index,
                      i);
  }
  log->Destroy();
  return 0;
}

// The lines per second of kProcesses children appending kLinesPerProcess lines each, from the
// moment all of them are ready until the last has ended.
double ProcessesLinesPerSecond() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  HANDLE ready = CreateSemaphoreA(nullptr, 0, kProcesses, ReadyName().c_str());
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, StartName().c_str());
  std::vector<PROCESS_INFORMATION> children;
  for (int i = 0; i < kProcesses; i++) {
    std::string line = std::string("\"") + path + "\" --child " + gRun + " " + std::to_string(i);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      fprintf(stderr, "cannot start child %d\n", i);
      continue;
    }
    CloseHandle(process.hThread);
    children.push_back(process);
  }
  for (size_t i = 0; i < children.size(); i++) WaitForSingleObject(ready, INFINITE);
  const double start = Seconds();
  SetEvent(go);
  for (PROCESS_INFORMATION& process : children) {
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
  }
  const double elapsed = Seconds() - start;
  CloseHandle(ready);
  CloseHandle(go);
  return static_cast<double>(children.size() * kLinesPerProcess) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  SetInstance(GetModuleHandleA(nullptr));
  if (argc == 4 && strcmp(argv[1], "--child") == 0) return RunChild(argv[2], atoi(argv[3]));

  gRun = std::to_string(GetCurrentProcessId());
  RemoveKeys();  // what an interrupted run left
  SetValue("Debug\\Logging", kOnTag, "1");
  DeleteFileA(LogPath().c_str());
  const std::string rawPath = ModuleFolder() + gProduct + ".RAW";
  HANDLE raw = CreateFileA(rawPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);

  CLogFile* log = new CLogFile();
  log->LogFormatted(kOnTag, "warming up\n");
  THashTable<int32_t> table(100);
  table.Set(CString(kOnTag), 1);
  table.Set(CString(kOffTag), 0);
  const CString offKey(kOffTag);
  OursLookups(*log);  // fills the log's cache

  std::vector<double> lineRatios;
  std::vector<double> lookupRatios;
  double oursLineTotal = 0;
  double theirsLineTotal = 0;
  double mutexTotal = 0;
  for (int round = 0; round < kRounds; round++) {
    // The same bytes as the log writes: the prefix of now, the message, CR LF.
    const DateTime now(DateTime::NowSeconds());
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; i++) {
      char line[256];
      snprintf(line, sizeof(line),
               "%02d:%02d:%02d %s line %d of the benchmark, a message of an ordinary length\r\n",
               now.hour, now.minute, now.second, kOnTag, round * kLines + i);
      lines.push_back(line);
    }
    double start = Seconds();
    OursLines(*log, round * kLines);
    const double ours = Seconds() - start;
    start = Seconds();
    TheirsLines(raw, lines);
    const double theirs = Seconds() - start;
    lineRatios.push_back(ours / theirs);
    oursLineTotal += ours;
    theirsLineTotal += theirs;
    start = Seconds();
    MutexRoundTrips(*log);
    mutexTotal += Seconds() - start;

    start = Seconds();
    OursLookups(*log);
    const double oursLookup = Seconds() - start;
    start = Seconds();
    TheirsLookups(table, offKey);
    const double theirsLookup = Seconds() - start;
    lookupRatios.push_back(oursLookup / theirsLookup);
  }
  log->Destroy();
  CloseHandle(raw);
  DeleteFileA(rawPath.c_str());
  DeleteFileA(LogPath().c_str());

  const double linesPerSecond = ProcessesLinesPerSecond();
  DeleteFileA(LogPath().c_str());
  RemoveKeys();

  const double lineRatio = Median(lineRatios);
  const double lookupRatio = Median(lookupRatios);
  const double perLine = 1e6 / (kRounds * kLines);
  printf(
      "enabled line: %.1f us ours, %.1f us WriteFile + FlushFileBuffers; the named mutex's wait "
      "and release alone %.1f us\n",
      oursLineTotal * perLine, theirsLineTotal * perLine, mutexTotal * perLine);
  printf("enabled line vs WriteFile + FlushFileBuffers: %.3fx (target <= 1.1)\n", lineRatio);
  printf("disabled tag vs one THashTable lookup: %.3fx (target <= 1.5)\n", lookupRatio);
  printf("%d processes together: %.0f lines per second\n", kProcesses, linesPerSecond);
  printf(
      "summary (ours / theirs, median of %d rounds): enabled line %.3fx, disabled tag %.3fx; "
      "%d processes %.0f lines/s\n",
      kRounds, lineRatio, lookupRatio, kProcesses, linesPerSecond);
  return 0;
}

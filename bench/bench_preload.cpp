// The preload utility against the bare loader: both as whole processes started from here,
// interleaved, on the same sample engine in a product folder of their own; the time each spends
// inside its process (what QV_RUN_TIMES makes them write); the start of a process alone; the
// utility's steps; and, in this process, the operations the steps are made of.
#include "benchutil.h"
#include "umisc.h"
#include "ures.h"
#include "usetting.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Being odd, the count has a single middle value: the 16th of 31 sorted samples. Warm-up rounds
// come on top of it.
const int kRounds = 31;

// The last separator is kept, so C:\a\b.exe gives C:\a\. Without any separator, npos + 1 wraps to
// 0 and the result is empty.
std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of("\\/") + 1); }

std::string BuildFolder() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return Folder(Folder(path).substr(0, Folder(path).size() - 1));  // build/bench/ -> build/
}

// One value of the current user's hive, given back as it was when the object goes.
class SavedValue {
 public:
  // Only the pointer to the value's name is kept, so it must outlive the object; main passes
  // literals.
  SavedValue(const std::string& key, const char* name) : key(key), name(name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &handle) == 0) {
      DWORD size = sizeof(data);
      // If the key or the value is missing, existed stays false and the destructor deletes the
      // value instead of writing one.
      existed = RegQueryValueExA(handle, name, nullptr, &type, data, &size) == 0;
      length = size;
      RegCloseKey(handle);
    }
  }
  ~SavedValue() {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &handle, nullptr) != 0) {
      return;
    }
    if (existed) {
      // Type and raw bytes go back as they were read, so no kind of value needs converting.
      RegSetValueExA(handle, name, 0, type, data, length);
    } else {
      RegDeleteValueA(handle, name);
    }
    RegCloseKey(handle);
  }
  // The saved copy is not touched, so Set can be called repeatedly, and on a const object, without
  // changing what the destructor restores.
  void Set(DWORD kind, const void* bytes, DWORD size) const {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &handle, nullptr) != 0) {
      return;
    }
    RegSetValueExA(handle, name, 0, kind, static_cast<const BYTE*>(bytes), size);
    RegCloseKey(handle);
  }
  // The size counts the closing null, which belongs to the data of a REG_SZ value: the text 0 is
  // stored as two bytes.
  void SetText(const char* text) const { Set(REG_SZ, text, static_cast<DWORD>(strlen(text) + 1)); }

 private:
  std::string key;
  const char* name;
  bool existed = false;
  DWORD type = 0;
  BYTE data[1024];
  DWORD length = 0;
};

// Starts the command line and waits for its end; the seconds from start to end.
double RunProcess(const std::string& command, const std::string& folder) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // CreateProcessA takes the command line through a non-const pointer, hence the copy.
  std::string line = command;
  const double start = Seconds();
  // With no application name given, the program is the first, quoted part of the line. The null
  // environment hands the child ours, which is how QV_RUN_TIMES reaches it; folder becomes its
  // current directory.
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &process)) {
    fprintf(stderr, "cannot start %s\n", command.c_str());
    exit(1);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  // Taken before the handles are closed, so the time covers creation, run and exit of the process
  // but not our own tidying.
  const double seconds = Seconds() - start;
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return seconds;
}

// The lines "<program> in-process <s>" and "<program> step <name> <s>" of the times file, by
// "<program> <what>", the file emptied again.
std::map<std::string, double> TakeTimes(const std::string& path) {
  std::map<std::string, double> times;
  std::ifstream file(path.c_str());
  std::string program, what, name;
  std::string line;
  // If the process wrote no file, the first read fails and the map returned is empty.
  while (std::getline(file, line)) {
    std::istringstream words(line);
    words >> program >> what;
    // The comma keeps both actions under the one if. A line "QVWARMUP step load-engine 0.004" is
    // thus stored as 0.004 under "QVWARMUP step load-engine".
    if (what == "step") words >> name, what += " " + name;
    double seconds = 0;
    words >> seconds;
    times[program + " " + what] = seconds;
  }
  // The stream must let go of the file first, since Windows would refuse to delete it while it is
  // open here.
  file.close();
  // With the file gone, the next process starts a new one, and its lines cannot mix with those
  // just read.
  DeleteFileA(path.c_str());
  return times;
}

struct Samples {
  std::map<std::string, std::vector<double>> values;
  void Add(const std::string& name, double value) { values[name].push_back(value); }
  double MedianOf(const std::string& name) const {
    // A name that was never added gives 0 and is not created by asking, so a step the utility did
    // not report is printed as 0.000.
    const auto found = values.find(name);
    return found == values.end() || found->second.empty() ? 0.0 : Median(found->second);
  }
};

// The median over rounds of the seconds one call of `operation` takes, from `count` calls.
template <typename Operation>
double PerCall(int count, Operation operation) {
  // Each of the nine rounds gives a mean over count calls, and the median drops rounds that were
  // disturbed. Slow operations are given a small count: 5 means 45 calls in all.
  std::vector<double> rounds;
  for (int r = 0; r < 9; r++) {
    const double start = Seconds();
    for (int i = 0; i < count; i++) operation();
    rounds.push_back((Seconds() - start) / count);
  }
  return Median(rounds);
}

}  // namespace

int main() {
  // Once, before anything here needs it: what the first shared-folder lookup of a process costs
  // (SHFOLDER.DLL brings the shell and its libraries), which the library search of the utility's
  // first companion-file search pays.
  const double shellStart = Seconds();
  // The handle is not kept or freed, so the library stays loaded and the operations timed later do
  // not pay for this load again.
  LoadLibraryA("SHFOLDER.DLL");
  const double shellLoad = Seconds() - shellStart;
  const std::string build = BuildFolder();
  char temp[MAX_PATH];
  GetTempPathA(sizeof(temp), temp);
  const std::string product =
      std::string(temp) + "qvbench_" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(product.c_str(), nullptr);
  // Each pair is a source in the build folder and its name in the product folder. The bare loader
  // is not copied; it runs from the build folder and is given the path of the copied engine.
  const std::pair<std::string, const char*> parts[] = {
      {build + "packages/ocr/preload/QVWARMUP.EXE", "QVWARMUP.EXE"},
      {build + "packages/ocr/components/tarvosys.dll", "tarvosys.dll"},
      {build + "packages/ocr/components/tarvopkg.dll", "tarvopkg.dll"},
      {build + "packages/ocr/sample/qvocr30.dll", "qvocr30.dll"},
      {build + "packages/ocr/sample/qvocr30.dat", "qvocr30.dat"},
  };
  for (const auto& part : parts) {
    if (!CopyFileA(part.first.c_str(), (product + part.second).c_str(), FALSE)) {
      fprintf(stderr, "cannot copy %s\n", part.first.c_str());
      return 1;
    }
  }
  const std::string bareload = build + "packages/ocr/sample/bareload.exe";

  // The demo's engine settings with logging off, as an installed product runs.
  const std::string key = "Software\\Tarvo\\Quorvane OCR Preload Utility";
  // Each object reads the present value when it is made, so all four must exist before the first
  // Set. They live until main returns, which keeps the test settings in place for every run.
  const SavedValue useFile(key + "\\OCR Engine", "UseEngineFile");
  const SavedValue file(key + "\\OCR Engine", "EngineFile");
  const SavedValue list(key + "\\OCR Engine", "EngineList");
  const SavedValue logging(key + "\\Debug\\Logging", "");
  const DWORD one = 1;
  useFile.Set(REG_DWORD, &one, sizeof(one));
  file.SetText("qvocr30.dll");
  list.SetText("qvocr30.dll;qvocr.dll");
  logging.SetText("0");

  const std::string times = product + "times.txt";
  SetEnvironmentVariableA("QV_RUN_TIMES", times.c_str());
  // A null value removes the variable, so one set in the calling shell is not passed on to the
  // children.
  SetEnvironmentVariableA("QV_ENGINE_EVENTS", nullptr);
  // The quotes are needed because the temporary path may contain spaces, which would otherwise
  // split the command line.
  const std::string utility = "\"" + product + "QVWARMUP.EXE\"";
  const std::string loader = "\"" + bareload + "\" \"" + product + "qvocr30.dll\"";
  const std::string idle = "\"" + bareload + "\"";

  Samples samples;
  std::vector<double> wholeRatios, insideRatios;
  // Rounds -2 and -1 run everything but are left out of the samples, so 33 rounds are run and 31
  // counted.
  for (int round = -2; round < kRounds; round++) {  // two rounds to warm up
    const double a = RunProcess(utility, product);
    // Both programs write to the same file, so it is read and removed after each run, before the
    // next process starts.
    const std::map<std::string, double> utilityTimes = TakeTimes(times);
    const double b = RunProcess(loader, product);
    const std::map<std::string, double> loaderTimes = TakeTimes(times);
    const double c = RunProcess(idle, product);
    // The result is dropped; the call only clears away whatever this run may have written.
    TakeTimes(times);
    if (round < 0) continue;
    samples.Add("whole QVWARMUP", a);
    samples.Add("whole bareload", b);
    samples.Add("process start alone", c);
    wholeRatios.push_back(a / b);
    // Names from the file begin with the program's name, so they cannot clash with those added
    // above.
    for (const auto& entry : utilityTimes) samples.Add(entry.first, entry.second);
    for (const auto& entry : loaderTimes) samples.Add(entry.first, entry.second);
    const auto inA = utilityTimes.find("QVWARMUP in-process");
    const auto inB = loaderTimes.find("bareload in-process");
    // A round counts only if both programs reported and the divisor is above zero. This list can
    // therefore be shorter than wholeRatios, or empty, which the summary checks for.
    if (inA != utilityTimes.end() && inB != loaderTimes.end() && inB->second > 0) {
      insideRatios.push_back(inA->second / inB->second);
    }
  }

  const double ms = 1000.0;
  printf("whole processes (median of %d interleaved runs each):\n", kRounds);
  printf("  QVWARMUP.EXE          %8.2f ms\n", samples.MedianOf("whole QVWARMUP") * ms);
  printf("  bareload.exe          %8.2f ms\n", samples.MedianOf("whole bareload") * ms);
  printf("  process start alone   %8.2f ms (bareload.exe without an engine)\n",
         samples.MedianOf("process start alone") * ms);
  printf("inside the process:\n");
  printf("  QVWARMUP (start-up to WinMain's return) %8.3f ms\n",
         samples.MedianOf("QVWARMUP in-process") * ms);
  printf("  bareload (main's body)                  %8.3f ms\n",
         samples.MedianOf("bareload in-process") * ms);
  printf("QVWARMUP's steps (median ms; each from the end of the one before):\n");
  // These names must match what the utility writes to the times file, as they are put together
  // into the keys made by TakeTimes.
  for (const char* step : {"register-program", "tarvosys.dll", "tarvopkg.dll", "load-engine",
                           "unload-engine", "unregister-program", "release-objects"}) {
    printf("  %-20s %8.3f\n", step, samples.MedianOf(std::string("QVWARMUP step ") + step) * ms);
  }

  // The operations the steps are made of, in this process, with the product's names.
  // The program's record names the settings key, as in the program.
  HMODULE program =
      LoadLibraryExA((product + "QVWARMUP.EXE").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Mapped as a data file, the program offers its resources here without any of its code being
  // run.
  RegisterResourceModule(program);
  HMODULE components[2] = {LoadLibraryA((product + "tarvosys.dll").c_str()),
                           LoadLibraryA((product + "tarvopkg.dll").c_str())};
  PathName found;
  PathName present;
  present.SetText(CString((product + "qvocr30.dll").c_str()));
  const double probe = PerCall(200, [&] { present.Exists(); });
  // A name that does not exist makes the search go through every place it knows, which is its
  // longest case.
  const double search = PerCall(20, [&] { FindLibrary(CString("qvbench_absent.dll"), &found); });
  // Each call undoes its own registration, so the list of modules does not grow while it is timed;
  // the figure covers both halves.
  const double companion = PerCall(50, [&] {
    RegisterResourceModule(components[0]);
    UnregisterResourceModule(components[0]);
  });
  // Registered again, this time to stay: the string lookup below runs with the program and both
  // components in the search order.
  RegisterResourceModule(components[0]);
  RegisterResourceModule(components[1]);
  const double text = PerCall(200, [&] { LoadResString(7504); });
  const CString section("OCR Engine");
  const double dword = PerCall(100, [&] { ReadIntSetting(section, CString("UseEngineFile"), 1); });
  const double string =
      PerCall(100, [&] { ReadStringSetting(section, CString("EngineFile"), CString("x.dll")); });
  // Freeing the library inside the timed call lets it be unloaded, so the next call loads it again
  // instead of just raising a reference count.
  const double engine = PerCall(5, [&] {
    HMODULE library = LoadLibraryA((product + "qvocr30.dll").c_str());
    FreeLibrary(library);
  });
  printf("operations (median us per call, in this process):\n");
  printf("  existence probe of a file (PathName::Exists)            %8.1f\n", probe * 1e6);
  printf("  library search that finds nothing (FindLibrary, miss)   %8.1f\n", search * 1e6);
  printf("  registering a module with its companion-file search    %8.1f\n", companion * 1e6);
  printf("  string-table string along the search order              %8.1f\n", text * 1e6);
  printf("  registry read of a number, both hives (ReadIntSetting)  %8.1f\n", dword * 1e6);
  printf("  registry read of a text (ReadStringSetting)             %8.1f\n", string * 1e6);
  printf("  loading and freeing the engine library                  %8.1f\n", engine * 1e6);
  printf("  a process's first load of SHFOLDER.DLL (once)           %8.1f\n", shellLoad * 1e6);
  // Modules are unregistered before they are freed, so no registered handle refers to a module
  // that is no longer mapped.
  UnregisterResourceModule(components[1]);
  UnregisterResourceModule(components[0]);
  UnregisterResourceModule(program);
  FreeLibrary(program);
  FreeLibrary(components[1]);
  FreeLibrary(components[0]);

  // This works only after the FreeLibrary calls, as Windows does not delete a DLL that is still
  // loaded. The times file is already gone, so the folder is then empty.
  for (const auto& part : parts) DeleteFileA((product + part.second).c_str());
  RemoveDirectoryA(product.c_str());

  printf(
      "summary (QVWARMUP / bareload, median of %d paired runs): whole process %.3fx (target "
      "<= 1.1), in-process %.3fx (target <= 1.5)\n",
      kRounds, Median(wholeRatios), insideRatios.empty() ? 0.0 : Median(insideRatios));
  // On return the four SavedValue objects are destroyed, which puts the user's own settings back
  // after the last measurement.
  return 0;
}

// Resource lookups in the same process, interleaved over rounds: LoadResString through a search
// order of three registered modules (the string in the last) against one LoadStringA on the
// module that holds it, and the time of ComposeErrorText for a code with a text. The modules are
// the resource tests' fixtures and the product's system library, read from the build folder.
#include "cstring.h"
#include "udatamgr.h"
#include "ures.h"

#include "benchutil.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

volatile int32_t gSink;

const int kRounds = 15;
const int kLookups = 4000;
const int32_t kProductName = 1046;  // only in tarvosys.dll

// build\bench\bench_resources.exe -> build\tests\fixtures\resources\<name>.
std::string FixtureFile(const char* name) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string folder = path;
  folder = folder.substr(0, folder.find_last_of('\\'));
  folder = folder.substr(0, folder.find_last_of('\\'));
  return folder + "\\tests\\fixtures\\resources\\" + name;
}

QV_NOINLINE void OursLoop() {
  for (int i = 0; i < kLookups; i++) {
    CString text = LoadResString(kProductName);
    gSink = gSink + text.Length();
  }
}

// What a caller that knows the module would write: one call into a buffer on the stack.
QV_NOINLINE void TheirsLoop(HMODULE module) {
  char buffer[1024];
  for (int i = 0; i < kLookups; i++) {
    gSink = gSink + LoadStringA(module, kProductName, buffer, sizeof(buffer));
  }
}

// The same, and the framework string a caller of the framework needs the text in.
QV_NOINLINE void TheirsWithStringLoop(HMODULE module) {
  char buffer[1024];
  for (int i = 0; i < kLookups; i++) {
    const int32_t length = LoadStringA(module, kProductName, buffer, sizeof(buffer));
    CString text(buffer, length);
    gSink = gSink + text.Length();
  }
}

QV_NOINLINE void ComposeLoop() {
  for (int i = 0; i < kLookups; i++) {
    CString text = ComposeErrorText(nullptr, 1058, ".\\bench", 42, 0);
    gSink = gSink + text.Length();
  }
}

}  // namespace

int main() {
  SetInstance(GetModuleHandleA(nullptr));
  const char* const names[] = {"resb.dll", "resc.dll", "tarvosys.dll"};
  HMODULE modules[3] = {};
  for (int i = 0; i < 3; i++) {
    modules[i] = LoadLibraryA(FixtureFile(names[i]).c_str());
    if (!modules[i]) {
      fprintf(stderr, "cannot load %s: build the tests first\n", FixtureFile(names[i]).c_str());
      return 1;
    }
    RegisterResourceModule(modules[i]);
  }
  const CString check = LoadResString(kProductName);
  char direct[1024];
  LoadStringA(modules[2], kProductName, direct, sizeof(direct));
  if (check != direct || check.IsEmpty()) {
    fprintf(stderr, "the lookups disagree: \"%s\" and \"%s\"\n", check.CStr(), direct);
    return 1;
  }
  printf("string %d: \"%s\"; error 1058: \"%s\"\n", kProductName, check.CStr(),
         ComposeErrorText(nullptr, 1058, ".\\bench", 42, 0).CStr());

  std::vector<double> ratios;
  std::vector<double> stringRatios;
  std::vector<double> composeTimes;
  for (int round = 0; round < kRounds; round++) {
    double start = Seconds();
    OursLoop();
    const double ours = Seconds() - start;
    start = Seconds();
    TheirsLoop(modules[2]);
    const double theirs = Seconds() - start;
    ratios.push_back(ours / theirs);
    start = Seconds();
    TheirsWithStringLoop(modules[2]);
    stringRatios.push_back(ours / (Seconds() - start));
    start = Seconds();
    ComposeLoop();
    composeTimes.push_back((Seconds() - start) / kLookups * 1e6);
  }
  for (HMODULE module : modules) UnregisterResourceModule(module);
  const double ratio = Median(ratios);
  const double stringRatio = Median(stringRatios);
  const double compose = Median(composeTimes);
  printf("LoadResString through 3 modules / LoadStringA on the holder: %.3fx (target <= 3): %s\n",
         ratio, ratio <= 3.0 ? "met" : "NOT met");
  printf("LoadResString through 3 modules / LoadStringA and a CString of it: %.3fx\n", stringRatio);
  printf("ComposeErrorText of a code with a text: %.2f us per call\n", compose);
  printf(
      "summary (median of %d rounds of %d lookups): LoadResString/LoadStringA %.3fx (target <= 3, "
      "%s), LoadResString/(LoadStringA + CString) %.3fx, ComposeErrorText %.2f us\n",
      kRounds, kLookups, ratio, ratio <= 3.0 ? "met" : "not met", stringRatio, compose);
  return 0;
}

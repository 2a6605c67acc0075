// ReadStringSetting against one RegOpenKeyExA + RegQueryValueExA + RegCloseKey of the same value,
// in the same process, interleaved over rounds: once with the value in the current user's hive,
// once with it only in the machine's hive (where the setting read tries the user's key first).
// The product key comes from the program's own description record (bench_settings.rc), read
// afresh by every setting read as the utility's are.
#include "cstring.h"
#include "udatamgr.h"
#include "usetting.h"

#include "benchutil.h"

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

volatile int32_t gSink;

const int kRounds = 15;
const int kReads = 2000;

const std::string gProduct = "QvBenchSettings";

std::string KeyPath(const char* section) {
  return "Software\\QvBench\\" + gProduct + "\\" + section;
}

void SetValue(HKEY root, const char* section, const char* name, const char* text) {
  HKEY key;
  if (RegCreateKeyExA(root, KeyPath(section).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    fprintf(stderr, "cannot create %s\n", KeyPath(section).c_str());
    return;
  }
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>(strlen(text) + 1));
  RegCloseKey(key);
}

void RemoveKeys() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    for (const char* section : {"User", "Machine"}) RegDeleteKeyA(root, KeyPath(section).c_str());
    RegDeleteKeyA(root, ("Software\\QvBench\\" + gProduct).c_str());
    RegDeleteKeyA(root, "Software\\QvBench");
  }
}

QV_NOINLINE void OursLoop(const CString& section, const CString& name, const CString& fallback) {
  for (int i = 0; i < kReads; i++) {
    CString value = ReadStringSetting(section, name, fallback);
    gSink = gSink + value.Length();
  }
}

// What a caller would write by hand: the key it knows holds the value, one buffer, no fallback.
QV_NOINLINE void TheirsLoop(HKEY root, const std::string& path, const char* name) {
  char buffer[1025];
  for (int i = 0; i < kReads; i++) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
    DWORD length = 1024;
    RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &length);
    RegCloseKey(key);
    buffer[length < 1024 ? length : 1024] = '\0';
    gSink = gSink + static_cast<int32_t>(strlen(buffer));
  }
}

}  // namespace

int main() {
  SetInstance(GetModuleHandleA(nullptr));
  SetValue(HKEY_CURRENT_USER, "User", "Engine", "qvocr30.dll");
  SetValue(HKEY_LOCAL_MACHINE, "Machine", "Engine", "qvocr30.dll");
  const CString user("User");
  const CString machine("Machine");
  const CString name("Engine");
  const CString fallback("default.dll");

  std::vector<double> userRatios;
  std::vector<double> machineRatios;
  for (int round = 0; round < kRounds; round++) {
    double start = Seconds();
    OursLoop(user, name, fallback);
    const double oursUser = Seconds() - start;
    start = Seconds();
    TheirsLoop(HKEY_CURRENT_USER, KeyPath("User"), "Engine");
    const double theirsUser = Seconds() - start;
    userRatios.push_back(oursUser / theirsUser);

    start = Seconds();
    OursLoop(machine, name, fallback);
    const double oursMachine = Seconds() - start;
    start = Seconds();
    TheirsLoop(HKEY_LOCAL_MACHINE, KeyPath("Machine"), "Engine");
    const double theirsMachine = Seconds() - start;
    machineRatios.push_back(oursMachine / theirsMachine);
  }
  RemoveKeys();
  const double userRatio = Median(userRatios);
  const double machineRatio = Median(machineRatios);
  printf("ReadStringSetting, value in the user's hive: %.3fx (target <= 1.2)\n", userRatio);
  printf("ReadStringSetting, value only in the machine's hive: %.3fx (a failed user open first)\n",
         machineRatio);
  printf(
      "summary: user hive %.3fx, machine hive only %.3fx (ours / open+query+close, median of %d "
      "rounds of %d reads)\n",
      userRatio, machineRatio, kRounds, kReads);
  return 0;
}

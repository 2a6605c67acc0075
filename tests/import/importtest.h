// Shared helpers of the importer and translation-file tests: a temporary folder of test files.
#pragma once

#include "heap_usage.h"

#include "cstring.h"
#include "failing_memmgr.h"
#include "memmgr.h"
#include "path_text.h"
#include "qvtest.h"
#include "ufilew.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

// A unique folder under the temporary path, removed with the files written into it.
class TempFolder {
 public:
  TempFolder() {
    static int serial = 0;
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    folder = std::string(temp) + "qvimport_" + std::to_string(GetCurrentProcessId()) + "_" +
             std::to_string(GetTickCount()) + "_" + std::to_string(++serial);
    CreateDirectoryA(folder.c_str(), nullptr);
  }
  ~TempFolder() {
    for (const std::string& path : written) DeleteFileA(path.c_str());
    RemoveDirectoryA(folder.c_str());
  }

  // Writes the bytes (any, NULs included) and answers the file's path text.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder + "\\" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    bool known = false;
    for (const std::string& p : written) known = known || p == path;
    if (!known) written.push_back(path);
    return path;
  }
  std::string PathText(const std::string& name) const { return folder + "\\" + name; }

  std::string folder;
  std::vector<std::string> written;
};

// The import tests' name for Parsed (path_text.h), which their fuzz cases use too.
inline PathName PathOf(const std::string& text) { return Parsed(text); }

// Refused allocations on the process's own memory manager, for operations that reach services
// built on it (path names reach the directory table, which a private manager could not serve).
// For a sweep the manager's virtual table is swapped for this class's, whose three allocation
// slots count the requests first; the manager keeps its heaps and fields.
class RefusingMemMgr : public MemMgr {
 public:
  void* AllocObject(int32_t size) override {
    return Refuses() ? nullptr : MemMgr::AllocObject(size);
  }
  void* AllocBlock(int32_t size) override { return Refuses() ? nullptr : MemMgr::AllocBlock(size); }
  void** AllocHandle(int32_t size) override {
    return Refuses() ? nullptr : MemMgr::AllocHandle(size);
  }

  // The n-th request from now on answers null (0: none).
  static void RefuseNth(int32_t n) {
    MemMgr* manager = GetMemMgr();
    void** table = reinterpret_cast<void**>(manager);
    static void* ordinary = *table;
    static void* refusing = nullptr;
    if (!refusing) {
      void* storage = malloc(sizeof(RefusingMemMgr));
      refusing = *reinterpret_cast<void**>(new (storage) RefusingMemMgr());
      free(storage);
    }
    countdown = n;
    *table = n > 0 ? refusing : ordinary;
  }
  // Whether the request the countdown waits for has not come.
  static bool Pending() { return countdown > 0; }

 private:
  static bool Refuses() { return countdown > 0 && --countdown == 0; }
  static inline int32_t countdown = 0;
};

// The refused-allocation sweep on the process's manager: for n = 1, 2, ... `prepare` runs
// without refusals, then `operation` with the n-th allocation refused, then `verify(n, code)`
// (code 0 once the operation completed). Ends after the first n at which the operation
// completed; answers that n.
inline int32_t SweepProcessRefusals(const std::function<void()>& prepare,
                                    const std::function<void()>& operation,
                                    const std::function<void(int32_t n, int32_t code)>& verify,
                                    int32_t limit = 10000) {
  return SweepRefusalRounds(RefusingMemMgr::RefuseNth, RefusingMemMgr::Pending, prepare, operation,
                            verify, limit);
}

// Whether a string built from text leaks its text block when its record is refused, as the
// string class did before its own mend. The sweeps here check their own modules: while it
// does, what a refusal inside a string constructor leaves is not counted against them.
inline bool StringsLeakOnRefusal() {
  static const bool leaks = [] {
    const int64_t before = HeapUsage();
    RefusingMemMgr::RefuseNth(2);  // the text block first, then the record
    CaughtCode([] { CString probe("probe"); });
    RefusingMemMgr::RefuseNth(0);
    return HeapUsage() != before;
  }();
  return leaks;
}

// Shared helpers of the importer and translation-file tests: a temporary folder of test files.
#pragma once

#include "heap_usage.h"

#include "cstring.h"
#include "memmgr.h"
#include "ufilew.h"

#include <gtest/gtest.h>

#include <stdio.h>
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

inline PathName PathOf(const std::string& text) {
  PathName path;
  path.SetText(CString(text.c_str()));
  return path;
}

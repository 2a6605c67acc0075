// Helpers of the paths tests: a temporary folder tree removed afterwards, and text comparison
// that ignores letter case the way the file system does.
#pragma once

#include "path_text.h"
#include "qvtest.h"
#include "ufilew.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

inline bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Files and folders made by a test, removed in reverse order of creation.
class TempTree {
 public:
  TempTree() = default;
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree() { RemoveAll(); }

  // A new folder under the temporary folder; its path ends in a backslash.
  std::string NewRoot(const char* tag) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    std::string root = std::string(temp) + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" +
                       std::to_string(counter++);
    return Folder(root) + "\\";
  }
  // Creates the folder unless it exists; only a folder made here is removed afterwards.
  std::string Folder(const std::string& path) {
    if (!IsFolder(path)) {
      EXPECT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
      made.push_back({path, true});
    }
    return path;
  }
  std::string File(const std::string& path, const std::string& contents = "x") {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
    CloseHandle(file);
    made.push_back({path, false});
    return path;
  }
  std::string Copy(const std::string& from, const std::string& to) {
    EXPECT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE)) << to;
    made.push_back({to, false});
    return to;
  }
  // Removes one entry made here (and forgets it).
  void Remove(const std::string& path) {
    for (size_t i = made.size(); i-- > 0;) {
      if (made[i].path == path) {
        RemoveEntry(made[i]);
        made.erase(made.begin() + static_cast<ptrdiff_t>(i));
        return;
      }
    }
  }
  void RemoveAll() {
    while (!made.empty()) {
      RemoveEntry(made.back());
      made.pop_back();
    }
  }

 private:
  struct Entry {
    std::string path;
    bool folder;
  };
  static void RemoveEntry(const Entry& entry) {
    if (entry.folder) {
      RemoveDirectoryA(entry.path.c_str());
    } else {
      DeleteFileA(entry.path.c_str());
    }
  }

  std::vector<Entry> made;
  int counter = 0;
};

// Paths as the tests write and compare them: the running test program and its folder, path texts
// compared as the file system compares names, a PathName made from a text and back, and a file
// read whole. Shared so that each area's helpers name and read their files alike.
#pragma once

#include "ufilew.h"
#include "win32.h"

#include <stdio.h>
#include <string.h>

#include <string>

inline bool SameTextNoCase(const std::string& a, const std::string& b) {
  return _stricmp(a.c_str(), b.c_str()) == 0;
}

inline std::string TextOf(const PathName& path) { return path.Text().CStr(); }

inline PathName Parsed(const std::string& text) {
  PathName path;
  path.SetText(CString(text.c_str()));
  return path;
}

// The full path of the running test executable.
inline std::string ProgramFile() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// The folder of the running test executable, with its trailing backslash.
inline std::string ProgramFolder() {
  const std::string text = ProgramFile();
  return text.substr(0, text.find_last_of('\\') + 1);
}

// The file's bytes, NULs included; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::string content;
  if (FILE* file = fopen(path.c_str(), "rb")) {
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) content.append(chunk, got);
    fclose(file);
  }
  return content;
}

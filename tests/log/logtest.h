// Helpers of the log tests: a test-only product whose registry keys are written in set-up and
// removed afterwards, the log file named after it beside the test program, and the file read
// back as lines.
#pragma once

#include "CLogFile.h"
#include "qvtest.h"
#include "udatamgr.h"
#include "uobjreg.h"
#include "usetting.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <vector>

// The names the settings hooks answer, and an error the product hook raises when armed.
struct LogNames {
  static std::string& Company() {
    static std::string company;
    return company;
  }
  static std::string& Product() {
    static std::string product;
    return product;
  }
  static int32_t& ProductError() {
    static int32_t code = 0;
    return code;
  }
  static CString CompanyHook() { return CString(Company().c_str()); }
  static CString ProductHook() {
    if (ProductError() != 0) RaiseError(ProductError(), 0, ".\\logtest", __LINE__);
    return CString(Product().c_str());
  }
};

inline std::string ModuleFolder() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string text(path);
  return text.substr(0, text.rfind('\\') + 1);
}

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

inline void WriteWholeFile(const std::string& path, const std::string& content, const char* mode) {
  FILE* file = fopen(path.c_str(), mode);
  ASSERT_NE(file, nullptr) << path;
  fwrite(content.data(), 1, content.size(), file);
  fclose(file);
}

inline bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Deletes the key and everything below it; RegDeleteKeyA removes only keys without sub-keys.
inline void DeleteLogKeyTree(HKEY root, const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char child[256];
    for (;;) {
      DWORD length = sizeof(child);
      if (RegEnumKeyExA(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      DeleteLogKeyTree(key, child);
    }
    RegCloseKey(key);
  }
  RegDeleteKeyA(root, path.c_str());
}

// One product of its own per instance, "QvLog_<pid>_<n>" (or the name given, for a child that
// joins its parent's product): the settings hooks answer it, its keys under
// "Software\QvTest\<product>" of the current user and its log file are removed before and after.
class LogProduct {
 public:
  explicit LogProduct(const std::string& name = std::string(), bool owner = true)
      : product(name.empty() ? NewName() : name), owner(owner) {
    if (owner) Remove();
    previousCompany = LogNames::Company();
    previousProduct = LogNames::Product();
    LogNames::Company() = "QvTest Company";
    LogNames::Product() = product;
    LogNames::ProductError() = 0;
    previousHooks = SetSettingsNameHooks({LogNames::CompanyHook, LogNames::ProductHook});
  }
  ~LogProduct() {
    SetSettingsNameHooks(previousHooks);
    LogNames::Company() = previousCompany;
    LogNames::Product() = previousProduct;
    LogNames::ProductError() = 0;
    if (owner) Remove();
  }
  LogProduct(const LogProduct&) = delete;
  LogProduct& operator=(const LogProduct&) = delete;

  std::string Key(const std::string& section) const {
    return "Software\\QvTest\\" + product + "\\" + section;
  }
  void SetString(const std::string& section, const std::string& name, const std::string& text) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, Key(section).c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << section;
    EXPECT_EQ(
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1)),
        ERROR_SUCCESS)
        << section << " " << name;
    RegCloseKey(key);
  }
  // The switch of one tag under "Debug\Logging"; the empty tag is the section's default value.
  void SetSwitch(const std::string& tag, const std::string& value) {
    SetString("Debug\\Logging", tag, value);
  }
  void SetLimit(const std::string& kibibytes) { SetString("Debug", "LogFileLimit", kibibytes); }

  std::string LogPath() const { return ModuleFolder() + product + ".LOG"; }
  std::string ReadLog() const { return ReadWholeFile(LogPath()); }
  bool LogExists() const { return FileExists(LogPath()); }

  const std::string product;

 private:
  static std::string NewName() {
    static int counter = 0;
    return "QvLog_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++);
  }
  void Remove() {
    DeleteLogKeyTree(HKEY_CURRENT_USER, "Software\\QvTest\\" + product);
    // The shared "Software\QvTest" key stays: deleting it while another test process creates a
    // product key below it makes that creation fail (ERROR_KEY_DELETED).
    DeleteFileA(LogPath().c_str());
  }

  const bool owner;
  SettingsNameHooks previousHooks;
  std::string previousCompany;
  std::string previousProduct;
};

// Whether `line` starts with a time prefix "hh:mm:ss " followed by the tag and a space; answers
// the seconds of the day in *seconds.
inline bool HasPrefix(const std::string& line, const std::string& tag, int* seconds = nullptr) {
  if (line.size() < 9 + tag.size() + 1) return false;
  for (int i : {0, 1, 3, 4, 6, 7}) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  if (line[2] != ':' || line[5] != ':' || line[8] != ' ') return false;
  if (line.compare(9, tag.size(), tag) != 0 || line[9 + tag.size()] != ' ') return false;
  const int hour = (line[0] - '0') * 10 + (line[1] - '0');
  const int minute = (line[3] - '0') * 10 + (line[4] - '0');
  const int second = (line[6] - '0') * 10 + (line[7] - '0');
  if (hour > 23 || minute > 59 || second > 59) return false;
  if (seconds) *seconds = hour * 3600 + minute * 60 + second;
  return true;
}

// The text after the prefix of `tag`; "" when the line has none.
inline std::string AfterPrefix(const std::string& line, const std::string& tag) {
  return HasPrefix(line, tag) ? line.substr(10 + tag.size()) : std::string();
}

// The file cut at each CR LF; the piece after the last one (normally empty) is the last element.
inline std::vector<std::string> SplitLines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = content.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  lines.push_back(content.substr(start));
  return lines;
}

// Writes one line through the free helper that the framework's modules use.
inline void LogThroughHelper(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogLine(tag, format, args);
  va_end(args);
}

// Takes the log of slot 11 out of the object registry and destroys it, so that the next user
// gets a new one with no cached switches.
inline void DropHolderLog() {
  LogFileHolder* const holder = GetServiceAs<LogFileHolder>(kSlotLogFile);
  if (!holder || !holder->log) return;
  for (ObjectEntry& entry : GetObjectRegistry()->entries) {
    if (entry.object == holder->log) entry.object = nullptr;
  }
  holder->log->Destroy();
}

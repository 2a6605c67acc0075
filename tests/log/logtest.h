// Helpers of the log tests: the test-only products named by fixture records (registered as
// resource modules meanwhile), their registry keys written in set-up and removed afterwards, the
// log file named after the product beside the test program, and the file read back as lines.
#pragma once

#include "CLogFile.h"
#include "application.h"
#include "path_text.h"
#include "qvtest.h"
#include "registry_keys.h"
#include "udatamgr.h"
#include "uobjreg.h"
#include "usetting.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <memory>
#include <string>
#include <vector>

// The record fixtures of the log tests and the products they name (company "QvTest Company").
const char kLogRecord[] = "log_product";      // "QvLog Tests"
const char kUnnamedRecord[] = "log_unnamed";  // an empty description and no string 1046

inline void WriteWholeFile(const std::string& path, const std::string& content, const char* mode) {
  FILE* file = fopen(path.c_str(), mode);
  ASSERT_NE(file, nullptr) << path;
  fwrite(content.data(), 1, content.size(), file);
  fclose(file);
}

inline bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The product of a record fixture, registered as a resource module while this lives, so that
// the settings are read under "Software\QvTest\<product>" and the log is "<product>.LOG" beside
// the test program. The owner removes the product's keys of the current user and its log file
// before and after; a child process joins its parent's product without owning it.
class LogProduct {
 public:
  explicit LogProduct(const std::string& record = kLogRecord, bool owner = true)
      : record(record), product(ProductOf(record)), owner(owner) {
    if (owner) Clear();
    records.reset(new RegisteredRecords({this->record.c_str()}));
  }
  ~LogProduct() {
    records.reset();
    if (owner) Clear();
  }
  LogProduct(const LogProduct&) = delete;
  LogProduct& operator=(const LogProduct&) = delete;

  std::string Key(const std::string& section) const {
    return "Software\\QvTest\\" + product + "\\" + section;
  }
  void SetString(const std::string& section, const std::string& name, const std::string& text) {
    ASSERT_FALSE(product.empty()) << "an unnamed product's settings lie under the hive's root";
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

  std::string LogPath() const { return ProgramFolder() + product + ".LOG"; }
  std::string ReadLog() const { return ReadWholeFile(LogPath()); }
  bool LogExists() const { return FileExists(LogPath()); }

  // Removes the product's keys and its log file; the record stays registered.
  void Clear() {
    // Without a product name the path would name the shared key itself.
    if (!product.empty()) DeleteKeyTree(HKEY_CURRENT_USER, "Software\\QvTest\\" + product);
    // The shared "Software\QvTest" key stays: deleting it while another test process creates a
    // product key below it makes that creation fail (ERROR_KEY_DELETED).
    DeleteFileA(LogPath().c_str());
  }

  const std::string record;
  const std::string product;

 private:
  static std::string ProductOf(const std::string& record) {
    if (record == kLogRecord) return "QvLog Tests";
    EXPECT_EQ(record, kUnnamedRecord) << "a record fixture of the log tests";
    return std::string();
  }

  const bool owner;
  std::unique_ptr<RegisteredRecords> records;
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

// QVDIAG log: the log file as the utility's log would be — its path, size and limit, which tags
// are on and from which value, and its last lines. Reads the log; writes nothing to it.
#include "diag.h"
#include "ocrmgr.h"

#include "CLogFile.h"
#include "Exception.h"
#include "uraise.h"
#include "usetting.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

// RunLog registers the program and its component libraries, since the product name and settings
// key depend on them, and only then asks for the log object. Report builds the whole text from
// that object, the settings and the registry: TagLine explains each tag and LastLines reads the
// end of the file. States come from the log object itself, while the registry reads only tell
// where a state has its source.
const char kLoggingSection[] = "Debug\\Logging";
// The tags the product writes under.
const char* const kKnownTags[] = {"QVWARMUP", "OCRMGR", "QvOcrEngine", "CLogFile", "UFILEW"};
const int32_t kLastLines = 10;
// This bounds the tail as well: with lines of 1000 bytes, only 8 whole lines fit and fewer than
// kLastLines are shown.
const long kTailBytes = 8192;

// The hive a value of the section is read from, as the settings reads try them.
const char* HiveOf(const CString& key, const CString& name) {
  CString text;
  // The current user's hive is asked first, so a value present in both is reported from there.
  if (QueryRegistryString(Hive::CurrentUser, key, name, text)) return "HKEY_CURRENT_USER";
  if (QueryRegistryString(Hive::LocalMachine, key, name, text)) return "HKEY_LOCAL_MACHINE";
  return "neither hive";
}

// Keeps the order of first appearance, so a name found in both hives or already among kKnownTags
// is listed once.
void AddTag(std::vector<std::string>& tags, const char* tag) {
  for (const std::string& known : tags) {
    if (known == tag) return;
  }
  tags.push_back(tag);
}

// The value names of the section's key in both hives: tags switched on or off by name.
void ListTagValues(const CString& key, std::vector<std::string>& tags) {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY handle = nullptr;
    // A hive without the section's key is normal and adds no tags.
    if (RegOpenKeyExA(root, key.CStr(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) continue;
    for (DWORD index = 0;; index++) {
      char name[256];
      // Set anew for each value, because RegEnumValueA overwrites it with the length of the name
      // it found.
      DWORD length = sizeof(name);
      if (RegEnumValueA(handle, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      // The empty name is the key's default value, which TagLine reads as the fallback and which
      // is no tag.
      if (name[0]) AddTag(tags, name);
    }
    RegCloseKey(handle);
  }
}

std::string TagLine(CLogFile& log, const std::string& tag) {
  const CString section(kLoggingSection);
  const CString key = SettingsKeyPath(section);
  const CString name(tag.c_str());
  // The empty default makes a missing value and an empty one look alike; both pass on to the
  // section's default value.
  const CString own = ReadStringSetting(section, name, CString());
  const CString fallback = ReadStringSetting(section, CString(), CString());
  // The log decides on or off; the values read above only supply the reason. A tag with its own
  // value "0" under a section default "1" is explained by the "0".
  const int32_t on = log.IsTagEnabled(tag.c_str());
  std::string line = "  " + tag + ": " + (on ? "on" : "off");
  if (!own.IsEmpty()) {
    const char* const hive = HiveOf(key, name);
    line += std::string(", from its own value \"") + own.CStr() + "\" in " + hive;
  } else if (!fallback.IsEmpty()) {
    const char* const hive = HiveOf(key, CString());
    line += std::string(", from the section's default value \"") + fallback.CStr() + "\" in " +
            hive + " (the tag has no value of its own)";
  } else {
    line += ", no value switches it on";
  }
  return line + "\n";
}

std::string LastLines(const std::string& path) {
  // Binary mode keeps the seek offsets equal to bytes, which is why the carriage returns are
  // removed by hand below.
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return "";
  fseek(file, 0, SEEK_END);
  const long size = ftell(file);
  // A file of 10000 bytes is read from offset 1808, a file of 8192 bytes or fewer from its start.
  const long from = size > kTailBytes ? size - kTailBytes : 0;
  fseek(file, from, SEEK_SET);
  std::string tail(static_cast<size_t>(size - from), '\0');
  const size_t got = fread(&tail[0], 1, tail.size(), file);
  fclose(file);
  // Fewer bytes may arrive than were asked for; the rest would be zero bytes in the report.
  tail.resize(got);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < tail.size()) {
    size_t end = tail.find('\n', start);
    // A last line without a line break still counts as a line.
    if (end == std::string::npos) end = tail.size();
    std::string line = tail.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  // The first line of a tail that does not start the file may be cut.
  if (from > 0 && !lines.empty()) lines.erase(lines.begin());
  std::string text;
  const size_t first = lines.size() > kLastLines ? lines.size() - kLastLines : 0;
  for (size_t i = first; i < lines.size(); i++) text += "    " + lines[i] + "\n";
  return text;
}

std::string Report(CLogFile& log) {
  const CString fileName = log.FileName();
  std::string text = "QVDIAG log: the log of QVWARMUP on this machine\n\n";
  if (fileName.IsEmpty()) {
    return text +
           "Log file: none: the product name is empty, so no log is written (and no tag "
           "matters)\n";
  }
  const std::string path = fileName.CStr();
  text += "Log file: " + path + "\n";
  WIN32_FILE_ATTRIBUTE_DATA data;
  const bool exists = GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != 0;
  if (exists) {
    text += "Size:     " + std::to_string(data.nFileSizeLow) + " bytes\n";
  } else {
    text += "Size:     the file does not exist (yet): nothing was logged here\n";
  }
  const CString debug("Debug");
  const CString limitName("LogFileLimit");
  const CString limitValue = ReadStringSetting(debug, limitName, CString());
  // The limit in force comes from the log; `limitValue` is the raw setting and serves only to name
  // the source.
  const uint32_t limit = log.SizeLimit();
  text += "Limit:    " + std::to_string(limit) + " bytes (" + std::to_string(limit / 1024) +
          " KiB; cut to its last quarter when outgrown), ";
  if (limitValue.IsEmpty()) {
    text += "the default: Debug\\LogFileLimit is not set\n";
  } else {
    const char* const hive = HiveOf(SettingsKeyPath(debug), limitName);
    text += std::string("from Debug\\LogFileLimit \"") + limitValue.CStr() + "\" KiB in " + hive +
            " (1024 to 102400)\n";
  }
  std::vector<std::string> tags;
  // The known tags go in first, so they head the list even when the registry has no value for
  // them.
  for (const char* tag : kKnownTags) tags.push_back(tag);
  ListTagValues(SettingsKeyPath(CString(kLoggingSection)), tags);
  text +=
      "\nTags (under Debug\\Logging; a value \"1\" switches on, a tag's own value wins over "
      "the section's default value):\n";
  for (const std::string& tag : tags) text += TagLine(log, tag);
  if (exists) {
    text += "\nLast lines:\n" + LastLines(path);
  }
  return text;
}

}  // namespace

int32_t RunLog() {
  std::string programPath;
  RegisterProgram(programPath);
  // The components as the utility registers them: a product name may come from their strings.
  PathName path;
  for (int32_t i = 0; i < kComponentLibraryCount; i++) {
    // Each library has its own try block, so one that raises an error does not keep the others
    // from being added.
    QV_TRY(component) {
      AddComponentLibrary(kComponentLibraries[i], path);
    } QV_CATCH(component, "Exception") {
      component.ReleaseError();
    }
    QV_END_TRY(component);
  }
  CLogFile* const log = GetLogFile();
  if (log) Print(Report(*log));
  // Comes after the report, whose settings reads still need the registration.
  UnregisterProgram();
  // The log command has no findings to signal: a missing log file, or no log object at all, also
  // ends in success.
  return kExitSuccess;
}

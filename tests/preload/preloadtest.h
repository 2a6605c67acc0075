// Helpers of the preload tests: the product's registry settings saved and restored around a
// test, temporary product folders, runs of the real QVWARMUP.EXE, and its log.
#pragma once

#include "../product/producttest.h"
#include "path_text.h"
#include "ures.h"

#include <utility>

// The product's settings key and its two sections the utility reads.
static const char kProductKey[] = "Software\\Tarvo\\Quorvane OCR Preload Utility";
static const char kEngineKey[] = "Software\\Tarvo\\Quorvane OCR Preload Utility\\OCR Engine";
static const char kLoggingKey[] = "Software\\Tarvo\\Quorvane OCR Preload Utility\\Debug\\Logging";
// The log file in the program's folder, named after the product.
static const char kLogFileName[] = "Quorvane OCR Preload Utility.LOG";

// A value of the current user's hive as a test wants it: absent, a number or a text.
struct WantedValue {
  enum Kind { kAbsent, kNumber, kText } kind;
  DWORD number;
  std::string text;

  static WantedValue Absent() { return {kAbsent, 0, std::string()}; }
  static WantedValue Number(DWORD value) { return {kNumber, value, std::string()}; }
  static WantedValue Text(const std::string& value) { return {kText, 0, value}; }
};

// Sets values of the current user's hive for one test and gives back, when destroyed, what was
// there before: earlier values are written again, values it made are deleted, and keys it made
// are removed again, the deepest first. Tests that use it must not run at the same time as
// other runs that read or write these keys (the suite holds a CTest resource lock).
class SavedSettings {
 public:
  SavedSettings() = default;
  SavedSettings(const SavedSettings&) = delete;
  SavedSettings& operator=(const SavedSettings&) = delete;
  ~SavedSettings() {
    for (auto value = saved.rbegin(); value != saved.rend(); ++value) Restore(*value);
    for (auto key = madeKeys.rbegin(); key != madeKeys.rend(); ++key) {
      RegDeleteKeyA(HKEY_CURRENT_USER, key->c_str());
    }
  }

  void Set(const std::string& key, const std::string& name, const WantedValue& wanted) {
    Save(key, name);
    if (wanted.kind == WantedValue::kAbsent) {
      HKEY handle = nullptr;
      if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &handle) == 0) {
        RegDeleteValueA(handle, name.c_str());
        RegCloseKey(handle);
      }
      return;
    }
    HKEY handle = MakeKey(key);
    ASSERT_NE(handle, nullptr) << key;
    if (wanted.kind == WantedValue::kNumber) {
      RegSetValueExA(handle, name.c_str(), 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&wanted.number), sizeof(DWORD));
    } else {
      RegSetValueExA(handle, name.c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(wanted.text.c_str()),
                     static_cast<DWORD>(wanted.text.size() + 1));
    }
    RegCloseKey(handle);
  }

  // The three engine settings at once.
  void SetEngine(const WantedValue& useFile, const WantedValue& file, const WantedValue& list) {
    Set(kEngineKey, "UseEngineFile", useFile);
    Set(kEngineKey, "EngineFile", file);
    Set(kEngineKey, "EngineList", list);
  }

  // Logging on for every tag (the section's default value 1) or off (no default value).
  void SetLogging(bool on) {
    Set(kLoggingKey, "", on ? WantedValue::Text("1") : WantedValue::Absent());
  }

 private:
  struct SavedValue {
    std::string key, name;
    bool existed;
    DWORD type;
    std::string data;
  };

  void Save(const std::string& key, const std::string& name) {
    for (const SavedValue& value : saved) {
      if (value.key == key && value.name == name) return;
    }
    SavedValue value = {key, name, false, 0, std::string()};
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &handle) == 0) {
      DWORD size = 0;
      if (RegQueryValueExA(handle, name.c_str(), nullptr, &value.type, nullptr, &size) == 0) {
        value.data.resize(size);
        value.existed = RegQueryValueExA(handle, name.c_str(), nullptr, &value.type,
                                         reinterpret_cast<BYTE*>(&value.data[0]), &size) == 0;
        value.data.resize(size);
      }
      RegCloseKey(handle);
    }
    saved.push_back(value);
  }

  void Restore(const SavedValue& value) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, value.key.c_str(), 0, KEY_SET_VALUE, &handle) != 0) {
      return;
    }
    if (value.existed) {
      RegSetValueExA(handle, value.name.c_str(), 0, value.type,
                     reinterpret_cast<const BYTE*>(value.data.data()),
                     static_cast<DWORD>(value.data.size()));
    } else {
      RegDeleteValueA(handle, value.name.c_str());
    }
    RegCloseKey(handle);
  }

  // Opens the key for writing, making it and every missing key above it; remembers the ones it
  // made.
  HKEY MakeKey(const std::string& key) {
    size_t at = 0;
    while (at != std::string::npos) {
      at = key.find('\\', at + 1);
      const std::string part = key.substr(0, at);
      HKEY probe = nullptr;
      if (RegOpenKeyExA(HKEY_CURRENT_USER, part.c_str(), 0, KEY_QUERY_VALUE, &probe) == 0) {
        RegCloseKey(probe);
        continue;
      }
      HKEY made = nullptr;
      if (RegCreateKeyExA(HKEY_CURRENT_USER, part.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &made, nullptr) != 0) {
        return nullptr;
      }
      RegCloseKey(made);
      madeKeys.push_back(part);
    }
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &handle) != 0) {
      return nullptr;
    }
    return handle;
  }

  std::vector<SavedValue> saved;
  std::vector<std::string> madeKeys;
};

inline std::string ProgramPath() { return FixturePath("preload/QVWARMUP.EXE"); }

// The program's application-information record made visible to this process: QVWARMUP.EXE,
// loaded as a data file, registered as a resource module. The company and product names of the
// settings key (and of the log file) come from that record.
class ProgramRecord {
 public:
  ProgramRecord() {
    module = LoadLibraryExA(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(module, nullptr) << ProgramPath();
    if (module) RegisterResourceModule(module);
  }
  ProgramRecord(const ProgramRecord&) = delete;
  ProgramRecord& operator=(const ProgramRecord&) = delete;
  ~ProgramRecord() {
    if (!module) return;
    UnregisterResourceModule(module);
    FreeLibrary(module);
  }

  HMODULE module = nullptr;
};

// A product folder of its own for one test, in the temporary folder, removed again with every
// file in it.
class ProductFolder {
 public:
  ProductFolder() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    folder = std::string(temp) + "qvpreload_" + std::to_string(GetCurrentProcessId()) + "_" +
             std::to_string(counter++) + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
  }
  ProductFolder(const ProductFolder&) = delete;
  ProductFolder& operator=(const ProductFolder&) = delete;
  ~ProductFolder() {
    for (const std::string& name : files) DeleteFileA((folder + name).c_str());
    // A program of the folder may have written the log also where the test placed no program
    // of its own making; left behind, it kept the folder, and a later process reusing the name
    // read the stale log.
    DeleteFileA((folder + kLogFileName).c_str());
    RemoveDirectoryA(folder.c_str());
  }

  // Copies a file in under the name given.
  void Copy(const std::string& source, const std::string& name) {
    EXPECT_TRUE(CopyFileA(source.c_str(), (folder + name).c_str(), FALSE))
        << source << " -> " << name;
    files.push_back(name);
  }
  // Writes a file of the given bytes.
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream file((folder + name).c_str(), std::ios::binary);
    file << bytes;
    files.push_back(name);
  }
  // The program, and both component libraries unless told otherwise.
  void AddProgram(bool components = true) {
    Copy(ProgramPath(), "QVWARMUP.EXE");
    files.push_back(kLogFileName);
    if (components) {
      Copy(ProductPart("tarvosys.dll"), "tarvosys.dll");
      Copy(ProductPart("tarvopkg.dll"), "tarvopkg.dll");
    }
  }

  // Runs QVWARMUP.EXE (or another program) of this folder to its end and answers its exit
  // status; what it writes to its standard output and error is kept in `output`.
  DWORD Run(const std::string& program = "QVWARMUP.EXE", const std::string& arguments = "") {
    const std::string command =
        "\"" + folder + program + "\"" + (arguments.empty() ? "" : " " + arguments);
    ProcessOptions options;
    options.folder = folder;
    const ProcessRun run = RunProcess(command, options);
    output = run.output;
    return run.status;
  }

  std::string Log() const { return ReadWholeFile(folder + kLogFileName); }

  std::string folder;
  std::string output;

 private:
  std::vector<std::string> files;
  static int counter;
};

inline int ProductFolder::counter = 0;

// "<engine>:<event>" of every recorded line, in order, e.g. "engine_plainc:loaded ...".
inline std::string Trail(const EventRecord& record) {
  std::string trail;
  for (const EngineEvent& event : record.Events()) {
    trail += (trail.empty() ? "" : " ") + event.engine + ":" + event.event;
  }
  return trail;
}

// The whole round trip of one engine as the utility drives it.
inline std::string RoundTrip(const std::string& engine) {
  std::string trail;
  for (const char* event : {"loaded", "version", "object", "initialise", "release", "unloaded"}) {
    trail += (trail.empty() ? "" : " ") + engine + ":" + event;
  }
  return trail;
}

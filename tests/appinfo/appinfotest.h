// Helpers of the AppInfo tests: temporary folder trees, fixture libraries copied into them with
// their answers and call records, a test-only settings key, and the host program run from a
// folder of its own.
#pragma once

#include "appinfolib.h"
#include "application.h"
#include "path_text.h"
#include "process_run.h"
#include "qvtest.h"
#include "registry_keys.h"
#include "uobjreg.h"
#include "usetting.h"

#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

inline std::string FixtureFile(const std::string& name) {
  std::string path = std::string(QV_FIXTURE_DIR) + "/appinfo/" + name;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Files and folders made by a test, removed (with whatever was put into them) afterwards.
class TempTree {
 public:
  TempTree() = default;
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree() {
    for (size_t i = roots.size(); i-- > 0;) RemoveTree(roots[i]);
  }

  // A new, empty folder under the temporary folder; its path ends in a backslash.
  std::string NewRoot(const char* tag) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    const std::string root = std::string(temp) + tag + "_" + std::to_string(GetCurrentProcessId()) +
                             "_" + std::to_string(counter++) + "\\";
    RemoveTree(root);
    EXPECT_TRUE(CreateDirectoryA(root.c_str(), nullptr)) << root;
    roots.push_back(root);
    return root;
  }
  // Makes the folder and every missing folder above it; answers it with a trailing backslash.
  static std::string Folder(const std::string& path) {
    std::string text = path;
    if (text.back() != '\\') text += '\\';
    for (size_t at = text.find('\\', 3); at != std::string::npos; at = text.find('\\', at + 1)) {
      CreateDirectoryA(text.substr(0, at).c_str(), nullptr);
    }
    return text;
  }
  static std::string File(const std::string& path, const std::string& contents = "x") {
    WriteWholeFile(path, contents);
    return path;
  }
  // A language folder: the folder with the marker file in it.
  static std::string MarkedFolder(const std::string& path) {
    const std::string folder = Folder(path);
    File(folder + kSystemDataMarker);
    return folder;
  }
  static std::string Copy(const std::string& from, const std::string& to) {
    EXPECT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE)) << from << " -> " << to;
    return to;
  }

  static void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(folder + name + "\\");
        } else {
          DeleteFileA((folder + name).c_str());
        }
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
  }

 private:
  std::vector<std::string> roots;
  int counter = 0;
};

// A fixture library copied to `path`, with the answers file and the call record beside it.
class FixtureLibrary {
 public:
  FixtureLibrary(const char* fixture, const std::string& path) : path(path) {
    TempTree::Copy(FixtureFile(std::string(fixture) + ".dll"), path);
  }

  // "appdir", "lang" and "langdir" lines; a key left out makes that call fail.
  void Answer(const std::map<std::string, std::string>& answers) const {
    std::string text;
    for (const auto& answer : answers) text += answer.first + "=" + answer.second + "\r\n";
    WriteWholeFile(Sibling(".txt"), text);
  }
  // The calls so far, one word each: "init getlang term".
  std::string Calls() const {
    std::istringstream lines(ReadWholeFile(Sibling(".log")));
    std::string line;
    std::string calls;
    while (std::getline(lines, line)) calls += (calls.empty() ? "" : " ") + line;
    return calls;
  }
  bool IsLoaded() const { return GetModuleHandleA(path.c_str()) != nullptr; }
  PathName Path() const { return Parsed(path); }
  std::string AnswersFile() const { return Sibling(".txt"); }

  const std::string path;

 private:
  std::string Sibling(const char* extension) const {
    return path.substr(0, path.find_last_of('.')) + extension;
  }
};

// The test-only product "QvAppInfo Tests" of company "QvTest Company", named by the description
// record of the fixture module appinfo_product, registered while the key exists (the host
// program carries the same record itself); its key "Software\QvTest\QvAppInfo Tests" of the
// current user is removed again afterwards. Registering the module makes a binding, which is
// forgotten at once: each test binds afresh.
class TestProductKey {
 public:
  static const char* CompanyName() { return "QvTest Company"; }
  static std::string ProductName() { return "QvAppInfo Tests"; }

  TestProductKey() : records({"appinfo_product"}) {
    Remove();
    ForgetRegisteredBindings();
  }
  ~TestProductKey() { Remove(); }
  TestProductKey(const TestProductKey&) = delete;
  TestProductKey& operator=(const TestProductKey&) = delete;

  void SetLibraryName(const std::string& name) const {
    HKEY key;
    const std::string path = ProductKey() + "\\Main";
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "AppInfoLibrary", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(name.c_str()),
                             static_cast<DWORD>(name.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

 private:
  static std::string ProductKey() { return "Software\\QvTest\\" + ProductName(); }
  static void Remove() {
    DeleteKeyTree(HKEY_CURRENT_USER, ProductKey());
    // The shared "Software\QvTest" key stays: deleting it while another test process creates a
    // product key below it makes that creation fail (ERROR_KEY_DELETED).
  }

  RegisteredRecords records;
};

// What the host program printed: each key with its values in order.
struct HostRun {
  DWORD status = 0xFFFFFFF0u;
  std::string output;
  std::map<std::string, std::vector<std::string>> values;

  std::string Value(const std::string& key, size_t index = 0) const {
    const auto found = values.find(key);
    if (found == values.end() || index >= found->second.size()) return "<none>";
    return found->second[index];
  }
};

// Copies the host program into `folder` and runs it there; its own description record names the
// test product.
inline HostRun RunHostIn(const std::string& folder) {
  const std::string program = TempTree::Copy(FixtureFile("appinfohost.exe"), folder + "host.exe");
  HostRun run;
  const ProcessRun process = RunProcess("\"" + program + "\"");
  run.status = process.status;
  run.output = process.output;
  std::istringstream lines(run.output);
  std::string text;
  while (std::getline(lines, text)) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const size_t space = text.find(' ');
    run.values[text.substr(0, space)].push_back(
        space == std::string::npos ? std::string() : text.substr(space + 1));
  }
  return run;
}

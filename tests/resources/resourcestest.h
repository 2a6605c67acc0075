// Helpers of the resource tests: the fixture libraries loaded by Wine's loader, a resource
// manager of each test's own in slot 7, the keyed fixture modules, registry keys of a test-only
// product, temporary folders for translation files, and AppInfo bindings that name the language
// and application folders.
#pragma once

#include "../fixtures/resources/keyedmodule.h"
#include "application.h"
#include "qvtest.h"
#include "registry_keys.h"
#include "udatamgr.h"
#include "ures.h"
#include "uresmgr.h"
#include "usetting.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

// "resa.dll" -> "Z:\...\build\tests\fixtures\resources\resa.dll".
inline std::string FixtureFile(const std::string& name) {
  const std::string relative = std::string(QV_FIXTURE_DIR) + "/resources/" + name;
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(relative.c_str(), sizeof(full), full, nullptr);
  return length > 0 && length < sizeof(full) ? std::string(full) : relative;
}

// A fixture library, loaded once for the whole test program.
inline HMODULE Fixture(const std::string& name) {
  static std::map<std::string, HMODULE> loaded;
  HMODULE& module = loaded[name];
  if (!module) module = LoadLibraryA(FixtureFile(name).c_str());
  EXPECT_NE(module, nullptr) << name;
  return module;
}

inline HMODULE ResA() { return Fixture("resa.dll"); }
inline HMODULE ResB() { return Fixture("resb.dll"); }
inline HMODULE ResC() { return Fixture("resc.dll"); }
inline HMODULE ResCrafted() { return Fixture("rescraft.dll"); }

// The module a companion file was loaded as, by its path; null while it is not loaded.
inline HMODULE LoadedCompanion(const std::string& relative) {
  return GetModuleHandleA(FixtureFile(relative).c_str());
}

inline std::string Text(const CString& text) { return text.CStr(); }

// Each test gets a manager of its own in slot 7, made empty; the modules it registers through
// Register are unregistered again afterwards, and the binding a registration made is forgotten.
class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    holder = GetServiceAs<ResourceMgrHolder>(kSlotResourceMgr);
    ASSERT_NE(holder, nullptr);
    saved = holder->manager;
    manager = new ResourceMgr();
    holder->manager = manager;
    ForgetRegisteredBindings();
  }
  void TearDown() override {
    for (auto it = registered.rbegin(); it != registered.rend(); ++it) {
      EXPECT_EQ(CaughtCode([&] { manager->UnregisterModule(*it); }), 0);
    }
    ForgetRegisteredBindings();
    RootObject::Destroy(manager);
    holder->manager = saved;
  }

  void Register(HMODULE module) {
    const int32_t code = CaughtCode([&] { RegisterResourceModule(module); });
    EXPECT_EQ(code, 0);
    registered.push_back(module);
  }

  ResourceMgrHolder* holder = nullptr;
  ResourceMgr* saved = nullptr;
  ResourceMgr* manager = nullptr;
  std::vector<HMODULE> registered;
};

// Files made by a test under a folder of the temporary path, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    static int serial = 0;
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    folder = std::string(temp) + "qvres_" + std::to_string(GetCurrentProcessId()) + "_" +
             std::to_string(++serial);
    CreateDirectoryA(folder.c_str(), nullptr);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      if (!DeleteFileA(it->c_str())) RemoveDirectoryA(it->c_str());
    }
    RemoveDirectoryA(folder.c_str());
  }

  std::string Path(const std::string& relative) const { return folder + "\\" + relative; }
  std::string Folder(const std::string& relative) {
    const std::string path = Path(relative);
    CreateDirectoryA(path.c_str(), nullptr);
    made.push_back(path);
    return path;
  }
  // A file that something else makes there, removed with the folder.
  std::string Expect(const std::string& relative) {
    made.push_back(Path(relative));
    return Path(relative);
  }
  std::string Write(const std::string& relative, const std::string& bytes) {
    const std::string path = Path(relative);
    FILE* file = fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (file) {
      fwrite(bytes.data(), 1, bytes.size(), file);
      fclose(file);
    }
    made.push_back(path);
    return path;
  }

  std::string folder;
  std::vector<std::string> made;
};

// The AppInfo fixture library, copied into a folder of its own with the answers it gives
// ("appdir", "langdir" lines), bound as the process's binding while the object lives (or, through
// the keyed modules' KeyedSetUp, as theirs).
class TestAppInfoLibrary {
 public:
  explicit TestAppInfoLibrary(const std::map<std::string, std::string>& answers) {
    const std::string source = std::string(QV_FIXTURE_DIR) + "/appinfo/appinfo_complete.dll";
    path = folder.Expect("appinfo.dll");
    EXPECT_TRUE(CopyFileA(source.c_str(), path.c_str(), FALSE)) << source;
    std::string text;
    for (const auto& answer : answers) text += answer.first + "=" + answer.second + "\r\n";
    folder.Write("appinfo.txt", text);
    folder.Expect("appinfo.log");
  }
  // The library must be free before its folder goes: a module that bound it through KeyedSetUp
  // is given an empty path first.
  ~TestAppInfoLibrary() { ForgetRegisteredBindings(); }
  TestAppInfoLibrary(const TestAppInfoLibrary&) = delete;
  TestAppInfoLibrary& operator=(const TestAppInfoLibrary&) = delete;

  // Binds it in this program, in place of any binding before.
  void Bind() const { RegisterBinding(path); }

  TempFolder folder;
  std::string path;
};

// The keys of the test-only product "QvResources Keyed" in both hives, the product that the
// description record of the keyed fixture modules names: "Software\QvTest\QvResources Keyed",
// written with the registry API and removed afterwards.
class TestProductKey : public ProductKeys {
 public:
  TestProductKey() : ProductKeys("QvResources Keyed") {}

  void SetString(const std::string& section, const std::string& name, const std::string& text) {
    Set(HKEY_CURRENT_USER, section, name, REG_SZ, text.c_str(),
        static_cast<DWORD>(text.size() + 1));
  }
  void SetDword(const std::string& section, const std::string& name, DWORD value) {
    Set(HKEY_CURRENT_USER, section, name, REG_DWORD, &value, sizeof(value));
  }
  void Delete(const std::string& section, const std::string& name) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, Key(section).c_str(), 0, KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
      RegDeleteValueA(key, name.c_str());
      RegCloseKey(key);
    }
  }
};

// A fixture module built on the framework (reskeyed.dll or resplain.dll) and its exports.
struct KeyedModule {
  explicit KeyedModule(const char* name) : module(LoadLibraryA(FixtureFile(name).c_str())) {
    EXPECT_NE(module, nullptr) << name;
    SetUp = Export<KeyedSetUpFunc>("KeyedSetUp");
    Reset = Export<KeyedResetFunc>("KeyedReset");
    State = Export<KeyedStateFunc>("KeyedState");
    Register = Export<KeyedModuleFunc>("KeyedRegister");
    Unregister = Export<KeyedModuleFunc>("KeyedUnregister");
    LoadStringInto = Export<KeyedLoadStringIntoFunc>("KeyedLoadStringInto");
    LoadResString = Export<KeyedLoadResStringFunc>("KeyedLoadResString");
    MessageText = Export<KeyedMessageTextFunc>("KeyedMessageText");
    HasErrorText = Export<KeyedHasErrorTextFunc>("KeyedHasErrorText");
    ComposeErrorText = Export<KeyedComposeErrorTextFunc>("KeyedComposeErrorText");
    TranslationKeys = Export<KeyedTranslationKeysFunc>("KeyedTranslationKeys");
  }

  template <typename Func>
  Func Export(const char* name) {
    Func found = module
                     ? reinterpret_cast<Func>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                     : nullptr;
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // The string as LoadResString gives it inside the module; "!<code>" when an error arrived.
  std::string String(int id) {
    char out[4096];
    const int code = LoadResString(id, out, sizeof(out));
    return code ? "!" + std::to_string(code) : std::string(out);
  }
  std::string Message(int code, int type = RT_ERRORTEXT) {
    char out[1024];
    const int caught = MessageText(nullptr, type, code, out, sizeof(out));
    return caught ? "!" + std::to_string(caught) : std::string(out);
  }

  HMODULE module;
  KeyedSetUpFunc SetUp;
  KeyedResetFunc Reset;
  KeyedStateFunc State;
  KeyedModuleFunc Register;
  KeyedModuleFunc Unregister;
  KeyedLoadStringIntoFunc LoadStringInto;
  KeyedLoadResStringFunc LoadResString;
  KeyedMessageTextFunc MessageText;
  KeyedHasErrorTextFunc HasErrorText;
  KeyedComposeErrorTextFunc ComposeErrorText;
  KeyedTranslationKeysFunc TranslationKeys;
};

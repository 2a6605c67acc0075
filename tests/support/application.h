// The application information in tests: fixture modules of tests/fixtures/records (description
// and private-label records, string 1046) registered as resource modules while a
// RegisteredRecords lives, so that their records are found along the resource manager's search
// order; and the AppInfo bindings of the object registry taken out again.
#pragma once

#include "appinfolib.h"
#include "qvtest.h"
#include "uappinfo.h"
#include "uobjreg.h"
#include "ures.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// "program" -> "Z:\...\build\tests\fixtures\records\program.dll".
inline std::string RecordFixturePath(const std::string& name) {
  const std::string relative = std::string(QV_FIXTURE_DIR) + "/records/" + name + ".dll";
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(relative.c_str(), sizeof(full), full, nullptr);
  return length > 0 && length < sizeof(full) ? std::string(full) : relative;
}

// The fixture module, loaded once for the whole test program.
inline HMODULE RecordFixture(const std::string& name) {
  static std::map<std::string, HMODULE> loaded;
  HMODULE& module = loaded[name];
  if (!module) module = LoadLibraryA(RecordFixturePath(name).c_str());
  EXPECT_NE(module, nullptr) << name;
  return module;
}

// The OEM words the service of slot 6 keeps once read, forgotten so that the next registration is
// read afresh.
inline void ForgetOemWords() {
  if (AppInfoService* service = GetAppInfoService()) {
    service->oemFlags = 0;
    service->oemWord = 0;
    service->loaded = 0;
  }
}

class RegisteredRecords {
 public:
  // Registered in this order: the first name's records are the first along the search order.
  explicit RegisteredRecords(const std::vector<const char*>& names) {
    ForgetOemWords();
    for (const char* name : names) {
      const HMODULE module = RecordFixture(name);
      EXPECT_EQ(CaughtCode([&] { RegisterResourceModule(module); }), 0) << name;
      modules.push_back(module);
    }
  }
  ~RegisteredRecords() {
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
      EXPECT_EQ(CaughtCode([&] { UnregisterResourceModule(*it); }), 0);
    }
    ForgetOemWords();
  }
  RegisteredRecords(const RegisteredRecords&) = delete;
  RegisteredRecords& operator=(const RegisteredRecords&) = delete;

  std::vector<HMODULE> modules;
};

// Destroys the bindings the object registry holds and empties their entries, leaving the other
// services (the directory table among them) in place. Registering a module whose companion file
// is not beside it makes a binding: tests that bind their own forget that one first.
inline void ForgetRegisteredBindings() {
  ObjectRegistry* registry = GetObjectRegistry();
  for (ObjectEntry& entry : registry->entries) {
    if (entry.object && entry.object->IsKindOf("AppInfoLib")) {
      NamedObject* const object = entry.object;
      entry.object = nullptr;
      entry.owner = nullptr;
      object->Dispose(1);
    }
  }
}

inline int32_t RegisteredBindings() {
  int32_t count = 0;
  for (const ObjectEntry& entry : GetObjectRegistry()->entries) {
    if (entry.object && entry.object->IsKindOf("AppInfoLib")) count++;
  }
  return count;
}

// A binding to the library at `path`, registered as the process's binding in place of any other.
inline AppInfoLib* RegisterBinding(const std::string& path) {
  ForgetRegisteredBindings();
  PathName library;
  library.SetText(CString(path.c_str()));
  AppInfoLib* const binding = new AppInfoLib(library, 1);
  RegisterObject(binding);
  return binding;
}

// Helpers of the settings tests: the keys of one test-only product in both hives of the test
// prefix, written with the registry API and removed afterwards, and the name hooks that make the
// settings read them.
#pragma once

#include "qvtest.h"
#include "usetting.h"

#include <gtest/gtest.h>

#include <string>

// The names the settings hooks answer; empty texts make empty names.
struct TestNames {
  static std::string& Company() {
    static std::string company;
    return company;
  }
  static std::string& Product() {
    static std::string product;
    return product;
  }
  static CString CompanyHook() { return CString(Company().c_str()); }
  static CString ProductHook() { return CString(Product().c_str()); }
};

// Deletes the key and everything below it; RegDeleteKeyA removes only keys without sub-keys.
inline void DeleteKeyTree(HKEY root, const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char child[256];
    for (;;) {
      DWORD length = sizeof(child);
      if (RegEnumKeyExA(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      DeleteKeyTree(key, child);
    }
    RegCloseKey(key);
  }
  RegDeleteKeyA(root, path.c_str());
}

// One product key per test process, "Software\QvTest\QvSettings_<pid>", in both hives; the
// hooks answer its company and product names while it exists.
class TestRegistry {
 public:
  TestRegistry() : product("QvSettings_" + std::to_string(GetCurrentProcessId())) {
    Remove();
    previousCompany = TestNames::Company();
    previousProduct = TestNames::Product();
    TestNames::Company() = "QvTest Company";
    TestNames::Product() = product;
    previousHooks = SetSettingsNameHooks({TestNames::CompanyHook, TestNames::ProductHook});
  }
  ~TestRegistry() {
    SetSettingsNameHooks(previousHooks);
    TestNames::Company() = previousCompany;
    TestNames::Product() = previousProduct;
    Remove();
  }
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

  std::string Key(const std::string& section) const {
    return "Software\\QvTest\\" + product + "\\" + section;
  }

  void Set(HKEY root, const std::string& section, const std::string& name, DWORD type,
           const void* data, DWORD size) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(root, Key(section).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS)
        << section;
    EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS)
        << section << " " << name;
    RegCloseKey(key);
  }
  // The text with its NUL, as a string value.
  void SetString(HKEY root, const std::string& section, const std::string& name,
                 const std::string& text) {
    Set(root, section, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
  }
  void SetDword(HKEY root, const std::string& section, const std::string& name, DWORD value) {
    Set(root, section, name, REG_DWORD, &value, sizeof(value));
  }

  const std::string product;

 private:
  void Remove() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      DeleteKeyTree(root, "Software\\QvTest\\" + product);
      // The shared "Software\QvTest" key stays: deleting it while another test process creates a
      // product key below it makes that creation fail (ERROR_KEY_DELETED).
    }
  }

  SettingsNameHooks previousHooks;
  std::string previousCompany;
  std::string previousProduct;
};

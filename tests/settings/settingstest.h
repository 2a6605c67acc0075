// Helpers of the settings tests: the keys of one test-only product in both hives of the test
// prefix, written with the registry API and removed afterwards, and the fixture record that names
// the product meanwhile.
#pragma once

#include "application.h"
#include "qvtest.h"
#include "registry_keys.h"
#include "usetting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The keys of the test-only product "QvSettings Product" of company "QvTest Company" in both
// hives, "Software\QvTest\QvSettings Product\<section>", written with the registry API and
// removed afterwards. The product and company names come from the application-information
// record of a fixture module registered meanwhile (settings_product, or the one UseRecord names).
class TestRegistry {
 public:
  TestRegistry() : product("QvSettings Product") {
    Remove();
    UseRecord("settings_product");
  }
  ~TestRegistry() {
    records.reset();
    Remove();
  }
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

  // Registers the record fixture of that name in place of the one before.
  void UseRecord(const char* name) {
    records.reset();
    records.reset(new RegisteredRecords({name}));
  }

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

  std::unique_ptr<RegisteredRecords> records;
};

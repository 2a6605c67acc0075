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
class TestRegistry : public ProductKeys {
 public:
  TestRegistry() : ProductKeys("QvSettings Product") { UseRecord("settings_product"); }
  // The record goes first, the keys after it.
  ~TestRegistry() { records.reset(); }

  // Registers the record fixture of that name in place of the one before.
  void UseRecord(const char* name) {
    records.reset();
    records.reset(new RegisteredRecords({name}));
  }

  // The text with its NUL, as a string value.
  void SetString(HKEY root, const std::string& section, const std::string& name,
                 const std::string& text) {
    Set(root, section, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
  }
  void SetDword(HKEY root, const std::string& section, const std::string& name, DWORD value) {
    Set(root, section, name, REG_DWORD, &value, sizeof(value));
  }

 private:
  std::unique_ptr<RegisteredRecords> records;
};

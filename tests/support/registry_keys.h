// Registry keys that the tests make and remove again: the one way to remove a key with every
// key below it, which RegDeleteKeyA cannot (it removes only keys without sub-keys), and the keys
// of a test-only product.
#pragma once

#include "win32.h"

#include <gtest/gtest.h>

#include <string>

// Deletes the key and everything below it; nothing happens when it does not exist.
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

// The keys of one test-only product in both hives, "Software\QvTest\<product>\<section>",
// written with the registry API; removed before the first test writes them and again at the end.
class ProductKeys {
 public:
  explicit ProductKeys(const std::string& product) : product(product) { Remove(); }
  ~ProductKeys() { Remove(); }
  ProductKeys(const ProductKeys&) = delete;
  ProductKeys& operator=(const ProductKeys&) = delete;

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

  const std::string product;

 private:
  void Remove() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      DeleteKeyTree(root, "Software\\QvTest\\" + product);
      // The shared "Software\QvTest" key stays: deleting it while another test process creates a
      // product key below it makes that creation fail (ERROR_KEY_DELETED).
    }
  }
};

// Registry keys that the tests make and remove again: the one way to remove a key with every
// key below it, which RegDeleteKeyA cannot (it removes only keys without sub-keys).
#pragma once

#include "win32.h"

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

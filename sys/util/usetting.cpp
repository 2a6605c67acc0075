// Registry settings: key composition, the string and DWORD queries, the reads with defaults.
#include "usetting.h"

#include "uappinfo.h"
#include "uraise.h"

#include <string.h>

static const char kModule[] = ".\\usetting";

// The first buffer of a string query, in characters; doubled while the value does not fit.
static const int32_t kFirstQuerySize = 1024;
// No buffer grows past this: doubling it again would overflow the sizes the memory functions
// take, and no setting comes near it.
static const int32_t kLargestQuerySize = 0x40000000;

// "Software\Tarvo\Quorvane OCR Preload Utility\OCR Engine": the texts joined as they stand,
// which is what the format "Software\\<0s>\\<1s>\\<2s>" makes of them. Joined into one
// block here because every settings read composes its key: the format engine's output handle
// costs more than the registry read it prepares.
static CString ComposeKeyPath(const CString& companyWord, const CString& application,
                              const CString* section) {
  const char* const parts[] = {"Software\\", companyWord.CStr(),
                               "\\",         application.CStr(),
                               "\\",         section ? section->CStr() : "Main"};
  int32_t length = 0;
  for (const char* part : parts) length += static_cast<int32_t>(strlen(part));
  CString path;
  char* const text = path.OpenBuffer(length);
  if (!text) return CString();  // refused, and the error hook accepted the 1058
  char* at = text;
  for (const char* part : parts) {
    const size_t count = strlen(part);
    memcpy(at, part, count);
    at += count;
  }
  path.CloseBuffer(length);
  return path;
}

// Equal when ASCII letters are compared without case; every other byte must match exactly, so
// no code page decides which key is read.
static bool SameIgnoringAsciiCase(const char* a, const char* b) {
  for (;; a++, b++) {
    char x = *a;
    char y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (!x) return true;
  }
}

CString SettingsKeyPath(const CString& section) {
  const CString company = GetCompanyName();
  const CString application = GetProductName();
  if (company.IsEmpty() || application.IsEmpty()) return CString();
  const int32_t space = company.FindChar(' ', 0);
  const CString word = space < 0 ? company : company.Mid(0, space);
  const bool mainKey = SameIgnoringAsciiCase(section.CStr(), application.CStr());
  return ComposeKeyPath(word, application, mainKey ? nullptr : &section);
}

// The hives a read tries, in order; answers their number.
static int32_t HiveRoots(Hive hive, HKEY roots[2]) {
  switch (hive) {
    case Hive::CurrentUser:
      roots[0] = HKEY_CURRENT_USER;
      return 1;
    case Hive::LocalMachine:
      roots[0] = HKEY_LOCAL_MACHINE;
      return 1;
    case Hive::UserThenMachine:
      break;
  }
  roots[0] = HKEY_CURRENT_USER;
  roots[1] = HKEY_LOCAL_MACHINE;
  return 2;
}

// RegOpenKeyExA answers ERROR_SUCCESS or an error number; an empty path opens the root itself.
static bool OpenSettingsKey(HKEY root, const CString& keyPath, HKEY* key) {
  return RegOpenKeyExA(root, keyPath.CStr(), 0, KEY_QUERY_VALUE, key) == ERROR_SUCCESS;
}

// The value of the open key as text into `out`; closes the key in every case, also before an
// error passes on. `out` takes the text only when the value was read, and is otherwise left
// with the text it had, also when a refused allocation ends the query.
static bool QueryOpenKey(HKEY key, const CString& valueName, CString& out) {
  const CString previous(out);  // shares the record: no allocation
  volatile bool found = false;
  QV_TRY(frame) {
    int32_t size = kFirstQuerySize;
    for (;;) {
      char* buffer = out.OpenBuffer(size);
      if (!buffer) break;  // refused, and the error hook accepted the 1058
      // In: the buffer's size; out: the bytes written, or on ERROR_MORE_DATA the bytes needed.
      // The buffer then holds nothing defined.
      DWORD length = static_cast<DWORD>(size);
      const LONG result = RegQueryValueExA(key, valueName.CStr(), nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(buffer), &length);
      if (result == ERROR_SUCCESS) {
        // The data need not end in a NUL: the text stops at the first NUL or at the data's end.
        const int32_t written = length < static_cast<DWORD>(size) ? length : size;
        out.CloseBuffer(static_cast<int32_t>(strnlen(buffer, written)));
        found = true;
        break;
      }
      out.CloseBuffer(0);
      if (result != ERROR_MORE_DATA || size > kLargestQuerySize / 2) break;
      // Doubled as often as it takes to hold the bytes the system asked for.
      size *= 2;
      while (static_cast<DWORD>(size) < length && size <= kLargestQuerySize / 2) size *= 2;
    }
  } QV_FINALLY(frame) {
    if (!found) {
      if (out.rep && out.rep->buffer) out.CloseBuffer(0);
      out.Assign(previous);
    }
    RegCloseKey(key);
  }
  QV_END_TRY(frame);
  return found;
}

bool QueryRegistryString(Hive hive, const CString& keyPath, const CString& valueName,
                         CString& out) {
  HKEY roots[2];
  const int32_t count = HiveRoots(hive, roots);
  for (int32_t i = 0; i < count; i++) {
    HKEY key;
    if (OpenSettingsKey(roots[i], keyPath, &key) && QueryOpenKey(key, valueName, out)) {
      return true;
    }
  }
  return false;
}

bool QueryRegistryDword(Hive hive, const CString& keyPath, const CString& valueName, int32_t& out) {
  HKEY roots[2];
  const int32_t count = HiveRoots(hive, roots);
  for (int32_t i = 0; i < count; i++) {
    HKEY key;
    if (!OpenSettingsKey(roots[i], keyPath, &key)) continue;
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD length = sizeof(value);
    // Larger data answers ERROR_MORE_DATA: not a DWORD either.
    const LONG result = RegQueryValueExA(key, valueName.CStr(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(&value), &length);
    RegCloseKey(key);
    if (result == ERROR_SUCCESS && type == REG_DWORD && length == sizeof(value)) {
      out = static_cast<int32_t>(value);
      return true;
    }
  }
  return false;
}

CString ReadStringSetting(const CString& section, const CString& valueName,
                          const CString& defaultValue) {
  CString value;
  if (QueryRegistryString(Hive::UserThenMachine, SettingsKeyPath(section), valueName, value)) {
    return value;
  }
  return defaultValue;
}

int32_t ReadIntSetting(const CString& section, const CString& valueName, int32_t defaultValue) {
  int32_t value = 0;
  if (QueryRegistryDword(Hive::UserThenMachine, SettingsKeyPath(section), valueName, value)) {
    return value;
  }
  return defaultValue;
}

CString ReadRegistryString(Hive hive, const CString& keyPath, const CString& valueName) {
  CString value;
  QueryRegistryString(hive, keyPath, valueName, value);
  return value;
}

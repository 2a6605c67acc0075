// Registry settings: the key of a settings section under the product's key, and the string and
// integer reads that try the current user's hive before the machine's. Nothing here writes.
#pragma once

#include "cstring.h"

// Which hive a read looks in: both, the current user's first, or the one named alone.
enum class Hive { UserThenMachine, CurrentUser, LocalMachine };

// "Translation" -> "Software\Tarvo\Quorvane OCR Preload Utility\Translation" for the company
// "Tarvo Software Corporation" and the product "Quorvane OCR Preload Utility" (GetCompanyName and
// GetProductName of the application information, read afresh each time): the company's first
// word, the product name and the section. A section equal to the product name (ASCII letters
// compared without case) gives the "Main" key instead. The empty text when the company or the
// product name is empty: values then lie under the hive roots.
CString SettingsKeyPath(const CString& section);

// Reads the value as text up to its first NUL, whatever its registry type, and never past the
// data the system wrote: a value without a NUL is cut at its data length. A buffer of 1024
// characters is doubled while the system answers ERROR_MORE_DATA. True when found; `out` keeps
// its text otherwise. An empty value name reads the key's default value. A refused allocation
// raises 1058 after the key was closed, with `out` as it was.
bool QueryRegistryString(Hive hive, const CString& keyPath, const CString& valueName, CString& out);

// Reads a REG_DWORD value of 4 bytes; any other type or size counts as not found. `out` is set
// only when found.
bool QueryRegistryDword(Hive hive, const CString& keyPath, const CString& valueName, int32_t& out);

// The value as text from the section's key, the current user's hive first; the default when
// neither hive has it.
CString ReadStringSetting(const CString& section, const CString& valueName,
                          const CString& defaultValue);
// The REG_DWORD value from the section's key, the current user's hive first; the default when
// neither hive has one.
int32_t ReadIntSetting(const CString& section, const CString& valueName, int32_t defaultValue);

// The value as text, or the empty text when it is not found.
CString ReadRegistryString(Hive hive, const CString& keyPath, const CString& valueName);

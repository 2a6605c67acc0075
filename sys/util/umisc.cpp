// The component library search and the checked library helpers.
#include "umisc.h"

#include "uraise.h"

#include <string.h>

static const char kModule[] = ".\\umisc";

static_assert(sizeof(OSVERSIONINFOA) == 148, "the version record GetPlatform passes");

// Whether the name can only denote an entry of the folder it is put in: no drive, no
// separator, no wildcard, and not "." or "..".
static bool IsPlainFileName(const CString& name) {
  const char* text = name.CStr();
  if (strcmp(text, ".") == 0 || strcmp(text, "..") == 0) return false;
  for (const char* at = text; *at; at++) {
    if (IsDBCSLeadByte(static_cast<BYTE>(*at)) && at[1] != '\0') {
      at++;  // a trail byte is never a separator
      continue;
    }
    if (strchr("\\/:*?", *at)) return false;
  }
  return true;
}

// The folder's entry `name`: whether it exists, as a file or a folder.
static bool FoundIn(PathName& candidate, const PathName& folder, const CString& name) {
  candidate = folder;
  candidate.SetName(name);
  return candidate.Exists() != kPathMissing;
}

// The entry `name` of the folder's subfolder `subfolder`, when that subfolder exists.
static bool FoundInSubfolder(PathName& candidate, const PathName& folder, const char* subfolder,
                             const CString& name) {
  candidate = folder;
  candidate.SetName(CString(subfolder));
  if (candidate.Exists() != kPathDirectory) return false;
  candidate.Set(candidate.drive, candidate.NameAsDirectory(), name);
  return candidate.Exists() != kPathMissing;
}

static bool FoundInFolderOrSystem(PathName& candidate, const PathName& folder,
                                  const CString& name) {
  return FoundIn(candidate, folder, name) || FoundInSubfolder(candidate, folder, "System", name);
}

static bool Search(PathName& candidate, const CString& name) {
  PathName folder;
  if (FoundInFolderOrSystem(candidate, GetModuleFolder(folder), name)) return true;
  if (!GetProductFolder(folder).IsEmpty() && FoundInFolderOrSystem(candidate, folder, name)) {
    return true;
  }
  if (FoundInFolderOrSystem(candidate, GetSharedFolder(folder), name)) return true;
  PathName windows;
  if (FoundInFolderOrSystem(candidate, GetWindowsFolder(windows), name)) return true;
  return GetPlatform() == kPlatformNt && FoundInSubfolder(candidate, windows, "System32", name);
}

int32_t FindLibrary(const CString& name, PathName* result) {
  if (name.IsEmpty() || !IsPlainFileName(name)) return 0;
  PathName candidate;
  if (!Search(candidate, name)) return 0;
  if (result) *result = candidate;
  return 1;
}

int32_t GetPlatform() {
  OSVERSIONINFOA version;
  memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL asked = GetVersionExA(&version);
#pragma GCC diagnostic pop
  if (!asked) {
    QV_RAISE(kErrBadArgument, 0);
    return kPlatformNt;
  }
  switch (version.dwPlatformId) {
    case VER_PLATFORM_WIN32_NT:
      return kPlatformNt;
    case VER_PLATFORM_WIN32_WINDOWS:
      return kPlatformWindows9x;
    case VER_PLATFORM_WIN32s:
      return kPlatformWin32s;
  }
  QV_RAISE(kErrUnsupported, version.dwPlatformId);
  return kPlatformNt;
}

int32_t Win32ErrorToCode(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:  // 2
    case ERROR_MOD_NOT_FOUND:   // 126
      return kErrNotFound;
    case ERROR_PATH_NOT_FOUND:  // 3
      return kErrPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:  // 4
      return kErrTooManyFiles;
    case ERROR_ACCESS_DENIED:      // 5
    case ERROR_WRITE_PROTECT:      // 19
    case ERROR_SHARING_VIOLATION:  // 32
    case ERROR_LOCK_VIOLATION:     // 33
      return kErrAccessDenied;
    case ERROR_NOT_ENOUGH_MEMORY:  // 8
    case ERROR_OUTOFMEMORY:        // 14
      return kErrNoMemory;
    case ERROR_INVALID_DRIVE:  // 15
      return kErrInvalidDrive;
    case ERROR_SEEK:           // 25
    case ERROR_NEGATIVE_SEEK:  // 131
      return kErrSeek;
    case ERROR_WRITE_FAULT:  // 29
      return kErrWrite;
    case ERROR_READ_FAULT:  // 30
      return kErrRead;
    case ERROR_FILE_EXISTS:  // 80
      return kErrFileExists;
    case ERROR_OPEN_FAILED:  // 110
      return kErrOpen;
    case ERROR_DISK_FULL:  // 112
      return kErrDiskFull;
    case ERROR_INVALID_NAME:  // 123
      return kErrBadName;
    case ERROR_PROC_NOT_FOUND:  // 127
      return kErrMissingExport;
    case ERROR_INVALID_MODULETYPE:     // 190
    case ERROR_INVALID_EXE_SIGNATURE:  // 191
    case ERROR_BAD_EXE_FORMAT:         // 193
      return kErrNotLibrary;
    case ERROR_FILENAME_EXCED_RANGE:  // 206
      return kErrNameTooLong;
    case ERROR_FILE_INVALID:  // 1006
      return kErrInvalidFile;
  }
  return kErrSystem;
}

HMODULE LoadLibraryChecked(const CString& path) {
  // A library that cannot be loaded would otherwise bring up the system's error box on some
  // systems; this program shows nothing.
  // SetErrorMode answers the mode it replaced: the flags already set stay on meanwhile.
  const UINT oldMode = SetErrorMode(0);
  SetErrorMode(oldMode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const HMODULE module = LoadLibraryA(path.CStr());
  const DWORD error = module ? 0 : GetLastError();
  SetErrorMode(oldMode);
  if (!module) QV_RAISE(Win32ErrorToCode(error), 0);
  return module;
}

HMODULE LoadLibraryChecked(const PathName& path) { return LoadLibraryChecked(path.Text()); }

FARPROC GetProcChecked(HMODULE module, const CString& exportName, int32_t mustExist) {
  const FARPROC address = GetProcAddress(module, exportName.CStr());
  if (!address && mustExist) QV_RAISE(kErrMissingExport, 0);
  return address;
}

void ReleaseLibrary(HMODULE module) {
  if (module) FreeLibrary(module);
}

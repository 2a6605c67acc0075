// The component library search and the checked library helpers.
#include "umisc.h"

#include "uraise.h"

#include <string.h>

static const char kModule[] = ".\\umisc";

static_assert(sizeof(OSVERSIONINFOA) == 148, "the version record GetPlatform passes");

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The position of the separator that ends the component starting at `start`, or of the NUL.
// A trail byte of a double-byte character is never a separator.
static int32_t ComponentEnd(const char* text, int32_t start) {
  int32_t at = start;
  while (text[at] && !IsSeparator(text[at])) {
    at += (IsDBCSLeadByte(static_cast<BYTE>(text[at])) && text[at + 1]) ? 2 : 1;
  }
  return at;
}

// CON, PRN, AUX, NUL, COM0..9, LPT0..9 (also with the code page's superscript digits), CLOCK$,
// CONIN$ and CONOUT$ name devices in every folder, with any extension and trailing blanks:
// "nul.dll" and "Com1 .txt" are devices.
static bool IsDeviceName(const char* component, int32_t length) {
  int32_t base = 0;
  while (base < length && component[base] != '.') base++;
  while (base > 0 && component[base - 1] == ' ') base--;
  char upper[8];
  if (base < 3 || base > 7) return false;
  for (int32_t i = 0; i < base; i++) {
    const char c = component[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  upper[base] = '\0';
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (strcmp(upper, device) == 0) return true;
  }
  if (base != 4 || (strncmp(upper, "COM", 3) != 0 && strncmp(upper, "LPT", 3) != 0)) return false;
  const BYTE digit = static_cast<BYTE>(upper[3]);
  return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// Whether one component can only name an entry inside its folder: not empty, not made of dots
// and blanks alone (the system strips trailing ones, so ". ." would be "." or ".."), no drive or
// stream colon, no wildcard of FindFirstFileA (also the "<", ">" and '"' of the NT family), no
// control character and no device.
static bool IsEntryName(const char* component, int32_t length) {
  bool onlyDotsAndBlanks = true;
  for (int32_t i = 0; i < length; i++) {
    const BYTE c = static_cast<BYTE>(component[i]);
    if (IsDBCSLeadByte(c) && i + 1 < length) {
      onlyDotsAndBlanks = false;
      i++;
      continue;
    }
    if (c < 0x20 || strchr(":*?<>\"|", c)) return false;
    if (c != '.' && c != ' ') onlyDotsAndBlanks = false;
  }
  return length > 0 && !onlyDotsAndBlanks && !IsDeviceName(component, length);
}

// Whether the name stays inside the folder it is looked for in: "qvocr30.dll" or a relative
// sub-path such as "Engines\qvocr30.dll" ("/" also separates). A drive, a rooted or UNC path,
// an empty, "." or ".." component, a wildcard or a device could reach past the searched
// folders, so such a name is never found.
static bool IsRelativeSubPath(const CString& name) {
  const char* text = name.CStr();
  int32_t start = 0;
  for (;;) {
    const int32_t end = ComponentEnd(text, start);
    if (!IsEntryName(text + start, end - start)) return false;
    if (!text[end]) return true;
    start = end + 1;
  }
}

static const LibrarySearchWatch* gSearchWatch = nullptr;

const LibrarySearchWatch* SetLibrarySearchWatch(const LibrarySearchWatch* watch) {
  const LibrarySearchWatch* const previous = gSearchWatch;
  gSearchWatch = watch;
  return previous;
}

// The existence test of one place of the search, told to the watch when there is one.
static int32_t Probe(const PathName& place) {
  const int32_t found = place.Exists();
  if (gSearchWatch) gSearchWatch->probed(gSearchWatch->context, place, found);
  return found;
}

// The entry `name` of the folder, each component of a sub-path inside the one before: every
// component but the last must be an existing folder; the last may be a file or a folder.
static bool FoundIn(PathName& candidate, const PathName& folder, const CString& name) {
  candidate = folder;
  const char* text = name.CStr();
  int32_t start = 0;
  for (;;) {
    const int32_t end = ComponentEnd(text, start);
    const bool last = !text[end];
    // A plain file name is shared as it is; only the pieces of a sub-path are new texts.
    candidate.SetName(start == 0 && last ? name : name.Mid(start, end - start));
    if (last) return Probe(candidate) != kPathMissing;
    if (Probe(candidate) != kPathDirectory) return false;
    candidate.Set(candidate.drive, candidate.NameAsDirectory(), CString());
    start = end + 1;
  }
}

// The entry `name` of the folder's subfolder `subfolder`, when that subfolder exists.
static bool FoundInSubfolder(PathName& candidate, const PathName& folder, const char* subfolder,
                             const CString& name) {
  PathName inner(folder);
  inner.SetName(CString(subfolder));
  if (Probe(inner) != kPathDirectory) return false;
  inner.Set(inner.drive, inner.NameAsDirectory(), CString());
  return FoundIn(candidate, inner, name);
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
  if (name.IsEmpty() || !IsRelativeSubPath(name)) return 0;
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
  if (!asked) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, kPlatformNt);
  switch (version.dwPlatformId) {
    case VER_PLATFORM_WIN32_NT:
      return kPlatformNt;
    case VER_PLATFORM_WIN32_WINDOWS:
      return kPlatformWindows9x;
    case VER_PLATFORM_WIN32s:
      return kPlatformWin32s;
  }
  QV_RAISE_RETURN_VALUE(kErrUnsupported, version.dwPlatformId, kPlatformNt);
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

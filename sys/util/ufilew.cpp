// Path names: parsing and composing, probing, enumeration and the framework's folder lookups.
#include "ufilew.h"

#include "CLogFile.h"
#include "clist.h"
#include "uappinfo.h"
#include "udatamgr.h"
#include "umisc.h"
#include "uraise.h"

#include <stdarg.h>
#include <string.h>

static const char kModule[] = ".\\ufilew";

static const int32_t kFolderProgramFiles = 38;  // CSIDL_PROGRAM_FILES

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The lead bytes of the ANSI code page, which does not change while the process runs: one
// table look-up per character instead of a system call.
static bool IsLeadByte(char c) {
  static bool known = false;
  static bool lead[256];
  if (!known) {
    CPINFO info;
    if (GetCPInfo(CP_ACP, &info)) {
      // Pairs of bounds, ended by a zero pair.
      for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
        for (int b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; b++) lead[b] = true;
      }
    }
    known = true;
  }
  return lead[static_cast<BYTE>(c)];
}

// Steps over one character: two bytes for the lead byte of a double-byte character, so that a
// trail byte is never taken for a separator or a dot.
static const char* NextChar(const char* at) {
  if (IsLeadByte(*at) && at[1] != '\0') return at + 2;
  return at + 1;
}

bool SameFileName(const char* a, const char* b) {
  for (;; a++, b++) {
    char x = *a;
    char y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

void PathName::Clear() {
  drive = 0;
  directory = 0;
  name.Empty();
}

void PathName::Set(int16_t driveNumber, int32_t directoryId, const CString& entryName) {
  drive = driveNumber;
  directory = directoryId;
  name = entryName;
}

void PathName::SetName(const CString& entryName) { name = entryName; }

// The platform cannot change while the process runs; asked once.
static int32_t IsNtPlatform() {
  static int32_t platform = 0;
  if (platform == 0) platform = GetPlatform();
  return platform == 2;
}

// On the NT family, "\\?\C:\x" -> "C:\x": whatever stands before a drive letter is dropped.
static const char* SkipBeforeDriveLetter(const char* text) {
  if (!IsNtPlatform()) return text;
  const char* colon = strchr(text, ':');
  return (colon && colon - text > 1) ? colon - 1 : text;
}

// Whether the text's last character (not the trail byte of one) is a separator.
static bool EndsWithSeparator(const char* text) {
  const char* last = nullptr;
  for (const char* at = text; *at; at = NextChar(at)) last = at;
  return last && IsSeparator(*last);
}

// The number of bytes of `text` that fit `limit` without splitting a double-byte character.
static int32_t CutLength(const char* text, int32_t limit) {
  int32_t length = 0;
  for (const char* at = text; *at;) {
    const char* next = NextChar(at);
    if (next - text > limit) break;
    at = next;
    length = static_cast<int32_t>(at - text);
  }
  return length;
}

// Appends as much of `text` to the `length` bytes in `buffer` as fits kPathTextSize - 1
// characters; answers the new length.
static int32_t AppendCut(char* buffer, int32_t length, const char* text) {
  const int32_t added = CutLength(text, kPathTextSize - 1 - length);
  memcpy(buffer + length, text, added);
  buffer[length + added] = '\0';
  return length + added;
}

// The text made absolute by hand and cut to kPathTextSize - 1 characters: "a\b" in the current
// folder C:\x -> "C:\x\a\b", "\a" -> "C:\a". Texts naming a drive or a share stay as they are.
static void CutAbsoluteText(const char* text, char* absolute) {
  int32_t length = 0;
  absolute[0] = '\0';
  const bool rooted = IsSeparator(text[0]);
  const bool namesDrive = text[0] != '\0' && text[1] == ':';
  if (!namesDrive && !(rooted && IsSeparator(text[1]))) {
    char current[MAX_PATH + 1];
    // Answers the length without the NUL, the size needed when the buffer is too small, and 0
    // on failure.
    const DWORD got = GetCurrentDirectoryA(sizeof(current), current);
    if (got > 0 && got < sizeof(current)) {
      if (rooted && current[1] == ':') current[2] = '\0';  // the current drive only
      length = AppendCut(absolute, 0, current);
      if (!rooted && length > 0 && !IsSeparator(absolute[length - 1])) {
        length = AppendCut(absolute, length, "\\");
      }
    }
  }
  AppendCut(absolute, length, text);
}

// Expands the text to an absolute path of at most kPathTextSize - 1 characters and answers its
// length. A text whose expansion fails or does not fit (some systems refuse any text or result
// longer than MAX_PATH) is made absolute by hand, cut to that length and expanded again: the
// result is a cut path on the drive or share the caller named, and nothing is overrun. Should
// that fail too, the expansion is empty, which parses to the root folder of no drive.
static int32_t ExpandText(const char* text, char* expanded) {
  // GetFullPathNameA answers the length without the NUL when the result fits, the size needed
  // with the NUL when it does not (the buffer then holds nothing usable), and 0 on failure.
  DWORD got = GetFullPathNameA(text, kPathTextSize, expanded, nullptr);
  if (got == 0 || got >= static_cast<DWORD>(kPathTextSize)) {
    char absolute[kPathTextSize];
    CutAbsoluteText(text, absolute);
    got = GetFullPathNameA(absolute, kPathTextSize, expanded, nullptr);
  }
  if (got == 0 || got >= static_cast<DWORD>(kPathTextSize)) got = 0;
  expanded[got] = '\0';
  return static_cast<int32_t>(got);
}

// The drive of a letter: 1..26, or 1104 for a character that is not a letter A..Z.
static int16_t DriveOfLetter(char c) {
  // CharUpperA takes a single character when the pointer's high word is zero.
  if (c != '\0' && IsCharLowerA(c)) {
    c = static_cast<char>(reinterpret_cast<uintptr_t>(
        CharUpperA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<BYTE>(c))))));
  }
  if (c < 'A' || c > 'Z') QV_RAISE_RETURN_VALUE(kErrBadName, static_cast<BYTE>(c), 0);
  return static_cast<int16_t>(c - 'A' + 1);
}

void PathName::SetText(const CString& text) {
  if (text.IsEmpty()) {
    Clear();
    return;
  }
  const char* source = SkipBeforeDriveLetter(text.CStr());
  // Room for the expansion, the separator added below and the NUL.
  char expanded[kPathTextSize + 1];
  int32_t length = ExpandText(source, expanded);
  // The expansion drops a trailing separator; it is what says "this is a folder".
  if (EndsWithSeparator(text.CStr())) {
    expanded[length++] = '\\';
    expanded[length] = '\0';
  }

  // "C:\Data\Sub\file.txt": drive part "C:", directory part "\Data\Sub\", name "file.txt".
  const char* folder = expanded;
  int16_t driveNumber = -1;
  if (length >= 2 && expanded[1] == ':' && !IsLeadByte(expanded[0])) {
    driveNumber = DriveOfLetter(expanded[0]);
    folder = expanded + 2;
  }
  const char* nameStart = folder;
  for (const char* at = folder; *at; at = NextChar(at)) {
    if (IsSeparator(*at)) nameStart = at + 1;
  }

  // Every component is interned under the one before it; empty components ("\\" of a UNC
  // path, doubled separators) leave the parent as it is.
  DirectoryMgr* table = DirectoryMgr::Instance();
  int32_t parent = 0;
  const char* componentStart = folder;
  for (const char* at = folder; at < nameStart; at = NextChar(at)) {
    if (!IsSeparator(*at)) continue;
    const int32_t size = static_cast<int32_t>(at - componentStart);
    if (size > 0) parent = table->InternSpan(driveNumber, parent, componentStart, size);
    componentStart = at + 1;
  }
  // The name is the file name and its extension, which begins with its '.': the rest of the
  // text as it stands.
  Set(driveNumber, parent, CString(nameStart));
}

CString PathName::Text() const {
  if (IsEmpty()) return CString();
  return DirectoryMgr::Instance()->PathText(drive, directory, name);
}

bool PathName::Equals(const PathName& other) const {
  return drive == other.drive && directory == other.directory &&
         SameFileName(name.CStr(), other.name.CStr());
}

// Bytes are looked at one by one: the trail byte of a double-byte character taken for a
// separator only shortens the last component, and a suffix of a component made of dots and
// blanks is one too, so the answer errs towards FindFirstFileA.
bool PathName::ProbesByAttributes() const {
  if (drive == -1 || name.IsEmpty()) return false;
  bool onlyDotsAndBlanks = true;
  for (const char* at = name.CStr(); *at; at++) {
    const char c = *at;
    if (strchr("*?<>\":", c)) return false;
    if (IsSeparator(c)) {
      onlyDotsAndBlanks = true;
    } else if (c != '.' && c != ' ') {
      onlyDotsAndBlanks = false;
    }
  }
  return !onlyDotsAndBlanks;
}

int32_t PathName::Exists() const {
  if (directory == 0 && name.IsEmpty()) return kPathDirectory;
  const CString text = Text();
  if (ProbesByAttributes()) {
    // INVALID_FILE_ATTRIBUTES for every failure, as FindFirstFileA's invalid handle below.
    const DWORD attributes = GetFileAttributesA(text.CStr());
    if (attributes == INVALID_FILE_ATTRIBUTES) return kPathMissing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? kPathDirectory : kPathFile;
  }
  WIN32_FIND_DATAA found;
  // Any failure (missing, bad name, no access, a text ending in a backslash) is "missing".
  const HANDLE search = FindFirstFileA(text.CStr(), &found);
  if (search == INVALID_HANDLE_VALUE) return kPathMissing;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kPathDirectory : kPathFile;
}

int32_t PathName::NameAsDirectory() const {
  if (Exists() != kPathDirectory) QV_RAISE_RETURN_VALUE(kErrNoFolder, 0, directory);
  return DirectoryMgr::Instance()->Intern(drive, directory, name);
}

int16_t DriveNumber(const CString& letter) {
  if (letter.IsEmpty()) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, 0);
  return DriveOfLetter(letter.CStr()[0]);
}

CString& DirectoryName(CString& result, int16_t, int32_t directory) {
  return DirectoryMgr::Instance()->EntryName(result, directory);
}

int32_t ParentDirectory(int16_t, int32_t directory) {
  return DirectoryMgr::Instance()->EntryParent(directory);
}

int32_t ForEachDirectoryEntry(int16_t drive, int32_t directory, int32_t filter,
                              DirectoryEntryFunc callback, uint8_t* context,
                              const CString& pattern) {
  PathName working(drive, directory, pattern.IsEmpty() ? CString("*.*") : pattern);
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(working.Text().CStr(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  volatile int32_t delivered = 0;
  QV_TRY(frame) {
    do {
      // Drops "." and "..", and with them every other name that begins with a dot.
      if (found.cFileName[0] == '.') continue;
      const int32_t kind =
          (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kPathDirectory : kPathFile;
      if (filter != 0 && filter != kind) continue;
      working.SetName(CString(found.cFileName));
      delivered = 1;
      if (!callback(working, kind, context)) break;
    } while (FindNextFileA(search, &found));
  } QV_FINALLY(frame) {
    FindClose(search);
  }
  QV_END_TRY(frame);
  return delivered;
}

static int AppendCopy(const PathName& entry, int32_t, uint8_t* context) {
  CList* const list = reinterpret_cast<CList*>(context);
  PathName* const copy = new PathName(entry);
  QV_TRY(frame) {
    list->Add(copy);
  } QV_ON_ERROR(frame) {
    copy->Destroy();
  }
  QV_END_TRY(frame);
  return 1;
}

// All or nothing: when an error stops the enumeration, the copies appended so far are taken out
// of the list and destroyed again, and the error goes on.
int32_t ListDirectory(CList& list, int16_t drive, int32_t directory, int32_t filter,
                      const CString& pattern) {
  const int32_t before = list.Count();
  volatile int32_t delivered = 0;
  QV_TRY(frame) {
    delivered = ForEachDirectoryEntry(drive, directory, filter, AppendCopy,
                                      reinterpret_cast<uint8_t*>(&list), pattern);
  } QV_ON_ERROR(frame) {
    while (list.Count() > before) {
      const int32_t last = list.Count() - 1;
      RootObject* const entry = list.At(last);
      list.items.RemoveAt(last, 1);
      RootObject::Destroy(entry);
    }
  }
  QV_END_TRY(frame);
  return delivered;
}

// The file name of a module, through a buffer of kFolderTextSize characters.
static PathName& SetModuleFileText(PathName& result, HMODULE module) {
  char text[kFolderTextSize + 1];
  // GetModuleFileNameA answers the length copied; a name that does not fit is cut to the
  // buffer's size and, on older systems, left without its NUL.
  DWORD got = GetModuleFileNameA(module, text, kFolderTextSize);
  if (got > static_cast<DWORD>(kFolderTextSize)) got = kFolderTextSize;
  text[got] = '\0';
  result.SetText(CString(text));
  return result;
}

PathName& GetModulePath(PathName& result) { return SetModuleFileText(result, nullptr); }

PathName& GetModuleFolder(PathName& result) {
  GetModulePath(result);
  result.SetName(CString());
  return result;
}

PathName& GetInstanceModulePath(PathName& result) {
  return SetModuleFileText(result, GetAppInstance());
}

PathName& GetWindowsFolder(PathName& result) {
  char text[kFolderTextSize];
  // GetWindowsDirectoryA answers the length without the NUL, the size needed when the buffer is
  // too small, and 0 on failure.
  const UINT got = GetWindowsDirectoryA(text, sizeof(text));
  if (got == 0 || got >= sizeof(text)) return GetModuleFolder(result);
  // "C:\WINDOWS" parses to drive 3, directory 0 and the name WINDOWS; the folder path is that
  // name taken as a directory.
  result.SetText(CString(text));
  result.Set(result.drive, result.NameAsDirectory(), CString());
  return result;
}

PathName& GetSharedFolder(PathName& result) {
  char folder[kPathTextSize];
  if (!GetSpecialFolderPath(nullptr, folder, kFolderProgramFiles, 0)) {
    strcpy(folder, "C:\\Program Files");
  }
  result.SetText(CString(folder) + "\\Tarvo\\Shared\\");
  result.SetName(CString());
  return result;
}

PathName& GetProductFolder(PathName& result) {
  const AppInfoService* service = GetAppInfoService();
  if (service) {
    result.Set(service->folder.drive, service->folder.directory, service->folder.name);
  } else {
    result.Clear();
  }
  return result;
}

// Trace lines of this module go to the log file under its own tag. A line is a diagnosis: an
// error while writing it (a log file that cannot be opened or written, refused memory) is
// dropped, so that a folder lookup, and the library search that asks it, finds the same folder
// whether the log can be written or not.
static void PathTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  QV_TRY(frame) {
    WriteLogLine("UFILEW", format, args);
  } QV_FINALLY(frame) {
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
  va_end(args);
}

typedef HRESULT(WINAPI* FolderPathFunc)(HWND owner, int folder, HANDLE token, DWORD flags,
                                        LPSTR path);
typedef BOOL(WINAPI* SpecialFolderPathFunc)(HWND owner, LPSTR path, int folder, BOOL create);

// Stand in for a shell function that is not there, so that binding is tried only once.
static HRESULT WINAPI NoFolderPath(HWND, int, HANDLE, DWORD, LPSTR) { return E_FAIL; }
static BOOL WINAPI NoSpecialFolderPath(HWND, LPSTR, int, BOOL) { return FALSE; }

// A library of the system folder, loaded by its full path: a bare name would also be looked
// for in the current folder.
static HMODULE LoadSystemLibrary(const char* fileName) {
  char path[MAX_PATH];
  // Answers the length without the NUL, the size needed when the buffer is too small, 0 on
  // failure.
  const UINT got = GetSystemDirectoryA(path, sizeof(path));
  const size_t nameLength = strlen(fileName);
  if (got == 0 || got + 1 + nameLength >= sizeof(path)) return nullptr;
  path[got] = '\\';
  memcpy(path + got + 1, fileName, nameLength + 1);
  return LoadLibraryA(path);
}

template <typename Func>
static Func ExportOf(HMODULE module, const char* exportName, Func missing) {
  FARPROC address = module ? GetProcAddress(module, exportName) : nullptr;
  return address ? reinterpret_cast<Func>(reinterpret_cast<void*>(address)) : missing;
}

static FolderPathFunc FirstFolderSource() {
  static FolderPathFunc source = nullptr;
  if (!source) {
    HMODULE library = GetModuleHandleA("SHFOLDER.DLL");
    if (!library) library = LoadSystemLibrary("SHFOLDER.DLL");  // kept loaded for good
    source = ExportOf(library, "SHGetFolderPathA", NoFolderPath);
  }
  return source;
}

static SpecialFolderPathFunc SecondFolderSource() {
  static SpecialFolderPathFunc source = nullptr;
  if (!source) {
    // Only a SHELL32 the process already uses: it is not loaded for this.
    source = ExportOf(GetModuleHandleA("SHELL32"), "SHGetSpecialFolderPathA", NoSpecialFolderPath);
  }
  return source;
}

int32_t GetSpecialFolderPath(HWND owner, char* buffer, int32_t folderId, int32_t create) {
  buffer[0] = '\0';
  // Flags 0: the folder's current path, not its default one.
  const HRESULT result = FirstFolderSource()(owner, folderId, nullptr, 0, buffer);
  if (result >= 0 && buffer[0] != '\0') {
    PathTrace("SHGetFolderPath(<0d>) = <1s>\n", folderId, buffer);
    return 1;
  }
  buffer[0] = '\0';  // a failed first source may have left a part of a path
  const BOOL found = SecondFolderSource()(owner, buffer, folderId, create ? TRUE : FALSE);
  PathTrace("SHGetSpecialFolderPath(<0d>) = <1s>\n", folderId, buffer);
  if (!found) buffer[0] = '\0';
  return found ? 1 : 0;
}

// The AppInfo library binding with its fallbacks, the language-folder search, and version
// resources.
#include "appinfolib.h"

#include "Exception.h"
#include "translate.h"
#include "uformat.h"
#include "umisc.h"
#include "uobjreg.h"
#include "uraise.h"
#include "usetting.h"

#include <string.h>

static const char kModule[] = ".\\appinfolib";
// The module text the binding's own raise sites carry.
static const char kConstructorModule[] = "C:\\Dev\\sys\\util\\.\\appinfolib";

#define QV_RAISE_IN_CONSTRUCTOR(code, info) \
  RaiseError((code), static_cast<int32_t>(info), kConstructorModule, __LINE__)

static const char kClassName[] = "AppInfoLib";

// The exports in the order they are resolved; every one is required.
static const int32_t kExportCount = 6;
static const char* const kExportNames[kExportCount] = {
    "AppInfoInit",    "AppInfoTerm",       "AppInfoGetAppDir",
    "AppInfoGetLang", "AppInfoGetLangDir", "AppInfoSetLang",
};

AppInfoLib::AppInfoLib(const PathName& library, int32_t bind) : libraryHandle(nullptr) {
  ClearExports();
  if (bind) Bind(library);
}

AppInfoLib::~AppInfoLib() {
  if (libraryHandle) {
    if (appInfoTerm) appInfoTerm();
    ReleaseLibrary(libraryHandle);
    libraryHandle = nullptr;
  }
  ClearExports();
  langFolder.Clear();
  appLanguage.Empty();
}

void AppInfoLib::ClearExports() {
  appInfoInit = nullptr;
  appInfoTerm = nullptr;
  appInfoGetAppDir = nullptr;
  appInfoGetLang = nullptr;
  appInfoGetLangDir = nullptr;
  appInfoSetLang = nullptr;
}

// Construction never fails for want of a library: whatever keeps it from binding is dropped
// here, and the binding answers its fallbacks. A refused allocation goes on, so that a binding
// made while memory ran short is not mistaken for one without library for the rest of the run.
void AppInfoLib::Bind(const PathName& library) {
  QV_TRY(frame) {
    if (library.IsEmpty()) {
      const CString name =
          ReadStringSetting(CString("Main"), CString("AppInfoLibrary"), CString("APPINFO.DLL"));
      PathName found;
      if (!FindLibrary(name, &found)) QV_RAISE_IN_CONSTRUCTOR(kErrNotFound, 0);
      libraryHandle = LoadLibraryChecked(found);
    } else {
      libraryHandle = LoadLibraryChecked(library);
    }
    ResolveExports();
    appInfoInit();
  } QV_CATCH(frame, "Exception") {
    if (libraryHandle) {
      ReleaseLibrary(libraryHandle);
      libraryHandle = nullptr;
      ClearExports();
    }
    if (frame.error->code != kErrNoMemory) frame.ReleaseError();
  }
  QV_END_TRY(frame);
}

// GetProcAddress answers a FARPROC; each export has its own signature.
template <typename Func>
static Func ExportAs(FARPROC address) {
  return reinterpret_cast<Func>(reinterpret_cast<void*>(address));
}

// A library lacking any of the six is not used at all: it is freed, and the error goes on.
void AppInfoLib::ResolveExports() {
  QV_TRY(frame) {
    FARPROC found[kExportCount];
    for (int32_t i = 0; i < kExportCount; i++) {
      found[i] = GetProcChecked(libraryHandle, CString(kExportNames[i]), 1);
    }
    appInfoInit = ExportAs<AppInfoCallFunc>(found[0]);
    appInfoTerm = ExportAs<AppInfoCallFunc>(found[1]);
    appInfoGetAppDir = ExportAs<AppInfoTextFunc>(found[2]);
    appInfoGetLang = ExportAs<AppInfoTextFunc>(found[3]);
    appInfoGetLangDir = ExportAs<AppInfoTextFunc>(found[4]);
    appInfoSetLang = ExportAs<AppInfoSetLangFunc>(found[5]);
  } QV_CATCH(frame, "Exception") {
    ReleaseLibrary(libraryHandle);
    libraryHandle = nullptr;
    ClearExports();
  }
  QV_END_TRY(frame);
}

AppInfoLib* AppInfoLib::Instance() {
  if (NamedObject* known = LookupObject(kClassName, 0)) return static_cast<AppInfoLib*>(known);
  // Built in memory taken first, so that memory refused while binding can be given back: a
  // constructor that raises leaves no object to destroy.
  void* const memory = MemAlloc(sizeof(AppInfoLib));
  if (!memory) return nullptr;  // refused, and the error hook accepted the 1058
  AppInfoLib* volatile created = nullptr;
  QV_TRY(frame) {
    created = new (memory) AppInfoLib(PathName(), 1);
    RegisterObject(created);
  } QV_CATCH(frame, "Exception") {
    if (created) {
      created->Destroy();
      created = nullptr;
    } else {
      MemFree(memory);
    }
  }
  QV_END_TRY(frame);
  return created;
}

bool AppInfoLib::Ask(AppInfoTextFunc query, char* buffer) {
  if (!libraryHandle) return false;
  buffer[0] = '\0';
  const int32_t answer = query(buffer, kAppInfoTextSize);
  // The library may fill the whole buffer without a NUL.
  buffer[kAppInfoTextSize - 1] = '\0';
  return answer == 0 && buffer[0] != '\0';
}

// The folder path of a parsed folder text: "C:\App" names the entry App of C:\, "C:\App\" the
// folder itself; both give drive 3, the id of \App\ and an empty name. The folder must exist
// (1097 otherwise); a drive root always does.
static void MakeFolderPath(PathName& path) {
  if (path.name.IsEmpty() && path.directory != 0) {
    // Probed as the last component inside its parent: a path ending in a backslash cannot be.
    CString last;
    DirectoryName(last, path.drive, path.directory);
    path.Set(path.drive, ParentDirectory(path.drive, path.directory), last);
  }
  if (!path.name.IsEmpty()) path.Set(path.drive, path.NameAsDirectory(), CString());
}

PathName& AppInfoLib::AppFolder(PathName& path) {
  char buffer[kAppInfoTextSize];
  if (Ask(appInfoGetAppDir, buffer)) {
    PathName folder;
    folder.SetText(CString(buffer));
    MakeFolderPath(folder);
    path = folder;
  } else {
    GetModuleFolder(path);
  }
  return path;
}

CString AppInfoLib::Language() {
  if (appLanguage.IsEmpty()) {
    char buffer[kAppInfoTextSize];
    appLanguage = Ask(appInfoGetLang, buffer) ? CString(buffer) : CString("en");
  }
  return appLanguage;
}

// The candidate the library names: a folder path, or the folder of the file it names.
static void LibraryLanguageFolder(PathName& candidate, const char* text) {
  candidate.SetText(CString(text));
  if (candidate.name.IsEmpty()) return;
  if (candidate.Exists() == kPathDirectory) {
    candidate.Set(candidate.drive, candidate.NameAsDirectory(), CString());
  } else {
    candidate.SetName(CString());
  }
}

PathName& AppInfoLib::LanguageFolder(PathName& path) {
  if (langFolder.IsEmpty()) {
    // Worked out in locals and kept only at the end, when nothing can fail any more.
    PathName folder;
    char buffer[kAppInfoTextSize];
    if (Ask(appInfoGetLangDir, buffer)) LibraryLanguageFolder(folder, buffer);
    if (!FolderHasSystemData(folder)) {
      AppFolder(folder);
      PathName found;
      CString language;
      if (FindLocaleFolder(folder, found, language)) {
        folder.Set(found.drive, found.NameAsDirectory(), CString());
        appLanguage = language;
      }
    }
    langFolder = folder;
  }
  path = langFolder;
  return path;
}

int32_t FolderHasSystemData(const PathName& folder) {
  if (folder.IsEmpty()) return 0;
  int32_t directory = folder.directory;
  if (!folder.name.IsEmpty()) {
    if (folder.Exists() != kPathDirectory) return 0;
    directory = folder.NameAsDirectory();
  }
  const PathName marker(folder.drive, directory, CString(kSystemDataMarker));
  return marker.Exists() != kPathMissing ? 1 : 0;
}

int32_t FindLocaleFolder(const PathName& base, PathName& found, CString& language) {
  PathName locale(base);
  if (!locale.name.IsEmpty()) {
    if (locale.Exists() != kPathDirectory) return 0;
    locale.Set(locale.drive, locale.NameAsDirectory(), CString());
  }
  locale.SetName(CString("Locale"));
  if (locale.Exists() != kPathDirectory) return 0;
  const int32_t localeDirectory = locale.NameAsDirectory();
  const int32_t count = GetLanguageCount();
  for (int32_t row = 0; row < count; row++) {
    const CString code = GetLanguageCode(row);
    const PathName candidate(locale.drive, localeDirectory, code);
    if (FolderHasSystemData(candidate)) {
      found = candidate;
      language = code;
      return 1;
    }
  }
  return 0;
}

void ClearVersionInfo(VersionInfo& record) { memset(&record, 0, sizeof(record)); }

// The string values in the order they are read, each with its field.
struct VersionKey {
  const char* key;
  int32_t offset;
  int32_t size;
};

#define QV_VERSION_KEY(text, field) {text, offsetof(VersionInfo, field), sizeof(VersionInfo::field)}

static const VersionKey kVersionKeys[] = {
    QV_VERSION_KEY("CompanyName", companyName),
    QV_VERSION_KEY("ProductName", productName),
    QV_VERSION_KEY("ProductVersion", productVersionText),
    QV_VERSION_KEY("OriginalFileName", originalFileName),
    QV_VERSION_KEY("InternalName", internalName),
    QV_VERSION_KEY("FileVersion", fileVersionText),
    QV_VERSION_KEY("FileDescription", fileDescription),
    QV_VERSION_KEY("LegalCopyright", legalCopyright),
    QV_VERSION_KEY("SpecialBuild", specialBuild),
    QV_VERSION_KEY("PlugInType", plugInType),
};

#undef QV_VERSION_KEY

CString VersionTranslation(const void* block) {
  void* value = nullptr;
  UINT length = 0;
  uint32_t language = 1033;
  uint32_t codePage = 1252;
  // The table is a run of (language id, code page) pairs of 16-bit values; the length is in
  // bytes, and 0 for a table without a pair.
  if (VerQueryValueA(block, "\\VarFileInfo\\Translation", &value, &length) && value &&
      length >= 2 * sizeof(WORD)) {
    const WORD* pair = static_cast<const WORD*>(value);
    language = pair[0];
    codePage = pair[1];
  }
  return FormatText("<0x04><1x04>", language, codePage);
}

// Fills the record from the data block that GetFileVersionInfoA filled.
static void ReadVersionBlock(const void* block, VersionInfo& record) {
  const CString translation = VersionTranslation(block);
  void* value = nullptr;
  UINT length = 0;
  // For the root block the length is in bytes.
  if (VerQueryValueA(block, "\\", &value, &length) && value && length >= sizeof(VS_FIXEDFILEINFO)) {
    const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    record.fileVersion[0] = HIWORD(fixed->dwFileVersionMS);
    record.fileVersion[1] = LOWORD(fixed->dwFileVersionMS);
    record.fileVersion[2] = HIWORD(fixed->dwFileVersionLS);
    record.fileVersion[3] = LOWORD(fixed->dwFileVersionLS);
    record.productVersion[0] = HIWORD(fixed->dwProductVersionMS);
    record.productVersion[1] = LOWORD(fixed->dwProductVersionMS);
    record.productVersion[2] = HIWORD(fixed->dwProductVersionLS);
    record.productVersion[3] = LOWORD(fixed->dwProductVersionLS);
  }
  for (const VersionKey& key : kVersionKeys) {
    // "\StringFileInfo\040904E4\CompanyName".
    const CString subBlock =
        FormatText("\\\\StringFileInfo\\\\<0s>\\\\<1s>", translation.CStr(), key.key);
    value = nullptr;
    length = 0;
    // For a string value the length is in characters; it may or may not count the NUL, so the
    // copy stops at whichever comes first: the length, a NUL or the field's end.
    if (!VerQueryValueA(block, subBlock.CStr(), &value, &length) || !value || length == 0) {
      continue;
    }
    const char* text = static_cast<const char*>(value);
    char* field = reinterpret_cast<char*>(&record) + key.offset;
    int32_t copied = 0;
    while (copied < key.size - 1 && static_cast<UINT>(copied) < length && text[copied] != '\0') {
      field[copied] = text[copied];
      copied++;
    }
    memset(field + copied, 0, key.size - copied);
  }
}

// The nodes of a version resource: a 16-bit length (the whole node with its children), a
// 16-bit value length (in characters for a text, wType 1, else in bytes), the type, the UTF-16
// key and its NUL, the value and the children, each of the last two starting at a multiple of 4
// from the node. The system's queries walk these lengths without a bound, and the ANSI query
// writes each text it answers at the node's offset plus the root's length plus 4: a node that
// does not fit its parent makes them read and write outside the block.
static uint16_t VersionWord(const uint8_t* block, uint32_t at) {
  uint16_t word;
  memcpy(&word, block + at, sizeof(word));
  return word;
}

static uint32_t AlignedFrom(uint32_t node, uint32_t at) { return node + ((at - node + 3) & ~3u); }

// True when the node at `at` and its children down to `levels` more levels lie inside `end`,
// their values inside the resource's `limit` (some tools count a text's value in bytes, which
// the queries then read on beyond the node). The queries of this module go three levels down
// ("\StringFileInfo\040904E4\CompanyName").
static bool VersionNodeFits(const uint8_t* block, uint32_t at, uint32_t end, uint32_t limit,
                            int32_t levels) {
  if (end < at || end - at < 6) return false;
  const uint32_t length = VersionWord(block, at);
  const uint32_t valueLength = VersionWord(block, at + 2);
  const uint16_t type = VersionWord(block, at + 4);
  if (length < 6 || length > end - at) return false;
  const uint32_t nodeEnd = at + length;
  uint32_t key = at + 6;
  while (key + 2 <= nodeEnd && VersionWord(block, key) != 0) key += 2;
  if (key + 2 > nodeEnd) return false;
  const uint32_t value = AlignedFrom(at, key + 2);
  const uint32_t valueBytes = type ? 2 * valueLength : valueLength;
  if (value > nodeEnd || valueBytes > limit - value) return false;
  if (levels == 0) return true;
  for (uint32_t child = AlignedFrom(at, value + valueBytes); child < nodeEnd;) {
    if (!VersionNodeFits(block, child, nodeEnd, limit, levels - 1)) return false;
    const uint32_t childLength = VersionWord(block, child);
    child = AlignedFrom(child, child + childLength);
  }
  return true;
}

// The block GetFileVersionInfoA filled from a resource of `size` bytes: the resource, then room
// of the same size and 4 bytes for the ANSI copies of texts. Only the 32-bit form (the type word
// below 0x20, as a PE file's resource is) with every node inside the resource is queried.
static bool VersionBlockFits(const uint8_t* block, uint32_t size) {
  if (size < 4 + 6) return false;
  const uint32_t resource = (size - 4) / 2;
  if (resource < 6 || block[4] >= ' ') return false;
  return VersionNodeFits(block, 0, resource, resource, 3);
}

int32_t ReadVersionInfo(const PathName& file, VersionInfo& record) {
  const CString text = file.Text();
  DWORD ignored = 0;
  // Answers the size of the data block, 0 when the file has no version resource.
  const DWORD size = GetFileVersionInfoSizeA(text.CStr(), &ignored);
  if (size == 0 || size > 0x7FFFFFFFu) return 0;
  void* const block = MemAlloc(static_cast<int32_t>(size));
  volatile int32_t found = 0;
  QV_TRY(frame) {
    // A resource whose lengths do not fit counts as one that cannot be read.
    if (GetFileVersionInfoA(text.CStr(), 0, size, block) &&
        VersionBlockFits(static_cast<const uint8_t*>(block), size)) {
      // Filled in a copy, so that a refused allocation part of the way leaves the record as it
      // was.
      VersionInfo read;
      memcpy(&read, &record, sizeof(read));
      ReadVersionBlock(block, read);
      memcpy(&record, &read, sizeof(record));
      found = 1;
    }
  } QV_FINALLY(frame) {
    MemFree(block);
  }
  QV_END_TRY(frame);
  return found;
}

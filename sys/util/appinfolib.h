// The optional AppInfo library: where the application lives, its language and its language
// folder, each with a fallback; and a file's version resource read into a fixed record.
#pragma once

#include "ufilew.h"
#include "ustrmobj.h"

// The buffer every text export of the library fills, in characters.
static const int32_t kAppInfoTextSize = 256;

// The exports of "APPINFO.DLL", all WINAPI. The text exports answer 0 when the buffer holds
// their answer. What AppInfoSetLang takes is the library's own business: it is only required.
typedef int32_t(WINAPI* AppInfoCallFunc)();
typedef int32_t(WINAPI* AppInfoTextFunc)(char* buffer, int32_t size);
typedef void(WINAPI* AppInfoSetLangFunc)();

class AppInfoLib : public NamedObject {
 public:
  // With `bind` 0 no library is looked for. Otherwise the library at `library`, or, for the
  // empty path, the file named by the setting "Main"/"AppInfoLibrary" (default "APPINFO.DLL")
  // found along the component-library search. A library that is missing, cannot be loaded or
  // lacks one of the six exports leaves a binding without library, whose answers are all
  // fallbacks. Only a refused allocation (1058) goes on to the caller, with nothing left loaded.
  AppInfoLib(const PathName& library, int32_t bind);
  AppInfoLib(const AppInfoLib&) = delete;
  AppInfoLib& operator=(const AppInfoLib&) = delete;
  // Calls AppInfoTerm and frees the library.
  ~AppInfoLib();

  QV_DESTROYING_DTOR(AppInfoLib)
  QV_CLASS_NAME("AppInfoLib", NamedObject)

  // The process's binding, found in the object registry by its class name, else bound (empty
  // path) and registered. Null only when its memory was refused and the error hook accepted it.
  static AppInfoLib* Instance();

  // The library's application folder, which must exist (1097 otherwise), else the executable's
  // folder. A folder path: the name is empty. Asked anew on every call.
  PathName& AppFolder(PathName& path);
  // The library's language code, else "en"; kept once known. LanguageFolder may replace it.
  CString Language();
  // In this order: the library's language folder when it holds the marker file; the first
  // "Locale" sub-folder of the application folder, in language-table order, that holds it (the
  // language then becomes that folder's code); the application folder. Kept once known.
  PathName& LanguageFolder(PathName& path);

  AppInfoCallFunc appInfoInit;
  AppInfoCallFunc appInfoTerm;
  AppInfoTextFunc appInfoGetAppDir;
  AppInfoTextFunc appInfoGetLang;
  AppInfoTextFunc appInfoGetLangDir;
  AppInfoSetLangFunc appInfoSetLang;
  HMODULE libraryHandle;
  CString appLanguage;
  PathName langFolder;

 private:
  void Bind(const PathName& library);
  void ResolveExports();
  void ClearExports();
  // The export's answer, cut at kAppInfoTextSize - 1 characters whatever the library wrote;
  // false when there is no library, the call failed or the answer is empty.
  bool Ask(AppInfoTextFunc query, char* buffer);
};

static_assert(sizeof(AppInfoLib) == 12 + 6 * 4 + 4 + sizeof(CString) + sizeof(PathName),
              "named-object base, six entry points, library, language, language folder");

// The file that marks a language folder: the companion file of the shared system library.
static const char kSystemDataMarker[] = "tarvosysdll.dat";

// 1 when the marker file (or a folder of that name) is in the folder: inside the entry the path
// names, which must then be an existing folder, or inside the path's folder when the name is
// empty. 0 for the empty path.
int32_t FolderHasSystemData(const PathName& folder);
// For the base folder C:\App\ (or the entry App of C:\, which must be an existing folder): the
// first C:\App\Locale\<code> of the language table, in table order, that holds the marker file.
// 1 with `found` set to it (drive, the id of Locale, name <code>) and `language` to the code;
// 0 with both unchanged when there is none.
int32_t FindLocaleFolder(const PathName& base, PathName& found, CString& language);

// A file's version resource; texts are NUL-terminated and cut to their field size - 1.
struct VersionInfo {
  uint16_t fileVersion[4];     // high and low word of the most, then the least significant dword
  uint16_t productVersion[4];  // the same for the product version
  char productVersionText[32];
  char fileVersionText[32];
  char companyName[64];
  char productName[64];
  char originalFileName[64];
  char internalName[64];
  char fileDescription[256];
  char legalCopyright[256];
  char specialBuild[16];
  char plugInType[32];
};

static_assert(sizeof(VersionInfo) == 896 && offsetof(VersionInfo, productVersion) == 8 &&
                  offsetof(VersionInfo, productVersionText) == 16 &&
                  offsetof(VersionInfo, fileVersionText) == 48 &&
                  offsetof(VersionInfo, companyName) == 80 &&
                  offsetof(VersionInfo, productName) == 144 &&
                  offsetof(VersionInfo, originalFileName) == 208 &&
                  offsetof(VersionInfo, internalName) == 272 &&
                  offsetof(VersionInfo, fileDescription) == 336 &&
                  offsetof(VersionInfo, legalCopyright) == 592 &&
                  offsetof(VersionInfo, specialBuild) == 848 &&
                  offsetof(VersionInfo, plugInType) == 864,
              "the version record as the resource manager and its callers read it");

// Every field zero.
void ClearVersionInfo(VersionInfo& record);
// 1 when the file has a version resource that could be read: its fixed versions and the ten
// string values of its first translation fill the record, each value found replacing its field.
// 0 when it has none or it cannot be read (also when a length inside it reaches beyond the
// resource, which the system's queries would follow out of the block); the record is then
// unchanged. Callers clear the record first. A refused allocation raises 1058 with the record
// unchanged.
int32_t ReadVersionInfo(const PathName& file, VersionInfo& record);
// "040904E4": the first (language, code page) pair of the block's translation table as eight
// upper-case hexadecimal digits; 1033 and 1252 when the block has none.
CString VersionTranslation(const void* block);

// Path names: a drive number, an interned directory id and a file name, with their text form,
// existence probing, folder enumeration and the fixed folder lookups of the framework.
#pragma once

#include "cstring.h"

class CList;

// The longest path text a parse expands (MAX_PATH, with its NUL) and the buffer size of the
// module and Windows folder lookups.
static const int32_t kPathTextSize = 260;
static const int32_t kFolderTextSize = 256;

// What PathName::Exists answers and what the enumeration hands its callback.
enum PathKind : int32_t {
  kPathMissing = 0,
  kPathDirectory = 1,
  kPathFile = 2,
};

// drive: 1..26 for A..Z, -1 for a path without a drive letter (UNC), 0 for the current drive.
// directory: an id of the directory table, 0 for the root. name: the entry inside that folder,
// empty when the path denotes the folder itself.
class PathName : public UnwindObject {
 public:
  PathName() : drive(0), directory(0) {}
  PathName(int16_t driveNumber, int32_t directoryId, const CString& entryName)
      : drive(driveNumber), directory(directoryId), name(entryName) {}
  PathName(const PathName& other) = default;
  PathName& operator=(const PathName& other) = default;
  ~PathName() = default;

  QV_DESTROYING_DTOR(PathName)

  void Clear();
  void Set(int16_t driveNumber, int32_t directoryId, const CString& entryName);
  // "c:\Data\Sub\file.txt" -> drive 3, the id of \Data\Sub\, name "file.txt"; a text ending in
  // a separator gives an empty name. Relative texts are expanded against the current folder.
  void SetText(const CString& text);
  void SetName(const CString& entryName);
  CString Name() const { return name; }
  // "" for the empty path, else drive text + directory text + name, e.g. "C:\Data\Sub\".
  CString Text() const;
  bool IsEmpty() const { return drive == 0 && directory == 0 && name.IsEmpty(); }
  // Same drive and directory id, names equal ignoring the case of ASCII letters.
  bool Equals(const PathName& other) const;
  // kPathMissing, kPathDirectory or kPathFile. A path ending in a backslash probes as missing,
  // except a drive root, which counts as a folder without touching the file system. What
  // FindFirstFileA finds; asked of GetFileAttributesA where ProbesByAttributes says so.
  int32_t Exists() const;
  // Whether GetFileAttributesA answers for this path as FindFirstFileA does, at a fraction of
  // the cost (under Wine one look-up of the name instead of a listing of its folder). Not for an
  // empty name (the text ends in a backslash: no entry for FindFirstFileA, a folder for
  // GetFileAttributesA); a name with a wildcard (* ? and the forms < > "), or a ':' (a stream);
  // a name whose last component is empty or only dots and blanks, which the platform strips
  // down to a folder or a root ("C:\." finds nothing, but is a folder to GetFileAttributesA);
  // nor a path without a drive letter: "\\?\" texts keep their trailing dots for one call and
  // not the other, and shares are more than the tests can try.
  bool ProbesByAttributes() const;
  // The directory id of the folder the name denotes inside the directory; 1097 unless that is
  // an existing folder.
  int32_t NameAsDirectory() const;

  int16_t drive;
  int32_t directory;
  CString name;
};

static_assert(sizeof(PathName) == 12 + 4 + 4 + sizeof(CString), "UnwindObject, drive, id, name");

// Whether two names are equal when ASCII letters are compared without case ("Data" = "DATA";
// other bytes must match exactly, so no code page decides).
bool SameFileName(const char* a, const char* b);

// "d" -> 4: the first character upper-cased as 1..26. 1008 for an empty text, 1104 for a
// character that is not a letter A..Z.
int16_t DriveNumber(const CString& letter);
// The component name of a directory entry; "" for id 0. The drive is not consulted.
CString& DirectoryName(CString& result, int16_t drive, int32_t directory);
// The parent id of a directory entry; 0 for id 0. The drive is not consulted.
int32_t ParentDirectory(int16_t drive, int32_t directory);

// Called for each entry of a folder with a working path that is valid only during the call and
// the entry's kind (kPathDirectory or kPathFile); zero stops the enumeration.
typedef int (*DirectoryEntryFunc)(const PathName& entry, int32_t kind, uint8_t* context);

// Enumerates one folder, skipping every name that begins with '.', and delivering only entries
// of the kind `filter` unless it is 0. An empty pattern means "*.*". The search handle is closed
// in every case, also when the callback raises. 1 when at least one entry was delivered.
int32_t ForEachDirectoryEntry(int16_t drive, int32_t directory, int32_t filter,
                              DirectoryEntryFunc callback, uint8_t* context,
                              const CString& pattern);
// The same enumeration, appending a heap copy of each entry's path to the list; the list's
// owner owns the copies. When it raises, the list is as it was.
int32_t ListDirectory(CList& list, int16_t drive, int32_t directory, int32_t filter,
                      const CString& pattern);

// The process's executable file.
PathName& GetModulePath(PathName& result);
// The executable's folder (name empty).
PathName& GetModuleFolder(PathName& result);
// The module file of the instance handle the application context holds.
PathName& GetInstanceModulePath(PathName& result);
// The Windows folder as a folder path; the executable's folder when the system reports none.
PathName& GetWindowsFolder(PathName& result);
// The program-files folder followed by "\Tarvo\Shared\", "C:\Program Files" standing in for a
// program-files folder the shell does not report. The folder need not exist.
PathName& GetSharedFolder(PathName& result);
// The folder path kept by the application-information service of slot 6; empty unless a
// component sets it.
PathName& GetProductFolder(PathName& result);

// The shell's special folder `folderId` (a CSIDL number) into a buffer of MAX_PATH characters,
// through SHGetFolderPathA of SHFOLDER.DLL and else SHGetSpecialFolderPathA of a loaded SHELL32.
// 1 when found; the buffer holds "" when neither source answers.
int32_t GetSpecialFolderPath(HWND owner, char* buffer, int32_t folderId, int32_t create);

// The directory table behind the ids comes with every path.
#include "udirmgr.h"

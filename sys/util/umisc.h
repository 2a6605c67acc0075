// Component libraries: the search along the fixed folder order, and the checked forms of
// loading, export lookup and release, with Win32 error numbers turned into framework codes.
#pragma once

#include "ufilew.h"

// What GetPlatform answers.
enum Platform : int32_t {
  kPlatformWindows9x = 1,
  kPlatformNt = 2,
  kPlatformWin32s = 3,
};

// Looks for the file `name` in the program's folder, its "System" subfolder, the product folder
// and its "System" (when the product folder is set), the shared folder and its "System", the
// Windows folder and its "System", and on the NT family the Windows "System32". The first file
// or folder of that name wins: 1, and the path receives it (when given); else 0 and the path
// is left as it was. The name may be a relative sub-path ("Engines\qvocr30.dll"), looked for
// below each of these folders in turn. An empty name, or one that could reach past them (a
// drive, a rooted path, a "." or ".." component, a wildcard, a device name), is never found.
int32_t FindLibrary(const CString& name, PathName* result);

// Told every place FindLibrary probes, in order: the folder's entry (or a subfolder it needs)
// and what the existence test found there (kPathMissing, kPathFile or kPathDirectory). The
// utility sets none; a diagnosis sets one to show the search.
struct LibrarySearchWatch {
  void (*probed)(void* context, const PathName& place, int32_t found);
  void* context;
};
// Installs the watch (null removes it) and answers the one it replaces.
const LibrarySearchWatch* SetLibrarySearchWatch(const LibrarySearchWatch* watch);

// kPlatformWindows9x, kPlatformNt or kPlatformWin32s. 1008 when the version query fails, 1009
// for a platform id of no known family.
int32_t GetPlatform();

// The framework code for a Win32 error number; 1152 for a number without one.
int32_t Win32ErrorToCode(DWORD error);

// Loads the library from a full path; never null. A failure raises the framework code of the
// thread's last error. The system shows no message box meanwhile.
HMODULE LoadLibraryChecked(const CString& path);
HMODULE LoadLibraryChecked(const PathName& path);

// The export's address; null only for a missing export when mustExist is 0, 1162 otherwise.
FARPROC GetProcChecked(HMODULE module, const CString& exportName, int32_t mustExist);

// Frees the library; a null handle does nothing.
void ReleaseLibrary(HMODULE module);

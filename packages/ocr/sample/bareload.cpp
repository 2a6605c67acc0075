// The bare loader: loads the engine library named on the command line, calls its two exports and
// the engine object's slots 10 and 11 with a context whose service slots are empty, and frees the
// library. It prints nothing; the exit status tells how far it got. The utility's whole run is
// measured against it. When QV_RUN_TIMES names a file, the time of its main body is appended to
// it as "bareload in-process <seconds>", as the utility writes its own.
#include "plugin.h"

#include <stdio.h>

// Exit statuses.
enum BareLoadStatus {
  kLoaded = 0,     // every step ran
  kUsage = 1,      // no library named
  kNotLoaded = 2,  // LoadLibraryA failed
  kNoExport = 3,   // an export is missing
  kNoObject = 4,   // PlugInGetObject answered null
};

static int LoadEngine(int argc, char** argv) {
  if (argc != 2) return kUsage;
  HMODULE library = LoadLibraryA(argv[1]);
  if (!library) return kNotLoaded;
  int status = kLoaded;
  // GetProcAddress answers FARPROC; the exports take no arguments.
  PlugInGetVersionProc getVersion =
      reinterpret_cast<PlugInGetVersionProc>(GetProcAddress(library, QV_PLUGIN_GET_VERSION));
  PlugInGetObjectProc getObject = reinterpret_cast<PlugInGetObjectProc>(
      reinterpret_cast<void*>(GetProcAddress(library, QV_PLUGIN_GET_OBJECT)));
  if (!getVersion || !getObject) {
    status = kNoExport;
  } else {
    getVersion();
    void* engine = getObject();
    if (!engine) {
      status = kNoObject;
    } else {
      AppContext context = {};
      context.instance = GetModuleHandleA(nullptr);
      CallEngineInitialise(engine, &context);
      CallEngineRelease(engine);
    }
  }
  FreeLibrary(library);
  return status;
}

// Appends the line to the file named by QV_RUN_TIMES; nothing when it is unset.
static void WriteRunTime(double seconds) {
  char path[MAX_PATH];
  const DWORD pathLength = GetEnvironmentVariableA("QV_RUN_TIMES", path, MAX_PATH);
  if (pathLength == 0 || pathLength >= MAX_PATH) return;
  char line[64];
  const int length = _snprintf(line, sizeof(line), "bareload in-process %.6f\r\n", seconds);
  if (length <= 0 || length >= static_cast<int>(sizeof(line))) return;
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}

int main(int argc, char** argv) {
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceCounter(&start);
  const int status = LoadEngine(argc, argv);
  QueryPerformanceCounter(&end);
  QueryPerformanceFrequency(&frequency);
  WriteRunTime(static_cast<double>(end.QuadPart - start.QuadPart) /
               static_cast<double>(frequency.QuadPart));
  return status;
}

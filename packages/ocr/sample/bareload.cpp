// The bare loader: loads the engine library named on the command line, calls its two exports and
// the engine object's slots 10 and 11 with a context whose service slots are empty, and frees the
// library. It prints nothing; the exit status tells how far it got. The utility's whole run is
// measured against it.
#include "plugin.h"

// Exit statuses.
enum BareLoadStatus {
  kLoaded = 0,     // every step ran
  kUsage = 1,      // no library named
  kNotLoaded = 2,  // LoadLibraryA failed
  kNoExport = 3,   // an export is missing
  kNoObject = 4,   // PlugInGetObject answered null
};

int main(int argc, char** argv) {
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

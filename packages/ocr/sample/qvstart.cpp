// The product's start of the engine: loads the engine library named on the command line, gives
// the engine object this program's application context and releases it again, as the product's
// application does when it starts, and notes the time of each step. It prints nothing; the exit
// status tells how far it got. The warm-up is measured by its load and initialisation steps.
#include "ExceptHandler.h"
#include "plugin.h"
#include "runclock.h"
#include "udatamgr.h"

// Exit statuses.
enum EngineStartStatus {
  kStarted = 0,    // every step ran
  kUsage = 1,      // no library named
  kNotLoaded = 2,  // LoadLibraryA failed
  kNoExport = 3,   // an export is missing
  kNoObject = 4,   // PlugInGetObject answered null
  kRaised = 5,     // the engine raised an error in slot 10 or 11
};

// The engine's two exports and its object; `status` says what is missing.
static void* OpenEngine(HMODULE library, int* status) {
  const PlugInGetVersionProc getVersion = reinterpret_cast<PlugInGetVersionProc>(
      reinterpret_cast<void*>(GetProcAddress(library, QV_PLUGIN_GET_VERSION)));
  const PlugInGetObjectProc getObject = reinterpret_cast<PlugInGetObjectProc>(
      reinterpret_cast<void*>(GetProcAddress(library, QV_PLUGIN_GET_OBJECT)));
  if (!getVersion || !getObject) {
    *status = kNoExport;
    return nullptr;
  }
  getVersion();
  void* engine = getObject();
  if (!engine) *status = kNoObject;
  return engine;
}

// Slot 10 with this program's context, or slot 11; an error the slot raises is dropped here,
// while the library that made it is still loaded.
static int CallSlot(void* engine, int32_t slot) {
  volatile int status = kStarted;
  QV_TRY(frame) {
    if (slot == kEngineSlotInitialise) {
      CallEngineInitialise(engine, GetContext(1));
    } else {
      CallEngineRelease(engine);
    }
  } QV_CATCH(frame, "Exception") {
    status = kRaised;
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
  return status;
}

static int StartEngine(int argc, char** argv) {
  if (argc != 2) return kUsage;
  HMODULE library = LoadLibraryA(argv[1]);
  if (!library) return kNotLoaded;
  int status = kStarted;
  void* engine = OpenEngine(library, &status);
  MarkStep("load");
  if (engine) {
    status = CallSlot(engine, kEngineSlotInitialise);
    MarkStep("initialise");
    // Released whether or not the initialisation went through, as the utility does.
    const int released = CallSlot(engine, kEngineSlotRelease);
    if (status == kStarted) status = released;
  }
  FreeLibrary(library);
  MarkStep("release");
  return status;
}

// When QV_RUN_TIMES names a file, "qvstart in-process <s>" and "qvstart step <name> <s>" lines
// are appended to it: "start" the framework's start-up up to here, "load" the library with its
// exports and object, "initialise" slot 10, "release" slot 11 and the freeing of the library.
int main(int argc, char** argv) {
  SetInstance(GetModuleHandleA(nullptr));
  MarkStep("start");
  const int status = StartEngine(argc, argv);
  WriteRunTimes("qvstart");
  return status;
}

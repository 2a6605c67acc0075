// The engine plug-in manager: the engine settings, the search for the library, the two exports,
// slots 10 and 11 of the engine object, and errors turned into proxies before the library goes.
#include "ocrmgr.h"

#include "CLogFile.h"
#include "ExceptContext.h"
#include "Exception.h"
#include "plugin.h"
#include "udatamgr.h"
#include "umisc.h"
#include "uraise.h"
#include "ures.h"
#include "usetting.h"
#include "ustring.h"

#include <string.h>

static const char kModule[] = ".\\ocrmgr";

// The module's log tag.
static const char kLogTag[] = "OCRMGR";

// The candidate list is split into this many bytes of consecutive NUL-terminated names, ended by
// an empty name; names beyond the first 254 bytes are cut off.
static const int32_t kCandidateRoom = 256;

// Writes one line under the module's tag when logging is on for it. The line is a diagnosis: an
// error while writing it (a log file that cannot be opened or written, refused memory) is
// dropped, so that switching the log on never changes what the manager does with the engine.
static void Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  QV_TRY(frame) {
    if (IsLogEnabled(kLogTag)) WriteLogLine(kLogTag, format, args);
  } QV_FINALLY(frame) {
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
  va_end(args);
}

// A ProxyException of the error in the error reserve, not raised yet. Its texts are copied now,
// while the module that made the error (which holds its class and its texts) is still loaded.
// Null when copying the texts was refused memory: the reserve slot is given back and that
// failure dropped, so that the caller can still free the library before it raises.
static ProxyException* NewProxy(const Exception& error) {
  ExceptContext* const context = GetExceptContext();
  void* volatile storage = context->Allocate(sizeof(ProxyException));
  ProxyException* volatile proxy = nullptr;
  if (!storage) return nullptr;
  QV_TRY(copying) {
    proxy = new (storage) ProxyException(error);
  } QV_FINALLY(copying) {
    if (!proxy) context->FreeSlot(static_cast<Exception*>(storage));
    copying.ReleaseError();
  }
  QV_END_TRY(copying);
  return proxy;
}

// Raises the proxy made by NewProxy; without one (its texts could not be copied) the refused
// memory is what the caller learns.
static void RaiseProxyOrNoMemory(ProxyException* proxy) {
  if (!proxy) QV_RAISE_RETURN(kErrNoMemory, 0);
  GetExceptContext()->Raise(proxy);
}

// A proxy that will not be raised: its reserve slot goes back.
static void DropProxy(ProxyException* proxy) {
  if (proxy) proxy->Dispose(1);
}

const char* const kComponentLibraries[] = {"tarvosys.dll", "tarvopkg.dll"};
const int32_t kComponentLibraryCount = 2;

HMODULE AddComponentLibrary(const char* name, PathName& path) {
  if (!FindLibrary(CString(name), &path)) return nullptr;
  const HMODULE library = LoadLibraryChecked(path.Text());
  if (library) RegisterResourceModule(library);
  return library;
}

static const OcrMgrWatch* gWatch = nullptr;

const OcrMgrWatch* SetOcrMgrWatch(const OcrMgrWatch* watch) {
  const OcrMgrWatch* const previous = gWatch;
  gWatch = watch;
  return previous;
}

// Tells the watch, when there is one and it asks for this step: QV_WATCH(loading, path).
#define QV_WATCH(step, ...)                                                 \
  do {                                                                      \
    if (gWatch && gWatch->step) gWatch->step(gWatch->context, __VA_ARGS__); \
  } while (0)

OcrMgr::~OcrMgr() {
  QV_TRY(frame) {
    Unload();
  } QV_FINALLY(frame) {
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
}

// Steps 2.1 to 2.4 of Load: the configured file when the switch is on and it is found, else the
// first name of the candidate list that is found. `found` is left empty when none is; a hook
// that accepts the 1153 sees it so.
void OcrMgr::FindEngine(PathName& found) const {
  const CString section = LoadResString(IDS_ENGINE_SECTION);
  found.Clear();
  const CString switchName = LoadResString(IDS_USE_ENGINE_FILE);
  const int32_t useFile = ReadIntSetting(section, switchName, 1);
  QV_WATCH(numberRead, section, IDS_USE_ENGINE_FILE, switchName, useFile);
  if (useFile != 0) {
    const CString fileName = LoadResString(IDS_ENGINE_FILE);
    const CString file =
        ReadStringSetting(section, fileName, LoadResString(IDS_DEFAULT_ENGINE_FILE));
    QV_WATCH(textRead, section, IDS_ENGINE_FILE, fileName, file);
    // FindLibrary answers only names whose existence probe found a file or a folder, so the
    // path it gives needs no second probe.
    FindLibrary(file, &found);
    QV_WATCH(candidateTried, IDS_ENGINE_FILE, file, found.IsEmpty() ? nullptr : &found);
  }
  if (found.IsEmpty()) {
    const CString listName = LoadResString(IDS_ENGINE_LIST);
    const CString list =
        ReadStringSetting(section, listName, LoadResString(IDS_DEFAULT_ENGINE_LIST));
    QV_WATCH(textRead, section, IDS_ENGINE_LIST, listName, list);
    char names[kCandidateRoom];
    Tokenize(list.CStr(), ";", names, kCandidateRoom);
    for (const char* name = names; *name; name += strlen(name) + 1) {
      const CString candidate(name);
      const int32_t hit = FindLibrary(candidate, &found);
      QV_WATCH(candidateTried, IDS_ENGINE_LIST, candidate, hit ? &found : nullptr);
      if (hit) break;
    }
  }
  if (found.IsEmpty()) QV_RAISE(kErrNotFound, 0);
}

// Step 5 of Load, inside its frame: the version check, the engine object, slot 10.
void OcrMgr::StartEngine() {
  Trace("loaded engine library <0s>\n", enginePath.Text().CStr());
  const PlugInGetVersionProc getVersion = reinterpret_cast<PlugInGetVersionProc>(
      reinterpret_cast<void*>(GetProcChecked(libraryHandle, CString(QV_PLUGIN_GET_VERSION), 1)));
  const uint32_t version = getVersion();
  QV_WATCH(versionAnswered, version);
  if (EngineMajorVersion(version) != kEngineInterfaceVersion) {
    QV_RAISE_RETURN(kErrEngineVersion, version);
  }
  const PlugInGetObjectProc getObject = reinterpret_cast<PlugInGetObjectProc>(
      reinterpret_cast<void*>(GetProcChecked(libraryHandle, CString(QV_PLUGIN_GET_OBJECT), 1)));
  plugInObject = getObject();
  QV_WATCH(objectAnswered, plugInObject);
  if (!plugInObject) QV_RAISE_RETURN(kErrNoEngineObject, 0);
  AppContext* const context = GetContext(1);
  if (!context) return;  // a hook accepted the 1017
  CallEngineInitialise(plugInObject, context);
  QV_WATCH(initialised, plugInObject);
  Trace("engine <0x08> initialised, interface version <1x08>\n", plugInObject, version);
}

// Step 6 of Load: the error made a proxy while the library is loaded, the engine released and
// the library freed, then the proxy raised. An error of the release itself (already a proxy)
// goes on instead, as any error raised while handling another does.
void OcrMgr::UnloadAndRaise(const Exception& error) {
  ProxyException* volatile proxy = NewProxy(error);
  QV_TRY(unloading) {
    Unload();
  } QV_FINALLY(unloading) {
    if (unloading.error) {
      DropProxy(proxy);
      proxy = nullptr;
    }
  }
  QV_END_TRY(unloading);
  RaiseProxyOrNoMemory(proxy);
}

void* OcrMgr::Load(const PathName* path) {
  if (plugInObject) {
    if (!path || path->IsEmpty() || path->Equals(enginePath)) return plugInObject;
    Unload();
  }
  if (!path || path->IsEmpty()) {
    // Searched into a path of its own, so that a failing search leaves the manager empty.
    enginePath.Clear();
    PathName found;
    FindEngine(found);
    if (found.IsEmpty()) return nullptr;
    enginePath = found;
  } else {
    enginePath.Set(path->drive, path->directory, path->name);
  }
  QV_WATCH(loading, enginePath);
  // A library that does not load raises here, before the frame: the path stays, no handle.
  libraryHandle = LoadLibraryChecked(enginePath);
  if (!libraryHandle) return nullptr;
  QV_WATCH(loaded, libraryHandle);
  QV_TRY(frame) {
    StartEngine();
  } QV_CATCH(frame, "Exception") {
    UnloadAndRaise(*frame.error);
  }
  QV_END_TRY(frame);
  return plugInObject;
}

void OcrMgr::Unload() {
  ProxyException* volatile proxy = nullptr;
  volatile int32_t failed = 0;
  QV_TRY(frame) {
    if (void* const released = plugInObject) {
      CallEngineRelease(released);
      plugInObject = nullptr;
      QV_WATCH(released, released);
      Trace("released engine <0x08>\n", released);
    }
  } QV_FINALLY(frame) {
    // An error of slot 11 has its class and its texts in the engine library: copied first, it
    // can still be read once the library is gone.
    if (frame.error) {
      failed = 1;
      proxy = NewProxy(*frame.error);
      frame.ReleaseError();
    }
    // The object belongs to the library: it goes with it, also when slot 11 failed.
    plugInObject = nullptr;
    ReleaseLibrary(libraryHandle);
    libraryHandle = nullptr;
    enginePath.Clear();
  }
  QV_END_TRY(frame);
  if (failed) RaiseProxyOrNoMemory(proxy);
}

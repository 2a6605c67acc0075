// The engine plug-in manager: finds the OCR engine library from the engine settings, loads it,
// checks its interface version, hands the engine object the application context, and releases
// object and library again.
#pragma once

#include "ufilew.h"
#include "uobject.h"

// String-table strings of the component libraries that name the engine settings and their
// defaults.
enum EngineSettingString : int32_t {
  IDS_ENGINE_SECTION = 7504,       // registry section of all engine settings
  IDS_ENGINE_LIST = 7505,          // value name of the candidate list
  IDS_DEFAULT_ENGINE_LIST = 7506,  // default candidate list, names separated by ';'
  IDS_DEFAULT_ENGINE_FILE = 7507,  // default engine file name
  IDS_USE_ENGINE_FILE = 7512,      // value name of the switch for the configured file
  IDS_ENGINE_FILE = 7513,          // value name of the configured engine file
};

// The interface major version an engine must speak, in bits 8 to 15 of PlugInGetVersion.
static const int32_t kEngineInterfaceVersion = 3;

// Told what Load decides, step by step; every member may be null. The utility sets none; a
// diagnosis sets one to show the decisions as they are taken.
struct OcrMgrWatch {
  // An engine setting was read: the string id of its value name, the name, and the value Load
  // goes on with (the switch as its number, the texts as they are).
  void (*numberRead)(void* context, const CString& section, int32_t nameId, const CString& name,
                     int32_t value);
  void (*textRead)(void* context, const CString& section, int32_t nameId, const CString& name,
                   const CString& value);
  // FindLibrary was asked for a name taken from the setting `fromId` (IDS_ENGINE_FILE or
  // IDS_ENGINE_LIST); `found` is null when it was not found.
  void (*candidateTried)(void* context, int32_t fromId, const CString& name, const PathName* found);
  // The library is about to be loaded from `path`.
  void (*loading)(void* context, const PathName& path);
  // The library loaded; PlugInGetVersion answered; PlugInGetObject answered (maybe null).
  void (*loaded)(void* context, HMODULE library);
  void (*versionAnswered)(void* context, uint32_t version);
  void (*objectAnswered)(void* context, void* engine);
  // Slot 10 returned; slot 11 returned.
  void (*initialised)(void* context, void* engine);
  void (*released)(void* context, void* engine);
  void* context;
};

// Installs the watch (null removes it) and answers the one it replaces.
const OcrMgrWatch* SetOcrMgrWatch(const OcrMgrWatch* watch);

// The product's component libraries, in the order they are made resource modules.
extern const char* const kComponentLibraries[];
extern const int32_t kComponentLibraryCount;

// Finds the component library along the library search and, when it is found, loads it and
// registers it as a resource module; it stays loaded until the process ends. Answers the
// library, null when it is not found (`path` then as FindLibrary leaves it). A library that is
// found but does not load raises the mapped error code.
HMODULE AddComponentLibrary(const char* name, PathName& path);

// Empty (no object, no library, empty path) -> Load -> loaded -> Unload -> empty. Lives on the
// heap and is never registered with a frame.
class OcrMgr : public RootObject {
 public:
  OcrMgr() : plugInObject(nullptr), libraryHandle(nullptr) {}

  QV_DESTROYING_DTOR(OcrMgr)

  // The engine object. A null or empty path finds the library from the settings; a given path
  // is loaded as it stands. While an engine is held, a null or empty path or one equal to the
  // engine path (names compared without case) answers the held object; another path unloads
  // first. Once the library is loaded, every failure reaches the caller as a ProxyException
  // after the engine was released and the library freed.
  void* Load(const PathName* path);
  // Releases the engine object (slot 11) and frees the library. An error of slot 11 reaches the
  // caller as a ProxyException, raised after the library was freed.
  void Unload();

  ~OcrMgr();

  void* plugInObject;
  PathName enginePath;
  HMODULE libraryHandle;

 private:
  void FindEngine(PathName& found) const;
  void StartEngine();
  void UnloadAndRaise(const class Exception& error);
};

static_assert(sizeof(OcrMgr) == 4 + 4 + sizeof(PathName) + 4,
              "table, plug-in object, engine path, library handle");

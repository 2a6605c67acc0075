// The OCR engine plug-in interface from the caller's side: the library's two exports, and slots
// 10 and 11 of the engine object, called as member functions.
#pragma once

#include "uappcntx.h"

// Both exports are plain C functions without arguments, declared __cdecl and exported under
// exactly these names (the engines' .def files keep them undecorated). With no arguments a
// __cdecl and a __stdcall call are the same, so a caller may use either.
#define QV_PLUGIN_GET_VERSION "PlugInGetVersion"
#define QV_PLUGIN_GET_OBJECT "PlugInGetObject"

// Bits 8 to 15 hold the interface major version (3 here); the other bits are the engine's own.
typedef uint32_t(QV_CDECL* PlugInGetVersionProc)();
// The engine object, null when the engine cannot supply one.
typedef void*(QV_CDECL* PlugInGetObjectProc)();

inline int32_t EngineMajorVersion(uint32_t version) {
  return static_cast<int32_t>((version >> 8) & 0xFF);
}

enum EngineSlot : int32_t {
  kEngineSlotInitialise = 10,  // takes the caller's application context
  kEngineSlotRelease = 11,     // ends the caller's use of the object
};

// Member calls: the object in ECX, the argument on the stack, removed by the callee. Any
// compiler's engine can offer these (a C engine writes them as __fastcall functions whose
// second, register argument is unused).
typedef void(QV_THISCALL* EngineInitialiseSlot)(void* engine, AppContext* context);
typedef void(QV_THISCALL* EngineReleaseSlot)(void* engine);

// The entry of the object's virtual table at `index`: the object starts with the table's
// address.
inline void* EngineSlotEntry(void* engine, int32_t index) {
  return (*static_cast<void* const* const*>(engine))[index];
}

inline void CallEngineInitialise(void* engine, AppContext* context) {
  reinterpret_cast<EngineInitialiseSlot>(EngineSlotEntry(engine, kEngineSlotInitialise))(engine,
                                                                                         context);
}

inline void CallEngineRelease(void* engine) {
  reinterpret_cast<EngineReleaseSlot>(EngineSlotEntry(engine, kEngineSlotRelease))(engine);
}

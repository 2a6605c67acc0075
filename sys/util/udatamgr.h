// The module's global record and the service lookups through the current application context.
#pragma once

#include "uappcntx.h"

// One per module (the program and every DLL built on the framework has its own copy).
struct GlobalData {
  HINSTANCE instance;
  AppContext* context;
};

GlobalData& GetGlobalData();

// The module's records behind the lookups; read through CurrentContext.
extern GlobalData gGlobalData;
extern AppContext* gCachedContext;

// The current context: the cached one, else the global record's; null when there is none.
inline AppContext* CurrentContext() {
  return gCachedContext ? gCachedContext : gGlobalData.context;
}

// The object in a slot of the current context; 1017 when there is no context.
void* GetService(int32_t index);
// SetSlot on the current context; 1017 when there is no context.
void SetService(int32_t index, void* object);
// For static initialisers: creates the context on first use, then SetSlot.
void InstallService(int32_t index, void* object);

// The current context: the cached one, else the global record's. Null when there is none and
// mustExist is 0; 1017 when there is none and mustExist is nonzero.
AppContext* GetContext(int32_t mustExist);
// Adopts a context created elsewhere, or (null) returns to the module's own.
void SetContext(AppContext* context);

void SetInstance(HINSTANCE instance);
HINSTANCE GetInstance();
HINSTANCE GetAppInstance();

// The slot's object cast to its service type, for the typed accessors of each service.
template <typename T>
inline T* GetServiceAs(int32_t index) {
  return static_cast<T*>(GetService(index));
}

// The module's global record, the cached and saved contexts, and the service lookups.
#include "udatamgr.h"

#include "uraise.h"
#include "ustartup.h"

#include <stdlib.h>

static const char kModule[] = ".\\udatamgr";

// Zero-initialised before any static constructor runs, so lookups made during static
// initialisation see a consistent (empty) state.
GlobalData gGlobalData;
AppContext* gCachedContext;
static AppContext* gSavedContext;

// Every module that looks up a service links this unit, so referencing the start-up unit here
// brings the framework's start-up order into every module built on it.
__attribute__((used)) static void (*const gStartupAnchor)() = StartFramework;

GlobalData& GetGlobalData() { return gGlobalData; }

AppContext* GetContext(int32_t mustExist) {
  AppContext* context = CurrentContext();
  if (!context && mustExist) QV_RAISE(kErrNoContext, 0);
  return context;
}

void* GetService(int32_t index) {
  AppContext* context = CurrentContext();
  if (!context) QV_RAISE_RETURN_VALUE(kErrNoContext, index, nullptr);
  // The slot table has 17 entries; an index beyond it would read another object's memory.
  if (index < 0 || index >= AppContext::kSlotCount) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, index, nullptr);
  }
  return context->slots[index];
}

void SetService(int32_t index, void* object) {
  AppContext* context = CurrentContext();
  if (!context) QV_RAISE_RETURN(kErrNoContext, index);
  context->SetSlot(index, object);
}

void InstallService(int32_t index, void* object) {
  AppContext* context = CurrentContext();
  if (!context) {
    // The run-time library's heap: the memory manager may not be installed yet.
    context = static_cast<AppContext*>(calloc(1, sizeof(AppContext)));
    if (!context) abort();
    gCachedContext = context;
    SetContext(context);
  }
  context->SetSlot(index, object);
}

void SetContext(AppContext* context) {
  gGlobalData.context = context;
  if (context) {
    if (context == gCachedContext) return;
    if (!gSavedContext) gSavedContext = gCachedContext;
    gCachedContext = nullptr;
  } else if (gSavedContext) {
    gCachedContext = gSavedContext;
  }
}

void SetInstance(HINSTANCE instance) {
  gGlobalData.instance = instance;
  AppContext* context = CurrentContext();
  if (context && !context->instance) context->instance = instance;
}

HINSTANCE GetInstance() { return gGlobalData.instance; }

HINSTANCE GetAppInstance() {
  if (gCachedContext) return gCachedContext->instance;
  if (gGlobalData.context) return gGlobalData.context->instance;
  return gGlobalData.instance;
}

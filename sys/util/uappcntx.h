// The application context: the application's instance handle and the numbered service slots.
#pragma once

#include "win32.h"

// Fixed service slot numbers; the other slots are empty in this program.
enum ServiceSlot : int32_t {
  kSlotMemoryManager = 0,
  kSlotDirectoryMgr = 1,
  kSlotErrorContext = 2,
  kSlotDebugContext = 3,
  kSlotAppInfo = 6,
  kSlotResourceMgr = 7,
  kSlotObjectRegistry = 8,
  kSlotLogFile = 11,
};

struct AppContext {
  static const int32_t kSlotCount = 17;

  HINSTANCE instance;
  void* slots[kSlotCount];

  // Puts an object into a slot, or empties it with null; 1008 when an occupied slot would be
  // overwritten (replacing takes null first).
  void SetSlot(int32_t index, void* object);
};

static_assert(sizeof(AppContext) == 4 + 17 * 4, "AppContext is shared with other modules");

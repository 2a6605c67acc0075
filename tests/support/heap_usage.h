// Leak checks for the string tests: how much of the memory manager's heaps is in use.
#pragma once

#include "memmgr.h"

// The sum over all heaps of the bytes not counted free. Equal before and after an operation
// when it left no block, object or heap behind; a heap that empties destroys itself.
inline int64_t HeapUsage() {
  const MemMgr* manager = GetMemMgr();
  int64_t used = 0;
  for (int32_t i = 0; i < manager->heapCount; i++) {
    used += static_cast<int64_t>(manager->heaps[i]->regionSize) - manager->heaps[i]->free;
  }
  return used;
}

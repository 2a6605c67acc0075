// The root of the framework's class tree: slot 0 destroying destructor, slot 1 Destroy.
#pragma once

#include "win32.h"

#include <new>

void* MemAlloc(int32_t size);
void MemFree(void* address);

// Writes the slot-0 override of a framework class: runs the class's ordinary destructor, then
// frees the memory when bit 0 of the flag is set and the object owns its memory (a root object
// always does; an UnwindObject only when it is not registered with a frame). C++ virtual
// destructors are never declared: this compiler emits two vtable entries for one.
#define QV_DESTROYING_DTOR(Class)                                \
  void Dispose(uint32_t flags) override {                        \
    const bool ownsMemory = this->OwnsMemory();                  \
    this->~Class();                                              \
    if ((flags & 1) && ownsMemory) Class::operator delete(this); \
  }

class RootObject {
 public:
  RootObject() = default;

  virtual void Dispose(uint32_t flags);  // slot 0
  virtual void Destroy();                // slot 1

  // Calls slot 1 for a non-null object; the common way to delete a framework object.
  static void Destroy(RootObject* object) {
    if (object) object->Destroy();
  }

  bool OwnsMemory() const { return true; }

  static void* operator new(size_t size) { return MemAlloc(static_cast<int32_t>(size)); }
  static void* operator new(size_t, void* place) { return place; }
  static void operator delete(void* address) { MemFree(address); }
  static void operator delete(void*, void*) {}

 protected:
  ~RootObject() = default;
};

// Guards: automatic framework objects that hold a lock or a block for one scope and give it back
// when the scope ends and when unwinding destroys them as an error passes.
#pragma once

#include "ExceptHandler.h"
#include "umem.h"

// A guard registers with the innermost frame like every automatic framework object, so an error
// that leaves the scope destroys it before the jump lands: no protected region is needed to give
// the resource back. Unwinding destroys the objects of one function in the order they were built,
// not in reverse, so a guard must not depend on something that a guard built before it in the
// same function releases; open a region between the two instead.

// Holds a container locked (CArray, ImportBuffer, ImportTable: anything with Lock, Unlock and
// LockCount). A lock that was refused, and whose refusal an error hook accepted, is not given
// back.
template <class Lockable>
class TLockGuard : public UnwindObject {
 public:
  explicit TLockGuard(Lockable& lockable) : target(lockable), locked(false) {
    const int32_t before = target.LockCount();
    target.Lock();
    locked = target.LockCount() > before;
  }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;
  ~TLockGuard() {
    if (locked) target.Unlock();
  }
  QV_DESTROYING_DTOR(TLockGuard)

 private:
  Lockable& target;
  bool locked;
};

// Owns a block of MemAlloc until Release hands it on; frees it otherwise.
class OwnedBlock : public UnwindObject {
 public:
  explicit OwnedBlock(void* held = nullptr) : block(held) {}
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  ~OwnedBlock() { MemFree(block); }
  QV_DESTROYING_DTOR(OwnedBlock)

  void* Release() {
    void* const held = block;
    block = nullptr;
    return held;
  }

  void* block;
};

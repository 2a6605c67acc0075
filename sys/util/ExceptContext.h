// The error context: the frame chain, the fixed reserve in which error objects live, the count of
// outstanding errors, the hook, and the last-chance exit.
#pragma once

#include "ExceptHandler.h"
#include "udatamgr.h"

class Exception;

typedef int32_t (*ErrorHook)(Exception* error);

// One reserve slot: raising never touches the heap, so it works when memory is exhausted.
struct ReserveSlot {
  int32_t inUse;
  int32_t sequence;  // 0 until raised, then the outstanding count when it was marked
  alignas(4) unsigned char storage[64];
};
static_assert(sizeof(ReserveSlot) == 72, "in-use flag, sequence number, 64 bytes of storage");

class ExceptContext : public RootObject {
 public:
  static const int32_t kSlotCount = 8;

  ExceptContext();

  static int32_t MaxSize() { return 64; }
  void* Allocate(int32_t size);
  void Mark(Exception* error);
  Exception* Current() const;
  // Whether the error sits in a reserve slot and was raised (counted as outstanding).
  int32_t IsMarked(const Exception* error) const;
  int32_t HasOutstanding() const { return outstanding > 0 ? 1 : 0; }
  // Delivers the error to the innermost frame; null re-raises the current error. Returns only
  // when no frame is open and the hook accepted the error (or for null with none outstanding).
  void Raise(Exception* error);
  void Release(Exception* error);
  void ReleaseIfAny(Exception* error) {
    if (error) Release(error);
  }
  void FreeSlot(Exception* error);
  void EnterUnwinding(int32_t flag) { unwindingDepth += flag ? 1 : -1; }
  int32_t IsOpen(const ExceptHandler* frame) const;

  ExceptHandler* innermost;
  ErrorHook hook;
  int32_t outstanding;
  int32_t unwindingDepth;
  ReserveSlot reserve[kSlotCount];

 private:
  ReserveSlot* SlotOf(const Exception* error);
};

// The error context of the current application context (slot 2), or null when there is none.
inline ExceptContext* GetExceptContext() {
  AppContext* context = CurrentContext();
  return context ? static_cast<ExceptContext*>(context->slots[kSlotErrorContext]) : nullptr;
}

// Ends the process the way an error that reaches no frame does: FatalAppExitA when standard
// output is an invalid handle, else the run-time library's exit with status -1.
QV_NORETURN void LastChanceExit();

// Builds the module's error context and installs it in slot 2; first step of start-up.
void StartErrorContext();

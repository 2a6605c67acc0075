// The error context: reserve allocation, marking, raising, releasing and the last-chance exit.
#include "ExceptContext.h"

#include "Exception.h"
#include "uraise.h"

#include <stdlib.h>
#include <string.h>

static const char kModule[] = ".\\ExceptContext";

ExceptContext::ExceptContext()
    : innermost(nullptr), hook(nullptr), outstanding(0), unwindingDepth(0) {
  memset(reserve, 0, sizeof(reserve));
}

ReserveSlot* ExceptContext::SlotOf(const Exception* error) {
  for (ReserveSlot& slot : reserve) {
    if (reinterpret_cast<const void*>(slot.storage) == error) return &slot;
  }
  return nullptr;
}

void* ExceptContext::Allocate(int32_t size) {
  if (size > MaxSize()) {
    void* storage = Allocate(sizeof(Exception));
    Raise(storage ? new (storage) Exception(kErrTooBig, 0, ".\\Exception", __LINE__) : nullptr);
    return nullptr;
  }
  for (ReserveSlot& slot : reserve) {
    if (!slot.inUse) {
      slot.sequence = 0;
      slot.inUse = 1;
      return slot.storage;
    }
  }
  // All eight slots hold errors: there is no room for the 1008 that would report it, so the
  // process ends as an error that reaches no frame would.
  LastChanceExit();
}

void ExceptContext::Mark(Exception* error) {
  ReserveSlot* slot = SlotOf(error);
  if (!slot) return;
  if (slot->sequence == 0) outstanding++;
  slot->sequence = outstanding;
}

int32_t ExceptContext::IsMarked(const Exception* error) const {
  for (const ReserveSlot& slot : reserve) {
    if (reinterpret_cast<const void*>(slot.storage) == error) return slot.sequence > 0;
  }
  return 0;
}

Exception* ExceptContext::Current() const {
  if (outstanding <= 0) return nullptr;
  for (const ReserveSlot& slot : reserve) {
    if (slot.inUse && slot.sequence == outstanding) {
      return reinterpret_cast<Exception*>(const_cast<unsigned char*>(slot.storage));
    }
  }
  return nullptr;
}

void ExceptContext::Raise(Exception* error) {
  if (!error) {
    if (outstanding <= 0) return;
    error = Current();
  } else if (error != Current()) {
    Mark(error);
  }
  if (innermost) {
    innermost->Deliver(error);  // jumps back into the frame
    return;
  }
  if (hook && error && hook(error)) {
    Release(error);
    return;
  }
  if (error) Release(error);
  LastChanceExit();
}

void ExceptContext::Release(Exception* error) {
  if (outstanding <= 0) QV_RAISE_RETURN(kErrBadArgument, 0);
  outstanding--;
  if (ReserveSlot* slot = SlotOf(error)) memset(slot, 0, sizeof(*slot));
}

void ExceptContext::FreeSlot(Exception* error) {
  if (ReserveSlot* slot = SlotOf(error)) memset(slot, 0, sizeof(*slot));
}

int32_t ExceptContext::IsOpen(const ExceptHandler* frame) const {
  for (const ExceptHandler* f = innermost; f; f = f->outer) {
    if (f == frame) return 1;
  }
  return 0;
}

void LastChanceExit() {
  if (GetStdHandle(STD_OUTPUT_HANDLE) == INVALID_HANDLE_VALUE) FatalAppExitA(0, "");
  exit(-1);
}

alignas(ExceptContext) static unsigned char gErrorContextStorage[sizeof(ExceptContext)];

void StartErrorContext() {
  // No exit handler: the context must outlive every other exit handler, which may still raise.
  ExceptContext* context = new (gErrorContextStorage) ExceptContext();
  InstallService(kSlotErrorContext, context);
}

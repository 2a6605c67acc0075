// Handler frames: opening, delivering, catching, closing, and destroying the automatic objects
// registered with a frame when an error arrives.
#include "ExceptHandler.h"

#include "ExceptContext.h"
#include "Exception.h"
#include "uraise.h"

static const char kModule[] = ".\\ExceptHandler";

static ExceptContext* ContextOrRaise() {
  ExceptContext* context = GetExceptContext();
  if (!context) QV_RAISE(kErrBadArgument, 0);
  return context;
}

// VirtualQuery on a local variable reports the region from that local's page up to the top of
// the stack: the live part of the committed stack. The thread information block holds the same
// top (StackBase), so the test costs two compares instead of a system call.
static inline bool InLiveStack(const void* address, const void* localOfCaller) {
  const uintptr_t low = reinterpret_cast<uintptr_t>(localOfCaller) & ~static_cast<uintptr_t>(0xFFF);
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  return low <= at && at < CurrentStackBase();
}

QV_NOINLINE bool IsAutomatic(const void* address) {
  volatile char probe = 0;
  return InLiveStack(address, const_cast<const char*>(&probe));
}

void UnwindObject::Register() {
  owner = nullptr;
  next = this;
  ExceptContext* context = GetExceptContext();
  ExceptHandler* frame = context ? context->innermost : nullptr;
  // This function's own frame lies below every live object of its callers.
  if (frame && InLiveStack(this, QV_FRAME_ADDRESS())) {
    owner = frame;
    next = frame->objects;
    frame->objects = this;
  }
}

UnwindObject::~UnwindObject() {
  if (next == this || owner == nullptr) return;
  // The common case: the newest object of the innermost frame leaves its scope.
  ExceptContext* context = GetExceptContext();
  if (!context) return;
  if (owner == context->innermost && owner->objects == this) {
    owner->objects = next;
    next = nullptr;
    return;
  }
  if (context->IsOpen(owner)) owner->RemoveObject(this);
}

void ExceptHandler::OpenFrame() {
  ExceptContext* context = ContextOrRaise();
  error = nullptr;
  objects = nullptr;
  unwinding = 0;
  closing = 0;
  outer = context->innermost;
  context->innermost = this;
}

int32_t ExceptHandler::Catch(const char* className) {
  if (error && error->IsKindOf(className)) {
    if (ContextOrRaise()->innermost != this) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, closing);
    closing = 1;
  }
  return closing;
}

void ExceptHandler::ReleaseError() {
  if (!error) return;
  Exception* held = error;
  error = nullptr;
  ContextOrRaise()->Release(held);
}

void ExceptHandler::HandleCode(int32_t code) {
  if (!error) return;
  if (error->code == code) {
    ReleaseError();
  } else {
    ContextOrRaise()->Raise(error);
  }
}

void ExceptHandler::CloseFrame() {
  ExceptContext* context = ContextOrRaise();
  if (context->innermost != this) {
    // Only a frame already unlinked by a raise from its handler may be closed out of turn.
    if (!(error && closing)) QV_RAISE_RETURN(kErrBadArgument, 0);
  } else {
    context->innermost = outer;
  }
  if (!error) return;
  if (!closing || context->HasOutstanding()) context->Raise(error);
}

void ExceptHandler::Deliver(Exception* delivered) {
  ExceptContext* context = ContextOrRaise();
  if (!delivered) QV_RAISE_RETURN(kErrBadArgument, 0);
  if (!closing) {
    DestroyObjects();
    error = delivered;
    if (delivered->code == 0 || delivered->code == 1) {
      // The 1008 that reports it takes this frame's error field; release the refused error
      // first so that its reserve slot is not lost.
      const int32_t refused = delivered->code;
      error = nullptr;
      if (context->IsMarked(delivered)) context->Release(delivered);
      QV_RAISE_RETURN(kErrBadArgument, refused);
    }
    longjmp(jumpBuffer, delivered->code);
  }
  if (context->innermost != this) QV_RAISE_RETURN(kErrBadArgument, 0);
  // Objects built in the handler or the clean-up part are registered here too; the frame is
  // about to go, so they go first.
  DestroyObjects();
  if (error && error != delivered) {
    context->Release(error);
    context->Mark(delivered);
  }
  error = delivered;
  context->innermost = outer;
  context->Raise(delivered);
}

void ExceptHandler::AddObject(UnwindObject* object) {
  object->next = objects;
  objects = object;
}

void ExceptHandler::RemoveObject(UnwindObject* object) {
  for (UnwindObject** link = &objects; *link; link = &(*link)->next) {
    if (*link == object) {
      *link = object->next;
      object->next = nullptr;
      return;
    }
  }
  QV_RAISE(kErrNotInFrame, 0);
}

int32_t ExceptHandler::HasObject(const UnwindObject* object) const {
  for (const UnwindObject* o = objects; o; o = o->next) {
    if (o == object) return 1;
  }
  return 0;
}

static UnwindObject* LowestObject(UnwindObject* list) {
  UnwindObject* lowest = list;
  for (UnwindObject* o = list; o; o = o->next) {
    if (o < lowest) lowest = o;
  }
  return lowest;
}

void ExceptHandler::DestroyObjects() {
  ExceptContext* context = ContextOrRaise();
  while (objects) {
    // Lowest address first: a holder lies below its registered members, so it goes first and
    // its members unregister themselves. Of objects in nested calls the innermost call's goes
    // first; siblings of one function go in the order the compiler laid them out.
    UnwindObject* volatile victim = LowestObject(objects);
    unwinding = 1;
    context->EnterUnwinding(1);
    QV_TRY(guard) {
      victim->Dispose(1);
    } QV_CATCH(guard, "Exception") {
      if (HasObject(victim)) RemoveObject(victim);
    } QV_FINALLY(guard) {
      unwinding = 0;
      context->EnterUnwinding(0);
      guard.ReleaseError();
    }
    QV_END_TRY(guard);
  }
}

// Handler frames and automatic objects: try, catch and finally over setjmp/longjmp, with the
// framework objects in automatic storage destroyed before a raised error lands in its frame.
#pragma once

#include "uobject.h"

#include <setjmp.h>

class Exception;
class UnwindObject;

// A handler frame. Lives in the automatic storage of the function that runs the protected
// region; chained innermost first through `outer` by the error context.
struct ExceptHandler {
  jmp_buf jumpBuffer;
  ExceptHandler* outer;
  Exception* error;
  UnwindObject* objects;
  int32_t unwinding;
  int32_t closing;

  void OpenFrame();
  // Given a class name: 1 once an error of that class was matched (or the clean-up part began).
  int32_t Catch(const char* className);
  void ReleaseError();
  // Takes the held error out of the frame, which then passes nothing on: the taker must raise
  // it again (ExceptContext::Raise) or release it. Null while none is held.
  Exception* TakeError() {
    Exception* const taken = error;
    error = nullptr;
    return taken;
  }
  void HandleCode(int32_t code);
  void CloseFrame();
  void Deliver(Exception* error);
  void SetClosing() { closing = 1; }

  void AddObject(UnwindObject* object);
  void RemoveObject(UnwindObject* object);
  int32_t HasObject(const UnwindObject* object) const;
  // Destroys the registered objects, the lowest address first, with `unwinding` set meanwhile.
  // Objects of deeper calls lie lower and go before those of their callers, and an object goes
  // before the registered members it holds. Siblings in one function go by their addresses:
  // this compiler places them in ascending order of construction, so they are destroyed in the
  // order they were constructed, not in reverse. No destructor may rely on a sibling that was
  // constructed after it still being alive.
  void DestroyObjects();
};

// Saves the execution context in the frame; 0 when called, the delivered error's code when an
// error jumps back. A macro: setjmp must run in the function that owns the protected region.
#define EnterFrame(frame) setjmp((frame).jumpBuffer)

// Whether `address` lies in the committed stack region of the current thread above the caller's
// stack pointer: what one VirtualQuery on a local variable reports, read from the thread
// information block instead.
bool IsAutomatic(const void* address);

// The base of every framework object that can live in automatic storage. An automatic instance
// constructed while a frame is open registers with the innermost frame, so that an error
// leaving the frame destroys it.
class UnwindObject : public RootObject {
 public:
  UnwindObject() { Register(); }
  UnwindObject(const UnwindObject&) : RootObject() { Register(); }
  UnwindObject& operator=(const UnwindObject&) { return *this; }

  QV_DESTROYING_DTOR(UnwindObject)

  // Registered objects live in a frame's list; the others (heap, static, or built while no frame
  // was open) point to themselves and own their memory.
  bool IsRegistered() const { return next != this; }
  bool OwnsMemory() const { return next == this; }

  ExceptHandler* owner;
  UnwindObject* next;

 protected:
  ~UnwindObject();

 private:
  void Register();
};

static_assert(sizeof(UnwindObject) == 12, "vtable, owner, next");

// The life of a raise, part by part:
//   raise     QV_RAISE takes a slot of the error context's reserve, builds the error in it and
//             hands it to ExceptContext::Raise, which counts it as outstanding.
//   deliver   With a frame open the error goes to the innermost one, so a raise inside a
//             protected region never returns. With none open the error hook may accept it and
//             the raise returns (the raise-and-return forms of uraise.h are for that case);
//             otherwise the process ends.
//   destroy   Before anything else the frame destroys the automatic framework objects that
//             registered with it (strings, guards, ...): the C++ scopes the jump leaves run no
//             destructors, so only registered objects may hold resources inside a region.
//   jump      longjmp back into EnterFrame, which now answers the error's code.
//   handler   QV_CATCH or QV_ON_ERROR matches the error by class name and sets the closing flag.
//   clean-up  QV_FINALLY sets the closing flag and runs in every case, error or not.
//   close     QV_END_TRY unlinks the frame; an error still held goes on to the next frame out.
//             One that a handler dropped (ReleaseError) or took (TakeError) goes no further.
//
//   QV_TRY(frame) {
//     ...body...
//   } QV_ON_ERROR(frame) {
//     ...roll back what the body did; the error goes on at the end...
//   } QV_FINALLY(frame) {
//     ...clean-up, runs in every case with the closing flag set...
//   } QV_END_TRY(frame);
//
//   QV_TRY(frame) {
//     ...body...
//   } QV_CATCH(frame, "Exception") {
//     ...handle it: read frame.error, then drop it with frame.ReleaseError() or take it...
//   } QV_END_TRY(frame);
//
// QV_CATCH, QV_ON_ERROR and QV_FINALLY are optional; use one handler per region. Locals changed
// in the body and read after an error arrived must be volatile.
//
// No return, break, continue or goto may leave a region (body, handler or clean-up): the frame
// would stay innermost with a jump buffer into a finished function, and the next raise would
// land there. A region ends only at its QV_END_TRY. QV_RAISE_RETURN refuses to compile inside
// one; a plain QV_RAISE there is safe, since it never returns.
#define QV_TRY(frame)                                 \
  {                                                   \
    [[maybe_unused]] constexpr bool kInRegion = true; \
    ExceptHandler frame;                              \
    frame.OpenFrame();                                \
    if (EnterFrame(frame) == 0)

// A handler that releases the error (or takes it): after the match the frame holds the error.
#define QV_CATCH(frame, className) else if ((frame).Catch(className))

// A handler that rolls back and lets the error go on: it runs for every error, and the error is
// passed on to the next frame out when the region closes.
#define QV_ON_ERROR(frame) else if ((frame).Catch("Exception"))

#define QV_FINALLY(frame) (frame).SetClosing();

#define QV_END_TRY(frame) \
  (frame).CloseFrame();   \
  }

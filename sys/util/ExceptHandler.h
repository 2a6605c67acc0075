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

// Protected regions read like try / catch / finally:
//
//   QV_TRY(frame) {
//     ...body...
//   } QV_CATCH(frame, "Exception") {
//     ...handler: frame.error is the error...
//   } QV_FINALLY(frame) {
//     ...clean-up, runs in every case with the closing flag set...
//     frame.ReleaseError();   // drops the error; without it the error goes on at the end
//   } QV_END_TRY(frame);
//
// QV_CATCH and QV_FINALLY are optional. Locals changed in the body and read after an error
// arrived must be volatile.
#define QV_TRY(frame)    \
  {                      \
    ExceptHandler frame; \
    frame.OpenFrame();   \
    if (EnterFrame(frame) == 0)

#define QV_CATCH(frame, className) else if ((frame).Catch(className))

#define QV_FINALLY(frame) (frame).SetClosing();

#define QV_END_TRY(frame) \
  (frame).CloseFrame();   \
  }

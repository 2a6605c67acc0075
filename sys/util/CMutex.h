// CMutex: a named Windows mutex that serialises threads and processes, its kernel object made on
// the first wait and shared between copies through a counted handle record.
#pragma once

#include "cstring.h"

// The kernel mutex and the number of CMutex objects sharing it.
struct MutexRecord {
  HANDLE handle;  // null when the creation failed
  int32_t refs;
};

static_assert(sizeof(MutexRecord) == 8, "handle, refs");

class CMutex : public UnwindObject {
 public:
  explicit CMutex(const CString& mutexName) : name(mutexName), record(nullptr) {}
  // A copy shares the record, and with it the kernel object, once there is one.
  CMutex(const CMutex& other);
  CMutex& operator=(const CMutex& other);
  ~CMutex();

  QV_DESTROYING_DTOR(CMutex)
  // Slot 1: in CMutex the place of Destroy is taken by Close, which gives up the record.
  void Destroy() override;
  void Close() { Destroy(); }

  // Makes the record and asks the system for the mutex of this name (not owned, no security
  // attributes). A failed creation leaves the handle null; 1008 when a record exists.
  void Create();
  // Waits up to `timeout` milliseconds (negative: without limit), creating the record first if
  // there is none. True once this thread owns the mutex; false on a time-out, a failed wait or
  // a mutex that could not be created. An owner that ended without releasing it raises 1012,
  // after the mutex this wait acquired has been released again.
  bool Lock(int32_t timeout);
  // Releases one successful Lock of this thread; false without a record or when the system
  // refuses (this thread does not own the mutex).
  bool Unlock();

  CString name;
  MutexRecord* record;
};

static_assert(sizeof(CMutex) == 12 + sizeof(CString) + 4, "UnwindObject, name, handle record");

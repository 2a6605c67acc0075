// The named mutex: lazy creation, waits with the abandoned case, the shared handle record.
#include "CMutex.h"

#include "umem.h"
#include "uraise.h"

static const char kModule[] = ".\\CMutex";

CMutex::CMutex(const CMutex& other) : UnwindObject(other), name(other.name), record(other.record) {
  if (record) record->refs++;
}

CMutex& CMutex::operator=(const CMutex& other) {
  if (&other == this) return *this;
  MutexRecord* shared = other.record;
  if (shared) shared->refs++;  // before Close, which may give up the same record
  name = other.name;
  Close();
  record = shared;
  return *this;
}

CMutex::~CMutex() { Close(); }

void CMutex::Destroy() {
  MutexRecord* old = record;
  record = nullptr;
  if (old && --old->refs == 0) {
    if (old->handle) CloseHandle(old->handle);
    MemFree(old);
  }
}

void CMutex::Create() {
  if (record) QV_RAISE_RETURN(kErrBadArgument, 0);
  MutexRecord* made = static_cast<MutexRecord*>(MemAllocObject(sizeof(MutexRecord)));
  if (!made) return;  // refused, and the error hook accepted the 1058
  made->refs = 1;
  // CreateMutexA opens the existing mutex of that name, or answers null (a name taken by
  // another kind of object, a bad name); the record then stays without a handle.
  made->handle = CreateMutexA(nullptr, FALSE, name.CStr());
  record = made;
}

bool CMutex::Lock(int32_t timeout) {
  if (!record) Create();
  if (!record || !record->handle) return false;
  const DWORD waited =
      WaitForSingleObject(record->handle, timeout < 0 ? INFINITE : static_cast<DWORD>(timeout));
  if (waited == WAIT_OBJECT_0) return true;
  if (waited == WAIT_ABANDONED) {
    // The wait made this thread the owner; what the previous owner guarded may be half done,
    // so the caller hears of it instead of carrying on as if locked.
    ReleaseMutex(record->handle);
    QV_RAISE_RETURN_VALUE(kErrAbandonedMutex, 0, false);
  }
  return false;
}

bool CMutex::Unlock() { return record && ReleaseMutex(record->handle) != 0; }

// ByteBuffer: an append-only run of bytes in one memory handle that grows in granule steps,
// used as a pool of NUL-terminated texts addressed by offset.
#pragma once

#include "umem.h"
#include "uobject.h"

class ByteBuffer : public RootObject {
 public:
  enum NoHandle { kNoHandle };

  // 1008 unless granule is a positive power of two. A buffer made by new that fails here is
  // destroyed.
  explicit ByteBuffer(int32_t granule);
  // The same without taking the handle, which the first Append then takes (capacity 0 until
  // then): for an owner whose own construction catches the failure of every allocation.
  ByteBuffer(int32_t granule, NoHandle);
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  QV_DESTROYING_DTOR(ByteBuffer)
  QV_RECORDED_NEW(MemAlloc)

  // Appends length bytes (null bytes: only reserves them) and answers their offset. Grows
  // already when the append would fill the buffer exactly, so used < capacity always holds.
  // A refusal that an error hook accepted leaves the buffer as it was and answers `used`.
  int32_t Append(const void* bytes, int32_t length);

  // Owners read used and the handle directly; they lock the handle to keep addresses.
  MemHandle data;
  int32_t capacity;
  int32_t used;
  int32_t granule;
};

static_assert(sizeof(ByteBuffer) == 20, "vtable, data, capacity, used, granule");

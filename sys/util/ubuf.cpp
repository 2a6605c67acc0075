// ByteBuffer: appends into one handle grown by whole granules.
#include "ubuf.h"

#include "ExceptHandler.h"
#include "ubits.h"
#include "uraise.h"

static const char kModule[] = ".\\ubuf";

static const int32_t kMaxInt32 = 0x7FFFFFFF;

static bool IsGranule(int32_t step) {
  return step > 0 && CountBits(static_cast<uint32_t>(step)) == 1;
}

ByteBuffer::ByteBuffer(int32_t step) : data(nullptr), capacity(0), used(0), granule(step) {
  const volatile bool madeByNew = MemTakeNew(this);
  QV_TRY(frame) {
    if (!IsGranule(step)) QV_RAISE(kErrBadArgument, step);
    data = MemAllocHandle(step);
    capacity = step;
  } QV_ON_ERROR(frame) {
    // The caller's new never sees this buffer, so it is destroyed here and the error goes on.
    if (madeByNew) {
      this->~ByteBuffer();
      operator delete(this);
    }
  }
  QV_END_TRY(frame);
}

ByteBuffer::ByteBuffer(int32_t step, NoHandle)
    : data(nullptr), capacity(0), used(0), granule(step) {
  const bool madeByNew = MemTakeNew(this);
  if (IsGranule(step)) return;
  granule = 1;
  if (madeByNew) operator delete(this);
  QV_RAISE(kErrBadArgument, step);
}

ByteBuffer::~ByteBuffer() {
  MemHandle handle = data;
  data = nullptr;
  MemFreeHandle(handle);
}

int32_t ByteBuffer::Append(const void* bytes, int32_t length) {
  if (length < 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, length, used);
  // The new capacity must stay within 32 bits, rounding included.
  if (length > kMaxInt32 - capacity - granule) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, length, used);
  }
  // A buffer built without its handle takes it now, as the constructor would have.
  if (!data) {
    data = MemAllocHandle(granule);
    if (!data) return used;  // refused, and an error hook accepted the refusal
    capacity = granule;
  }
  if (used + length >= capacity) {
    // Bytes taken from the pool itself move with it: find them again after the resize.
    const uint8_t* base = data ? static_cast<const uint8_t*>(*data) : nullptr;
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    const bool inside = base && source >= base && source < base + used;
    const int32_t sourceOffset = inside ? static_cast<int32_t>(source - base) : 0;
    const int32_t grown = (capacity + length + granule - 1) & ~(granule - 1);
    // A refusal an error hook accepted leaves the block, and so the buffer, as it was.
    if (!MemReallocHandle(data, grown)) return used;
    capacity = grown;
    if (inside) bytes = static_cast<const uint8_t*>(*data) + sourceOffset;
  }
  if (bytes && length > 0) MemMove(static_cast<uint8_t*>(*data) + used, bytes, length);
  const int32_t offset = used;
  used += length;
  return offset;
}

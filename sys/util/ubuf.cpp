// ByteBuffer: appends into one handle grown by whole granules.
#include "ubuf.h"

#include "ExceptHandler.h"
#include "imprtbuf.h"
#include "uraise.h"

static const char kModule[] = ".\\ubuf";

static const int32_t kMaxInt32 = 0x7FFFFFFF;

ByteBuffer::ByteBuffer(int32_t step) : data(nullptr), capacity(0), used(0), granule(step) {
  QV_TRY(frame) {
    if (step <= 0 || CountBits(static_cast<uint32_t>(step)) != 1) QV_RAISE(kErrBadArgument, step);
    data = MemAllocHandle(step);
    capacity = step;
  } QV_CATCH(frame, "Exception") {
    // The caller's new never sees this buffer: a heap one is destroyed here, and the error
    // goes on.
    if (IsHeapBlock(this)) {
      this->~ByteBuffer();
      operator delete(this);
    }
  }
  QV_END_TRY(frame);
}

ByteBuffer::~ByteBuffer() {
  MemHandle handle = data;
  data = nullptr;
  MemFreeHandle(handle);
}

int32_t ByteBuffer::Append(const void* bytes, int32_t length) {
  if (length < 0) QV_RAISE(kErrBadArgument, length);
  // The new capacity must stay within 32 bits, rounding included.
  if (length > kMaxInt32 - capacity - granule) QV_RAISE(kErrBadArgument, length);
  if (used + length >= capacity) {
    // Bytes taken from the pool itself move with it: find them again after the resize.
    const uint8_t* base = data ? static_cast<const uint8_t*>(*data) : nullptr;
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    const bool inside = base && source >= base && source < base + used;
    const int32_t sourceOffset = inside ? static_cast<int32_t>(source - base) : 0;
    const int32_t grown = (capacity + length + granule - 1) & ~(granule - 1);
    MemReallocHandle(data, grown);
    capacity = grown;
    if (inside) bytes = static_cast<const uint8_t*>(*data) + sourceOffset;
  }
  if (bytes && length > 0) MemMove(static_cast<uint8_t*>(*data) + used, bytes, length);
  const int32_t offset = used;
  used += length;
  return offset;
}

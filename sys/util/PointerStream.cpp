// PointerStream: the caller's fixed range; a write or truncation beyond it is refused.
#include "PointerStream.h"

#include "uraise.h"

static const char kModule[] = ".\\PointerStream";

// A range of bytes needs their memory; the stream is left empty without it.
PointerStream::PointerStream(void* data, int32_t size)
    : MemoryStream(static_cast<uint8_t*>(data), size) {
  if (!data && size > 0) {
    this->size = 0;
    QV_RAISE(kErrBadArgument, size);
  }
}

int32_t PointerStream::Reserve(int32_t needed, int32_t exact) {
  if (needed > Size()) QV_RAISE_RETURN_VALUE(kErrNoRoom, needed, Size());
  return needed;
}

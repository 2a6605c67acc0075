// PointerStream: a memory stream over a fixed range that stays the caller's and never grows.
#pragma once

#include "MemoryStream.h"

class PointerStream : public MemoryStream {
 public:
  // 1008 for a null pointer with a size above 0 (the stream is then empty).
  PointerStream(void* data, int32_t size);

  QV_DESTROYING_DTOR(PointerStream)
  // 1065 when more than the range is needed; a smaller need shortens the logical size.
  int32_t Reserve(int32_t needed, int32_t exact) override;

  ~PointerStream() = default;
};

static_assert(sizeof(PointerStream) == 24, "MemoryStream");

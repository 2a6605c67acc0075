// Streams over memory: MemoryStream, a cursor over one contiguous range whose growth is decided
// by Reserve, and BlockStream, which grows a movable block of the memory manager.
#pragma once

#include "umem.h"
#include "ustream.h"

class MemoryStream : public Stream {
 public:
  MemoryStream(uint8_t* base, int32_t size);

  QV_DESTROYING_DTOR(MemoryStream)
  uint8_t* Read(uint8_t* buffer, int32_t count) override;
  Stream& Write(const uint8_t* data, int32_t count) override;
  Stream& Truncate() override;
  Stream& WriteChar(int8_t c) override;
  Stream& WriteByte(uint8_t value) override;
  int8_t ReadChar() override;
  uint8_t ReadByte() override;
  int16_t ReadInt16() override;
  int32_t ReadInt32() override;
  int8_t PeekChar() override;
  uint8_t PeekByte() override;
  int16_t PeekInt16() override;
  int32_t PeekInt32() override;
  int32_t Tell() override;
  int32_t Size() override;
  Stream& SeekRead(int32_t position) override;
  Stream& SeekWrite(int32_t position) override;
  Stream& SkipRead(int32_t n) override;
  Stream& SkipWrite(int32_t n) override;
  // Makes room for `needed` bytes (exactly that many when `exact`, e.g. for Truncate) and
  // answers the new size; refusing raises.
  virtual int32_t Reserve(int32_t needed, int32_t exact) = 0;  // slot 32

  int32_t size;  // capacity of the range, not a count of written bytes
  uint8_t* base;
  uint8_t* cursor;

 protected:
  ~MemoryStream() = default;

  void MoveCursor(int32_t position);

 private:
  // The address of `count` readable bytes at the cursor; 1008 when they leave the range.
  const uint8_t* ReadableAt(int32_t count);
  void Grow(int32_t needed);
};

static_assert(sizeof(MemoryStream) == 24, "Stream, size, base, cursor");

// Over a movable block that stays the caller's: locked while the stream lives, grown on demand.
class BlockStream : public MemoryStream {
 public:
  explicit BlockStream(MemHandle block);

  QV_DESTROYING_DTOR(BlockStream)
  int32_t Reserve(int32_t needed, int32_t exact) override;

  ~BlockStream();

  MemHandle block;
};

static_assert(sizeof(BlockStream) == 28, "MemoryStream, block");

// MemoryStream and BlockStream: every slot works on the cursor directly; only Reserve differs,
// deciding whether a write past the range grows it or is refused.
#include "MemoryStream.h"

#include "uraise.h"

#include <string.h>

static const char kModule[] = ".\\MemoryStream";

static const int32_t kGrowthStep = 256;

MemoryStream::MemoryStream(uint8_t* data, int32_t capacity)
    : size(capacity), base(data), cursor(data) {
  if (capacity < 0) {
    QV_RAISE(kErrBadArgument, capacity);
    size = 0;
  }
}

// Positions are kept as unsigned offsets from base, so that a cursor parked far beyond the
// range (a seek past the end is allowed) still gives back its position exactly.
int32_t MemoryStream::Tell() {
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(cursor) -
                              reinterpret_cast<uintptr_t>(base));
}

void MemoryStream::MoveCursor(int32_t position) {
  cursor = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(base) +
                                      static_cast<uint32_t>(position));
}

int32_t MemoryStream::Size() { return size; }

const uint8_t* MemoryStream::ReadableAt(int32_t count) {
  if (count < 0 || static_cast<int64_t>(Tell()) + count > size) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, count, nullptr);
  }
  return cursor;
}

uint8_t* MemoryStream::Read(uint8_t* buffer, int32_t count) {
  if (!buffer && count > 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, count, buffer);
  const uint8_t* const at = ReadableAt(count);
  if (!at) return buffer;
  if (count > 0) memcpy(buffer, at, count);  // a null buffer is allowed for no bytes
  cursor += count;
  return buffer;
}

// A Reserve that answers less than asked would let the copy run past the range.
void MemoryStream::Grow(int32_t needed) {
  size = Reserve(needed, 0);
  if (size < needed) QV_RAISE(kErrNoRoom, needed);
}

Stream& MemoryStream::Write(const uint8_t* data, int32_t count) {
  const int64_t end = static_cast<int64_t>(Tell()) + count;
  if (count < 0 || end > INT32_MAX || (!data && count > 0)) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, count, *this);
  }
  if (end > size) {
    Grow(static_cast<int32_t>(end));
    if (end > size) return *this;
  }
  if (count > 0) memcpy(cursor, data, count);  // null data is allowed for no bytes
  cursor += count;
  return *this;
}

Stream& MemoryStream::Truncate() {
  size = Reserve(Tell(), 1);
  return *this;
}

Stream& MemoryStream::WriteChar(int8_t c) {
  if (Tell() < size) {
    *cursor++ = static_cast<uint8_t>(c);
    return *this;
  }
  return Write(reinterpret_cast<const uint8_t*>(&c), 1);
}

Stream& MemoryStream::WriteByte(uint8_t value) { return WriteChar(static_cast<int8_t>(value)); }

int8_t MemoryStream::ReadChar() {
  const uint8_t* const at = ReadableAt(1);
  if (!at) return 0;
  cursor++;
  return static_cast<int8_t>(*at);
}

uint8_t MemoryStream::ReadByte() { return static_cast<uint8_t>(ReadChar()); }

int16_t MemoryStream::ReadInt16() {
  int16_t value = PeekInt16();
  cursor += 2;
  return value;
}

int32_t MemoryStream::ReadInt32() {
  int32_t value = PeekInt32();
  cursor += 4;
  return value;
}

int8_t MemoryStream::PeekChar() {
  const uint8_t* const at = ReadableAt(1);
  return at ? static_cast<int8_t>(*at) : 0;
}

uint8_t MemoryStream::PeekByte() { return static_cast<uint8_t>(PeekChar()); }

int16_t MemoryStream::PeekInt16() {
  int16_t value = 0;
  if (const uint8_t* at = ReadableAt(2)) memcpy(&value, at, 2);
  return value;
}

int32_t MemoryStream::PeekInt32() {
  int32_t value = 0;
  if (const uint8_t* at = ReadableAt(4)) memcpy(&value, at, 4);
  return value;
}

Stream& MemoryStream::SeekRead(int32_t position) {
  if (position < 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, position, *this);
  MoveCursor(position);
  return *this;
}

Stream& MemoryStream::SeekWrite(int32_t position) { return SeekRead(position); }

// A skip may not carry the cursor in front of the range: every later check measures from base.
Stream& MemoryStream::SkipRead(int32_t n) {
  const int64_t target = static_cast<int64_t>(Tell()) + n;
  if (target < 0 || target > INT32_MAX) QV_RAISE_RETURN_VALUE(kErrBadArgument, n, *this);
  MoveCursor(static_cast<int32_t>(target));
  return *this;
}

Stream& MemoryStream::SkipWrite(int32_t n) { return SkipRead(n); }

BlockStream::BlockStream(MemHandle handle) : MemoryStream(nullptr, 0), block(handle) {
  base = static_cast<uint8_t*>(MemLock(block));
  if (!base) QV_RAISE_RETURN(kErrBadArgument, 0);
  cursor = base;
  size = MemHandleSize(block);
}

// The block belongs to the caller: it is only unlocked.
BlockStream::~BlockStream() {
  if (base) MemUnlock(block);
}

// Growth by half the block at least, in steps of 256 bytes, so that a run of small writes
// resizes the block only a logarithmic number of times.
int32_t BlockStream::Reserve(int32_t needed, int32_t exact) {
  const int32_t oldSize = MemHandleSize(block);
  int64_t wanted = needed;
  if (!exact) {
    const int64_t grown = static_cast<int64_t>(oldSize) * 3 / 2;
    if (grown > wanted) wanted = grown;
    wanted = (wanted + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  }
  if (wanted < 0 || wanted > INT32_MAX) QV_RAISE_RETURN_VALUE(kErrNoMemory, needed, size);
  const int32_t newSize = static_cast<int32_t>(wanted);
  const int32_t offset = Tell();
  // The block must be unlocked to move; whatever the resize does, it is locked again and base
  // follows it, so the stream stays usable (and safe to destroy) after a failure.
  MemUnlock(block);
  QV_TRY(frame) {
    MemReallocHandle(block, newSize);
  } QV_FINALLY(frame) {
    base = static_cast<uint8_t*>(MemLock(block));
    MoveCursor(offset);
  }
  QV_END_TRY(frame);
  // Bytes the block gained read as zeros, also in a gap left by a write beyond the end.
  if (newSize > oldSize) memset(base + oldSize, 0, newSize - oldSize);
  return newSize;
}

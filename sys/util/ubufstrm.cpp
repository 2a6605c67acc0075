// BufferedStream: one window of the device in memory. Small sequential transfers stay in the
// window; transfers at least as large as the buffer go straight to the device.
#include "ubufstrm.h"

#include "umem.h"
#include "uraise.h"

#include <string.h>

static const char kModule[] = ".\\ubufstrm";

static const int32_t kMinBuffer = 512;
static const int32_t kMaxBuffer = 0x7FFFFFF0;

static int32_t RoundedCapacity(int32_t requested) {
  if (requested < 0 || requested > kMaxBuffer) QV_RAISE_RETURN_VALUE(kErrBadArgument, requested, 0);
  if (requested == 0) return 0;
  if (requested < kMinBuffer) requested = kMinBuffer;
  return (requested + 15) & ~15;
}

// The position after a transfer of count bytes at pos, refused when a count is negative, the
// end would pass the largest position, or there are bytes but no memory to take or give them.
static bool TransferFits(int32_t pos, const void* bytes, int32_t count) {
  if (count < 0 || static_cast<int64_t>(pos) + count > INT32_MAX || (!bytes && count > 0)) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, count, false);
  }
  return true;
}

BufferedStream::BufferedStream(int32_t bufferSize)
    : buffer(nullptr), windowStart(0), capacity(0), valid(0), dirty(0) {
  // Only looked at: the derived class's constructor takes the record.
  const volatile bool madeByNew = MemIsNew(this);
  QV_TRY(frame) {
    const int32_t size = RoundedCapacity(bufferSize);
    if (size > 0) buffer = MemAllocHandle(size);
    capacity = size;
  } QV_ON_ERROR(frame) {
    if (madeByNew) {
      this->~BufferedStream();
      operator delete(this);
    }
  }
  QV_END_TRY(frame);
}

BufferedStream::~BufferedStream() { FreeBuffer(); }

void BufferedStream::FreeBuffer() {
  MemHandle handle = buffer;
  buffer = nullptr;
  capacity = 0;
  valid = 0;
  windowStart = 0;
  dirty = 0;
  MemFreeHandle(handle);
}

uint8_t* BufferedStream::Read(uint8_t* data, int32_t count) {
  const int32_t pos = Tell();
  if (!TransferFits(pos, data, count)) return data;
  if (count == 0) return data;
  const int32_t off = pos - windowStart;
  if (off >= 0 && valid - off >= count) {
    if (count > 0) {
      memcpy(data, static_cast<uint8_t*>(MemLock(buffer)) + off, count);
      MemUnlock(buffer);
    }
  } else {
    if (dirty) FlushBuffer();
    if (count >= capacity) {
      if (DeviceRead(pos, data, count) != count) {
        QV_RAISE_RETURN_VALUE(kErrReadPastEnd, count, data);
      }
    } else {
      // The window moves before the device is asked, so that a short or failed read leaves
      // no old window claiming the new bytes.
      valid = 0;
      windowStart = pos;
      uint8_t* const bytes = static_cast<uint8_t*>(MemLock(buffer));
      int32_t got = DeviceRead(pos, bytes, capacity);
      if (got < 0) got = 0;
      valid = got < capacity ? got : capacity;
      if (valid < count) {
        MemUnlock(buffer);
        QV_RAISE_RETURN_VALUE(kErrReadPastEnd, count, data);
      }
      memcpy(data, bytes, count);
      MemUnlock(buffer);
    }
  }
  SeekRead(pos + count);
  return data;
}

// Before a write at off beyond the valid bytes: the window's tail comes from the device, and a
// gap the device cannot fill (past its end) reads as zeros.
void BufferedStream::FillTail(uint8_t* bytes, int32_t off) {
  int32_t got = DeviceRead(windowStart + valid, bytes + valid, capacity - valid);
  if (got < 0) got = 0;
  if (got > capacity - valid) got = capacity - valid;
  valid += got;
  if (valid < off) memset(bytes + valid, 0, off - valid);
}

Stream& BufferedStream::Write(const uint8_t* data, int32_t count) {
  const int32_t pos = Tell();
  if (!TransferFits(pos, data, count)) return *this;
  // An empty write must not stretch the window (and so the stream) up to the position.
  if (count == 0) return *this;
  const int32_t off = pos - windowStart;
  if (capacity > 0 && off >= 0 && capacity - off >= count) {
    uint8_t* const bytes = static_cast<uint8_t*>(MemLock(buffer));
    if (off > valid) FillTail(bytes, off);
    memcpy(bytes + off, data, count);
    MemUnlock(buffer);
    if (off + count > valid) valid = off + count;
    dirty = 1;
  } else {
    if (dirty) FlushBuffer();
    if (count > capacity || capacity == 0) {
      // Emptied first: no stale copy of the written range may stay, even if the write fails.
      valid = 0;
      DeviceWrite(pos, data, count);
    } else {
      memcpy(MemLock(buffer), data, count);
      MemUnlock(buffer);
      windowStart = pos;
      valid = count;
      dirty = 1;
    }
  }
  SeekWrite(pos + count);
  return *this;
}

// Single bytes appended right at the end of the valid window skip the general path.
void BufferedStream::WriteOneByte(uint8_t value) {
  const int32_t pos = Tell();
  if (pos - windowStart == valid && valid < capacity && pos < INT32_MAX) {
    static_cast<uint8_t*>(MemLock(buffer))[valid] = value;
    MemUnlock(buffer);
    SeekWrite(pos + 1);
    valid++;
    dirty = 1;
  } else {
    Write(&value, 1);
  }
}

uint8_t BufferedStream::ReadOneByte() {
  const int32_t pos = Tell();
  const int32_t off = pos - windowStart;
  if (off >= 0 && off < valid) {
    const uint8_t value = static_cast<uint8_t*>(MemLock(buffer))[off];
    MemUnlock(buffer);
    SeekRead(pos + 1);
    return value;
  }
  uint8_t value = 0;
  Read(&value, 1);
  return value;
}

Stream& BufferedStream::WriteChar(int8_t c) {
  WriteOneByte(static_cast<uint8_t>(c));
  return *this;
}

Stream& BufferedStream::WriteByte(uint8_t value) {
  WriteOneByte(value);
  return *this;
}

int8_t BufferedStream::ReadChar() { return static_cast<int8_t>(ReadOneByte()); }

uint8_t BufferedStream::ReadByte() { return ReadOneByte(); }

BufferedStream& BufferedStream::DiscardBuffer() {
  FlushBuffer();
  valid = 0;
  windowStart = 0;
  return *this;
}

BufferedStream& BufferedStream::DropBuffer() {
  dirty = 0;
  return DiscardBuffer();
}

// A failing device write leaves the window dirty, so a later flush tries again.
void BufferedStream::FlushBuffer() {
  if (!dirty) return;
  if (valid > 0) {
    const uint8_t* const bytes = static_cast<uint8_t*>(MemLock(buffer));
    DeviceWrite(windowStart, bytes, valid);
    MemUnlock(buffer);
  }
  dirty = 0;
}

void BufferedStream::TrimBuffer(int32_t position) {
  const int32_t off = position - windowStart;
  if (off < valid) valid = off > 0 ? off : 0;
}

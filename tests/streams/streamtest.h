// Helpers of the stream tests: a buffered stream over an in-memory device that counts its device
// calls, a small streamable class, and reading a byte image back through a fixed stream.
#pragma once

#include "PointerStream.h"
#include "bytes.h"
#include "cstring.h"
#include "qvtest.h"
#include "ubufstrm.h"
#include "ustrmobj.h"

#include <string.h>

#include <string>
#include <vector>

// A device of up to 8 KB in a plain array (no members with destructors: a raise may destroy
// the stream through its frame). Each device call is counted and the last one recorded.
class CountingStream : public BufferedStream {
 public:
  static const int32_t kDeviceCapacity = 8192;

  explicit CountingStream(int32_t bufferSize = 512) : BufferedStream(bufferSize) {}

  QV_DESTROYING_DTOR(CountingStream)
  Stream& Truncate() override {
    TrimBuffer(position);
    FlushBuffer();
    length = position;
    return *this;
  }
  int32_t Tell() override { return position; }
  int32_t Size() override { return length > windowStart + valid ? length : windowStart + valid; }
  Stream& SeekRead(int32_t at) override {
    position = at;
    return *this;
  }
  Stream& SeekWrite(int32_t at) override {
    position = at;
    return *this;
  }
  int32_t DeviceRead(int32_t at, uint8_t* data, int32_t count) override {
    reads++;
    lastAt = at;
    lastCount = count;
    const int32_t available = at < length ? length - at : 0;
    const int32_t n = count < available ? count : available;
    if (n > 0) memcpy(data, device + at, n);
    return n;
  }
  int32_t DeviceWrite(int32_t at, const uint8_t* data, int32_t count) override {
    writes++;
    lastAt = at;
    lastCount = count;
    memcpy(device + at, data, count);
    if (at + count > length) length = at + count;
    return at + count;
  }

  // Puts bytes on the device directly, without counting.
  void Preload(const Bytes& bytes) {
    if (!bytes.empty()) memcpy(device, bytes.data(), bytes.size());  // data() may be null
    length = static_cast<int32_t>(bytes.size());
  }
  void ResetCounts() { reads = writes = lastAt = lastCount = 0; }

  uint8_t device[kDeviceCapacity] = {};
  int32_t length = 0;
  int32_t position = 0;
  int32_t reads = 0;
  int32_t writes = 0;
  int32_t lastAt = 0;
  int32_t lastCount = 0;
};

// A streamable class with an integer and a string, so that its contents exercise both forms.
class TestPoint : public StreamableObject {
 public:
  QV_DESTROYING_DTOR(TestPoint)
  QV_CLASS_NAME("TestPoint", StreamableObject)
  void ReadFrom(Stream& stream) override {
    x = stream.ReadInt32();
    ReadString(stream, label);
  }
  void WriteTo(Stream& stream) override {
    stream.WriteInt32(x);
    WriteString(stream, label);
  }

  static StreamableObject* Create() { return new TestPoint; }
  static void RegisterOnce() {
    static bool done = false;
    if (!done) RegisterStreamable("TestPoint", Create);
    done = true;
  }

  int32_t x = 0;
  CString label;
};

// What the writer produced: the bytes before the fixed stream's position.
inline Bytes Written(PointerStream& stream, const uint8_t* base) {
  return Bytes(base, base + stream.Tell());
}

// Runs a writer against a fixed 1 KB stream and answers the bytes it wrote.
template <typename Writer>
Bytes WriteImage(Writer writer) {
  static uint8_t area[1024];
  PointerStream stream(area, sizeof(area));
  writer(stream);
  return Written(stream, area);
}

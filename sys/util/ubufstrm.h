// BufferedStream: a stream over a device with absolute-position reads and writes, keeping one
// window of the device in a movable memory block and writing it back lazily.
#pragma once

#include "umem.h"
#include "ustream.h"

class BufferedStream : public Stream {
 public:
  // 0: no buffer, every transfer goes to the device. Otherwise at least 512 bytes, rounded up
  // to a multiple of 16. A stream made by new whose buffer is refused is destroyed here, since
  // the derived constructor never runs.
  explicit BufferedStream(int32_t bufferSize);

  QV_DESTROYING_DTOR(BufferedStream)
  QV_RECORDED_NEW(MemAlloc)
  uint8_t* Read(uint8_t* buffer, int32_t count) override;
  Stream& Write(const uint8_t* data, int32_t count) override;
  Stream& WriteChar(int8_t c) override;
  Stream& WriteByte(uint8_t value) override;
  int8_t ReadChar() override;
  uint8_t ReadByte() override;

  // Writes the window back if dirty, then empties it.
  virtual BufferedStream& DiscardBuffer();  // slot 32
  // Throws the window away unwritten.
  virtual BufferedStream& DropBuffer();  // slot 33
  // Absolute read; may return fewer bytes than asked at the end of the device.
  virtual int32_t DeviceRead(int32_t position, uint8_t* buffer, int32_t count) = 0;  // slot 34
  virtual int32_t DeviceWrite(int32_t position, const uint8_t* data,
                              int32_t count) = 0;  // slot 35
  virtual void FlushBuffer();                      // slot 36

  // For truncation: a window that reaches past `position` is cut back to it.
  void TrimBuffer(int32_t position);
  // Gives the buffer back, unwritten: from then on every transfer goes to the device.
  void FreeBuffer();

  MemHandle buffer;     // movable block; locked only while bytes are copied
  int32_t windowStart;  // stream position of the buffer's first byte
  int32_t capacity;     // 0 when there is no buffer
  int32_t valid;        // buffer bytes holding device data or written data
  int32_t dirty;        // the window holds bytes the device has not seen

 protected:
  ~BufferedStream();

 private:
  void FillTail(uint8_t* bytes, int32_t off);
  uint8_t ReadOneByte();
  void WriteOneByte(uint8_t value);
};

static_assert(sizeof(BufferedStream) == 32, "Stream, buffer, window start, capacity, valid, dirty");

// The shared stream operations: typed values, texts, copying and objects, all expressed through
// the Read, Write and position slots of the concrete stream.
#include "ustream.h"

#include "cstring.h"
#include "uformat.h"
#include "umem.h"
#include "uraise.h"
#include "ustring.h"
#include "ustrmobj.h"

#include <stdarg.h>
#include <string.h>

static const char kModule[] = ".\\ustream";

// Class names are stored with a 16-bit length, but the reader takes them into a 256-byte buffer.
static const int32_t kMaxClassName = 255;
static const int32_t kCopyBlockSize = 4096;

// Tell + n, refused when it leaves the int32 range (a crafted skip must not wrap around).
static int32_t OffsetPosition(Stream& stream, int64_t n) {
  const int64_t target = stream.Tell() + n;
  if (target > INT32_MAX || target < INT32_MIN) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, static_cast<int32_t>(n), stream.Tell());
  }
  return static_cast<int32_t>(target);
}

Stream& Stream::CopyFrom(Stream& source, int32_t count, CopyProgress progress, int32_t argument) {
  if (count < 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, count, *this);
  uint8_t* const block = static_cast<uint8_t*>(MemAlloc(kCopyBlockSize));
  QV_TRY(frame) {
    const int32_t chunk = MemSize(block);
    int32_t total = 0;
    while (total < count) {
      const int32_t n = count - total < chunk ? count - total : chunk;
      source.Read(block, n);
      Write(block, n);
      total += n;
      if (progress) {
        progress(static_cast<int32_t>(static_cast<double>(total) / count * 100.0), argument);
      }
    }
  } QV_FINALLY(frame) {
    MemFree(block);
  }
  QV_END_TRY(frame);
  return *this;
}

uint8_t* Stream::Peek(uint8_t* buffer, int32_t count) {
  Read(buffer, count);
  BackRead(count);
  return buffer;
}

Stream& Stream::WriteChar(int8_t c) { return Write(reinterpret_cast<const uint8_t*>(&c), 1); }

Stream& Stream::WriteByte(uint8_t value) { return Write(&value, 1); }

Stream& Stream::WriteInt16(int16_t value) {
  return Write(reinterpret_cast<const uint8_t*>(&value), 2);
}

Stream& Stream::WriteInt32(int32_t value) {
  return Write(reinterpret_cast<const uint8_t*>(&value), 4);
}

Stream& Stream::WriteText(const char* text) {
  if (!text) return *this;
  return Write(reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(strlen(text)));
}

// The text of a handle made by the format engine, written without its NUL; the handle is
// freed also when the write fails.
static Stream& WriteHandleText(Stream& stream, MemHandle handle) {
  if (!handle) return stream;  // an error hook accepted the engine's error
  QV_TRY(frame) {
    const int32_t length = MemHandleSize(handle) - 1;
    stream.Write(static_cast<const uint8_t*>(MemLock(handle)), length);
  } QV_FINALLY(frame) {
    MemUnlock(handle);
    MemFreeHandle(handle);
  }
  QV_END_TRY(frame);
  return stream;
}

Stream& Stream::WriteMessage(int32_t messageId, ...) {
  va_list args;
  va_start(args, messageId);
  void* const handle =
      FormatCore(kFormatToHandle | kFormatMessage | kFormatArgList, nullptr, messageId, args);
  va_end(args);
  return WriteHandleText(*this, static_cast<MemHandle>(handle));
}

Stream& Stream::WriteFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  void* const handle =
      FormatCore(kFormatToHandle | kFormatText | kFormatArgList, nullptr, format, args);
  va_end(args);
  return WriteHandleText(*this, static_cast<MemHandle>(handle));
}

// Values travel in the machine's byte order (little-endian), through the raw transfer slots.
template <typename T>
static T ReadValue(Stream& stream) {
  T value = 0;
  stream.Read(reinterpret_cast<uint8_t*>(&value), sizeof(T));
  return value;
}

template <typename T>
static T PeekValue(Stream& stream) {
  T value = 0;
  stream.Peek(reinterpret_cast<uint8_t*>(&value), sizeof(T));
  return value;
}

int8_t Stream::ReadChar() { return ReadValue<int8_t>(*this); }
uint8_t Stream::ReadByte() { return ReadValue<uint8_t>(*this); }
int16_t Stream::ReadInt16() { return ReadValue<int16_t>(*this); }
int32_t Stream::ReadInt32() { return ReadValue<int32_t>(*this); }
int8_t Stream::PeekChar() { return PeekValue<int8_t>(*this); }
uint8_t Stream::PeekByte() { return PeekValue<uint8_t>(*this); }
int16_t Stream::PeekInt16() { return PeekValue<int16_t>(*this); }
int32_t Stream::PeekInt32() { return PeekValue<int32_t>(*this); }

Stream& Stream::SkipRead(int32_t n) { return SeekRead(OffsetPosition(*this, n)); }

Stream& Stream::SkipWrite(int32_t n) { return SeekWrite(OffsetPosition(*this, n)); }

Stream& Stream::BackRead(int32_t n) {
  const int32_t target = OffsetPosition(*this, -static_cast<int64_t>(n));
  return SeekRead(target < 0 ? 0 : target);
}

Stream& Stream::BackWrite(int32_t n) {
  const int32_t target = OffsetPosition(*this, -static_cast<int64_t>(n));
  return SeekWrite(target < 0 ? 0 : target);
}

// Objects hold objects (a list of lists), and each level of reading or writing them nests a
// few frames on the stack: a crafted stream thousands of levels deep would overflow it. No
// stored form needs more levels than this.
static const int32_t kMaxObjectDepth = 256;
static int32_t gObjectDepth = 0;  // levels of WriteObject and ReadObject under way

// Inside the frame of one level; the frame's clean-up leaves the level again.
static void EnterObjectLevel() {
  if (gObjectDepth >= kMaxObjectDepth) QV_RAISE_RETURN(kErrBadArgument, gObjectDepth);
  gObjectDepth++;
}

Stream& Stream::WriteObject(StreamableObject* object) {
  if (!object) return WriteInt16(0);
  const char* name = object->ClassName();
  const int32_t length = name ? static_cast<int32_t>(strlen(name)) : 0;
  // A name the reader would refuse (or read back as null) must not be written at all: the
  // object's contents behind it could never be found again.
  if (length == 0 || length > kMaxClassName) QV_RAISE_RETURN_VALUE(kErrBadArgument, length, *this);
  volatile int32_t counted = 0;
  QV_TRY(frame) {
    EnterObjectLevel();
    counted = 1;
    WriteInt16(static_cast<int16_t>(length));
    Write(reinterpret_cast<const uint8_t*>(name), length);
    object->WriteTo(*this);
  } QV_FINALLY(frame) {
    if (counted) gObjectDepth--;
  }
  QV_END_TRY(frame);
  return *this;
}

// The factory of the class whose name follows in the stream, given the name's stored length.
// Kept apart from ReadObject so that the name's buffer is not on the stack while the object's
// contents (perhaps more objects) are read.
QV_NOINLINE static StreamableFactory ReadFactory(Stream& stream, int32_t length) {
  char name[kMaxClassName + 1];
  memset(name, 0, sizeof(name));
  stream.Read(reinterpret_cast<uint8_t*>(name), length);
  return FactoryFor(name);
}

// `out` receives the new object before its ReadFrom runs, so that a caller whose read fails
// half-way still holds the object and can destroy it.
Stream& Stream::ReadObject(StreamableObject*& out) {
  out = nullptr;
  const int32_t length = static_cast<uint16_t>(ReadInt16());
  if (length == 0) return *this;
  if (length > kMaxClassName) QV_RAISE_RETURN_VALUE(kErrBadArgument, length, *this);
  volatile int32_t counted = 0;
  QV_TRY(frame) {
    EnterObjectLevel();
    counted = 1;
    const StreamableFactory factory = ReadFactory(*this, length);
    StreamableObject* object = factory ? factory() : nullptr;
    if (!object) QV_RAISE(kErrBadArgument, 0);
    out = object;
    object->ReadFrom(*this);
  } QV_FINALLY(frame) {
    if (counted) gObjectDepth--;
  }
  QV_END_TRY(frame);
  return *this;
}

// The count n includes the terminator and travels as a signed 16-bit value together with n + 1,
// so the longest text that can be written is 32765 characters.
static const int32_t kMaxStreamedCount = 32766;

void WriteString(Stream& stream, const CString& text) {
  if (text.IsEmpty()) {
    stream.WriteInt16(0);
    return;
  }
  const int32_t n = text.Length() + 1;
  if (n > kMaxStreamedCount) QV_RAISE_RETURN(kErrBadArgument, n);
  stream.WriteInt16(static_cast<int16_t>(n + 1));
  stream.WriteChar(static_cast<int8_t>(n & 0xFF));
  stream.Write(reinterpret_cast<const uint8_t*>(text.CStr()), n);
}

void ReadString(Stream& stream, CString& text) {
  text.Empty();
  const int32_t v = stream.ReadInt16();
  if (v == 0) return;
  // v - 1 bytes hold the text and its NUL: at least one character, since the empty string is
  // the 0 alone, and never a negative count.
  if (v < 3) QV_RAISE_RETURN(kErrBadArgument, v);
  stream.SkipRead(1);
  const int32_t count = v - 1;
  char* volatile block = static_cast<char*>(MemAlloc(count));
  QV_TRY(frame) {
    stream.Read(reinterpret_cast<uint8_t*>(block), count);
    // The text's one NUL is its last byte: "a\0b\0" would make a string whose length is not
    // that of its block.
    if (memchr(block, '\0', count) != block + count - 1) QV_RAISE(kErrBadArgument, count);
    text.AdoptText(block);
    block = nullptr;
  } QV_FINALLY(frame) {
    MemFree(block);  // only when reading failed
  }
  QV_END_TRY(frame);
}

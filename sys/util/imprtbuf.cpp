// The import buffer of delimited text files, and the bit helpers that share its module.
#include "imprtbuf.h"

#include "ubits.h"
#include "ufile.h"
#include "uraise.h"

#include <string.h>

static const char kModule[] = ".\\imprtbuf";

namespace {

// Per byte value: its bit count, and the 1-based position of its lowest set bit (0 for 0).
struct ByteBitTables {
  uint8_t count[256];
  uint8_t lowest[256];

  constexpr ByteBitTables() : count(), lowest() {
    for (int value = 1; value < 256; ++value) {
      count[value] = static_cast<uint8_t>(count[value >> 1] + (value & 1));
      lowest[value] = (value & 1) ? 1 : static_cast<uint8_t>(lowest[value >> 1] + 1);
    }
  }
};

constexpr ByteBitTables kByteBits;

}  // namespace

int32_t CountBits(uint32_t value) {
  return kByteBits.count[value & 0xFF] + kByteBits.count[(value >> 8) & 0xFF] +
         kByteBits.count[(value >> 16) & 0xFF] + kByteBits.count[value >> 24];
}

int32_t LowestBit(uint32_t value) {
  if (value & 0xFF) return kByteBits.lowest[value & 0xFF];
  if (value & 0xFF00) return kByteBits.lowest[(value >> 8) & 0xFF] + 8;
  if (value & 0xFF0000) return kByteBits.lowest[(value >> 16) & 0xFF] + 16;
  if (value) return kByteBits.lowest[value >> 24] + 24;
  return 0;
}

namespace {

// How the line cutter treats each byte value.
enum ByteClass : uint8_t { kOrdinary, kLineBreak, kNulByte, kQuote };

struct ByteClassTable {
  uint8_t of[256];
  constexpr ByteClassTable() : of() {
    of[0] = kNulByte;
    of['\r'] = kLineBreak;
    of['\n'] = kLineBreak;
    of['"'] = kQuote;
  }
};

constexpr ByteClassTable kByteClass;

// The quote rule of the line cutter knows TAB and ',' whatever delimiter the table uses later.
inline bool IsFieldSeparator(uint8_t c) { return c == '\t' || c == ','; }

// Nonzero when one of the four bytes of the word is below 14 (NUL, CR, LF and other control
// bytes) or is a double quote: the bytes that may need more than a copy.
inline uint32_t MayHoldStopByte(uint32_t word) {
  const uint32_t quotes = word ^ 0x22222222u;
  return (((word - 0x0E0E0E0Eu) & ~word) | ((quotes - 0x01010101u) & ~quotes)) & 0x80808080u;
}

}  // namespace

ImportBuffer::ImportBuffer() : block(nullptr), lockCount(0) { MemTakeNew(this); }

ImportBuffer::ImportBuffer(const PathName& file, int32_t openFlags) : block(nullptr), lockCount(0) {
  const volatile bool madeByNew = MemTakeNew(this);
  QV_TRY(frame) {
    LoadFile(file, openFlags);
  } QV_ON_ERROR(frame) {
    // The caller's new never sees this buffer, so it is destroyed here and the error goes on.
    // An automatic one is destroyed by its frame.
    if (madeByNew) Dispose(1);
  }
  QV_END_TRY(frame);
}

int32_t ImportBuffer::LoadFile(const PathName& file, int32_t openFlags) {
  FileStream* const stream = new FileStream(file, openFlags | kFileReadOnly);
  volatile int32_t lines = 0;
  QV_TRY(frame) {
    lines = Load(*stream);
  } QV_FINALLY(frame) {
    stream->Destroy();
  }
  QV_END_TRY(frame);
  return lines;
}

ImportBuffer::~ImportBuffer() {
  const int32_t locks = DropLocks();
  MemHandle handle = block;
  block = nullptr;
  MemFreeHandle(handle);
  if (locks != 0) QV_RAISE(kErrBadArgument, locks);
}

void ImportBuffer::Dispose(uint32_t flags) {
  const bool ownsMemory = OwnsMemory();
  const int32_t locks = DropLocks();
  this->~ImportBuffer();
  if ((flags & 1) && ownsMemory) ImportBuffer::operator delete(this);
  if (locks != 0) QV_RAISE(kErrBadArgument, locks);
}

int32_t ImportBuffer::DropLocks() {
  const int32_t locks = lockCount;
  lockCount = 0;
  if (locks != 0 && block) MemUnlock(block);
  return locks;
}

void ImportBuffer::Free() {
  if (lockCount != 0) QV_RAISE_RETURN(kErrBadArgument, lockCount);
  MemFreeHandle(block);
  block = nullptr;
}

int32_t ImportBuffer::Load(Stream& stream) {
  Free();
  if (lockCount != 0) return 0;  // refused, and an error hook accepted the refusal
  const int32_t size = stream.Size();
  // One more byte for the NUL after a last line without a line break.
  if (size < 0 || size == INT32_MAX) QV_RAISE_RETURN_VALUE(kErrBadArgument, size, 0);
  block = MemAllocHandle(size + 1);
  if (!block) return 0;
  volatile int32_t lines = 0;
  QV_TRY(frame) {
    stream.Read(static_cast<uint8_t*>(MemLock(block)), size);
    lines = CutLines(size);
  } QV_ON_ERROR(frame) {
    MemFreeHandle(block);
    block = nullptr;
  }
  QV_END_TRY(frame);
  return lines;
}

// In place, with the write position w never ahead of the read position r: line breaks outside
// quotes become one NUL per run, so no line is empty; the quote flag follows the fields the way
// the table's splitting will see them. Ordinary bytes move four at a time. Leaves the block
// unlocked and shrunk to the lines. Answers their number.
int32_t ImportBuffer::CutLines(int32_t size) {
  uint8_t* const bytes = static_cast<uint8_t*>(*block);
  bytes[size] = '\0';  // a sentinel: ends the scan at the end of the data
  int32_t r = 0;
  int32_t w = 0;
  int32_t lines = 0;
  bool quoted = false;
  for (;;) {
    uint32_t mask = 0;
    while (r + 4 <= size) {
      uint32_t word;
      memcpy(&word, bytes + r, 4);
      mask = MayHoldStopByte(word);
      if (mask) break;
      memcpy(bytes + w, &word, 4);
      r += 4;
      w += 4;
    }
    // The lowest flagged byte is the first that may need more than a copy; those before it are
    // copied one by one, since a whole word could overwrite bytes not yet read.
    if (mask) {
      for (int32_t skip = (LowestBit(mask) - 1) >> 3; skip > 0; skip--) bytes[w++] = bytes[r++];
    }
    const uint8_t c = bytes[r];
    const uint8_t kind = kByteClass.of[c];
    if (kind == kOrdinary) {
      bytes[w++] = c;
      r++;
      continue;
    }
    if (r >= size) break;
    switch (kind) {
      case kNulByte:
        QV_RAISE_RETURN_VALUE(kErrNulInText, r, 0);
      case kLineBreak:
        if (quoted) {
          bytes[w++] = c;
        } else if (w > 0 && bytes[w - 1] != '\0') {
          bytes[w++] = '\0';
          lines++;
        }
        break;
      default:  // a double quote, which stays in the text
        if (quoted) {
          const uint8_t next = r + 1 < size ? bytes[r + 1] : '\0';
          if (r + 1 == size || IsFieldSeparator(next) || next == '\r' || next == '\n') {
            quoted = false;
          }
        } else if (w == 0 || bytes[w - 1] == '\0' || IsFieldSeparator(bytes[w - 1])) {
          quoted = true;
        }
        bytes[w++] = c;
        break;
    }
    r++;
  }
  if (w > 0 && bytes[w - 1] != '\0') {
    bytes[w++] = '\0';
    lines++;
  }
  MemUnlock(block);
  MemReallocHandle(block, w);
  return lines;
}

char* ImportBuffer::At(int32_t offset) {
  if (offset < 0 || offset >= Size()) QV_RAISE_RETURN_VALUE(kErrBadArgument, offset, nullptr);
  return static_cast<char*>(*block) + offset;
}

void ImportBuffer::Lock() {
  if (lockCount++ == 0 && block) MemLock(block);
}

void ImportBuffer::Unlock() {
  if (lockCount == 0) QV_RAISE_RETURN(kErrBadArgument, 0);
  if (--lockCount == 0 && block) MemUnlock(block);
}

int32_t ImportBuffer::Size() const { return block ? MemHandleSize(block) : 0; }

ImportLineIterator::ImportLineIterator(ImportBuffer& buffer)
    : buffer(buffer), offset(0), limit(buffer.Size()) {}

int32_t ImportLineIterator::Next() {
  if (offset >= limit) return -1;
  const int32_t line = offset;
  const char* const text = buffer.At(line);
  const void* end = memchr(text, '\0', limit - line);
  offset = end ? line + static_cast<int32_t>(static_cast<const char*>(end) - text) + 1 : limit;
  return line;
}

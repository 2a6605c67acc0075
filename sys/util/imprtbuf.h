// The import buffer of delimited text files; its module also defines the bit helpers (ubits.h).
#pragma once

#include "ExceptHandler.h"
#include "umem.h"
#include "uraise.h"

class PathName;
class Stream;

// A delimited text file held whole in one movable block and cut into lines in place: each line
// ends with one NUL, no line is empty, and a double-quoted field keeps its line breaks.
//   a,"b<LF>c"<CR><LF><CR><LF>d   ->   a,"b<LF>c"<NUL>d<NUL>
class ImportBuffer : public UnwindObject {
 public:
  // Without a block; Load fills it.
  ImportBuffer();
  // Opens the file read-only (the flags plus 0x01) and loads it; the stream is destroyed in
  // every case. A buffer made by new that fails here is destroyed.
  ImportBuffer(const PathName& file, int32_t openFlags);
  ImportBuffer(const ImportBuffer&) = delete;
  ImportBuffer& operator=(const ImportBuffer&) = delete;
  // 1008 while locked (the block is freed first).
  ~ImportBuffer();

  // Slot 0: a buffer destroyed while locked is destroyed and freed all the same, and the 1008
  // is raised after that.
  void Dispose(uint32_t flags) override;
  QV_RECORDED_NEW(MemAlloc)

  // Opens the file read-only (the flags plus 0x01) and loads it, as the constructor does.
  // Answers the number of lines.
  int32_t LoadFile(const PathName& file, int32_t openFlags);
  // Reads the stream's Size bytes in one transfer and cuts them into lines; answers their
  // number. 1195 for a NUL byte; after any error the buffer has no block. 1008 while locked.
  int32_t Load(Stream& stream);
  // The byte at offset of the block; 1008 unless 0 <= offset < Size. Valid while locked.
  char* At(int32_t offset);
  // Nested; the block is locked while the count is above 0, so that At pointers stay valid.
  void Lock();
  // 1008 without a Lock.
  void Unlock();
  int32_t LockCount() const { return lockCount; }
  // Bytes of the block (every line with its NUL); 0 without a block.
  int32_t Size() const;
  // Frees the block; 1008 while locked.
  void Free();
  // Unlocks the block whatever the count, for destruction; answers the count it found.
  int32_t DropLocks();

  MemHandle block;  // null, or the lines
  int32_t lockCount;

 private:
  int32_t CutLines(int32_t size);
};

static_assert(sizeof(ImportBuffer) == 20, "UnwindObject, block, lock count");

// The offsets of the lines of a buffer, first to last:
//   ImportLineIterator lines(buffer);
//   for (int32_t at = lines.Next(); at >= 0; at = lines.Next()) ...
class ImportLineIterator {
 public:
  explicit ImportLineIterator(ImportBuffer& buffer);
  // The offset of the next line, or -1 after the last.
  int32_t Next();

 private:
  ImportBuffer& buffer;
  int32_t offset;
  int32_t limit;
};

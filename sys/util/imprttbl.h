// ImportTable: random access by line and field to a delimited text file, its cells split in
// place inside one ImportBuffer and indexed by offset in a CTable.
#pragma once

#include "ctable.h"
#include "imprtbuf.h"

// Option bits.
enum ImportOption : int32_t {
  kImportBackslashProtects = 0x01,  // a '\' makes the next character ordinary
};

// The buffer of an ImportTable. The table is a plain class, so in automatic storage only this
// embedded buffer registers with the frame: destroying it, as unwinding does, destroys the
// whole table (its cells too) and never frees memory, which is the table's or its owner's.
class ImportTableBuffer : public ImportBuffer {
 public:
  ImportTableBuffer() = default;

  void Dispose(uint32_t flags) override;
};

static_assert(sizeof(ImportTableBuffer) == sizeof(ImportBuffer), "no fields of its own");

// The table's column k is line k and its row l is field l; a cell holds the offset of the
// field's first character in the buffer, or -1 when the line has no such field.
//   x,y,<LF>z   ->   line 0: "x" "y" ""   line 1: "z" (absent) (absent)
class ImportTable : public RootObject {
 public:
  // Lines times the widest line's fields: a larger table is refused with 1008 before it is
  // built (a few kilobytes of crafted lines would otherwise take hundreds of megabytes).
  static const int32_t kMaxCells = 16 * 1024 * 1024;

  // Reads the file (opened read-only: the flags plus 0x01) and splits every line at the
  // delimiter. A table made by new that fails here is destroyed.
  ImportTable(const PathName& file, char delimiter, int32_t options, int32_t openFlags);
  ImportTable(const ImportTable&) = delete;
  ImportTable& operator=(const ImportTable&) = delete;
  ~ImportTable();

  // Slot 0: a table destroyed while locked is destroyed and freed all the same, and the 1008
  // of its buffer is raised after that.
  void Dispose(uint32_t flags) override;
  QV_RECORDED_NEW(MemAlloc)

  int32_t LineCount() const;
  // The number of fields of the widest line; at least 1 once the table is built.
  int32_t FieldCount() const;
  // The field's text up to its NUL, "" for an absent field; valid while the table is locked.
  // 1008 without a buffer or for a line or field out of range.
  const char* Cell(int32_t line, int32_t field);
  // Cell without one leading and one trailing double quote: "b,c" -> b,c with length 3. The
  // buffer is not changed, so the text is not terminated at `length`.
  const char* CellText(int32_t line, int32_t field, int32_t* length);
  const char* CellText(int32_t line, int32_t field, int32_t& length) {
    return CellText(line, field, &length);
  }
  void Lock() { buffer.Lock(); }
  void Unlock() { buffer.Unlock(); }
  int32_t LockCount() const { return buffer.LockCount(); }

  ImportTableBuffer buffer;  // follows the virtual-table pointer
  CTable* cells;             // owned; null only while the table is built
  char delimiter;
  int32_t options;

 private:
  // lineCount: as the buffer's load answered it.
  void Split(int32_t lineCount);
};

static_assert(sizeof(ImportTable) == 4 + sizeof(ImportBuffer) + 12,
              "vtable, buffer, cells, delimiter, options");

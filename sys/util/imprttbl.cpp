// ImportTable: the lines of an ImportBuffer split into fields in place, indexed by a CTable.
#include "imprttbl.h"

#include "uguard.h"
#include "uraise.h"

#include <string.h>

static const char kModule[] = ".\\imprttbl";

static const char kAbsentField[] = "";

ImportTable::ImportTable(const PathName& file, char delimiter, int32_t options, int32_t openFlags)
    : cells(nullptr), delimiter(delimiter), options(options) {
  const volatile bool madeByNew = MemTakeNew(this);
  QV_TRY(frame) {
    const int32_t lines = buffer.LoadFile(file, openFlags);
    cells = new CTable(0, 0, -1);
    Split(lines);
  } QV_ON_ERROR(frame) {
    // Nothing the table holds outlives a failed construction; the caller's new never sees a
    // table made by new, so it is destroyed here, and the error goes on.
    RootObject::Destroy(cells);
    cells = nullptr;
    buffer.Free();
    if (madeByNew) {
      this->~ImportTable();
      operator delete(this);
    }
  }
  QV_END_TRY(frame);
}

ImportTable::~ImportTable() {
  RootObject::Destroy(cells);
  cells = nullptr;
}

void ImportTable::Dispose(uint32_t flags) {
  const int32_t locks = buffer.DropLocks();
  this->~ImportTable();
  if (flags & 1) ImportTable::operator delete(this);
  if (locks != 0) QV_RAISE(kErrBadArgument, locks);
}

// Reached only through the frame that the buffer of an automatic table registered with.
void ImportTableBuffer::Dispose(uint32_t) {
  ImportTable* const table = reinterpret_cast<ImportTable*>(reinterpret_cast<void**>(this) - 1);
  const int32_t locks = DropLocks();
  table->~ImportTable();
  if (locks != 0) QV_RAISE(kErrBadArgument, locks);
}

int32_t ImportTable::LineCount() const { return cells ? cells->ColumnCount() : 0; }

int32_t ImportTable::FieldCount() const { return cells ? cells->RowCount() : 0; }

const char* ImportTable::Cell(int32_t line, int32_t field) {
  if (!buffer.block || !cells) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, kAbsentField);
  const int32_t* offset = cells->Cell(line, field);
  return !offset || *offset < 0 ? kAbsentField : buffer.At(*offset);
}

const char* ImportTable::CellText(int32_t line, int32_t field, int32_t* length) {
  const char* text = Cell(line, field);
  int32_t count = static_cast<int32_t>(strlen(text));
  if (count > 0 && text[0] == '"') {
    text++;
    count--;
  }
  if (count > 0 && text[count - 1] == '"') count--;
  if (length) *length = count;
  return text;
}

namespace {

// Field rows whose cells the splitter writes through pointers; wider lines use the table.
const int32_t kCachedRows = 64;

// Nonzero when one of the four bytes of the word is 0; the lowest flagged byte is the first 0.
inline uint32_t HasZeroByte(uint32_t word) { return (word - 0x01010101u) & ~word & 0x80808080u; }

// The index 0..3 of the lowest byte flagged in a nonzero mask made of HasZeroByte results.
inline int32_t FirstFlaggedByte(uint32_t mask) {
  return (mask & 0x80u) ? 0 : (mask & 0x8000u) ? 1 : (mask & 0x800000u) ? 2 : 3;
}

inline uint32_t LoadWord(const void* bytes) {
  uint32_t word;
  memcpy(&word, bytes, 4);
  return word;
}

// Cuts the lines of a locked buffer into fields and stores their offsets in the cell table.
// The cells of the first field rows are written through pointers, taken afresh whenever a row
// is added: adding allocates, which may move the blocks of the rows (and of an unlocked
// buffer, so the line's text is taken afresh too).
class FieldSplitter {
 public:
  FieldSplitter(ImportTable& table, int32_t size)
      : buffer(table.buffer),
        cells(*table.cells),
        size(size),
        delimiter(table.delimiter),
        protect((table.options & kImportBackslashProtects) != 0),
        delimiters(0x01010101u * static_cast<uint8_t>(table.delimiter)),
        // Without protection the backslash test repeats the quote test.
        backslashes(0x01010101u * static_cast<uint8_t>(protect ? '\\' : '"')),
        base(nullptr),
        cachedRows(0) {
    memset(stops, 0, sizeof(stops));
    stops[0] = 1;
    stops[static_cast<uint8_t>(delimiter)] = 1;
    stops[static_cast<uint8_t>('"')] = 1;
    if (protect) stops[static_cast<uint8_t>('\\')] = 1;
    TakeRowPointers();
    TakeBase();
  }

  int32_t SplitLine(int32_t line, int32_t lineOffset);
  // 1008 when the lines times the widest line's fields pass ImportTable::kMaxCells.
  void CheckCellCount(int32_t lineCount);

 private:
  template <bool kStore>
  int32_t WalkLine(int32_t line, int32_t lineOffset, int32_t* fields);
  // Flags the stop bytes, which the field walk must look at: NUL, delimiter, quote and the
  // protecting backslash.
  uint32_t StopBytes(uint32_t word) const {
    return HasZeroByte(word) | HasZeroByte(word ^ delimiters) | HasZeroByte(word ^ 0x22222222u) |
           HasZeroByte(word ^ backslashes);
  }
  int32_t NextStop(const char* text, int32_t i, int32_t available) const;
  // Answers whether a field row was added.
  bool StoreField(int32_t line, int32_t field, int32_t offset);
  void TakeRowPointers();
  void TakeBase() { base = size > 0 ? buffer.At(0) : nullptr; }

  ImportBuffer& buffer;
  CTable& cells;
  const int32_t size;
  const char delimiter;
  const bool protect;
  const uint32_t delimiters;
  const uint32_t backslashes;
  uint8_t stops[256];  // 1 for each stop byte
  char* base;          // the buffer's first byte
  int32_t cachedRows;
  int32_t* rowCells[kCachedRows];
};

void FieldSplitter::TakeRowPointers() {
  cachedRows = cells.RowCount() < kCachedRows ? cells.RowCount() : kCachedRows;
  for (int32_t l = 0; l < cachedRows; l++) {
    CArray* row = *static_cast<CArray**>(cells.rows.ElementAt(l));
    rowCells[l] = reinterpret_cast<int32_t*>(row->Block());
  }
}

// A field row holds a cell for every line: the row that would take the table past its bound is
// refused before it is allocated, so a few crafted lines cannot claim the memory of millions.
bool FieldSplitter::StoreField(int32_t line, int32_t field, int32_t offset) {
  const bool added = field == cells.RowCount();
  if (added) {
    if (static_cast<int64_t>(field + 1) * cells.ColumnCount() > ImportTable::kMaxCells) {
      QV_RAISE_RETURN_VALUE(kErrBadArgument, field + 1, false);
    }
    cells.InsertRows(field, 1, -1);
    TakeRowPointers();
  }
  if (field < cachedRows && line < cells.ColumnCount()) {
    rowCells[field][line] = offset;
  } else {
    cells.Set(line, field, offset);
  }
  return added;
}

// The index of the first stop byte at or after i. Whole words only inside the block: the
// line's NUL may be its last byte.
int32_t FieldSplitter::NextStop(const char* text, int32_t i, int32_t available) const {
  for (; i + 8 <= available; i += 8) {
    const uint32_t low = StopBytes(LoadWord(text + i));
    if (low) return i + FirstFlaggedByte(low);
    const uint32_t high = StopBytes(LoadWord(text + i + 4));
    if (high) return i + 4 + FirstFlaggedByte(high);
  }
  while (!stops[static_cast<uint8_t>(text[i])]) i++;
  return i;
}

// Cuts one line at each delimiter that is outside a quoted field and not protected:
//   a,"b,c",d   ->   a<NUL>"b,c"<NUL>d     (fields at 0, 2 and 8)
//   a\,b,c      ->   a\,b<NUL>c            (with backslash protection)
// A quote opens a field when it is the field's first character and closes before a delimiter
// or the line's end. Answers the offset of the next line.
int32_t FieldSplitter::SplitLine(int32_t line, int32_t lineOffset) {
  int32_t fields = 0;
  return WalkLine<true>(line, lineOffset, &fields);
}

// The walk of SplitLine, storing the fields or (kStore false) only counting them, the buffer
// left as it is. *fields: the line's number of fields, 0 for an empty line.
template <bool kStore>
int32_t FieldSplitter::WalkLine(int32_t line, int32_t lineOffset, int32_t* fields) {
  char* text = base + lineOffset;
  *fields = 0;
  if (text[0] == '\0') return lineOffset + 1;
  const int32_t available = size - lineOffset;
  int32_t i = 0;
  int32_t field = 0;
  int32_t fieldStart = 0;
  bool delimiterSeen = false;
  bool quoted = false;
  for (;;) {
    i = NextStop(text, i, available);
    const char c = text[i];
    if (c == '\0') break;
    if (!quoted && c == delimiter) {
      if (kStore) {
        if (StoreField(line, field, lineOffset + fieldStart)) {
          TakeBase();
          text = base + lineOffset;
        }
        text[i] = '\0';
      }
      delimiterSeen = true;
      fieldStart = i + 1;
      field++;
    } else if (c == '"') {
      if (quoted) {
        const char next = text[i + 1];
        if (next == delimiter || next == '\0') quoted = false;
      } else if (i == fieldStart) {
        quoted = true;
      }
    } else if (c == '\\' && protect && text[i + 1] != '\0') {
      i++;  // the protected character is never a delimiter or a quote
    }
    i++;
  }
  // A line ending in a delimiter has an empty last field; a line without any has one field.
  if (fieldStart < i || delimiterSeen) {
    if (kStore) StoreField(line, field, lineOffset + fieldStart);
    field++;
  }
  *fields = field;
  return lineOffset + i + 1;
}

// Every field but a line's last takes at least its delimiter, so lines times the buffer's size
// bounds the cells. A small buffer past that is walked once more to count its fields, so that
// a few crafted lines are refused before any row is allocated; in a large one, StoreField
// refuses the row that would pass the bound, without a second walk over every file.
void FieldSplitter::CheckCellCount(int32_t lineCount) {
  const int32_t kCountedBufferSize = 4 * 1024 * 1024;
  if (static_cast<int64_t>(lineCount) * size <= ImportTable::kMaxCells) return;
  if (size > kCountedBufferSize) return;
  int32_t widest = 0;
  int32_t line = 0;
  for (int32_t at = 0; at < size; line++) {
    int32_t fields = 0;
    at = WalkLine<false>(line, at, &fields);
    if (fields > widest) widest = fields;
  }
  if (static_cast<int64_t>(lineCount) * widest > ImportTable::kMaxCells) {
    QV_RAISE_RETURN(kErrBadArgument, widest);
  }
}

}  // namespace

// Every line gets its column before any is split: the result is the same as adding one column
// per line, without visiting every field row once per line. The lines are walked as the line
// iterator gives them, each one starting behind the NUL that ends the one before.
void ImportTable::Split(int32_t lineCount) {
  cells->InsertRows(0, 1, -1);
  TLockGuard<ImportBuffer> lock(buffer);
  const int32_t size = buffer.Size();
  // Every line ends with a NUL, so that no walk along a line leaves the block.
  if (size > 0 && *buffer.At(size - 1) != '\0') QV_RAISE(kErrBadArgument, size);
  FieldSplitter(*this, size).CheckCellCount(lineCount);
  cells->InsertColumns(0, lineCount, -1);
  FieldSplitter splitter(*this, size);
  int32_t line = 0;
  for (int32_t at = 0; at < size; line++) at = splitter.SplitLine(line, at);
}

// CTable: rows of 32-bit cells, each row a heap CArray owned by the table.
#include "ctable.h"

#include "uraise.h"

static const char kModule[] = ".\\ctable";

static void FillCells(CArray* row, int32_t from, int32_t n, int32_t value) {
  int32_t* cells = reinterpret_cast<int32_t*>(row->Block());
  for (int32_t i = from; i < from + n; i++) cells[i] = value;
}

CTable::CTable(int32_t columnCount, int32_t rowCount, int32_t initial)
    : rows(sizeof(CArray*)), columns(0) {
  const volatile bool madeByNew = MemTakeNew(this);
  QV_TRY(frame) {
    if (rowCount < 0 || columnCount < 0) QV_RAISE(kErrBadArgument, rowCount);
    columns = columnCount;
    if (rowCount > 0) InsertRows(0, rowCount, initial);
  } QV_ON_ERROR(frame) {
    // Nothing the table took outlives the failure; the caller's new never sees a table made
    // by new, so its memory goes too. The error goes on.
    this->~CTable();
    if (madeByNew) operator delete(this);
  }
  QV_END_TRY(frame);
}

CTable::~CTable() { DeleteRows(0, RowCount()); }

void CTable::InsertRows(int32_t at, int32_t n, int32_t initial) {
  // Checked before anything is built: the undo below could not delete rows around a bad place.
  if (at < 0 || at > RowCount() || n < 0) QV_RAISE_RETURN(kErrBadArgument, at);
  volatile int32_t inserted = 0;
  CArray* volatile building = nullptr;
  QV_TRY(frame) {
    while (inserted < n) {
      building = new CArray(sizeof(int32_t));
      building->SetSize(columns);
      FillCells(building, 0, columns, initial);
      *static_cast<CArray**>(rows.InsertAt(at + inserted, 1)) = building;
      building = nullptr;
      inserted = inserted + 1;
    }
  } QV_ON_ERROR(frame) {
    RootObject::Destroy(building);
    DeleteRows(at, inserted);
  }
  QV_END_TRY(frame);
}

struct ColumnInsertion {
  int32_t at;
  int32_t n;
  int32_t initial;
  volatile int32_t done;  // rows that received their cells; read after an error arrived
};

static int32_t InsertCells(void* element, void* context) {
  ColumnInsertion* insertion = static_cast<ColumnInsertion*>(context);
  CArray* row = *static_cast<CArray**>(element);
  row->InsertAt(insertion->at, insertion->n);
  FillCells(row, insertion->at, insertion->n, insertion->initial);
  insertion->done = insertion->done + 1;
  return 1;
}

void CTable::InsertColumns(int32_t at, int32_t n, int32_t initial) {
  // Checked before any row changes, so that bad arguments cannot leave rows of unequal length.
  if (at < 0 || at > columns || n < 0 || n > 0x7FFFFFFF - columns) {
    QV_RAISE_RETURN(kErrBadArgument, at);
  }
  ColumnInsertion insertion = {at, n, initial, 0};
  QV_TRY(frame) {
    rows.ForEach(InsertCells, &insertion);
    columns += n;
  } QV_ON_ERROR(frame) {
    // A row whose growth was refused kept its cells; the rows before it give theirs back.
    // Shrinking a block happens in place, so the undo itself cannot fail for want of memory.
    for (int32_t i = insertion.done - 1; i >= 0; i--) Row(i)->RemoveAt(at, n);
  }
  QV_END_TRY(frame);
}

void CTable::SpreadLastColumns(int32_t n, const int32_t* places) {
  if (n < 0 || n > columns) QV_RAISE_RETURN(kErrBadArgument, n);
  for (int32_t j = 0; j < n; j++) {
    const int32_t least = j > 0 ? places[j - 1] + 1 : 0;
    if (places[j] < least || places[j] > columns - n + j) QV_RAISE_RETURN(kErrBadArgument, j);
  }
  if (n == 0) return;
  for (int32_t r = 0; r < RowCount(); r++) {
    int32_t* const cells = reinterpret_cast<int32_t*>(Row(r)->Block());
    const int32_t fill = cells[columns - n];
    // From the end: each kept cell moves right by the number of new columns after it.
    int32_t kept = columns - n - 1;
    for (int32_t k = columns - 1, j = n - 1; j >= 0; k--) {
      if (k == places[j]) {
        cells[k] = fill;
        j--;
      } else {
        cells[k] = cells[kept--];
      }
    }
  }
}

void CTable::DeleteRows(int32_t at, int32_t n) {
  // Checked before any row is destroyed: a range that failed half way would leave pointers to
  // destroyed rows behind.
  if (at < 0 || n < 0 || n > RowCount() - at) QV_RAISE_RETURN(kErrBadArgument, at);
  for (int32_t i = at + n - 1; i >= at; i--) RootObject::Destroy(Row(i));
  rows.RemoveAt(at, n);
}

int32_t* CTable::Cell(int32_t column, int32_t row) const {
  CArray* const cells = Row(row);
  return cells ? static_cast<int32_t*>(cells->ElementAt(column)) : nullptr;
}

int32_t CTable::Get(int32_t column, int32_t row) const {
  const int32_t* cell = Cell(column, row);
  return cell ? *cell : 0;
}

void CTable::Set(int32_t column, int32_t row, int32_t value) {
  if (int32_t* cell = Cell(column, row)) *cell = value;
}

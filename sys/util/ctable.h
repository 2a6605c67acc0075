// CTable: a growable two-dimensional table of 32-bit integers, one CArray per row.
#pragma once

#include "carray.h"

class CTable : public RootObject {
 public:
  // 1008 for negative rows or columns. A table made by new that fails here is destroyed.
  CTable(int32_t columns, int32_t rows, int32_t initial);
  CTable(const CTable&) = delete;
  CTable& operator=(const CTable&) = delete;
  ~CTable();

  QV_DESTROYING_DTOR(CTable)
  QV_RECORDED_NEW(MemAlloc)

  // n rows of `columns` cells set to initial, at at, at + 1, ...; on an error part way the rows
  // this call inserted are deleted again before the error passes on. 1008 unless
  // 0 <= at <= RowCount and n >= 0.
  void InsertRows(int32_t at, int32_t n, int32_t initial);
  // Opens n cells at column at in every row: in all of them or, when an error stops it part
  // way, in none, so that every row keeps `columns` cells.
  void InsertColumns(int32_t at, int32_t n, int32_t initial);
  // Moves the last n columns, freshly inserted and all holding one value, to the ascending
  // columns of `places`, the other columns keeping their order: n columns inserted at the end
  // and spread cost one pass over each row instead of one move of its tail per column. Takes
  // no memory; 1008 for places that are not ascending within the columns.
  void SpreadLastColumns(int32_t n, const int32_t* places);
  void DeleteRows(int32_t at, int32_t n);

  int32_t RowCount() const { return rows.Count(); }
  int32_t ColumnCount() const { return columns; }
  // Out-of-range indexes are 1008; when an error hook accepts it, Get answers 0 and Set writes
  // nothing.
  int32_t Get(int32_t column, int32_t row) const;
  void Set(int32_t column, int32_t row, int32_t value);
  // The cell itself, or null for indexes outside the table whose 1008 an error hook accepted.
  int32_t* Cell(int32_t column, int32_t row) const;

  CArray rows;
  int32_t columns;

 private:
  // Null for a row outside the table whose 1008 an error hook accepted.
  CArray* Row(int32_t row) const {
    CArray* const* place = static_cast<CArray* const*>(rows.ElementAt(row));
    return place ? *place : nullptr;
  }
};

static_assert(sizeof(CTable) == 4 + sizeof(CArray) + 4, "vtable, rows, columns");

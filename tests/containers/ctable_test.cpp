// CTable: rows of integer cells, inserting columns into every row, deleting rows, and the undo
// of a row insertion that fails part way.
#include "ctable.h"

#include "containertest.h"

namespace {

std::vector<std::vector<int32_t>> Cells(const CTable& table) {
  std::vector<std::vector<int32_t>> rows;
  for (int32_t r = 0; r < table.RowCount(); r++) {
    std::vector<int32_t> row;
    for (int32_t c = 0; c < table.ColumnCount(); c++) row.push_back(table.Get(c, r));
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

class CTableTest : public ContainerTest {};

TEST_F(CTableTest, RowsOfCellsAndColumnsOpenedInEveryRow) {
  CTable table(3, 2, -1);
  EXPECT_EQ(table.RowCount(), 2);
  EXPECT_EQ(table.ColumnCount(), 3);
  EXPECT_EQ(Cells(table), (std::vector<std::vector<int32_t>>{{-1, -1, -1}, {-1, -1, -1}}));
  table.Set(2, 1, 42);
  table.InsertColumns(1, 2, 0);
  EXPECT_EQ(table.ColumnCount(), 5);
  EXPECT_EQ(Cells(table),
            (std::vector<std::vector<int32_t>>{{-1, 0, 0, -1, -1}, {-1, 0, 0, -1, 42}}));

  const struct {
    int32_t column, row;
  } outside[] = {{5, 0}, {-1, 0}, {0, 2}, {0, -1}};
  for (const auto& c : outside) {
    EXPECT_EQ(CaughtCode([&] { table.Get(c.column, c.row); }), 1008)
        << "Get(" << c.column << ", " << c.row << ")";
    EXPECT_EQ(CaughtCode([&] { table.Set(c.column, c.row, 1); }), 1008)
        << "Set(" << c.column << ", " << c.row << ")";
  }
  for (int32_t at : {-1, 6}) {
    EXPECT_EQ(CaughtCode([&] { table.InsertColumns(at, 1, 0); }), 1008) << "at " << at;
  }
  EXPECT_EQ(CaughtCode([&] { table.InsertColumns(0, -1, 0); }), 1008);
  EXPECT_EQ(table.ColumnCount(), 5);
  EXPECT_EQ(table.rows.lockCount, 0);
}

TEST_F(CTableTest, RowsAreInsertedAndDeletedInPlace) {
  const int32_t before = LivePieces();
  {
    CTable table(2, 0, 0);
    EXPECT_EQ(table.RowCount(), 0);
    table.InsertRows(0, 2, 1);
    table.InsertRows(1, 2, 7);
    EXPECT_EQ(Cells(table), (std::vector<std::vector<int32_t>>{{1, 1}, {7, 7}, {7, 7}, {1, 1}}));
    table.Set(0, 2, 9);
    table.DeleteRows(1, 1);
    EXPECT_EQ(Cells(table), (std::vector<std::vector<int32_t>>{{1, 1}, {9, 7}, {1, 1}}));
    const struct {
      int32_t at, n;
    } bad[] = {{2, 2}, {-1, 1}, {0, -1}, {4, 0}};
    for (const auto& c : bad) {
      EXPECT_EQ(CaughtCode([&] { table.DeleteRows(c.at, c.n); }), 1008)
          << "DeleteRows(" << c.at << ", " << c.n << ")";
    }
    EXPECT_EQ(table.RowCount(), 3);
    table.DeleteRows(0, table.RowCount());
    EXPECT_EQ(table.RowCount(), 0);
    EXPECT_EQ(table.ColumnCount(), 2);
    table.InsertRows(0, 3, 5);
  }
  EXPECT_EQ(LivePieces(), before) << "the table owns its rows";
}

TEST_F(CTableTest, NegativeSizesAreRefusedAndAFailedHeapTableIsFreed) {
  const int32_t before = LivePieces();
  for (auto sizes : {std::make_pair(-1, 2), std::make_pair(2, -1)}) {
    EXPECT_EQ(CaughtCode([&] { new CTable(sizes.first, sizes.second, 0); }), 1008)
        << sizes.first << " columns, " << sizes.second << " rows";
  }
  EXPECT_EQ(LivePieces(), before);
}

TEST_F(CTableTest, AFailedRowInsertionIsUndone) {
  CTable table(4, 2, 3);
  // Leaves the row array exactly as long as its rows, as an undo leaves it.
  table.InsertRows(2, 1, 0);
  table.DeleteRows(2, 1);
  const int32_t before = LivePieces();
  // Each row takes a handle for its cells: the third new row cannot get one.
  manager->RefuseNth(3, FailingMemMgr::kHandle);
  EXPECT_EQ(CaughtCode([&] { table.InsertRows(1, 5, 0); }), 1058);
  EXPECT_EQ(Cells(table), (std::vector<std::vector<int32_t>>{{3, 3, 3, 3}, {3, 3, 3, 3}}));
  // The row objects too: the second new row object is refused.
  manager->RefuseNth(2, FailingMemMgr::kObject);
  EXPECT_EQ(CaughtCode([&] { table.InsertRows(0, 3, 0); }), 1058);
  EXPECT_EQ(table.RowCount(), 2);
  EXPECT_EQ(LivePieces(), before);

  // A heap table whose constructor fails this way is freed with its rows.
  const int32_t empty = LivePieces();
  manager->RefuseNth(2, FailingMemMgr::kHandle);
  EXPECT_EQ(CaughtCode([&] { new CTable(4, 3, 0); }), 1058);
  EXPECT_EQ(LivePieces(), empty);
}

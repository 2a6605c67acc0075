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

// Found in review: a column insertion refused for one row left the rows before it a cell
// longer, so the translation table's keys read each other's texts. At every refusal the rows
// keep their cells, and the insertion goes through once nothing is refused.
TEST_F(CTableTest, ColumnInsertionIsAllOrNothing) {
  CTable table(3, 0, 0);
  // Rows of unequal capacity: the first two have room from an earlier growth, the last not.
  table.InsertRows(0, 2, 0);
  table.InsertColumns(3, 1, 0);
  table.InsertRows(2, 2, 0);
  for (int32_t r = 0; r < table.RowCount(); r++) {
    for (int32_t c = 0; c < table.ColumnCount(); c++) table.Set(c, r, 10 * r + c);
  }
  const auto original = Cells(table);
  const int32_t before = LivePieces();
  SweepRefusals(
      *manager, [&] { table.InsertColumns(1, 2, -1); },
      [&](int32_t n, int32_t code) {
        if (code == 0) return;
        EXPECT_EQ(code, 1058) << "refusal " << n;
        EXPECT_EQ(table.ColumnCount(), 4) << "refusal " << n;
        for (int32_t r = 0; r < table.RowCount(); r++) {
          EXPECT_EQ((*static_cast<CArray**>(table.rows.ElementAt(r)))->Count(), 4)
              << "refusal " << n << ", row " << r;
        }
        EXPECT_EQ(Cells(table), original) << "refusal " << n;
        EXPECT_EQ(LivePieces(), before) << "refusal " << n;
      });
  EXPECT_EQ(Cells(table), (std::vector<std::vector<int32_t>>{{0, -1, -1, 1, 2, 3},
                                                             {10, -1, -1, 11, 12, 13},
                                                             {20, -1, -1, 21, 22, 23},
                                                             {30, -1, -1, 31, 32, 33}}));
}

TEST_F(CTableTest, RowInsertionRefusedAtEveryAllocationLeavesTheTable) {
  CTable table(5, 2, 7);
  const auto original = Cells(table);
  const int32_t before = LivePieces();
  const int32_t rounds = SweepRefusals(
      *manager, [&] { table.InsertRows(1, 3, 0); },
      [&](int32_t n, int32_t code) {
        if (code == 0) return;
        EXPECT_EQ(code, 1058) << "refusal " << n;
        EXPECT_EQ(Cells(table), original) << "refusal " << n;
        EXPECT_EQ(LivePieces(), before) << "refusal " << n;
      });
  EXPECT_GT(rounds, 3);
  EXPECT_EQ(table.RowCount(), 5);

  // A table made by new is freed with its rows at every refusal.
  const int32_t empty = LivePieces();
  CTable* made = nullptr;
  SweepRefusals(
      *manager, [&] { made = new CTable(4, 3, 1); },
      [&](int32_t n, int32_t code) {
        if (code != 0) {
          EXPECT_EQ(LivePieces(), empty) << "refusal " << n;
        }
      });
  EXPECT_EQ(Cells(*made), (std::vector<std::vector<int32_t>>(3, {1, 1, 1, 1})));
  made->Destroy();
  EXPECT_EQ(LivePieces(), empty);
}

// Found in review: a place outside 0..RowCount raised in the undo, before the row under
// construction was destroyed.
TEST_F(CTableTest, RowsInsertedOutsideTheTableAreRefusedWithoutALeak) {
  CTable table(2, 3, 0);
  const int32_t before = LivePieces();
  const struct {
    int32_t at, n;
  } bad[] = {{4, 1}, {-1, 1}, {100, 2}, {0, -1}};
  for (const auto& c : bad) {
    EXPECT_EQ(CaughtCode([&] { table.InsertRows(c.at, c.n, 0); }), 1008)
        << "InsertRows(" << c.at << ", " << c.n << ")";
    EXPECT_EQ(table.RowCount(), 3);
    EXPECT_EQ(LivePieces(), before) << "InsertRows(" << c.at << ", " << c.n << ")";
  }
  table.InsertRows(3, 1, 5);  // at RowCount appends
  EXPECT_EQ(table.Get(1, 3), 5);
}

// Found in review: a failed construction freed the table's address whenever it was the start of
// a heap block, so a table built at the start of another owner's record freed that record.
TEST_F(CTableTest, AFailedTableAtTheStartOfAnotherRecordLeavesTheRecord) {
  const int32_t before = LivePieces();
  void* record = MemAlloc(sizeof(CTable) + 16);
  EXPECT_EQ(CaughtCode([&] { new (record) CTable(-1, 0, 0); }), 1008);
  EXPECT_TRUE(IsHeapBlock(record));
  EXPECT_EQ(CaughtCode([&] { MemFree(record); }), 0) << "the record is its owner's to free";
  EXPECT_EQ(LivePieces(), before);
}

// Columns inserted at the end and spread: each lands at its place, the others keep their order.
TEST_F(CTableTest, SpreadLastColumnsPlacesTheNewColumns) {
  CTable table(4, 2, 0);
  for (int32_t row = 0; row < 2; row++) {
    for (int32_t column = 0; column < 4; column++) table.Set(column, row, 10 * row + column + 1);
  }
  table.InsertColumns(4, 3, -1);
  const int32_t places[] = {0, 3, 6};
  table.SpreadLastColumns(3, places);
  const int32_t expected[2][7] = {{-1, 1, 2, -1, 3, 4, -1}, {-1, 11, 12, -1, 13, 14, -1}};
  for (int32_t row = 0; row < 2; row++) {
    for (int32_t column = 0; column < 7; column++) {
      EXPECT_EQ(table.Get(column, row), expected[row][column]) << row << " " << column;
    }
  }
}

// The delimited-text importer: lines cut in the buffer, fields split in place, quotes, backslash
// protection, absent fields, NUL bytes, and the buffer's locking and bounds.
#include "PointerStream.h"
#include "importtest.h"
#include "imprttbl.h"
#include "qvtest.h"
#include "ufile.h"

#include <string.h>

namespace {

const char* const kAbsent = nullptr;

struct SplitCase {
  const char* name;
  std::string bytes;
  char delimiter;
  int32_t options;
  int32_t fieldCount;
  std::vector<std::vector<const char*>> lines;  // kAbsent: the line has no such field
};

// The cell texts of a table; absent fields (offset -1) read as null.
std::vector<std::vector<const char*>> CellsOf(ImportTable& table, std::vector<std::string>* texts) {
  std::vector<std::vector<const char*>> lines;
  texts->clear();
  texts->reserve(table.LineCount() * table.FieldCount());
  for (int32_t k = 0; k < table.LineCount(); k++) {
    std::vector<const char*> fields;
    for (int32_t l = 0; l < table.FieldCount(); l++) {
      if (table.cells->Get(k, l) < 0) {
        EXPECT_STREQ(table.Cell(k, l), "");
        fields.push_back(kAbsent);
      } else {
        texts->push_back(table.Cell(k, l));
        fields.push_back(texts->back().c_str());
      }
    }
    lines.push_back(fields);
  }
  return lines;
}

std::string Describe(const std::vector<std::vector<const char*>>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += "[";
    for (const char* field : line) out += field ? "<" + std::string(field) + ">" : "-";
    out += "]";
  }
  return out;
}

TEST(ImportTableTest, SplitsLinesAndFields) {
  const SplitCase cases[] = {
      {"empty line vanishes", "header\r\n\r\nsecond", ',', 1, 1, {{"header"}, {"second"}}},
      {"runs of breaks at start and end", "\n\r\nx\r\r\n\n", ',', 1, 1, {{"x"}}},
      {"quoted commas", "a,\"b,c\",d", ',', 1, 3, {{"a", "\"b,c\"", "d"}}},
      {"quoted line break",
       "\"x\r\ny\",z\r\nnext",
       ',',
       1,
       2,
       {{"\"x\r\ny\"", "z"}, {"next", kAbsent}}},
      {"trailing delimiter", "x,y,\nz", ',', 1, 3, {{"x", "y", ""}, {"z", kAbsent, kAbsent}}},
      {"only delimiters", ",,", ',', 1, 3, {{"", "", ""}}},
      {"protection on", "a\\,b,c", ',', kImportBackslashProtects, 2, {{"a\\,b", "c"}}},
      {"protection off", "a\\,b,c", ',', 0, 3, {{"a\\", "b", "c"}}},
      {"protected quote stays inside", "\"a\\\",b\",c", ',', 1, 2, {{"\"a\\\",b\"", "c"}}},
      {"backslash ends line and file", "a\\\nb\\", ',', 1, 1, {{"a\\"}, {"b\\"}}},
      {"quote inside a field is ordinary", "ab\"c,d", ',', 1, 2, {{"ab\"c", "d"}}},
      {"doubled quotes stay", "\"a\"\"b\",c", ',', 1, 2, {{"\"a\"\"b\"", "c"}}},
      {"unterminated quote takes the rest", "a,\"b\nc,d\ne", ',', 1, 2, {{"a", "\"b\nc,d\ne"}}},
      {"quote as the last byte", "a,\"", ',', 1, 2, {{"a", "\""}}},
      {"tab delimiter, comma ordinary", "a\tb,c\t", '\t', 1, 3, {{"a", "b,c", ""}}},
      // The line cutter's quote rule knows ',' whatever the delimiter: a quote after a comma
      // keeps the line break.
      {"cutter quotes after comma", "a,\"b\nc\"\td", '\t', 1, 2, {{"a,\"b\nc\"", "d"}}},
      {"widest line counts",
       "a\nb,c,d,e\nf,g",
       ',',
       1,
       4,
       {{"a", kAbsent, kAbsent, kAbsent}, {"b", "c", "d", "e"}, {"f", "g", kAbsent, kAbsent}}},
      // A quote that starts a line after the first opens a quoted field as the first one does:
      // its line break stays inside.
      {"quote starting a later line",
       "a\n\"b\nc\",d\n\"e\"",
       ',',
       1,
       2,
       {{"a", kAbsent}, {"\"b\nc\"", "d"}, {"\"e\"", kAbsent}}},
      {"empty file", "", ',', 1, 1, {}},
      {"only line breaks", "\r\n\r\n", ',', 1, 1, {}},
  };
  TempFolder folder;
  int row = 0;
  for (const SplitCase& c : cases) {
    const std::string path = folder.Write("case" + std::to_string(row++) + ".txt", c.bytes);
    ImportTable* table = nullptr;
    ASSERT_EQ(CaughtCode([&] { table = new ImportTable(PathOf(path), c.delimiter, c.options, 0); }),
              0)
        << c.name;
    table->Lock();
    EXPECT_EQ(table->LineCount(), static_cast<int32_t>(c.lines.size())) << c.name;
    EXPECT_EQ(table->FieldCount(), c.fieldCount) << c.name;
    std::vector<std::string> texts;
    std::vector<std::vector<const char*>> got = CellsOf(*table, &texts);
    EXPECT_EQ(Describe(got), Describe(c.lines)) << c.name;
    table->Unlock();
    table->Destroy();
  }
}

TEST(ImportTableTest, CellTextDropsOneQuoteAtEachEnd) {
  TempFolder folder;
  const std::string path = folder.Write("q.txt", "\"b,c\"\n\"\"\na\"\n\"\"\"x\"\"\"\n\"");
  const struct {
    const char* text;
    int32_t length;
  } expected[] = {{"b,c", 3}, {"", 0}, {"a", 1}, {"\"\"x\"\"", 5}, {"", 0}};
  ImportTable table(PathOf(path), ',', 1, 0);
  table.Lock();
  ASSERT_EQ(table.LineCount(), 5);
  for (int32_t k = 0; k < 5; k++) {
    int32_t length = -1;
    const char* text = table.CellText(k, 0, &length);
    EXPECT_EQ(std::string(text, length), expected[k].text) << k;
    EXPECT_EQ(length, expected[k].length) << k;
  }
  // The buffer keeps the quotes.
  EXPECT_STREQ(table.Cell(0, 0), "\"b,c\"");
  table.Unlock();
}

TEST(ImportTableTest, ErrorsOfConstructionAndAccess) {
  TempFolder folder;
  const struct {
    const char* name;
    std::string bytes;
    int32_t code;
  } cases[] = {
      {"NUL inside", std::string("a,b\nc\0d\n", 8), 1195},
      {"NUL first", std::string("\0abc", 4), 1195},
      {"NUL last", std::string("abc\n\0", 5), 1195},
      {"NUL inside quotes", std::string("\"a\0\"", 4), 1195},
  };
  // A failed construction leaves nothing behind, on the heap or in automatic storage.
  const PathName missing = PathOf(folder.PathText("missing.txt"));
  CaughtCode([&] { new ImportTable(missing, ',', 1, 0); });
  for (const auto& c : cases) {
    const PathName path = PathOf(folder.Write("bad.txt", c.bytes));
    const int64_t usage = HeapUsage();
    EXPECT_EQ(CaughtCode([&] { new ImportTable(path, ',', 1, 0); }), c.code) << c.name;
    EXPECT_EQ(CaughtCode([&] { ImportTable table(path, ',', 1, 0); }), c.code) << c.name;
    EXPECT_EQ(HeapUsage(), usage) << c.name;
  }
  const int64_t usage = HeapUsage();
  EXPECT_EQ(CaughtCode([&] { new ImportTable(missing, ',', 1, 0); }), 1112);
  EXPECT_EQ(HeapUsage(), usage);
  // Found in review: built at the start of another owner's record, a failed table freed that
  // record, since its address was the start of a heap block.
  void* record = MemAlloc(sizeof(ImportTable) + 8);
  EXPECT_EQ(CaughtCode([&] { new (record) ImportTable(missing, ',', 1, 0); }), 1112);
  EXPECT_EQ(CaughtCode([&] { MemFree(record); }), 0) << "the record is its owner's to free";
  EXPECT_EQ(HeapUsage(), usage);

  const std::string path = folder.Write("ok.txt", "a,b\nc");
  ImportTable table(PathOf(path), ',', 1, 0);
  for (const auto& at :
       std::vector<std::pair<int32_t, int32_t>>{{2, 0}, {-1, 0}, {0, 2}, {0, -1}}) {
    EXPECT_EQ(CaughtCode([&] { table.Cell(at.first, at.second); }), 1008)
        << at.first << "," << at.second;
  }
  table.buffer.Free();
  EXPECT_EQ(CaughtCode([&] { table.Cell(0, 0); }), 1008);  // no buffer
}

// Loads the bytes through a file stream into a fresh buffer; answers the error code.
int32_t LoadBuffer(ImportBuffer& buffer, TempFolder& folder, const std::string& bytes) {
  const std::string path = folder.Write("buffer.txt", bytes);
  FileStream* stream = new FileStream(path.c_str(), kFileReadOnly);
  const int32_t code = CaughtCode([&] { buffer.Load(*stream); });
  stream->Destroy();
  return code;
}

TEST(ImportBufferTest, LoadCutsLinesInPlaceAndIteratesThem) {
  TempFolder folder;
  ImportBuffer buffer;
  ASSERT_EQ(LoadBuffer(buffer, folder, "ab\r\ncd\r\n\r\nef"), 0);
  ASSERT_EQ(buffer.Size(), 9);
  buffer.Lock();
  EXPECT_EQ(memcmp(buffer.At(0), "ab\0cd\0ef\0", 9), 0);
  buffer.Unlock();
  std::vector<int32_t> offsets;
  ImportLineIterator lines(buffer);
  for (int32_t at = lines.Next(); at >= 0; at = lines.Next()) offsets.push_back(at);
  EXPECT_EQ(offsets, (std::vector<int32_t>{0, 3, 6}));

  // Built from a path, the file is always opened for reading: "create" must not empty it.
  const std::string path = folder.Write("lines.txt", "ab\r\ncd\r\n\r\nef");
  ImportBuffer fromFile(PathOf(path), kFileCreate);
  EXPECT_EQ(fromFile.Size(), 9);
  EXPECT_EQ(ImportBuffer(PathOf(path), 0).Size(), 9);

  // A NUL frees the block of the previous load too.
  EXPECT_EQ(LoadBuffer(buffer, folder, std::string("x\0", 2)), 1195);
  EXPECT_EQ(buffer.block, nullptr);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(ImportLineIterator(buffer).Next(), -1);

  ASSERT_EQ(LoadBuffer(buffer, folder, ""), 0);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(ImportLineIterator(buffer).Next(), -1);
}

TEST(ImportBufferTest, BoundsAndLocking) {
  TempFolder folder;
  ImportBuffer buffer;
  ASSERT_EQ(LoadBuffer(buffer, folder, "abc"), 0);
  ASSERT_EQ(buffer.Size(), 4);
  for (int32_t offset : {-1, 4, 1000}) {
    EXPECT_EQ(CaughtCode([&] { buffer.At(offset); }), 1008) << offset;
  }
  EXPECT_EQ(CaughtCode([&] { buffer.At(3); }), 0);
  EXPECT_EQ(CaughtCode([&] { buffer.Unlock(); }), 1008);

  buffer.Lock();
  buffer.Lock();
  EXPECT_TRUE(MemIsLocked(buffer.block));
  buffer.Unlock();
  EXPECT_TRUE(MemIsLocked(buffer.block));
  // Loading again would free a block whose pointers are handed out.
  EXPECT_EQ(LoadBuffer(buffer, folder, "x"), 1008);
  buffer.Unlock();
  EXPECT_FALSE(MemIsLocked(buffer.block));

  // Found in review: a buffer made by new and destroyed while locked raised before it was freed.
  const int64_t usage = HeapUsage();
  ImportBuffer* locked = new ImportBuffer();
  ASSERT_EQ(LoadBuffer(*locked, folder, "abc"), 0);
  locked->Lock();
  locked->Lock();
  int32_t info = 0;
  EXPECT_EQ(CaughtCodeAndInfo([&] { locked->Destroy(); }, &info), 1008);
  EXPECT_EQ(info, 2);
  EXPECT_EQ(HeapUsage(), usage) << "the buffer and its block are freed before the error";
}

// Found in review: a buffer made by new whose file could not be loaded was never freed.
TEST(ImportBufferTest, FailedConstructionLeavesNothing) {
  TempFolder folder;
  const PathName missing = PathOf(folder.PathText("missing.txt"));
  const PathName withNul = PathOf(folder.Write("withzero.txt", std::string("a\0b", 3)));
  missing.Text();  // the folder's text is cached before the counts
  const int64_t usage = HeapUsage();
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(CaughtCode([&] { new ImportBuffer(missing, 0); }), 1112);
    EXPECT_EQ(CaughtCode([&] { new ImportBuffer(withNul, 0); }), 1195);
    EXPECT_EQ(CaughtCode([&] { ImportBuffer automatic(withNul, 0); }), 1195);
  }
  EXPECT_EQ(HeapUsage(), usage);
}

// The three ways a table leaves: destroyed while locked, or in automatic storage when an error
// unwinds its frame (only its buffer registers there, and destroying it destroys the table).
TEST(ImportTableTest, EveryWayOfLeavingFreesTheCells) {
  TempFolder folder;
  const PathName path = PathOf(folder.Write("t.txt", "a,b,c\nd,e\n"));
  path.Text();
  const int64_t usage = HeapUsage();
  ImportTable* table = new ImportTable(path, ',', 0, 0);
  table->Lock();
  EXPECT_EQ(CaughtCode([&] { table->Destroy(); }), 1008);
  EXPECT_EQ(HeapUsage(), usage) << "destroyed while locked";

  for (int locked = 0; locked < 2; locked++) {
    EXPECT_EQ(CaughtCode([&] {
                ImportTable automatic(path, ',', 0, 0);
                EXPECT_EQ(automatic.FieldCount(), 3);
                if (locked) automatic.Lock();
                RaiseError(kErrBadArgument, 0, ".\\test", __LINE__);
              }),
              1008);
    EXPECT_EQ(HeapUsage(), usage) << (locked ? "unwound while locked" : "unwound");
  }
  // The buffer sits right behind the table's virtual-table pointer, where its destruction
  // finds the table.
  ImportTable plain(path, ',', 0, 0);
  EXPECT_EQ(reinterpret_cast<char*>(&plain.buffer) - reinterpret_cast<char*>(&plain),
            static_cast<ptrdiff_t>(sizeof(void*)));
}

// Found in review: the cell table is lines times the widest line, so 36 KB of crafted lines
// took 576 MB. A table past 16 million cells is refused before it is built; only delimiters
// that split count, so quoted and protected ones do not.
TEST(ImportTableTest, TablesPastTheCellBoundAreRefusedBeforeTheyAreBuilt) {
  TempFolder folder;
  const std::string manyLines = [] {
    std::string text;
    for (int i = 0; i < 4100; i++) text += "a\n";
    return text;
  }();
  const struct {
    const char* name;
    std::string bytes;
    int32_t options;
    int32_t code;
    int32_t fields;
  } cases[] = {
      {"wide last line", manyLines + std::string(4096, ','), 0, 1008, 0},
      {"wide first line", std::string(4096, ',') + "\n" + manyLines, 0, 1008, 0},
      // Past 4 MB the fields are not counted first: the row that would pass the bound is
      // refused before it is allocated.
      {"large file, wide line",
       [] {
         std::string text;
         for (int i = 0; i < 1100000; i++) text += "aaa\n";
         return text + std::string(15, ',');
       }(),
       0, 1008, 0},
      {"narrow lines, large file",
       [] {
         std::string text;
         for (int i = 0; i < 3000; i++) text += "key,text\n";
         return text;
       }(),
       0, 0, 2},
      {"quoted delimiters", manyLines + "\"" + std::string(4096, ',') + "\"", 0, 0, 1},
      {"protected delimiters",
       [] {
         std::string text;
         for (int i = 0; i < 4096; i++) text += "\\,";
         return text;
       }() +
           "\n" + manyLines,
       kImportBackslashProtects, 0, 1},
  };
  for (const auto& c : cases) {
    const PathName path = PathOf(folder.Write("bound.txt", c.bytes));
    // The first round may leave more handle cells behind, which are never given back.
    for (int round = 0; round < 2; round++) {
      const int64_t usage = HeapUsage();
      ImportTable* table = nullptr;
      EXPECT_EQ(CaughtCode([&] { table = new ImportTable(path, ',', c.options, 0); }), c.code)
          << c.name;
      if (c.code == 0) {
        EXPECT_EQ(table->FieldCount(), c.fields) << c.name;
        table->Destroy();
      }
      if (round == 1) {
        EXPECT_EQ(HeapUsage(), usage) << c.name;
      }
    }
  }
}

}  // namespace

namespace {

// Refused at every allocation, a construction leaves nothing behind, made by new or automatic.
void ExpectRefusalsLeaveNothing(const char* name, const std::function<void()>& construct) {
  int64_t usage = 0;
  const int32_t rounds =
      SweepProcessRefusals([&] { usage = HeapUsage(); }, construct,
                           [&](int32_t n, int32_t code) {
                             EXPECT_EQ(code == 0 ? 1058 : code, 1058) << name << ", refusal " << n;
                             EXPECT_EQ(HeapUsage(), usage) << name << ", refusal " << n;
                           });
  EXPECT_GT(rounds, 2) << name;
}

}  // namespace

TEST(ImportRefusals, LoadingRefusedAtEveryAllocationLeavesNothing) {
  TempFolder folder;
  const PathName path = PathOf(folder.Write("sweep.txt", "a,\"b,c\",d\r\nx,y,\nz\n\"q\nr\",s\n"));
  path.Text();  // the folder's text is cached before the counts
  ExpectRefusalsLeaveNothing("new ImportTable", [&] {
    ImportTable* table = new ImportTable(path, ',', kImportBackslashProtects, 0);
    EXPECT_EQ(table->LineCount(), 4);
    EXPECT_EQ(table->FieldCount(), 3);
    table->Destroy();
  });
  ExpectRefusalsLeaveNothing("automatic ImportTable", [&] {
    ImportTable table(path, ',', kImportBackslashProtects, 0);
    EXPECT_EQ(table.LineCount(), 4);
  });
  ExpectRefusalsLeaveNothing("new ImportBuffer", [&] {
    ImportBuffer* buffer = new ImportBuffer(path, 0);
    EXPECT_EQ(ImportLineIterator(*buffer).Next(), 0);
    buffer->Destroy();
  });
  ImportBuffer reused;
  ExpectRefusalsLeaveNothing("ImportBuffer::LoadFile", [&] {
    EXPECT_EQ(reused.LoadFile(path, 0), 4);
    reused.Free();
  });
}

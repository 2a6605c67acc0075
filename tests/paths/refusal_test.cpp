// Paths under refused allocations: parsing, composing and listing, with the n-th request refused
// for n = 1, 2, ... until the operation completes, must raise 1058, leave the path, the list and
// the directory table's text cache usable and as they were, and leave nothing behind.
#include "accepted_errors.h"
#include "clist.h"
#include "failing_memmgr.h"
#include "pathtest.h"
#include "udatamgr.h"

#include <string>

namespace {

// Each test runs on a private, refusing manager with a directory table of its own in slot 1,
// made and destroyed by the test, so that the table's growth is not counted as a leak.
class PathRefusals : public PrivateHeapsTest {
 protected:
  void SetUp() override {
    PrivateHeapsTest::SetUp();
    holder = GetServiceAs<DirectoryMgrHolder>(kSlotDirectoryMgr);
    saved = holder->manager;
    holder->manager = nullptr;
  }
  void TearDown() override {
    DropTable();
    holder->manager = saved;
    PrivateHeapsTest::TearDown();
  }

  void FreshTable() {
    DropTable();
    holder->manager = new DirectoryMgr();
  }
  // The manager's destructor empties the holder.
  void DropTable() { RootObject::Destroy(holder->manager); }

  DirectoryMgrHolder* holder = nullptr;
  DirectoryMgr* saved = nullptr;
};

std::string Row(const char* name, int32_t n) {
  return std::string(name) + ", refusing request " + std::to_string(n);
}

}  // namespace

TEST_F(PathRefusals, SetTextLeavesThePathAsItWas) {
  const std::string text = ProgramFolder() + "QvRefusal\\Deeper\\file.txt";
  PathName path(5, 0, CString("before"));
  const int32_t baseline = LivePieces();
  FreshTable();
  const int32_t rounds = SweepRefusals(
      *manager, [&] { path.SetText(CString(text.c_str())); },
      [&](int32_t n, int32_t code) {
        const std::string row = Row("SetText", n);
        if (code != 0) {
          EXPECT_EQ(code, 1058) << row;
          EXPECT_EQ(path.drive, 5) << row;
          EXPECT_EQ(path.directory, 0) << row;
          EXPECT_STREQ(path.name.CStr(), "before") << row;
        } else {
          EXPECT_TRUE(SameTextNoCase(TextOf(path), text)) << row << ": " << TextOf(path);
        }
        path.Set(5, 0, CString("before"));
        DropTable();
        EXPECT_EQ(LivePieces(), baseline) << row;
        FreshTable();
      });
  EXPECT_GT(rounds, 5) << "a table, its entries, their names and the path's name";
}

// Regression: when the cached prefix could not be unshared (a caller still held an earlier
// result), the cache became empty and every later Text for that folder raised 1008.
TEST_F(PathRefusals, TextLeavesAUsableCache) {
  FreshTable();
  const std::string folder = ProgramFolder() + "QvRefusal\\";
  const PathName file = Parsed(folder + "one.txt");
  const PathName sibling = Parsed(folder + "two.txt");
  const PathName elsewhere = Parsed("C:\\QvRefusalElsewhere\\x.txt");
  CString earlier;
  const struct {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      // The cache holds this folder's prefix and a sibling's text that a caller still shares.
      {"reusing the prefix of an earlier result", [&] { earlier = sibling.Text(); }},
      // The cache holds another folder: the prefix is built afresh.
      {"building the prefix",
       [&] {
         earlier.Empty();
         elsewhere.Text();
       }},
  };
  for (const auto& c : cases) {
    c.prepare();
    const std::string heldText = earlier.CStr();
    const int32_t baseline = LivePieces();
    std::string composed;
    const int32_t rounds = SweepRefusals(
        *manager,
        [&] {
          const CString text = file.Text();
          composed = text.CStr();
        },
        [&](int32_t n, int32_t code) {
          const std::string row = Row(c.name, n);
          if (code != 0) {
            EXPECT_EQ(code, 1058) << row;
          }
          if (code == 0) {
            EXPECT_TRUE(SameTextNoCase(composed, folder + "one.txt")) << row;
          }
          EXPECT_EQ(std::string(earlier.CStr()), heldText) << row;
          // Whatever the refusal left, the next compositions come out right.
          const std::pair<const PathName*, std::string> paths[] = {
              {&file, folder + "one.txt"},
              {&elsewhere, "C:\\QvRefusalElsewhere\\x.txt"},
              {&sibling, folder + "two.txt"}};
          for (const auto& p : paths) {
            std::string again;
            EXPECT_EQ(CaughtCode([&] { again = TextOf(*p.first); }), 0) << row;
            EXPECT_TRUE(SameTextNoCase(again, p.second)) << row << ": " << again;
          }
          c.prepare();
          EXPECT_EQ(LivePieces(), baseline) << row;
        });
    EXPECT_GT(rounds, 1) << c.name;
  }
}

TEST_F(PathRefusals, ListDirectoryLeavesTheListAsItWas) {
  FreshTable();
  TempTree tree;
  const std::string root = tree.NewRoot("qvrefusal");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) tree.File(root + name);
  const PathName folder = Parsed(root);
  CList list;
  // A first listing gives the list its array and the table its cache, which stay.
  ASSERT_EQ(ListDirectory(list, folder.drive, folder.directory, 0, CString()), 1);
  ASSERT_EQ(list.Count(), 3);
  list.DeleteAll();
  folder.Text();
  const int32_t baseline = LivePieces();
  const int32_t rounds = SweepRefusals(
      *manager,
      [&] { ListDirectory(list, folder.drive, folder.directory, kPathFile, CString("*.txt")); },
      [&](int32_t n, int32_t code) {
        const std::string row = Row("ListDirectory", n);
        if (code != 0) {
          EXPECT_EQ(code, 1058) << row;
          EXPECT_EQ(list.Count(), 0) << row;
        } else {
          EXPECT_EQ(list.Count(), 3) << row;
        }
        list.DeleteAll();
        folder.Text();  // the cache back to the state it had at the start
        EXPECT_EQ(LivePieces(), baseline) << row;
      });
  EXPECT_GT(rounds, 6) << "the pattern, the working path, and two pieces for each entry";
}

// Add under refusals, on an empty table, in the middle of the index's room and where the index
// must grow: the entry, its name and the index's new block may each be refused, and a refused
// Add leaves the table, its index and the heaps as they were.
TEST_F(PathRefusals, AddLeavesTheTableAndItsIndexAsTheyWere) {
  for (const int32_t before : {0, 4, 7, 8, 40}) {
    FreshTable();
    DirectoryMgr* const table = holder->manager;
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < before; i++) {
      const int32_t parent = ids.empty() ? 0 : ids[static_cast<size_t>(i) / 2];
      ids.push_back(table->Add(3, parent, CString(("Folder" + std::to_string(i)).c_str())));
    }
    const int32_t count = table->Count();
    const int32_t size = table->indexSize;
    const int32_t baseline = LivePieces();
    int32_t added = -1;
    const int32_t rounds = SweepRefusals(
        *manager, [&] { added = table->Add(3, 0, CString("New")); },
        [&](int32_t n, int32_t code) {
          const std::string row = Row(("Add after " + std::to_string(before)).c_str(), n);
          if (code != 0) {
            EXPECT_EQ(code, 1058) << row;
            EXPECT_EQ(table->indexSize, size) << row;
            EXPECT_EQ(table->indexedCount, before > 0 ? count : 0) << row;
            EXPECT_EQ(table->Find(3, 0, CString("new")), -1) << row;
            // The first Add may leave the root placeholder it made (and the entries' array).
            if (before > 0) {
              EXPECT_EQ(table->Count(), count) << row;
              EXPECT_EQ(LivePieces(), baseline) << row;
            }
          } else {
            EXPECT_EQ(table->Find(3, 0, CString("NEW")), added) << row;
          }
          for (int32_t i = 0; i < before; i++) {
            const CString name(("folder" + std::to_string(i)).c_str());
            const int32_t parent = table->EntryParent(ids[static_cast<size_t>(i)]);
            EXPECT_EQ(table->Find(3, parent, name), ids[static_cast<size_t>(i)]) << row << " " << i;
          }
        });
    EXPECT_GE(rounds, 2) << before;
  }
}

// With no frame open and a hook that accepts the 1058, a refused Add answers -1 and the table
// and its index stay as they were, where the index grows and where it does not.
TEST_F(PathRefusals, AcceptedRefusalOfAddAnswersMinusOne) {
  for (const int32_t before : {4, 7}) {
    FreshTable();
    DirectoryMgr* const table = holder->manager;
    for (int32_t i = 0; i < before; i++)
      table->Add(3, 0, CString(("F" + std::to_string(i)).c_str()));
    const int32_t count = table->Count();
    const int32_t size = table->indexSize;
    const CString name("New");
    int32_t refusals = 0;
    for (int32_t n = 1; n < 100; n++) {
      manager->RefuseNth(n, FailingMemMgr::kAll);
      int32_t added = 0;
      std::vector<int32_t> codes;
      {
        AcceptedErrors accepted;
        added = table->Add(3, 0, name);
        codes = accepted.Codes();
      }
      const bool completed = manager->countdown > 0;
      manager->RefuseNth(0, 0);
      const std::string row = Row(("accepted, after " + std::to_string(before)).c_str(), n);
      if (completed) {
        EXPECT_TRUE(codes.empty()) << row;
        EXPECT_EQ(table->Find(3, 0, CString("new")), added) << row;
        break;
      }
      refusals++;
      // The refusal first; where the entry object was refused, the item vector adds a 1008 for
      // the place it then reads beyond its items.
      ASSERT_FALSE(codes.empty()) << row;
      EXPECT_EQ(codes.front(), 1058) << row;
      EXPECT_EQ(added, -1) << row;
      EXPECT_EQ(table->Count(), count) << row;
      EXPECT_EQ(table->indexSize, size) << row;
      EXPECT_EQ(table->Find(3, 0, CString("F0")), 1) << row;
      EXPECT_EQ(table->Find(3, 0, CString("New")), -1) << row;
    }
    EXPECT_GE(refusals, 1) << before;
  }
}

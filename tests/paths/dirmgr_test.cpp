// DirectoryMgr: the table of folder entries, their texts and the composed-path cache, and the
// process-wide manager behind slot 1.
#include "accepted_errors.h"
#include "child.h"
#include "pathtest.h"
#include "seeded_random.h"
#include "udatamgr.h"
#include "udirmgr.h"
#include "uobjreg.h"

namespace {

// An ordinary static of the test module: the start-up steps have filled slots 1 and 6 before it
// is built, and the manager itself does not exist yet.
struct SeenAtStaticInit {
  SeenAtStaticInit() {
    AppContext* context = GetContext(0);
    holder =
        context ? static_cast<DirectoryMgrHolder*>(context->slots[kSlotDirectoryMgr]) : nullptr;
    manager = holder ? holder->manager : nullptr;
    appInfo = context ? context->slots[kSlotAppInfo] : nullptr;
  }
  DirectoryMgrHolder* holder;
  DirectoryMgr* manager;
  void* appInfo;
} gSeen;

TEST(DirectoryMgrService, HolderAndApplicationInformationAreInstalledAtStartUp) {
  EXPECT_NE(gSeen.holder, nullptr);
  EXPECT_EQ(gSeen.manager, nullptr);
  EXPECT_NE(gSeen.appInfo, nullptr);
}

// A manager of the test's own, so that ids are predictable.
class DirectoryTable : public testing::Test {
 protected:
  void SetUp() override { table = new DirectoryMgr(); }
  void TearDown() override { table->Destroy(); }
  DirectoryMgr* table = nullptr;
};

TEST_F(DirectoryTable, FirstAddFollowsTheRootPlaceholder) {
  EXPECT_EQ(table->Count(), 0);
  EXPECT_EQ(table->Add(3, 0, CString("Windows")), 1);
  ASSERT_EQ(table->Count(), 2);
  const PathName& root = *table->entries.ItemAt(0);
  EXPECT_EQ(root.drive, 0);
  EXPECT_EQ(root.directory, 0);
  EXPECT_TRUE(root.name.IsEmpty());
  CString text;
  EXPECT_STREQ(table->EntryName(text, 0).CStr(), "");
  EXPECT_EQ(table->EntryParent(0), 0);
  EXPECT_STREQ(table->DirectoryText(text, 0).CStr(), "\\");
}

TEST_F(DirectoryTable, InternFindsFoldersIgnoringAsciiCaseOnTheSameDrive) {
  const int32_t windows = table->Intern(3, 0, CString("Windows"));
  const struct {
    int16_t drive;
    int32_t parent;
    const char* name;
    bool same;
  } cases[] = {
      {3, 0, "Windows", true},  {3, 0, "WINDOWS", true},   {3, 0, "windows", true},
      {4, 0, "Windows", false}, {-1, 0, "Windows", false}, {3, 0, "Windows2", false},
      {3, 0, "Window", false},
  };
  for (const auto& c : cases) {
    const int32_t id = table->Intern(c.drive, c.parent, CString(c.name));
    EXPECT_EQ(id == windows, c.same) << c.drive << " " << c.name;
  }
  // Only ASCII letters fold.
  EXPECT_NE(table->Intern(3, 0, CString("\xC9t\xE9")), table->Intern(3, 0, CString("\xE9t\xE9")));
}

TEST_F(DirectoryTable, FindLooksOnlyAmongTheChildrenOfTheParent) {
  const int32_t a = table->Add(3, 0, CString("A"));
  const int32_t b = table->Add(3, 0, CString("B"));
  const int32_t aSub = table->Add(3, a, CString("Sub"));
  const int32_t bSub = table->Add(3, b, CString("Sub"));
  EXPECT_EQ(table->Find(3, a, CString("sub")), aSub);
  EXPECT_EQ(table->Find(3, b, CString("SUB")), bSub);
  EXPECT_EQ(table->Find(3, 0, CString("Sub")), -1);
  EXPECT_EQ(table->Find(3, aSub, CString("Sub")), -1);
  // Parents outside the table find nothing (and read nothing outside it).
  EXPECT_EQ(table->Find(3, -7, CString("A")), -1);
  EXPECT_EQ(table->Find(3, 99, CString("A")), -1);
  // An empty name is the folder itself.
  EXPECT_EQ(table->Find(3, b, CString()), b);
  EXPECT_EQ(table->Intern(3, b, CString()), b);
  CString text;
  EXPECT_STREQ(table->DirectoryText(text, bSub).CStr(), "\\B\\Sub\\");
  EXPECT_STREQ(table->EntryName(text, bSub).CStr(), "Sub");
  EXPECT_EQ(table->EntryParent(bSub), b);
}

TEST_F(DirectoryTable, BadIdsAndEntriesAreRefused) {
  table->Add(3, 0, CString("A"));
  CString text;
  for (int32_t id : {2, 100, -1}) {
    EXPECT_EQ(CaughtCode([&] { table->EntryName(text, id); }), 1008) << id;
    EXPECT_EQ(CaughtCode([&] { table->EntryParent(id); }), 1008) << id;
    EXPECT_EQ(CaughtCode([&] { table->DirectoryText(text, id); }), 1008) << id;
  }
  // A parent outside the table would leave a chain that never reaches the root; an entry with
  // no name would compose as an empty folder.
  EXPECT_EQ(CaughtCode([&] { table->Add(3, 2, CString("Self")); }), 1008);
  EXPECT_EQ(CaughtCode([&] { table->Add(3, -1, CString("X")); }), 1008);
  EXPECT_EQ(CaughtCode([&] { table->Add(3, 0, CString()); }), 1008);
  EXPECT_EQ(table->Count(), 2);
}

// With no frame open and a hook that accepts the 1008, an id outside the table reads as the
// root placeholder instead of through a null entry: an empty name, parent 0, and a folder text
// composed of nothing but the placeholder (each of its two walks raises once).
TEST_F(DirectoryTable, AcceptedRefusalOfABadIdReadsTheRoot) {
  table->Add(3, 0, CString("A"));
  CString name("kept");
  CString folder("kept");
  int32_t parent = -1;
  std::vector<int32_t> codes;
  {
    AcceptedErrors accepted;
    table->EntryName(name, 100);
    parent = table->EntryParent(-1);
    table->DirectoryText(folder, 2);
    codes = accepted.Codes();
  }
  EXPECT_EQ(codes, (std::vector<int32_t>{1008, 1008, 1008, 1008}));
  EXPECT_STREQ(name.CStr(), "");
  EXPECT_EQ(parent, 0);
  EXPECT_STREQ(folder.CStr(), "\\\\");
  EXPECT_EQ(table->Count(), 2);
}

// The index and the scan side by side over a seeded table of awkward names: both cases of
// letters, punctuation, hyphens and apostrophes, control characters, bytes above 127 (which
// must not fold), embedded NULs, empty names; duplicates made with Add, entries appended around
// Add, and parents outside the table.
TEST_F(DirectoryTable, IndexAnswersAsTheScanOverAwkwardNames) {
  SeededRandom random = {20041};
  auto next = [&](uint32_t bound) { return random.Next() % bound; };
  const char kPieces[] = "aAzZmM09-'._ ~!#$%&()+,;=@[]^`{}\x01\x1f\x7f\x80\xa0\xc9\xe9\xff";
  const int kPieceCount = static_cast<int>(sizeof(kPieces)) - 1;
  std::vector<std::string> pool = {"",
                                   "Windows",
                                   "WINDOWS",
                                   "O'Brien",
                                   "o'brien",
                                   "-",
                                   "--",
                                   "'",
                                   std::string("a\0b", 3),
                                   std::string("a\0c", 3),
                                   "\xc9t\xe9",
                                   "\xe9t\xe9",
                                   "Program Files",
                                   "program files"};
  while (pool.size() < 120) {
    std::string name;
    for (uint32_t n = 1 + next(6); n > 0; n--) name += kPieces[next(kPieceCount)];
    pool.push_back(name);
  }
  // A name of the pool with each ASCII letter in a case of its own.
  auto spelled = [&](const std::string& name) {
    std::string text = name;
    for (char& c : text) {
      if (next(2) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (next(2) && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return CString(text.data(), static_cast<int32_t>(text.size()));
  };
  const int16_t drives[] = {-1, 0, 3, 4};
  int32_t compared = 0, found = 0;
  for (int step = 0; step < 1500; step++) {
    const int16_t drive = drives[next(4)];
    const int32_t parent = table->Count() > 0 ? static_cast<int32_t>(next(table->Count())) : 0;
    const CString name = spelled(pool[next(static_cast<uint32_t>(pool.size()))]);
    switch (next(8)) {
      case 0:
        // A duplicate of an entry, respelled: the newest of equals must answer.
        if (table->Count() > 1) {
          const PathName entry = *table->entries.ItemAt(1 + next(table->Count() - 1));
          table->Add(entry.drive, entry.directory,
                     spelled(std::string(entry.name.CStr(), entry.name.Length())));
        }
        break;
      case 1:
        // Around Add, as no caller should: Find must fall back to the scan until Add catches up.
        if (!name.IsEmpty() && table->Count() > 0) {
          table->entries.InsertItems(table->Count(), 1)->Set(drive, parent, name);
        }
        break;
      default:
        table->Intern(drive, parent, name);
        break;
    }
    for (int query = 0; query < 8; query++) {
      int16_t d = drives[next(4)];
      int32_t p = static_cast<int32_t>(next(table->Count() + 4)) - 2;
      CString n = spelled(pool[next(static_cast<uint32_t>(pool.size()))]);
      // Mostly an entry of the table respelled, or one field of it changed: hits and near misses.
      const uint32_t kind = next(4);
      if (kind > 0 && table->Count() > 1) {
        const PathName& entry = *table->entries.ItemAt(1 + next(table->Count() - 1));
        d = kind == 2 ? drives[next(4)] : entry.drive;
        p = kind == 3 ? entry.directory + static_cast<int32_t>(next(3)) - 1 : entry.directory;
        n = spelled(std::string(entry.name.CStr(), entry.name.Length()));
      }
      const int32_t expected = table->ScanFind(d, p, n);
      ASSERT_EQ(table->Find(d, p, n), expected)
          << "step " << step << ": drive " << d << ", parent " << p << ", name \""
          << std::string(n.CStr(), n.Length()) << "\"";
      compared++;
      if (expected > 0 && !n.IsEmpty()) found++;
    }
  }
  // Hits and misses both in numbers; and the next Add brings the index up to the table again.
  EXPECT_GT(found, compared / 20);
  EXPECT_GT(table->Count(), 500);
  const int32_t last = table->Add(3, 0, CString("Last"));
  EXPECT_EQ(table->indexedCount, table->Count());
  EXPECT_EQ(table->Find(3, 0, CString("LAST")), last);
}

TEST_F(DirectoryTable, PathTextReusesThePrefixAndLeavesEarlierResultsAlone) {
  const int32_t windows = table->Intern(3, 0, CString("Windows"));
  const CString first = table->PathText(3, windows, CString("win.ini"));
  EXPECT_STREQ(first.CStr(), "C:\\Windows\\win.ini");
  EXPECT_STREQ(table->PathText(3, windows, CString("system.ini")).CStr(),
               "C:\\Windows\\system.ini");
  EXPECT_EQ(table->prefixLength, 11);
  EXPECT_EQ(table->cachedDirectory, windows);
  EXPECT_STREQ(table->PathText(3, windows, CString()).CStr(), "C:\\Windows\\");
  EXPECT_STREQ(first.CStr(), "C:\\Windows\\win.ini");
  // Another drive with the same id builds a new prefix.
  EXPECT_STREQ(table->PathText(4, windows, CString("a")).CStr(), "D:\\Windows\\a");
  // A bad id raises before the cache changes.
  EXPECT_EQ(CaughtCode([&] { table->PathText(4, 99, CString("x")); }), 1008);
  EXPECT_STREQ(table->PathText(4, windows, CString("b")).CStr(), "D:\\Windows\\b");
}

TEST_F(DirectoryTable, UncPathsComposeWithTwoBackslashes) {
  const int32_t server = table->Intern(-1, 0, CString("server"));
  const int32_t share = table->Intern(-1, server, CString("share"));
  EXPECT_STREQ(table->PathText(-1, share, CString("file.txt")).CStr(),
               "\\\\server\\share\\file.txt");
  CString text;
  EXPECT_STREQ(DriveText(text, -1).CStr(), "\\");
  EXPECT_STREQ(DriveText(text, 3).CStr(), "C:");
  EXPECT_STREQ(DriveText(text, 26).CStr(), "Z:");
}

TEST(DirectoryMgrService, OneManagerInSlotOneRegisteredWithTheObjectRegistry) {
  DirectoryMgr* manager = DirectoryMgr::Instance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(DirectoryMgr::Instance(), manager);
  EXPECT_STREQ(manager->ClassName(), "DirectoryMgr");
  EXPECT_TRUE(manager->IsKindOf("NamedObject"));
  EXPECT_FALSE(manager->IsKindOf("StreamableObject"));
  EXPECT_EQ(LookupObject("DirectoryMgr", 0), manager);
  const auto* holder = GetServiceAs<DirectoryMgrHolder>(kSlotDirectoryMgr);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->manager, manager);
  // Paths use it.
  const PathName path = Parsed("C:\\QvService\\x.txt");
  EXPECT_EQ(manager->Find(3, 0, CString("QvService")), path.directory);
}

// Releasing the registry's objects destroys the manager; the holder is emptied, so the next
// path operation starts a new table.
QV_CHILD_ENTRY(release_directory_manager) {
  DirectoryMgr* first = DirectoryMgr::Instance();
  Parsed("C:\\QvRelease\\a\\b\\c.txt");
  if (first->Count() < 3) return 1;
  ReleaseObjects(nullptr);
  if (GetServiceAs<DirectoryMgrHolder>(kSlotDirectoryMgr)->manager != nullptr) return 2;
  if (LookupObject("DirectoryMgr", 0) != nullptr) return 3;
  DirectoryMgr* second = DirectoryMgr::Instance();
  if (second->Count() != 0) return 4;
  if (LookupObject("DirectoryMgr", 0) != second) return 5;
  if (TextOf(Parsed("C:\\QvRelease\\d.txt")) != "C:\\QvRelease\\d.txt") return 6;
  return 0;
}

TEST(DirectoryMgrService, DestructionEmptiesTheHolder) {
  EXPECT_EQ(RunChild("release_directory_manager"), 0u);
}

}  // namespace

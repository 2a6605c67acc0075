// DirectoryMgr: the table of folder entries, their texts and the composed-path cache, and the
// process-wide manager behind slot 1.
#include "accepted_errors.h"
#include "child.h"
#include "pathtest.h"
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

// Existence probing, folder ids of existing folders, and folder enumeration on a real
// temporary tree.
#include "clist.h"
#include "pathtest.h"

#include <algorithm>
#include <utility>

namespace {

// Builds a small real folder tree for each test and checks how paths are probed and how folders
// are enumerated over it. ForEachDirectoryEntry calls back once per delivered entry with the
// entry's path, its kind and an untyped context pointer, through which the callbacks here hand
// their findings back to the test. The callback's return value decides whether the search goes on,
// while the function's own result tells whether anything was delivered. ListDirectory is checked
// on the same tree and fills a list instead.
static const char kModule[] = ".\\paths_tests";

// root\.hidden, root\a.txt, root\b\inner.txt, root\c.log, root\empty\.
class FolderTree : public testing::Test {
 protected:
  // The root text ends in a backslash, which is why names are appended to it directly and why
  // Parsed(root) gives a folder path with an empty last component.
  void SetUp() override {
    root = tree.NewRoot("qvpaths");
    tree.File(root + ".hidden");
    tree.File(root + "a.txt");
    tree.Folder(root + "b");
    tree.File(root + "b\\inner.txt");
    tree.File(root + "c.log");
    tree.Folder(root + "empty");
    folder = Parsed(root);
  }

  TempTree tree;
  std::string root;
  PathName folder;  // the root as a folder path
};

typedef std::vector<std::pair<std::string, int32_t>> Entries;

// The context must point to an Entries. The name is copied into a std::string, so the collected
// result does not depend on the entry path after the callback returns. Returning 1 asks for the
// next entry.
int Collect(const PathName& entry, int32_t kind, uint8_t* context) {
  reinterpret_cast<Entries*>(context)->push_back({entry.Name().CStr(), kind});
  return 1;
}

// Collects before it returns 0, so the entry that ends the search is still recorded.
int StopAtFirst(const PathName& entry, int32_t kind, uint8_t* context) {
  Collect(entry, kind, context);
  return 0;
}

// The second argument, 7, is the extra information that the test expects back beside code 1113.
int RaiseAtFirst(const PathName&, int32_t, uint8_t*) {
  QV_RAISE(1113, 7);
  return 1;
}

// Gives the entries sorted by name and stores the enumeration's own return value in result, which
// must not be null.
Entries Enumerate(const PathName& folder, int32_t filter, const char* pattern, int32_t* result) {
  Entries entries;
  *result = ForEachDirectoryEntry(folder.drive, folder.directory, filter, Collect,
                                  reinterpret_cast<uint8_t*>(&entries), CString(pattern));
  // The file system promises no order, so sorting is what makes the comparison with a fixed list
  // possible.
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST_F(FolderTree, ExistsTellsFilesFoldersAndMissingEntries) {
  const struct {
    std::string text;
    int32_t kind;
  } cases[] = {
      {root + "a.txt", kPathFile},
      {root + "A.TXT", kPathFile},
      {root + ".hidden", kPathFile},
      {root + "b", kPathDirectory},
      {root + "missing", kPathMissing},
      {root + "b\\missing.txt", kPathMissing},
      {root + "nowhere\\a.txt", kPathMissing},
      // A folder path ends in a backslash: only a drive root probes as a folder.
      {root + "b\\", kPathMissing},
      {"C:\\", kPathDirectory},
  };
  for (const auto& c : cases) EXPECT_EQ(Parsed(c.text).Exists(), c.kind) << c.text;
  // The folder probed through its parent and last component.
  const PathName b = Parsed(root + "b\\");
  CString name;
  const PathName named(b.drive, ParentDirectory(b.drive, b.directory),
                       DirectoryName(name, b.drive, b.directory));
  EXPECT_EQ(named.Exists(), kPathDirectory);
  // The root of any drive counts as a folder without a look at the file system.
  EXPECT_EQ(PathName(17, 0, CString()).Exists(), kPathDirectory);
}

TEST_F(FolderTree, NameAsDirectoryGivesTheIdOfAnExistingFolderOnly) {
  EXPECT_EQ(Parsed(root + "b").NameAsDirectory(), Parsed(root + "B\\").directory);
  // A file, a missing entry and a path with an empty name are refused alike with 1097; root is the
  // last case, because its text ends in a backslash.
  for (const std::string& text : {root + "a.txt", root + "missing", root}) {
    EXPECT_EQ(CaughtCode([&] { Parsed(text).NameAsDirectory(); }), 1097) << text;
  }
}

TEST_F(FolderTree, EnumerationSkipsDotNamesAndFiltersByKind) {
  // The filter uses the same numbers as the delivered kind: 1 for folders, 2 for files, and 0 lets
  // both through. The pattern applies to folders as well, so filter 1 with "*.txt" leaves nothing.
  // The file .hidden is in the tree but appears in no row.
  const struct {
    int32_t filter;
    const char* pattern;
    Entries entries;
  } cases[] = {
      {0, "", {{"a.txt", 2}, {"b", 1}, {"c.log", 2}, {"empty", 1}}},
      {2, "", {{"a.txt", 2}, {"c.log", 2}}},
      {1, "", {{"b", 1}, {"empty", 1}}},
      {0, "*.txt", {{"a.txt", 2}}},
      {1, "*.txt", {}},
      {0, "*", {{"a.txt", 2}, {"b", 1}, {"c.log", 2}, {"empty", 1}}},
  };
  for (const auto& c : cases) {
    // Starts at a value the function is not expected to return, so a result left unset cannot pass
    // for 0 or 1.
    int32_t result = -1;
    EXPECT_EQ(Enumerate(folder, c.filter, c.pattern, &result), c.entries)
        << c.filter << " " << c.pattern;
    EXPECT_EQ(result, c.entries.empty() ? 0 : 1) << c.filter << " " << c.pattern;
  }
}

TEST_F(FolderTree, EnumeratingAnEmptyOrMissingFolderDeliversNothing) {
  // An existing folder without entries and a folder that does not exist give the same answer, 0,
  // and no error is raised for the missing one.
  for (const std::string& text : {root + "empty\\", root + "missing\\"}) {
    int32_t result = -1;
    EXPECT_TRUE(Enumerate(Parsed(text), 0, "", &result).empty()) << text;
    EXPECT_EQ(result, 0) << text;
  }
}

TEST_F(FolderTree, TheWorkingPathNamesEachEntry) {
  const PathName b = Parsed(root + "b\\");
  // Takes the whole text of the entry rather than its name, to show that the path passed in
  // carries the drive and folder too. Folder b holds one file, so the single string is written
  // once.
  auto check = [](const PathName& entry, int32_t, uint8_t* context) -> int {
    *reinterpret_cast<std::string*>(context) = TextOf(entry);
    return 1;
  };
  std::string seen;
  EXPECT_EQ(ForEachDirectoryEntry(b.drive, b.directory, 0, check, reinterpret_cast<uint8_t*>(&seen),
                                  CString()),
            1);
  EXPECT_TRUE(SameTextNoCase(seen, root + "b\\inner.txt")) << seen;
}

TEST_F(FolderTree, ACallbackReturningZeroStopsAtTheFirstEntry) {
  Entries entries;
  // The result is 1 although the search was cut short: it reports that an entry was delivered, not
  // that the folder was read to its end.
  EXPECT_EQ(ForEachDirectoryEntry(folder.drive, folder.directory, 0, StopAtFirst,
                                  reinterpret_cast<uint8_t*>(&entries), CString()),
            1);
  EXPECT_EQ(entries.size(), 1u);
}

TEST_F(FolderTree, AnErrorRaisedByTheCallbackPassesOnAndTheSearchIsClosed) {
  const PathName b = Parsed(root + "b\\");
  int32_t info = 0;
  EXPECT_EQ(
      CaughtCodeAndInfo(
          [&] { ForEachDirectoryEntry(b.drive, b.directory, 0, RaiseAtFirst, nullptr, CString()); },
          &info),
      1113);
  EXPECT_EQ(info, 7);
  // An open search handle keeps its folder from being removed.
  tree.Remove(root + "b\\inner.txt");
  // Windows removes only empty folders, so inner.txt has to go first. After that, a search handle
  // left open by the raised error would be what makes this call fail.
  EXPECT_TRUE(RemoveDirectoryA((root + "b").c_str()));
}

TEST_F(FolderTree, ListDirectoryAppendsOwnedCopies) {
  CList list;
  EXPECT_EQ(ListDirectory(list, folder.drive, folder.directory, 0, CString()), 1);
  std::vector<std::string> texts;
  for (int32_t i = 0; i < list.Count(); i++) {
    // The list stores untyped pointers, and each one here is a complete PathName with the
    // enumerated folder's id and the entry's name.
    const PathName* entry = static_cast<const PathName*>(list.At(i));
    EXPECT_EQ(entry->directory, folder.directory);
    texts.push_back(entry->Name().CStr());
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"a.txt", "b", "c.log", "empty"}));
  // Appends after what the list holds; nothing for a missing folder.
  EXPECT_EQ(ListDirectory(list, folder.drive, folder.directory, 2, CString("*.log")), 1);
  // Four entries from the first call plus c.log again: the second call neither clears the list nor
  // drops duplicates.
  EXPECT_EQ(list.Count(), 5);
  const PathName missing = Parsed(root + "missing\\");
  EXPECT_EQ(ListDirectory(list, missing.drive, missing.directory, 0, CString()), 0);
  EXPECT_EQ(list.Count(), 5);
  // The copies belong to the list's user, so they are deleted here before the list itself goes out
  // of scope.
  list.DeleteAll();
}

}  // namespace

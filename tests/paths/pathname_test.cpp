// PathName: parsing texts into drive, interned directory and name, composing them back,
// comparison, and drive letters.
#include "pathtest.h"

#include <algorithm>

namespace {

struct ParseCase {
  const char* text;
  int16_t drive;
  const char* name;
  const char* composed;
};

TEST(PathNameParse, SplitsAndComposesTexts) {
  // The folders are spelled alike in every row, so that the composed texts show the spelling
  // first interned.
  const ParseCase cases[] = {
      {"c:\\QvParse\\Sub\\file.txt", 3, "file.txt", "C:\\QvParse\\Sub\\file.txt"},
      {"C:\\QvParse\\Sub\\", 3, "", "C:\\QvParse\\Sub\\"},
      {"C:/QvParse/Sub/file.txt", 3, "file.txt", "C:\\QvParse\\Sub\\file.txt"},
      {"C:\\QvParse\\Sub/", 3, "", "C:\\QvParse\\Sub\\"},
      {"C:\\QvParse\\\\Sub\\file.txt", 3, "file.txt", "C:\\QvParse\\Sub\\file.txt"},
      {"C:\\QvParse\\.\\Other\\..\\Sub\\file.txt", 3, "file.txt", "C:\\QvParse\\Sub\\file.txt"},
      {"C:\\QvParse\\Sub\\..", 3, "QvParse", "C:\\QvParse"},
      {"C:\\QvParse\\Sub\\archive.tar.gz", 3, "archive.tar.gz", "C:\\QvParse\\Sub\\archive.tar.gz"},
      {"C:\\QvParse\\Sub\\.profile", 3, ".profile", "C:\\QvParse\\Sub\\.profile"},
      {"C:\\QvParse\\Sub\\noext", 3, "noext", "C:\\QvParse\\Sub\\noext"},
      {"C:\\", 3, "", "C:\\"},
      {"c:\\boot.ini", 3, "boot.ini", "C:\\boot.ini"},
      {"d:\\QvParse\\file.txt", 4, "file.txt", "D:\\QvParse\\file.txt"},
      {"\\\\server\\share\\QvParse\\file.txt", -1, "file.txt",
       "\\\\server\\share\\QvParse\\file.txt"},
      {"\\\\server\\share\\", -1, "", "\\\\server\\share\\"},
      {"\\\\server\\share", -1, "share", "\\\\server\\share"},
      // On the NT family whatever stands before the drive letter is dropped.
      {"xyzC:\\QvParse\\file.txt", 3, "file.txt", "C:\\QvParse\\file.txt"},
      {"\\\\?\\C:\\QvParse\\file.txt", 3, "file.txt", "C:\\QvParse\\file.txt"},
  };
  for (const ParseCase& c : cases) {
    const PathName path = Parsed(c.text);
    EXPECT_EQ(path.drive, c.drive) << c.text;
    EXPECT_STREQ(path.Name().CStr(), c.name) << c.text;
    EXPECT_EQ(TextOf(path), c.composed) << c.text;
    // The composed text parses back to the same path.
    EXPECT_TRUE(Parsed(c.composed).Equals(path)) << c.text;
  }
}

TEST(PathNameParse, RelativeTextsExpandAgainstTheCurrentFolder) {
  for (const char* text : {"qvrelative\\file.txt", ".", "..", ".\\qvrelative\\", "/qvrooted.txt"}) {
    char expected[MAX_PATH];
    ASSERT_GT(GetFullPathNameA(text, MAX_PATH, expected, nullptr), 0u) << text;
    std::string want = expected;
    const char last = text[strlen(text) - 1];
    if ((last == '\\' || last == '/') && want.back() != '\\') want += '\\';
    EXPECT_TRUE(SameTextNoCase(TextOf(Parsed(text)), want)) << text << " -> " << want;
  }
}

TEST(PathNameParse, OverLongTextsGiveACutPathOnTheNamedDrive) {
  std::string folders;
  for (int i = 0; i < 40; i++) folders += "QvLong" + std::to_string(1000 + i) + "\\";
  const std::string absolute = "C:\\" + folders + "file.txt";
  // A relative text is made absolute against the current folder first, so where its cut falls
  // (inside a name, or right after a separator) depends on that folder's length.
  char current[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, current);
  std::string relativeAbsolute = std::string(current);
  if (relativeAbsolute.back() != '\\') relativeAbsolute += '\\';
  relativeAbsolute += folders + "file.txt";
  const bool relativeCutIsFolder = relativeAbsolute[kPathTextSize - 2] == '\\';
  struct Case {
    std::string text;
    bool folder;  // a trailing separator makes the cut path a folder path
  } cases[] = {
      {absolute, false}, {absolute + "\\", true}, {folders + "file.txt", relativeCutIsFolder}};
  for (const Case& c : cases) {
    PathName path;
    EXPECT_EQ(CaughtCode([&] { path.SetText(CString(c.text.c_str())); }), 0) << c.text;
    const std::string text = TextOf(path);
    EXPECT_FALSE(path.IsEmpty()) << c.text;
    EXPECT_NE(path.drive, -1) << "a relative text must not turn into a UNC path: " << c.text;
    EXPECT_LE(text.size(), static_cast<size_t>(kPathTextSize)) << c.text;
    EXPECT_EQ(path.Name().IsEmpty(), c.folder) << c.text;
  }
  // An absolute text is cut, not rewritten: the path is its first 259 characters.
  EXPECT_EQ(TextOf(Parsed(absolute)), absolute.substr(0, kPathTextSize - 1));
}

TEST(PathNameParse, EmptyTextClearsThePath) {
  PathName path = Parsed("C:\\QvParse\\file.txt");
  path.SetText(CString(""));
  EXPECT_TRUE(path.IsEmpty());
  EXPECT_EQ(TextOf(path), "");
}

TEST(PathNameParse, AnyLetterCaseGivesTheSamePath) {
  const PathName a = Parsed("C:\\QvCase\\Inner\\File.TXT");
  const PathName b = Parsed("c:\\qvcase\\INNER\\file.txt");
  EXPECT_EQ(a.directory, b.directory);
  EXPECT_TRUE(a.Equals(b));
  // Another drive has folders of its own.
  const PathName d = Parsed("D:\\QvCase\\Inner\\File.TXT");
  EXPECT_NE(d.directory, a.directory);
  EXPECT_FALSE(d.Equals(a));
  EXPECT_FALSE(Parsed("C:\\QvCase\\Inner\\Other.txt").Equals(a));
  EXPECT_FALSE(Parsed("C:\\QvCase\\File.TXT").Equals(a));
  // Only ASCII letters fold: these are two different names in every code page.
  EXPECT_FALSE(Parsed("C:\\QvCase\\\xC9t\xE9.txt").Equals(Parsed("C:\\QvCase\\\xE9t\xE9.txt")));
}

TEST(PathNameParse, FolderIdsWalkUpToTheRoot) {
  const PathName folder = Parsed("C:\\QvWalk\\A\\B\\");
  CString name;
  EXPECT_STREQ(DirectoryName(name, 3, folder.directory).CStr(), "B");
  const int32_t parent = ParentDirectory(3, folder.directory);
  EXPECT_EQ(parent, Parsed("C:\\QvWalk\\A\\").directory);
  // The same folder, named by its last component.
  const PathName named(3, parent, DirectoryName(name, 3, folder.directory));
  EXPECT_EQ(TextOf(named), "C:\\QvWalk\\A\\B");
  EXPECT_STREQ(DirectoryName(name, 3, 0).CStr(), "");
  EXPECT_EQ(ParentDirectory(3, 0), 0);
}

TEST(PathNameCompose, EmptyPathAndRoots) {
  const PathName empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(TextOf(empty), "");
  const PathName root(3, 0, CString());
  EXPECT_FALSE(root.IsEmpty());
  EXPECT_EQ(TextOf(root), "C:\\");
  EXPECT_EQ(TextOf(PathName(26, 0, CString("z.txt"))), "Z:\\z.txt");
  EXPECT_FALSE(PathName(0, 0, CString("x")).IsEmpty());
}

TEST(PathNameCompose, DriveZeroIsTheCurrentDriveAtEachComposition) {
  char saved[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, saved);
  const PathName path(0, 0, CString("qvcurrent.txt"));
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  EXPECT_EQ(TextOf(path), "C:\\qvcurrent.txt");
  // Another drive: the Z: drive that Wine maps to the Unix root, if any.
  if (SetCurrentDirectoryA("Z:\\")) {
    EXPECT_EQ(TextOf(path), "Z:\\qvcurrent.txt");
  }
  SetCurrentDirectoryA(saved);
}

TEST(PathNameCompose, CopiesShareNothingThatChanges) {
  PathName a = Parsed("C:\\QvCopy\\one.txt");
  PathName b = a;
  b.SetName(CString("two.txt"));
  EXPECT_EQ(TextOf(a), "C:\\QvCopy\\one.txt");
  EXPECT_EQ(TextOf(b), "C:\\QvCopy\\two.txt");
  // A composed text stays as it was when the next path of the same folder is composed.
  const CString first = a.Text();
  const CString second = b.Text();
  EXPECT_STREQ(first.CStr(), "C:\\QvCopy\\one.txt");
  EXPECT_STREQ(second.CStr(), "C:\\QvCopy\\two.txt");
  a.Clear();
  EXPECT_TRUE(a.IsEmpty());
}

// Under a double-byte code page the trail byte of a character may be 0x5C, the backslash: in
// code page 932, "\x95\x5C" is one character. The paths suite runs a second time under a
// Japanese locale (the CTest entry paths-cp932), where these cases run instead of skipping.
TEST(PathNameParse, TrailBytesAreNeverSeparators) {
  if (GetACP() != 932) GTEST_SKIP() << "needs code page 932 (runs in the paths-cp932 entry)";
  const std::string kChar = "\x95\x5C";
  const struct {
    std::string text;
    const char* name;
    const char* lastFolder;  // the component name of the path's directory
  } cases[] = {
      {"C:\\QvDbcs\\" + kChar + "\\f.txt", "f.txt", "\x95\x5C"},
      // A name ending in such a character is a file name, not a folder path.
      {"C:\\QvDbcs\\" + kChar, "\x95\x5C", "QvDbcs"},
      // A real separator after such characters still ends a folder path.
      {"C:\\QvDbcs\\" + kChar + kChar + "\\", "", "\x95\x5C\x95\x5C"},
      {"C:\\QvDbcs\\a" + kChar + ".txt", "a\x95\x5C.txt", "QvDbcs"},
  };
  for (const auto& c : cases) {
    const PathName path = Parsed(c.text);
    EXPECT_STREQ(path.Name().CStr(), c.name) << c.text;
    CString folder;
    EXPECT_STREQ(DirectoryName(folder, 3, path.directory).CStr(), c.lastFolder) << c.text;
    EXPECT_EQ(TextOf(path), c.text);
  }
}

TEST(DriveNumber, LettersInBothCasesAndBadTexts) {
  const struct {
    const char* text;
    int16_t drive;
    int32_t code;
  } cases[] = {
      {"d", 4, 0},    {"D", 4, 0},       {"a", 1, 0},     {"z:", 26, 0}, {"C:\\x", 3, 0},
      {"1", 0, 1104}, {"\xE9", 0, 1104}, {"\\", 0, 1104}, {"", 0, 1008},
  };
  for (const auto& c : cases) {
    int16_t drive = 0;
    EXPECT_EQ(CaughtCode([&] { drive = DriveNumber(CString(c.text)); }), c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(drive, c.drive) << c.text;
    }
  }
  // A parsed text takes its drive the same way.
  EXPECT_EQ(CaughtCode([] { Parsed("1:\\QvParse\\file.txt"); }), 1104);
}

}  // namespace

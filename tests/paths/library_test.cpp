// The component library search along the fixed folder order, and the checked loading helpers
// with their error mapping.
#include "pathtest.h"
#include "uappinfo.h"
#include "umisc.h"

namespace {

// Puts real files and folders into the places FindLibrary looks in and checks which one it
// returns, then loads libraries and checks the codes raised on failure. The search tests share a
// list of nine folders in search order, and they plant a file under a name built from the process
// id and remove it again to move the answer along. The product folder is process-wide state, set
// before each search test and cleared after it. The loading tests cover the step after a search: a
// found path is loaded, its exports are looked up and the module is released.
std::string WindowsFolder() {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  return std::string(windows) + "\\";
}

// The process id keeps the name apart from real libraries and from another run of the tests at the
// same time. The refused-name cases rely on the prefix being five characters long, as they replace
// the sixth.
std::string UniqueLibraryName() { return "qvlib" + std::to_string(GetCurrentProcessId()) + ".dll"; }

// Every folder of the search, in its order: the product folder is a temporary one, the shared
// folder is made for the test where it is missing.
class LibrarySearch : public testing::Test {
 protected:
  // Makes the missing folders through tree, parents before children, so that TearDown can take
  // them away again. The entries of folders end in a backslash, and names are appended to them
  // directly.
  void SetUp() override {
    name = UniqueLibraryName();
    const std::string program = ProgramFolder();
    const std::string product = tree.NewRoot("qvproduct");
    tree.Folder("C:\\Program Files\\Tarvo");
    const std::string shared = tree.Folder("C:\\Program Files\\Tarvo\\Shared") + "\\";
    const std::string windows = WindowsFolder();
    // The order is the expected search order, and tests pick folders by index: 0 program, 2
    // product, 4 shared, 6 Windows, with a System folder after each and System32 last. The Windows
    // folders are used as they stand and not created here.
    folders = {program,
               tree.Folder(program + "System") + "\\",
               product,
               tree.Folder(product + "System") + "\\",
               shared,
               tree.Folder(shared + "System") + "\\",
               windows,
               windows + "System\\",
               windows + "System32\\"};
    // Takes effect for the whole process, so FindLibrary sees the temporary folder as the product
    // folder until it is cleared.
    GetAppInfoService()->folder = Parsed(product);
  }
  // Clears the product folder before its directory is deleted, so no later test searches a folder
  // that is gone.
  void TearDown() override {
    GetAppInfoService()->folder.Clear();
    tree.RemoveAll();
  }

  TempTree tree;
  std::string name;
  std::vector<std::string> folders;
};

TEST_F(LibrarySearch, FoldersAreTriedInTheFixedOrder) {
  // Each folder gets the file first. The loop below then deletes the winner after each check, so
  // the next folder in order must answer; a swapped pair would show at once.
  for (const std::string& folder : folders) tree.File(folder + name);
  for (const std::string& folder : folders) {
    PathName found;
    ASSERT_EQ(FindLibrary(CString(name.c_str()), &found), 1) << folder;
    EXPECT_TRUE(found.Equals(Parsed(folder + name))) << folder << " != " << TextOf(found);
    EXPECT_EQ(found.Exists(), kPathFile);
    tree.Remove(folder + name);
  }
  PathName untouched = Parsed("C:\\QvUntouched\\x.dll");
  const PathName before = untouched;
  // With the last copy removed the search fails, and a failed search must leave the caller's path
  // as it was.
  EXPECT_EQ(FindLibrary(CString(name.c_str()), &untouched), 0);
  EXPECT_TRUE(untouched.Equals(before));
}

TEST_F(LibrarySearch, AnEmptyProductFolderIsSkipped) {
  // The only copy lies in the product folder, so clearing that folder is what turns the result
  // from 1 to 0. The null second argument asks only whether the library exists.
  tree.File(folders[2] + name);
  EXPECT_EQ(FindLibrary(CString(name.c_str()), nullptr), 1);
  GetAppInfoService()->folder.Clear();
  EXPECT_EQ(FindLibrary(CString(name.c_str()), nullptr), 0);
}

TEST_F(LibrarySearch, AFolderNamedLikeTheLibraryCountsAsFound) {
  tree.Folder(folders[1] + name);
  tree.File(folders[4] + name);
  // The folder of that name is at index 1 and the real file at index 4. The search stops at the
  // first existing entry whatever its kind, so callers may receive a path that is no file.
  PathName found;
  ASSERT_EQ(FindLibrary(CString(name.c_str()), &found), 1);
  EXPECT_TRUE(found.Equals(Parsed(folders[1] + name)));
  EXPECT_EQ(found.Exists(), kPathDirectory);
}

// A setting may name the library below the searched folders; each folder is tried with the
// whole sub-path before the next, in the fixed order.
TEST_F(LibrarySearch, RelativeSubPathsAreFoundBelowEachFolderInTurn) {
  const std::string engines = "qveng" + std::to_string(GetCurrentProcessId());
  for (const std::string& folder : folders) {
    tree.Folder(folder + engines);
    tree.Folder(folder + engines + "\\Ocr");
    tree.File(folder + engines + "\\Ocr\\" + name);
  }
  for (const std::string& folder : folders) {
    // Both separators must lead to the same path, which is compared with the one parsed from
    // backslashes.
    for (const char* separator : {"\\", "/"}) {
      const std::string subPath = engines + separator + "Ocr" + separator + name;
      PathName found;
      ASSERT_EQ(FindLibrary(CString(subPath.c_str()), &found), 1) << subPath << " in " << folder;
      EXPECT_TRUE(found.Equals(Parsed(folder + engines + "\\Ocr\\" + name)))
          << subPath << " in " << folder << " != " << TextOf(found);
      EXPECT_EQ(found.Exists(), kPathFile) << subPath;
    }
    tree.Remove(folder + engines + "\\Ocr\\" + name);
  }
  // A component that is a file, not a folder, ends that folder's try without an error.
  tree.File(folders[0] + engines + "\\Ocr\\" + name);
  // This file stands where throughFile needs a folder: engines\name\name would have to pass
  // through it.
  tree.File(folders[0] + engines + "\\" + name);
  const std::string throughFile = engines + "\\" + name + "\\" + name;
  // Set to -1 so that the 0 checked below must come from a call that returned normally.
  int32_t result = -1;
  EXPECT_EQ(CaughtCode([&] { result = FindLibrary(CString(throughFile.c_str()), nullptr); }), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(FindLibrary(CString((engines + "\\Ocr\\" + name).c_str()), nullptr), 1);
}

TEST_F(LibrarySearch, NamesThatLeaveTheSearchedFoldersAreNeverFound) {
  const std::string engines = "qveng" + std::to_string(GetCurrentProcessId());
  // The library really exists in the first two folders, so a refused spelling that was looked up
  // after all would find something and fail the test.
  tree.File(folders[0] + name);
  tree.File(folders[1] + name);
  tree.Folder(folders[0] + engines);
  EXPECT_EQ(FindLibrary(CString(name.c_str()), nullptr), 1);
  // Each of these would reach an existing file (or a device) if it were looked for.
  const std::string program = ProgramFolder();
  const std::string last = program.substr(0, program.size() - 1);
  const std::string parentRelative =
      "..\\" + last.substr(last.find_last_of('\\') + 1) + "\\" + name;
  // Dropping the two characters of the drive leaves a path from the drive's root, such as
  // "\Work\Tests\" plus the name.
  const std::string rooted = program.substr(2) + name;
  // The groups are empty text, dot components in several spellings, empty components, rooted and
  // drive paths, a stream name, wildcards and device names. The wildcard texts put their sign in
  // place of the sixth character of name, so as patterns they could match the planted file.
  const std::vector<std::string> refused = {
      "",
      parentRelative,
      engines + "\\..\\" + name,
      engines + "/../" + name,
      ".\\" + name,
      "...\\" + name,
      ". .\\" + name,
      "System\\\\" + name,
      "System\\" + name + "\\",
      rooted,
      "/" + rooted.substr(1),
      "\\\\?\\" + program + name,
      program + name,
      "C:" + name,
      name + ":stream",
      std::string("qvlib*.dll"),
      std::string("qvlib?") + name.substr(6),
      std::string("qvlib<") + name.substr(6),
      "System\\qvlib*.dll",
      std::string("."),
      std::string(".."),
      std::string("NUL"),
      std::string("nul.dll"),
      std::string("CON"),
      std::string("Aux .txt"),
      std::string("com1"),
      std::string("LPT9.dll"),
      std::string("CONOUT$"),
      engines + "\\NUL",
  };
  for (const std::string& text : refused) {
    PathName found;
    EXPECT_EQ(FindLibrary(CString(text.c_str()), &found), 0) << text;
    // The path starts out empty and must stay so, since a refusal writes nothing to the caller's
    // variable.
    EXPECT_TRUE(found.IsEmpty()) << text;
  }
  // Names that only look like devices are ordinary names.
  for (const char* text : {"console.dll", "com10.dll", "nul_.dll", "lpt.dll"}) {
    // A real file is planted for each name, so a device check that is too broad, such as one
    // matching only the first three letters, shows up as a failed search.
    tree.File(folders[0] + text);
    EXPECT_EQ(FindLibrary(CString(text), nullptr), 1) << text;
  }
}

// Under code page 932 the trail byte of "\x95\x5C" is the backslash, and that of "\x83\x7C" the
// bar: neither separates nor refuses a name. Runs under a Japanese locale (LANG=ja_JP.UTF-8).
TEST_F(LibrarySearch, TrailBytesOfDoubleByteNamesAreNeitherSeparatorsNorRefused) {
  // The bytes only form double-byte characters under this code page; under another one 0x5C would
  // be an ordinary backslash and the expectations would not hold.
  if (GetACP() != 932) GTEST_SKIP() << "needs code page 932";
  const std::string folder = "qv\x95\x5C" + std::to_string(GetCurrentProcessId());
  // Wine stores such names only when the host has the locale's character set installed.
  if (!CreateDirectoryA((folders[4] + folder).c_str(), nullptr)) {
    GTEST_SKIP() << "the file system does not take double-byte names here";
  }
  // Removes the probe folder so that tree makes it itself in the next step and can clean it up
  // with the rest.
  RemoveDirectoryA((folders[4] + folder).c_str());
  tree.Folder(folders[4] + folder);
  tree.File(folders[4] + folder + "\\" + name);
  // Holds both awkward trail bytes in one file name, and the file goes into the product folder,
  // while the double-byte folder above lies in the shared one.
  const std::string plain = "qv\x95\x5C\x83\x7C" + name;
  tree.File(folders[2] + plain);
  for (const std::string& text : {folder + "\\" + name, plain}) {
    PathName found;
    ASSERT_EQ(FindLibrary(CString(text.c_str()), &found), 1) << text;
    EXPECT_EQ(found.Exists(), kPathFile) << text;
  }
  PathName found;
  ASSERT_EQ(FindLibrary(CString(plain.c_str()), &found), 1);
  // Comparing with the parsed path shows that the name stayed one component and was not split at
  // the 0x5C byte.
  EXPECT_TRUE(found.Equals(Parsed(folders[2] + plain)));
}

TEST_F(LibrarySearch, AFoundLibraryLoadsFromItsPath) {
  // Uses a real library at index 3, the System folder below the product folder, so loading depends
  // on the path that the search returned.
  tree.Copy(std::string(QV_FIXTURE_DIR) + "/paths_library.dll", folders[3] + name);
  PathName found;
  ASSERT_EQ(FindLibrary(CString(name.c_str()), &found), 1);
  const HMODULE module = LoadLibraryChecked(found);
  ASSERT_NE(module, nullptr);
  char text[64] = "";
  LoadStringA(module, 1, text, sizeof(text));
  EXPECT_STREQ(text, "paths fixture library");
  // The last argument chooses how a missing export is reported: 0 returns null, 1 raises 1162.
  EXPECT_EQ(GetProcChecked(module, CString("NoSuchExport"), 0), nullptr);
  EXPECT_EQ(CaughtCode([&] { GetProcChecked(module, CString("NoSuchExport"), 1); }), 1162);
  ReleaseLibrary(module);
  // The module must be gone after a single release, so neither the search nor the load may leave
  // an extra reference behind. A file still mapped could not be deleted by TearDown either.
  EXPECT_EQ(GetModuleHandleA(TextOf(found).c_str()), nullptr);
  ReleaseLibrary(nullptr);
}

TEST(LibraryLoading, RealFailuresRaiseTheirMappedCodes) {
  TempTree tree;
  const std::string root = tree.NewRoot("qvload");
  const std::string notLibrary = tree.File(root + "notalib.dll", "this is text, not a library");
  // A missing file and a missing folder give the same code, 1153, while a file that exists but is
  // no executable image gives 1159.
  const struct {
    std::string path;
    int32_t code;
  } cases[] = {
      {root + "missing.dll", 1153},
      {root + "nowhere\\missing.dll", 1153},
      {notLibrary, 1159},
  };
  for (const auto& c : cases) {
    // Both overloads are run, the one taking text and the one taking a path, and must raise the
    // same code.
    EXPECT_EQ(CaughtCode([&] { LoadLibraryChecked(CString(c.path.c_str())); }), c.code) << c.path;
    EXPECT_EQ(CaughtCode([&] { LoadLibraryChecked(Parsed(c.path)); }), c.code) << c.path;
  }
}

TEST(LibraryLoading, ExportsOfALoadedLibrary) {
  const HMODULE kernel =
      LoadLibraryChecked(CString((WindowsFolder() + "system32\\kernel32.dll").c_str()));
  // Kernel32 is already in the process, so loading it by full path yields the same module and the
  // export addresses can be compared directly.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcChecked(kernel, CString("GetTickCount"), 1)),
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "GetTickCount")));
  EXPECT_EQ(GetProcChecked(kernel, CString("QvNoSuchExport"), 0), nullptr);
  EXPECT_EQ(CaughtCode([&] { GetProcChecked(kernel, CString("QvNoSuchExport"), 1); }), 1162);
  ReleaseLibrary(kernel);
}

TEST(LibraryLoading, Win32ErrorsMapToFrameworkCodes) {
  // Several system errors share one code: 5, 19, 32 and 33 all become 1106. The last three rows
  // show 1152 for values as different as 87, 0 and 1, so even a zero error yields a code that can
  // be raised.
  const struct {
    DWORD error;
    int32_t code;
  } cases[] = {
      {2, 1153},   {126, 1153}, {3, 1154},   {4, 1111},    {5, 1106},   {19, 1106},  {32, 1106},
      {33, 1106},  {8, 1058},   {14, 1058},  {15, 1099},   {25, 1090},  {131, 1090}, {29, 1093},
      {30, 1092},  {80, 1109},  {110, 1088}, {112, 1113},  {123, 1104}, {127, 1162}, {190, 1159},
      {191, 1159}, {193, 1159}, {206, 1105}, {1006, 1107}, {87, 1152},  {0, 1152},   {1, 1152},
  };
  for (const auto& c : cases) EXPECT_EQ(Win32ErrorToCode(c.error), c.code) << c.error;
}

TEST(LibraryLoading, WineReportsTheNtFamily) { EXPECT_EQ(GetPlatform(), kPlatformNt); }

}  // namespace

// Existence probing: PathName::Exists against FindFirstFileA alone over a table of awkward names,
// and GetFileAttributesA taken only for the names it answers alike.
#include "pathtest.h"

namespace {

// What Exists answers when every name goes to FindFirstFileA.
int32_t FoundByFindFirst(const PathName& path) {
  if (path.directory == 0 && path.name.IsEmpty()) return kPathDirectory;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(path.Text().CStr(), &found);
  if (search == INVALID_HANDLE_VALUE) return kPathMissing;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kPathDirectory : kPathFile;
}

// The last component of a path text, e.g. "LONG~1.DAT" of GetShortPathNameA's answer.
std::string LastComponent(const std::string& text) {
  return text.substr(text.find_last_of('\\') + 1);
}

// root\file.txt, hidden.txt (hidden), ro.txt (read-only), sys.txt (system), noext,
// "Long File Name Here.dat", sub\inner.txt, "Long Folder Name"\deep.txt, a file named "dotted."
// with its trailing dot (made through "\\?\", which keeps it), and a name with bytes above 127
// when the host's file names can hold it.
class ProbeTree : public testing::Test {
 protected:
  void SetUp() override {
    root = tree.NewRoot("qvprobe");
    tree.File(root + "file.txt");
    tree.File(root + "hidden.txt");
    tree.File(root + "ro.txt");
    tree.File(root + "sys.txt");
    tree.File(root + "noext");
    tree.File(root + "Long File Name Here.dat");
    tree.Folder(root + "sub");
    tree.File(root + "sub\\inner.txt");
    tree.Folder(root + "Long Folder Name");
    tree.File(root + "Long Folder Name\\deep.txt");
    SetFileAttributesA((root + "hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesA((root + "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesA((root + "sys.txt").c_str(), FILE_ATTRIBUTE_SYSTEM);
    for (const std::string& name : {"\\\\?\\" + root + "dotted.", root + "\xE9t\xE9.txt"}) {
      const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        extra.push_back(name);
      }
    }
    folder = Parsed(root);
  }
  void TearDown() override {
    SetFileAttributesA((root + "ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    for (const std::string& name : extra) DeleteFileA(name.c_str());
  }

  // An entry of the root folder, or a name reaching below it.
  PathName In(const std::string& name) const {
    return PathName(folder.drive, folder.directory, CString(name.data(), int32_t(name.size())));
  }
  // The folder of `text` ("\\?\C:\...\") interned component by component without a drive
  // letter, as no parse makes it, and the name in it.
  static PathName WithoutDrive(const std::string& text, const char* name) {
    DirectoryMgr* table = DirectoryMgr::Instance();
    int32_t parent = 0;
    size_t start = 0;
    for (size_t at = 0; at <= text.size(); at++) {
      if (at < text.size() && text[at] != '\\') continue;
      if (at > start)
        parent = table->Intern(-1, parent, CString(text.substr(start, at - start).c_str()));
      start = at + 1;
    }
    return PathName(-1, parent, CString(name));
  }

  TempTree tree;
  std::string root;
  std::vector<std::string> extra;
  PathName folder;
};

TEST_F(ProbeTree, ExistsAnswersAsFindFirstFileOverAwkwardNames) {
  char shortPath[MAX_PATH] = "";
  GetShortPathNameA((root + "Long File Name Here.dat").c_str(), shortPath, MAX_PATH);
  const std::string shortFile = LastComponent(shortPath);
  GetShortPathNameA((root + "Long Folder Name").c_str(), shortPath, MAX_PATH);
  const std::string shortFolder = LastComponent(shortPath);
  char windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
  const PathName sub = Parsed(root + "sub\\");

  const struct {
    PathName path;
    bool byAttributes;
  } cases[] = {
      // Files, folders, attributes, letter case, names reaching below the folder.
      {In("file.txt"), true},
      {In("FILE.TXT"), true},
      {In("sub"), true},
      {In("sub\\inner.txt"), true},
      {In("sub/inner.txt"), true},
      {In("\\sub\\inner.txt"), true},
      {In("sub\\..\\file.txt"), true},
      {In("hidden.txt"), true},
      {In("ro.txt"), true},
      {In("sys.txt"), true},
      {PathName(0, folder.directory, CString("file.txt")), true},
      // Missing names, missing parents, a file as a parent, a missing drive.
      {In("missing.txt"), true},
      {In("nowhere\\file.txt"), true},
      {In("file.txt\\inner.txt"), true},
      {PathName(17, 0, CString("file.txt")), true},
      // Trailing dots and blanks, which the platform strips; a leading blank, which it keeps.
      {In("file.txt."), true},
      {In("file.txt.."), true},
      {In("file.txt "), true},
      {In("file.txt. ."), true},
      {In("sub."), true},
      {In("sub "), true},
      {In("noext."), true},
      {In("dotted."), true},
      {In("dotted"), true},
      {In(" file.txt"), true},
      // Names stripped down to the folder itself, its parent or a root.
      {In("."), false},
      {In(".."), false},
      {In(". ."), false},
      {In("sub\\."), false},
      {In("sub\\.."), false},
      {In("sub\\. ."), false},
      {In("sub\\"), false},
      {PathName(3, 0, CString(".")), false},
      {PathName(3, 0, CString("..")), false},
      {PathName(sub.drive, sub.directory, CString("..")), false},
      // Short names.
      {In(shortFile), true},
      {In(shortFolder), true},
      {In(shortFolder + "\\deep.txt"), true},
      // Device names.
      {In("NUL"), true},
      {In("con"), true},
      {In("nul.txt"), true},
      {In("COM1"), true},
      // Wildcards, the forms FindFirstFileA reads as wildcards, streams.
      {In("*"), false},
      {In("file.*"), false},
      {In("fil?.txt"), false},
      {In("fil<.txt"), false},
      {In("file>txt"), false},
      {In("\"file.txt"), false},
      {In("file.txt:x"), false},
      {In("file.txt::$DATA"), false},
      // Control characters, other punctuation, bytes above 127 (in code page 932 "\x95\x5C" is
      // one character whose trail byte is a backslash), a name longer than a path may be.
      {In("f\x01.txt"), true},
      {In("a|b"), true},
      {In("\xE9t\xE9.txt"), true},
      {In("\xC9T\xC9.TXT"), true},
      {In("\x95\x5C.txt"), true},
      {In(std::string(300, 'a')), true},
      // Drive roots and folders given with an empty name.
      {PathName(3, 0, CString()), false},
      {PathName(26, 0, CString()), false},
      {Parsed(windows), true},
      {Parsed(std::string(windows) + "\\system32"), true},
      {folder, false},
      {sub, false},
      // Paths without a drive letter: shares, the server alone, "\\?\" and "\\.\" texts.
      {Parsed("\\\\server\\share\\file.txt"), false},
      {Parsed("\\\\server\\share"), false},
      {PathName(-1, 0, CString("server")), false},
      {WithoutDrive("\\\\?\\" + root, "file.txt"), false},
      {WithoutDrive("\\\\?\\" + root, "file.txt."), false},
      {WithoutDrive("\\\\?\\" + root, "dotted."), false},
      {WithoutDrive("\\\\?\\" + root, "sub\\.."), false},
      {WithoutDrive("\\\\.\\C:\\", "windows"), false},
  };
  // The tree is really there: the table compares answers, not only misses.
  EXPECT_EQ(FoundByFindFirst(In("file.txt")), kPathFile);
  EXPECT_EQ(FoundByFindFirst(In("sub")), kPathDirectory);
  EXPECT_EQ(FoundByFindFirst(In(shortFile)), kPathFile) << shortFile;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const PathName& path = cases[i].path;
    const std::string text = TextOf(path);
    EXPECT_EQ(path.ProbesByAttributes(), cases[i].byAttributes) << i << ": " << text;
    EXPECT_EQ(path.Exists(), FoundByFindFirst(path)) << i << ": " << text;
  }
}

}  // namespace

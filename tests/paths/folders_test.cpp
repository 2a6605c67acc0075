// The folder lookups under Wine: the program's folder, the Windows folder, the shared folder
// through the shell's special folders, and the product folder of the application information.
#include "child.h"
#include "pathtest.h"
#include "uappinfo.h"

namespace {

TEST(FolderLookups, ModulePathsNameTheTestProgram) {
  PathName path;
  EXPECT_TRUE(SameTextNoCase(TextOf(GetModulePath(path)), ProgramFile()));
  EXPECT_TRUE(SameTextNoCase(path.Name().CStr(), "paths_tests.exe"));
  // The test main records the executable's instance, which the context then holds.
  PathName instance;
  EXPECT_TRUE(GetInstanceModulePath(instance).Equals(path));
  PathName folder;
  GetModuleFolder(folder);
  EXPECT_TRUE(folder.Name().IsEmpty());
  EXPECT_EQ(folder.directory, path.directory);
  EXPECT_TRUE(SameTextNoCase(TextOf(folder), ProgramFolder()));
}

TEST(FolderLookups, WindowsFolderIsAFolderPath) {
  char windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
  PathName folder;
  GetWindowsFolder(folder);
  EXPECT_TRUE(folder.Name().IsEmpty());
  EXPECT_EQ(folder.drive, DriveNumber(CString(windows)));
  EXPECT_TRUE(SameTextNoCase(TextOf(folder), std::string(windows) + "\\")) << TextOf(folder);
  // Its id is that of the folder's own entry, the name of the parsed text taken as a folder.
  EXPECT_EQ(folder.directory, Parsed(windows).NameAsDirectory());
}

TEST(FolderLookups, SharedFolderLiesUnderProgramFiles) {
  char programFiles[MAX_PATH];
  ASSERT_EQ(GetSpecialFolderPath(nullptr, programFiles, 38, 0), 1);
  EXPECT_TRUE(SameTextNoCase(programFiles, "C:\\Program Files")) << programFiles;
  PathName shared;
  GetSharedFolder(shared);
  EXPECT_TRUE(shared.Name().IsEmpty());
  EXPECT_EQ(TextOf(shared), std::string(programFiles) + "\\Tarvo\\Shared\\");
}

TEST(FolderLookups, UnknownSpecialFolderLeavesAnEmptyBuffer) {
  char buffer[MAX_PATH];
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(GetSpecialFolderPath(nullptr, buffer, 0xF0, 0), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(FolderLookups, ProductFolderCopiesTheApplicationInformation) {
  PathName product(3, 9, CString("stale"));
  EXPECT_TRUE(GetProductFolder(product).IsEmpty());
  AppInfoService* service = GetAppInfoService();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->oemFlags, 0);
  EXPECT_EQ(service->oemWord, 0);
  EXPECT_EQ(service->loaded, 0);
  service->folder = Parsed("C:\\QvProduct\\");
  EXPECT_TRUE(GetProductFolder(product).Equals(service->folder));
  service->folder.Clear();
  EXPECT_TRUE(GetProductFolder(product).IsEmpty());
}

// Runs a child in which SHFOLDER.DLL cannot be loaded, so that only the second source can
// answer: Wine's per-program library settings disable it for this executable meanwhile.
DWORD RunWithoutShfolder(const char* child) {
  static const char kProgramKey[] = "Software\\Wine\\AppDefaults\\paths_tests.exe";
  HKEY program = nullptr, overrides = nullptr;
  DWORD programMade = 0, overridesMade = 0;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kProgramKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &program, &programMade) != ERROR_SUCCESS) {
    return 0xFFFFFFFEu;
  }
  RegCreateKeyExA(program, "DllOverrides", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &overrides,
                  &overridesMade);
  RegSetValueExA(overrides, "shfolder", 0, REG_SZ, reinterpret_cast<const BYTE*>("disabled"), 9);
  const DWORD status = RunChild(child);
  RegDeleteValueA(overrides, "shfolder");
  RegCloseKey(overrides);
  // Only the keys made here go again.
  if (overridesMade == REG_CREATED_NEW_KEY) RegDeleteKeyA(program, "DllOverrides");
  RegCloseKey(program);
  if (programMade == REG_CREATED_NEW_KEY) RegDeleteKeyA(HKEY_CURRENT_USER, kProgramKey);
  return status;
}

// Neither source: the lookup fails and the shared folder falls back to "C:\Program Files".
QV_CHILD_ENTRY(no_shell_folders) {
  if (GetModuleHandleA("SHELL32")) return 1;
  char buffer[MAX_PATH] = "garbage";
  if (GetSpecialFolderPath(nullptr, buffer, 38, 0) != 0 || buffer[0] != '\0') return 2;
  PathName shared;
  GetSharedFolder(shared);
  if (TextOf(shared) != "C:\\Program Files\\Tarvo\\Shared\\" || !shared.Name().IsEmpty()) return 3;
  return 0;
}

// A SHELL32 the process loaded serves as the second source.
QV_CHILD_ENTRY(shell32_only) {
  if (!LoadLibraryA("shell32.dll")) return 1;
  char buffer[MAX_PATH] = "";
  if (GetSpecialFolderPath(nullptr, buffer, 38, 0) != 1) return 2;
  return SameTextNoCase(buffer, "C:\\Program Files") ? 0 : 3;
}

TEST(FolderLookups, SpecialFolderSourcesFallBackInTurn) {
  EXPECT_EQ(RunWithoutShfolder("no_shell_folders"), 0u);
  EXPECT_EQ(RunWithoutShfolder("shell32_only"), 0u);
}

}  // namespace

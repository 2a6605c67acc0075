// QVWARMUP.EXE as a file: a GUI-subsystem program with its application-information record and a
// version resource without SpecialBuild.
#include "preloadtest.h"

namespace {

// Holds QVWARMUP.EXE mapped as data, so its resources can be looked up without running its code.
// Pointers into those resources stay valid only while this object lives. A failed load leaves
// module null, which the destructor skips.
struct ProgramImage {
  ProgramImage() {
    module = LoadLibraryExA(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  ~ProgramImage() {
    if (module) FreeLibrary(module);
  }
  // A copy would hold the same handle and free it a second time.
  ProgramImage(const ProgramImage&) = delete;
  ProgramImage& operator=(const ProgramImage&) = delete;
  HMODULE module;
};

// Searches for the NUL within the field's own size before building the string, so an unterminated
// field records a failure and gives an empty text instead of running into the next field.
std::string FieldText(const unsigned char* record, size_t offset, size_t size) {
  const char* text = reinterpret_cast<const char*>(record + offset);
  const void* nul = memchr(text, 0, size);
  EXPECT_NE(nul, nullptr) << "the field at " << offset << " ends inside its " << size << " bytes";
  return nul ? std::string(text) : std::string();
}

// Copies the bytes out instead of casting the pointer, so the offset needs no particular alignment
// for T.
template <typename T>
T At(const unsigned char* record, size_t offset) {
  T value;
  memcpy(&value, record + offset, sizeof(value));
  return value;
}

TEST(ProgramImage, HoldsItsApplicationInformationRecord) {
  ProgramImage image;
  ASSERT_NE(image.module, nullptr) << ProgramPath();
  HRSRC found = FindResourceA(image.module, MAKEINTRESOURCEA(1000), MAKEINTRESOURCEA(1002));
  ASSERT_NE(found, nullptr);
  // The last bytes compared are the six at 222, ending exactly at 228, so a wrong size stops the
  // test before any field is read.
  ASSERT_EQ(SizeofResource(image.module, found), 228u);
  const unsigned char* record =
      static_cast<const unsigned char*>(LockResource(LoadResource(image.module, found)));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(FieldText(record, 0, 64), "Quorvane OCR Preload Utility");
  EXPECT_EQ(FieldText(record, 64, 32), "Version 7.0.1");
  EXPECT_EQ(FieldText(record, 96, 64), "Tarvo Software Corporation");
  EXPECT_EQ(FieldText(record, 160, 48), "QVWARMUP");
  EXPECT_EQ(At<int32_t>(record, 208), 7);
  EXPECT_EQ(At<int32_t>(record, 212), 0);
  EXPECT_EQ(At<int32_t>(record, 216), 0);
  // 2004-08-14 13:59:44: the year, then one byte each, then a zero byte.
  EXPECT_EQ(At<uint16_t>(record, 220), 2004);
  const unsigned char rest[] = {8, 14, 13, 59, 44, 0};
  EXPECT_EQ(memcmp(record + 222, rest, sizeof(rest)), 0);
  // Every byte after a text's NUL is zero: nothing of another field leaks into it.
  const struct {
    size_t offset, size;
  } fields[] = {{0, 64}, {64, 32}, {96, 64}, {160, 48}};
  for (const auto& field : fields) {
    const size_t length = strlen(reinterpret_cast<const char*>(record + field.offset));
    // Starts at the NUL itself: "QVWARMUP" has length 8, so bytes 8 to 47 of the field at 160 must
    // be zero.
    for (size_t i = length; i < field.size; i++) {
      EXPECT_EQ(record[field.offset + i], 0) << "field at " << field.offset << ", byte " << i;
    }
  }
}

// Looks a string up in the US English, code page 1252 table. A missing key and an empty value both
// give "", so callers can't tell them apart.
std::string VersionString(const std::vector<char>& block, const char* key) {
  void* value = nullptr;
  UINT length = 0;
  const std::string path = std::string("\\StringFileInfo\\040904E4\\") + key;
  if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || length == 0) return "";
  return static_cast<const char*>(value);
}

TEST(ProgramImage, HasAVersionResourceWithoutSpecialBuild) {
  const std::string path = ProgramPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
  EXPECT_EQ(VersionString(block, "CompanyName"), "Tarvo Software Corporation");
  EXPECT_EQ(VersionString(block, "InternalName"), "QVWARMUP");
  EXPECT_EQ(VersionString(block, "OriginalFilename"), "QVWARMUP.EXE");
  EXPECT_EQ(VersionString(block, "ProductVersion"), "7.0.1");
  // Without it the program's resources carry no translation keys.
  EXPECT_EQ(VersionString(block, "SpecialBuild"), "");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path yields the fixed info as a pointer into block, so there is nothing to free and
  // block must outlive it.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half packs two 16-bit numbers, high word first: 7 and 0 here, 1 and 0 below, together
  // 7.0.1.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00070000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
}

TEST(ProgramImage, IsAGuiSubsystemProgram) {
  const std::string bytes = ReadWholeFile(ProgramPath());
  ASSERT_GT(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos;
  memcpy(&dos, bytes.data(), sizeof(dos));
  ASSERT_LT(static_cast<size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS32), bytes.size());
  IMAGE_NT_HEADERS32 nt;
  // The NT headers sit at the file offset e_lfanew gives, and copying them avoids relying on that
  // offset's alignment within the string.
  memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof(nt));
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace

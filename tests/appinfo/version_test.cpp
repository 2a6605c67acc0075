// Version resources of fixture modules read into the fixed record: the fixed versions, the ten
// string values under the module's first translation, and the cuts to the field sizes.
#include "appinfotest.h"

#include <string>
#include <vector>

namespace {

// The record's string fields, by name, for comparisons that say which field differs.
struct TextField {
  // Doubles as the key into ExpectedVersion::texts, so a misspelled key there makes its field
  // count as expected empty.
  const char* name;
  size_t offset;
  // The whole array with room for the NUL, so the longest text a field can hold is size - 1
  // characters.
  size_t size;
};

// Takes name, offset and size from one token, so the three cannot disagree. The fields must be
// char arrays: for a pointer member sizeof would give the size of the pointer.
#define QV_TEXT_FIELD(field) {#field, offsetof(VersionInfo, field), sizeof(VersionInfo::field)}
const TextField kTextFields[] = {
    QV_TEXT_FIELD(productVersionText), QV_TEXT_FIELD(fileVersionText),  QV_TEXT_FIELD(companyName),
    QV_TEXT_FIELD(productName),        QV_TEXT_FIELD(originalFileName), QV_TEXT_FIELD(internalName),
    QV_TEXT_FIELD(fileDescription),    QV_TEXT_FIELD(legalCopyright),   QV_TEXT_FIELD(specialBuild),
    QV_TEXT_FIELD(plugInType),
};
#undef QV_TEXT_FIELD

// The offset counts bytes, so the record's address is turned into a char pointer before adding.
// The result points into the record and lives no longer than it.
const char* FieldText(const VersionInfo& record, const TextField& field) {
  return reinterpret_cast<const char*>(&record) + field.offset;
}

struct ExpectedVersion {
  // Must hold four numbers, as must productVersion: ExpectRecord reads indexes 0 to 3 without
  // checking the length. The most significant part comes first, as in 7.1.2.3.
  std::vector<uint16_t> fileVersion;
  std::vector<uint16_t> productVersion;
  std::map<std::string, std::string> texts;  // by field name; the others are empty
};

// Uses EXPECT throughout, so one wrong field does not hide the others; row names the case in each
// message.
void ExpectRecord(const VersionInfo& record, const ExpectedVersion& expected,
                  const std::string& row) {
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(record.fileVersion[i], expected.fileVersion[i]) << row << ", file version " << i;
    EXPECT_EQ(record.productVersion[i], expected.productVersion[i])
        << row << ", product version " << i;
  }
  // Goes through the whole table and not just the expected texts, so a value that lands in an
  // unlisted field fails too.
  for (const TextField& field : kTextFields) {
    const auto text = expected.texts.find(field.name);
    EXPECT_STREQ(FieldText(record, field), text == expected.texts.end() ? "" : text->second.c_str())
        << row << ", " << field.name;
    // Every byte after the text is zero: nothing of a longer value is left behind its NUL.
    const char* bytes = FieldText(record, field);
    // Starts at the NUL itself: for "OCR" the bytes from 3 to the end of the field are checked.
    for (size_t at = strlen(bytes); at < field.size; at++) {
      EXPECT_EQ(bytes[at], '\0') << row << ", " << field.name << " byte " << at;
    }
  }
}

// The 0x5A fill stands for stale memory. Any byte that ClearVersionInfo skipped would keep that
// value and show up in IsAllZero, which a record that started as zeros could not reveal.
VersionInfo Cleared() {
  VersionInfo record;
  memset(&record, 0x5A, sizeof(record));
  ClearVersionInfo(record);
  return record;
}

// Looks at raw bytes, not fields, so padding and text behind a NUL count as well.
bool IsAllZero(const VersionInfo& record) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = 0; i < sizeof(record); i++) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(ReadVersionInfo, FillsTheRecordFromTheFirstTranslation) {
  // Building block for the long values. Three runs and a "0" make exactly 31 characters, the most
  // a 32-byte field holds; the company name starts from 70 characters and is cut to 63.
  const std::string digits = "0123456789";
  const struct {
    const char* row;
    const char* fixture;
    ExpectedVersion expected;
  } cases[] = {
      // Read under 040704B0, the module's translation, not under the default block beside it.
      {"all ten values",
       "version_full.dll",
       {{7, 1, 2, 3},
        {7, 0, 4, 5},
        {{"companyName", "Tarvo Software Corporation"},
         {"productName", "Quorvane OCR Preload Utility"},
         {"productVersionText", "7.0.4.5"},
         {"originalFileName", "QVWARMUP.EXE"},
         {"internalName", "qvwarmup"},
         {"fileVersionText", "7.1.2.3"},
         {"fileDescription", "Preloads the OCR engine"},
         {"legalCopyright", "Copyright Tarvo Software"},
         {"specialBuild", "TRANSLATED"},
         {"plugInType", "OCR"}}}},
      {"no translation table: the default block",
       "version_notrans.dll",
       {{1, 2, 3, 4},
        {5, 6, 7, 8},
        {{"companyName", "Tarvo Software Corporation"}, {"specialBuild", "KEYS"}}}},
      // Each value cut to its field size - 1; one that fills that exactly is kept whole.
      {"values longer than their fields",
       "version_long.dll",
       {{65535, 0, 1, 65534},
        {0, 0, 0, 0},
        {{"specialBuild", "0123456789ABCDE"},
         {"productVersionText", (digits + digits + digits + "0").substr(0, 31)},
         {"companyName",
          ("C123456789" + digits + digits + digits + digits + digits + digits).substr(0, 63)},
         {"plugInType", "P123456789012345678901234567890"},
         {"internalName", "I12345678901234567890123456789012345678901234567890123456789012"}}}},
  };
  for (const auto& c : cases) {
    // A new record for each row, so that a value left by the previous fixture cannot satisfy this
    // one.
    VersionInfo record = Cleared();
    EXPECT_EQ(ReadVersionInfo(Parsed(FixtureFile(c.fixture)), record), 1) << c.row;
    ExpectRecord(record, c.expected, c.row);
  }
}

TEST(ReadVersionInfo, AFileWithoutVersionResourceGivesZeroAndAClearedRecord) {
  // Three different ways to have nothing to read: a module without the resource, a path that does
  // not exist, and an empty path.
  for (const std::string& file :
       {FixtureFile("version_none.dll"), FixtureFile("missing.dll"), std::string()}) {
    VersionInfo record = Cleared();
    EXPECT_EQ(ReadVersionInfo(Parsed(file), record), 0) << file;
    EXPECT_TRUE(IsAllZero(record)) << file;
  }
}

// The language comes first and the code page second, four digits each: 040704B0 is language 0407
// with code page 04B0. The fixture without a translation table gets the default pair, 040904E4.
TEST(VersionTranslation, TheFirstPairAsEightHexDigits) {
  const struct {
    const char* fixture;
    const char* translation;
  } cases[] = {
      {"version_full.dll", "040704B0"},
      {"version_notrans.dll", "040904E4"},
      {"version_long.dll", "040904E4"},
  };
  for (const auto& c : cases) {
    const std::string file = FixtureFile(c.fixture);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
    // ASSERT, because with size 0 there would be no block for the calls below to work on.
    ASSERT_GT(size, 0u) << c.fixture;
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, block.data())) << c.fixture;
    // The temporary result lives until the comparison is over, so the pointer from CStr() is still
    // good while it is read.
    EXPECT_STREQ(VersionTranslation(block.data()).CStr(), c.translation) << c.fixture;
  }
}

// The import of GetFileVersionInfoA in this executable, pointed at another function while the
// object lives.
class VersionImportPatch {
 public:
  // When the import is not found nothing is written and slot stays null, so a test must check
  // Patched() before relying on the replacement.
  explicit VersionImportPatch(void* replacement) {
    slot = FindImport("GetFileVersionInfoA");
    if (!slot) return;
    original = *slot;
    Write(replacement);
  }
  ~VersionImportPatch() {
    if (slot) Write(original);
  }
  // A copy would put the original address back when it died, ending the patch while the other
  // object still lived.
  VersionImportPatch(const VersionImportPatch&) = delete;
  VersionImportPatch& operator=(const VersionImportPatch&) = delete;

  bool Patched() const { return slot != nullptr; }

 private:
  // Walks the import directory of the executable itself. Calls made from inside other modules go
  // through their own tables and are not affected.
  static void** FindImport(const char* name) {
    BYTE* const base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The descriptor array has no count; an entry whose Name is 0 ends it.
    for (const IMAGE_IMPORT_DESCRIPTOR* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; library++) {
      if (_stricmp(reinterpret_cast<const char*>(base + library->Name), "version.dll") != 0) {
        continue;
      }
      // Two parallel arrays: this one keeps the names, while the one at FirstThunk holds the
      // addresses filled in by the loader. Both advance together, so the name at index i belongs
      // to the address at index i.
      const IMAGE_THUNK_DATA* names =
          reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
      void** addresses = reinterpret_cast<void**>(base + library->FirstThunk);
      for (; names->u1.AddressOfData != 0; names++, addresses++) {
        // An import by ordinal has no name entry; taking its value for an offset would read
        // unrelated memory.
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const IMAGE_IMPORT_BY_NAME* entry =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (strcmp(reinterpret_cast<const char*>(entry->Name), name) == 0) return addresses;
      }
    }
    return nullptr;
  }
  void Write(void* value) {
    DWORD previous = 0;
    // The import table can be read-only once the module is loaded, so the page is made writable
    // for the store and then given back its earlier protection.
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &previous);
    *slot = value;
    // The call needs somewhere to put the protection it replaces, and previous is no longer needed
    // afterwards.
    VirtualProtect(slot, sizeof(*slot), previous, &previous);
  }

  // Points into the loaded image and is not owned; null means that nothing was patched.
  void** slot = nullptr;
  void* original = nullptr;
};

// Signature and WINAPI must match the real function, because callers reach this one through the
// import slot and pass arguments by that convention.
BOOL WINAPI RefusingGetFileVersionInfoA(LPCSTR, DWORD, DWORD, LPVOID) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// Regression: a version resource whose data cannot be read was reported as read (1) with a
// cleared record.
TEST(ReadVersionInfo, AVersionResourceThatCannotBeReadGivesZero) {
  // Only the call that fetches the data is replaced. The size query still succeeds, so the reader
  // gets past it and fails at the second step.
  VersionImportPatch patch(reinterpret_cast<void*>(RefusingGetFileVersionInfoA));
  ASSERT_TRUE(patch.Patched());
  VersionInfo record = Cleared();
  // The same fixture gives 1 in the first test, so the 0 here comes from the refusal.
  EXPECT_EQ(ReadVersionInfo(Parsed(FixtureFile("version_full.dll")), record), 0);
  EXPECT_TRUE(IsAllZero(record));
}

}  // namespace

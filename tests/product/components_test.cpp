// The component libraries tarvosys.dll and tarvopkg.dll as the utility reads them: well-formed
// message blocks, a text and a description for every error code, and the settings strings.
#include "producttest.h"

#include <map>
#include <set>

namespace {

const WORD kErrorText = 1000;
const WORD kErrorDescription = 1001;

struct Record {
  int32_t low, high;
  std::string text;
};

// A module's message blocks of one type, keyed by block name, each as its records.
typedef std::map<WORD, std::vector<Record>> Blocks;

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR names) {
  reinterpret_cast<std::vector<ULONG_PTR>*>(names)->push_back(reinterpret_cast<ULONG_PTR>(name));
  return TRUE;
}

// Reads every block of the type through FindResourceA, LoadResource and SizeofResource, checking
// the layout as it goes: records packed without padding, each text ending inside the resource,
// the 0xFFFF terminator inside the resource, and every record in the block its codes look in.
Blocks ReadBlocks(HMODULE module, WORD type, const std::string& library) {
  std::vector<ULONG_PTR> names;
  EnumResourceNamesA(module, MAKEINTRESOURCEA(type), CollectName,
                     reinterpret_cast<LONG_PTR>(&names));
  Blocks blocks;
  for (ULONG_PTR name : names) {
    const std::string where = library + " type " + std::to_string(type) + " block " +
                              (IS_INTRESOURCE(name) ? std::to_string(name) : "(named)");
    EXPECT_TRUE(IS_INTRESOURCE(name)) << where;
    if (!IS_INTRESOURCE(name)) continue;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(name), MAKEINTRESOURCEA(type));
    EXPECT_NE(found, nullptr) << where;
    if (!found) continue;
    HGLOBAL loaded = LoadResource(module, found);
    const unsigned char* bytes = static_cast<const unsigned char*>(LockResource(loaded));
    const DWORD size = SizeofResource(module, found);
    EXPECT_NE(bytes, nullptr) << where;
    if (!bytes) continue;

    std::vector<Record>& records = blocks[static_cast<WORD>(name)];
    DWORD at = 0;
    bool terminated = false;
    while (at + 2 <= size) {
      const int16_t low = static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8);
      if (low == -1) {
        terminated = true;
        break;
      }
      if (at + 4 > size) break;
      const int16_t high = static_cast<int16_t>(bytes[at + 2] | bytes[at + 3] << 8);
      const unsigned char* text = bytes + at + 4;
      const void* nul = memchr(text, 0, size - (at + 4));
      EXPECT_NE(nul, nullptr) << where << ": the text of " << low << " runs past the resource";
      if (!nul) break;
      const std::string value(reinterpret_cast<const char*>(text));
      EXPECT_LE(low, high) << where;
      EXPECT_EQ(low - low % 100 + 1, static_cast<int32_t>(name)) << where << ": record " << low;
      EXPECT_EQ(high - high % 100 + 1, static_cast<int32_t>(name)) << where << ": record " << high;
      records.push_back({low, high, value});
      at += 4 + static_cast<DWORD>(value.size()) + 1;
    }
    EXPECT_TRUE(terminated) << where << ": no 0xFFFF inside the resource's " << size << " bytes";
    EXPECT_FALSE(records.empty()) << where;
  }
  return blocks;
}

struct Library {
  const char* name;
  HMODULE module;
  Blocks texts, descriptions;
};

class ComponentLibraries : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (Library& library : libraries) {
      library.module =
          LoadLibraryExA(ProductPart(library.name).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
  }
  static void TearDownTestSuite() {
    for (Library& library : libraries) {
      if (library.module) FreeLibrary(library.module);
      library.module = nullptr;
    }
  }
  void SetUp() override {
    for (Library& library : libraries) {
      ASSERT_NE(library.module, nullptr) << library.name;
      library.texts = ReadBlocks(library.module, kErrorText, library.name);
      library.descriptions = ReadBlocks(library.module, kErrorDescription, library.name);
    }
  }

  // The first covering record's text in the search order (tarvosys.dll, then tarvopkg.dll),
  // looked up in the block the code's number names; `from` receives the library.
  static std::string MessageFor(int32_t code, bool description, std::string* from = nullptr) {
    const WORD block = static_cast<WORD>(code - code % 100 + 1);
    for (const Library& library : libraries) {
      const Blocks& blocks = description ? library.descriptions : library.texts;
      auto found = blocks.find(block);
      if (found == blocks.end()) continue;
      for (const Record& record : found->second) {
        if (record.low <= code && code <= record.high) {
          if (from) *from = library.name;
          return record.text;
        }
      }
    }
    return std::string();
  }

  static Library libraries[2];
};

Library ComponentLibraries::libraries[2] = {{"tarvosys.dll", nullptr, {}, {}},
                                            {"tarvopkg.dll", nullptr, {}, {}}};

// "name code" lines taken from the ErrorCode enumeration at build time.
std::vector<std::pair<std::string, int32_t>> EnumeratedCodes() {
  std::vector<std::pair<std::string, int32_t>> codes;
  std::ifstream file(FixturePath("error_codes.txt").c_str());
  std::string name;
  int32_t code = 0;
  while (file >> name >> code) codes.push_back({name, code});
  return codes;
}

TEST_F(ComponentLibraries, EveryEnumeratedCodeHasATextAndADescription) {
  const auto codes = EnumeratedCodes();
  // The list is the enumeration itself: a few entries checked against the compiled names.
  const std::map<std::string, int32_t> known = {{"kErrBadArgument", kErrBadArgument},
                                                {"kErrNoMemory", kErrNoMemory},
                                                {"kErrMissingExport", kErrMissingExport},
                                                {"kErrEngineVersion", kErrEngineVersion}};
  size_t matched = 0;
  for (const auto& entry : codes) {
    auto found = known.find(entry.first);
    if (found != known.end()) {
      EXPECT_EQ(entry.second, found->second) << entry.first;
      matched++;
    }
  }
  ASSERT_EQ(matched, known.size()) << "error_codes.txt does not list the enumeration";

  for (const auto& entry : codes) {
    const std::string row = entry.first + " " + std::to_string(entry.second);
    const std::string text = MessageFor(entry.second, false);
    const std::string description = MessageFor(entry.second, true);
    EXPECT_FALSE(text.empty()) << row;
    EXPECT_FALSE(description.empty()) << row;
    // Texts are formatted without arguments: an unescaped '<' would start a placeholder, a
    // backslash would escape the next character, and '#' would redirect to another code.
    for (const std::string& message : {text, description}) {
      EXPECT_EQ(message.find_first_of("<\\"), std::string::npos) << row << ": " << message;
      EXPECT_NE(message[0], '#') << row;
    }
  }
}

TEST_F(ComponentLibraries, InternalChecksReadAsInternalErrors) {
  const struct {
    int32_t code;
    bool internal;
  } cases[] = {
      {kErrBadArgument, true},      {kErrNoContext, true},  {kErrNotInFrame, true},
      {kErrHeapInconsistent, true}, {kErrFreedTwice, true}, {kErrNoMemory, false},
      {kErrFileNotFound, false},    {kErrNotFound, false},  {kErrEngineVersion, false},
  };
  for (const auto& c : cases) {
    const std::string text = MessageFor(c.code, false);
    ASSERT_FALSE(text.empty()) << c.code;
    EXPECT_EQ(text[0] == '!', c.internal) << c.code << ": " << text;
    // The description is shown as it stands.
    EXPECT_NE(MessageFor(c.code, true)[0], '!') << c.code;
  }
}

TEST_F(ComponentLibraries, FrameworkTextsAndEngineTextsAreSplitBetweenTheLibraries) {
  const struct {
    int32_t code;
    const char* library;
  } cases[] = {
      {kErrBadArgument, "tarvosys.dll"},   {kErrNotFound, "tarvosys.dll"},
      {kErrNulInText, "tarvosys.dll"},     {kErrNoEngineObject, "tarvopkg.dll"},
      {kErrEngineVersion, "tarvopkg.dll"},
  };
  for (const auto& c : cases) {
    std::string from;
    MessageFor(c.code, false, &from);
    EXPECT_EQ(from, c.library) << c.code;
  }
}

TEST_F(ComponentLibraries, StringsLoadWithLoadStringA) {
  const struct {
    UINT id;
    const char* text;  // null: checked below
  } cases[] = {
      {1021, nullptr},
      {1046, "Quorvane"},
      {7504, "OCR Engine"},
      {7505, "EngineList"},
      {7506, "qvocr30.dll;qvocr.dll"},
      {7507, "qvocr30.dll"},
      {7512, "UseEngineFile"},
      {7513, "EngineFile"},
  };
  for (const auto& c : cases) {
    std::string found;
    int holders = 0;
    for (const Library& library : libraries) {
      char text[512];
      const int length = LoadStringA(library.module, c.id, text, sizeof(text));
      if (length > 0) {
        found.assign(text, length);
        holders++;
      }
    }
    EXPECT_EQ(holders, 1) << c.id;
    if (c.text) {
      EXPECT_EQ(found, c.text) << c.id;
    } else {
      // The internal-error template: the text or code first, then the place.
      const size_t text = found.find("<0s>"), place = found.find("<1s>");
      EXPECT_NE(text, std::string::npos) << found;
      EXPECT_NE(place, std::string::npos) << found;
      EXPECT_LT(text, place) << found;
      EXPECT_EQ(found.find("<0s>", text + 1), std::string::npos) << found;
    }
  }
}

}  // namespace

// Message blocks read from the fixture libraries: block names, the search along the registered
// modules and their companions, redirects, crafted blocks, composed error texts, and the texts
// of raised errors from the product's component libraries.
#include "PointerStream.h"
#include "resourcestest.h"
#include "uformat.h"

#include <string.h>

namespace {

static const char kModule[] = ".\\restest";

const char kDigits1023[] = "0123456789";  // repeated up to 1020 characters, then "END"

std::string Digits1023() {
  std::string text;
  while (text.size() < 1020) text += kDigits1023;
  return text.substr(0, 1020) + "END";
}

TEST(MessageBlocks, BlockNamesFromCodes) {
  const struct {
    int32_t code;
    int32_t block;
  } cases[] = {{0, 1},       {99, 1},      {100, 101},    {1136, 1101}, {1199, 1101},
               {1200, 1201}, {-5, 1},      {-99, 1},      {-100, -99},  {-199, -99},
               {-200, -199}, {7512, 7501}, {32767, 32701}};
  for (const auto& c : cases) EXPECT_EQ(MessageBlockName(c.code), c.block) << c.code;
}

TEST(MessageBlocks, RecordSizesStayInsideTheirRoom) {
  static const char kRecord[] = "ab\0key\0";  // a text and its key, 7 bytes
  const struct {
    int32_t room;
    int32_t keyed;
    int32_t size;
  } cases[] = {{7, 1, 7}, {8, 1, 7}, {6, 1, -1}, {3, 1, -1}, {3, 0, 3}, {2, 0, -1}, {0, 0, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(RecordTextSize(kRecord, c.room, c.keyed), c.size) << c.room << " " << c.keyed;
  }
  // This program's resources are not keyed.
  EXPECT_EQ(RecordTextSize(kRecord), 3);
}

using MessageTexts = ResourceTest;

// resa.dll and its companion come before resb.dll in the search order.
TEST_F(MessageTexts, FirstCoveringRecordAlongTheSearchOrder) {
  Register(ResA());
  Register(ResB());
  const struct {
    HMODULE module;
    int32_t type;
    int32_t code;
    const char* text;
  } cases[] = {
      {nullptr, RT_ERRORTEXT, 0, "A zero"},
      {nullptr, RT_ERRORTEXT, 99, "A ninety-nine"},
      {nullptr, RT_ERRORTEXT, 100, "A hundred"},
      {nullptr, RT_ERRORTEXT, -5, "A negative"},
      // resa.dll's block 101 covers only 100: its companion's covers 101.
      {nullptr, RT_ERRORTEXT, 101, "Ac 101"},
      // Both libraries cover 1170 and 1137: the earlier one wins. resa.dll lacks 1142, and
      // resb.dll's record for 1100 to 1199 answers it.
      {nullptr, RT_ERRORTEXT, 1170, "A shared"},
      {nullptr, RT_ERRORTEXT, 1137, "A 1137"},
      {nullptr, RT_ERRORTEXT, 1142, "B any 11xx"},
      {nullptr, RT_ERRORTEXT, 1100, "B any 11xx"},
      // resa.dll's block 1201 is empty (0xFFFF at once).
      {nullptr, RT_ERRORTEXT, 1200, "B full range"},
      {nullptr, RT_ERRORTEXT, 1299, "B full range"},
      {nullptr, RT_ERRORTEXT, 7000, "Ac 7000"},
      {nullptr, RT_ERRORTEXT, 4242, ""},
      // Redirects: to a code of the same library, along the whole order, to a negative code,
      // and twice in a row.
      {nullptr, RT_ERRORTEXT, 1136, "A 1137"},
      {nullptr, RT_ERRORTEXT, 1140, "B 1141"},
      {nullptr, RT_ERRORTEXT, 1143, "A negative"},
      {nullptr, RT_ERRORTEXT, 1199, "A 1137"},
      // Texts pass through the format engine without arguments; the application name is string
      // 1046, which resa.dll holds.
      {nullptr, RT_ERRORTEXT, 1144, "A <escaped>|Fixture product A|"},
      {nullptr, RT_ERRORTEXT, 1145, "[0]0"},
      {nullptr, RT_ERRORTEXT, 1150, "!A internal"},
      {nullptr, RT_ERRORDESC, 1136, "A description of 1136"},
      {nullptr, RT_ERRORDESC, 1137, "B description of 1137"},
      {nullptr, RT_ERRORDESC, 1170, ""},
      // A given module is searched alone (with its companion), redirects included.
      {ResA(), RT_ERRORTEXT, 1136, "A 1137"},
      {ResA(), RT_ERRORTEXT, 1140, ""},
      {ResA(), RT_ERRORTEXT, 7000, "Ac 7000"},
      {ResA(), RT_ERRORTEXT, 101, ""},  // its own block answers, without a covering record
      {ResB(), RT_ERRORTEXT, 1136, "B any 11xx"},
      {ResB(), RT_ERRORTEXT, 1170, "B shared"},
      {ResB(), RT_ERRORTEXT, 0, ""},
      {ResB(), RT_ERRORDESC, 1136, ""},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const auto& c = cases[i];
    std::string text;
    EXPECT_EQ(CaughtCode([&] { text = Text(GetMessageText(c.module, c.type, c.code)); }), 0)
        << "row " << i;
    EXPECT_EQ(text, c.text) << "row " << i << ": code " << c.code;
  }
  EXPECT_EQ(Text(GetErrorDescriptionText(nullptr, 1136)), "A description of 1136");
  EXPECT_EQ(HasErrorText(nullptr, 1141), 1);
  EXPECT_EQ(HasErrorText(ResA(), 1141), 0);
  EXPECT_EQ(HasErrorText(ResA(), 1140), 0);  // a redirect that ends nowhere in resa.dll
  EXPECT_EQ(HasErrorText(nullptr, 4242), 0);
}

TEST_F(MessageTexts, NothingRegisteredSearchesThisModuleAlone) {
  // The test program holds no message blocks.
  EXPECT_EQ(Text(GetMessageText(nullptr, RT_ERRORTEXT, 1137)), "");
  EXPECT_EQ(HasErrorText(nullptr, 1137), 0);
}

// Every flaw of the crafted library ends the scan at the size of the resource: past each one the
// file holds zero padding, so a scan that read on would find a terminated text there.
TEST_F(MessageTexts, CraftedBlocksNeverReadPastTheResource) {
  HMODULE crafted = ResCrafted();
  HRSRC found = FindResourceA(crafted, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(RT_ERRORTEXT));
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(SizeofResource(crafted, found), 4u + 9u);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(crafted, found)));
  ASSERT_EQ(memcmp(bytes + 4, "runs past", 9), 0);
  ASSERT_EQ(bytes[13], '\0') << "the fixture no longer shows the fault";

  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {5, "ok five"},
      {6, "no terminator"},
      {7, ""},    // the block ends without 0xFFFF
      {100, ""},  // the text runs to the end of the resource
      {200, ""},  // so does the redirect's number: "#1137" would give "crafted 1137"
      {300, ""},  // three bytes: a header cut after low
      {400, ""},  // one byte
      {500, ""},  // no bytes
      {650, "six hundreds"},
      {1137, "crafted 1137"},
      {1160, ""},  // 1160 -> 1161 -> 1160 ...
      {1162, ""},  // a redirect to itself
  };
  for (const auto& c : cases) {
    std::string text = "unset";
    EXPECT_EQ(CaughtCode([&] { text = Text(GetMessageText(crafted, RT_ERRORTEXT, c.code)); }), 0)
        << c.code;
    EXPECT_EQ(text, c.text) << c.code;
  }
  // A broken block does not stop the search: the next module still answers. (The crafted
  // library's companion is no library: it stays registered without one.)
  EXPECT_EQ(CaughtCode([&] { RegisterResourceModule(crafted); }), kErrNotLibrary);
  registered.push_back(crafted);
  Register(ResA());
  EXPECT_EQ(Text(GetMessageText(nullptr, RT_ERRORTEXT, 100)), "A hundred");
  EXPECT_EQ(HasErrorText(nullptr, 1160), 0);
}

TEST_F(MessageTexts, LoadResourceDataAlongTheSearchOrder) {
  Register(ResA());
  const void* data = reinterpret_cast<const void*>(1);
  HGLOBAL handle = reinterpret_cast<HGLOBAL>(1);
  uint32_t size = 99;
  EXPECT_EQ(CaughtCode([&] { LoadResourceData(ResA(), RT_ERRORTEXT, 0, &data, &handle, 0); }),
            kErrBadArgument);
  // Only the low word is a resource name: 65536 would reach FindResourceA as a null name.
  EXPECT_EQ(CaughtCode([&] { LoadResourceData(nullptr, RT_ERRORTEXT, 65536, &data, &handle, 0); }),
            kErrBadArgument);
  int32_t loaded = -1;
  EXPECT_EQ(CaughtCode([&] {
              loaded = LoadResourceData(nullptr, RT_ERRORTEXT, 4201, &data, &handle, 0, &size);
            }),
            0);
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(CaughtCode([&] { LoadResourceData(nullptr, RT_ERRORTEXT, 4201, &data, &handle, 1); }),
            kErrMissingResource);
  // Found in resa.dll's companion: the empty block of resa.dll is two bytes.
  void* plain = nullptr;
  EXPECT_EQ(LoadAppResourceData(RT_ERRORTEXT, 7001, &plain, &handle, 1), 1);
  EXPECT_NE(plain, nullptr);
  FreeResourceData(handle);
  EXPECT_EQ(LoadResourceData(ResA(), RT_ERRORTEXT, 1201, &data, &handle, 1, &size), 1);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(memcmp(data, "\xFF\xFF", 2), 0);
  FreeResourceData(handle);
  FreeResourceData(nullptr);
}

TEST_F(MessageTexts, ComposedErrorTexts) {
  const struct {
    bool onlyB;  // resb.dll alone: no string 1021 anywhere
    HMODULE module;
    int32_t code;
    const char* file;
    int32_t line;
    int32_t info;
    const char* text;
  } cases[] = {
      // No text: string 1021 with the decimal code and the location suffix.
      {false, nullptr, 4242, ".\\mod", 12, -1,
       "Internal: 4242; file: .\\mod, line: 12, info: -1 (FFFFFFFF)"},
      {false, nullptr, 4242, "", 12, 5, "Internal: 4242"},
      {false, nullptr, 4242, nullptr, 12, 5, "Internal: 4242"},
      {false, nullptr, 4242, ".\\mod", 0, 5, "Internal: 4242"},
      // An internal error: string 1021 with the text after the '!'.
      {false, nullptr, 1150, ".\\mod", 7, 255,
       "Internal: A internal; file: .\\mod, line: 7, info: 255 (FF)"},
      {false, ResB(), 1151, ".\\mod", 7, 0,
       "Internal: B internal; file: .\\mod, line: 7, info: 0 (0)"},
      // A text without the mark stands as it is, without the suffix.
      {false, nullptr, 1137, ".\\mod", 7, 0, "A 1137"},
      {false, ResB(), 1137, ".\\mod", 7, 0, "B 1137"},
      // Without string 1021: the fixed English text.
      {true, nullptr, 4242, ".\\mod", 3, 1,
       "an internal error, 4242, has been detected; file: .\\mod, line: 3, info: 1 (1)"},
      {true, nullptr, 1151, ".\\mod", 3, 1,
       "an internal error, 1151, has been detected; file: .\\mod, line: 3, info: 1 (1)"},
      {true, nullptr, 4242, "", 0, 1, "an internal error, 4242, has been detected"},
      {true, nullptr, 1137, ".\\mod", 3, 1, "B 1137"},
  };
  for (bool onlyB : {false, true}) {
    if (!onlyB) Register(ResA());
    Register(ResB());
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
      const auto& c = cases[i];
      if (c.onlyB != onlyB) continue;
      std::string text;
      EXPECT_EQ(CaughtCode([&] {
                  text = Text(ComposeErrorText(c.module, c.code, c.file, c.line, c.info));
                }),
                0)
          << "row " << i;
      EXPECT_EQ(text, c.text) << "row " << i;
    }
    while (!registered.empty()) {
      manager->UnregisterModule(registered.back());
      registered.pop_back();
    }
  }
}

// What an error shows: the texts of the module that raised it first, else of every module.
TEST_F(MessageTexts, ErrorObjectsPreferTheirOwnModule) {
  Register(ResA());
  Register(ResB());
  const struct {
    HMODULE instance;
    int32_t code;
    const char* message;
    const char* description;
  } cases[] = {
      {ResB(), 1170, "B shared", ""},
      {GetInstance(), 1170, "A shared", ""},
      {ResB(), 1137, "B 1137", "B description of 1137"},
      {ResA(), 1137, "A 1137", "B description of 1137"},
      {ResA(), 1136, "A 1137", "A description of 1136"},
      // resa.dll redirects 1140 to a code it lacks: every module is searched instead.
      {ResA(), 1140, "B 1141", ""},
      {ResA(), 1150, "Internal: A internal; file: .\\here, line: 9, info: 4 (4)", ""},
  };
  for (const auto& c : cases) {
    Exception error(c.code, 4, ".\\here", 9);
    error.instance = c.instance;
    EXPECT_EQ(Text(error.GetMessage()), c.message) << c.code;
    EXPECT_EQ(Text(error.GetDescription()), c.description) << c.code;
  }
  // Without a module text there is no location suffix.
  Exception copy(4242, 4, nullptr, 9);
  EXPECT_EQ(Text(copy.GetMessage()), "Internal: 4242");
  const ProxyException proxy(copy);
  EXPECT_EQ(Text(proxy.GetMessage()), "Internal: 4242");
}

// The product's component libraries hold the texts of the framework's and the engine's errors.
TEST_F(MessageTexts, RaisedErrorsReadTheProductsTexts) {
  Register(Fixture("tarvosys.dll"));
  Register(Fixture("tarvopkg.dll"));
  const struct {
    int32_t code;
    int32_t info;
    const char* message;
    const char* description;
  } cases[] = {
      {kErrNoMemory, 0, "There is not enough memory to complete the operation.",
       "Close other programs to free memory, then try again."},
      {kErrBadArgument, 7,
       "An internal error has been detected: a bad argument, index or state; file: .\\restest, "
       "line: 4321, info: 7 (7)",
       "The program found itself in a state it does not allow. Please report the error with the "
       "place shown."},
      {kErrEngineVersion, 0, "The OCR engine does not support interface version 3.",
       "The OCR engine library found is of another version than this program. Check the engine "
       "settings or reinstall the product."},
  };
  for (const auto& c : cases) {
    std::string message, description;
    int32_t caught = 0;
    QV_TRY(frame) {
      RaiseError(c.code, c.info, kModule, 4321);
    } QV_CATCH(frame, "Exception") {
      caught = frame.error->code;
      message = Text(frame.error->GetMessage());
      description = Text(frame.error->GetDescription());
      frame.ReleaseError();
    }
    QV_END_TRY(frame);
    EXPECT_EQ(caught, c.code);
    EXPECT_EQ(message, c.message) << c.code;
    EXPECT_EQ(description, c.description) << c.code;
  }
}

// Message numbers of the format engine and of the streams are string-table ids.
TEST_F(MessageTexts, FormatAndStreamsTakeMessageNumbersFromTheStringTables) {
  Register(ResA());
  Register(ResB());
  EXPECT_EQ(Text(FormatMsg(2001, 3, "x")), "Counted 3 of x");
  EXPECT_EQ(Text(FormatText("<0r>|<1r>|<2r>", 2002, 2003, 0)), "A's 2002|B only|");
  char area[64];
  memset(area, '#', sizeof(area));
  PointerStream fixed(area, sizeof(area));
  Stream& stream = fixed;
  stream.WriteMessage(2001, 12, "y");
  stream.WriteMessage(4242);
  EXPECT_EQ(std::string(area, fixed.Tell()), "Counted 12 of y");
  EXPECT_EQ(Text(LoadResString(2000)), Digits1023());
}

}  // namespace

// Formatted stream output (slots 12 and 13), and refused allocations in every allocating path
// of the engine: each raises 1058 and leaves nothing behind.
#include "MemoryStream.h"
#include "PointerStream.h"
#include "appinfolib.h"
#include "failing_memmgr.h"
#include "formattest.h"
#include "heap_usage.h"
#include "translate.h"
#include "udate.h"
#include "uformat.h"
#include "uresmgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::string Written(const uint8_t* area, Stream& stream) {
  return std::string(reinterpret_cast<const char*>(area), stream.Tell());
}

}  // namespace

TEST(FormattedWrites, SlotsWriteTheTextWithoutTerminator) {
  const MessageTexts texts;
  uint8_t area[64];
  memset(area, '#', sizeof(area));
  PointerStream fixed(area, sizeof(area));
  Stream& stream = fixed;  // through the virtual slots
  stream.WriteFormatted("<1s>=<0x04>;", 255, "key");
  stream.WriteMessage(7, "arg");
  stream.WriteFormatted("");
  stream.WriteFormatted(nullptr);
  stream.WriteMessage(0, "unused");
  EXPECT_EQ(Written(area, stream), "key=00FF;#7 arg");
  EXPECT_EQ(area[stream.Tell()], '#');
}

TEST(FormattedWrites, FailuresLeaveTheStreamAndTheHeapAsTheyWere) {
  uint8_t area[8];
  PointerStream fixed(area, sizeof(area));
  fixed.WriteFormatted("ab");
  FormatText("<0d>", 1);  // first-use work of the engine
  const int64_t before = HeapUsage();
  const struct {
    const char* format;
    int32_t code;
    const char* written;  // everything in the stream afterwards
  } cases[] = {
      {"<0q>", 1073, "ab"},      // refused by the engine: nothing written
      {"<0am>", 1008, "ab"},     //
      {"toolong!", 1065, "ab"},  // refused by the stream: the text is one write
      {"<0d>", 0, "ab99"},       //
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CaughtCode([&] { fixed.WriteFormatted(c.format, 99); }), c.code) << c.format;
    EXPECT_EQ(Written(area, fixed), c.written) << c.format;
    EXPECT_EQ(HeapUsage(), before) << c.format;
  }
}

// The message texts are registered, the translation state read and the AppInfo binding made with
// its language before the private heaps are set up: what is made on first use and kept must not
// live in them.
class FormatRefusals : public PrivateHeapsTest {
 protected:
  void SetUp() override {
    texts.reset(new MessageTexts());
    ResourceMgr::Instance()->KeyedResources();
    AppInfoLib* const binding = AppInfoLib::Instance();
    ASSERT_NE(binding, nullptr);
    binding->Language();  // kept once known
    PrivateHeapsTest::SetUp();
  }
  void TearDown() override {
    PrivateHeapsTest::TearDown();
    texts.reset();
  }

  // Runs `operation` with its n-th allocation refused for n = 1, 2, ...: each failure is 1058
  // and, with `leakFree`, the live pieces are those from before whatever the outcome.
  void Sweep(const char* name, const std::function<void()>& operation, bool leakFree = true) {
    const int32_t pieces = LivePieces();
    const int32_t rounds = SweepRefusals(*manager, operation, [&](int32_t n, int32_t code) {
      EXPECT_TRUE(code == 0 || code == 1058) << name << ", round " << n << ": " << code;
      if (leakFree) {
        EXPECT_EQ(LivePieces(), pieces) << name << ", round " << n;
      }
    });
    EXPECT_GT(rounds, 1) << name << " allocates";
  }

  // A handle whose cell this manager knows. Handle cells are one free list for the whole
  // module: after tests on the shared manager, the first cells handed out here may lie in that
  // manager's heaps, and IsHandle (rightly) refuses such a handle.
  MemHandle OwnHandle(int32_t size) {
    std::vector<MemHandle> foreign;
    MemHandle handle = MemAllocHandle(size);
    while (!IsHandle(handle)) {
      foreign.push_back(handle);
      handle = MemAllocHandle(size);
    }
    for (MemHandle h : foreign) MemFreeHandle(h);
    return handle;
  }

  std::unique_ptr<MessageTexts> texts;
};

TEST_F(FormatRefusals, EveryAllocatingPathRaises1058AndLeaksNothing) {
  const std::string wide(600, 'w');
  Sweep("FormatText", [&] {
    CString text = FormatText("<0s> <1d> <2x> <*applocale> <3c>", "s", 12, 255, 'c');
    EXPECT_STREQ(text.CStr(), "s 12 FF en c");
  });
  Sweep("FormatText growing", [&] { FormatText("<0s>|<0s>", wide.c_str()); });
  Sweep("new handle", [&] {
    MemHandle handle = static_cast<MemHandle>(FormatCore(0x18, nullptr, "<0s>", wide.c_str()));
    MemFreeHandle(handle);
  });
}

// Into a caller's handle: a handle that cannot grow where it lies moves to a new block, and the
// locale's group separator is a string of its own. Refused, either raises 1058; the handle stays
// the caller's, live and unlocked, and takes the next text; nothing is left behind.
TEST_F(FormatRefusals, IntoACallersHandleWhichStaysUsable) {
  const std::string wide(600, 'w');
  MemHandle handle = OwnHandle(16);
  MemHandle neighbour = OwnHandle(16);  // keeps the handle from growing in place
  const int32_t pieces = LivePieces();
  const int32_t rounds = SweepRefusals(
      *manager,
      [&] {
        EXPECT_EQ(FormatCore(0x18, handle, "<0s>|<,1d>", wide.c_str(), 1234567), handle);
        EXPECT_EQ(std::string(static_cast<const char*>(*handle)), wide + "|1,234,567");
      },
      [&](int32_t n, int32_t code) {
        EXPECT_TRUE(code == 0 || code == 1058) << "round " << n << ": " << code;
        ASSERT_TRUE(IsHandle(handle)) << "round " << n;
        EXPECT_EQ(MemIsLocked(handle), 0) << "round " << n;
        EXPECT_EQ(LivePieces(), pieces) << "round " << n;
        // Usable: the next text goes in, and the handle is small again for the next round.
        EXPECT_EQ(CaughtCode([&] { FormatCore(0x18, handle, "<0d>", 42); }), 0) << "round " << n;
        EXPECT_STREQ(static_cast<const char*>(*handle), "42") << "round " << n;
        EXPECT_EQ(MemHandleSize(handle), 3) << "round " << n;
      });
  EXPECT_GT(rounds, 2) << "the moved block and the separator";
  MemFreeHandle(neighbour);
  MemFreeHandle(handle);
}

// The locale's separators, names and date texts, a message text and the language's name are
// strings made by other modules: refused, they too raise 1058 and leave nothing behind.
TEST_F(FormatRefusals, TextsOfOtherModulesRaise1058AndLeakNothing) {
  Sweep("FormatMsg", [&] { EXPECT_STREQ(FormatMsg(12, "x").CStr(), "#12 x"); });
  Sweep("applocalename", [&] {
    EXPECT_STREQ(FormatText("<*applocalename>").CStr(), GetLanguageName(CString("en")).CStr());
  });
  DateTime date;
  date.year = 2004;
  date.month = 3;
  date.day = 5;
  char buffer[kFormatBufferSize];
  Sweep("locale fields", [&] {
    FormatCore(0x11, buffer, "<,0d> <1lf.2> <2sdate> <3am> <4mmm>", 1234567, 2.5, &date, 11, 5);
  });
}

// The engine's own allocations while it writes into a caller's stream: the handle of the text.
TEST_F(FormatRefusals, CallersStreamStaysUsable) {
  const std::string wide(700, 'w');
  MemHandle block = OwnHandle(256);
  {
    BlockStream stream(block);
    Sweep("WriteFormatted", [&] {
      stream.SeekWrite(0);
      stream.WriteFormatted("<0s>", wide.c_str());
    });
    EXPECT_EQ(stream.Tell(), 700);
  }
  EXPECT_EQ(MemIsLocked(block), 0);
  MemFreeHandle(block);
}

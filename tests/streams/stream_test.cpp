// The shared stream operations: byte-exact forms of integers, texts, strings and objects,
// position helpers, CopyFrom, and readers fed crafted or truncated input.
#include "MemoryStream.h"
#include "PointerStream.h"
#include "clist.h"
#include "heap_usage.h"
#include "streamtest.h"
#include "ustream.h"

#include <gtest/gtest.h>

TEST(StreamForms, ValuesAreWrittenLittleEndianWithoutFraming) {
  const Bytes bytes = WriteImage([](Stream& s) {
    s.WriteInt16(0x1234);
    s.WriteInt32(0x11223344);
    s.WriteChar(-1);
    s.WriteByte(0x80);
    s.WriteText("ab");
  });
  EXPECT_EQ(bytes, BytesOf({0x34, 0x12, 0x44, 0x33, 0x22, 0x11, 0xFF, 0x80, 'a', 'b'}));

  PointerStream in(const_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(in.ReadInt16(), 0x1234);
  EXPECT_EQ(in.ReadInt32(), 0x11223344);
  EXPECT_EQ(in.ReadChar(), -1);
  EXPECT_EQ(in.ReadByte(), 0x80);
}

TEST(StreamForms, StringsAndNullObjects) {
  EXPECT_EQ(WriteImage([](Stream& s) { WriteString(s, CString("abc")); }),
            BytesOf({5, 0, 4, 'a', 'b', 'c', 0}));
  EXPECT_EQ(WriteImage([](Stream& s) { WriteString(s, CString()); }), BytesOf({0, 0}));
  EXPECT_EQ(WriteImage([](Stream& s) { s.WriteObject(nullptr); }), BytesOf({0, 0}));

  Bytes bytes = BytesOf({5, 0, 4, 'a', 'b', 'c', 0, 0, 0});
  PointerStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  CString text("old");
  ReadString(in, text);
  EXPECT_STREQ(text.CStr(), "abc");
  EXPECT_EQ(text.Length(), 3);
  ReadString(in, text);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(in.Tell(), 9);
}

TEST(StreamForms, ObjectRoundTripRecreatesClassAndContents) {
  TestPoint::RegisterOnce();
  TestPoint point;
  point.x = -7;
  point.label = "here";
  const Bytes bytes = WriteImage([&](Stream& s) {
    s.WriteObject(&point);
    s.WriteObject(nullptr);
  });
  Bytes expected = BytesOf({9,    0,    'T', 'e', 's', 't', 'P', 'o', 'i', 'n', 't', 0xF9, 0xFF,
                            0xFF, 0xFF, 6,   0,   5,   'h', 'e', 'r', 'e', 0,   0,   0});
  EXPECT_EQ(bytes, expected);

  PointerStream in(const_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  StreamableObject* read = nullptr;
  in.ReadObject(read);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read->ClassName(), "TestPoint");
  EXPECT_EQ(static_cast<TestPoint*>(read)->x, -7);
  EXPECT_STREQ(static_cast<TestPoint*>(read)->label.CStr(), "here");
  RootObject::Destroy(read);
  StreamableObject* second = &point;
  in.ReadObject(second);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(in.Tell(), in.Size());
}

// A class name the reader could not take back is refused by the writer too.
class LongNamed : public TestPoint {
 public:
  QV_DESTROYING_DTOR(LongNamed)
  const char* ClassName() const override {
    static const std::string name(256, 'N');
    return name.c_str();
  }
};

TEST(StreamForms, WritersRefuseFormsTheReadersCouldNotTakeBack) {
  uint8_t area[64];
  LongNamed named;
  PointerStream out(area, sizeof(area));
  EXPECT_EQ(CaughtCode([&] { out.WriteObject(&named); }), 1008);
  EXPECT_EQ(out.Tell(), 0);

  // n + 1 travels as a signed 16-bit value: 32765 characters is the longest text.
  MemHandle block = MemAllocHandle(256);
  {
    BlockStream big(block);
    const std::string longest(32765, 'x');
    EXPECT_EQ(CaughtCode([&] { WriteString(big, CString(longest.c_str())); }), 0);
    EXPECT_EQ(big.Tell(), 32765 + 1 + 3);
    big.SeekWrite(0);
    const std::string tooLong(32766, 'x');
    EXPECT_EQ(CaughtCode([&] { WriteString(big, CString(tooLong.c_str())); }), 1008);
    EXPECT_EQ(big.Tell(), 0);
  }
  MemFreeHandle(block);
}

TEST(StreamForms, CraftedStringFormsRaiseAndLeaveTheStringEmpty) {
  const struct {
    Bytes bytes;
    int32_t code;
  } cases[] = {
      {BytesOf({0xFF, 0xFF, 0}), 1008},                // stored length -1
      {BytesOf({0x00, 0x80, 0}), 1008},                // most negative length
      {BytesOf({1, 0, 0}), 1008},                      // no room for the terminator
      {BytesOf({5, 0, 4, 'a', 'b', 'c', 'd'}), 1008},  // last byte not NUL
      {BytesOf({5, 0, 4, 'a', 'b'}), 1008},            // runs past the end
      {BytesOf({0xFF, 0x7F, 0xFE, 'a', 0}), 1008},     // claims 32766 bytes
      // Found in review: NULs inside the text gave strings that broke their own invariant.
      {BytesOf({2, 0, 1, 0}), 1008},               // only the NUL: a text of no characters
      {BytesOf({5, 0, 4, 'a', 0, 'b', 0}), 1008},  // a NUL in the middle
      {BytesOf({4, 0, 3, 0, 'a', 0}), 1008},       // a NUL first
      {BytesOf({4, 0, 3, 0, 0, 0}), 1008},         // nothing but NULs
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    Bytes bytes = cases[i].bytes;
    PointerStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    CString text("previous");
    EXPECT_EQ(CaughtCode([&] { ReadString(in, text); }), cases[i].code) << "row " << i;
    EXPECT_EQ(text.Length(), 0) << "row " << i;
    // No edit buffer may stay open on the string: it can be read into again.
    Bytes good = BytesOf({3, 0, 2, 'z', 0});
    PointerStream again(good.data(), static_cast<int32_t>(good.size()));
    EXPECT_EQ(CaughtCode([&] { ReadString(again, text); }), 0) << "row " << i;
    EXPECT_STREQ(text.CStr(), "z") << "row " << i;
  }
}

TEST(StreamForms, CraftedObjectFormsRaise) {
  TestPoint::RegisterOnce();
  const std::string unknown255(255, 'u');
  Bytes longest = BytesOf({255, 0});
  longest.insert(longest.end(), unknown255.begin(), unknown255.end());
  const struct {
    Bytes bytes;
    int32_t code;
  } cases[] = {
      {BytesOf({0, 1}), 1008},                      // 256 characters
      {BytesOf({0xFF, 0xFF}), 1008},                // 65535 characters
      {BytesOf({3, 0, 'B', 'a', 'd'}), 1013},       // never registered
      {longest, 1013},                              // the longest name fits the buffer
      {BytesOf({9, 0, 'T', 'e', 's', 't'}), 1008},  // name cut short
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    Bytes bytes = cases[i].bytes;
    PointerStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    StreamableObject* read = nullptr;
    EXPECT_EQ(CaughtCode([&] { in.ReadObject(read); }), cases[i].code) << "row " << i;
    EXPECT_EQ(read, nullptr) << "row " << i;
  }
}

// Every proper prefix of a valid image must fail with the stream's code, never crash or read
// beyond the bytes it was given.
TEST(StreamForms, ImagesCutAtEveryByteRaise) {
  TestPoint::RegisterOnce();
  TestPoint point;
  point.x = 0x01020304;
  point.label = "cut here";
  const Bytes image = WriteImage([&](Stream& s) {
    s.WriteObject(&point);
    WriteString(s, CString("tail"));
  });
  auto readAll = [](Stream& in) {
    StreamableObject* volatile read = nullptr;
    CString text;
    const int32_t code = CaughtCode([&] {
      StreamableObject* out = nullptr;
      QV_TRY(frame) {
        in.ReadObject(out);
        ReadString(in, text);
      } QV_FINALLY(frame) {
        read = out;
      }
      QV_END_TRY(frame);
    });
    RootObject::Destroy(read);
    return code;
  };

  for (size_t cut = 0; cut <= image.size(); cut++) {
    // The prefix sits at the end of a heap block, so an overrun would leave it.
    uint8_t* prefix = static_cast<uint8_t*>(malloc(cut ? cut : 1));
    memcpy(prefix, image.data(), cut);
    PointerStream fixed(prefix, static_cast<int32_t>(cut));
    EXPECT_EQ(readAll(fixed), cut == image.size() ? 0 : 1008) << "pointer stream cut " << cut;
    free(prefix);

    CountingStream buffered;
    buffered.Preload(Bytes(image.begin(), image.begin() + cut));
    EXPECT_EQ(readAll(buffered), cut == image.size() ? 0 : 1015) << "buffered cut " << cut;
  }
}

TEST(StreamPositions, PeekAndBackKeepThePositionInRange) {
  Bytes bytes = BytesOf({1, 2, 3, 4, 5, 6});
  PointerStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  in.SkipRead(1);
  EXPECT_EQ(in.PeekInt32(), 0x05040302);
  EXPECT_EQ(in.Tell(), 1);
  uint8_t two[2];
  in.Peek(two, 2);
  EXPECT_EQ(two[1], 3);
  EXPECT_EQ(in.Tell(), 1);
  in.BackRead(5);
  EXPECT_EQ(in.Tell(), 0);
  in.SkipWrite(4);
  in.BackWrite(1);
  EXPECT_EQ(in.Tell(), 3);
  // A skip whose target leaves the int32 range is refused rather than wrapped around.
  in.SeekRead(0x7FFFFFF0);
  EXPECT_EQ(CaughtCode([&] { in.SkipRead(0x20); }), 1008);
  EXPECT_EQ(CaughtCode([&] { in.BackRead(INT32_MIN); }), 1008);
  EXPECT_EQ(in.Tell(), 0x7FFFFFF0);
}

TEST(StreamCopy, CopiesInChunksAndReportsRisingPercentages) {
  static std::vector<int32_t> seen;
  seen.clear();
  Bytes source(10000);
  for (size_t i = 0; i < source.size(); i++) source[i] = static_cast<uint8_t>(i * 7);
  PointerStream in(source.data(), static_cast<int32_t>(source.size()));
  MemHandle block = MemAllocHandle(256);
  {
    BlockStream out(block);
    out.CopyFrom(in, 0, [](int32_t percent, int32_t) { seen.push_back(percent); }, 0);
    EXPECT_TRUE(seen.empty());
    out.CopyFrom(
        in, 10000,
        [](int32_t percent, int32_t argument) {
          EXPECT_EQ(argument, 42);
          seen.push_back(percent);
        },
        42);
    ASSERT_EQ(out.Tell(), 10000);
    EXPECT_EQ(memcmp(out.base, source.data(), source.size()), 0);
    ASSERT_GE(seen.size(), 3u);
    for (size_t i = 1; i < seen.size(); i++) EXPECT_GT(seen[i], seen[i - 1]);
    EXPECT_EQ(seen.back(), 100);

    EXPECT_EQ(CaughtCode([&] { out.CopyFrom(in, -1, nullptr, 0); }), 1008);
    in.SeekRead(9990);
    EXPECT_EQ(CaughtCode([&] { out.CopyFrom(in, 20, nullptr, 0); }), 1008);
  }
  MemFreeHandle(block);
}

TEST(StreamFormat, FormattedWritesPutTheTextOut) {
  const Bytes bytes = WriteImage([](Stream& s) { s.WriteFormatted("plain text"); });
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "plain text");
}

namespace {

// The stored form of a list holding one list, `levels` deep, with a null object at the bottom:
// each level is the class name, the array header (1 element of 4 bytes), the 4 and the count 1.
Bytes NestedLists(int levels) {
  const Bytes level = BytesOf({5, 0, 'C', 'L', 'i', 's', 't', 1, 0, 4, 0, 4, 0, 1, 0});
  Bytes bytes;
  for (int i = 0; i < levels; i++) bytes = bytes + level;
  return bytes + BytesOf({0, 0});
}

// Lists do not destroy what they hold; a nested read is taken apart level by level.
void DestroyNested(StreamableObject* object) {
  if (object && object->IsKindOf("CList")) {
    CList* list = static_cast<CList*>(object);
    for (int32_t i = 0; i < list->Count(); i++) {
      DestroyNested(static_cast<StreamableObject*>(list->At(i)));
    }
  }
  RootObject::Destroy(object);
}

int Depth(StreamableObject* object) {
  int depth = 0;
  while (object) {
    depth++;
    CList* list = static_cast<CList*>(object);
    object = list->Count() > 0 ? static_cast<StreamableObject*>(list->At(0)) : nullptr;
  }
  return depth;
}

}  // namespace

// Found in review: a 67 KB stream of lists 4,500 levels deep overflowed the stack.
TEST(StreamForms, ObjectsNestedBeyondTheLimitAreRefused) {
  const int64_t before = HeapUsage();
  const struct {
    int levels;
    int32_t code;
  } cases[] = {{1, 0}, {100, 0}, {256, 0}, {257, 1008}, {4500, 1008}};
  for (const auto& c : cases) {
    Bytes bytes = NestedLists(c.levels);
    PointerStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    StreamableObject* volatile read = nullptr;
    const int32_t code = CaughtCode([&] {
      StreamableObject* out = nullptr;
      QV_TRY(frame) {
        in.ReadObject(out);
      } QV_FINALLY(frame) {
        read = out;
      }
      QV_END_TRY(frame);
    });
    EXPECT_EQ(code, c.code) << c.levels << " levels";
    if (code == 0) {
      EXPECT_EQ(Depth(read), c.levels);
      EXPECT_EQ(in.Tell(), in.Size()) << c.levels << " levels";
      // What was read is written back byte for byte.
      std::vector<uint8_t> area(bytes.size());
      PointerStream out(area.data(), static_cast<int32_t>(area.size()));
      EXPECT_EQ(CaughtCode([&] { out.WriteObject(read); }), 0) << c.levels << " levels";
      EXPECT_EQ(area, bytes) << c.levels << " levels";
    }
    DestroyNested(read);
    EXPECT_EQ(HeapUsage(), before) << c.levels << " levels";
  }
  // The count of levels is not left behind by a refused read: a shallow one still succeeds.
  Bytes shallow = NestedLists(3);
  PointerStream in(shallow.data(), static_cast<int32_t>(shallow.size()));
  StreamableObject* read = nullptr;
  EXPECT_EQ(CaughtCode([&] { in.ReadObject(read); }), 0);
  DestroyNested(read);
}

// A list that holds itself cannot be written; before the bound this recursed until the stack
// ran out.
TEST(StreamForms, ObjectsNestedBeyondTheLimitAreNotWritten) {
  CList* list = new CList();
  list->Add(list);
  std::vector<uint8_t> area(1 << 16);
  PointerStream out(area.data(), static_cast<int32_t>(area.size()));
  EXPECT_EQ(CaughtCode([&] { out.WriteObject(list); }), 1008);
  list->Remove(list);
  EXPECT_EQ(CaughtCode([&] { out.WriteObject(list); }), 0);
  list->Destroy();
}

// Found in review: Read into a null buffer crashed. Every stream refuses a null pointer for a
// transfer of bytes, and leaves its position.
TEST(StreamTransfers, NullPointersAreRefused) {
  uint8_t area[16] = {1, 2, 3, 4};
  PointerStream fixed(area, sizeof(area));
  // The block outlives its stream, whose destructor unlocks it.
  MemHandle block = MemAllocHandle(16);
  {
    BlockStream grown(block);
    CountingStream buffered;
    buffered.Preload(Bytes(16, 7));
    Stream* const streams[] = {&fixed, &grown, &buffered};
    for (size_t i = 0; i < sizeof(streams) / sizeof(streams[0]); i++) {
      Stream& s = *streams[i];
      EXPECT_EQ(CaughtCode([&] { s.Read(nullptr, 4); }), 1008) << "stream " << i;
      EXPECT_EQ(CaughtCode([&] { s.Peek(nullptr, 1); }), 1008) << "stream " << i;
      EXPECT_EQ(CaughtCode([&] { s.Write(nullptr, 4); }), 1008) << "stream " << i;
      EXPECT_EQ(s.Tell(), 0) << "stream " << i;
      EXPECT_EQ(CaughtCode([&] { s.Read(nullptr, 0); }), 0) << "stream " << i;
      EXPECT_EQ(CaughtCode([&] { s.Write(nullptr, 0); }), 0) << "stream " << i;
    }
    EXPECT_EQ(buffered.reads + buffered.writes, 0);
  }
  MemFreeHandle(block);
}

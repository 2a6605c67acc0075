// FileStream on real temporary files: open flags and sharing, error mapping, size, truncation,
// commit and close.
#include "failing_memmgr.h"
#include "memheap.h"
#include "memmgr.h"
#include "streamtest.h"
#include "udatamgr.h"
#include "ufile.h"
#include "ufilew.h"

#include <gtest/gtest.h>

#include <share.h>
#include <stdio.h>

namespace {

class FileStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    folder = std::string(temp) + "qvstreams_" + std::to_string(GetCurrentProcessId()) + "_" +
             std::to_string(GetTickCount());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  }
  void TearDown() override {
    for (const std::string& name : created) DeleteFileA(name.c_str());
    RemoveDirectoryA(folder.c_str());
  }

  std::string PathOf(const char* name) {
    const std::string path = folder + "\\" + name;
    created.push_back(path);
    return path;
  }
  std::string MakeFile(const char* name, const Bytes& bytes) {
    const std::string path = PathOf(name);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
  }
  static Bytes Contents(const std::string& path) {
    Bytes bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
      int c;
      while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
      fclose(f);
    }
    return bytes;
  }
  static bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::string folder;
  std::vector<std::string> created;
};

// Bytes in use over all heaps of the memory manager: equal before and after means nothing leaked.
int64_t HeapUsage() {
  MemMgr* manager = static_cast<MemMgr*>(GetService(0));
  int64_t used = 0;
  for (int32_t i = 0; i < manager->heapCount; i++) {
    used += static_cast<int64_t>(manager->heaps[i]->regionSize) - manager->heaps[i]->free;
  }
  return used;
}

Bytes Numbers(int count) {
  Bytes bytes(count);
  for (int i = 0; i < count; i++) bytes[i] = static_cast<uint8_t>('a' + i % 26);
  return bytes;
}

}  // namespace

TEST_F(FileStreamTest, OpenFlagsCreateOrRequireTheFile) {
  const std::string missing = PathOf("new.bin");
  int32_t info = 0;
  EXPECT_EQ(CaughtCodeAndInfo([&] { FileStream s(missing.c_str(), 0x01); }, &info), 1112);
  EXPECT_EQ(info, 2);
  EXPECT_EQ(CaughtCodeAndInfo([&] { FileStream s(missing.c_str(), 0x00); }, &info), 1112);
  EXPECT_FALSE(Exists(missing));

  {
    FileStream created(missing.c_str(), 0x12);
    EXPECT_NE(created.file, nullptr);
    EXPECT_EQ(created.Size(), 0);
    created.WriteText("hello");
  }
  EXPECT_EQ(Contents(missing), BytesOf({'h', 'e', 'l', 'l', 'o'}));

  // Create empties an existing file; without it the contents stay.
  {
    FileStream keep(missing.c_str(), 0x00);
    EXPECT_EQ(keep.Size(), 5);
  }
  {
    FileStream both(missing.c_str(), 0x03);
    EXPECT_EQ(both.Size(), 5);
    both.WriteByte('H');
  }
  EXPECT_EQ(Contents(missing), BytesOf({'H', 'e', 'l', 'l', 'o'}));
  {
    FileStream empty(missing.c_str(), 0x02);
    EXPECT_EQ(empty.Size(), 0);
  }
  EXPECT_EQ(Contents(missing).size(), 0u);

  // Text mode lets the run-time library translate line ends both ways.
  {
    FileStream text(missing.c_str(), 0x06);
    text.WriteText("a\nb");
  }
  EXPECT_EQ(Contents(missing), BytesOf({'a', '\r', '\n', 'b'}));
  FileStream text(missing.c_str(), 0x05);
  uint8_t back[3];
  text.Read(back, 3);
  EXPECT_EQ(Bytes(back, back + 3), BytesOf({'a', '\n', 'b'}));
}

TEST_F(FileStreamTest, OpensAPathName) {
  const std::string path = MakeFile("named.bin", Numbers(6));
  PathName name;
  name.SetText(CString(path.c_str()));
  FileStream stream(name, 0x01);
  EXPECT_EQ(stream.Size(), 6);
  PathName missing;
  missing.SetText(CString(PathOf("none.bin").c_str()));
  int32_t info = 0;
  EXPECT_EQ(CaughtCodeAndInfo([&] { FileStream s(missing, 0x01); }, &info), 1112);
  EXPECT_EQ(info, 2);
}

TEST_F(FileStreamTest, BadFlagsRaise1008) {
  const std::string path = MakeFile("flags.bin", Numbers(4));
  const int32_t bad[] = {0x40, -1, 0x50, 0x100};
  for (int32_t flags : bad) {
    EXPECT_EQ(CaughtCode([&] { FileStream s(path.c_str(), flags); }), 1008) << "flags " << flags;
  }
  for (int32_t flags = 0; flags <= 0x3F; flags++) {
    if (flags & 0x02) continue;  // would empty the file
    EXPECT_EQ(CaughtCode([&] { FileStream s(path.c_str(), flags); }), 0) << "flags " << flags;
  }
}

TEST_F(FileStreamTest, SharingFollowsTheFlags) {
  const std::string path = MakeFile("share.bin", Numbers(4));
  {
    // 0x30: shared wins over exclusive; others may still open the file for writing.
    FileStream shared(path.c_str(), 0x30);
    FILE* other = _fsopen(path.c_str(), "r+b", _SH_DENYNO);
    EXPECT_NE(other, nullptr);
    if (other) fclose(other);
  }
  {
    FileStream exclusive(path.c_str(), 0x20);
    FILE* other = _fsopen(path.c_str(), "rb", _SH_DENYNO);
    EXPECT_EQ(other, nullptr);
    if (other) fclose(other);
    // A second stream is refused with the mapped access error.
    int32_t info = 0;
    EXPECT_EQ(CaughtCodeAndInfo([&] { FileStream s(path.c_str(), 0x01); }, &info), 1106);
    EXPECT_EQ(info, 13);
  }
}

TEST_F(FileStreamTest, WriteBeyondTheEndCountsBeforeAndAfterCommit) {
  const std::string path = PathOf("sparse.bin");
  FileStream stream(path.c_str(), 0x12);
  stream.SeekWrite(100);
  const Bytes ten = Numbers(10);
  stream.Write(ten.data(), 10);
  EXPECT_EQ(stream.Size(), 110);
  stream.Commit();
  EXPECT_EQ(stream.Size(), 110);
  EXPECT_EQ(stream.valid, 0);
  Bytes expected(100, 0);
  expected.insert(expected.end(), ten.begin(), ten.end());
  EXPECT_EQ(Contents(path), expected);
}

TEST_F(FileStreamTest, TruncateCutsTheFileAtThePosition) {
  const std::string path = MakeFile("cut.bin", Numbers(20));
  {
    FileStream stream(path.c_str(), 0x00);
    uint8_t all[20];
    stream.Read(all, 20);  // the window holds all 20 bytes
    stream.SeekWrite(5);
    stream.Truncate();
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(stream.valid, 5);
    // A later write at the end lands right behind the kept bytes.
    stream.WriteByte('!');
  }
  Bytes expected = Numbers(5);
  expected.push_back('!');
  EXPECT_EQ(Contents(path), expected);

  // Bytes written but still buffered must not lengthen the file again after the cut.
  {
    FileStream stream(path.c_str(), 0x00);
    const Bytes many = Numbers(300);
    stream.Write(many.data(), 300);
    stream.SeekWrite(2);
    stream.Truncate();
  }
  EXPECT_EQ(Contents(path), Numbers(2));

  // A size change below a window that holds more cuts the window too.
  {
    MakeFile("cut.bin", Numbers(700));
    FileStream stream(path.c_str(), 0x00);
    uint8_t some[10];
    stream.Read(some, 10);  // the window holds [0, 512)
    stream.SetSize(50);
    EXPECT_EQ(stream.Size(), 50);
    stream.SeekRead(45);
    EXPECT_EQ(CaughtCode([&] { stream.Read(some, 10); }), 1015);
  }
  EXPECT_EQ(Contents(path), Numbers(50));

  FileStream stream(path.c_str(), 0x00);
  EXPECT_EQ(CaughtCode([&] { stream.SetSize(-1); }), 1008);
  EXPECT_EQ(CaughtCode([&] { stream.SeekRead(-1); }), 1008);
  EXPECT_EQ(CaughtCode([&] { stream.SeekWrite(-5); }), 1008);
}

TEST_F(FileStreamTest, CommitMovesAPositionBeyondTheEndBack) {
  const std::string path = MakeFile("commit.bin", Numbers(8));
  FileStream stream(path.c_str(), 0x08);
  stream.SeekWrite(50);
  EXPECT_EQ(stream.Tell(), 50);
  stream.Commit();
  EXPECT_EQ(stream.Tell(), 8);
  EXPECT_EQ(stream.Size(), 8);
}

TEST_F(FileStreamTest, ReadsPastTheEndRaise1015) {
  const std::string path = MakeFile("short.bin", Numbers(20));
  FileStream stream(path.c_str(), 0x01);
  stream.SeekRead(15);
  uint8_t ten[10];
  EXPECT_EQ(CaughtCode([&] { stream.Read(ten, 10); }), 1015);
  uint8_t many[1000];
  stream.SeekRead(0);
  EXPECT_EQ(CaughtCode([&] { stream.Read(many, 1000); }), 1015);
  stream.SeekRead(0);
  stream.Read(many, 20);
  EXPECT_EQ(Bytes(many, many + 20), Numbers(20));
}

TEST_F(FileStreamTest, RunTimeFailuresCarryTheirErrorNumber) {
  const std::string path = MakeFile("readonly.bin", Numbers(4));
  const Bytes big = Numbers(600);
  int32_t info = 0;
  {
    // A direct write on a read-only stream fails in the run-time library with EBADF.
    FileStream stream(path.c_str(), 0x01);
    EXPECT_EQ(CaughtCodeAndInfo([&] { stream.Write(big.data(), 600); }, &info), 1107);
    EXPECT_EQ(info, 9);
  }
  {
    // A buffered write fails only when flushed: Close holds the error until the file is closed.
    FileStream stream(path.c_str(), 0x01);
    stream.WriteText("abc");
    EXPECT_EQ(CaughtCodeAndInfo([&] { stream.Close(); }, &info), 1107);
    EXPECT_EQ(info, 9);
    EXPECT_EQ(stream.file, nullptr);
    // After Close: a second close raises nothing, transfers are refused.
    EXPECT_EQ(CaughtCode([&] { stream.Close(); }), 0);
    EXPECT_EQ(stream.Tell(), 3);
    uint8_t one[1];
    stream.SeekRead(100);
    EXPECT_EQ(CaughtCode([&] { stream.Read(one, 1); }), 1008);
    EXPECT_EQ(CaughtCode([&] { stream.Truncate(); }), 1008);
    EXPECT_EQ(CaughtCode([&] { stream.Commit(); }), 1008);
  }
  EXPECT_EQ(Contents(path), Numbers(4));
}

TEST_F(FileStreamTest, CloseTwiceOnlyFlushes) {
  const std::string path = PathOf("twice.bin");
  FileStream stream(path.c_str(), 0x1A);
  stream.WriteText("line");
  stream.Close();
  EXPECT_EQ(stream.file, nullptr);
  EXPECT_EQ(CaughtCode([&] { stream.Close(); }), 0);
  EXPECT_EQ(stream.Size(), 4);
  EXPECT_EQ(Contents(path), BytesOf({'l', 'i', 'n', 'e'}));
}

TEST_F(FileStreamTest, HeapStreamThatCannotOpenIsFreed) {
  const std::string missing = PathOf("absent.bin");
  // The failed construction frees its own memory and buffer, once: a second free would raise.
  const int64_t before = HeapUsage();
  for (int i = 0; i < 100; i++) {
    EXPECT_EQ(CaughtCode([&] { new FileStream(missing.c_str(), 0x01); }), 1112);
  }
  EXPECT_EQ(HeapUsage(), before);
  FileStream* stream = new FileStream(PathOf("present.bin").c_str(), 0x02);
  EXPECT_TRUE(IsHeapBlock(stream));
  RootObject::Destroy(stream);
}

TEST_F(FileStreamTest, StreamFormsRoundTripThroughAFile) {
  TestPoint::RegisterOnce();
  const std::string path = PathOf("objects.bin");
  TestPoint point;
  point.x = 12345;
  point.label = "on disk";
  {
    FileStream out(path.c_str(), 0x02);
    for (int i = 0; i < 100; i++) out.WriteObject(&point);
  }
  FileStream in(path.c_str(), 0x01);
  for (int i = 0; i < 100; i++) {
    StreamableObject* read = nullptr;
    in.ReadObject(read);
    ASSERT_NE(read, nullptr) << i;
    EXPECT_EQ(static_cast<TestPoint*>(read)->x, 12345) << i;
    EXPECT_STREQ(static_cast<TestPoint*>(read)->label.CStr(), "on disk") << i;
    RootObject::Destroy(read);
  }
  EXPECT_EQ(in.Tell(), in.Size());
}

// Sequential transfers may skip the seek, but never across a change of direction, a short read
// (whose end-of-file state must not stick) or another writer's append.
TEST_F(FileStreamTest, SequentialTransfersStayTrueToTheFile) {
  const std::string path = MakeFile("mixed.bin", Numbers(1024));
  FileStream stream(path.c_str(), 0x10);
  uint8_t block[600];
  stream.Read(block, 600);  // device read [0, 600)
  const Bytes ones(600, 1);
  stream.Write(ones.data(), 600);  // device write [600, 1200) right behind it
  stream.SeekRead(0);
  stream.Read(block, 600);
  const Bytes original = Numbers(1024);
  EXPECT_EQ(Bytes(block, block + 600), Bytes(original.begin(), original.begin() + 600));
  stream.Read(block, 600);
  EXPECT_EQ(Bytes(block, block + 600), ones);
  EXPECT_EQ(CaughtCode([&] { stream.Read(block, 600); }), 1015);

  FILE* other = _fsopen(path.c_str(), "ab", _SH_DENYNO);
  ASSERT_NE(other, nullptr);
  const Bytes twos(600, 2);
  fwrite(twos.data(), 1, twos.size(), other);
  fclose(other);
  stream.SeekRead(1200);
  EXPECT_EQ(CaughtCode([&] { stream.Read(block, 600); }), 0);
  EXPECT_EQ(Bytes(block, block + 600), twos);

  // Another writer's change just past the window is seen by the next sequential refill: no
  // read-ahead of the run-time library may answer for the file.
  FileStream reader(path.c_str(), 0x10);
  reader.Read(block, 100);  // window [0, 512)
  other = _fsopen(path.c_str(), "r+b", _SH_DENYNO);
  ASSERT_NE(other, nullptr);
  fseek(other, 600, SEEK_SET);
  fwrite(twos.data(), 1, 20, other);
  fclose(other);
  reader.SeekRead(512);
  reader.Read(block, 100);
  EXPECT_EQ(Bytes(block + 88, block + 100), Bytes(12, 2));
}

// The final close of a destroyed stream may fail; the error is raised after the stream and its
// file are gone, so the file can be opened exclusively again.
TEST_F(FileStreamTest, DestroyRaisesTheCloseErrorAfterReleasingTheFile) {
  const std::string path = MakeFile("final.bin", Numbers(4));
  const int64_t before = HeapUsage();
  FileStream* stream = new FileStream(path.c_str(), 0x01);
  stream->WriteText("never written");
  int32_t info = 0;
  EXPECT_EQ(CaughtCodeAndInfo([&] { RootObject::Destroy(stream); }, &info), 1107);
  EXPECT_EQ(info, 9);
  EXPECT_EQ(HeapUsage(), before);
  EXPECT_EQ(CaughtCode([&] { FileStream again(path.c_str(), 0x20); }), 0);
  EXPECT_EQ(Contents(path), Numbers(4));
}

namespace {

bool ReserveIsFree() {
  const ExceptContext* context = GetExceptContext();
  for (const ReserveSlot& slot : context->reserve) {
    if (slot.inUse) return false;
  }
  return context->outstanding == 0;
}

// Every transfer and size change of a closed stream, with the code it must raise.
void ExpectClosedStreamRefusesTransfers(FileStream& stream, const std::string& row) {
  uint8_t bytes[8] = {};
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"Read", [&] { stream.Read(bytes, 4); }}, {"Write", [&] { stream.Write(bytes, 4); }},
      {"ReadChar", [&] { stream.ReadChar(); }}, {"WriteChar", [&] { stream.WriteChar('x'); }},
      {"Peek", [&] { stream.Peek(bytes, 1); }}, {"WriteText", [&] { stream.WriteText("text"); }},
      {"Truncate", [&] { stream.Truncate(); }}, {"Commit", [&] { stream.Commit(); }},
  };
  for (const auto& c : calls) {
    stream.SeekRead(0);
    EXPECT_EQ(CaughtCode(c.call), 1008) << row << ": " << c.name;
  }
  EXPECT_EQ(stream.file, nullptr) << row;
  EXPECT_EQ(CaughtCode([&] { stream.Close(); }), 0) << row;
}

}  // namespace

// Found in review: after Close, transfers inside the window still succeeded with no file open,
// and a destroyed stream then lost the error of its last flush, itself, its window and a
// reserve slot.
TEST_F(FileStreamTest, TransfersAfterCloseRaise) {
  const std::string path = MakeFile("closed.bin", Numbers(100));
  const int64_t before = HeapUsage();
  FileStream* stream = new FileStream(path.c_str(), 0);
  uint8_t bytes[10];
  stream->Read(bytes, 10);  // the window holds the file
  stream->Close();
  EXPECT_EQ(stream->Size(), 100);
  ExpectClosedStreamRefusesTransfers(*stream, "closed");
  EXPECT_EQ(stream->Size(), 100);
  EXPECT_EQ(CaughtCode([&] { stream->Destroy(); }), 0);
  EXPECT_EQ(HeapUsage(), before);
  EXPECT_EQ(Contents(path), Numbers(100));

  // A close whose flush fails (the file is read-only) closes all the same. Ten in a row: a
  // lost reserve slot would end the process at the ninth.
  const std::string readOnly = MakeFile("readonly.bin", Numbers(4));
  for (int i = 0; i < 10; i++) {
    FileStream* failing = new FileStream(readOnly.c_str(), kFileReadOnly);
    failing->WriteText("never written");
    EXPECT_EQ(CaughtCode([&] { failing->Close(); }), 1107) << "round " << i;
    ExpectClosedStreamRefusesTransfers(*failing, "after a failed close");
    EXPECT_EQ(CaughtCode([&] { failing->Destroy(); }), 0) << "round " << i;
    EXPECT_TRUE(ReserveIsFree()) << "round " << i;
  }
  EXPECT_EQ(HeapUsage(), before);
  EXPECT_EQ(Contents(readOnly), Numbers(4));
  EXPECT_EQ(CaughtCode([&] { FileStream again(readOnly.c_str(), kFileExclusive); }), 0);
}

// Opening under refused allocations (the stream, its window) on private heaps: a stream made by
// new is freed, an automatic one destroyed by its frame, and the file is never left open.
class FileStreamRefusalTest : public PrivateHeapsTest {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    path = std::string(temp) + "qvrefused_" + std::to_string(GetCurrentProcessId()) + ".bin";
    FILE* f = fopen(path.c_str(), "wb");
    fclose(f);
    PrivateHeapsTest::SetUp();
  }
  void TearDown() override {
    PrivateHeapsTest::TearDown();
    DeleteFileA(path.c_str());
  }
  std::string path;
};

TEST_F(FileStreamRefusalTest, OpeningIsRefusedWithoutALeakAtEveryAllocation) {
  const int32_t before = LivePieces();
  FileStream* made = nullptr;
  const auto verify = [&](int32_t n, int32_t code) {
    if (code == 0) return;
    EXPECT_EQ(code, 1058) << "refusal " << n;
    EXPECT_EQ(LivePieces(), before) << "refusal " << n;
    EXPECT_EQ(CaughtCode([&] { FileStream exclusive(path.c_str(), kFileExclusive); }), 0)
        << "refusal " << n << ": the file was left open";
  };
  const int32_t rounds =
      SweepRefusals(*manager, [&] { made = new FileStream(path.c_str(), kFileCreate); }, verify);
  EXPECT_EQ(rounds, 3) << "the stream and its window";
  made->WriteText("abc");
  made->Destroy();
  EXPECT_EQ(LivePieces(), before);
  SweepRefusals(*manager, [&] { FileStream automatic(path.c_str(), 0); }, verify);
  EXPECT_EQ(LivePieces(), before);
}

// Found in review: a failed open freed the stream's address whenever it was the start of a heap
// block, so a stream built at the start of another owner's record freed that record.
TEST_F(FileStreamRefusalTest, AFailedStreamAtTheStartOfAnotherRecordLeavesTheRecord) {
  const int32_t before = LivePieces();
  void* record = MemAlloc(sizeof(FileStream) + 16);
  const std::string missing = path + ".missing";
  EXPECT_EQ(CaughtCode([&] { new (record) FileStream(missing.c_str(), kFileReadOnly); }), 1112);
  EXPECT_EQ(CaughtCode([&] { MemFree(record); }), 0) << "the record is its owner's to free";
  EXPECT_EQ(LivePieces(), before) << "the failed stream gave its window back";
}

// The log file against the real registry and real files: tag switches, the size limit, the line
// format, trimming, opening, resetting, the names, the slot-11 holder and the paths that reach it.
#include "logtest.h"

#include "MemoryStream.h"
#include "ufilew.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint32_t kMiB = 1048576;

// A pointer to a virtual member holds 1 + the byte offset of its table entry (the common C++ ABI
// that this compiler uses); -1 for a member that is not virtual.
template <typename Member>
int SlotOf(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(void*), "pointer and adjustment");
  uintptr_t raw;
  memcpy(&raw, &member, sizeof(raw));
  return (raw & 1) ? static_cast<int>((raw - 1) / sizeof(void*)) : -1;
}

// Other modules call the log through its table: each operation sits at its numbered slot.
TEST(LogSlots, OperationsSitAtTheirNumberedSlots) {
  const struct {
    const char* name;
    int slot;
    int expected;
  } cases[] = {
      {"Dispose", SlotOf(&CLogFile::Dispose), 0},
      {"Destroy", SlotOf(static_cast<void (RootObject::*)()>(&CLogFile::Destroy)), 1},
      {"ClassName", SlotOf(&CLogFile::ClassName), 2},
      {"IsKindOf", SlotOf(&CLogFile::IsKindOf), 3},
      {"Log", SlotOf(&CLogFile::Log), 4},
      {"LogEnabled", SlotOf(&CLogFile::LogEnabled), 5},
      {"LogText", SlotOf(&CLogFile::LogText), 6},
      {"IsTagEnabled", SlotOf(&CLogFile::IsTagEnabled), 7},
      {"Open", SlotOf(&CLogFile::Open), 8},
      {"Flush", SlotOf(&CLogFile::Flush), 9},
      {"Reset", SlotOf(&CLogFile::Reset), 10},
      {"LogLock::Dispose", SlotOf(&LogLock::Dispose), 0},
      {"LogLock::Destroy", SlotOf(static_cast<void (RootObject::*)()>(&LogLock::Destroy)), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Tag switches.

TEST(TagSwitches, TheTagsValueThenTheDefaultValueDecimalOneOnly) {
  const char* const kAbsent = nullptr;
  const struct {
    const char* defaultValue;  // kAbsent: not set
    const char* tagValue;      // of "QvTag"; kAbsent: not set
    const char* asked;         // null: the absent tag
    int32_t expected;
  } cases[] = {
      {kAbsent, kAbsent, "QvTag", 0},
      {kAbsent, "1", "QvTag", 1},
      {kAbsent, "1", "QvOther", 0},
      {"1", "0", "QvTag", 0},    // the tag's own value wins ...
      {"1", "0", "QvOther", 1},  // ... and every other tag takes the default
      {"1", "", "QvTag", 1},     // an empty value counts as missing
      {"0", "1", "QvTag", 1},
      {kAbsent, "2", "QvTag", 0},
      {kAbsent, "-1", "QvTag", 0},
      {kAbsent, "01", "QvTag", 1},
      {kAbsent, "1;verbose", "QvTag", 1},  // digits up to the first other character
      {kAbsent, " 1", "QvTag", 0},
      {kAbsent, "on", "QvTag", 0},
      {kAbsent, "1", "QVTAG", 1},  // value names ignore case
      {"1", kAbsent, nullptr, 1},
      {"1", kAbsent, "", 1},
      {kAbsent, "1", "", 0},
      {"0", "1", nullptr, 0},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    LogProduct product;
    if (cases[i].defaultValue) product.SetSwitch("", cases[i].defaultValue);
    if (cases[i].tagValue) product.SetSwitch("QvTag", cases[i].tagValue);
    CLogFile log;
    int32_t enabled = -1;
    EXPECT_EQ(CaughtCode([&] { enabled = log.IsTagEnabled(cases[i].asked); }), 0) << "row " << i;
    EXPECT_EQ(enabled, cases[i].expected) << "row " << i;
  }
}

// Registry changes reach a new log only; the absent tag keeps its answer beside the table.
TEST(TagSwitches, CachedForTheLifeOfTheLog) {
  LogProduct product;
  product.SetSwitch("QvTag", "1");
  product.SetSwitch("", "1");
  CLogFile log;
  EXPECT_EQ(log.IsTagEnabled("QvTag"), 1);
  EXPECT_EQ(log.IsTagEnabled(""), 1);
  EXPECT_EQ(log.IsTagEnabled("QvOther"), 1);
  product.SetSwitch("QvTag", "0");
  product.SetSwitch("", "0");
  EXPECT_EQ(log.IsTagEnabled("QvTag"), 1);
  EXPECT_EQ(log.IsTagEnabled(nullptr), 1);
  EXPECT_EQ(log.IsTagEnabled(""), 1);
  EXPECT_EQ(log.IsTagEnabled("QvOther"), 1);
  EXPECT_EQ(log.absentTagSwitch, 1);
  int32_t cached = -1;
  EXPECT_TRUE(log.tagSwitches.Lookup(CString("QvOther"), cached));
  EXPECT_EQ(cached, 1);
  CLogFile fresh;
  EXPECT_EQ(fresh.IsTagEnabled("QvTag"), 0);
  EXPECT_EQ(fresh.IsTagEnabled(""), 0);
  EXPECT_EQ(fresh.IsTagEnabled("QvOther"), 0);
}

// Two tags whose probes both end on the table's last slot: the second cannot be cached (the
// table raises 1019), yet its answer is given and nothing reaches the caller.
TEST(TagSwitches, ATagTheFullCacheCannotHoldIsStillAnswered) {
  LogProduct product;
  CLogFile log;
  const int32_t last = log.tagSwitches.BucketCount() - 1;
  std::vector<std::string> tags;
  for (int i = 0; tags.size() < 2 && i < 1000000; i++) {
    const std::string tag = "QvTag" + std::to_string(i);
    if (HashBucket(CString(tag.c_str()), log.tagSwitches.BucketCount()) == last)
      tags.push_back(tag);
  }
  ASSERT_EQ(tags.size(), 2u);
  product.SetSwitch(tags[1], "1");
  EXPECT_EQ(log.IsTagEnabled(tags[0].c_str()), 0);
  int32_t enabled = -1;
  EXPECT_EQ(CaughtCode([&] { enabled = log.IsTagEnabled(tags[1].c_str()); }), 0);
  EXPECT_EQ(enabled, 1);
  product.SetSwitch(tags[1], "0");
  EXPECT_EQ(log.IsTagEnabled(tags[1].c_str()), 0) << "not cached: read again";
}

// ---------------------------------------------------------------------------------------------
// Size limit.

TEST(SizeLimit, KibibytesWithinOneAndAHundredMebibytes) {
  const struct {
    const char* setting;  // null: no value
    uint32_t expected;
  } cases[] = {
      {"2048", 2 * kMiB},
      {"100", kMiB},
      {"1024", kMiB},
      {"1500x", 1500 * 1024},
      {"102400", 100 * kMiB},
      {"200000", 100 * kMiB},
      {"", 4 * kMiB},
      {nullptr, 4 * kMiB},
      {"-1", 100 * kMiB},
      {"abc", kMiB},
      {"0", kMiB},
      // Multiplied in 32 bits these would wrap to 1024 bytes and to 0, and so to the smallest
      // limit: the largest is meant.
      {"-4194303", 100 * kMiB},
      {"4194304", 100 * kMiB},
      {"99999999999", 100 * kMiB},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    LogProduct product;
    if (cases[i].setting) product.SetLimit(cases[i].setting);
    CLogFile log;
    EXPECT_EQ(log.SizeLimit(), cases[i].expected) << "row " << i << ": " << cases[i].setting;
  }
}

TEST(SizeLimit, ReadOnceThenCached) {
  LogProduct product;
  product.SetLimit("2048");
  CLogFile log;
  EXPECT_EQ(log.sizeLimit, 0u);
  EXPECT_EQ(log.SizeLimit(), 2 * kMiB);
  product.SetLimit("4096");
  EXPECT_EQ(log.SizeLimit(), 2 * kMiB);
  EXPECT_EQ(log.sizeLimit, 2 * kMiB);
}

// ---------------------------------------------------------------------------------------------
// Lines.

TEST(LogLines, PrefixAtTheStartOfALineAndLfWrittenAsCrLf) {
  const struct {
    const char* message;
    const char* expected;  // what follows the prefix
  } cases[] = {
      {"a\nb", "a\r\nb"}, {"a\r\nb\n", "a\r\nb\r\n"}, {"\n", "\r\n"}, {"\n\n", "\r\n\r\n"},
      {"\r\n", "\r\n"},   {"plain", "plain"},         {"", ""},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    LogProduct product;
    product.SetSwitch("QvTag", "1");
    {
      CLogFile log;
      EXPECT_EQ(CaughtCode([&] { log.LogFormatted("QvTag", cases[i].message); }), 0) << "row " << i;
    }
    const std::string content = product.ReadLog();
    EXPECT_TRUE(HasPrefix(content, "QvTag")) << "row " << i << ": " << content;
    EXPECT_EQ(AfterPrefix(content, "QvTag"), cases[i].expected) << "row " << i;
  }
}

TEST(LogLines, TheMessageIsFormattedWithItsArguments) {
  LogProduct product;
  product.SetSwitch("QvTag", "1");
  {
    CLogFile log;
    log.LogFormatted("QvTag", "<1s> is <0d> (<0x04>)\n", 42, "answer");
  }
  EXPECT_EQ(AfterPrefix(product.ReadLog(), "QvTag"), "answer is 42 (002A)\r\n");
}

// A message without a final LF leaves the line open: the next message, from whichever tag,
// continues it without a prefix; a new line starts after an LF.
TEST(LogLines, AMessageWithoutLfIsContinuedByTheNext) {
  LogProduct product;
  product.SetSwitch("QvTag", "1");
  product.SetSwitch("QvOther", "1");
  {
    CLogFile log;
    log.LogFormatted("QvTag", "part one, ");
    log.LogFormatted("QvOther", "part two\n");
    log.LogFormatted("QvOther", "next\n");
  }
  const std::vector<std::string> lines = SplitLines(product.ReadLog());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(AfterPrefix(lines[0], "QvTag"), "part one, part two");
  EXPECT_EQ(AfterPrefix(lines[1], "QvOther"), "next");
  EXPECT_EQ(lines[2], "");
}

TEST(LogLines, ThePrefixHoldsTheLocalTime) {
  LogProduct product;
  product.SetSwitch("QvTag", "1");
  SYSTEMTIME before;
  SYSTEMTIME after;
  {
    CLogFile log;
    GetLocalTime(&before);
    log.LogFormatted("QvTag", "now\n");
    GetLocalTime(&after);
  }
  int logged = -1;
  ASSERT_TRUE(HasPrefix(product.ReadLog(), "QvTag", &logged)) << product.ReadLog();
  const int first = before.wHour * 3600 + before.wMinute * 60 + before.wSecond;
  const int last = after.wHour * 3600 + after.wMinute * 60 + after.wSecond;
  if (first <= last) {  // not across midnight
    EXPECT_GE(logged, first);
    EXPECT_LE(logged, last);
  }
}

// The absent tag works like any other and leaves an empty text in the prefix.
TEST(LogLines, TheAbsentTagHasAnEmptyTextInThePrefix) {
  LogProduct product;
  product.SetSwitch("", "1");
  product.SetSwitch("CLogFile", "0");  // no opening and closing notes
  {
    CLogFile log;
    EXPECT_EQ(CaughtCode([&] { log.LogFormatted(nullptr, "no tag\n"); }), 0);
    EXPECT_EQ(CaughtCode([&] { log.LogFormatted("", "empty tag\n"); }), 0);
  }
  const std::vector<std::string> lines = SplitLines(product.ReadLog());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(AfterPrefix(lines[0], ""), "no tag");
  EXPECT_EQ(AfterPrefix(lines[1], ""), "empty tag");
}

// ---------------------------------------------------------------------------------------------
// Opening, closing, flushing, resetting.

TEST(LogFile, WithoutValuesNothingIsWrittenAndNoFileIsMade) {
  LogProduct product;
  {
    CLogFile log;
    EXPECT_EQ(CaughtCode([&] {
                log.LogFormatted("QvTag", "nothing\n");
                log.LogFormatted("CLogFile", "nothing\n");
                log.LogFormatted(nullptr, "nothing\n");
                log.Flush();
              }),
              0);
    EXPECT_EQ(log.file, nullptr);
    EXPECT_EQ(log.mutex, nullptr);
  }
  EXPECT_FALSE(product.LogExists());
}

// Under the tag "CLogFile" the log notes its opening and closing; Open makes the file even
// when nothing else is logged.
TEST(LogFile, OpenedAndClosedNotesUnderItsOwnTag) {
  {
    LogProduct product;
    product.SetSwitch("CLogFile", "1");
    {
      CLogFile log;
      log.Open();
      EXPECT_TRUE(product.LogExists());
      EXPECT_NE(log.file, nullptr);
      EXPECT_NE(log.mutex, nullptr);
      log.Open();  // once open, it stays so: no second note
      log.Flush();
    }
    const std::vector<std::string> lines = SplitLines(product.ReadLog());
    ASSERT_EQ(lines.size(), 3u) << product.ReadLog();
    EXPECT_EQ(AfterPrefix(lines[0], "CLogFile"), "Log Opened");
    EXPECT_EQ(AfterPrefix(lines[1], "CLogFile"), "Log Closed");
    EXPECT_EQ(lines[2], "");
  }

  // Without the tag the notes are not written; the file is still opened and appended to.
  LogProduct quiet;
  quiet.SetSwitch("QvTag", "1");
  WriteWholeFile(quiet.LogPath(), "earlier\r\n", "wb");
  {
    CLogFile log;
    log.Open();
    log.LogFormatted("QvTag", "later\n");
  }
  const std::vector<std::string> appended = SplitLines(quiet.ReadLog());
  ASSERT_EQ(appended.size(), 3u) << quiet.ReadLog();
  EXPECT_EQ(appended[0], "earlier");
  EXPECT_EQ(AfterPrefix(appended[1], "QvTag"), "later");
}

// "Log Reset" has no LF: the next message continues its line.
TEST(LogFile, ResetEmptiesTheFileAndItsNoteIsContinued) {
  LogProduct product;
  product.SetSwitch("CLogFile", "1");
  product.SetSwitch("QvTag", "1");
  {
    CLogFile log;
    log.LogFormatted("QvTag", "before the reset\n");
    EXPECT_EQ(CaughtCode([&] { log.Reset(); }), 0);
    log.LogFormatted("QvTag", " after it\n");
  }
  const std::vector<std::string> lines = SplitLines(product.ReadLog());
  ASSERT_EQ(lines.size(), 3u) << product.ReadLog();
  EXPECT_EQ(AfterPrefix(lines[0], "CLogFile"), "Log Reset after it");
  EXPECT_EQ(AfterPrefix(lines[1], "CLogFile"), "Log Closed");
}

TEST(LogFile, ResetWithoutItsNoteLeavesAnEmptyFile) {
  LogProduct product;
  product.SetSwitch("QvTag", "1");
  CLogFile log;
  log.LogFormatted("QvTag", "before the reset\n");
  log.Reset();
  EXPECT_EQ(product.ReadLog(), "");
  log.LogFormatted("QvTag", "first again\n");
  EXPECT_EQ(AfterPrefix(product.ReadLog(), "QvTag"), "first again\r\n");
}

// Every line is committed before the mutex is released: another reader sees it at once.
TEST(LogFile, EachLineIsOnDiskWhenLogTextReturns) {
  LogProduct product;
  product.SetSwitch("QvTag", "1");
  CLogFile log;
  log.LogFormatted("QvTag", "first\n");
  EXPECT_EQ(SplitLines(product.ReadLog()).size(), 2u);
  log.LogFormatted("QvTag", "second\n");
  EXPECT_EQ(SplitLines(product.ReadLog()).size(), 3u);
  EXPECT_EQ(log.file->dirty, 0);
}

// ---------------------------------------------------------------------------------------------
// The lock.

// Whether another thread could take the mutex of that name now (and gives it back at once).
bool FreeForOthers(const CString& name) {
  bool taken = false;
  std::thread thread([&] {
    CMutex other(name);
    taken = other.Lock(0) && other.Unlock();
  });
  thread.join();
  return taken;
}

// With a stream the lock waits and releases once; a copy waits once more and releases its own
// wait; without a stream nothing is waited for. An error leaving the frame releases the lock.
TEST(LogLockTest, HeldForItsLifeAndReleasedByUnwinding) {
  LogProduct product;
  CLogFile log;
  log.Open();
  ASSERT_NE(log.file, nullptr);
  const CString name = log.mutex->name;
  {
    LogLock lock(log.mutex, log.file);
    EXPECT_EQ(lock.held, 1);
    EXPECT_FALSE(FreeForOthers(name));
    {
      LogLock copy(lock);
      EXPECT_EQ(copy.held, 1);
    }
    EXPECT_FALSE(FreeForOthers(name)) << "the copy gave back only its own wait";
  }
  EXPECT_TRUE(FreeForOthers(name));
  {
    LogLock none(log.mutex, nullptr);
    EXPECT_EQ(none.held, 0);
    EXPECT_TRUE(FreeForOthers(name));
  }
  EXPECT_EQ(CaughtCode([&] {
              LogLock lock = log.Acquire();
              EXPECT_EQ(lock.stream, log.file);
              EXPECT_EQ(lock.stream->Tell(), lock.stream->Size()) << "at the end";
              EXPECT_FALSE(FreeForOthers(name));
              RaiseError(kErrNoRoom, 0, ".\\logtest", __LINE__);
            }),
            kErrNoRoom);
  EXPECT_TRUE(FreeForOthers(name));
}

// ---------------------------------------------------------------------------------------------
// Names.

TEST(LogNames, TheMutexNameDropsSeparatorsAndIsUpperCase) {
  const struct {
    const char* file;
    const char* mutex;
  } cases[] = {
      {"D:\\Apps\\My App.LOG", "DAPPSMYAPPLOG"},
      {"c:/data/qv.log", "CDATAQVLOG"},
      {"Z:\\a b\\c.d.LOG", "ZABCDLOG"},
      {"\\\\server\\share\\x-y_z.LOG", "SERVERSHAREX-Y_ZLOG"},
      {"", ""},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    EXPECT_STREQ(LogMutexName(CString(cases[i].file)).CStr(), cases[i].mutex) << "row " << i;
  }
}

TEST(LogNames, TheFileBesideTheProgramNamedAfterTheProduct) {
  LogProduct product;
  CLogFile log;
  EXPECT_EQ(std::string(log.FileName().CStr()), product.LogPath());
  CMutex* const mutex = log.Mutex();
  ASSERT_NE(mutex, nullptr);
  EXPECT_STREQ(mutex->name.CStr(), LogMutexName(log.FileName()).CStr());
  EXPECT_EQ(log.Mutex(), mutex) << "made once";
  EXPECT_FALSE(product.LogExists()) << "naming opens nothing";
}

// Without a product name there is no log: nothing is written, created or raised, whatever is
// asked of it. The tag is switched on by a value under the hive's root, where the settings are
// read when the product name is empty.
TEST(LogNames, AnEmptyProductNameMeansNoLog) {
  const LogProduct unnamed(kUnnamedRecord);
  const std::string tag = "QvRootTag_" + std::to_string(GetCurrentProcessId());
  ASSERT_EQ(RegSetValueExA(HKEY_CURRENT_USER, tag.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>("1"), 2),
            ERROR_SUCCESS);
  {
    CLogFile log;
    EXPECT_EQ(log.IsTagEnabled(tag.c_str()), 1);
    EXPECT_TRUE(log.FileName().IsEmpty());
    EXPECT_EQ(CaughtCode([&] {
                log.LogFormatted(tag.c_str(), "nowhere\n");
                log.Open();
                log.Flush();
                log.Reset();
                EXPECT_EQ(log.Mutex(), nullptr);
              }),
              0);
    EXPECT_EQ(log.file, nullptr);
    EXPECT_EQ(log.mutex, nullptr);
  }
  RegDeleteValueA(HKEY_CURRENT_USER, tag.c_str());
  EXPECT_FALSE(FileExists(ProgramFolder() + ".LOG"));
}

// The error the product-name reader below raises.
int32_t gProductNameError = 0;

CString FailingProductName() {
  RaiseError(gProductNameError, 0, ".\\logtest", __LINE__);
  return CString();
}

// Test-only: the log reads the product name through FailingProductName while this lives. No
// fixture makes GetProductName raise 1136 or 1137: its records and string 1046 are optional,
// and what it finds it can load. (A refused allocation, 1058, reaches it in the refusal tests.)
class FailingProductNameReader {
 public:
  explicit FailingProductNameReader(int32_t code)
      : previous(SetProductNameReaderForTests(FailingProductName)) {
    gProductNameError = code;
  }
  ~FailingProductNameReader() {
    SetProductNameReaderForTests(previous);
    gProductNameError = 0;
  }
  FailingProductNameReader(const FailingProductNameReader&) = delete;
  FailingProductNameReader& operator=(const FailingProductNameReader&) = delete;

 private:
  const ProductNameReader previous;
};

// A product name that cannot be read because its resource is missing (1136) means no log;
// any other error while forming the name reaches the writer.
TEST(LogNames, AMissingProductNameMeansNoLogOtherErrorsPassOn) {
  const struct {
    int32_t raised;
    int32_t expected;
  } cases[] = {
      {kErrMissingResource, 0},
      {kErrLoadResource, kErrLoadResource},
      {kErrNoMemory, kErrNoMemory},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    LogProduct product;
    product.SetSwitch("QvTag", "1");
    CLogFile log;
    ASSERT_EQ(log.IsTagEnabled("QvTag"), 1) << "row " << i;  // cached before the name fails
    const FailingProductNameReader failing(cases[i].raised);
    EXPECT_EQ(CaughtCode([&] { log.LogFormatted("QvTag", "line\n"); }), cases[i].expected)
        << "row " << i;
    EXPECT_EQ(CaughtCode([&] { EXPECT_TRUE(log.FileName().IsEmpty()); }), cases[i].expected)
        << "row " << i;
    EXPECT_EQ(log.file, nullptr) << "row " << i;
    EXPECT_FALSE(product.LogExists()) << "row " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Trimming.

// A file of `size` bytes: numbered 16-byte records "0000000 filler\r\n", after `size` % 16
// bytes of "X" at the front.
std::string Filler(int32_t size) {
  std::string content(size % 16, 'X');
  char record[17];
  for (int32_t i = 0; static_cast<int32_t>(content.size()) < size; i++) {
    snprintf(record, sizeof(record), "%07d filler\r\n", i);
    content += record;
  }
  return content;
}

TEST(Trim, KeepsTheLastBytesAtTheFront) {
  const struct {
    int32_t size;
    int32_t keep;
  } cases[] = {
      {10000, 5000},              // one full chunk and a part
      {20000, 8192},              // two full chunks
      {5000, 100},   {100, 100},  // not longer: nothing happens
      {50, 100},     {100, 0},
  };
  const std::string path = ProgramFolder() + "QvLogTrim_" + std::to_string(GetCurrentProcessId());
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const std::string before = Filler(cases[i].size);
    WriteWholeFile(path, before, "wb");
    CLogFile log;
    EXPECT_EQ(CaughtCode([&] {
                FileStream stream(path.c_str(), 0x1B);
                log.Trim(stream, cases[i].keep);
                if (cases[i].size > cases[i].keep) {
                  EXPECT_EQ(stream.Tell(), cases[i].keep);
                }
                EXPECT_EQ(stream.Size(), std::min(cases[i].size, cases[i].keep));
              }),
              0)
        << "row " << i;
    const size_t kept = std::min(cases[i].size, cases[i].keep);
    EXPECT_EQ(ReadWholeFile(path), before.substr(before.size() - kept)) << "row " << i;
  }
  DeleteFileA(path.c_str());
}

// A stream that writes one byte less than asked: the copy ends short of where it should.
class ShortWritingStream : public BlockStream {
 public:
  explicit ShortWritingStream(MemHandle block) : BlockStream(block) {}
  Stream& Write(const uint8_t* data, int32_t count) override {
    return BlockStream::Write(data, count > 1 ? count - 1 : count);
  }
};

TEST(Trim, ACopyThatEndsElsewhereRaises1008) {
  CLogFile log;
  MemHandle block = MemAllocHandle(16);
  const std::string content = Filler(6000);
  const CaughtError caught = Caught([&] {
    ShortWritingStream stream(block);
    stream.BlockStream::Write(reinterpret_cast<const uint8_t*>(content.data()), 6000);
    log.Trim(stream, 5000);
  });
  EXPECT_EQ(caught.code, kErrBadArgument);
  EXPECT_EQ(caught.module, ".\\CLogFile");
  EXPECT_EQ(CaughtCode([&] {
              BlockStream stream(block);
              log.Trim(stream, -1);
            }),
            kErrBadArgument);
  MemFreeHandle(block);
}

// The line that finds the file past the limit first cuts it to its last quarter of the limit;
// a file at the limit is left whole.
TEST(Trim, ALinePastTheLimitCutsTheFileToAQuarterFirst) {
  const struct {
    int32_t size;
    int32_t kept;
  } cases[] = {
      {4 * kMiB + 1, kMiB},
      {4 * kMiB, 4 * kMiB},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    LogProduct product;
    product.SetSwitch("QvTag", "1");
    const std::string before = Filler(cases[i].size);
    WriteWholeFile(product.LogPath(), before, "wb");
    {
      CLogFile log;
      EXPECT_EQ(CaughtCode([&] { log.LogFormatted("QvTag", "appended\n"); }), 0) << "row " << i;
    }
    const std::string after = product.ReadLog();
    ASSERT_GE(after.size(), static_cast<size_t>(cases[i].kept)) << "row " << i;
    EXPECT_TRUE(
        after.compare(0, cases[i].kept, before, before.size() - cases[i].kept, cases[i].kept) == 0)
        << "row " << i;
    EXPECT_EQ(AfterPrefix(after.substr(cases[i].kept), "QvTag"), "appended\r\n") << "row " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// A failed write.

// Fails the n-th device write from the moment it is armed, as a full disk does.
class FailingFileStream : public FileStream {
 public:
  FailingFileStream(const char* path, int32_t flags) : FileStream(path, flags) {}
  int32_t DeviceWrite(int32_t at, const uint8_t* data, int32_t count) override {
    if (failAt > 0 && --failAt == 0) {
      RaiseError(kErrDiskFull, 28, ".\\logtest", __LINE__);
      return at;
    }
    return FileStream::DeviceWrite(at, data, count);
  }
  int32_t failAt = 0;
};

// A line whose write fails leaves nothing behind, neither in the file nor in the stream's
// window, where it would be written later over the lines another process appended meanwhile.
TEST(LogFile, AFailedLineLeavesNothingToBeWrittenLater) {
  const struct {
    int32_t failAt;  // the device write of the line that fails
    size_t length;   // of the message: longer than the window, it reaches the device in parts
  } cases[] = {
      {1, 10},
      {2, 2000},
      {3, 2000},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    LogProduct product;
    product.SetSwitch("QvTag", "1");
    WriteWholeFile(product.LogPath(), "", "wb");
    CLogFile log;
    ASSERT_NE(log.Mutex(), nullptr);
    FailingFileStream* stream = new FailingFileStream(product.LogPath().c_str(), 0x1B);
    log.file = stream;
    log.LogFormatted("QvTag", "first\n");
    stream->failAt = cases[i].failAt;
    const std::string lost = std::string(cases[i].length, 'x') + "\n";
    EXPECT_EQ(CaughtCode([&] { log.LogFormatted("QvTag", lost.c_str()); }), kErrDiskFull)
        << "row " << i;
    EXPECT_EQ(stream->dirty, 0) << "row " << i;
    WriteWholeFile(product.LogPath(), "another process\r\n", "ab");
    log.LogFormatted("QvTag", "second\n");
    const std::vector<std::string> lines = SplitLines(product.ReadLog());
    ASSERT_EQ(lines.size(), 4u) << "row " << i << ": " << product.ReadLog();
    EXPECT_EQ(AfterPrefix(lines[0], "QvTag"), "first") << "row " << i;
    EXPECT_EQ(lines[1], "another process") << "row " << i;
    EXPECT_EQ(AfterPrefix(lines[2], "QvTag"), "second") << "row " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Slot 11 and the ways in.

class QvLogProbe : public NamedObject {
 public:
  QV_DESTROYING_DTOR(QvLogProbe)
  QV_CLASS_NAME("QvLogProbe", NamedObject)
};

TEST(LogHolder, TheLogOfSlot11IsMadeOnceAndRegistered) {
  DropHolderLog();
  LogFileHolder* const holder = GetServiceAs<LogFileHolder>(kSlotLogFile);
  ASSERT_NE(holder, nullptr) << "installed at start-up";
  EXPECT_EQ(holder->log, nullptr);
  CLogFile* const log = GetLogFile();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(holder->log, log);
  EXPECT_EQ(GetLogFile(), log);
  EXPECT_EQ(LookupObject("CLogFile", 0), log);
  EXPECT_STREQ(log->ClassName(), "CLogFile");
  EXPECT_TRUE(log->IsKindOf("CLogFile"));
  EXPECT_TRUE(log->IsKindOf("NamedObject"));
  EXPECT_FALSE(log->IsKindOf("clogfile"));
  // Another log's destruction leaves the holder alone; this one's empties it.
  {
    CLogFile other;
  }
  EXPECT_EQ(holder->log, log);
  DropHolderLog();
  EXPECT_EQ(holder->log, nullptr);
}

// The free helpers, the Log and LogEnabled slots of every named object and the path lookups'
// trace lines all reach the log of slot 11, each under its own tag.
TEST(LogHolder, NamedObjectsAndPathLookupsWriteThroughIt) {
  DropHolderLog();
  {
    LogProduct product;
    product.SetSwitch("QvTag", "1");
    product.SetSwitch("QvLogProbe", "1");
    product.SetSwitch("UFILEW", "1");
    EXPECT_EQ(IsLogEnabled("QvTag"), 1);
    EXPECT_EQ(IsLogEnabled("QvOff"), 0);
    EXPECT_EQ(CaughtCode([&] {
                LogThroughHelper("QvTag", "helper <0d>\n", 1);
                QvLogProbe probe;
                EXPECT_EQ(probe.LogEnabled(), 1);
                probe.LogLine("probe <0s>\n", "line");
                char folder[MAX_PATH];
                EXPECT_EQ(GetSpecialFolderPath(nullptr, folder, 38, 0), 1);
              }),
              0);
    const std::vector<std::string> lines = SplitLines(product.ReadLog());
    ASSERT_EQ(lines.size(), 4u) << product.ReadLog();
    EXPECT_EQ(AfterPrefix(lines[0], "QvTag"), "helper 1");
    EXPECT_EQ(AfterPrefix(lines[1], "QvLogProbe"), "probe line");
    const std::string traced = AfterPrefix(lines[2], "UFILEW");
    EXPECT_TRUE(traced.rfind("SHGetFolderPath(38) = ", 0) == 0 ||
                traced.rfind("SHGetSpecialFolderPath(38) = ", 0) == 0)
        << lines[2];
    DropHolderLog();
  }
  // Switched off, the same calls write nothing.
  LogProduct quiet;
  QvLogProbe probe;
  EXPECT_EQ(probe.LogEnabled(), 0);
  probe.LogLine("probe\n");
  char folder[MAX_PATH];
  EXPECT_EQ(GetSpecialFolderPath(nullptr, folder, 38, 0), 1);
  EXPECT_FALSE(quiet.LogExists());
  DropHolderLog();
}

CLogFile* gMadeByInstaller = nullptr;
int gMakeCalls = 0;

CLogFile* MakeForTest() {
  gMakeCalls++;
  gMadeByInstaller = new CLogFile();
  GetServiceAs<LogFileHolder>(kSlotLogFile)->log = gMadeByInstaller;
  return gMadeByInstaller;
}

void InstallHolder(void* holder) {
  SetService(kSlotLogFile, nullptr);
  SetService(kSlotLogFile, holder);
}

// An engine library that shares the program's context reaches the program's holder: the log is
// made by the holder's own maker, once, not by the code of whichever module asks first.
TEST(LogHolder, TheModuleThatInstalledTheHolderMakesTheLog) {
  DropHolderLog();
  LogProduct product;
  product.SetSwitch("QvTag", "1");
  void* const own = GetService(kSlotLogFile);
  LogFileHolder installed = {nullptr, MakeForTest};
  InstallHolder(&installed);
  EXPECT_EQ(IsLogEnabled("QvTag"), 1);
  EXPECT_EQ(gMakeCalls, 1);
  EXPECT_EQ(GetLogFile(), gMadeByInstaller);
  LogThroughHelper("QvTag", "through the installer's log\n");
  EXPECT_EQ(gMakeCalls, 1);
  EXPECT_EQ(AfterPrefix(product.ReadLog(), "QvTag"), "through the installer's log\r\n");
  LogFileHolder withoutMaker = {nullptr, nullptr};
  InstallHolder(&withoutMaker);
  EXPECT_EQ(GetLogFile(), nullptr);
  EXPECT_EQ(IsLogEnabled("QvTag"), 0);
  InstallHolder(own);
  gMadeByInstaller->Destroy();
}

// An empty slot 11 is no failure: there is simply no log.
TEST(LogHolder, WithoutAHolderNothingIsLogged) {
  DropHolderLog();
  LogProduct product;
  product.SetSwitch("QvTag", "1");
  void* const holder = GetService(kSlotLogFile);
  SetService(kSlotLogFile, nullptr);
  EXPECT_EQ(GetLogFile(), nullptr);
  EXPECT_EQ(IsLogEnabled("QvTag"), 0);
  EXPECT_EQ(CaughtCode([&] {
              LogThroughHelper("QvTag", "nowhere\n");
              QvLogProbe probe;
              probe.LogLine("nowhere\n");
            }),
            0);
  SetService(kSlotLogFile, holder);
  EXPECT_FALSE(product.LogExists());
}

}  // namespace

// Refused allocations while logging: each raises 1058 to the writer, leaves the log usable and
// the file without a torn line, and leaks nothing.
#include "failing_memmgr.h"
#include "logtest.h"
#include "memhnd.h"
#include "udirmgr.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Each test runs on a private, refusing manager with a directory table of its own in slot 1,
// which already holds the program's folder and its text: the table's growth is not the log's.
// The product's record is registered before, so that the resource manager's module list does
// not live in the private heaps. The free handle cells of the program's manager are dropped
// next: the list of free cells is shared, and a handle whose cell lies outside the private
// manager's heaps is one that the format engine does not accept as an output.
class LogRefusals : public PrivateHeapsTest {
 protected:
  void SetUp() override {
    product.reset(new LogProduct());
    DropHandleCells(GetMemMgr());
    PrivateHeapsTest::SetUp();
    holder = GetServiceAs<DirectoryMgrHolder>(kSlotDirectoryMgr);
    saved = holder->manager;
    holder->manager = new DirectoryMgr();
    PathName folder;
    GetModuleFolder(folder);
    folder.Text();
  }
  void TearDown() override {
    RootObject::Destroy(holder->manager);  // its destructor empties the holder
    holder->manager = saved;
    PrivateHeapsTest::TearDown();
    product.reset();
  }

  // One log's whole life, its switches and its file removed again, so that what other modules
  // keep from their first use (the table's entries, cached texts) is there before the pieces are
  // counted.
  void WarmUp() {
    product->SetSwitch("", "1");
    CLogFile* log = new CLogFile();
    log->LogFormatted("QvTag", "warm\n");
    log->Destroy();
    product->Clear();
  }

  std::unique_ptr<LogProduct> product;
  DirectoryMgrHolder* holder = nullptr;
  DirectoryMgr* saved = nullptr;
};

// Every line of the file is whole: the notes of the log itself or "line <n>" under "QvTag";
// answers the numbers of the latter in file order.
std::vector<int> WholeLines(const std::string& content) {
  std::vector<int> numbers;
  const std::vector<std::string> lines = SplitLines(content);
  EXPECT_EQ(lines.back(), "") << "the file ends with a line end";
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    const std::string note = AfterPrefix(lines[i], "CLogFile");
    if (note == "Log Opened" || note == "Log Closed") continue;
    const std::string text = AfterPrefix(lines[i], "QvTag");
    if (text.rfind("line ", 0) == 0 && text.size() > 5) {
      numbers.push_back(std::stoi(text.substr(5)));
    } else {
      ADD_FAILURE() << "line " << i << " is not whole: " << lines[i];
    }
  }
  return numbers;
}

// The first line of a new log does everything once: reads the switches and the limit, names
// the file, makes the mutex and its record, opens the file and writes the opening note.
TEST_F(LogRefusals, TheFirstLineOfANewLog) {
  WarmUp();
  LogProduct& product = *this->product;
  product.SetSwitch("QvTag", "1");
  product.SetSwitch("CLogFile", "1");
  const int32_t pieces = LivePieces();
  CLogFile* log = new CLogFile();
  int32_t written = 0;
  const int32_t rounds = SweepRefusals(
      *manager, [&] { log->LogFormatted("QvTag", "line <0d>\n", written); },
      [&](int32_t n, int32_t code) {
        if (code != 0) {
          EXPECT_EQ(code, kErrNoMemory) << "round " << n;
          const CaughtError retry =
              Caught([&] { log->LogFormatted("QvTag", "line <0d>\n", written); });
          EXPECT_EQ(retry.code, 0) << "round " << n << ": the log is still usable; " << retry.module
                                   << " info " << retry.info;
        }
        written++;
        log->Destroy();
        EXPECT_EQ(LivePieces(), pieces) << "round " << n;
        log = new CLogFile();
      });
  log->Destroy();
  EXPECT_EQ(LivePieces(), pieces);
  EXPECT_GT(rounds, 10);
  std::vector<int> expected;
  for (int i = 0; i < written; i++) expected.push_back(i);
  EXPECT_EQ(WholeLines(product.ReadLog()), expected) << "each line once, none torn";
}

// A log that has written before: only the line's own memory is asked for.
TEST_F(LogRefusals, ALineOfALogInUse) {
  WarmUp();
  LogProduct& product = *this->product;
  product.SetSwitch("QvTag", "1");
  const int32_t before = LivePieces();
  CLogFile* log = new CLogFile();
  log->LogFormatted("QvTag", "line 0\n");
  const int32_t pieces = LivePieces();
  int32_t written = 1;
  SweepRefusals(
      *manager, [&] { log->LogFormatted("QvTag", "line <0d>\n", written); },
      [&](int32_t n, int32_t code) {
        EXPECT_EQ(LivePieces(), pieces) << "round " << n;
        if (code != 0) {
          EXPECT_EQ(code, kErrNoMemory) << "round " << n;
        }
        if (code == 0) written++;
      });
  log->LogFormatted("QvTag", "line <0d>\n", written++);
  log->Destroy();
  EXPECT_EQ(LivePieces(), before);
  std::vector<int> expected;
  for (int i = 0; i < written; i++) expected.push_back(i);
  EXPECT_EQ(WholeLines(product.ReadLog()), expected);
}

// A refusal while the closing note is written is discarded: the log goes all the same.
TEST_F(LogRefusals, DestructionDiscardsARefusedClosingNote) {
  WarmUp();
  LogProduct& product = *this->product;
  product.SetSwitch("QvTag", "1");
  product.SetSwitch("CLogFile", "1");
  const int32_t pieces = LivePieces();
  for (int32_t n = 1; n < 100; n++) {
    CLogFile* log = new CLogFile();
    log->LogFormatted("QvTag", "line <0d>\n", n);
    manager->RefuseNth(n, FailingMemMgr::kAll);
    EXPECT_EQ(CaughtCode([&] { log->Destroy(); }), 0) << "round " << n;
    const bool refused = manager->countdown == 0;
    manager->RefuseNth(0, 0);
    EXPECT_EQ(LivePieces(), pieces) << "round " << n;
    const std::vector<std::string> lines = SplitLines(product.ReadLog());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(AfterPrefix(lines[lines.size() - 2], "CLogFile") == "Log Closed", !refused)
        << "round " << n;
    if (!refused) return;
  }
  ADD_FAILURE() << "the destruction never completed without a refusal";
}

}  // namespace

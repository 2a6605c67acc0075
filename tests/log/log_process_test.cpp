// Several processes on one log: child processes of this test program append numbered lines at
// once, with and without trimming while they run; and a writer that dies holding the mutex.
#include "child.h"
#include "logtest.h"

#include "ufilew.h"

#include <stdio.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kChildTag[] = "QvChild";

// The payload of line `seq` of process `index`: `length` letters that differ from line to line.
std::string Payload(int index, int seq, int length) {
  std::string payload(length, ' ');
  for (int j = 0; j < length; j++)
    payload[j] = static_cast<char>('a' + (index * 31 + seq * 7 + j) % 26);
  return payload;
}

struct Appenders {
  int processes;
  int lines;   // per process
  int length;  // of each payload
};

// Starts the writers, lets them go at once when all are ready, and waits for all of them.
void RunAppenders(const LogProduct& product, const Appenders& run) {
  // A name of its own for each run: an event left open by a writer of an earlier run would be
  // found set already.
  static int runs = 0;
  const std::string start =
      "QvLogStart_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(runs++);
  const HANDLE go = CreateEventA(nullptr, TRUE, FALSE, start.c_str());
  ASSERT_NE(go, nullptr);
  std::vector<StartedChild> children(run.processes);
  for (int i = 0; i < run.processes; i++) {
    std::ostringstream argument;
    argument << product.record << " " << i << " " << run.lines << " " << run.length << " " << start;
    ASSERT_TRUE(StartChild("AppendNumberedLines", &children[i], argument.str())) << i;
  }
  for (int i = 0; i < run.processes; i++) {
    EXPECT_TRUE(WaitForChildOutput(&children[i], "ready")) << "writer " << i;
  }
  SetEvent(go);
  for (int i = 0; i < run.processes; i++) {
    EXPECT_EQ(FinishChild(&children[i]), 0u) << "writer " << i << ": " << children[i].seen;
  }
  CloseHandle(go);
}

// What the file holds of each writer: its sequence numbers in file order.
struct Survivors {
  std::map<int, std::vector<int>> seqs;
  bool leadingFragment = false;
};

// Every line must be whole: the prefix, "P<index> S<seq> " and the full payload; only the first
// may be the tail of a line that trimming cut (when `trimmed`). No line may appear twice.
Survivors CheckLines(const std::string& content, const Appenders& run, bool trimmed) {
  Survivors survivors;
  const std::vector<std::string> lines = SplitLines(content);
  EXPECT_EQ(lines.back(), "") << "the file ends with a line end";
  std::set<std::pair<int, int>> seen;
  for (size_t k = 0; k + 1 < lines.size(); k++) {
    const std::string text = AfterPrefix(lines[k], kChildTag);
    int index = -1;
    int seq = -1;
    int consumed = 0;
    const bool parsed = sscanf(text.c_str(), "P%d S%d %n", &index, &seq, &consumed) == 2 &&
                        consumed > 0 && index >= 0 && index < run.processes && seq >= 0 &&
                        seq < run.lines && text.substr(consumed) == Payload(index, seq, run.length);
    if (!parsed) {
      if (k == 0 && trimmed) {
        survivors.leadingFragment = true;
        continue;
      }
      ADD_FAILURE() << "line " << k << " is torn: " << lines[k].substr(0, 80);
      continue;
    }
    EXPECT_TRUE(seen.insert({index, seq}).second) << "P" << index << " S" << seq << " twice";
    survivors.seqs[index].push_back(seq);
  }
  return survivors;
}

// Trimming keeps the file's tail, so what survives of a writer is an unbroken run of its
// numbers that ends with its last line (a writer that finished before the last cut may have
// nothing left).
void ExpectUnbrokenTails(const Survivors& survivors, const Appenders& run) {
  EXPECT_FALSE(survivors.seqs.empty());
  for (const auto& entry : survivors.seqs) {
    const int i = entry.first;
    const std::vector<int>& seqs = entry.second;
    for (size_t j = 1; j < seqs.size(); j++) {
      EXPECT_EQ(seqs[j], seqs[j - 1] + 1) << "writer " << i << " at its line " << seqs[j - 1];
    }
    EXPECT_EQ(seqs.back(), run.lines - 1) << "writer " << i << " lost its last lines";
  }
}

TEST(LogProcesses, WritersTrimmingWhileTheyRunTearNoLineAndLoseNoneAfterTheLastCut) {
  const Appenders runs[] = {{2, 300, 2000}, {8, 300, 2000}};
  for (const Appenders& run : runs) {
    LogProduct product;
    product.SetSwitch(kChildTag, "1");
    product.SetLimit("1024");  // 1 MiB: each writer alone writes more than half of it
    RunAppenders(product, run);
    const std::string content = product.ReadLog();
    EXPECT_LE(content.size(), 1048576u + 2100u) << run.processes << " writers";
    const Survivors survivors = CheckLines(content, run, true);
    ExpectUnbrokenTails(survivors, run);
    bool cut = false;
    for (const auto& entry : survivors.seqs) cut = cut || entry.second.front() > 0;
    EXPECT_TRUE(cut) << run.processes << " writers: the file was never trimmed";
  }
}

// Without trimming every line of every writer is there, once. The writers start on a file that
// does not exist yet: the one that creates it must not empty it under another's lines.
TEST(LogProcesses, WithoutTrimmingNoLineIsLost) {
  const Appenders run = {8, 200, 200};
  LogProduct product;
  product.SetSwitch(kChildTag, "1");
  RunAppenders(product, run);
  const Survivors survivors = CheckLines(product.ReadLog(), run, false);
  for (int i = 0; i < run.processes; i++) {
    std::vector<int> all;
    for (int seq = 0; seq < run.lines; seq++) all.push_back(seq);
    EXPECT_EQ(survivors.seqs.count(i) ? survivors.seqs.at(i) : std::vector<int>(), all)
        << "writer " << i;
  }
}

// Whether a file exists is asked, and the file opened, under the mutex: a writer that finds no
// file while another is creating it must not create it again (which empties it) once it gets
// the mutex, but append to what the other wrote.
TEST(LogProcesses, AWriterOpensTheFileUnderTheMutex) {
  LogProduct product;
  product.SetSwitch(kChildTag, "1");
  CMutex mutex(LogMutexName(CString(product.LogPath().c_str())));
  ASSERT_TRUE(mutex.Lock(0));
  StartedChild child;
  ASSERT_TRUE(StartChild("LogOneLine", &child, product.record));
  ASSERT_TRUE(WaitForChildOutput(&child, "ready")) << child.seen;
  Sleep(300);  // time to reach its first line
  EXPECT_FALSE(product.LogExists()) << "made before the mutex was had";
  WriteWholeFile(product.LogPath(), "the first writer's line\r\n", "ab");
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_EQ(FinishChild(&child), 0u) << child.seen;
  const std::vector<std::string> lines = SplitLines(product.ReadLog());
  ASSERT_EQ(lines.size(), 3u) << product.ReadLog();
  EXPECT_EQ(lines[0], "the first writer's line");
  EXPECT_EQ(AfterPrefix(lines[1], kChildTag), "the second writer's line");
}

// Holds the log's mutex, leaves a line half written, says so, and waits to be ended.
void AbandonMidLine(const std::string& path) {
  StartedChild child;
  ASSERT_TRUE(StartChild("HoldLogMutexMidLine", &child, path));
  ASSERT_TRUE(WaitForChildOutput(&child, "held")) << child.seen;
  EXPECT_EQ(TerminateChild(&child, 7), 7u);
}

// A process that ended while it held the mutex abandons it; the next writer's wait finds it so
// (1012). That is no failure of the writer: its line is written, on a line of its own after the
// dead writer's half line, and nothing is raised — neither to a writer of the log nor to the
// path lookups of the preload, which go on as with logging off.
TEST(LogProcesses, AWriterThatDiedHoldingTheMutexCostsTheNextWriterNothing) {
  LogProduct product;
  product.SetSwitch("QvTag", "1");
  product.SetSwitch("UFILEW", "1");
  CLogFile log;
  log.LogFormatted("QvTag", "before\n");
  AbandonMidLine(product.LogPath());
  EXPECT_EQ(CaughtCode([&] { log.LogFormatted("QvTag", "after\n"); }), 0);
  log.LogFormatted("QvTag", "next\n");

  DropHolderLog();
  AbandonMidLine(product.LogPath());
  int32_t found = 0;
  char folder[MAX_PATH];
  EXPECT_EQ(CaughtCode([&] { found = GetSpecialFolderPath(nullptr, folder, 38, 0); }), 0);
  EXPECT_EQ(found, 1);
  DropHolderLog();

  const std::vector<std::string> lines = SplitLines(product.ReadLog());
  ASSERT_EQ(lines.size(), 7u) << product.ReadLog();
  EXPECT_EQ(AfterPrefix(lines[0], "QvTag"), "before");
  EXPECT_EQ(lines[1], "half a li");
  EXPECT_EQ(AfterPrefix(lines[2], "QvTag"), "after");
  EXPECT_EQ(AfterPrefix(lines[3], "QvTag"), "next");
  EXPECT_EQ(lines[4], "half a li");
  EXPECT_NE(AfterPrefix(lines[5], "UFILEW").find("(38) = "), std::string::npos) << lines[5];
}

}  // namespace

// "record index lines length event": once the event is set, appends the numbered lines to the
// log of the record's product.
QV_CHILD_ENTRY(AppendNumberedLines) {
  char record[128] = {0};
  char start[160] = {0};
  int index = 0;
  int lines = 0;
  int length = 0;
  if (sscanf(ChildArgument().c_str(), "%127s %d %d %d %159s", record, &index, &lines, &length,
             start) != 5) {
    return 2;
  }
  const HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, start);
  if (!go) return 3;
  printf("ready\n");
  fflush(stdout);
  if (WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) return 4;
  CloseHandle(go);
  const LogProduct joined(record, false);
  CLogFile* log = new CLogFile();
  for (int seq = 0; seq < lines; seq++) {
    const std::string payload = Payload(index, seq, length);
    log->LogFormatted(kChildTag, "P<0d> S<1d> <2s>\n", index, seq, payload.c_str());
  }
  log->Destroy();
  return 0;
}

// "record": with the switches of the record's product read, says it is ready, then logs one
// line.
QV_CHILD_ENTRY(LogOneLine) {
  const LogProduct joined(ChildArgument(), false);
  CLogFile* log = new CLogFile();
  if (!log->IsTagEnabled(kChildTag)) return 2;
  printf("ready\n");
  fflush(stdout);
  log->LogFormatted(kChildTag, "the second writer's line\n");
  log->Destroy();
  return 0;
}

QV_CHILD_ENTRY(HoldLogMutexMidLine) {
  const std::string path = ChildArgument();
  CMutex mutex(LogMutexName(CString(path.c_str())));
  if (!mutex.Lock(5000)) return 2;
  FILE* file = fopen(path.c_str(), "ab");
  if (!file) return 3;
  fputs("half a li", file);
  fclose(file);
  printf("held\n");
  fflush(stdout);
  Sleep(INFINITE);
  return 0;
}

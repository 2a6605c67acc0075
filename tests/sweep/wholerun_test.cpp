// The whole run under refused allocations: the refusing build of QVWARMUP.EXE in product
// folders, run once to count its allocation requests, then again for each N swept with the N-th
// request refused. Every run ends with status 0 and leaves nothing in the heaps, and the engine
// is either never loaded or loaded and released again: given the context at most once, released
// through slot 11 when it was given it, and unloaded.
#include "../preload/preloadtest.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace {

std::string RefusingProgramPath() { return FixturePath("sweep/QVWARMUP.EXE"); }

// Every N the test command takes: 1, 1 + step, 1 + 2 step, ..., and each of the run's last
// kTail requests, where the engine's release, its unloading and the log's closing lie, which a
// step would mostly pass by. QV_SWEEP_EVERY changes the step (scripts/soak.sh sets 1: every N).
const int32_t kTail = 16;
int32_t SweepStep() {
  const char* value = std::getenv("QV_SWEEP_EVERY");
  const int32_t step = value ? std::atoi(value) : 0;
  return step > 0 ? step : 7;
}

// The refusing build's report: "requests <made> refused <0|1> early <heaps> live <pieces>", the
// pieces being what the run left in the heaps.
struct RunReport {
  bool found = false;
  int32_t requests = 0;
  int32_t refused = 0;
  int32_t early = 0;
  int32_t live = 0;
};

RunReport ParseReport(const std::string& output) {
  RunReport report;
  EXPECT_EQ(output.find("request after the report"), std::string::npos) << output;
  long requests = 0, refused = 0, early = 0, live = 0;
  report.found = std::sscanf(output.c_str(), "requests %ld refused %ld early %ld live %ld",
                             &requests, &refused, &early, &live) == 4;
  report.requests = static_cast<int32_t>(requests);
  report.refused = static_cast<int32_t>(refused);
  report.early = static_cast<int32_t>(early);
  report.live = static_cast<int32_t>(live);
  return report;
}

// What the engine may have recorded in a run: nothing, or each step of the round trip up to the
// refusal and then the unloading; the context given once and, when given, taken back.
const std::set<std::string>& AllowedSequences() {
  static const std::set<std::string> allowed = {
      "",
      "loaded unloaded",
      "loaded version unloaded",
      "loaded version object unloaded",
      "loaded version object initialise release unloaded",
      // The sample engine: its two model libraries, then its data file.
      "loaded version object initialise model release unloaded",
      "loaded version object initialise model model release unloaded",
      "loaded version object initialise model model data release unloaded",
  };
  return allowed;
}

struct SweepCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> parts;  // source, name in the folder
  bool logging;
  WantedValue useFile, file, list;  // the engine settings
  std::string sequence;             // the engine's events of a whole run
};

// Runs go on in this many product folders at once: the settings are only read, and each folder
// has its own log (and so its own log mutex) and its own event record.
const int32_t kLanes = 4;
// A run that takes longer has hung.
const DWORD kRunTimeoutMs = 120000;

// One product folder with its event record, and the run going on in it.
struct Lane {
  ProductFolder product;
  EventRecord record;
  int32_t n = 0;  // the refused request, 0 for none
  HANDLE process = nullptr;
  HANDLE output = nullptr;  // the read end of the run's standard output and error
};

// What one run left: its exit status, its output, what the engine recorded, its log.
struct RunResult {
  int32_t n = 0;
  DWORD status = 0;
  std::string output, sequence, log;
  RunReport report;
};

class WholeRunSweep : public ::testing::Test {
 protected:
  void TearDown() override { SetEnvironmentVariableA("QV_REFUSE_ALLOCATION", nullptr); }

  // Starts QVWARMUP.EXE of the lane with the n-th request refused, from an empty log and event
  // record. The environment is copied into the process as it starts, so each run gets its own.
  static bool Start(Lane& lane, int32_t n) {
    lane.n = n;
    DeleteFileA((lane.product.folder + kLogFileName).c_str());
    DeleteFileA(lane.record.path.c_str());
    SetEnvironmentVariableA("QV_REFUSE_ALLOCATION", n > 0 ? std::to_string(n).c_str() : nullptr);
    SetEnvironmentVariableA("QV_ENGINE_EVENTS", lane.record.path.c_str());
    ProcessOptions options;
    options.folder = lane.product.folder;
    // Room for a crash report: a run must never block on its output while nobody reads it.
    options.pipeBytes = 1 << 16;
    return StartProcess("\"" + lane.product.folder + "QVWARMUP.EXE\"", options, &lane.process,
                        &lane.output);
  }

  // Collects the lane's run, which has ended.
  static RunResult Finish(Lane& lane) {
    RunResult result;
    result.n = lane.n;
    result.output = ReadToEnd(lane.output);
    GetExitCodeProcess(lane.process, &result.status);
    CloseHandle(lane.process);
    CloseHandle(lane.output);
    lane.process = lane.output = nullptr;
    result.sequence = lane.record.Sequence();
    result.log = lane.product.Log();
    result.report = ParseReport(result.output);
    return result;
  }

  // Runs each n in its turn in the lanes, kLanes at a time, and hands each result to `check`
  // in the order the runs end.
  static void RunAll(const std::vector<Lane*>& lanes, const std::vector<int32_t>& ns,
                     const std::function<void(const RunResult&)>& check) {
    size_t next = 0;
    for (Lane* lane : lanes) {
      if (next < ns.size()) {
        ASSERT_TRUE(Start(*lane, ns[next])) << ns[next];
        next++;
      }
    }
    for (;;) {
      std::vector<HANDLE> running;
      std::vector<Lane*> owners;
      for (Lane* lane : lanes) {
        if (lane->process) {
          running.push_back(lane->process);
          owners.push_back(lane);
        }
      }
      if (running.empty()) return;
      const DWORD ended = WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(),
                                                 FALSE, kRunTimeoutMs);
      if (ended >= WAIT_OBJECT_0 + running.size()) {
        for (Lane* lane : owners) {
          ADD_FAILURE() << "the run with request " << lane->n << " refused did not end";
          TerminateProcess(lane->process, 1);
          WaitForSingleObject(lane->process, INFINITE);
          Finish(*lane);
        }
        return;
      }
      Lane& lane = *owners[ended - WAIT_OBJECT_0];
      check(Finish(lane));
      if (next < ns.size()) {
        ASSERT_TRUE(Start(lane, ns[next])) << ns[next];
        next++;
      }
    }
  }

  // The sweep of one product: a whole run counts the requests, then the swept ones are refused.
  void Sweep(const SweepCase& c) {
    settings.SetLogging(c.logging);
    settings.SetEngine(c.useFile, c.file, c.list);
    std::vector<std::unique_ptr<Lane>> owned;
    std::vector<Lane*> lanes;
    for (int32_t i = 0; i < kLanes; i++) {
      owned.emplace_back(new Lane());
      lanes.push_back(owned.back().get());
      lanes.back()->product.Copy(RefusingProgramPath(), "QVWARMUP.EXE");
      for (const auto& part : c.parts) lanes.back()->product.Copy(part.first, part.second);
    }
    RunResult whole;
    RunAll({lanes.front()}, {0}, [&](const RunResult& result) { whole = result; });
    ASSERT_TRUE(whole.report.found) << c.name << ": " << whole.output;
    EXPECT_EQ(whole.status, 0u) << c.name;
    EXPECT_EQ(whole.report.early, 0) << c.name << ": allocations before the refusing manager";
    EXPECT_EQ(whole.report.live, 0) << c.name << ": pieces left in the heaps";
    EXPECT_EQ(whole.sequence, c.sequence) << c.name;
    EXPECT_EQ(whole.log.find("preload stopped"), std::string::npos) << c.name;
    EXPECT_EQ(whole.log.empty(), !c.logging) << c.name;
    const int32_t requests = whole.report.requests;
    ASSERT_GT(requests, 10) << c.name;

    const int32_t step = SweepStep();
    std::set<int32_t> swept;
    for (int32_t n = 1; n <= requests; n += step) swept.insert(n);
    for (int32_t n = std::max(1, requests - kTail + 1); n <= requests; n++) swept.insert(n);
    std::map<std::string, int32_t> outcomes;  // engine sequence -> runs
    int32_t stopped = 0;
    RunAll(lanes, std::vector<int32_t>(swept.begin(), swept.end()), [&](const RunResult& run) {
      const std::string row = std::string(c.name) + ", request " + std::to_string(run.n) + " of " +
                              std::to_string(requests) + " refused";
      EXPECT_EQ(run.status, 0u) << row << "\n" << run.output;
      EXPECT_TRUE(run.report.found) << row << ": " << run.output;
      EXPECT_EQ(run.report.refused, 1) << row << ": the run made only " << run.report.requests;
      EXPECT_EQ(run.report.live, 0) << row << ": pieces left in the heaps";
      EXPECT_EQ(AllowedSequences().count(run.sequence), 1u) << row << ": " << run.sequence;
      outcomes[run.sequence]++;
      if (run.log.find("preload stopped by Exception 1058") != std::string::npos) stopped++;
    });
    std::string summary;
    for (const auto& outcome : outcomes) {
      summary += "\n  " + std::to_string(outcome.second) + " x \"" + outcome.first + "\"";
    }
    std::printf(
        "%s: %d requests, %d runs (every %d and the last %d), %d logged as stopped by "
        "1058; engine:%s\n",
        c.name, requests, static_cast<int>(swept.size()), step, kTail, stopped, summary.c_str());
    for (Lane* lane : lanes) DeleteFileA((lane->product.folder + kLogFileName).c_str());
  }

  SavedSettings settings;
};

TEST_F(WholeRunSweep, EveryRefusedRequestEndsTheRunWithStatus0AndTheEngineReleased) {
  const WantedValue absent = WantedValue::Absent();
  const std::pair<std::string, std::string> components[] = {
      {ProductPart("tarvosys.dll"), "tarvosys.dll"}, {ProductPart("tarvopkg.dll"), "tarvopkg.dll"}};
  const SweepCase cases[] = {
      {"a framework engine as the default engine, logging on",
       {components[0], components[1], {EnginePath("engine_v01ff0301"), "qvocr30.dll"}},
       true,
       absent,
       absent,
       absent,
       "loaded version object initialise release unloaded"},
      // The product's sample engine logs through the program's log while it holds the program's
      // context: its lines allocate from the program's memory manager inside slots 10 and 11.
      {"the sample engine with its data, logging on",
       {components[0],
        components[1],
        {ProductPart("qvocr30.dll"), "qvocr30.dll"},
        {ProductPart("qvlex30.dll"), "qvlex30.dll"},
        {ProductPart("qvgly30.dll"), "qvgly30.dll"},
        {ProductPart("qvocr30.dat"), "qvocr30.dat"}},
       true,
       absent,
       absent,
       absent,
       "loaded version object initialise model model data release unloaded"},
      {"a plain C engine from the candidate list, logging off",
       {components[0], components[1], {EnginePath("engine_plainc"), "engine_plainc.dll"}},
       false,
       WantedValue::Number(1),
       WantedValue::Text("absent.dll"),
       WantedValue::Text(";absent.dll;engine_plainc.dll"),
       "loaded version object initialise release unloaded"},
  };
  for (const SweepCase& c : cases) Sweep(c);
}

}  // namespace

// The whole run under refused allocations: the refusing build of QVWARMUP.EXE in a product
// folder, run once to count its allocation requests, then again for each N swept with the N-th
// request refused. Every run ends with status 0 and leaves nothing in the heaps, and the engine
// is either never loaded or loaded and released again: given the context at most once, released
// through slot 11 when it was given it, and unloaded.
#include "../preload/preloadtest.h"

#include <algorithm>
#include <cstdlib>
#include <map>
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
      "loaded version object initialise data release unloaded",  // the sample engine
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

class WholeRunSweep : public ::testing::Test {
 protected:
  void TearDown() override { SetEnvironmentVariableA("QV_REFUSE_ALLOCATION", nullptr); }

  // One run with the n-th request refused (0: none), from an empty log and event record.
  RunReport Run(ProductFolder& product, int32_t n, DWORD* status, std::string* sequence) {
    DeleteFileA((product.folder + kLogFileName).c_str());
    SetEnvironmentVariableA("QV_REFUSE_ALLOCATION", n > 0 ? std::to_string(n).c_str() : nullptr);
    EventRecord record;
    *status = product.Run();
    *sequence = record.Sequence();
    return ParseReport(product.output);
  }

  // The sweep of one product folder.
  void Sweep(const SweepCase& c) {
    settings.SetLogging(c.logging);
    settings.SetEngine(c.useFile, c.file, c.list);
    ProductFolder product;
    product.Copy(RefusingProgramPath(), "QVWARMUP.EXE");
    for (const auto& part : c.parts) product.Copy(part.first, part.second);
    DWORD status = 0;
    std::string sequence;
    const RunReport whole = Run(product, 0, &status, &sequence);
    ASSERT_TRUE(whole.found) << c.name << ": " << product.output;
    EXPECT_EQ(status, 0u) << c.name;
    EXPECT_EQ(whole.early, 0) << c.name << ": allocations before the refusing manager";
    EXPECT_EQ(whole.live, 0) << c.name << ": pieces left in the heaps";
    EXPECT_EQ(sequence, c.sequence) << c.name;
    EXPECT_EQ(product.Log().find("preload stopped"), std::string::npos) << c.name;
    EXPECT_EQ(product.Log().empty(), !c.logging) << c.name;
    ASSERT_GT(whole.requests, 10) << c.name;

    const int32_t step = SweepStep();
    std::map<std::string, int32_t> outcomes;  // engine sequence -> runs
    int32_t runs = 0, stopped = 0;
    std::set<int32_t> swept;
    for (int32_t n = 1; n <= whole.requests; n += step) swept.insert(n);
    for (int32_t n = std::max(1, whole.requests - kTail + 1); n <= whole.requests; n++) {
      swept.insert(n);
    }
    for (const int32_t n : swept) {
      const std::string row = std::string(c.name) + ", request " + std::to_string(n) + " of " +
                              std::to_string(whole.requests) + " refused";
      const RunReport report = Run(product, n, &status, &sequence);
      runs++;
      EXPECT_EQ(status, 0u) << row << "\n" << product.output;
      ASSERT_TRUE(report.found) << row << ": " << product.output;
      EXPECT_EQ(report.refused, 1) << row << ": the run made only " << report.requests;
      EXPECT_EQ(report.live, 0) << row << ": pieces left in the heaps";
      EXPECT_EQ(AllowedSequences().count(sequence), 1u) << row << ": " << sequence;
      outcomes[sequence]++;
      if (product.Log().find("preload stopped by Exception 1058") != std::string::npos) stopped++;
    }
    std::string summary;
    for (const auto& outcome : outcomes) {
      summary += "\n  " + std::to_string(outcome.second) + " x \"" + outcome.first + "\"";
    }
    std::printf("%s: %d requests, %d runs (every %d), %d logged as stopped by 1058; engine:%s\n",
                c.name, whole.requests, runs, step, stopped, summary.c_str());
    DeleteFileA((product.folder + kLogFileName).c_str());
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
        {ProductPart("qvocr30.dat"), "qvocr30.dat"}},
       true,
       absent,
       absent,
       absent,
       "loaded version object initialise data release unloaded"},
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

// The inputs the fuzzing harness found (tests/fuzz/cases, as it saved them), run again through
// its targets: each must run to its end, with a framework error at most, and leave the heaps as
// they were and what it read consistent.
#include "fuzztargets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Each saved input with the error its run ends with (0: none).
struct SavedCase {
  const char* file;
  int32_t code;
};

const SavedCase kSavedCases[] = {
    // A version resource whose outer length passes its end (version_test.cpp has it as a module).
    {"version-overlong-node.bin", 0},
};

std::string CasesFolder() { return std::string(QV_FIXTURE_DIR) + "/fuzz/cases"; }

class SavedInputs : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    work = std::string(temp) + "qvfuzz-tests-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(work.c_str(), nullptr);
    char fixtures[MAX_PATH];
    GetFullPathNameA(QV_FIXTURE_DIR, sizeof(fixtures), fixtures, nullptr);
    ready = FuzzSetUp(fixtures, work, error);
  }
  static void TearDownTestSuite() {
    FuzzTearDown();
    for (const char* name : {"fuzz.trn", "fuzz.csv", "fuzzversion.dll"}) {
      DeleteFileA((work + "\\" + name).c_str());
    }
    RemoveDirectoryA(work.c_str());
  }

  static std::string work;
  static std::string error;
  static bool ready;
};

std::string SavedInputs::work;
std::string SavedInputs::error;
bool SavedInputs::ready = false;

TEST_F(SavedInputs, RunToTheirEndWithoutLossOrInconsistency) {
  ASSERT_TRUE(ready) << error;
  for (const SavedCase& c : kSavedCases) {
    std::ifstream file(CasesFolder() + "/" + c.file, std::ios::binary);
    ASSERT_TRUE(file.good()) << c.file;
    std::ostringstream text;
    text << file.rdbuf();
    std::string name, input;
    ASSERT_TRUE(ParseFuzzCase(text.str(), name, input)) << c.file;
    const FuzzTarget* target = FindFuzzTarget(name);
    ASSERT_NE(target, nullptr) << c.file << ": target " << name;
    const FuzzOutcome outcome = RunFuzzInput(*target, input);
    EXPECT_EQ(outcome.code, c.code) << c.file;
    EXPECT_EQ(outcome.problem, kFuzzFine) << c.file << ", " << outcome.leaked << " bytes left";
  }
}

// A saved input without its row here would never run.
TEST_F(SavedInputs, EverySavedInputHasARow) {
  std::set<std::string> listed;
  for (const SavedCase& c : kSavedCases) listed.insert(c.file);
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((CasesFolder() + "/*.bin").c_str(), &entry);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  int32_t files = 0;
  do {
    EXPECT_EQ(listed.count(entry.cFileName), 1u) << entry.cFileName;
    files++;
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  EXPECT_EQ(files, static_cast<int32_t>(listed.size()));
}

}  // namespace

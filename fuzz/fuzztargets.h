// The readers the fuzzing harness drives: one target per kind of input, each running one input
// through the framework's readers inside a frame of its own, shared by the harness and the
// regression tests of the inputs it found.
#pragma once

#include "win32.h"

#include <stdint.h>

#include <string>
#include <vector>

// What one run found besides a crash or a hang, which end the process.
enum FuzzProblem : int32_t {
  kFuzzFine = 0,
  kFuzzLeak = 1,      // the heaps held more after the run than before it
  kFuzzMismatch = 2,  // what was read did not survive being written and read again
};

struct FuzzOutcome {
  int32_t code;     // the error that reached the run's frame; 0 when none did
  int32_t problem;  // FuzzProblem
  int64_t leaked;   // bytes, for kFuzzLeak
};

// An input is a control byte (the target's modes: delimiter, keyed texts, output kind, ...)
// followed by the bytes the reader gets.
struct FuzzTarget {
  const char* name;
  int32_t maxSize;  // of a whole input, the control byte included
  void (*run)(const uint8_t* control, const uint8_t* payload, int32_t size, FuzzOutcome& outcome);
  // Tokens that mutations insert: the target's syntax.
  const std::vector<std::string>* tokens;
};

// Loads the host module from fixtures\fuzz\fuzzhost.dll, registers it as a resource module and
// makes the scratch files in `workFolder` (an existing folder). fixtureFolder is the build's
// tests\fixtures. False with a message when something is missing.
bool FuzzSetUp(const std::string& fixtureFolder, const std::string& workFolder, std::string& error);
// Unregisters the host and puts its resource slots back.
void FuzzTearDown();

const std::vector<FuzzTarget>& FuzzTargets();
// Null for an unknown name.
const FuzzTarget* FindFuzzTarget(const std::string& name);

// Runs the input (control byte first; an empty input runs as the single byte 0) and checks that
// the heaps hold afterwards what they held before.
FuzzOutcome RunFuzzInput(const FuzzTarget& target, const std::string& input);

// The starting inputs of a target: what the fixture modules of the other areas hold (message
// blocks, string tables, records, version resources) and hand-written texts.
std::vector<std::string> FuzzSeeds(const FuzzTarget& target, const std::string& fixtureFolder);

// The file form of an input, as the harness saves it: "qvfuzz <target> <length>\n" and the
// input's bytes (what follows them is not part of it).
std::string FuzzCaseText(const std::string& target, const std::string& input);
// False when the text is not in that form.
bool ParseFuzzCase(const std::string& text, std::string& target, std::string& input);

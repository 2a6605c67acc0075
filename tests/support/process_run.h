// Programs run by the tests in processes of their own, with their standard output (and error)
// captured: one way to start a child, read what it writes, wait for it and take its status, so
// that every area starts its programs alike.
#pragma once

#include "win32.h"

#include <string>

// How a program is started.
struct ProcessOptions {
  std::string folder;             // its working folder; empty: the test's own
  DWORD limitMs = INFINITE;       // how long it may run before it is ended
  bool defaultErrorMode = false;  // starts with the system's error mode, not the test's
  bool errorsInOutput = true;     // standard error into the output too; false: the test's own
  DWORD pipeBytes = 0;            // the output pipe's buffer; 0: the system's size
};

// The status of a run that did not start.
const DWORD kNotStarted = 0xFFFFFFF0u;
// The status of a run ended at its time limit.
const DWORD kEndedAtLimit = 0xFFFFFFF1u;

// One run of a program to its end or to the time limit.
struct ProcessRun {
  bool started = false;
  bool finished = false;  // false: not started, or still running at the limit and ended
  DWORD status = kNotStarted;
  std::string output;  // what it wrote to its standard output (and error)
};

// Starts the command line; the caller reads `output` (the read end of its standard output) and
// closes both handles. False, with both null, when the process cannot be started.
bool StartProcess(const std::string& commandLine, const ProcessOptions& options, HANDLE* process,
                  HANDLE* output);

// Reads the output until it ends (every holder of its write end has closed it).
std::string ReadToEnd(HANDLE output);

// Runs the command line to its end, or ends it at the limit, and answers its status and output.
// The output is read while the program runs, so a program that writes much cannot block, and
// one that hangs or waits for a click is ended at the limit all the same.
ProcessRun RunProcess(const std::string& commandLine, const ProcessOptions& options = {});

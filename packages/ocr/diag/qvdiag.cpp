// QVDIAG: a console program that runs the utility's decisions with the utility's own code and
// says, step by step, what it found and why; also shows the log and lints translation files.
#include "diag.h"

#include "Exception.h"
#include "udatamgr.h"
#include "uobjreg.h"
#include "uraise.h"
#include "ures.h"

#include <stdio.h>
#include <string.h>

// Turns the command line into one of three runs, check, log or trn, and the run's result into the
// process's exit status. main sets the instance handle first, because the resource registration
// reads it, then runs Dispatch inside a frame that reports an escaped Exception on stderr. The
// helpers in between serve the commands: they map error codes to statuses, copy errors into plain
// strings and put paths and modules into words.
static const char kModule[] = ".\\qvdiag";

const char kProgramFile[] = "QVWARMUP.EXE";

// Named codes are matched first and the file-code range after them, so 1153 gives kExitNotFound
// and 1100 gives kExitNotLoadable.
int32_t ExitStatusOfCode(int32_t code) {
  switch (code) {
    case kErrNotFound:
    case kErrPathNotFound:
      return kExitNotFound;
    case kErrMissingExport:
    case kErrNoEngineObject:
    case kErrEngineVersion:
      return kExitNotAnEngine;
    case kErrNotLibrary:
    case kErrSystem:
      return kExitNotLoadable;
  }
  // The file codes that a failed load maps to (open 1088 .. disk full 1113).
  if (code >= kErrOpen && code <= kErrDiskFull) return kExitNotLoadable;
  return kExitOtherError;
}

const char* ExitStatusMeaning(int32_t status) {
  switch (status) {
    case kExitSuccess:
      return "check: QVWARMUP would preload the engine; log: shown; trn: no findings";
    case kExitFindings:
      return "trn: findings, or a file the loader refuses";
    case kExitUsage:
      return "wrong arguments (this text)";
    case kExitNotFound:
      return "check: no engine library found (1153, 1154)";
    case kExitNotLoadable:
      return "check: a library that does not load (1159, the file codes 1088-1113, 1152)";
    case kExitNotAnEngine:
      return "check: not an engine of interface version 3 (1162, 7509, 7512)";
    case kExitOtherError:
      return "any other error, such as one the engine raised itself";
  }
  return "";
}

// Copies the texts into the strings of `facts`, so they can still be read after the caller
// releases the error, as main does.
void TakeErrorFacts(const Exception& error, ErrorFacts& facts) {
  const CString text = error.GetMessage();
  const CString module = error.GetModule();
  facts.raised = true;
  facts.className = error.ClassName();
  facts.code = error.code;
  facts.info = error.info;
  facts.line = error.line;
  facts.text = text.CStr();
  facts.module = module.CStr();
}

std::string DescribeError(const ErrorFacts& error) {
  return error.className + " " + std::to_string(error.code) + " from " + error.module + ", line " +
         std::to_string(error.line) + ": " + error.text;
}

std::string PathText(const PathName& path) {
  const CString text = path.Text();
  return text.CStr();
}

const char* FoundWord(int32_t found) {
  switch (found) {
    case kPathFile:
      return "a file";
    case kPathDirectory:
      return "a folder";
  }
  return "nothing";
}

std::string ModuleName(HMODULE module) {
  char path[MAX_PATH] = "";
  const DWORD length = GetModuleFileNameA(module, path, sizeof(path));
  // GetModuleFileNameA returns 0 on failure and the buffer size when the path was cut off; both
  // give the handle's value instead of a wrong name.
  if (length == 0 || length >= sizeof(path)) {
    char handle[32];
    snprintf(handle, sizeof(handle), "module %p", static_cast<void*>(module));
    return handle;
  }
  const char* name = path;
  for (const char* at = path; *at; at++) {
    if (*at == '\\' || *at == '/') name = at + 1;
  }
  return name;
}

void Print(const std::string& text) {
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

// `programPath` is filled in even when the answer is false, so a caller can name the place that
// was searched. A folder of that name counts as false too. UnregisterProgram undoes the
// registration.
bool RegisterProgram(std::string& programPath) {
  RegisterResourceModule(GetInstance());
  PathName program;
  GetModuleFolder(program);
  program.SetName(CString(kProgramFile));
  programPath = PathText(program);
  return program.Exists() == kPathFile;
}

void UnregisterProgram() { UnregisterResourceModule(GetInstance()); }

static void Usage() {
  fputs(
      "usage: QVDIAG [check [--json]] | log | trn FILE...\n"
      "  check       what QVWARMUP does here, step by step (the default)\n"
      "  check --json  the same as one JSON document\n"
      "  log         the log file: path, size, limit, tags, last lines\n"
      "  trn FILE... lint translation files as the loader reads them\n"
      "exit status:\n",
      stderr);
  // Relies on the statuses being consecutive numbers from kExitSuccess to kExitOtherError.
  for (int32_t status = kExitSuccess; status <= kExitOtherError; status++) {
    fprintf(stderr, "  %d  %s\n", static_cast<int>(status), ExitStatusMeaning(status));
  }
}

static int32_t Dispatch(int argc, char** argv) {
  const char* const command = argc > 1 ? argv[1] : "check";
  if (strcmp(command, "check") == 0) {
    if (argc == 2 || argc == 1) return RunCheck(false);
    if (argc == 3 && strcmp(argv[2], "--json") == 0) return RunCheck(true);
  } else if (strcmp(command, "log") == 0) {
    if (argc == 2) return RunLog();
  } else if (strcmp(command, "trn") == 0) {
    // Skips the program name and the command: for "QVDIAG trn a b" argc is 4 and RunTrn gets 2
    // names. Without a name, control falls through to the usage text.
    if (argc > 2) return RunTrn(argc - 2, argv + 2);
  }
  Usage();
  return kExitUsage;
}

int main(int argc, char** argv) {
  SetInstance(GetModuleHandleA(nullptr));
  // volatile, so that a value assigned inside the guarded block is the one read after it, even
  // when an error leaves the block early.
  volatile int32_t status = kExitOtherError;
  QV_TRY(outer) {
    status = Dispatch(argc, argv);
  } QV_CATCH(outer, "Exception") {
    ErrorFacts error;
    TakeErrorFacts(*outer.error, error);
    fprintf(stderr, "QVDIAG: stopped by %s\n", DescribeError(error).c_str());
    status = kExitOtherError;
    outer.ReleaseError();
  }
  QV_END_TRY(outer);
  // Reached after a normal run and after a caught error alike.
  ReleaseObjects(nullptr);
  return status;
}

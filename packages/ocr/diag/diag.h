// What the commands of QVDIAG share: the exit statuses, the facts of a raised error, the set-up
// that registers the modules as the utility does, and the texts of paths and places.
#pragma once

#include "ufilew.h"

#include <stdint.h>

#include <string>

class Exception;

// The exit statuses. A failed check answers the class of the error code that stopped it.
enum DiagExitStatus : int32_t {
  kExitSuccess = 0,      // check: QVWARMUP would preload the engine; log, trn: nothing found
  kExitFindings = 1,     // trn: findings, or a file the loader refuses
  kExitUsage = 2,        // QVDIAG's own arguments are wrong
  kExitNotFound = 3,     // no engine library was found (1153, 1154)
  kExitNotLoadable = 4,  // a library was found but does not load (1159, file and system codes)
  kExitNotAnEngine = 5,  // the library is not an engine of this interface (1162, 7509, 7512)
  kExitOtherError = 6,   // any other code: the engine's own errors, the framework's
};

// The class of an error code, one of kExitNotFound .. kExitOtherError.
int32_t ExitStatusOfCode(int32_t code);
// One line of the usage text for each status.
const char* ExitStatusMeaning(int32_t status);

// A raised error as the reports show it, copied out of the error object.
struct ErrorFacts {
  bool raised = false;
  std::string className;
  int32_t code = 0;
  int32_t info = 0;
  std::string text;  // the composed English text of the message resources
  std::string module;
  int32_t line = 0;
};

// Copies what the error says; for a handler, while the error is still held.
void TakeErrorFacts(const Exception& error, ErrorFacts& facts);

// "ProxyException 7512 from .\ocrmgr, line 88: The OCR engine ..."
std::string DescribeError(const ErrorFacts& error);

// The program beside QVDIAG: "QVWARMUP.EXE" in its folder.
extern const char kProgramFile[];

// Registers this executable as a resource module, as the utility registers itself: it carries
// the utility's application-information record, so that the product's names, the settings key
// and the log are the utility's. Answers whether QVWARMUP.EXE lies in the same folder;
// `programPath` receives its full path either way.
bool RegisterProgram(std::string& programPath);
// Undoes RegisterProgram.
void UnregisterProgram();

// The path's full text.
std::string PathText(const PathName& path);

// "a file", "a folder" or "nothing" for an existence answer.
const char* FoundWord(int32_t found);

// The file name of a registered module or companion file ("tarvopkg.dll"), or its handle.
std::string ModuleName(HMODULE module);

// Prints to standard output and flushes, so that what was printed survives a crash of an engine.
void Print(const std::string& text);

int32_t RunCheck(bool json);
int32_t RunLog();
int32_t RunTrn(int argc, char** argv);

// Helpers of the fault tests: runs of the real QVWARMUP.EXE that cannot hang the suite, and the
// fault fixtures' paths.
#pragma once

#include "../preload/preloadtest.h"

// A library of the fault fixtures.
inline std::string FaultFixture(const char* name) {
  return FixturePath(std::string("faults/") + name);
}

// One run of a program to its end or to the time limit.
struct ProgramRun {
  bool finished;       // false: still running at the limit, and ended by the test
  DWORD status;        // the exit status
  std::string output;  // what it wrote to its standard output and error
};

// Runs the program in its folder with the system's default error mode, so that whatever mode it
// runs with is its own and not inherited from the test. A program that waits for a click (a
// dialog) or hangs cannot stop the suite: it is ended at the limit and the run says so.
inline ProgramRun RunProgram(const std::string& folder, const std::string& program,
                             DWORD limitMs = 60000) {
  ProcessOptions options;
  options.folder = folder;
  options.limitMs = limitMs;
  options.defaultErrorMode = true;
  const ProcessRun run = RunProcess("\"" + folder + program + "\"", options);
  return {run.finished, run.status, run.output};
}

inline ProgramRun RunProgram(ProductFolder& product) {
  return RunProgram(product.folder, "QVWARMUP.EXE");
}

// The log's line for the error that stopped the run: the error's class, code, module and text.
inline std::string StopLine(const char* errorClass, int32_t code, const char* module,
                            const char* text) {
  return std::string(" QVWARMUP preload stopped by ") + errorClass + " " + std::to_string(code) +
         " from " + module + ": " + text + "\r\n";
}

// The suite's drives (tests/fixtures/faults/drives.sh): Q: a small disk that a test fills, R: a
// read-only folder holding a whole product.
static const char kFullDrive[] = "Q:\\";
static const char kReadOnlyFolder[] = "R:\\";

// How Q: was made: "tmpfs" (a small disk of its own) or "devfull" (the log file in the folder
// "product" of Q: is the device whose writes all fail for want of space); empty without it.
inline std::string FullDriveMode() {
  std::string mode = ReadWholeFile(std::string(kFullDrive) + "MODE.TXT");
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r')) mode.pop_back();
  return mode;
}

// Q: with no byte left for as long as it lives: on the small disk a filler takes every byte that
// is free and goes again at the end; with the device, nothing needs to be filled.
class FullDisk {
 public:
  FullDisk() : mode(FullDriveMode()), filler(std::string(kFullDrive) + "filler.bin") {
    if (mode != "tmpfs") return;
    HANDLE file = CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << filler;
    if (file == INVALID_HANDLE_VALUE) return;
    static char chunk[65536];
    for (DWORD size = sizeof(chunk); size > 0; size /= 16) {
      DWORD written = 0;
      while (WriteFile(file, chunk, size, &written, nullptr) && written == size) {
      }
      lastError = GetLastError();
    }
    CloseHandle(file);
    ULARGE_INTEGER available, total, free;
    EXPECT_TRUE(GetDiskFreeSpaceExA(kFullDrive, &available, &total, &free));
    freeBytes = free.QuadPart;
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  ~FullDisk() {
    if (mode == "tmpfs") DeleteFileA(filler.c_str());
  }

  const std::string mode;
  const std::string filler;
  DWORD lastError = 0;          // why the filler could not grow
  ULONGLONG freeBytes = ~0ull;  // what the drive reported free afterwards
};

// The program, the component libraries and an engine (plain C, as the default engine file)
// copied into a folder, removed again at the end with the log (unless it is to be kept: the
// device that stands for a full disk) and the folder itself.
class ProductOnDrive {
 public:
  ProductOnDrive(const std::string& folderPath, bool keepLog)
      : folder(folderPath), keepLog(keepLog) {
    CreateDirectoryA(folder.c_str(), nullptr);
    Copy(ProgramPath(), "QVWARMUP.EXE");
    Copy(ProductPart("tarvosys.dll"), "tarvosys.dll");
    Copy(ProductPart("tarvopkg.dll"), "tarvopkg.dll");
    Copy(EnginePath("engine_plainc"), "qvocr30.dll");
  }
  ProductOnDrive(const ProductOnDrive&) = delete;
  ProductOnDrive& operator=(const ProductOnDrive&) = delete;
  ~ProductOnDrive() {
    for (const char* name : {"QVWARMUP.EXE", "tarvosys.dll", "tarvopkg.dll", "qvocr30.dll"})
      DeleteFileA((folder + name).c_str());
    if (!keepLog) DeleteFileA((folder + kLogFileName).c_str());
    RemoveDirectoryA(folder.c_str());
  }

  void Copy(const std::string& source, const char* name) {
    EXPECT_TRUE(CopyFileA(source.c_str(), (folder + name).c_str(), FALSE)) << name;
  }

  const std::string folder;
  const bool keepLog;
};

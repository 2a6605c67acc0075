// The log where the file system refuses it: a read-only folder, a log file another process holds
// exclusively, a full disk. The file stream names each refusal with its code and the run-time
// error number, and the utility's run, with logging on, still does its work and exits 0.
#include "faultstest.h"

#include "ufile.h"

#include <memory>

namespace {

const WantedValue kAbsent = WantedValue::Absent();

// A file held open by this process with no sharing at all, as another program can hold one.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(const std::string& path) {
    handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path;
  }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  ~ExclusiveHold() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  HANDLE handle;
};

// The drives are made by the suite's CTest fixture; run by hand without them, these tests say so.
bool DrivesPresent() {
  return GetFileAttributesA(kReadOnlyFolder) != INVALID_FILE_ATTRIBUTES && !FullDriveMode().empty();
}

#define REQUIRE_DRIVES()                                                     \
  if (!DrivesPresent()) {                                                    \
    GTEST_SKIP() << "Q: and R: are made by the CTest fixture faults_drives " \
                    "(tests/fixtures/faults/drives.sh)";                     \
  }

TEST(LogFileFaults, EachRefusalOfTheFileSystemIsItsCodeWithTheRunTimeNumber) {
  REQUIRE_DRIVES();
  // R: really is read-only, also for a test run by root.
  const std::string probe = std::string(kReadOnlyFolder) + "probe.txt";
  const HANDLE made = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  EXPECT_EQ(made, INVALID_HANDLE_VALUE) << "the fixture could not make R: read-only";
  if (made != INVALID_HANDLE_VALUE) {
    CloseHandle(made);
    DeleteFileA(probe.c_str());
  }
  ProductFolder temp;
  temp.Write("held.LOG", "an earlier line\r\n");
  std::unique_ptr<ExclusiveHold> held(new ExclusiveHold(temp.folder + "held.LOG"));
  FullDisk full;
  if (full.mode == "tmpfs") {
    EXPECT_EQ(full.lastError, static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(full.freeBytes, 0u);
  }
  const std::string fullFile = full.mode == "tmpfs"
                                   ? std::string(kFullDrive) + "more.bin"
                                   : std::string(kFullDrive) + "product\\" + kLogFileName;
  struct FaultCase {
    const char* name;
    std::string path;
    int32_t flags;
    bool write;  // a line written and committed after the open
    int32_t code, info;
  } const cases[] = {
      {"a new log in a read-only folder", probe, kFileShared | kFileCommit | kFileCreate, false,
       kErrAccessDenied, 13},
      {"an existing file of a read-only folder opened for writing",
       std::string(kReadOnlyFolder) + "tarvosys.dll",
       kFileShared | kFileCommit | kFileCreate | kFileReadOnly, false, kErrAccessDenied, 13},
      {"a log held exclusively by another process", temp.folder + "held.LOG",
       kFileShared | kFileCommit | kFileCreate | kFileReadOnly, false, kErrAccessDenied, 13},
      {"a line on a full disk", fullFile, kFileShared | kFileCommit | kFileCreate, true,
       kErrDiskFull, 28},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CaughtError caught = Caught([&] {
      FileStream stream(c.path.c_str(), c.flags);
      if (c.write) {
        stream.WriteText("09:05:07 QVWARMUP a line that does not fit\r\n");
        stream.Commit();
      }
    });
    EXPECT_EQ(caught.code, c.code);
    EXPECT_EQ(caught.info, c.info);
    EXPECT_EQ(caught.module, ".\\ufile");
  }
  held.reset();
  EXPECT_EQ(ReadWholeFile(temp.folder + "held.LOG"), "an earlier line\r\n");
  if (full.mode == "tmpfs") DeleteFileA(fullFile.c_str());
}

// With logging on for every tag, the run writes its lines from the program, the manager, the path
// lookups and the log itself. Where none of them can be written the run still loads, initialises
// and releases the engine, and exits 0 without a word.
TEST(LogFileFaults, TheRunDoesItsWorkWhenTheLogCannotBeWritten) {
  REQUIRE_DRIVES();
  SavedSettings settings;
  settings.SetLogging(true);
  settings.SetEngine(kAbsent, kAbsent, kAbsent);
  const std::string whole = RoundTrip("engine_plainc");
  {
    SCOPED_TRACE("the program in a read-only folder");
    EventRecord record;
    const ProgramRun run = RunProgram(kReadOnlyFolder, "QVWARMUP.EXE");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(Trail(record), whole);
    EXPECT_EQ(GetFileAttributesA((std::string(kReadOnlyFolder) + kLogFileName).c_str()),
              INVALID_FILE_ATTRIBUTES);
  }
  {
    SCOPED_TRACE("the log file held exclusively by another process");
    ProductFolder product;
    product.AddProgram(false);
    product.Copy(ProductPart("tarvosys.dll"), "tarvosys.dll");
    product.Copy(ProductPart("tarvopkg.dll"), "tarvopkg.dll");
    product.Copy(EnginePath("engine_plainc"), "qvocr30.dll");
    product.Write(kLogFileName, "an earlier line\r\n");
    EventRecord record;
    ProgramRun run;
    {
      ExclusiveHold held(product.folder + kLogFileName);
      run = RunProgram(product);
    }
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(Trail(record), whole);
    EXPECT_EQ(product.Log(), "an earlier line\r\n");
  }
  {
    // The search walks on to the shared folder, whose lookup writes a trace line of its own.
    SCOPED_TRACE("the engine in the shared folder, the log file held exclusively");
    char programFiles[MAX_PATH];
    ASSERT_TRUE(GetEnvironmentVariableA("ProgramFiles", programFiles, MAX_PATH) > 0);
    const std::string tarvo = std::string(programFiles) + "\\Tarvo\\";
    const std::string shared = tarvo + "Shared\\";
    CreateDirectoryA(tarvo.c_str(), nullptr);
    CreateDirectoryA(shared.c_str(), nullptr);
    ASSERT_TRUE(
        CopyFileA(EnginePath("engine_plainc").c_str(), (shared + "qvocr30.dll").c_str(), FALSE));
    ProductFolder product;
    product.AddProgram();
    product.Write(kLogFileName, "");
    EventRecord record;
    ProgramRun run;
    {
      ExclusiveHold held(product.folder + kLogFileName);
      run = RunProgram(product);
    }
    DeleteFileA((shared + "qvocr30.dll").c_str());
    RemoveDirectoryA(shared.c_str());
    RemoveDirectoryA(tarvo.c_str());
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(Trail(record), whole);
  }
  {
    SCOPED_TRACE("the program on a full disk");
    const bool device = FullDriveMode() == "devfull";
    ProductOnDrive product(std::string(kFullDrive) + "product\\", device);
    FullDisk full;
    EventRecord record;
    const ProgramRun run = RunProgram(product.folder, "QVWARMUP.EXE");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(Trail(record), whole);
    // The device reads as endless zeros; the small disk kept nothing of the log.
    if (!device) {
      EXPECT_EQ(ReadWholeFile(product.folder + kLogFileName), "");
    }
  }
}

}  // namespace

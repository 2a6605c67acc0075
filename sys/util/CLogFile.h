// CLogFile: the diagnostic log beside the executable, shared by the product's processes through a
// named mutex; one time-stamped line per message, kept below a size limit.
#pragma once

#include "CMutex.h"
#include "THashTable.h"
#include "ufile.h"

#include <stdarg.h>

// Holds the log's mutex for one acquisition. An automatic lock belongs to the innermost frame,
// so an error leaving the frame releases the mutex.
class LogLock : public UnwindObject {
 public:
  // With a stream: waits for the mutex without a time limit. Without one it neither waits nor
  // releases.
  LogLock(CMutex* lockMutex, FileStream* lockStream);
  // Waits for the mutex before the stream exists: the file is opened under the lock.
  explicit LogLock(CMutex* lockMutex);
  // Waits once more: the mutex counts recursive acquisition by one thread.
  LogLock(const LogLock& other);
  LogLock& operator=(const LogLock&) = delete;
  // Releases once, if the wait succeeded.
  ~LogLock();

  QV_DESTROYING_DTOR(LogLock)

  CMutex* mutex;
  FileStream* stream;
  int32_t waits;      // this lock waits and releases
  int32_t held;       // the wait succeeded
  int32_t abandoned;  // a process ended while it held the mutex, maybe half way through a line

 private:
  void Wait();
};

static_assert(sizeof(LogLock) == 12 + 5 * 4, "UnwindObject, mutex, stream, waits, held, abandoned");

class CLogFile : public NamedObject {
 public:
  CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;
  // Writes "Log Closed\n" (errors discarded), closes the file, gives up the mutex and empties
  // the holder of slot 11 when it holds this log.
  ~CLogFile();

  QV_DESTROYING_DTOR(CLogFile)
  QV_CLASS_NAME("CLogFile", NamedObject)
  // One message, when the tag is enabled: a time prefix at the start of a line, LF written as
  // CR LF, committed to disk before the mutex is released.
  virtual void LogText(const char* tag, const char* format, va_list args);  // slot 6
  // 1 when the tag's value under "Debug\Logging" (or, when it has none, the section's default
  // value) reads as the decimal number 1. Cached for the life of the log.
  virtual int32_t IsTagEnabled(const char* tag);  // slot 7
  // Acquires and releases: opens the file if that has not happened yet.
  virtual void Open();  // slot 8
  // Commits what the stream holds unwritten, if a file is open.
  virtual void Flush();  // slot 9
  // Empties the file and writes "Log Reset" under the tag "CLogFile".
  virtual void Reset();  // slot 10

  // LogText with the arguments themselves.
  void LogFormatted(const char* tag, const char* format, ...);

  // The lock for one line, the stream standing at the end of the file. Opens the file on first
  // use (under the lock); without a file name the lock has no stream, and nothing is written.
  LogLock Acquire();
  // The module folder + the product name + ".LOG"; empty when the product name is empty or
  // missing (1136).
  CString FileName();
  // The mutex named after the file, made on first use; null when there is no file name.
  CMutex* Mutex();
  // "LogFileLimit" of the section "Debug" in KiB, within 1 MiB .. 100 MiB; 4 MiB without it.
  uint32_t SizeLimit();
  // Moves the last `keep` bytes to the front in chunks of 4096 bytes and cuts the stream after
  // them; nothing when it is no longer. The kept part may begin in the middle of a line.
  void Trim(Stream& stream, int32_t keep);

  CMutex* mutex;                    // owned; null until the first acquisition
  FileStream* file;                 // owned; null until opened
  THashTable<int32_t> tagSwitches;  // tag -> enabled
  uint32_t sizeLimit;               // 0 until read
  // The answer for the absent (empty) tag, which the table cannot hold: the empty key marks its
  // free slots. -1 until asked.
  int32_t absentTagSwitch;
  // A wait found the mutex abandoned, and the file may end in the middle of the dead process's
  // line: the next line is written on a line of its own.
  int32_t tornLine;

 private:
  // A note of the log itself under the tag "CLogFile" ("Log Opened\n").
  void Note(const char* text, ...);
  CMutex* MutexFor(const CString& fileName);
  void OpenFile();
  int32_t ReadTagSwitch(const CString& tag);
  void CacheTagSwitch(const CString& tag, int32_t enabled);
};

static_assert(sizeof(CLogFile) == 12 + 4 + 4 + sizeof(THashTable<int32_t>) + 4 + 4 + 4,
              "NamedObject, mutex, file, tag switches, size limit, absent-tag switch, torn line");

// "D:\Apps\My App.LOG" -> "DAPPSMYAPPLOG": the characters of ":/. \" removed, then upper-cased,
// so that every process logging to one file shares one mutex.
CString LogMutexName(const CString& fileName);

// Test-only: makes the log file name read the product name through `reader` instead of
// GetProductName (null puts GetProductName back), so that a test can raise what no resource
// raises there; answers the reader before. Nothing outside the tests sets it.
typedef CString (*ProductNameReader)();
ProductNameReader SetProductNameReaderForTests(ProductNameReader reader);

// What slot 11 holds: the log, null until first use, and how the module that installed the
// holder makes it. A module that shares another's context (an engine library) reaches the log
// through the installer's code: a log made by the guest's own code would keep the guest's
// virtual table and be destroyed through it after the guest was unloaded.
struct LogFileHolder {
  CLogFile* log;
  CLogFile* (*make)();
};

// Installs the module's holder in slot 11; a start-up step.
void StartLogFileHolder();

// The log of slot 11, created and registered with the object registry on first use; null while
// slot 11 holds no holder.
CLogFile* GetLogFile();

// Writes one line under the tag when logging is on for it. Does nothing while slot 11 holds no
// log file holder.
void WriteLogLine(const char* tag, const char* format, va_list args);
// Whether logging is on for the tag; 0 while slot 11 holds no log file holder.
int32_t IsLogEnabled(const char* tag);

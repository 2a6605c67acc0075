// The log file of slot 11: acquisition under the named mutex, tag switches, the line format,
// trimming, and the holder through which the framework's objects and modules reach it.
#include "CLogFile.h"

#include "Exception.h"
#include "uappinfo.h"
#include "udatamgr.h"
#include "udate.h"
#include "ufilew.h"
#include "uformat.h"
#include "uobjreg.h"
#include "uraise.h"
#include "usetting.h"
#include "ustring.h"

#include <io.h>
#include <string.h>

static const char kModule[] = ".\\CLogFile";

// An existing log: read and write, commit mode, shared ("r+bc"); a new one is created ("w+bc").
static const int32_t kOpenLogFlags = kFileShared | kFileCommit | kFileCreate | kFileReadOnly;
static const int32_t kCreateLogFlags = kFileShared | kFileCommit | kFileCreate;

static const int32_t kTagSwitchHint = 100;
static const int32_t kWorkBlockSize = 256;
static const int32_t kTrimChunk = 4096;

static const uint32_t kDefaultLimit = 4194304;    // 4 MiB
static const uint32_t kSmallestLimit = 1048576;   // 1 MiB
static const uint32_t kLargestLimit = 104857600;  // 100 MiB

static const char kLogTag[] = "CLogFile";
static const char kLoggingSection[] = "Debug\\Logging";
// "09:05:07 UFILEW " from the hour, minute, second and tag.
static const char kPrefixFormat[] = "<0hhh02>:<1d02>:<2d02> <3s> ";

// ---------------------------------------------------------------------------------------------
// LogLock.

LogLock::LogLock(CMutex* lockMutex, FileStream* lockStream)
    : mutex(lockMutex), stream(lockStream), waits(lockMutex && lockStream), held(0), abandoned(0) {
  Wait();
}

LogLock::LogLock(CMutex* lockMutex)
    : mutex(lockMutex), stream(nullptr), waits(lockMutex != nullptr), held(0), abandoned(0) {
  Wait();
}

LogLock::LogLock(const LogLock& other)
    : UnwindObject(other),
      mutex(other.mutex),
      stream(other.stream),
      waits(other.waits),
      held(0),
      abandoned(other.abandoned) {
  Wait();
}

LogLock::~LogLock() {
  if (held) mutex->Unlock();
  held = 0;
}

// An abandoned mutex (1012) is this lock's business, not the writer's: the process that died
// cannot be helped, and the line being written must neither be lost nor fail the caller's work.
// The wait that found it abandoned has released it again, so waiting once more takes it; the
// flag tells the writer that the file may end in the middle of the dead process's line. A mutex
// that cannot be created or waited for leaves the lock not held, and the line goes unserialised.
void LogLock::Wait() {
  while (waits) {
    volatile int32_t outcome = 0;  // 0 not held, 1 held, 2 abandoned
    QV_TRY(frame) {
      outcome = mutex->Lock(-1) ? 1 : 0;
    } QV_CATCH(frame, "Exception") {
      if (frame.error->code == kErrAbandonedMutex) {
        outcome = 2;
        frame.ReleaseError();
      }
    }
    QV_END_TRY(frame);
    if (outcome != 2) {
      held = outcome;
      return;
    }
    abandoned = 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Names.

// Test-only: set by tests that need the product name to fail in ways no resource makes it fail;
// null, always outside those tests, reads it through GetProductName.
static ProductNameReader gTestProductNameReader = nullptr;

ProductNameReader SetProductNameReaderForTests(ProductNameReader reader) {
  const ProductNameReader previous = gTestProductNameReader;
  gTestProductNameReader = reader;
  return previous;
}

CString LogMutexName(const CString& fileName) {
  const char* const text = fileName.CStr();
  const int32_t length = fileName.Length();
  CString name;
  if (length == 0) return name;
  char* const buffer = name.OpenBuffer(length);
  if (!buffer) return CString();  // refused, and the error hook accepted the 1058
  int32_t kept = 0;
  for (int32_t i = 0; i < length; i++) {
    const char c = text[i];
    if (c != ':' && c != '/' && c != '.' && c != ' ' && c != '\\') buffer[kept++] = c;
  }
  name.CloseBuffer(kept);
  name.MakeUpper();
  return name;
}

// ---------------------------------------------------------------------------------------------
// CLogFile.

CLogFile::CLogFile()
    : mutex(nullptr),
      file(nullptr),
      tagSwitches(kTagSwitchHint),
      sizeLimit(0),
      absentTagSwitch(-1),
      tornLine(0) {}

CLogFile::~CLogFile() {
  if (file) {
    QV_TRY(frame) {
      Note("Log Closed\n");
    } QV_FINALLY(frame) {
      frame.ReleaseError();
    }
    QV_END_TRY(frame);
  }
  // Every line was committed, so a failing close loses nothing; it must not keep the rest of
  // the log from going.
  FileStream* const closing = file;
  file = nullptr;
  if (closing) {
    QV_TRY(frame) {
      closing->Destroy();
    } QV_FINALLY(frame) {
      frame.ReleaseError();
    }
    QV_END_TRY(frame);
  }
  CMutex* const lock = mutex;
  mutex = nullptr;
  // Slot 1 of a CMutex only closes it: slot 0 with flag 1 destroys and frees it.
  if (lock) lock->Dispose(1);
  AppContext* const context = GetContext(0);
  LogFileHolder* const holder =
      context ? static_cast<LogFileHolder*>(context->slots[kSlotLogFile]) : nullptr;
  if (holder && holder->log == this) holder->log = nullptr;
}

// The log's own notes go through this class's LogText, also while it is being destroyed.
void CLogFile::Note(const char* text, ...) {
  va_list args;
  va_start(args, text);
  CLogFile::LogText(kLogTag, text, args);
  va_end(args);
}

void CLogFile::LogFormatted(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogText(tag, format, args);
  va_end(args);
}

// A product name whose resource is missing (1136) means no log, as an empty one does; any other
// error while reading it is the writer's.
CString CLogFile::FileName() {
  CString product;
  volatile int32_t missing = 0;
  QV_TRY(frame) {
    product = gTestProductNameReader ? gTestProductNameReader() : GetProductName();
  } QV_CATCH(frame, "Exception") {
    if (frame.error->code == kErrMissingResource) {
      missing = 1;
      frame.ReleaseError();
    }
  }
  QV_END_TRY(frame);
  if (missing || product.IsEmpty()) return CString();
  PathName folder;
  GetModuleFolder(folder);
  return folder.Text() + product + ".LOG";
}

// The name is made before the object: new takes the memory before its arguments are
// evaluated, and an error raised by one of them would leave that memory behind.
CMutex* CLogFile::MutexFor(const CString& fileName) {
  if (mutex) return mutex;
  const CString name = LogMutexName(fileName);
  mutex = new CMutex(name);
  return mutex;
}

CMutex* CLogFile::Mutex() {
  if (mutex) return mutex;
  const CString name = FileName();
  return name.IsEmpty() ? nullptr : MutexFor(name);
}

// Looked at and opened under the mutex: of processes that start together only the first
// creates the file; the others open what it created instead of emptying it again. Nothing is
// opened without a file name.
void CLogFile::OpenFile() {
  const CString name = FileName();
  if (name.IsEmpty()) return;
  LogLock lock(MutexFor(name));
  // INVALID_FILE_ATTRIBUTES when there is no such file (or it cannot be asked about).
  const DWORD attributes = GetFileAttributesA(name.CStr());
  const int32_t flags = attributes == INVALID_FILE_ATTRIBUTES ? kCreateLogFlags : kOpenLogFlags;
  file = new FileStream(name.CStr(), flags);
  if (lock.abandoned) tornLine = 1;
  // A nested acquisition: the mutex admits this thread a second time.
  Note("Log Opened\n");
}

// The size is learned afresh at every acquisition: other processes append between our lines.
// The window is always clean here (every line ends with a commit), so the commit's flush to
// disk would have nothing to force: only a window holding written bytes goes through Commit.
static void StandAtEnd(FileStream& stream) {
  if (stream.dirty || !stream.file) {
    stream.Commit();
  } else {
    stream.DiscardBuffer();
    // _filelength answers -1 when the length cannot be had; the size is then kept.
    const long length = _filelength(_fileno(stream.file));
    if (length >= 0) stream.knownSize = static_cast<int32_t>(length);
  }
  stream.SeekWrite(stream.Size());
}

// One lock object and one return, so that the lock is built in the caller's place: a copy would
// wait and release once more.
LogLock CLogFile::Acquire() {
  if (!file) OpenFile();
  LogLock lock(file ? mutex : nullptr, file);
  if (lock.abandoned) tornLine = 1;
  if (file) StandAtEnd(*file);
  return lock;
}

// "1" and "1x" are on; "", "0", "2", "-1" and " 1" are off.
static int32_t SwitchedOn(const CString& value) {
  return !value.IsEmpty() && ParseInt(value.CStr(), 10) == 1 ? 1 : 0;
}

int32_t CLogFile::ReadTagSwitch(const CString& tag) {
  const CString section(kLoggingSection);
  CString value = ReadStringSetting(section, tag, CString());
  if (value.IsEmpty() && !tag.IsEmpty()) value = ReadStringSetting(section, CString(), CString());
  return SwitchedOn(value);
}

// A table whose probe for this tag runs past its last slot (1019) cannot cache it; the answer
// stands all the same, and the tag is read again next time.
void CLogFile::CacheTagSwitch(const CString& tag, int32_t enabled) {
  QV_TRY(frame) {
    tagSwitches.Set(tag, enabled);
  } QV_CATCH(frame, "Exception") {
    if (frame.error->code == kErrHashTable) frame.ReleaseError();
  }
  QV_END_TRY(frame);
}

// Looks the tag up without copying it, so that a disabled tag costs one lookup and no
// allocation. The key borrows the caller's text through a record that counts one reference more
// than it has: nothing, not even an error that destroys the key on its way, frees the text or
// the record. The key is never stored (the table would share its record).
static int32_t LookupBorrowed(const THashTable<int32_t>& table, const char* tag, int32_t& value) {
  CStringRep borrowed = {const_cast<char*>(tag), nullptr, 2};
  CString key;
  key.rep = &borrowed;
  const int32_t found = table.Lookup(key, value);
  key.rep = nullptr;
  return found;
}

int32_t CLogFile::IsTagEnabled(const char* tag) {
  if (!tag || !*tag) {
    if (absentTagSwitch < 0) absentTagSwitch = ReadTagSwitch(CString());
    return absentTagSwitch;
  }
  int32_t enabled = 0;
  if (LookupBorrowed(tagSwitches, tag, enabled)) return enabled;
  const CString key(tag);
  enabled = ReadTagSwitch(key);
  CacheTagSwitch(key, enabled);
  return enabled;
}

// "2048" -> 2 MiB. The kibibytes saturate instead of wrapping, so that a huge setting gives the
// largest limit as a negative one does, never the smallest.
static uint32_t LimitFromKibibytes(const char* text) {
  const bool negative = *text == '-';
  if (negative) text++;
  uint64_t kibibytes = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    if (kibibytes <= kLargestLimit) kibibytes = kibibytes * 10 + static_cast<uint64_t>(*text - '0');
  }
  if (negative && kibibytes != 0) return kLargestLimit;
  const uint64_t bytes = kibibytes * 1024;
  if (bytes < kSmallestLimit) return kSmallestLimit;
  if (bytes > kLargestLimit) return kLargestLimit;
  return static_cast<uint32_t>(bytes);
}

uint32_t CLogFile::SizeLimit() {
  if (sizeLimit) return sizeLimit;
  const CString setting = ReadStringSetting(CString("Debug"), CString("LogFileLimit"), CString());
  sizeLimit = setting.IsEmpty() ? kDefaultLimit : LimitFromKibibytes(setting.CStr());
  return sizeLimit;
}

void CLogFile::Trim(Stream& stream, int32_t keep) {
  if (keep < 0) QV_RAISE_RETURN(kErrBadArgument, keep);
  const int32_t size = stream.Size();
  if (size <= keep) return;
  uint8_t chunk[kTrimChunk];
  const int32_t from = size - keep;
  stream.SeekWrite(0);
  for (int32_t n = 0; n < keep;) {
    const int32_t count = keep - n < kTrimChunk ? keep - n : kTrimChunk;
    stream.SeekWrite(from + n);
    stream.Read(chunk, count);
    stream.SeekWrite(n);
    stream.Write(chunk, count);
    n += count;
  }
  if (stream.Tell() != keep) QV_RAISE_RETURN(kErrBadArgument, stream.Tell());
  stream.Truncate();
}

// Whether the byte before the position ends a line; ReadChar restores the position.
static bool FollowsLineEnd(Stream& stream) {
  stream.BackWrite(1);
  const int8_t c = stream.ReadChar();
  return c == '\r' || c == '\n';
}

// The text of a handle made by the format engine, up to its NUL.
static int32_t HandleTextLength(MemHandle handle, const char* text) {
  return static_cast<int32_t>(strnlen(text, MemHandleSize(handle) - 1));
}

// "a\nb" -> "a\r\nb": every LF not already preceded by CR gets one. The file is opened without
// line-end translation, so these are the bytes that reach it.
static void WriteWithLineEnds(Stream& stream, const char* text, int32_t length) {
  int32_t start = 0;
  for (int32_t i = 0; i < length; i++) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      stream.Write(reinterpret_cast<const uint8_t*>(text + start), i - start);
      stream.WriteByte('\r');
      start = i;
    }
  }
  stream.Write(reinterpret_cast<const uint8_t*>(text + start), length - start);
}

// Cuts off what a failed line left in the file; the line's own error is the one reported.
static void CutBack(FileStream& stream, int32_t start) {
  if (stream.Size() <= start) return;
  QV_TRY(frame) {
    stream.SetSize(start);
  } QV_FINALLY(frame) {
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
}

// Writes the line and commits it. A failure leaves none of it behind, neither in the file nor in
// the stream's window, from where it would be written later at this position, over the lines
// that other processes append meanwhile.
static void WriteLine(FileStream& stream, bool breakTornLine, MemHandle prefix, MemHandle message) {
  const int32_t start = stream.Tell();
  QV_TRY(frame) {
    if (breakTornLine) stream.WriteText("\r\n");
    if (prefix) {
      const char* const text = static_cast<const char*>(MemLock(prefix));
      stream.Write(reinterpret_cast<const uint8_t*>(text), HandleTextLength(prefix, text));
      MemUnlock(prefix);
    }
    const char* const text = static_cast<const char*>(MemLock(message));
    WriteWithLineEnds(stream, text, HandleTextLength(message, text));
    MemUnlock(message);
    stream.Commit();
  } QV_CATCH(frame, "Exception") {
    stream.DropBuffer();
    CutBack(stream, start);
  }
  QV_END_TRY(frame);
}

static void FreeWorkHandle(MemHandle handle) {
  if (!handle) return;
  if (MemIsLocked(handle)) MemUnlock(handle);
  MemFreeHandle(handle);
}

void CLogFile::LogText(const char* tag, const char* format, va_list args) {
  if (!IsTagEnabled(tag)) return;
  volatile MemHandle work = nullptr;
  volatile MemHandle message = nullptr;
  QV_TRY(frame) {
    LogLock lock = Acquire();
    if (lock.stream) {
      // Everything that asks for memory comes first, so that a refused allocation leaves the
      // file as it was: the limit (read once), the prefix (made whether or not it is needed)
      // and the message.
      const uint32_t limit = SizeLimit();
      work = MemAllocHandle(kWorkBlockSize);
      const DateTime now(DateTime::NowSeconds());
      FormatCore(kFormatToHandle | kFormatText, work, kPrefixFormat, static_cast<int32_t>(now.hour),
                 static_cast<int32_t>(now.minute), static_cast<int32_t>(now.second),
                 tag ? tag : "");
      message = static_cast<MemHandle>(
          FormatCore(kFormatToHandle | kFormatText | kFormatArgList, nullptr, format, args));
      FileStream& stream = *lock.stream;
      if (static_cast<uint32_t>(stream.Tell()) > limit) {
        Trim(stream, static_cast<int32_t>(limit >> 2));
      }
      const bool lineStart = stream.Tell() == 0 || FollowsLineEnd(stream);
      // After a process died holding the mutex its line may be cut short: ours starts afresh.
      const bool breakTornLine = !lineStart && tornLine;
      WriteLine(stream, breakTornLine, lineStart || breakTornLine ? work : nullptr, message);
      tornLine = 0;
    }
  } QV_FINALLY(frame) {
    FreeWorkHandle(message);
    FreeWorkHandle(work);
  }
  QV_END_TRY(frame);
}

void CLogFile::Open() {
  QV_TRY(frame) {
    const LogLock lock = Acquire();
  }
  QV_END_TRY(frame);
}

void CLogFile::Flush() {
  if (!file) return;
  QV_TRY(frame) {
    const LogLock lock = Acquire();
    if (lock.stream && lock.stream->dirty) lock.stream->Commit();
  }
  QV_END_TRY(frame);
}

void CLogFile::Reset() {
  QV_TRY(frame) {
    const LogLock lock = Acquire();
    if (lock.stream) {
      lock.stream->SeekWrite(0);
      lock.stream->Truncate();
      Note("Log Reset");
    }
  }
  QV_END_TRY(frame);
}

// ---------------------------------------------------------------------------------------------
// Slot 11 and the free helpers.

// Made by this module's code and registered under its instance, so that the object registry
// destroys it at the end of the run.
static CLogFile* MakeLogFile() {
  CLogFile* const created = new CLogFile();
  if (!created) return nullptr;  // refused, and the error hook accepted the 1058
  LogFileHolder* const holder = GetServiceAs<LogFileHolder>(kSlotLogFile);
  holder->log = created;
  QV_TRY(frame) {
    RegisterObject(created);
  } QV_CATCH(frame, "Exception") {
    // A full registry would never destroy it; the destructor empties the holder again.
    created->Destroy();
  }
  QV_END_TRY(frame);
  return created;
}

// No log until the first line or question needs one.
static LogFileHolder gLogFileHolder = {nullptr, MakeLogFile};

void StartLogFileHolder() { InstallService(kSlotLogFile, &gLogFileHolder); }

CLogFile* GetLogFile() {
  AppContext* const context = GetContext(0);
  LogFileHolder* const holder =
      context ? static_cast<LogFileHolder*>(context->slots[kSlotLogFile]) : nullptr;
  if (!holder) return nullptr;
  if (holder->log) return holder->log;
  return holder->make ? holder->make() : nullptr;
}

void WriteLogLine(const char* tag, const char* format, va_list args) {
  if (CLogFile* const log = GetLogFile()) log->LogText(tag, format, args);
}

int32_t IsLogEnabled(const char* tag) {
  CLogFile* const log = GetLogFile();
  return log ? log->IsTagEnabled(tag) : 0;
}

// FileStream: device reads and writes that seek first, size changes, close and commit over a
// run-time library stream, and the mapping of run-time error numbers to error codes.
#include "ufile.h"

#include "ExceptContext.h"
#include "Exception.h"
#include "cstring.h"
#include "ufilew.h"
#include "umem.h"
#include "uraise.h"

#include <errno.h>
#include <io.h>
#include <share.h>

static const char kModule[] = ".\\ufile";

static const int32_t kFileBuffer = 512;
static const int32_t kUnknownPosition = -1;

// Run-time error numbers the table does not list take the operation's own code (kErrOpen,
// kErrClose, kErrSeek, kErrRead, kErrWrite).
struct ErrnoCode {
  int32_t number;
  int32_t code;
};

static const ErrnoCode kErrnoCodes[] = {
    {ENOENT, kErrFileNotFound},    {EBADF, kErrInvalidFile},   {ENOMEM, kErrNoMemory},
    {EACCES, kErrAccessDenied},    {EEXIST, kErrFileExists},   {EXDEV, kErrOtherDevice},
    {EINVAL, kErrInvalidArgument}, {EMFILE, kErrTooManyFiles}, {ENOSPC, kErrDiskFull},
    {EDEADLOCK, kErrDeadlock},
};

static int32_t CodeForErrno(int32_t number, int32_t fallback) {
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.number == number) return entry.code;
  }
  return fallback;
}

// Raises the code for the run-time error number, with the number itself as the info value.
#define QV_RAISE_ERRNO(number, fallback) QV_RAISE(CodeForErrno((number), (fallback)), (number))

// Indexed by the low four flag bits: read-only, create, text, commit.
static const char* const kModes[16] = {
    "r+b",  "rb",  "w+b",  "r+b",  "r+t",  "rt",  "w+t",  "r+t",
    "r+bc", "rbc", "w+bc", "r+bc", "r+tc", "rtc", "w+tc", "r+tc",
};

// The path's text is made inside the opening's frame: a refused allocation for it must not
// leave the stream half built.
FileStream::FileStream(const PathName& path, int32_t flags)
    : BufferedStream(kFileBuffer),
      file(nullptr),
      knownSize(0),
      position(0),
      devicePosition(kUnknownPosition),
      deviceWriting(0),
      textMode(0) {
  OpenOrDestroy(&path, nullptr, flags);
}

FileStream::FileStream(const char* path, int32_t flags)
    : BufferedStream(kFileBuffer),
      file(nullptr),
      knownSize(0),
      position(0),
      devicePosition(kUnknownPosition),
      deviceWriting(0),
      textMode(0) {
  OpenOrDestroy(nullptr, path, flags);
}

// A stream that cannot be opened does not survive its construction. An automatic one is
// destroyed by its frame as the error passes; any other is destroyed here, and one made by new
// is freed too, since nobody else holds its address yet.
void FileStream::OpenOrDestroy(const PathName* path, const char* text, int32_t flags) {
  const volatile bool madeByNew = MemTakeNew(this);
  QV_TRY(frame) {
    if (path) {
      const CString pathText = path->Text();
      Open(pathText.CStr(), flags);
    } else {
      Open(text, flags);
    }
  } QV_ON_ERROR(frame) {
    if (!IsRegistered()) Dispose(madeByNew ? 1 : 0);
  }
  QV_END_TRY(frame);
}

FileStream::~FileStream() { Close(); }

void FileStream::Dispose(uint32_t flags) {
  const bool ownsMemory = OwnsMemory();
  Exception* volatile held = nullptr;
  QV_TRY(frame) {
    Close();
  } QV_CATCH(frame, "Exception") {
    held = frame.TakeError();
  }
  QV_END_TRY(frame);
  this->~FileStream();
  if ((flags & 1) && ownsMemory) FileStream::operator delete(this);
  if (held) GetExceptContext()->Raise(held);
}

void FileStream::Open(const char* path, int32_t flags) {
  if (file) QV_RAISE_RETURN(kErrBadArgument, 0);
  if (flags < 0 || (flags & ~(kFileShared | kFileExclusive)) > 15) {
    QV_RAISE_RETURN(kErrBadArgument, flags);
  }
  const int share = (flags & kFileShared) || !(flags & kFileExclusive) ? _SH_DENYNO : _SH_DENYRW;
  // _fsopen answers null and sets errno on failure.
  FILE* const opened = _fsopen(path ? path : "", kModes[flags & 15], share);
  if (!opened) {
    const int32_t number = errno;
    QV_RAISE_ERRNO(number, kErrOpen);
    return;
  }
  // _filelength answers -1 (errno set) when the length cannot be had, e.g. beyond 2 GB.
  const long length = _filelength(_fileno(opened));
  if (length < 0) {
    const int32_t number = errno;
    fclose(opened);
    QV_RAISE_ERRNO(number, kErrOpen);
    return;
  }
  // The window is the only buffer: bytes held in the run-time stream's own buffer would be
  // read back stale after another writer changed them, and would reach the file late.
  setvbuf(opened, nullptr, _IONBF, 0);
  file = opened;
  knownSize = static_cast<int32_t>(length);
  textMode = (flags & kFileText) ? 1 : 0;
}

int32_t FileStream::Tell() { return position; }

// Bytes written into the window but not yet flushed count too.
int32_t FileStream::Size() {
  const int32_t windowEnd = windowStart + valid;
  return knownSize > windowEnd ? knownSize : windowEnd;
}

Stream& FileStream::SeekRead(int32_t target) {
  if (target < 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, target, *this);
  position = target;
  return *this;
}

Stream& FileStream::SeekWrite(int32_t target) { return SeekRead(target); }

// After Close there is no device: transfers raise 1008 rather than touch a closed handle.
static bool HasFile(const FILE* file) {
  if (file) return true;
  QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, false);
}

// The run-time stream's own position means nothing between calls: every access seeks first,
// except when the run-time stream is known to stand at that very position after a transfer in
// the same direction (binary mode only). That skips one system call per sequential transfer;
// a change of direction always seeks, as the run-time library requires between reads and writes.
// fseek answers nonzero on failure, with errno set.
bool FileStream::SeekDevice(int32_t at, int32_t writing) {
  if (!HasFile(file)) return false;
  const bool standsThere = at == devicePosition && writing == deviceWriting;
  // Forgotten until the transfer completes: a short or failed one leaves it unknown.
  devicePosition = kUnknownPosition;
  if (standsThere || fseek(file, at, SEEK_SET) == 0) return true;
  const int32_t number = errno;
  QV_RAISE_ERRNO(number, kErrSeek);
  return false;
}

// Records where a complete transfer left the run-time stream; anything else forgets it.
void FileStream::NoteDevicePosition(int32_t at, int32_t writing) {
  devicePosition = textMode ? kUnknownPosition : at;
  deviceWriting = writing;
}

int32_t FileStream::DeviceRead(int32_t at, uint8_t* data, int32_t count) {
  if (count < 0 || static_cast<int64_t>(at) + count > INT32_MAX) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, count, 0);
  }
  if (!SeekDevice(at, 0)) return 0;
  // fread answers the number of items read; fewer at the end of the file, which is no error
  // here (the buffered read decides). ferror tells a real failure apart.
  const size_t got = fread(data, 1, count, file);
  if (got < static_cast<size_t>(count)) {
    // The end-of-file flag stays set until the next seek, which must therefore happen.
    if (ferror(file)) {
      const int32_t number = errno;
      clearerr(file);
      QV_RAISE_ERRNO(number, kErrRead);
    }
    return static_cast<int32_t>(got);
  }
  NoteDevicePosition(at + count, 0);
  return count;
}

int32_t FileStream::DeviceWrite(int32_t at, const uint8_t* data, int32_t count) {
  const int64_t end = static_cast<int64_t>(at) + count;
  if (count < 0 || end > INT32_MAX) QV_RAISE_RETURN_VALUE(kErrBadArgument, count, at);
  if (!SeekDevice(at, 1)) return at;
  if (fwrite(data, 1, count, file) < static_cast<size_t>(count)) {
    const int32_t number = errno;
    clearerr(file);
    QV_RAISE_ERRNO(number, kErrWrite);
    return at;
  }
  NoteDevicePosition(static_cast<int32_t>(end), 1);
  if (end > knownSize) knownSize = static_cast<int32_t>(end);
  return static_cast<int32_t>(end);
}

Stream& FileStream::Truncate() {
  TrimBuffer(position);
  SetSize(position);
  return *this;
}

void FileStream::SetSize(int32_t newSize) {
  if (newSize < 0) QV_RAISE_RETURN(kErrBadArgument, newSize);
  // Window bytes past the new end would otherwise still be read back and counted by Size.
  TrimBuffer(newSize);
  FlushBuffer();
  if (!HasFile(file)) return;
  devicePosition = kUnknownPosition;
  // Bytes still held in the run-time stream's buffer would be written after the size change
  // and lengthen the file again, so they go first. fflush answers EOF on failure.
  if (fflush(file) != 0) {
    const int32_t number = errno;
    QV_RAISE_ERRNO(number, kErrWrite);
    return;
  }
  // _chsize answers 0 on success, -1 with errno set on failure.
  if (_chsize(_fileno(file), newSize) != 0) {
    const int32_t number = errno;
    QV_RAISE_ERRNO(number, kErrWrite);
    return;
  }
  knownSize = newSize;
}

void FileStream::Close() {
  // The flush error is held so that the file is closed in any case.
  Exception* volatile held = nullptr;
  QV_TRY(frame) {
    FlushBuffer();
  } QV_CATCH(frame, "Exception") {
    held = frame.TakeError();
  }
  QV_END_TRY(frame);
  // Without a file the window can never reach the device, and bytes in it must not answer
  // reads: it goes now, so a later close has nothing to retry and a destroyed stream nothing
  // to lose.
  FreeBuffer();
  if (file) {
    FILE* const closing = file;
    file = nullptr;
    devicePosition = kUnknownPosition;
    // fclose flushes the run-time buffer too; it answers EOF on failure.
    if (fclose(closing) != 0) {
      const int32_t number = errno;
      if (held) GetExceptContext()->Release(held);
      QV_RAISE_ERRNO(number, kErrClose);
      return;
    }
  }
  if (held) GetExceptContext()->Raise(held);
}

void FileStream::Commit() {
  FlushBuffer();
  if (!HasFile(file)) return;
  devicePosition = kUnknownPosition;
  // In commit mode ("c" in the mode text) fflush also forces the data to disk.
  if (fflush(file) != 0) QV_RAISE_RETURN(kErrWrite, 0);
  DiscardBuffer();
  const long length = _filelength(_fileno(file));
  if (length >= 0) knownSize = static_cast<int32_t>(length);
  if (position > knownSize) SeekWrite(knownSize);
}

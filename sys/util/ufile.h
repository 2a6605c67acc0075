// FileStream: the buffered stream over a disk file opened through the run-time library, with
// every run-time failure turned into a numbered error carrying the run-time error number.
#pragma once

#include "ubufstrm.h"

#include <stdio.h>

class PathName;

// Open flags.
enum FileOpenFlag : int32_t {
  kFileReadOnly = 0x01,
  kFileCreate = 0x02,  // create, or empty an existing file
  kFileText = 0x04,    // line-end translation by the run-time library
  kFileCommit = 0x08,  // flushing the run-time stream also forces the data to disk
  kFileShared = 0x10,  // others may read and write meanwhile (the default)
  kFileExclusive = 0x20,
};

class FileStream : public BufferedStream {
 public:
  FileStream(const PathName& path, int32_t flags);
  FileStream(const char* path, int32_t flags);
  ~FileStream();

  // Slot 0: an error of the final close is raised only once the stream is destroyed and freed,
  // so that it neither leaks the stream nor goes unreported.
  void Dispose(uint32_t flags) override;
  Stream& Truncate() override;
  int32_t Tell() override;
  int32_t Size() override;
  Stream& SeekRead(int32_t position) override;
  Stream& SeekWrite(int32_t position) override;
  int32_t DeviceRead(int32_t position, uint8_t* buffer, int32_t count) override;
  int32_t DeviceWrite(int32_t position, const uint8_t* data, int32_t count) override;
  // Flushes, then closes the file and gives the window back; a flush error is raised after the
  // close, a close error replaces it. Closing again only flushes. Transfers after a close
  // raise 1008: there is no device and no window left to serve them.
  virtual void Close();  // slot 37
  // Flushes the window and the run-time stream (to disk in commit mode), then re-learns the size.
  virtual void Commit();  // slot 38

  void Open(const char* path, int32_t flags);
  // Sets the file's length (after writing the window back).
  void SetSize(int32_t newSize);

  FILE* file;         // null before opening and after closing
  int32_t knownSize;  // the file's length as last learned or extended by a device write
  int32_t position;

 private:
  void OpenOrDestroy(const PathName* path, const char* text, int32_t flags);
  bool SeekDevice(int32_t at, int32_t writing);
  void NoteDevicePosition(int32_t at, int32_t writing);

  // Where the last complete transfer left the run-time stream (-1: unknown), and its direction.
  int32_t devicePosition;
  int32_t deviceWriting;
  int32_t textMode;
};

static_assert(sizeof(FileStream) == 56,
              "BufferedStream, file, known size, position, then the private seek cache");

// The byte stream interface: one shared position, raw Read and Write, and the typed, text and
// object transfers every stream gets from them.
#pragma once

#include "ExceptHandler.h"

class CString;
class StreamableObject;

// Progress of CopyFrom: the percentage copied so far and the caller's argument.
typedef void (*CopyProgress)(int32_t percent, int32_t argument);

class Stream : public UnwindObject {
 public:
  Stream() = default;

  QV_DESTROYING_DTOR(Stream)  // slot 0 (1: Destroy)
  // Reads exactly count bytes at the position; a short read raises (the code depends on the
  // class). Returns the buffer. Read and Write raise 1008 for a null pointer with a count
  // above 0.
  virtual uint8_t* Read(uint8_t* buffer, int32_t count) = 0;      // slot 2
  virtual Stream& Write(const uint8_t* data, int32_t count) = 0;  // slot 3
  // Makes the current position the end of the stream.
  virtual Stream& Truncate() = 0;  // slot 4
  virtual Stream& CopyFrom(Stream& source, int32_t count, CopyProgress progress,
                           int32_t argument);             // slot 5
  virtual uint8_t* Peek(uint8_t* buffer, int32_t count);  // slot 6
  virtual Stream& WriteChar(int8_t c);                    // slot 7
  virtual Stream& WriteByte(uint8_t value);               // slot 8
  virtual Stream& WriteInt16(int16_t value);              // slot 9
  virtual Stream& WriteInt32(int32_t value);              // slot 10
  // The text's characters without a length or terminator.
  virtual Stream& WriteText(const char* text);              // slot 11
  virtual Stream& WriteMessage(int32_t messageId, ...);     // slot 12
  virtual Stream& WriteFormatted(const char* format, ...);  // slot 13
  virtual int8_t ReadChar();                                // slot 14
  virtual uint8_t ReadByte();                               // slot 15
  virtual int16_t ReadInt16();                              // slot 16
  virtual int32_t ReadInt32();                              // slot 17
  virtual int8_t PeekChar();                                // slot 18
  virtual uint8_t PeekByte();                               // slot 19
  virtual int16_t PeekInt16();                              // slot 20
  virtual int32_t PeekInt32();                              // slot 21
  virtual int32_t Tell() = 0;                               // slot 22
  virtual int32_t Size() = 0;                               // slot 23
  virtual Stream& SeekRead(int32_t position) = 0;           // slot 24
  virtual Stream& SeekWrite(int32_t position) = 0;          // slot 25
  virtual Stream& SkipRead(int32_t n);                      // slot 26
  virtual Stream& SkipWrite(int32_t n);                     // slot 27
  virtual Stream& BackRead(int32_t n);                      // slot 28
  virtual Stream& BackWrite(int32_t n);                     // slot 29
  // The class name as a 16-bit length and its characters, then the object's own contents; a
  // null object is a 16-bit 0 alone.
  virtual Stream& WriteObject(StreamableObject* object);  // slot 30
  // Re-creates an object written by WriteObject through the streamable-class registry; null
  // for a stored 0. Objects nest at most 256 levels deep, in writing and in reading; 1008
  // beyond.
  virtual Stream& ReadObject(StreamableObject*& out);  // slot 31

 protected:
  ~Stream() = default;
};

// The stream form of a string: an empty string is a 16-bit 0; otherwise a 16-bit n + 1, the
// byte n and the n text bytes including the terminator (n = length + 1).
void WriteString(Stream& stream, const CString& text);
// Reads the form above into `text`; a stored form that is not well made (a NUL inside the text,
// a text of no characters, a count the stream cannot hold) raises 1008 and leaves it empty.
void ReadString(Stream& stream, CString& text);

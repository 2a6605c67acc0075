// Named and streamable objects: the common virtual slots 2 to 7, and the registry of streamable
// classes by name.
#pragma once

#include "ExceptHandler.h"

#include <stdarg.h>

class Stream;

class NamedObject : public UnwindObject {
 public:
  QV_DESTROYING_DTOR(NamedObject)
  virtual const char* ClassName() const;                  // slot 2
  virtual int32_t IsKindOf(const char* className) const;  // slot 3
  // Writes one log line under the class name; nothing while logging is off for it.
  virtual void Log(const char* format, va_list args);  // slot 4
  virtual int32_t LogEnabled() const;                  // slot 5

  // Convenience form of slot 4 with a variable argument list.
  void LogLine(const char* format, ...);

  ~NamedObject() = default;
};

class StreamableObject : public NamedObject {
 public:
  QV_DESTROYING_DTOR(StreamableObject)
  const char* ClassName() const override;
  int32_t IsKindOf(const char* className) const override;
  virtual void ReadFrom(Stream& stream) = 0;  // slot 6
  virtual void WriteTo(Stream& stream) = 0;   // slot 7

  ~StreamableObject() = default;
};

// True when the names are equal, byte for byte (class names compare case-sensitively).
bool SameClassName(const char* a, const char* b);

// Overrides slots 2 and 3 for a class with a name of its own.
#define QV_CLASS_NAME(Name, Base)                                       \
  const char* ClassName() const override { return Name; }               \
  int32_t IsKindOf(const char* className) const override {              \
    return SameClassName(className, Name) || Base::IsKindOf(className); \
  }

typedef StreamableObject* (*StreamableFactory)();

struct StreamableEntry {
  const char* className;
  StreamableFactory factory;
};

struct StreamableRegistry {
  static const int32_t kCapacity = 64;
  StreamableEntry entries[kCapacity];
  int32_t count;
};

// Appends a class; 1014 when all 64 entries are used.
void RegisterStreamable(const char* className, StreamableFactory factory);
// The factory registered first under the exact name; 1013 when there is none.
StreamableFactory FactoryFor(const char* className);

// Named and streamable objects and the streamable-class registry.
#include "ustrmobj.h"

#include "CLogFile.h"
#include "uraise.h"

#include <string.h>

// Matches class names by exact text and finds the factory for a stored name. Registration fills
// one fixed table, which Stream::ReadObject searches through FactoryFor, so a class must be
// registered before its objects are read.
static const char kModule[] = ".\\ustrmobj";

bool SameClassName(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

const char* NamedObject::ClassName() const { return "NamedObject"; }

int32_t NamedObject::IsKindOf(const char* className) const {
  return SameClassName(className, "NamedObject");
}

void NamedObject::Log(const char* format, va_list args) {
  // An error raised while writing goes on to the caller once the frame is closed.
  QV_TRY(frame) {
    WriteLogLine(ClassName(), format, args);
  } QV_FINALLY(frame) {
  }
  QV_END_TRY(frame);
}

int32_t NamedObject::LogEnabled() const { return IsLogEnabled(ClassName()); }

void NamedObject::LogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log(format, args);
  va_end(args);
}

const char* StreamableObject::ClassName() const { return "StreamableObject"; }

// Tests its own name, then asks the base, so "NamedObject" matches on the second test; a null name
// matches neither.
int32_t StreamableObject::IsKindOf(const char* className) const {
  return SameClassName(className, "StreamableObject") || NamedObject::IsKindOf(className);
}

// Zero-initialised; filled by the static registrations in start-up order.
static StreamableRegistry gStreamables;

void RegisterStreamable(const char* className, StreamableFactory factory) {
  if (gStreamables.count >= StreamableRegistry::kCapacity) QV_RAISE_RETURN(kErrTableFull, 0);
  // Only the pointer is kept, so the name must outlive the table. A duplicate name takes a further
  // entry that the search never reaches.
  gStreamables.entries[gStreamables.count].className = className;
  gStreamables.entries[gStreamables.count].factory = factory;
  gStreamables.count++;
}

StreamableFactory FactoryFor(const char* className) {
  for (int32_t i = 0; i < gStreamables.count; i++) {
    if (SameClassName(gStreamables.entries[i].className, className)) {
      return gStreamables.entries[i].factory;
    }
  }
  // If a hook accepts the error, ReadObject gets null and raises its own error instead of calling
  // it.
  QV_RAISE_RETURN_VALUE(kErrNotRegistered, 0, nullptr);
}

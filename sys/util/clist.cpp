// CList: object pointers in a CArray, written to streams object by object.
#include "clist.h"

#include "uguard.h"
#include "uraise.h"
#include "ustream.h"

static const char kModule[] = ".\\clist";

// The stream form counts the objects in 16 signed bits.
static const int32_t kMaxStreamedObjects = 32767;

// Slots every named object inherits unchanged from the named-object base: Log and LogEnabled.
static const int32_t kLogSlot = 4;
static const int32_t kLogEnabledSlot = 5;

typedef const void* const* VirtualTable;

static VirtualTable TableOf(const void* object) {
  return *static_cast<const VirtualTable*>(object);
}

// VirtualQuery answers the region of pages holding the address; only committed pages without
// guard or no-access protection can be read.
static bool IsReadable(const void* address, size_t bytes) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(address, &region, sizeof(region)) == 0) return false;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) ||
      !(region.Protect & readable)) {
    return false;
  }
  const uintptr_t end = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
  return reinterpret_cast<uintptr_t>(address) + bytes <= end;
}

// Whether a virtual table has the class-test slot at all. A framework object's table is only as
// long as its class makes it: a path name or a string has slots 0 and 1 alone, and calling slot
// 3 of it would call whatever follows its table. A named object's table carries this list's own
// Log and LogEnabled (no class overrides them); any other table is refused.
static bool IsNamedTable(VirtualTable table, VirtualTable named) {
  if (table == named) return true;
  if (!IsReadable(table, (kLogEnabledSlot + 1) * sizeof(void*))) return false;
  return table[kLogSlot] == named[kLogSlot] && table[kLogEnabledSlot] == named[kLogEnabledSlot];
}

int32_t CList::Add(RootObject* object) {
  const int32_t index = items.Count();
  RootObject** place = static_cast<RootObject**>(items.InsertAt(index, 1));
  if (!place) return -1;  // refused, and an error hook accepted the refusal
  *place = object;
  return index;
}

int32_t CList::IndexOf(RootObject* object) {
  for (int32_t i = items.Count() - 1; i >= 0; i--) {
    if (At(i) == object) return i;
  }
  return -1;
}

int32_t CList::Remove(RootObject* object) {
  const int32_t index = IndexOf(object);
  if (index >= 0) items.RemoveAt(index, 1);
  return index;
}

void CList::DeleteAll() {
  for (int32_t i = items.Count() - 1; i >= 0; i--) {
    RootObject* object = At(i);
    items.RemoveAt(i, 1);
    if (object) object->Dispose(1);
  }
}

void CList::DeleteAllAndSelf() {
  DeleteAll();
  Dispose(1);
}

void CList::WriteTo(Stream& stream) {
  const int32_t count = items.Count();
  // Refused before anything is written: a reader could not take more objects, nor an object
  // that cannot write itself by class name. A null element is written as a null object.
  if (count > kMaxStreamedObjects) QV_RAISE_RETURN(kErrBadArgument, count);
  const VirtualTable named = TableOf(this);
  VirtualTable checked = named;  // the last table found to be a named object's
  for (int32_t i = 0; i < count; i++) {
    RootObject* object = At(i);
    if (!object) continue;
    const VirtualTable table = TableOf(object);
    if (table != checked && !IsNamedTable(table, named)) QV_RAISE_RETURN(kErrBadArgument, i);
    checked = table;
    if (!static_cast<NamedObject*>(object)->IsKindOf("StreamableObject")) {
      QV_RAISE_RETURN(kErrBadArgument, i);
    }
  }
  WriteArrayHeader(stream, count, items.ElementSize());
  stream.WriteInt16(sizeof(RootObject*));
  stream.WriteInt16(static_cast<int16_t>(count));
  for (int32_t i = 0; i < count; i++) {
    stream.WriteObject(static_cast<StreamableObject*>(At(i)));
  }
}

void CList::ReadFrom(Stream& stream) {
  int32_t headerCount = 0;
  int32_t elementSize = 0;
  if (!ReadArrayHeader(stream, &headerCount, &elementSize)) return;
  if (elementSize != static_cast<int32_t>(sizeof(RootObject*))) {
    QV_RAISE_RETURN(kErrBadArgument, elementSize);
  }
  stream.SkipRead(2);
  const int32_t n = stream.ReadInt16();
  // Every object takes at least its 16-bit name length, so a count the stream cannot hold is
  // refused before the list changes.
  if (n < 0 || n > headerCount || n > BytesLeft(stream) / 2) QV_RAISE_RETURN(kErrBadArgument, n);
  // Resizing to the header's count and removing the surplus from the front leaves n places,
  // each of which then receives an object read: the same as resizing to n at once.
  const int32_t old = items.Count();
  items.SetSize(n);
  if (items.Count() != n) return;  // refused, and an error hook accepted the refusal
  for (int32_t i = old; i < n; i++) *static_cast<RootObject**>(items.ElementAt(i)) = nullptr;
  // The array is locked, so the element may receive the object directly; the reader stores it
  // before reading its contents, so a half-read object is kept by the list, not lost.
  TLockGuard<CArray> lock(items);
  for (int32_t i = 0; i < n; i++) {
    stream.ReadObject(*static_cast<StreamableObject**>(items.ElementAt(i)));
  }
}

static StreamableObject* NewArray() { return new CArray(0); }
static StreamableObject* NewList() { return new CList(); }

void StartContainerRegistrations() {
  RegisterStreamable("CArray", NewArray);
  RegisterStreamable("CList", NewList);
}

// CArray: elements in one movable handle, resized by SetSize, locked around pointer access.
#include "carray.h"

#include "uguard.h"
#include "uraise.h"
#include "ustream.h"

static const char kModule[] = ".\\carray";

static const int32_t kMaxInt32 = 0x7FFFFFFF;

// Whether a x b fits a signed 32-bit count of bytes (both non-negative).
static bool ProductFits(int32_t a, int32_t b) { return b == 0 || a <= kMaxInt32 / b; }

CArray::CArray(int32_t size)
    : data(nullptr), elementSize(size), count(0), capacity(0), lockCount(0) {}

// Answers the lock count it found: the handle is unlocked and may be freed.
static int32_t DropLocks(CArray& array) {
  const int32_t locks = array.lockCount;
  if (locks != 0) {
    array.lockCount = 0;
    if (array.data) MemUnlock(array.data);
  }
  return locks;
}

CArray::~CArray() {
  const int32_t locks = DropLocks(*this);
  MemHandle handle = data;
  data = nullptr;
  count = 0;
  capacity = 0;
  MemFreeHandle(handle);
  if (locks != 0) QV_RAISE(kErrBadArgument, locks);
}

void CArray::Dispose(uint32_t flags) {
  const bool ownsMemory = OwnsMemory();
  const int32_t locks = DropLocks(*this);
  this->~CArray();
  if ((flags & 1) && ownsMemory) CArray::operator delete(this);
  if (locks != 0) QV_RAISE(kErrBadArgument, locks);
}

void* CArray::ElementAt(int32_t index) const {
  if (index < 0 || index >= count) QV_RAISE_RETURN_VALUE(kErrBadArgument, index, nullptr);
  return Block() + index * elementSize;
}

// False when the handle could not take the bytes (an error hook accepted the refusal): the
// capacity then still describes the handle.
bool CArray::Resize(int32_t newCapacity) {
  if (!ProductFits(newCapacity, elementSize)) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, newCapacity, false);
  }
  const int32_t bytes = newCapacity * elementSize;
  if (data) {
    if (!MemReallocHandle(data, bytes)) return false;
  } else {
    data = MemAllocHandle(bytes);
    if (!data) return false;
  }
  capacity = newCapacity;
  return true;
}

void CArray::SetSize(int32_t newCount) {
  if (lockCount != 0) QV_RAISE_RETURN(kErrBadArgument, lockCount);
  if (newCount < 0) QV_RAISE_RETURN(kErrBadArgument, newCount);
  if (newCount >= count && newCount <= capacity) {
    count = newCount;
    return;
  }
  int32_t newCapacity = newCount;
  // Doubling keeps appends at amortised constant cost; where twice the request would not fit
  // 32 bits the request itself is taken.
  if (newCount > capacity && capacity > 0 && newCount <= kMaxInt32 / 2 &&
      ProductFits(newCount * 2, elementSize)) {
    newCapacity = newCount * 2;
  }
  if (Resize(newCapacity)) count = newCount;
}

void* CArray::InsertMoving(int32_t index, int32_t n) {
  if (index < 0 || index > count) QV_RAISE_RETURN_VALUE(kErrBadArgument, index, nullptr);
  if (n < 0 || n > kMaxInt32 - count) QV_RAISE_RETURN_VALUE(kErrBadArgument, n, nullptr);
  const int32_t old = count;
  const int32_t tail = count - index;
  SetSize(count + n);
  if (count != old + n) return nullptr;  // refused, and an error hook accepted the refusal
  uint8_t* at = Block() + index * elementSize;
  if (n > 0 && tail > 0) MemMove(at + n * elementSize, at, tail * elementSize);
  return at;
}

void CArray::RemoveAt(int32_t index, int32_t n) {
  // Checked before anything moves: a locked array must come out of this unchanged.
  if (lockCount != 0) QV_RAISE_RETURN(kErrBadArgument, lockCount);
  if (index < 0 || n < 0 || n > count - index) QV_RAISE_RETURN(kErrBadArgument, index);
  const int32_t tail = count - index - n;
  if (n > 0 && tail > 0) {
    uint8_t* at = Block() + index * elementSize;
    MemMove(at, at + n * elementSize, tail * elementSize);
  }
  SetSize(count - n);
}

void CArray::MoveElements(int32_t dst, int32_t src, int32_t n) {
  if (n == 0 || dst == src) return;
  // The source range is held to the elements in use as well as the destination, so that a move
  // never reads past them.
  if (n < 0 || src < 0 || src > count || n > count - src || dst < 0 || n > count - dst) {
    QV_RAISE_RETURN(kErrBadArgument, n);
  }
  uint8_t* block = Block();
  MemMove(block + dst * elementSize, block + src * elementSize, n * elementSize);
}

void CArray::Lock() {
  if (lockCount >= kMaxLocks) QV_RAISE_RETURN(kErrBadArgument, lockCount);
  if (++lockCount == 1 && data) MemLock(data);
}

void CArray::Unlock() {
  if (lockCount <= 0) QV_RAISE_RETURN(kErrBadArgument, lockCount);
  if (--lockCount == 0 && data) MemUnlock(data);
}

static int32_t CompareInt32(const void* key, const void* element, void*) {
  const int32_t a = *static_cast<const int32_t*>(key);
  const int32_t b = *static_cast<const int32_t*>(element);
  return a > b ? 1 : (a < b ? -1 : 0);
}

// lo := 0, hi := count - 1, halving until the key is found at mid or lo passes hi; not found,
// lo is where the key would be inserted.
static int32_t SearchSorted(const uint8_t* block, int32_t count, int32_t elementSize,
                            const void* key, ArrayCompare compare, void* context, int32_t* index) {
  int32_t lo = 0;
  int32_t hi = count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t r = compare(key, block + mid * elementSize, context);
    if (r == 0) {
      *index = mid;
      return 1;
    }
    if (r > 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  *index = lo;
  return 0;
}

int32_t CArray::BinarySearch(int32_t* outIndex, const void* key, ArrayCompare compare,
                             void* context) {
  TLockGuard<CArray> lock(*this);
  int32_t index = 0;
  const int32_t found = SearchSorted(Block(), count, elementSize, key,
                                     compare ? compare : CompareInt32, context, &index);
  if (outIndex) *outIndex = index;
  return found;
}

void CArray::ForEach(ArrayVisit visit, void* context) {
  TLockGuard<CArray> lock(*this);
  for (int32_t i = 0; i < count; i++) {
    if (!visit(Block() + i * elementSize, context)) break;
  }
}

// The short header whose two 16-bit halves spell the marker would read back as a long header.
static bool NeedsLongHeader(int32_t count, int32_t elementSize) {
  return count >= 65536 || elementSize >= 65536 ||
         (static_cast<uint32_t>(count) | static_cast<uint32_t>(elementSize) << 16) ==
             CArray::kLongHeaderMarker;
}

void WriteArrayHeader(Stream& stream, int32_t count, int32_t elementSize) {
  if (NeedsLongHeader(count, elementSize)) {
    stream.WriteInt32(static_cast<int32_t>(CArray::kLongHeaderMarker));
    stream.WriteInt32(1);
    stream.WriteInt32(count);
    stream.WriteInt32(elementSize);
  } else {
    stream.WriteInt16(static_cast<int16_t>(count));
    stream.WriteInt16(static_cast<int16_t>(elementSize));
  }
}

bool ReadArrayHeader(Stream& stream, int32_t* count, int32_t* elementSize) {
  if (static_cast<uint32_t>(stream.PeekInt32()) == CArray::kLongHeaderMarker) {
    stream.ReadInt32();  // marker
    stream.ReadInt32();  // version, not checked
    *count = stream.ReadInt32();
    *elementSize = stream.ReadInt32();
  } else {
    *count = static_cast<uint16_t>(stream.ReadInt16());
    *elementSize = static_cast<uint16_t>(stream.ReadInt16());
  }
  if (*count < 0 || *elementSize < 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, *count, false);
  return true;
}

int32_t BytesLeft(Stream& stream) {
  const int32_t left = stream.Size() - stream.Tell();
  return left > 0 ? left : 0;
}

void CArray::WriteTo(Stream& stream) {
  WriteArrayHeader(stream, count, elementSize);
  if (!data) return;
  TLockGuard<CArray> lock(*this);
  stream.Write(Block(), count * elementSize);
}

void CArray::ReadFrom(Stream& stream) {
  int32_t newCount = 0;
  int32_t newSize = 0;
  if (!ReadArrayHeader(stream, &newCount, &newSize)) return;
  // A damaged header must not size the array beyond what 32 bits or the stream can hold.
  if (!ProductFits(newCount, newSize)) QV_RAISE_RETURN(kErrBadArgument, newCount);
  if (newCount * newSize > BytesLeft(stream)) QV_RAISE_RETURN(kErrBadArgument, newCount);
  if (lockCount != 0) QV_RAISE_RETURN(kErrBadArgument, lockCount);
  if (newSize != elementSize) {
    // The capacity counts elements: restate it in the new size so that the handle's bytes
    // bound it, whatever the old element size was.
    capacity = newSize > 0 ? capacity * elementSize / newSize : 0;
    if (count > capacity) count = capacity;
    elementSize = newSize;
  }
  SetSize(newCount);
  if (!data || count != newCount) return;
  TLockGuard<CArray> lock(*this);
  stream.Read(Block(), count * elementSize);
}

// CArray: the growable array of equal-sized elements in one movable memory handle, the base of
// the other containers, streamable under the class name "CArray".
#pragma once

#include "umem.h"
#include "ustrmobj.h"

// compare(key, element, context): negative, 0 or positive as the key sorts before, with or
// after the element.
typedef int32_t (*ArrayCompare)(const void* key, const void* element, void* context);
// Called for each element in index order; a zero result stops the walk.
typedef int32_t (*ArrayVisit)(void* element, void* context);

class CArray : public StreamableObject {
 public:
  static const int32_t kMaxLocks = 15;
  // The first word of the long stream header, written from 65536 elements on.
  static const uint32_t kLongHeaderMarker = 0xA0434320u;

  explicit CArray(int32_t elementSize);
  CArray(const CArray&) = delete;
  CArray& operator=(const CArray&) = delete;
  // Frees the handle but not what the elements describe; 1008 when it was still locked,
  // raised once the handle is gone.
  ~CArray();

  // Slot 0: an array destroyed while locked is destroyed and freed all the same, and the 1008
  // is raised after that, so that neither the array nor its handle is lost.
  void Dispose(uint32_t flags) override;
  QV_CLASS_NAME("CArray", StreamableObject)
  void ReadFrom(Stream& stream) override;
  void WriteTo(Stream& stream) override;

  int32_t Count() const { return count; }
  int32_t ElementSize() const { return elementSize; }

  // The element's address, valid only while the array is locked (the block moves on resizes);
  // null when an error hook accepted the 1008 for an index outside 0..Count - 1.
  void* ElementAt(int32_t index) const;
  // Grows to twice the request once there is a capacity; shrinking and the first allocation
  // are exact. New elements are not cleared. 1008 while locked.
  void SetSize(int32_t newCount);
  // Opens n elements at index (index = Count appends) and answers the first of them; null
  // when an error hook accepted a refusal, the array then unchanged.
  void* InsertAt(int32_t index, int32_t n) {
    // Appending within the capacity only counts the new elements: kept inline, since it is
    // how arrays are filled.
    if (index == count && n >= 0 && n <= capacity - count && lockCount == 0) {
      uint8_t* at = Block() + count * elementSize;
      count += n;
      return at;
    }
    return InsertMoving(index, n);
  }
  void RemoveAt(int32_t index, int32_t n);
  // Moves n elements from src to dst inside the array; the ranges may overlap.
  void MoveElements(int32_t dst, int32_t src, int32_t n);

  // At most 15 nested locks; the handle is locked exactly while lockCount > 0.
  void Lock();
  void Unlock();
  int32_t LockCount() const { return lockCount; }

  // On an array sorted by compare (null: signed 32-bit elements). True when found; outIndex
  // receives the index found or else the index at which the key would be inserted.
  int32_t BinarySearch(int32_t* outIndex, const void* key, ArrayCompare compare, void* context);
  void ForEach(ArrayVisit visit, void* context);

  // The elements' current address (null without a handle). Unless the array is locked it is
  // valid only until the next allocation that may move the block.
  uint8_t* Block() const { return data ? static_cast<uint8_t*>(*data) : nullptr; }

  // Heap instances come from the memory manager's object heaps.
  static void* operator new(size_t size) { return MemAllocObject(static_cast<int32_t>(size)); }
  static void* operator new(size_t, void* place) { return place; }
  static void operator delete(void* address) { MemFree(address); }
  static void operator delete(void*, void*) {}

  MemHandle data;
  int32_t elementSize;
  int32_t count;
  int32_t capacity;
  int32_t lockCount;

 private:
  void* InsertMoving(int32_t index, int32_t n);
  bool Resize(int32_t newCapacity);
};

static_assert(sizeof(CArray) == 32, "UnwindObject, data, elementSize, count, capacity, lockCount");

// The array header of the stream form: the short form (16-bit count and element size) or, from
// 65536 elements on, the long form (marker, version 1, 32-bit count and element size).
void WriteArrayHeader(Stream& stream, int32_t count, int32_t elementSize);
// Reads either form; 1008 for a negative count or element size (false when an error hook
// accepted it).
bool ReadArrayHeader(Stream& stream, int32_t* count, int32_t* elementSize);
// The bytes left to read in the stream, as far as it can tell (its size less the position).
int32_t BytesLeft(Stream& stream);

// CList: an ordered list of pointers to framework objects, streamable under the class name
// "CList" with each of its objects written by class name.
#pragma once

#include "carray.h"

class CList : public StreamableObject {
 public:
  CList() : items(sizeof(RootObject*)) {}
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;
  // Frees the pointer array; the objects stay alive (DeleteAll destroys them).
  ~CList() = default;

  QV_DESTROYING_DTOR(CList)
  QV_CLASS_NAME("CList", StreamableObject)
  void ReadFrom(Stream& stream) override;
  void WriteTo(Stream& stream) override;
  // Appends the pointer and answers its index (-1 when an error hook accepted a refusal).
  virtual int32_t Add(RootObject* object);  // slot 8
  // Takes the last occurrence of the pointer out of the list without destroying the object;
  // answers its former index, or -1 when the pointer is not in the list.
  virtual int32_t Remove(RootObject* object);  // slot 9
  // The index of the last element equal to the pointer, or -1.
  virtual int32_t IndexOf(RootObject* object);  // slot 10

  // Destroys the objects from the last to the first and leaves the list empty.
  void DeleteAll();
  void DeleteAllAndSelf();

  int32_t Count() const { return items.Count(); }
  // The pointer at index; 1008 outside 0..Count - 1 (null when an error hook accepted it).
  RootObject* At(int32_t index) const {
    RootObject* const* place = static_cast<RootObject* const*>(items.ElementAt(index));
    return place ? *place : nullptr;
  }

  // Heap instances come from the memory manager's object heaps.
  static void* operator new(size_t size) { return MemAllocObject(static_cast<int32_t>(size)); }
  static void* operator new(size_t, void* place) { return place; }
  static void operator delete(void* address) { MemFree(address); }
  static void operator delete(void*, void*) {}

  CArray items;
};

static_assert(sizeof(CList) == 12 + sizeof(CArray), "UnwindObject, items");

// Registers "CArray" and "CList" with the streamable-class registry; a start-up step.
void StartContainerRegistrations();

// Owned item vectors: ItemVector keeps pointers to items it created and destroys them; IntVector
// and StringVector are its two named, streamable instances.
#pragma once

#include "carray.h"
#include "cstring.h"

#include <new>

// The core of every item vector: the pointer array, the stream form and the item slots. The
// item type lives in TItemVector, which creates and destroys the items.
class ItemVector : public StreamableObject {
 public:
  typedef void* (*NewItemFunc)();
  typedef void (*DeleteItemFunc)(void* item);

  ItemVector() : items(sizeof(void*)) {}
  ItemVector(const ItemVector&) = delete;
  ItemVector& operator=(const ItemVector&) = delete;
  ~ItemVector() = default;

  QV_DESTROYING_DTOR(ItemVector)
  // A 32-bit count, then WriteItem for each item in index order.
  void WriteTo(Stream& stream) override;
  // An item type without a stream form refuses with 1008; plain records (TItemVector with
  // PlainItems) are read and written as their bytes stand.
  virtual void ReadItem(Stream& stream, void* item);   // slot 8
  virtual void WriteItem(Stream& stream, void* item);  // slot 9

  int32_t Count() const { return items.Count(); }
  // The item pointer held at index; 1008 outside 0..Count - 1 (null when an error hook
  // accepted it).
  void* ItemAt(int32_t index) const {
    void* const* place = static_cast<void* const*>(items.ElementAt(index));
    return place ? *place : nullptr;
  }

  CArray items;

 protected:
  // Opens n places at index and fills each with a new item; a place that could not receive
  // an item is removed again before the error passes on. Answers the first new item (null for
  // no items, or when an error hook accepted a refusal and nothing was inserted).
  void* InsertItemsWith(int32_t index, int32_t n, NewItemFunc newItem);
  // Destroys the items from index to index + n - 1 and removes their places.
  void RemoveItemsWith(int32_t index, int32_t n, DeleteItemFunc deleteItem);
  // Destroys every item; the places stay, so this is for the destructor only.
  void DeleteItemsWith(DeleteItemFunc deleteItem);
  // The stream form's reader: a 32-bit count, then count times a new item at the end filled by
  // ReadItem. Items already held stay in front; those made before a failure stay too.
  void ReadItemsWith(Stream& stream, NewItemFunc newItem);
  // The stream form of a plain record: its size bytes, unchanged.
  static void ReadRawItem(Stream& stream, void* item, int32_t size);
  static void WriteRawItem(Stream& stream, const void* item, int32_t size);
};

static_assert(sizeof(ItemVector) == 12 + sizeof(CArray), "UnwindObject, items");

// Items that are framework objects: built with their class's new, destroyed through slot 0.
template <typename Item>
struct ObjectItems {
  static const bool kRawStreamForm = false;
  static void* New() { return new Item(); }
  static void Delete(void* item) { static_cast<Item*>(item)->Dispose(1); }
};

// Plain records: a block of the memory manager, holding whatever it held until set.
template <typename Item>
struct PlainItems {
  static const bool kRawStreamForm = true;
  static void* New() { return MemAlloc(sizeof(Item)); }
  static void Delete(void* item) { MemFree(item); }
};

// Records with a constructor and destructor but no virtual table of their own: a block of the
// memory manager, constructed in place.
template <typename Item>
struct RecordItems {
  static const bool kRawStreamForm = false;
  static void* New() {
    void* block = MemAlloc(sizeof(Item));
    return ::new (block) Item();
  }
  static void Delete(void* item) {
    static_cast<Item*>(item)->~Item();
    MemFree(item);
  }
};

template <typename Item, typename Items = ObjectItems<Item>>
class TItemVector : public ItemVector {
 public:
  TItemVector() = default;
  ~TItemVector() { DeleteItemsWith(Items::Delete); }

  QV_DESTROYING_DTOR(TItemVector)
  void ReadFrom(Stream& stream) override { ReadItemsWith(stream, Items::New); }
  void ReadItem(Stream& stream, void* item) override {
    if (Items::kRawStreamForm) {
      ReadRawItem(stream, item, static_cast<int32_t>(sizeof(Item)));
    } else {
      ItemVector::ReadItem(stream, item);
    }
  }
  void WriteItem(Stream& stream, void* item) override {
    if (Items::kRawStreamForm) {
      WriteRawItem(stream, item, static_cast<int32_t>(sizeof(Item)));
    } else {
      ItemVector::WriteItem(stream, item);
    }
  }

  Item* ItemAt(int32_t index) const { return static_cast<Item*>(ItemVector::ItemAt(index)); }
  // index = Count appends; answers the first new item (null when n is 0).
  Item* InsertItems(int32_t index, int32_t n) {
    return static_cast<Item*>(InsertItemsWith(index, n, Items::New));
  }
  void RemoveItems(int32_t index, int32_t n) { RemoveItemsWith(index, n, Items::Delete); }
};

class IntVector : public TItemVector<int32_t, PlainItems<int32_t>> {
 public:
  QV_DESTROYING_DTOR(IntVector)
  QV_CLASS_NAME("IntVector", StreamableObject)
  void ReadItem(Stream& stream, void* item) override;
  void WriteItem(Stream& stream, void* item) override;
};

class StringVector : public TItemVector<CString> {
 public:
  QV_DESTROYING_DTOR(StringVector)
  QV_CLASS_NAME("StringVector", StreamableObject)
  void ReadItem(Stream& stream, void* item) override;
  void WriteItem(Stream& stream, void* item) override;
};

// Registers "IntVector" and "StringVector" with the streamable-class registry; the last
// start-up step.
void StartVectorRegistrations();

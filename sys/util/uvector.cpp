// Item vectors: owned items behind a CArray of pointers, and their stream forms.
#include "uvector.h"

#include "uguard.h"
#include "uraise.h"
#include "ustream.h"

static const char kModule[] = ".\\uvector";

void ItemVector::ReadItem(Stream&, void*) { QV_RAISE(kErrBadArgument, 0); }

void ItemVector::WriteItem(Stream&, void*) { QV_RAISE(kErrBadArgument, 0); }

void ItemVector::ReadRawItem(Stream& stream, void* item, int32_t size) {
  stream.Read(static_cast<uint8_t*>(item), size);
}

void ItemVector::WriteRawItem(Stream& stream, const void* item, int32_t size) {
  stream.Write(static_cast<const uint8_t*>(item), size);
}

void* ItemVector::InsertItemsWith(int32_t index, int32_t n, NewItemFunc newItem) {
  // A refusal that an error hook accepted opens no places, and none may be filled.
  if (!items.InsertAt(index, n) || n == 0) return nullptr;
  volatile int32_t made = 0;
  QV_TRY(frame) {
    TLockGuard<CArray> lock(items);
    void** places = static_cast<void**>(items.ElementAt(index));
    while (made < n) {
      places[made] = newItem();
      made = made + 1;
    }
  } QV_ON_ERROR(frame) {
    // Unwinding has unlocked the places. The vector never holds a place without an item.
    items.RemoveAt(index + made, n - made);
  }
  QV_END_TRY(frame);
  return ItemAt(index);
}

void ItemVector::RemoveItemsWith(int32_t index, int32_t n, DeleteItemFunc deleteItem) {
  if (index < 0 || n < 0 || n > Count() - index) QV_RAISE_RETURN(kErrBadArgument, index);
  // Last to first, each place removed with its item, so that an item whose destruction raises
  // leaves no place behind that points to freed memory.
  for (int32_t i = index + n - 1; i >= index; i--) {
    void* item = ItemVector::ItemAt(i);
    items.RemoveAt(i, 1);
    deleteItem(item);
  }
}

void ItemVector::DeleteItemsWith(DeleteItemFunc deleteItem) {
  for (int32_t i = Count() - 1; i >= 0; i--) deleteItem(ItemVector::ItemAt(i));
}

void ItemVector::ReadItemsWith(Stream& stream, NewItemFunc newItem) {
  const int32_t n = stream.ReadInt32();
  if (n < 0) QV_RAISE(kErrBadArgument, n);
  for (int32_t i = 0; i < n; i++) {
    void* item = InsertItemsWith(Count(), 1, newItem);
    if (!item) return;  // refused, and an error hook accepted the refusal
    ReadItem(stream, item);
  }
}

void ItemVector::WriteTo(Stream& stream) {
  const int32_t n = Count();
  stream.WriteInt32(n);
  for (int32_t i = 0; i < n; i++) WriteItem(stream, ItemVector::ItemAt(i));
}

void IntVector::ReadItem(Stream& stream, void* item) {
  *static_cast<int32_t*>(item) = stream.ReadInt32();
}

void IntVector::WriteItem(Stream& stream, void* item) {
  stream.WriteInt32(*static_cast<int32_t*>(item));
}

void StringVector::ReadItem(Stream& stream, void* item) {
  ReadString(stream, *static_cast<CString*>(item));
}

void StringVector::WriteItem(Stream& stream, void* item) {
  WriteString(stream, *static_cast<CString*>(item));
}

static StreamableObject* NewIntVector() { return new IntVector(); }
static StreamableObject* NewStringVector() { return new StringVector(); }

void StartVectorRegistrations() {
  RegisterStreamable("IntVector", NewIntVector);
  RegisterStreamable("StringVector", NewStringVector);
}

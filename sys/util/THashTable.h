// THashTable: CString keys to values by open addressing over a fixed prime number of slots,
// with a linear probe that never wraps; keys match ignoring case.
#pragma once

#include "carray.h"
#include "cstring.h"
#include "ucollate.h"
#include "ustream.h"
#include "uvector.h"

// The first prime of the size list above 2 x expected; 1019 when there is none (the largest
// when an error hook accepted it).
int32_t HashTableSize(int32_t expected);
// The key's first slot: a 16-bit hash up to 65534 slots, a 32-bit hash above.
int32_t HashBucket(const CString& key, int32_t bucketCount);
// HashBucket, and in the same walk over the key its MatchTag.
int32_t HashBucketAndTag(const CString& key, int32_t bucketCount, uint32_t* tag);
// Keys match when they compare equal ignoring case in the current locale.
bool HashKeysMatch(const CString& a, const CString& b);
// 1019: an insertion whose probe ran past the last slot.
void RaiseHashTableFull(int32_t bucketCount);
// 1008: the empty key, which marks free slots, cannot be stored.
void RaiseEmptyHashKey();
// A slot count read from a stream: one the constructor could have chosen, and, for a table
// that already holds entries, its own; 1008 otherwise (false when an error hook accepted it).
bool CheckStoredBucketCount(int32_t stored, int32_t current, int32_t entryCount);

template <typename Value>
struct HashEntry {
  CString key;  // empty: a free slot
  Value value;
};

// The owning pointer array of a table: slot i is entry i, each entry a block of its own.
template <typename Value>
using HashEntries = TItemVector<HashEntry<Value>, RecordItems<HashEntry<Value>>>;

template <typename Value>
class THashTable : public StreamableObject {
 public:
  explicit THashTable(int32_t expected)
      : bucketCount(HashTableSize(expected)), tags(sizeof(uint32_t)) {}
  THashTable(const THashTable&) = delete;
  THashTable& operator=(const THashTable&) = delete;
  ~THashTable() = default;

  QV_DESTROYING_DTOR(THashTable)
  void ReadFrom(Stream& stream) override;
  void WriteTo(Stream& stream) override;
  virtual void ReadItem(Stream& stream, void* item);   // slot 8: one value, its raw bytes
  virtual void WriteItem(Stream& stream, void* item);  // slot 9

  // Inserts or replaces; the entry takes this spelling of the key. An empty key marks a free
  // slot and cannot be stored (1008). A refused allocation leaves the table as it was.
  void Set(const CString& key, Value value);
  // True and the value when the key is present; false, value untouched, when absent.
  int32_t Lookup(const CString& key, Value& value) const;
  int32_t Lookup(const CString& key, Value* value) const;

  int32_t BucketCount() const { return bucketCount; }
  // Length of the entry array: one past the highest slot used so far.
  int32_t SlotsInUse() const { return entries.Count(); }
  // The probe steps a lookup of the key takes (1 when it stops at its own bucket).
  int32_t ProbeLength(const CString& key) const;

  HashEntries<Value> entries;
  int32_t bucketCount;

 private:
  // Beside the entries, one MatchTag per slot (kFreeTag for a free one), so that a walk passes
  // most keys that cannot match without reading them.
  static const uint32_t kFreeTag = 0;
  CArray tags;

  static const int32_t kAbsent = -1;
  // Walks from the key's bucket towards the end, never wrapping: answers the slot whose key
  // matches, or kAbsent with *stop at the free slot that ended the walk or at the end of the
  // array. *steps counts the slots looked at, the last one included.
  int32_t Probe(const CString& key, int32_t* stop, int32_t* steps) const;
  void LengthenTo(int32_t length);
};

template <typename Value>
int32_t THashTable<Value>::Probe(const CString& key, int32_t* stop, int32_t* steps) const {
  const int32_t n = entries.Count();
  uint32_t keyTag = kAnyMatchTag;
  const int32_t first = HashBucketAndTag(key, bucketCount, &keyTag);
  int32_t i = first;
  int32_t found = kAbsent;
  // Read without locking: nothing in the walk allocates, so the pointer array cannot move.
  HashEntry<Value>* const* slots =
      n > 0 ? reinterpret_cast<HashEntry<Value>* const*>(entries.items.Block()) : nullptr;
  uint32_t* const tagOf =
      n > 0 && tags.Count() == n ? reinterpret_cast<uint32_t*>(tags.Block()) : nullptr;
  for (; i < n; i++) {
    if (tagOf) {
      // A free slot ends the walk; a key whose tag differs cannot match.
      const uint32_t tag = tagOf[i];
      if (tag == kFreeTag) break;
      if (tag != keyTag && tag != kAnyMatchTag && keyTag != kAnyMatchTag) continue;
    }
    const CString& held = slots[i]->key;
    // An empty entry is free: it ends the walk and never matches, not even an empty key.
    if (held.IsEmpty()) break;
    if (HashKeysMatch(held, key)) {
      found = i;
      break;
    }
    // A key set before the weights were measured gets its tag once they are (the key's own
    // tag says so); only the tags change, never an answer.
    if (tagOf && tagOf[i] == kAnyMatchTag && keyTag != kAnyMatchTag) {
      tagOf[i] = MatchTag(held.CStr());
    }
  }
  *stop = i;
  if (steps) *steps = i - first + 1;
  return found;
}

template <typename Value>
void THashTable<Value>::Set(const CString& key, Value value) {
  if (key.IsEmpty()) {
    RaiseEmptyHashKey();
    return;
  }
  int32_t slot = 0;
  if (Probe(key, &slot, nullptr) == kAbsent && slot >= entries.Count()) {
    // The walk ran past the array: lengthen it up to the slot, unless it has all its slots.
    if (entries.Count() >= bucketCount) {
      RaiseHashTableFull(bucketCount);
      return;
    }
    LengthenTo(slot + 1);
    if (slot >= entries.Count()) return;  // refused, and an error hook accepted the refusal
  }
  HashEntry<Value>* entry = entries.ItemAt(slot);
  entry->key = key;
  entry->value = value;
  if (tags.Count() == entries.Count()) {
    reinterpret_cast<uint32_t*>(tags.Block())[slot] = MatchTag(key.CStr());
  }
}

// All the empty entries or none: entries made before a refused one are taken out again, and
// their tags, so a failed Set leaves the table as it was. The tags grow first.
template <typename Value>
void THashTable<Value>::LengthenTo(int32_t length) {
  const volatile int32_t before = entries.Count();
  tags.SetSize(length);
  if (tags.Count() != length) return;  // refused, and an error hook accepted the refusal
  uint32_t* const fresh = reinterpret_cast<uint32_t*>(tags.Block()) + before;
  for (int32_t i = 0; i < length - before; i++) fresh[i] = kFreeTag;
  QV_TRY(frame) {
    entries.InsertItems(before, length - before);
  } QV_ON_ERROR(frame) {
    entries.RemoveItems(before, entries.Count() - before);
    tags.SetSize(before);
  }
  QV_END_TRY(frame);
  if (entries.Count() != length) tags.SetSize(entries.Count());
}

template <typename Value>
int32_t THashTable<Value>::Lookup(const CString& key, Value& value) const {
  if (key.IsEmpty()) return 0;
  int32_t stop = 0;
  const int32_t slot = Probe(key, &stop, nullptr);
  if (slot == kAbsent) return 0;
  value = entries.ItemAt(slot)->value;
  return 1;
}

template <typename Value>
int32_t THashTable<Value>::Lookup(const CString& key, Value* value) const {
  Value found;
  if (!Lookup(key, found)) return 0;
  if (value) *value = found;
  return 1;
}

template <typename Value>
int32_t THashTable<Value>::ProbeLength(const CString& key) const {
  int32_t stop = 0;
  int32_t steps = 0;
  if (!key.IsEmpty()) Probe(key, &stop, &steps);
  return steps;
}

template <typename Value>
void THashTable<Value>::ReadItem(Stream& stream, void* item) {
  stream.Read(static_cast<uint8_t*>(item), sizeof(Value));
}

template <typename Value>
void THashTable<Value>::WriteItem(Stream& stream, void* item) {
  stream.Write(static_cast<const uint8_t*>(item), sizeof(Value));
}

template <typename Value>
void THashTable<Value>::WriteTo(Stream& stream) {
  stream.WriteInt32(bucketCount);
  for (int32_t i = 0; i < entries.Count(); i++) {
    HashEntry<Value>* entry = entries.ItemAt(i);
    if (entry->key.IsEmpty()) continue;
    WriteString(stream, entry->key);
    WriteItem(stream, &entry->value);
  }
  WriteString(stream, CString());  // the end mark
}

template <typename Value>
void THashTable<Value>::ReadFrom(Stream& stream) {
  const int32_t stored = stream.ReadInt32();
  if (!CheckStoredBucketCount(stored, bucketCount, entries.Count())) return;
  bucketCount = stored;
  CString key;
  for (;;) {
    ReadString(stream, key);
    if (key.IsEmpty()) break;
    Value value;
    ReadItem(stream, &value);
    Set(key, value);
  }
}

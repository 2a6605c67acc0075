// The non-template parts of THashTable: the size list, the two key hashes and key matching.
#include "THashTable.h"

#include "ucollate.h"
#include "uraise.h"

static const char kModule[] = ".\\THashTable";

static const int32_t kSizes[] = {17,     37,     53,     67,     83,    97,    113,   131,   257,
                                 389,    521,    641,    769,    907,   1031,  2053,  3079,  4099,
                                 5147,   6151,   7177,   8209,   12289, 16411, 20483, 24593, 28687,
                                 32771,  40961,  49157,  57347,  65537, 73751, 81929, 90121, 98317,
                                 102407, 110597, 118787, 126989, 131101};

static_assert(sizeof(kSizes) / sizeof(kSizes[0]) == 41, "the size list holds 41 primes");

// Up to this many slots the hash is taken in 16 bits.
static const int32_t kLargest16BitTable = 65534;

int32_t HashTableSize(int32_t expected) {
  const int64_t wanted = 2 * static_cast<int64_t>(expected);
  for (int32_t size : kSizes) {
    if (size > wanted) return size;
  }
  // When an error hook accepts the refusal the table still needs a slot count to divide by.
  const int32_t largest = kSizes[sizeof(kSizes) / sizeof(kSizes[0]) - 1];
  QV_RAISE_RETURN_VALUE(kErrHashTable, expected, largest);
}

// Each byte is taken as a signed 8-bit value and sign-extended before it is mixed in.
int32_t HashBucket(const CString& key, int32_t bucketCount) {
  const char* text = key.CStr();
  if (bucketCount <= kLargest16BitTable) {
    uint32_t h = 0;
    for (const char* p = text; *p; p++) {
      h = ((h << 2) | (h >> 14)) & 0xFFFF;
      h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p))) & 0xFFFF;
    }
    return static_cast<int32_t>(h % static_cast<uint32_t>(bucketCount));
  }
  uint32_t h = 0;
  for (const char* p = text; *p; p++) {
    h = (h << 2) | (h >> 30);
    h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
  }
  return static_cast<int32_t>(h % static_cast<uint32_t>(bucketCount));
}

int32_t HashBucketAndTag(const CString& key, int32_t bucketCount, uint32_t* tag) {
  const uint16_t* const weights = MeasuredMatchWeights(0);
  if (!weights) {
    *tag = kAnyMatchTag;
    return HashBucket(key, bucketCount);
  }
  const char* text = key.CStr();
  uint32_t t = kTagStart;
  uint32_t h = 0;
  if (bucketCount <= kLargest16BitTable) {
    for (const char* p = text; *p; p++) {
      h = ((h << 2) | (h >> 14)) & 0xFFFF;
      h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p))) & 0xFFFF;
      t = TagStep(t, static_cast<unsigned char>(*p), weights);
    }
  } else {
    for (const char* p = text; *p; p++) {
      h = (h << 2) | (h >> 30);
      h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
      t = TagStep(t, static_cast<unsigned char>(*p), weights);
    }
  }
  *tag = TagEnd(t);
  return static_cast<int32_t>(h % static_cast<uint32_t>(bucketCount));
}

bool HashKeysMatch(const CString& a, const CString& b) {
  // Identical texts compare equal in every locale; most others are decided by the locale's
  // weights of their characters, and only the rest goes to the system's comparison.
  return a.rep == b.rep || TextsMatchNoCase(a.CStr(), b.CStr(), 0);
}

void RaiseHashTableFull(int32_t bucketCount) { QV_RAISE(kErrHashTable, bucketCount); }

void RaiseEmptyHashKey() { QV_RAISE(kErrBadArgument, 0); }

bool CheckStoredBucketCount(int32_t stored, int32_t current, int32_t entryCount) {
  bool listed = false;
  for (int32_t size : kSizes) listed = listed || size == stored;
  // Entries already held were placed by the current count; under another they could not be
  // found again.
  if (!listed || (entryCount > 0 && stored != current)) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, stored, false);
  }
  return true;
}

// The directory table: interning folder components, composing folder and path texts.
#include "udirmgr.h"

#include "udatamgr.h"
#include "uguard.h"
#include "umem.h"
#include "uobjreg.h"
#include "uraise.h"

#include <string.h>

static const char kModule[] = ".\\udirmgr";

// No id is negative, so the first composition always builds its prefix.
static const int32_t kNoCachedDirectory = -1;

// The index's first size, and the share of its cells in use that makes it grow (one half: a
// miss then probes about two cells).
static const int32_t kIndexMinimumSize = 16;

DirectoryMgr::DirectoryMgr()
    : prefixLength(0),
      cachedDirectory(kNoCachedDirectory),
      cachedDrive(0),
      indexCells(nullptr),
      indexSize(0),
      indexedCount(0) {}

DirectoryMgr::~DirectoryMgr() {
  AppContext* context = GetContext(0);
  DirectoryMgrHolder* holder =
      context ? static_cast<DirectoryMgrHolder*>(context->slots[kSlotDirectoryMgr]) : nullptr;
  if (holder && holder->manager == this) holder->manager = nullptr;
  MemFree(indexCells);
}

// Zero-initialised: no manager until the first path operation needs one.
static DirectoryMgrHolder gHolder;

void StartDirectoryMgrHolder() { InstallService(kSlotDirectoryMgr, &gHolder); }

DirectoryMgr* DirectoryMgr::Instance() {
  DirectoryMgrHolder* holder = GetServiceAs<DirectoryMgrHolder>(kSlotDirectoryMgr);
  if (!holder) {
    // A context built without this module's start-up steps: the module's own holder serves.
    holder = &gHolder;
    SetService(kSlotDirectoryMgr, holder);
  }
  if (holder->manager) return holder->manager;
  DirectoryMgr* const created = new DirectoryMgr();
  holder->manager = created;
  QV_TRY(frame) {
    RegisterObject(created);
  } QV_ON_ERROR(frame) {
    // A full registry would never destroy it; the destructor empties the holder again.
    created->Destroy();
  }
  QV_END_TRY(frame);
  return created;
}

static char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the entry's name is exactly the `length` bytes of `text`, ignoring ASCII case.
static bool SameComponent(const CString& entryName, const char* text, int32_t length) {
  const char* name = entryName.CStr();
  for (int32_t i = 0; i < length; i++) {
    if (name[i] == '\0') return false;
    if (AsciiUpper(name[i]) != AsciiUpper(text[i])) return false;
  }
  return name[length] == '\0';
}

// The index's hash of (drive, parent, name): FNV-1a over the name in ASCII capitals, so that the
// names SameComponent takes as equal hash alike, with the drive and the parent mixed in.
static uint32_t EntryHash(int16_t drive, int32_t parent, const char* text, int32_t length) {
  uint32_t hash = 2166136261u;
  for (int32_t i = 0; i < length; i++) {
    hash = (hash ^ static_cast<uint8_t>(AsciiUpper(text[i]))) * 16777619u;
  }
  hash ^= static_cast<uint32_t>(parent) * 0x9E3779B1u;
  hash ^= static_cast<uint32_t>(static_cast<uint16_t>(drive)) * 0x85EBCA77u;
  // The low bits pick the cell: let every bit of the sum reach them.
  hash ^= hash >> 16;
  hash *= 0x7FEB352Du;
  hash ^= hash >> 15;
  return hash;
}

// Puts entry `id` into `cells` (a power-of-two `size`, with a free cell), in the place of an equal
// older entry if there is one: the newest of equal entries answers, as in the scan.
static void IndexEntry(int32_t* cells, int32_t size, PathName* const* items, int32_t id) {
  const PathName& entry = *items[id];
  const uint32_t mask = static_cast<uint32_t>(size) - 1;
  uint32_t at = EntryHash(entry.drive, entry.directory, entry.name.CStr(), entry.name.Length());
  for (;; at++) {
    int32_t& cell = cells[at & mask];
    if (cell != 0) {
      const PathName& other = *items[cell];
      if (other.directory != entry.directory || other.drive != entry.drive ||
          !SameComponent(other.name, entry.name.CStr(), entry.name.Length())) {
        continue;
      }
    }
    cell = id;
    return;
  }
}

int32_t DirectoryMgr::ScanSpan(int16_t drive, int32_t parent, const char* text,
                               int32_t length) const {
  if (length == 0) return parent;
  // The comparisons allocate nothing, so the block cannot move during the scan.
  PathName* const* items = reinterpret_cast<PathName* const*>(entries.items.Block());
  // Entry 0, the root placeholder, never matches a name; a negative parent stops there too.
  const int32_t stop = parent > 0 ? parent : 0;
  for (int32_t id = Count() - 1; id > stop; id--) {
    const PathName& entry = *items[id];
    if (entry.directory == parent && entry.drive == drive &&
        SameComponent(entry.name, text, length)) {
      return id;
    }
  }
  return -1;
}

// Every entry with this parent lies above it (Add takes only parents already in the table), so
// the index, which holds each key's newest entry, answers what the scan down to parent + 1 would.
int32_t DirectoryMgr::FindSpan(int16_t drive, int32_t parent, const char* text,
                               int32_t length) const {
  if (length == 0) return parent;
  if (indexSize == 0 || indexedCount != Count()) return ScanSpan(drive, parent, text, length);
  PathName* const* items = reinterpret_cast<PathName* const*>(entries.items.Block());
  const uint32_t mask = static_cast<uint32_t>(indexSize) - 1;
  for (uint32_t at = EntryHash(drive, parent, text, length);; at++) {
    const int32_t id = indexCells[at & mask];
    if (id == 0) return -1;
    const PathName& entry = *items[id];
    if (entry.directory == parent && entry.drive == drive &&
        SameComponent(entry.name, text, length)) {
      return id;
    }
  }
}

int32_t DirectoryMgr::Find(int16_t drive, int32_t parent, const CString& name) const {
  return FindSpan(drive, parent, name.CStr(), name.Length());
}

int32_t DirectoryMgr::ScanFind(int16_t drive, int32_t parent, const CString& name) const {
  return ScanSpan(drive, parent, name.CStr(), name.Length());
}

// The index size for `entryCount` entries (the placeholder included): the present size while
// it has room and accounts for every entry, else the next that keeps half of the cells free.
int32_t DirectoryMgr::IndexSizeFor(int32_t entryCount) const {
  if (entryCount * 2 <= indexSize && indexedCount == Count()) return indexSize;
  int32_t size = indexSize > 0 ? indexSize : kIndexMinimumSize;
  while (size < entryCount * 2) size *= 2;
  return size;
}

// Builds the index anew in `cells` (`size` of them) from every entry, and frees the old cells.
void DirectoryMgr::InstallIndex(int32_t* cells, int32_t size) {
  memset(cells, 0, static_cast<size_t>(size) * sizeof(int32_t));
  PathName* const* items = reinterpret_cast<PathName* const*>(entries.items.Block());
  for (int32_t id = 1; id < Count(); id++) IndexEntry(cells, size, items, id);
  MemFree(indexCells);
  indexCells = cells;
  indexSize = size;
  indexedCount = Count();
}

int32_t DirectoryMgr::Add(int16_t drive, int32_t parent, const CString& name) {
  // A parent outside the table would break the walk up to the root (an entry naming itself
  // as parent never ends it).
  const int32_t known = Count() > 0 ? Count() : 1;
  if (parent < 0 || parent >= known || name.IsEmpty()) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, parent, -1);
  }
  // A larger index is built in a block of its own, taken over only once the entry is in: a
  // refusal of either leaves the index as it was.
  const int32_t size = IndexSizeFor(known + 1);
  const bool rebuild = size != indexSize || indexedCount != Count();
  OwnedBlock grown(rebuild ? MemAlloc(size * static_cast<int32_t>(sizeof(int32_t))) : nullptr);
  if (rebuild && !grown.block) return -1;       // refused, and an error hook accepted it
  if (Count() == 0) entries.InsertItems(0, 1);  // the root placeholder (0, 0, "")
  PathName* const entry = Count() > 0 ? entries.InsertItems(Count(), 1) : nullptr;
  if (!entry) return -1;  // refused, and an error hook accepted the refusal
  entry->Set(drive, parent, name);
  const int32_t id = Count() - 1;
  if (rebuild) {
    InstallIndex(static_cast<int32_t*>(grown.Release()), size);
  } else {
    IndexEntry(indexCells, indexSize, reinterpret_cast<PathName* const*>(entries.items.Block()),
               id);
    indexedCount = Count();
  }
  return id;
}

int32_t DirectoryMgr::Intern(int16_t drive, int32_t parent, const CString& name) {
  const int32_t id = Find(drive, parent, name);
  return id >= 0 ? id : Add(drive, parent, name);
}

int32_t DirectoryMgr::InternSpan(int16_t drive, int32_t parent, const char* text, int32_t length) {
  const int32_t id = FindSpan(drive, parent, text, length);
  return id >= 0 ? id : Add(drive, parent, CString(text, length));
}

// For an id outside the table (its 1008 accepted by an error hook) the root placeholder stands
// in: its directory 0 ends every walk up a chain.
const PathName& DirectoryMgr::Entry(int32_t id) const {
  static const PathName kRootPlaceholder;
  const PathName* const entry = entries.ItemAt(id);
  return entry ? *entry : kRootPlaceholder;
}

CString& DirectoryMgr::EntryName(CString& result, int32_t id) const {
  if (id == 0) {
    result.Empty();
  } else {
    result = Entry(id).name;
  }
  return result;
}

int32_t DirectoryMgr::EntryParent(int32_t id) const { return id == 0 ? 0 : Entry(id).directory; }

// The length of the folder text of an id: "\" and the component for each entry of the chain,
// and the final "\". 1008 for an id outside the table, before anything is written.
int32_t DirectoryMgr::FolderTextLength(int32_t id) const {
  int32_t length = 1;
  for (int32_t at = id; at != 0;) {
    const PathName& entry = Entry(at);
    length += 1 + entry.name.Length();
    at = entry.directory;
  }
  return length;
}

// Writes the folder text of an id into the `length` bytes at `text`. The chain runs newest
// first, so the text is filled from its end.
void DirectoryMgr::WriteFolderText(char* text, int32_t length, int32_t id) const {
  int32_t end = length;
  text[--end] = '\\';
  for (int32_t at = id; at != 0;) {
    const PathName& entry = Entry(at);
    const int32_t size = entry.name.Length();
    end -= size;
    memcpy(text + end, entry.name.CStr(), size);
    text[--end] = '\\';
    at = entry.directory;
  }
}

CString& DirectoryMgr::DirectoryText(CString& result, int32_t id) const {
  const int32_t length = FolderTextLength(id);
  result.Empty();
  WriteFolderText(result.OpenBuffer(length), length, id);
  result.CloseBuffer(length);
  return result;
}

// The drive text into `text` (at least 3 bytes, no NUL); answers its length.
static int32_t DriveChars(int16_t drive, char* text) {
  if (drive == -1) {
    text[0] = '\\';
    return 1;
  }
  if (drive != 0) {
    text[0] = static_cast<char>('A' + drive - 1);
    text[1] = ':';
    return 2;
  }
  // GetCurrentDirectoryA answers the length without the NUL, the size needed when the buffer is
  // too small, and 0 on failure; only the first two characters matter here.
  char current[MAX_PATH + 1];
  const DWORD got = GetCurrentDirectoryA(sizeof(current), current);
  if (got == 0 || got >= sizeof(current) || current[1] != ':') {
    // A current folder on a UNC share has no letter: it composes like a UNC path.
    text[0] = '\\';
    return 1;
  }
  text[0] = current[0];
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  text[1] = ':';
  return 2;
}

CString& DriveText(CString& result, int16_t drive) {
  char text[3];
  result = CString(text, DriveChars(drive, text));
  return result;
}

// Each update of the cache either completes or leaves the cache as it was: a refused change of
// a string leaves the string unchanged, and the rebuild raises nothing between opening and
// closing the buffer.
const CString& DirectoryMgr::PathText(int16_t drive, int32_t directory, const CString& name) {
  if (drive != 0 && directory == cachedDirectory && drive == cachedDrive &&
      prefixCache.Length() >= prefixLength) {
    prefixCache.Replace(prefixLength, prefixCache.Length() - prefixLength, name);
    return prefixCache;
  }
  // Rebuilt in one piece. The folder is measured first: a bad id raises before the cache
  // changes.
  const int32_t folderLength = FolderTextLength(directory);
  char driveText[3];
  const int32_t driveLength = DriveChars(drive, driveText);
  const int32_t nameLength = name.Length();
  const int32_t length = driveLength + folderLength + nameLength;
  char* text = prefixCache.OpenBuffer(length);
  if (!text) return prefixCache;
  memcpy(text, driveText, driveLength);
  WriteFolderText(text + driveLength, folderLength, directory);
  memcpy(text + driveLength + folderLength, name.CStr(), nameLength);
  prefixCache.CloseBuffer(length);
  prefixLength = driveLength + folderLength;
  cachedDirectory = directory;
  cachedDrive = drive;
  return prefixCache;
}

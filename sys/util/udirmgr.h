// DirectoryMgr: the process-wide table behind the directory ids of path names, where every
// folder is one chain of (drive, parent id, component name) entries from the root.
#pragma once

#include "ufilew.h"
#include "uvector.h"

class DirectoryMgr : public NamedObject {
 public:
  DirectoryMgr();
  DirectoryMgr(const DirectoryMgr&) = delete;
  DirectoryMgr& operator=(const DirectoryMgr&) = delete;
  // Empties the holder of slot 1 when it holds this manager.
  ~DirectoryMgr();

  QV_DESTROYING_DTOR(DirectoryMgr)
  QV_CLASS_NAME("DirectoryMgr", NamedObject)

  // The manager of slot 1, created and registered with the object registry on first use.
  static DirectoryMgr* Instance();

  // The id of the entry (drive, parent, name), names compared ignoring ASCII case; the parent
  // itself for an empty name; -1 when there is none. Of equal entries (only Add makes them) the
  // newest. Answered by the index when it accounts for every entry, else by ScanFind.
  int32_t Find(int16_t drive, int32_t parent, const CString& name) const;
  // The same answer from the entries alone: from the newest entry down to parent + 1, since
  // children always come after their parent.
  int32_t ScanFind(int16_t drive, int32_t parent, const CString& name) const;
  // Appends the entry (after the root placeholder, on an empty table) and answers its id. 1008
  // for an empty name or a parent that is not in the table: the chains must end at the root.
  // 1058 when the entry or the index's room for it cannot be had; the table is then as it was.
  int32_t Add(int16_t drive, int32_t parent, const CString& name);
  int32_t Intern(int16_t drive, int32_t parent, const CString& name);
  // The same for a component given as `length` bytes of `text`, as the parser meets them.
  int32_t InternSpan(int16_t drive, int32_t parent, const char* text, int32_t length);

  // "" and 0 for id 0; 1008 for an id outside the table.
  CString& EntryName(CString& result, int32_t id) const;
  int32_t EntryParent(int32_t id) const;
  // "\" for id 0, "\Program Files\Tarvo\" for the chain Program Files -> Tarvo.
  CString& DirectoryText(CString& result, int32_t id) const;
  // Drive text + directory text + name, e.g. "C:\Windows\win.ini". The drive-and-folder prefix
  // is kept for the next call with the same pair (never for drive 0, the current drive, which
  // may change between calls). The text belongs to the manager until the next call.
  const CString& PathText(int16_t drive, int32_t directory, const CString& name);

  int32_t Count() const { return entries.Count(); }

  TItemVector<PathName> entries;
  CString prefixCache;
  int32_t prefixLength;
  int32_t cachedDirectory;
  int16_t cachedDrive;
  // The index in front of the scan: indexSize cells (0 or a power of two, at most half of them
  // used), each 0 for free or the id of an entry, placed by linear probing from the hash of
  // (drive, parent, name in ASCII capitals); of equal entries the newest holds the cell. It
  // accounts for entries 1 .. indexedCount - 1; when entries were added other than by Add,
  // indexedCount falls behind Count, Find scans and the next Add rebuilds the index.
  int32_t* indexCells;
  int32_t indexSize;
  int32_t indexedCount;

 private:
  int32_t FindSpan(int16_t drive, int32_t parent, const char* text, int32_t length) const;
  int32_t ScanSpan(int16_t drive, int32_t parent, const char* text, int32_t length) const;
  int32_t IndexSizeFor(int32_t entryCount) const;
  void InstallIndex(int32_t* cells, int32_t size);
  int32_t FolderTextLength(int32_t id) const;
  void WriteFolderText(char* text, int32_t length, int32_t id) const;
  const PathName& Entry(int32_t id) const;
};

// "\" for drive -1, the current drive's "C:" for 0, else the letter and ':' ("C:" for 3).
CString& DriveText(CString& result, int16_t drive);

// What slot 1 holds: the manager, null until first use.
struct DirectoryMgrHolder {
  DirectoryMgr* manager;
};

// Installs the module's holder in slot 1; a start-up step.
void StartDirectoryMgrHolder();

// The fuzzing targets: each puts one input where its readers look for it (a memory range that
// ends at an inaccessible page, a scratch file, a resource slot of the host module) and runs
// them in a frame, so that a raised error is an answer and only a crash or a hang is a fault.
#include "fuzztargets.h"

#include "Exception.h"
#include "MemoryStream.h"
#include "PointerStream.h"
#include "TranslationFile.h"
#include "appinfolib.h"
#include "clist.h"
#include "cstring.h"
#include "heap_usage.h"
#include "imprttbl.h"
#include "uappinfo.h"
#include "udebug.h"
#include "uformat.h"
#include "umem.h"
#include "ures.h"
#include "uresmgr.h"
#include "uvector.h"

#include <stdio.h>
#include <string.h>

#include <set>

using namespace std::string_literals;

namespace {

// The error that reached a frame around the body; 0 when none did.
template <typename Body>
int32_t CaughtFuzzCodeOf(Body body) {
  volatile int32_t code = 0;
  QV_TRY(frame) {
    body();
  } QV_CATCH(frame, "Exception") {
    code = frame.error->code;
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
  return code;
}

// ---------------------------------------------------------------------------------------------
// Inputs that end where an inaccessible page begins: a reader that looks one byte beyond what
// it was given faults.

const int32_t kGuardedBytes = 1024 * 1024;

class GuardedRange {
 public:
  bool Create() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page = static_cast<int32_t>(info.dwPageSize);
    base = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, kGuardedBytes + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base) return false;
    DWORD old = 0;
    return VirtualProtect(base + kGuardedBytes, page, PAGE_NOACCESS, &old) != 0;
  }
  // The bytes copied to the end of the range, at an address of the given alignment (the bytes
  // between them and the inaccessible page, fewer than `align`, are zero).
  uint8_t* Place(const void* data, int32_t size, int32_t align) {
    if (size > kGuardedBytes) size = kGuardedBytes;
    uintptr_t at = reinterpret_cast<uintptr_t>(base) + kGuardedBytes - size;
    at -= at % align;
    uint8_t* const place = reinterpret_cast<uint8_t*>(at);
    memset(place, 0, base + kGuardedBytes - place);
    if (size > 0) memcpy(place, data, size);
    return place;
  }
  // Room for `size` bytes that end at the page.
  uint8_t* Room(int32_t size) { return base + kGuardedBytes - size; }

 private:
  uint8_t* base = nullptr;
  int32_t page = 4096;
};

GuardedRange gGuarded;
// Output buffers that end at a page of their own.
GuardedRange gGuardedOutput;

// ---------------------------------------------------------------------------------------------
// The host module's resource slots: each data entry is pointed at the input for one run. A
// loaded module's resource data is its base address plus the entry's offset, so on this 32-bit
// system any address can be reached (the sum wraps around).

HMODULE gHost = nullptr;
std::string gHostFile;
std::string gWorkFolder;
std::string gHostImage;       // the host file's bytes, for the version inputs
int32_t gVersionDataAt = 0;   // file offset of the version resource's data
int32_t gVersionRoom = 0;     // its size in the file
int32_t gVersionEntryAt = 0;  // file offset of its data entry

struct ResourceSlot {
  int32_t type;
  int32_t name;
  IMAGE_RESOURCE_DATA_ENTRY* entry;
  DWORD offset;
  DWORD size;
};

ResourceSlot gSlots[] = {
    {RT_ERRORTEXT, 1101, nullptr, 0, 0},
    {RT_ERRORDESC, 1101, nullptr, 0, 0},
    {6 /* RT_STRING */, 66, nullptr, 0, 0},  // strings 1040 to 1055
    {RT_APPINFO, kAppInfoRecordName, nullptr, 0, 0},
    {RT_APPINFO, kOemRecordName, nullptr, 0, 0},
};

enum SlotIndex { kTextSlot, kDescriptionSlot, kStringSlot, kAppRecordSlot, kOemRecordSlot };

void PointSlot(ResourceSlot& slot, const uint8_t* data, int32_t size) {
  slot.entry->OffsetToData =
      static_cast<DWORD>(reinterpret_cast<uintptr_t>(data) - reinterpret_cast<uintptr_t>(gHost));
  slot.entry->Size = static_cast<DWORD>(size);
}

void RestoreSlot(ResourceSlot& slot) {
  slot.entry->OffsetToData = slot.offset;
  slot.entry->Size = slot.size;
}

// Puts a slot back when the run ends, also when an error passes.
class SlotGuard : public UnwindObject {
 public:
  explicit SlotGuard(ResourceSlot& slot) : slot(slot) {}
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
  ~SlotGuard() { RestoreSlot(slot); }
  QV_DESTROYING_DTOR(SlotGuard)

 private:
  ResourceSlot& slot;
};

// The translation state of the resource manager for one run: keyed texts and translation as
// the control byte says, the default (neither) again afterwards.
class TranslationGuard : public UnwindObject {
 public:
  TranslationGuard(int32_t keyed, int32_t translate) {
    ResourceMgr* const manager = ResourceMgr::Instance();
    manager->stateRead = 1;
    manager->keyedResources = keyed || translate ? 1 : 0;
    manager->translationEnabled = translate ? 1 : 0;
  }
  TranslationGuard(const TranslationGuard&) = delete;
  TranslationGuard& operator=(const TranslationGuard&) = delete;
  ~TranslationGuard() {
    ResourceMgr* const manager = ResourceMgr::Instance();
    manager->keyedResources = 0;
    manager->translationEnabled = 0;
  }
  QV_DESTROYING_DTOR(TranslationGuard)
};

// ---------------------------------------------------------------------------------------------
// Scratch files.

std::string gTranslationFile;
std::string gImportFile;
std::string gVersionFile;

bool WriteWholeFile(const std::string& path, const void* data, int32_t size) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = size == 0 || WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
  return ok && written == static_cast<DWORD>(size);
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  bytes.clear();
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, got);
  fclose(file);
  return true;
}

PathName PathOf(const std::string& text) {
  PathName path;
  path.SetText(CString(text.c_str()));
  return path;
}

// ---------------------------------------------------------------------------------------------
// Objects read from streams, destroyed with everything they hold: a list owns nothing, so its
// objects go first (a list that was read half-way holds what it read).

void DestroyRead(RootObject* object, int32_t depth) {
  if (!object) return;
  StreamableObject* const streamable = static_cast<StreamableObject*>(object);
  if (depth < 300 && streamable->IsKindOf("CList")) {
    CList* const list = static_cast<CList*>(streamable);
    for (int32_t i = list->Count() - 1; i >= 0; i--) {
      RootObject* const item = list->At(i);
      list->items.RemoveAt(i, 1);
      DestroyRead(item, depth + 1);
    }
  }
  object->Dispose(1);
}

// Writes the object into a new block; the block's bytes and their number.
MemHandle WriteToBlock(StreamableObject* object, int32_t* length, int32_t asObject) {
  MemHandle block = MemAllocHandle(64);
  volatile MemHandle held = block;
  QV_TRY(frame) {
    BlockStream stream(block);
    if (asObject) {
      stream.WriteObject(object);
    } else {
      object->WriteTo(stream);
    }
    *length = stream.Tell();
  } QV_ON_ERROR(frame) {
    MemFreeHandle(held);
  }
  QV_END_TRY(frame);
  return block;
}

// ---------------------------------------------------------------------------------------------
// The targets.

// Streams: an object by class name, a string, or one class's own contents; whatever is read is
// written again, read back and written once more, and the two written forms must agree.
const std::vector<std::string> kStreamTokens = {
    "\x06\x00"
    "CArray"s,
    "\x05\x00"
    "CList"s,
    "\x09\x00"
    "IntVector"s,
    "\x0c\x00"
    "StringVector"s,
    "\x00\x00"s,
    "\xff\xff"s,
    "\x20\x43\x43\xa0"s,
    "\x01\x00\x00\x00"s,
    "\x04\x00"s,
    "\x01\x00\x01\x00"s};

StreamableObject* NewOfMode(int32_t mode) {
  switch (mode) {
    case 2:
      return new CArray(4);
    case 3:
      return new CList();
    case 4:
      return new IntVector();
    default:
      return new StringVector();
  }
}

void RunStream(const uint8_t* control, const uint8_t* payload, int32_t size, FuzzOutcome& outcome) {
  const int32_t mode = *control % 6;
  uint8_t* const data = gGuarded.Place(payload, size, 4);
  if (mode == 1) {
    PointerStream stream(data, size);
    CString text;
    ReadString(stream, text);
    return;
  }
  StreamableObject* volatile object = nullptr;
  MemHandle volatile first = nullptr;
  MemHandle volatile second = nullptr;
  StreamableObject* volatile again = nullptr;
  QV_TRY(frame) {
    PointerStream stream(data, size);
    if (mode == 0) {
      StreamableObject* read = nullptr;
      // The reader stores the object before its contents are read: a failure half-way still
      // leaves it here to destroy.
      QV_TRY(inner) {
        stream.ReadObject(read);
      } QV_FINALLY(inner) {
        object = read;
      }
      QV_END_TRY(inner);
    } else {
      object = NewOfMode(mode);
      object->ReadFrom(stream);
    }
    if (object) {
      // What was read is a well-made object: its written form reads back to the same form.
      int32_t firstLength = 0;
      first = WriteToBlock(object, &firstLength, 1);
      StreamableObject* copy = nullptr;
      const int32_t code = CaughtFuzzCodeOf([&] {
        PointerStream back(MemLock(first), firstLength);
        QV_TRY(inner) {
          back.ReadObject(copy);
        } QV_FINALLY(inner) {
          again = copy;
          MemUnlock(first);
        }
        QV_END_TRY(inner);
      });
      if (code != 0) {
        outcome.problem = kFuzzMismatch;
      } else if (again) {
        int32_t secondLength = 0;
        second = WriteToBlock(again, &secondLength, 1);
        if (secondLength != firstLength ||
            memcmp(MemLock(first), MemLock(second), firstLength) != 0) {
          outcome.problem = kFuzzMismatch;
        }
        MemUnlock(first);
        MemUnlock(second);
      } else {
        outcome.problem = kFuzzMismatch;
      }
    }
  } QV_FINALLY(frame) {
    DestroyRead(object, 0);
    DestroyRead(again, 0);
    if (first) MemFreeHandle(first);
    if (second) MemFreeHandle(second);
  }
  QV_END_TRY(frame);
}

// Translation files: loaded (twice when the control byte says so, merging), then every key
// looked up in every language.
const std::vector<std::string> kTranslationTokens = {"ID",     "en", "de",   "fr", "de-ch",
                                                     "STATUS", "\"", "\"\"", "\\", "\\n",
                                                     "\\\"",   ",",  "\r\n", "\n", "\0"s};

char Delimiter(uint8_t control) {
  static const char kDelimiters[] = {',', ';', '\t', '|'};
  return kDelimiters[control & 3];
}

void RunTranslation(const uint8_t* control, const uint8_t* payload, int32_t size,
                    FuzzOutcome& outcome) {
  if (!WriteWholeFile(gTranslationFile, payload, size)) return;
  TranslationFile* volatile file = new TranslationFile();
  QV_TRY(frame) {
    const PathName path = PathOf(gTranslationFile);
    file->Load(path, Delimiter(*control));
    if (*control & 4) file->Load(path, Delimiter(*control));
    const int32_t keys = file->KeyCount() < 64 ? file->KeyCount() : 64;
    const int32_t languages = file->LanguageCount() < 16 ? file->LanguageCount() : 16;
    for (int32_t key = 0; key < keys; key++) {
      for (int32_t language = 1; language < languages; language++) {
        const char* text = file->Lookup(*file->keys.ItemAt(key), *file->languages.ItemAt(language));
        if (!text) outcome.problem = kFuzzMismatch;
      }
    }
    file->Lookup(CString("absent key"), CString("en"));
  } QV_FINALLY(frame) {
    file->Destroy();
  }
  QV_END_TRY(frame);
}

// Delimited files: the table with every cell read, and the import buffer over a stream with
// every line read.
const std::vector<std::string> kImportTokens = {"\"", "\"\"", "\\",   "\\\"", ",",  ";",
                                                "\t", "|",    "\r\n", "\n",   "\r", "\r\n\r\n"};

void RunImport(const uint8_t* control, const uint8_t* payload, int32_t size, FuzzOutcome& outcome) {
  if (!WriteWholeFile(gImportFile, payload, size)) return;
  const int32_t options = (*control & 4) ? kImportBackslashProtects : 0;
  ImportTable* volatile table = nullptr;
  QV_TRY(frame) {
    table = new ImportTable(PathOf(gImportFile), Delimiter(*control), options, 0);
    table->Lock();
    int32_t visited = 0;
    for (int32_t line = 0; line < table->LineCount() && visited < 4096; line++) {
      for (int32_t field = 0; field < table->FieldCount() && visited < 4096; field++, visited++) {
        const char* cell = table->Cell(line, field);
        int32_t length = 0;
        const char* text = table->CellText(line, field, &length);
        if (!cell || !text || length < 0 || static_cast<size_t>(length) > strlen(cell)) {
          outcome.problem = kFuzzMismatch;
        }
      }
    }
    table->Unlock();
  } QV_FINALLY(frame) {
    RootObject::Destroy(table);
  }
  QV_END_TRY(frame);
  QV_TRY(frame) {
    uint8_t* const data = gGuarded.Place(payload, size, 4);
    PointerStream stream(data, size);
    ImportBuffer buffer;
    const int32_t lines = buffer.Load(stream);
    buffer.Lock();
    ImportLineIterator iterator(buffer);
    int32_t seen = 0;
    for (int32_t at = iterator.Next(); at >= 0; at = iterator.Next()) {
      const char* line = buffer.At(at);
      if (strnlen(line, buffer.Size() - at) == static_cast<size_t>(buffer.Size() - at)) {
        outcome.problem = kFuzzMismatch;
      }
      seen++;
    }
    buffer.Unlock();
    if (seen != lines) outcome.problem = kFuzzMismatch;
  } QV_CATCH(frame, "Exception") {
    if (!outcome.code) outcome.code = frame.error->code;
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
}

// Message blocks in the host's slot: the records' own codes and the block's whole range looked
// up in the module and along the search order, keyed or not, with translation or without, and
// an error text composed from them.
const std::vector<std::string> kMessageTokens = {"\xff\xff"s,
                                                 "\x4c\x04\x4c\x04"s,
                                                 "\x50\x04\x60\x04"s,
                                                 "#1137",
                                                 "#-5",
                                                 "#1101",
                                                 "#1150",
                                                 "!",
                                                 "<0s>",
                                                 "<*appname>",
                                                 "\\<",
                                                 "\0"s,
                                                 "\0\0"s};

void RunMessages(const uint8_t* control, const uint8_t* payload, int32_t size,
                 FuzzOutcome& outcome) {
  const int32_t slotIndex = (*control & 1) ? kDescriptionSlot : kTextSlot;
  ResourceSlot& slot = gSlots[slotIndex];
  const uint8_t* const data = gGuarded.Place(payload, size, 2);
  // The codes to ask for: those the records name, as far as the block can be walked, and a
  // few of the block's range.
  int32_t codes[12];
  int32_t count = 0;
  for (int32_t at = 0; at + 4 <= size && count < 8;) {
    int16_t low, high;
    memcpy(&low, payload + at, 2);
    memcpy(&high, payload + at + 2, 2);
    if (low >= 1100 && low <= 1199) codes[count++] = low;
    if (high >= 1100 && high <= 1199 && high != low) codes[count++] = high;
    const void* end = memchr(payload + at + 4, '\0', size - at - 4);
    if (!end) break;
    at = static_cast<int32_t>(static_cast<const uint8_t*>(end) - payload) + 1;
  }
  codes[count++] = 1100 + (*control >> 4) * 6;
  codes[count++] = 1199;
  QV_TRY(frame) {
    SlotGuard restore(slot);
    TranslationGuard state((*control & 2) != 0, (*control & 8) != 0);
    PointSlot(slot, data, size);
    const HMODULE module = (*control & 4) ? nullptr : gHost;
    const int32_t type = slot.type;
    for (int32_t i = 0; i < count; i++) {
      CString text = GetMessageText(module, type, codes[i]);
      if (text.Length() < 0) outcome.problem = kFuzzMismatch;
    }
    if (type == RT_ERRORTEXT) {
      HasErrorText(module, codes[0]);
      CString composed = ComposeErrorText(module, codes[0], ".\\fuzz", 7, -1);
      if (composed.IsEmpty()) outcome.problem = kFuzzMismatch;
    } else {
      GetErrorDescriptionText(module, codes[0]);
    }
  } QV_CATCH(frame, "Exception") {
    outcome.code = frame.error->code;
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
}

// String tables: sixteen counted UTF-16 strings. The system's LoadStringA walks the counts
// without a bound, as it does on every system, so the harness makes the counts fit the block
// before the run (the saved input is the block as run): what is under test is what the
// framework makes of the strings.
const std::vector<std::string> kStringTokens = {"\x00\x00"s,      "\x01\x00"s,   "\xff\xff"s,
                                                "<\x00"s,         ">\x00"s,      "#\x00"s,
                                                "\x00\x00K\x00"s, "%\x00s\x00"s, "\x20\x00"s};

void RunStrings(const uint8_t* control, const uint8_t* payload, int32_t size,
                FuzzOutcome& outcome) {
  ResourceSlot& slot = gSlots[kStringSlot];
  // The system reads the word after an empty last string (never past it): the block is
  // followed by one zero word before the page.
  std::string padded(reinterpret_cast<const char*>(payload), size);
  padded.append(2, '\0');
  const uint8_t* const data = gGuarded.Place(padded.data(), static_cast<int32_t>(padded.size()), 2);
  const int32_t cut = 1 + (*control >> 3);  // a buffer of 1 to 32 characters
  QV_TRY(frame) {
    SlotGuard restore(slot);
    TranslationGuard state((*control & 1) != 0, (*control & 2) != 0);
    PointSlot(slot, data, size);
    ResourceMgr* const manager = ResourceMgr::Instance();
    for (int32_t id = 1040; id <= 1055; id++) {
      CString text = LoadResString(id);
      char* const buffer = reinterpret_cast<char*>(gGuardedOutput.Room(cut));
      const int32_t length = manager->LoadStringInto(id, buffer, cut);
      if (length < 0 || length >= cut || strlen(buffer) != static_cast<size_t>(length)) {
        outcome.problem = kFuzzMismatch;
      }
    }
    if (*control & 4) {
      CString formatted = FormatMsg(1046 + (*control & 7), "argument", 7, "more");
      (void)formatted;
    }
  } QV_CATCH(frame, "Exception") {
    outcome.code = frame.error->code;
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
}

// The fix-up named above: each count cut to the characters left, missing strings added as
// empty ones.
std::string FitStringTable(const std::string& block) {
  std::string fitted = block;
  if (fitted.size() % 2) fitted.resize(fitted.size() - 1);
  size_t at = 0;
  for (int i = 0; i < 16; i++) {
    if (at + 2 > fitted.size()) fitted.append(2, '\0');
    uint16_t count;
    memcpy(&count, &fitted[at], 2);
    const size_t left = (fitted.size() - at - 2) / 2;
    if (count > left) {
      count = static_cast<uint16_t>(left);
      memcpy(&fitted[at], &count, 2);
    }
    at += 2 + 2 * static_cast<size_t>(count);
  }
  return fitted;
}

// Application-information records in the host's slots: every value made from them, and the
// format engine's application fields.
const std::vector<std::string> kRecordTokens = {
    "\0"s, "\xff\xff\xff\xff"s, "\x00\x00\x00\x80"s, "\xd4\x07"s, "\x0c\x1f"s, "\x18\x3c"s};

void RunAppInfo(const uint8_t* control, const uint8_t* payload, int32_t size,
                FuzzOutcome& outcome) {
  ResourceSlot& slot = gSlots[(*control & 1) ? kOemRecordSlot : kAppRecordSlot];
  const uint8_t* const data = gGuarded.Place(payload, size, 4);
  QV_TRY(frame) {
    SlotGuard restore(slot);
    PointSlot(slot, data, size);
    if (AppInfoService* service = GetAppInfoService()) service->loaded = 0;
    CString name = GetAppName();
    CString product = GetProductName();
    CString version = GetAppVersion();
    CString company = GetCompanyName();
    const DateTime built = GetBuildTime();
    CString date = built.LongDate();
    CString time = built.LongTime();
    CString oemName = GetOemName();
    CString vendor = GetOemVendor();
    GetOemFlags();
    HasOemFlag(static_cast<uint16_t>(*control));
    CString fields =
        FormatText("<*appname>|<*appver>|<*oemvendor>|<*buildyyy>|<*buildldate>|<*buildltime>");
    if (fields.IsEmpty()) outcome.problem = kFuzzMismatch;
  } QV_CATCH(frame, "Exception") {
    outcome.code = frame.error->code;
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
  if (AppInfoService* service = GetAppInfoService()) service->loaded = 0;
}

// Version resources: written over the version resource of a copy of the host file, which is
// then read as any file's version resource is.
// "abc" -> "a\0b\0c\0": the UTF-16 form of a version resource's keys.
std::string Wide(const char* text) {
  std::string wide;
  for (; *text; text++) wide += std::string(1, *text) + '\0';
  return wide;
}

const std::vector<std::string> kVersionTokens = {Wide("VS_VERSION_INFO") + "\0\0"s,
                                                 Wide("StringFileInfo") + "\0\0"s,
                                                 Wide("VarFileInfo") + "\0\0"s,
                                                 Wide("Translation") + "\0\0"s,
                                                 Wide("040904E4") + "\0\0"s,
                                                 Wide("SpecialBuild") + "\0\0"s,
                                                 "\xbd\x04\xef\xfe"s,
                                                 "\x00\x00"s,
                                                 "\xff\xff"s,
                                                 "\x01\x00"s};

void RunVersion(const uint8_t* control, const uint8_t* payload, int32_t size,
                FuzzOutcome& outcome) {
  if (size > gVersionRoom) size = gVersionRoom;
  std::string image = gHostImage;
  memcpy(&image[gVersionDataAt], payload, size);
  memset(&image[gVersionDataAt + size], 0, gVersionRoom - size);
  // The entry's size says how much of the room is the resource.
  IMAGE_RESOURCE_DATA_ENTRY entry;
  memcpy(&entry, &image[gVersionEntryAt], sizeof(entry));
  entry.Size = static_cast<DWORD>(size);
  memcpy(&image[gVersionEntryAt], &entry, sizeof(entry));
  if (!WriteWholeFile(gVersionFile, image.data(), static_cast<int32_t>(image.size()))) return;
  QV_TRY(frame) {
    VersionInfo record;
    ClearVersionInfo(record);
    ReadVersionInfo(PathOf(gVersionFile), record);
    // Every text of the record is terminated inside its field.
    const char* texts[] = {record.productVersionText, record.fileVersionText,  record.companyName,
                           record.productName,        record.originalFileName, record.internalName,
                           record.fileDescription,    record.legalCopyright,   record.specialBuild,
                           record.plugInType};
    const size_t sizes[] = {32, 32, 64, 64, 64, 64, 256, 256, 16, 32};
    for (int i = 0; i < 10; i++) {
      if (strnlen(texts[i], sizes[i]) == sizes[i]) outcome.problem = kFuzzMismatch;
    }
  } QV_CATCH(frame, "Exception") {
    outcome.code = frame.error->code;
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
}

// Format texts with arguments: 32 words after the control byte, then the text. The control
// byte picks the output (a buffer that ends at the inaccessible page, or a handle), whether
// the words are passed as they are or stand for texts, and the entry point.
const std::vector<std::string> kFormatTokens = {
    "<0d>",       "<1s>",     "<2x04>",   "<0lf>",        "<1f.3>",        "<0c>",
    "<*appname>", "<0sdate>", "<0ltime>", "<0oneof/a/b>", "<0plural/x/y>", "<0num>",
    "<-20s>",     "<,d>",     "<:0d>",    "<0d99999>",    "<0s.5>",        "\\<",
    "\\>",        "\\\\",     "<15d>",    "<16d>",        "<0r>",          "<*>",
    "<",          ">",        "/",        "\0"s};

// In the mode where arguments stand for texts, argument n is the address of area n: eight
// bytes of the input's words (a date-time record for the date and time fields, which take one's
// address) followed by one of these texts, and a NUL at the area's end in every case.
const char* const kArgumentTexts[] = {
    "", "x", "<0d> is not read again", "one two three",
    "a text longer than most fields: 0123456789012345678901234567890123456789012345678901234567"
    "890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"
    "890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"};

const int32_t kArgumentArea = 320;
char gArgumentAreas[32][kArgumentArea];

// Words passed as they are would be taken for an address by a text field ("s") and by the date
// and time fields ("sdate", "stime", "mdate", "ldate", "ltime"): only a text without any of
// those names may have them.
bool TakesNoAddress(const char* text) {
  return !strchr(text, 's') && !strstr(text, "date") && !strstr(text, "time");
}

#define QV_WORDS8(at) \
  w[at], w[at + 1], w[at + 2], w[at + 3], w[at + 4], w[at + 5], w[at + 6], w[at + 7]
#define QV_WORDS32 QV_WORDS8(0), QV_WORDS8(8), QV_WORDS8(16), QV_WORDS8(24)

void RunFormat(const uint8_t* control, const uint8_t* payload, int32_t size, FuzzOutcome& outcome) {
  uint32_t w[32];
  memset(w, 0, sizeof(w));
  const int32_t words = size < 128 ? size : 128;
  memcpy(w, payload, words);
  // The text, NUL-terminated, its NUL the last byte before the inaccessible page.
  const int32_t length = size - words;
  std::string copy(reinterpret_cast<const char*>(payload + words), length);
  const char* const text = reinterpret_cast<const char*>(
      gGuarded.Place(copy.c_str(), static_cast<int32_t>(strlen(copy.c_str())) + 1, 1));
  const int32_t entry = (*control >> 1) & 3;
  // A message's text is the host's string, not the input: its placeholders are not known here.
  if (!(*control & 1) || entry == 3 || !TakesNoAddress(text)) {
    uint32_t addresses[32];
    for (int i = 0; i < 32; i++) {
      char* const area = gArgumentAreas[i];
      memcpy(area, &w[i], 4);
      memcpy(area + 4, &w[(i + 1) % 32], 4);
      const char* chosen =
          kArgumentTexts[w[i] % (sizeof(kArgumentTexts) / sizeof(kArgumentTexts[0]))];
      strncpy(area + 8, chosen, kArgumentArea - 9);
      area[kArgumentArea - 1] = '\0';
      addresses[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(area));
    }
    memcpy(w, addresses, sizeof(w));
  }
  MemHandle volatile handle = nullptr;
  QV_TRY(frame) {
    switch (entry) {
      case 0: {
        // The buffer output ends at the page: a write beyond its 256 bytes faults.
        char* const buffer = reinterpret_cast<char*>(gGuardedOutput.Room(kFormatBufferSize));
        FormatCore(kFormatToBuffer | kFormatText, buffer, text, QV_WORDS32);
        if (strnlen(buffer, kFormatBufferSize) == kFormatBufferSize) {
          outcome.problem = kFuzzMismatch;
        }
        break;
      }
      case 1: {
        handle = static_cast<MemHandle>(
            FormatCore(kFormatToHandle | kFormatText, nullptr, text, QV_WORDS32));
        const int32_t bytes = MemHandleSize(handle);
        const char* result = static_cast<const char*>(MemLock(handle));
        if (bytes <= 0 || strnlen(result, bytes) != static_cast<size_t>(bytes - 1)) {
          outcome.problem = kFuzzMismatch;
        }
        MemUnlock(handle);
        break;
      }
      case 2: {
        CString formatted = FormatText(text, QV_WORDS32);
        (void)formatted;
        break;
      }
      default: {
        // A message number: the text is looked up, here in the host's strings.
        CString formatted = FormatMsg(1040 + static_cast<int32_t>(w[0] % 16), QV_WORDS32);
        (void)formatted;
        break;
      }
    }
  } QV_FINALLY(frame) {
    if (handle) MemFreeHandle(handle);
  }
  QV_END_TRY(frame);
}

#undef QV_WORDS32
#undef QV_WORDS8

// The file offset of a virtual address of the image, or -1.
int32_t FileOffsetOf(const std::string& image, uint32_t rva) {
  if (image.size() < 0x40) return -1;
  int32_t peAt = 0;
  memcpy(&peAt, &image[0x3C], 4);
  if (peAt <= 0 || static_cast<size_t>(peAt) + sizeof(IMAGE_NT_HEADERS32) > image.size()) {
    return -1;
  }
  IMAGE_NT_HEADERS32 headers;
  memcpy(&headers, &image[peAt], sizeof(headers));
  const size_t sections =
      peAt + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + headers.FileHeader.SizeOfOptionalHeader;
  for (int i = 0; i < headers.FileHeader.NumberOfSections; i++) {
    IMAGE_SECTION_HEADER section;
    const size_t at = sections + i * sizeof(section);
    if (at + sizeof(section) > image.size()) return -1;
    memcpy(&section, &image[at], sizeof(section));
    if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
      return static_cast<int32_t>(rva - section.VirtualAddress + section.PointerToRawData);
    }
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up.

namespace {

bool FindHostSlots(std::string& error) {
  for (ResourceSlot& slot : gSlots) {
    HRSRC found = FindResourceA(gHost, MAKEINTRESOURCEA(slot.name), MAKEINTRESOURCEA(slot.type));
    if (!found) {
      error =
          "the host has no resource " + std::to_string(slot.type) + "/" + std::to_string(slot.name);
      return false;
    }
    // On this system a resource handle of a loaded module is its data entry.
    slot.entry = reinterpret_cast<IMAGE_RESOURCE_DATA_ENTRY*>(found);
    slot.offset = slot.entry->OffsetToData;
    slot.size = slot.entry->Size;
    if (LockResource(LoadResource(gHost, found)) !=
        reinterpret_cast<uint8_t*>(gHost) + slot.offset) {
      error = "resource handles are not data entries here";
      return false;
    }
    DWORD old = 0;
    if (!VirtualProtect(slot.entry, sizeof(*slot.entry), PAGE_READWRITE, &old)) {
      error = "the host's resource directory cannot be written";
      return false;
    }
  }
  return true;
}

// Where the version resource's data and entry are in the host file.
bool FindVersionInFile(std::string& error) {
  if (!ReadWholeFile(gHostFile, gHostImage)) {
    error = "cannot read " + gHostFile;
    return false;
  }
  HRSRC found = FindResourceA(gHost, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16));
  if (!found) {
    error = "the host has no version resource";
    return false;
  }
  const IMAGE_RESOURCE_DATA_ENTRY* entry = reinterpret_cast<IMAGE_RESOURCE_DATA_ENTRY*>(found);
  const uint32_t entryRva = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(entry) -
                                                  reinterpret_cast<const uint8_t*>(gHost));
  gVersionEntryAt = FileOffsetOf(gHostImage, entryRva);
  gVersionDataAt = FileOffsetOf(gHostImage, entry->OffsetToData);
  gVersionRoom = static_cast<int32_t>(entry->Size);
  if (gVersionEntryAt < 0 || gVersionDataAt < 0 ||
      static_cast<size_t>(gVersionDataAt + gVersionRoom) > gHostImage.size()) {
    error = "the host's version resource is not where its entry says";
    return false;
  }
  return true;
}

}  // namespace

bool FuzzSetUp(const std::string& fixtureFolder, const std::string& workFolder,
               std::string& error) {
  if (!gGuarded.Create() || !gGuardedOutput.Create()) {
    error = "cannot reserve the guarded range";
    return false;
  }
  gWorkFolder = workFolder;
  if (!gWorkFolder.empty() && gWorkFolder.back() != '\\') gWorkFolder += '\\';
  gTranslationFile = gWorkFolder + "fuzz.trn";
  gImportFile = gWorkFolder + "fuzz.csv";
  gVersionFile = gWorkFolder + "fuzzversion.dll";
  gHostFile = fixtureFolder + "\\fuzz\\fuzzhost.dll";
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(gHostFile.c_str(), sizeof(full), full, nullptr);
  if (length > 0 && length < sizeof(full)) gHostFile = full;
  gHost = LoadLibraryA(gHostFile.c_str());
  if (!gHost) {
    error = "cannot load " + gHostFile + " (build the fixtures first)";
    return false;
  }
  if (!FindHostSlots(error) || !FindVersionInFile(error)) return false;
  const int32_t code = CaughtFuzzCodeOf([] {
    RegisterResourceModule(gHost);
    // The harness decides per run whether texts are keyed: the state is never read from a file.
    ResourceMgr* const manager = ResourceMgr::Instance();
    manager->stateRead = 1;
    manager->keyedResources = 0;
    manager->translationEnabled = 0;
    // Translations for the keys the fixtures' keyed texts use, and for the inputs' own.
    const char kTable[] =
        "ID,en,de\r\nKEY_HELLO,Hello,Hallo\r\nMSG_1136,translated 1136 <0s>,\"de, 1136\"\r\n"
        "KEY_LONG,\"a long translation, longer than the buffer of a cut string\",lang\r\n"
        "K,k\\ntext,\r\n#1137,redirected,\r\n!x,internal,\r\n";
    if (!WriteWholeFile(gTranslationFile, kTable, sizeof(kTable) - 1)) return;
    TranslationFile* const table = new TranslationFile();
    manager->translations = table;
    table->Load(PathOf(gTranslationFile), ',');
  });
  if (code != 0) {
    error = "setting up the resource manager raised " + std::to_string(code);
    return false;
  }
  return true;
}

void FuzzTearDown() {
  if (!gHost) return;
  for (ResourceSlot& slot : gSlots) {
    if (slot.entry) RestoreSlot(slot);
  }
  CaughtFuzzCodeOf([] { UnregisterResourceModule(gHost); });
}

const std::vector<FuzzTarget>& FuzzTargets() {
  static const std::vector<FuzzTarget> targets = {
      {"stream", 8192, RunStream, &kStreamTokens},
      {"translation", 8192, RunTranslation, &kTranslationTokens},
      {"import", 8192, RunImport, &kImportTokens},
      {"messages", 4096, RunMessages, &kMessageTokens},
      {"strings", 4096, RunStrings, &kStringTokens},
      {"appinfo", 1024, RunAppInfo, &kRecordTokens},
      {"version", 4096, RunVersion, &kVersionTokens},
      {"format", 2048, RunFormat, &kFormatTokens},
  };
  return targets;
}

const FuzzTarget* FindFuzzTarget(const std::string& name) {
  for (const FuzzTarget& target : FuzzTargets()) {
    if (name == target.name) return &target;
  }
  return nullptr;
}

namespace {

FuzzOutcome RunOnce(const FuzzTarget& target, const std::string& bytes) {
  FuzzOutcome outcome = {0, kFuzzFine, 0};
  const uint8_t* const data = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t size = static_cast<int32_t>(bytes.size()) - 1;
  const int64_t before = HeapUsage();
  const int32_t code = CaughtFuzzCodeOf([&] { target.run(data, data + 1, size, outcome); });
  if (code != 0) outcome.code = code;
  const int64_t after = HeapUsage();
  if (after > before) {
    outcome.problem = kFuzzLeak;
    outcome.leaked = after - before;
  }
  return outcome;
}

}  // namespace

FuzzOutcome RunFuzzInput(const FuzzTarget& target, const std::string& input) {
  std::string bytes = input.empty() ? std::string(1, '\0') : input;
  if (target.run == RunStrings) bytes = bytes.substr(0, 1) + FitStringTable(bytes.substr(1));
  const FuzzOutcome outcome = RunOnce(target, bytes);
  // What the first use of a service keeps (the current language, a folder interned, a binding)
  // stays for the process: only memory that the same input takes again is lost.
  if (outcome.problem != kFuzzLeak) return outcome;
  return RunOnce(target, bytes);
}

// ---------------------------------------------------------------------------------------------
// Starting inputs.

namespace {

struct Collected {
  int32_t name;  // 0: every name
  std::vector<std::string>* into;
};

BOOL CALLBACK CollectResource(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR context) {
  Collected& collected = *reinterpret_cast<Collected*>(context);
  if (!IS_INTRESOURCE(name)) return TRUE;
  if (collected.name &&
      reinterpret_cast<uintptr_t>(name) != static_cast<uintptr_t>(collected.name)) {
    return TRUE;
  }
  HRSRC found = FindResourceA(module, name, type);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data) {
    collected.into->push_back(
        std::string(static_cast<const char*>(data), SizeofResource(module, found)));
  }
  return TRUE;
}

// Every resource of the type (and name, unless 0) in the modules under the folder, recursively.
void CollectResources(const std::string& folder, int32_t type, int32_t name,
                      std::vector<std::string>& into) {
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string entryName = entry.cFileName;
    if (entryName == "." || entryName == "..") continue;
    const std::string path = folder + "\\" + entryName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CollectResources(path, type, name, into);
      continue;
    }
    const size_t dot = entryName.find_last_of('.');
    std::string extension = dot == std::string::npos ? "" : entryName.substr(dot);
    for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (extension != ".dll" && extension != ".dat" && extension != ".exe") continue;
    const HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) continue;
    Collected collected = {name, &into};
    EnumResourceNamesA(module, MAKEINTRESOURCEA(type), CollectResource,
                       reinterpret_cast<LONG_PTR>(&collected));
    FreeLibrary(module);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}

void AddWithControl(std::vector<std::string>& seeds, const std::vector<std::string>& bodies,
                    std::initializer_list<int> controls) {
  for (const std::string& body : bodies) {
    for (int control : controls) seeds.push_back(std::string(1, static_cast<char>(control)) + body);
  }
}

// The stream forms of the streamable classes, with and without the class name.
void StreamSeeds(std::vector<std::string>& seeds) {
  CaughtFuzzCodeOf([&] {
    CArray* const numbers = new CArray(4);
    for (int32_t i = 0; i < 3; i++) *static_cast<int32_t*>(numbers->InsertAt(i, 1)) = i * 1000 - 1;
    CArray* const bytes = new CArray(1);
    *static_cast<uint8_t*>(bytes->InsertAt(0, 1)) = 0xAB;
    IntVector* const ints = new IntVector();
    *ints->InsertItems(0, 1) = -7;
    *ints->InsertItems(1, 1) = 65536;
    StringVector* const texts = new StringVector();
    *texts->InsertItems(0, 1) = CString("first");
    *texts->InsertItems(1, 1) = CString();
    *texts->InsertItems(2, 1) = CString("a longer third text");
    CList* const inner = new CList();
    inner->Add(new CArray(2));
    CList* const list = new CList();
    list->Add(numbers);
    list->Add(nullptr);
    list->Add(ints);
    list->Add(texts);
    list->Add(inner);
    StreamableObject* const objects[] = {numbers, bytes, ints, texts, inner, list};
    const int modes[] = {2, 2, 4, 5, 3, 3};
    for (int i = 0; i < 6; i++) {
      int32_t length = 0;
      MemHandle block = WriteToBlock(objects[i], &length, 1);
      seeds.push_back(std::string(1, '\0') +
                      std::string(static_cast<const char*>(MemLock(block)), length));
      MemUnlock(block);
      MemFreeHandle(block);
      block = WriteToBlock(objects[i], &length, 0);
      seeds.push_back(std::string(1, static_cast<char>(modes[i])) +
                      std::string(static_cast<const char*>(MemLock(block)), length));
      MemUnlock(block);
      MemFreeHandle(block);
    }
    MemHandle block = MemAllocHandle(16);
    {
      BlockStream stream(block);
      WriteString(stream, CString("a string"));
      seeds.push_back(std::string(1, '\1') +
                      std::string(reinterpret_cast<const char*>(stream.base), stream.Tell()));
    }
    MemFreeHandle(block);
    DestroyRead(list, 0);
    DestroyRead(bytes, 0);
  });
}

const char* const kTranslationTexts[] = {
    "ID,en,de\r\nhello,Hello,Hallo\r\nquote,\"a, \"\"b\"\"\r\nc\",\"x\\\"y\"\r\n"
    "esc,one\\ntwo\\,three,\\\\\r\n",
    "ID,en,xx,fr\nk1,a,b,c\nk2,,,\n\"k3\",\"q\",z\\\n",
    "ID,de-ch,EN,it\n\n\nk,\"multi\nline\",\\t,\"\"\n,,,\nlast,1,2,3,4,5",
    "ID;en;de\nk;a;b\n",
    "ID\ten\tfr\nk\ta\tb\n",
};

const char* const kImportTexts[] = {
    "a,b,c\r\n1,2,3\r\n",
    "a,\"b\r\nc\"\r\n\r\nd\r\n",
    "x,y,\nz\n",
    "\"quoted, field\",\"with \"\"quotes\"\"\",plain\n\\,escaped\\\\,\n",
    "one;two;three\nfour;;six\n",
    "tab\tseparated\tline\n\n\nlast\tline",
    "a|b|c\n|||\n",
};

const char* const kFormatTexts[] = {
    "<0hhh02>:<1d02>:<2d02> <3s> ",
    "; file: <0s>, line: <1d>, info: <2ld> (<2lx>)",
    "<0x04><1x04>",
    "<0d> of <1s>, <2lf> and <4f>",
    "<0oneof/yes/no> <1plural/item/items> <2num>",
    "<0sdate> <0stime> <0mdate> <0ldate> <0ltime> <0dd> <0ddd> <0mm> <0mmm> <0yy> <0yyy> <0hh> "
    "<0hhh> <0am>",
    "<*appname> <*appver> <*oemvendor> <*applocale> <*applocalename> <*buildyyy> "
    "<*buildldate> <*buildltime>",
    "<-20s>|<020d>|<,d>|<:0d><1s.3>|<0c>",
    "\\<not a field\\> \\\\ <0r>",
    "plain text without fields",
};

}  // namespace

std::vector<std::string> FuzzSeeds(const FuzzTarget& target, const std::string& fixtureFolder) {
  std::vector<std::string> seeds;
  std::vector<std::string> found;
  const std::string name = target.name;
  if (name == "stream") {
    StreamSeeds(seeds);
  } else if (name == "translation") {
    for (const char* text : kTranslationTexts) found.push_back(text);
    AddWithControl(seeds, found, {0, 1, 2, 4});
  } else if (name == "import") {
    for (const char* text : kImportTexts) found.push_back(text);
    AddWithControl(seeds, found, {0, 1, 2, 3, 4});
  } else if (name == "messages") {
    CollectResources(fixtureFolder, RT_ERRORTEXT, 0, found);
    AddWithControl(seeds, found, {0, 2, 4, 10});
    found.clear();
    CollectResources(fixtureFolder, RT_ERRORDESC, 0, found);
    AddWithControl(seeds, found, {1, 5});
  } else if (name == "strings") {
    CollectResources(fixtureFolder, 6 /* RT_STRING */, 0, found);
    AddWithControl(seeds, found, {0, 1, 3, 4, 0x38, 0xF8});
  } else if (name == "appinfo") {
    CollectResources(fixtureFolder, RT_APPINFO, kAppInfoRecordName, found);
    AddWithControl(seeds, found, {0});
    found.clear();
    CollectResources(fixtureFolder, RT_APPINFO, kOemRecordName, found);
    AddWithControl(seeds, found, {1});
  } else if (name == "version") {
    CollectResources(fixtureFolder, 16 /* RT_VERSION */, 0, found);
    for (const std::string& block : found) {
      if (static_cast<int32_t>(block.size()) <= target.maxSize - 1) {
        seeds.push_back(std::string(1, '\0') + block);
      }
    }
  } else if (name == "format") {
    const std::string words(128, '\0');
    std::string numbers;
    const uint32_t values[] = {0,           1,  0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u,
                               3000000000u, 12, 65,          1000000,     0x40490FDBu};
    for (int i = 0; i < 32; i++) numbers.append(reinterpret_cast<const char*>(&values[i % 10]), 4);
    for (const char* text : kFormatTexts) {
      for (int control : {0, 2, 4, 6}) {
        seeds.push_back(std::string(1, static_cast<char>(control)) + words + text);
        seeds.push_back(std::string(1, static_cast<char>(control | 1)) + numbers + text);
      }
    }
  }
  // Duplicates out, and nothing above the target's size.
  std::set<std::string> unique;
  std::vector<std::string> kept;
  for (std::string& seed : seeds) {
    if (seed.size() > static_cast<size_t>(target.maxSize)) seed.resize(target.maxSize);
    if (unique.insert(seed).second) kept.push_back(seed);
  }
  if (kept.empty()) kept.push_back(std::string(1, '\0'));
  return kept;
}

std::string FuzzCaseText(const std::string& target, const std::string& input) {
  return "qvfuzz " + target + " " + std::to_string(input.size()) + "\n" + input;
}

bool ParseFuzzCase(const std::string& text, std::string& target, std::string& input) {
  static const char kMagic[] = "qvfuzz ";
  if (text.compare(0, sizeof(kMagic) - 1, kMagic) != 0) return false;
  const size_t end = text.find('\n');
  if (end == std::string::npos) return false;
  const std::string header = text.substr(sizeof(kMagic) - 1, end - (sizeof(kMagic) - 1));
  const size_t space = header.find(' ');
  if (space == std::string::npos) return false;
  target = header.substr(0, space);
  char* stop = nullptr;
  const unsigned long length = strtoul(header.c_str() + space + 1, &stop, 10);
  if (*stop != '\0' || length > text.size() - end - 1) return false;
  input = text.substr(end + 1, length);
  return true;
}

// The resource manager: module records and companion files, the search order, string loading
// with translation keys, and the lazily read translation state and table.
#include "uresmgr.h"

#include "Exception.h"
#include "TranslationFile.h"
#include "appinfolib.h"
#include "clist.h"
#include "translate.h"
#include "udatamgr.h"
#include "umem.h"
#include "umisc.h"
#include "uobjreg.h"
#include "uraise.h"
#include "usetting.h"
#include "ustring.h"

#include <string.h>

static const char kModule[] = ".\\uresmgr";

static const char kTranslationSection[] = "Translation";
static const char kCompanionExtension[] = ".dat";
static const char kTranslationFolder[] = "Trn";
static const char kTranslationPattern[] = "*.TRN";
static const int32_t kFirstStringSize = 1024;
// Room the reload of a cut string gets beyond its text: enough for any translation key.
static const int32_t kKeyRoom = 257;

namespace {

// A block of the memory manager for the length of one call, freed also when an error passes.
// The guard is registered with its frame before the block is asked for, so `block` must be null
// until then.
class ScratchBlock : public UnwindObject {
 public:
  explicit ScratchBlock(int32_t size) : block(nullptr) {
    block = static_cast<char*>(MemAlloc(size));
  }
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  ~ScratchBlock() { MemFree(block); }
  QV_DESTROYING_DTOR(ScratchBlock)

  char* block;
};

// A list of heap path names that destroys them with itself.
class PathList : public CList {
 public:
  ~PathList() { DeleteAll(); }
  QV_DESTROYING_DTOR(PathList)
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The search order.

SearchOrder::~SearchOrder() {
  if (handles != inlineHandles) MemFree(handles);
}

HMODULE SearchOrder::At(int32_t index) const {
  if (index < 0 || index >= count) QV_RAISE_RETURN_VALUE(kErrBadArgument, index, nullptr);
  return handles[index];
}

void SearchOrder::Insert(int32_t index, HMODULE module) {
  if (index < 0 || index > count) QV_RAISE_RETURN(kErrBadArgument, index);
  if (count == capacity) {
    HMODULE* grown = static_cast<HMODULE*>(MemAlloc(2 * capacity * sizeof(HMODULE)));
    if (!grown) return;
    memcpy(grown, handles, count * sizeof(HMODULE));
    if (handles != inlineHandles) MemFree(handles);
    handles = grown;
    capacity *= 2;
  }
  memmove(handles + index + 1, handles + index, (count - index) * sizeof(HMODULE));
  handles[index] = module;
  count++;
}

// ---------------------------------------------------------------------------------------------
// The manager.

ResourceMgr::ResourceMgr()
    : stateRead(0), keyedResources(0), translationEnabled(0), translations(nullptr) {}

ResourceMgr::~ResourceMgr() {
  TranslationFile* table = translations;
  translations = nullptr;
  RootObject::Destroy(table);
  AppContext* context = GetContext(0);
  ResourceMgrHolder* holder =
      context ? static_cast<ResourceMgrHolder*>(context->slots[kSlotResourceMgr]) : nullptr;
  if (holder && holder->manager == this) holder->manager = nullptr;
}

// Zero-initialised: no manager until the first resource lookup needs one.
static ResourceMgrHolder gHolder;

void StartResourceMgrHolder() { InstallService(kSlotResourceMgr, &gHolder); }

ResourceMgr* ResourceMgr::Instance() {
  ResourceMgrHolder* holder = GetServiceAs<ResourceMgrHolder>(kSlotResourceMgr);
  if (!holder) {
    // A context built without this module's start-up steps: the module's own holder serves.
    holder = &gHolder;
    SetService(kSlotResourceMgr, holder);
  }
  if (holder->manager) return holder->manager;
  ResourceMgr* const created = new ResourceMgr();
  if (!created) return nullptr;
  holder->manager = created;
  QV_TRY(frame) {
    RegisterObject(created);
  } QV_CATCH(frame, "Exception") {
    // A full registry would never destroy it; the destructor empties the holder again.
    created->Destroy();
  }
  QV_END_TRY(frame);
  return holder->manager;
}

ResourceModule* ResourceMgr::FindRecord(HMODULE module) const {
  for (int32_t i = modules.Count() - 1; i >= 0; i--) {
    ResourceModule* record = modules.ItemAt(i);
    if (record->module == module) return record;
  }
  return nullptr;
}

// "C:\Prog\tarvosys.dll" -> "C:\Prog\tarvosysdll.dat", else the same name in the language
// folder; the loaded companion, or null when neither file exists.
HMODULE ResourceMgr::FindCompanion(HMODULE module) {
  char file[kFolderTextSize];
  // 0 on failure; the buffer's size when the name was cut (older systems then leave no NUL).
  const DWORD length = GetModuleFileNameA(module, file, sizeof(file));
  if (length == 0 || length >= sizeof(file)) return nullptr;
  PathName path;
  path.SetText(CString(file));
  char companion[kPathTextSize];
  int32_t at = 0;
  for (const char* c = path.name.CStr(); *c && at < kPathTextSize - 1; c++) {
    if (*c != '.') companion[at++] = *c;
  }
  companion[at] = '\0';
  AppendBounded(companion, kCompanionExtension, sizeof(companion));
  const CString name(companion);
  path.SetName(name);
  if (path.Exists() == kPathFile) return LoadLibraryChecked(path);
  // Asking for the language folder makes the AppInfo binding on first use.
  AppInfoLib* const binding = AppInfoLib::Instance();
  if (!binding) return nullptr;
  PathName folder;
  binding->LanguageFolder(folder);
  if (folder.IsEmpty()) return nullptr;
  folder.SetName(name);
  if (folder.Exists() == kPathFile) return LoadLibraryChecked(folder);
  return nullptr;
}

void ResourceMgr::RegisterModule(HMODULE module) {
  if (ResourceModule* known = FindRecord(module)) {
    known->refCount++;
    return;
  }
  ResourceModule* const record = modules.InsertItems(modules.Count(), 1);
  if (!record) return;
  record->module = module;
  record->companion = nullptr;
  record->refCount = 1;
  QV_TRY(frame) {
    record->companion = FindCompanion(module);
  } QV_CATCH(frame, "Exception") {
    // A companion that cannot be loaded leaves the module registered without one; without
    // memory the registration did not happen. Either way the error goes on.
    if (frame.error->code == kErrNoMemory) {
      for (int32_t i = modules.Count() - 1; i >= 0; i--) {
        if (modules.ItemAt(i) == record) modules.RemoveItems(i, 1);
      }
    }
  }
  QV_END_TRY(frame);
}

void ResourceMgr::UnregisterModule(HMODULE module) {
  for (int32_t i = modules.Count() - 1; i >= 0; i--) {
    ResourceModule* record = modules.ItemAt(i);
    if (record->module != module) continue;
    if (record->refCount <= 0) QV_RAISE_RETURN(kErrBadArgument, record->refCount);
    if (--record->refCount == 0) {
      const HMODULE companion = record->companion;
      modules.RemoveItems(i, 1);
      ReleaseLibrary(companion);
    }
  }
}

void ResourceMgr::GetSearchOrder(SearchOrder& order) {
  const HMODULE self = GetInstance();
  const HMODULE app = GetAppInstance();
  bool selfPlaced = false;
  bool appPlaced = false;
  int32_t selfEntries = 0;
  for (int32_t i = 0; i < modules.Count(); i++) {
    const ResourceModule& record = *modules.ItemAt(i);
    if (record.module != self && record.module != app) {
      order.Append(record.module);
      if (record.companion) order.Append(record.companion);
    } else if (record.module == self) {
      if (selfPlaced) continue;
      // In front of everything, also of the application module placed before it.
      order.Insert(0, record.module);
      selfEntries = 1;
      if (record.companion) order.Insert(selfEntries++, record.companion);
      selfPlaced = true;
    } else if (!appPlaced) {
      const int32_t at = selfPlaced ? selfEntries : 0;
      order.Insert(at, record.module);
      if (record.companion) order.Insert(at + 1, record.companion);
      appPlaced = true;
    }
  }
  if (order.Count() == 0 && self) order.Append(self);
}

HRSRC ResourceMgr::FindResourceIn(HMODULE module, LPCSTR type, LPCSTR name, HMODULE* foundIn) {
  *foundIn = nullptr;
  if (!module) return nullptr;
  HRSRC found = FindResourceA(module, name, type);
  if (found) {
    *foundIn = module;
    return found;
  }
  const ResourceModule* record = FindRecord(module);
  if (!record || !record->companion) return nullptr;
  found = FindResourceA(record->companion, name, type);
  if (found) *foundIn = record->companion;
  return found;
}

HRSRC ResourceMgr::FindResourceAnywhere(LPCSTR type, LPCSTR name, HMODULE* foundIn) {
  *foundIn = nullptr;
  SearchOrder order;
  GetSearchOrder(order);
  for (int32_t i = 0; i < order.Count(); i++) {
    const HMODULE module = order.At(i);
    if (HRSRC found = FindResourceA(module, name, type)) {
      *foundIn = module;
      return found;
    }
  }
  return nullptr;
}

// The key of a keyed string, "Engine\0KEY" -> "KEY", taken only from the `copied` characters
// LoadStringA wrote (the bytes after them are whatever the buffer held before); "" when the text
// fills all of them.
static CString KeyOfString(const char* buffer, int32_t copied) {
  const int32_t textLength = static_cast<int32_t>(strnlen(buffer, copied));
  if (textLength + 1 >= copied) return CString();
  return CString(buffer + textLength + 1, copied - textLength - 1);
}

int32_t ResourceMgr::LoadStringInto(int32_t id, char* buffer, int32_t size) {
  if (!buffer || size <= 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, size, 0);
  SearchOrder order;
  GetSearchOrder(order);
  HMODULE from = nullptr;
  int32_t copied = 0;
  for (int32_t i = 0; i < order.Count() && copied <= 0; i++) {
    from = order.At(i);
    // Characters copied without the NUL it writes after them; 0 when the module lacks the id.
    copied = LoadStringA(from, static_cast<UINT>(id), buffer, size);
  }
  if (copied <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  if (TranslationEnabled()) {
    const char* translated;
    if (copied < size - 1) {
      const CString key = KeyOfString(buffer, copied);
      translated = TranslateText(key.CStr(), buffer);
    } else {
      // The buffer may have cut the key off: the string again, with room for it.
      const int32_t scratchSize = static_cast<int32_t>(strlen(buffer)) + kKeyRoom;
      ScratchBlock scratch(scratchSize);
      if (!scratch.block) return static_cast<int32_t>(strlen(buffer));
      const int32_t again = LoadStringA(from, static_cast<UINT>(id), scratch.block, scratchSize);
      const CString key = KeyOfString(scratch.block, again);
      translated = TranslateText(key.CStr(), buffer);
    }
    if (translated != buffer) CopyBounded(buffer, translated, size);
  }
  return static_cast<int32_t>(strlen(buffer));
}

CString ResourceMgr::LoadStringText(int32_t id) {
  // Most strings fit the first round: it needs no block of its own.
  char first[kFirstStringSize];
  const int32_t length = LoadStringInto(id, first, kFirstStringSize);
  if (length != kFirstStringSize - 1) return CString(first, length);
  CString result;
  for (int32_t size = 2 * kFirstStringSize;; size *= 2) {
    // The string's own edit buffer: one block that becomes the text, released with the string
    // also when an error passes.
    char* buffer = result.OpenBuffer(size - 1);
    if (!buffer) return CString();
    const int32_t loaded = LoadStringInto(id, buffer, size);
    if (loaded != size - 1) {
      result.CloseBuffer(loaded);
      return result;
    }
    result.CloseBuffer(0);
  }
}

void ResourceMgr::ReadTranslationState() {
  stateRead = 1;
  keyedResources = 0;
  translationEnabled = 0;
  // The running module's own file: a module sharing another's context keys its own resources.
  char text[kFolderTextSize];
  const DWORD length = GetModuleFileNameA(GetInstance(), text, sizeof(text));
  if (length == 0 || length >= sizeof(text)) return;
  PathName file;
  file.SetText(CString(text));
  VersionInfo version;
  ClearVersionInfo(version);
  if (!ReadVersionInfo(file, version) || version.specialBuild[0] == '\0') return;
  keyedResources = 1;
  translationEnabled =
      ReadIntSetting(CString(kTranslationSection), CString("Enabled"), 0) != 0 ? 1 : 0;
}

int32_t ResourceMgr::KeyedResources() {
  if (!stateRead) ReadTranslationState();
  return keyedResources;
}

int32_t ResourceMgr::TranslationEnabled() {
  if (!stateRead) ReadTranslationState();
  return translationEnabled;
}

const char* ResourceMgr::TranslateText(const char* key, const char* defaultText) {
  const char* fallback = defaultText ? defaultText : "";
  if (!TranslationEnabled() || !key || !*key) return fallback;
  TranslationFile* table = Translations();
  if (!table) return fallback;
  const char* text = table->Lookup(CString(key), CurrentLanguage());
  return text && *text ? text : fallback;
}

CString ResourceMgr::CurrentLanguage() {
  if (language.IsEmpty()) {
    CString code =
        ReadStringSetting(CString(kTranslationSection), CString("Locale"), CString("en"));
    if (!code.IsEmpty() && !IsLanguageCode(code)) code = GetDefaultLanguage();
    language = code;
  }
  // An empty setting is read again next time; meanwhile it names no language either.
  return language.IsEmpty() ? GetDefaultLanguage() : language;
}

TranslationFile* ResourceMgr::Translations() {
  if (translations) return translations;
  translations = new TranslationFile();
  if (!translations) return nullptr;
  PathName folder;
  if (!FindTranslationFolder(folder)) return translations;
  PathList files;
  ListDirectory(files, folder.drive, folder.directory, kPathFile, CString(kTranslationPattern));
  for (int32_t i = 0; i < files.Count(); i++) {
    translations->Load(*static_cast<PathName*>(files.At(i)), ',');
  }
  return translations;
}

int32_t ResourceMgr::FindTranslationFolder(PathName& path) {
  const CString text = ReadStringSetting(CString(kTranslationSection), CString("Path"), CString());
  if (text.IsEmpty()) {
    AppInfoLib* const binding = AppInfoLib::Instance();
    if (!binding) return 0;
    binding->AppFolder(path);
    path.SetName(CString(kTranslationFolder));
  } else {
    path.SetText(text);
    if (path.name.IsEmpty() && path.directory != 0) {
      // "C:\Trn\" -> "C:\" with the name "Trn", the form "C:\Trn" parses to.
      CString last;
      DirectoryName(last, path.drive, path.directory);
      path.Set(path.drive, ParentDirectory(path.drive, path.directory), last);
    }
  }
  if (path.Exists() != kPathDirectory) return 0;
  path.Set(path.drive, path.NameAsDirectory(), CString());
  return 1;
}

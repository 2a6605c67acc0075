// ResourceMgr: the registered resource modules with their companion files, the one search order
// every resource lookup walks, and the translation state of keyed resources.
#pragma once

#include "cstring.h"
#include "ufilew.h"
#include "uvector.h"

class TranslationFile;

// One registered module.
struct ResourceModule {
  HMODULE module;
  HMODULE companion;  // its companion file, loaded as a library; null when none was found
  int32_t refCount;   // registrations not yet undone, at least 1
};

static_assert(sizeof(ResourceModule) == 12, "module, companion, refCount");

// The transient list of module handles one lookup walks, rebuilt for every lookup. A few
// handles live in the object itself; more go to one block of the memory manager.
class SearchOrder : public UnwindObject {
 public:
  static const int32_t kInlineCount = 16;

  SearchOrder() : handles(inlineHandles), count(0), capacity(kInlineCount) {}
  SearchOrder(const SearchOrder&) = delete;
  SearchOrder& operator=(const SearchOrder&) = delete;
  ~SearchOrder();

  QV_DESTROYING_DTOR(SearchOrder)

  int32_t Count() const { return count; }
  // 1008 outside 0..Count - 1.
  HMODULE At(int32_t index) const;
  // index = Count appends. When the block cannot grow, 1058 with the list as it was.
  void Insert(int32_t index, HMODULE module);
  void Append(HMODULE module) { Insert(count, module); }

 private:
  HMODULE* handles;
  int32_t count;
  int32_t capacity;
  HMODULE inlineHandles[kInlineCount];
};

class ResourceMgr : public NamedObject {
 public:
  ResourceMgr();
  ResourceMgr(const ResourceMgr&) = delete;
  ResourceMgr& operator=(const ResourceMgr&) = delete;
  // Destroys the translations, empties the holder of slot 7 when it holds this manager, and
  // frees the module records. Companion libraries stay loaded: only UnregisterModule frees them.
  ~ResourceMgr();

  QV_DESTROYING_DTOR(ResourceMgr)
  QV_CLASS_NAME("ResourceMgr", NamedObject)

  // The manager of slot 7, created and registered with the object registry on first use.
  static ResourceMgr* Instance();

  // A handle registered again only counts the registration. A new one is appended with its
  // companion file: the module's file name without its dots and ".dat" ("tarvosys.dll" ->
  // "tarvosysdll.dat"), beside the module, else in the language folder. A companion that cannot
  // be loaded raises its mapped code and leaves the module registered without one; a refused
  // allocation raises 1058 and leaves the list as it was.
  void RegisterModule(HMODULE module);
  // The last registration frees the companion and removes the record; a handle that is not
  // registered is ignored. 1008 for a record whose count is already 0 or less.
  void UnregisterModule(HMODULE module);

  // This module P, its companion, the application module Q, its companion, then the other
  // registered modules in order of registration, each followed by its companion. P and Q take
  // part only when registered; with nothing registered the order is P alone.
  void GetSearchOrder(SearchOrder& order);
  // FindResourceA in the module, then in the companion of a registered module; `foundIn`
  // receives the handle in which the resource was found. Null for a null module.
  HRSRC FindResourceIn(HMODULE module, LPCSTR type, LPCSTR name, HMODULE* foundIn);
  // FindResourceA along the search order.
  HRSRC FindResourceAnywhere(LPCSTR type, LPCSTR name, HMODULE* foundIn);

  // The string of the first module of the search order that has it, translated when
  // translation is on, in the buffer cut to size - 1 characters and a NUL. Answers the length
  // of the text in the buffer, 0 when no module has it. 1008 for a null buffer or a size of 0
  // or less.
  int32_t LoadStringInto(int32_t id, char* buffer, int32_t size);
  // The whole string: 1024 characters first, doubled while the text may have been cut.
  CString LoadStringText(int32_t id);

  // Whether texts carry a translation key: this module's version resource has a non-empty
  // SpecialBuild string. Read once.
  int32_t KeyedResources();
  // Keyed resources and the setting "Translation"/"Enabled" on. Read once.
  int32_t TranslationEnabled();
  // The key's text in the current language (or the default language), else the default; a
  // null default counts as "". The text is valid until translations are loaded again: copy it.
  const char* TranslateText(const char* key, const char* defaultText);
  // The setting "Translation"/"Locale", "en" when there is none. A code that is not in the
  // language table, the empty one included, gives the default language: one typing error in
  // the registry would otherwise make every translated text fail. An empty setting is read
  // again on the next call.
  CString CurrentLanguage();
  // The table of every "*.TRN" file of the translation folder, loaded on the first call.
  TranslationFile* Translations();
  // The setting "Translation"/"Path" ("C:\Trn" and "C:\Trn\" name the same folder), else the
  // sub-folder "Trn" of the application folder. 1 with the folder path set when that folder
  // exists, else 0.
  int32_t FindTranslationFolder(PathName& path);

  TItemVector<ResourceModule, PlainItems<ResourceModule>> modules;
  int32_t stateRead;
  int32_t keyedResources;
  int32_t translationEnabled;
  CString language;
  TranslationFile* translations;

 private:
  ResourceModule* FindRecord(HMODULE module) const;
  HMODULE FindCompanion(HMODULE module);
  void ReadTranslationState();
};

static_assert(sizeof(ResourceMgr) == 12 + sizeof(ItemVector) + 12 + sizeof(CString) + 4,
              "UnwindObject, modules, stateRead, keyedResources, translationEnabled, language, "
              "translations");

// What slot 7 holds: the manager, null until first use.
struct ResourceMgrHolder {
  ResourceMgr* manager;
};

// Installs the module's holder in slot 7; a start-up step.
void StartResourceMgrHolder();

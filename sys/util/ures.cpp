// Message blocks and error texts: the bounded record scan, redirects, the composition of a
// raised error's text, and the free functions over the resource manager.
#include "ures.h"

#include "Exception.h"
#include "uformat.h"
#include "uraise.h"
#include "uresmgr.h"

#include <string.h>

static const char kModule[] = ".\\ures";

static const char kLocationSuffix[] = "; file: <0s>, line: <1d>, info: <2ld> (<2lx>)";
static const char kFixedErrorText[] = "an internal error, <0d>, has been detected<1s>";

static const int16_t kBlockEnd = -1;  // the word 0xFFFF

int32_t MessageBlockName(int32_t code) { return code - code % 100 + 1; }

void RegisterResourceModule(HMODULE module) {
  if (ResourceMgr* manager = ResourceMgr::Instance()) manager->RegisterModule(module);
}

void UnregisterResourceModule(HMODULE module) {
  if (ResourceMgr* manager = ResourceMgr::Instance()) manager->UnregisterModule(module);
}

int32_t LoadResourceData(HMODULE module, int32_t type, int32_t name, const void** data,
                         HGLOBAL* handle, int32_t mustExist, uint32_t* size) {
  // Only the low word reaches FindResourceA: 65536 would be the null name pointer.
  if ((name & 0xFFFF) == 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, name, 0);
  *data = nullptr;
  *handle = nullptr;
  if (size) *size = 0;
  ResourceMgr* manager = ResourceMgr::Instance();
  if (!manager) return 0;
  LPCSTR typeId = MAKEINTRESOURCEA(type & 0xFFFF);
  LPCSTR nameId = MAKEINTRESOURCEA(name & 0xFFFF);
  HMODULE foundIn = nullptr;
  HRSRC found = module ? manager->FindResourceIn(module, typeId, nameId, &foundIn)
                       : manager->FindResourceAnywhere(typeId, nameId, &foundIn);
  if (!found) {
    if (mustExist) QV_RAISE(kErrMissingResource, name);
    return 0;
  }
  HGLOBAL loaded = LoadResource(foundIn, found);
  if (!loaded) QV_RAISE_RETURN_VALUE(kErrLoadResource, name, 0);
  const void* locked = LockResource(loaded);
  if (!locked) {
    FreeResource(loaded);
    QV_RAISE_RETURN_VALUE(kErrLockResource, name, 0);
  }
  *handle = loaded;
  *data = locked;
  if (size) *size = SizeofResource(foundIn, found);
  return 1;
}

int32_t LoadAppResourceData(int32_t type, int32_t name, const void** data, HGLOBAL* handle,
                            int32_t mustExist, uint32_t* size) {
  return LoadResourceData(nullptr, type, name, data, handle, mustExist, size);
}

// FreeResource is obsolete on Win32 (resources stay mapped with their module) but kept as the
// pair of LoadResource.
void FreeResourceData(HGLOBAL handle) {
  if (handle) FreeResource(handle);
}

CString LoadResString(int32_t id) {
  if (id == 0) return CString();
  ResourceMgr* manager = ResourceMgr::Instance();
  return manager ? manager->LoadStringText(id) : CString();
}

int32_t RecordTextSize(const char* text, int32_t room, int32_t keyed) {
  if (room <= 0) return -1;
  const char* end = static_cast<const char*>(memchr(text, '\0', room));
  if (!end) return -1;
  const int32_t textSize = static_cast<int32_t>(end - text) + 1;
  if (!keyed) return textSize;
  const int32_t left = room - textSize;
  if (left <= 0) return -1;
  const char* key = end + 1;
  const char* keyEnd = static_cast<const char*>(memchr(key, '\0', left));
  if (!keyEnd) return -1;
  return textSize + static_cast<int32_t>(keyEnd - key) + 1;
}

int32_t RecordTextSize(const char* text) {
  ResourceMgr* manager = ResourceMgr::Instance();
  const int32_t size = static_cast<int32_t>(strlen(text)) + 1;
  if (!manager || !manager->KeyedResources()) return size;
  return size + static_cast<int32_t>(strlen(text + size)) + 1;
}

const char* SelectRecordText(const char* text) {
  if (!text) return text;
  ResourceMgr* manager = ResourceMgr::Instance();
  if (!manager || !manager->TranslationEnabled() || *text == '\0') return text;
  // Translation is only ever on with keyed resources, so the key follows the text's NUL.
  const char* key = text + strlen(text) + 1;
  if (*key == '\0') return text;
  return manager->TranslateText(key, text);
}

// The text of the first record covering the code. Null when none does before the terminator or
// the end of the block, and when a record does not end inside the block: nothing after it can be
// trusted, and its text would be read past the resource.
static const char* FindRecord(const ResourceData& block, int32_t code, int32_t keyed) {
  const uint8_t* bytes = static_cast<const uint8_t*>(block.data);
  const uint32_t size = block.size;
  uint32_t at = 0;
  while (size - at >= sizeof(int16_t)) {
    MessageRecordHeader header;
    memcpy(&header.low, bytes + at, sizeof(header.low));
    if (header.low == kBlockEnd) return nullptr;
    if (size - at < sizeof(header)) return nullptr;
    memcpy(&header, bytes + at, sizeof(header));
    const char* text = reinterpret_cast<const char*>(bytes + at + sizeof(header));
    const int32_t room = static_cast<int32_t>(size - at - sizeof(header));
    const int32_t textSize = RecordTextSize(text, room, keyed);
    if (textSize < 0) return nullptr;
    if (header.low <= code && code <= header.high) return text;
    at += sizeof(header) + static_cast<uint32_t>(textSize);
  }
  return nullptr;
}

// Message texts take no arguments: each of the 16 argument numbers reads zeros (eight bytes for
// "lf"), so a positional placeholder prints as 0 or as the empty text, and nothing is read past
// the list.
// A text without '<' and '\\' has nothing for the engine to do and is taken as it stands.
#define QV_ZERO_ARGS8 0, 0, 0, 0, 0, 0, 0, 0
static CString FormatWithoutArguments(const char* text) {
  if (!strpbrk(text, "<\\")) return CString(text);
  return FormatText(text, QV_ZERO_ARGS8, QV_ZERO_ARGS8, QV_ZERO_ARGS8, QV_ZERO_ARGS8);
}

// The formatted text of the record covering the code in the module's block; false when the
// module has no such block or none of its records covers the code.
static bool RecordTextIn(HMODULE module, int32_t type, int32_t code, int32_t keyed, CString& text) {
  ResourceData block;
  if (!block.Load(module, type, MessageBlockName(code), 0)) return false;
  const char* record = FindRecord(block, code, keyed);
  if (!record) return false;
  text = FormatWithoutArguments(SelectRecordText(record));
  return true;
}

// One lookup without following redirects: in the given module alone, else along the search
// order until a record covers the code.
static CString FindMessageText(HMODULE module, int32_t type, int32_t code) {
  CString text;
  ResourceMgr* manager = ResourceMgr::Instance();
  if (!manager) return text;
  const int32_t keyed = manager->KeyedResources();
  if (module) {
    RecordTextIn(module, type, code, keyed, text);
    return text;
  }
  SearchOrder order;
  manager->GetSearchOrder(order);
  for (int32_t i = 0; i < order.Count(); i++) {
    if (RecordTextIn(order.At(i), type, code, keyed, text)) break;
  }
  return text;
}

// "-42abc" -> -42, "" -> 0: an optional '-' and the digits up to the first non-digit. False for
// a number beyond 32 bits, which names no code.
static bool RedirectCode(const char* text, int32_t* code) {
  const bool negative = *text == '-';
  if (negative) text++;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) return false;
  }
  *code = static_cast<int32_t>(negative ? -value : value);
  return true;
}

CString GetMessageText(HMODULE module, int32_t type, int32_t code) {
  CString text = FindMessageText(module, type, code);
  for (int32_t redirects = 0; text.CStr()[0] == '#'; redirects++) {
    int32_t target = 0;
    if (redirects == kMaxRedirects || !RedirectCode(text.CStr() + 1, &target)) return CString();
    text = FindMessageText(module, type, target);
  }
  return text;
}

CString GetErrorDescriptionText(HMODULE module, int32_t code) {
  return GetMessageText(module, RT_ERRORDESC, code);
}

int32_t HasErrorText(HMODULE module, int32_t code) {
  volatile int32_t found = 0;
  QV_TRY(frame) {
    found = GetMessageText(module, RT_ERRORTEXT, code).IsEmpty() ? 0 : 1;
  } QV_CATCH(frame, "Exception") {
    // Without memory no answer can be trusted: the caller hears of it.
    if (frame.error->code != kErrNoMemory) frame.ReleaseError();
  }
  QV_END_TRY(frame);
  return found;
}

// "; file: .\\ures, line: 12, info: -1 (FFFFFFFF)"; empty without a file or with line 0.
static CString LocationSuffix(const char* file, int32_t line, int32_t info) {
  if (!file || !*file || line == 0) return CString();
  return FormatText(kLocationSuffix, file, line, info);
}

CString ComposeErrorText(HMODULE module, int32_t code, const char* file, int32_t line,
                         int32_t info) {
  CString text;
  volatile int32_t useFixedText = 0;
  QV_TRY(frame) {
    text = GetMessageText(module, RT_ERRORTEXT, code);
    // A code without a text and an internal error ('!') are shown through string 1021 with the
    // location suffix; a text as it stands has no use for the suffix, so it is made only here.
    if (text.IsEmpty() || text.CStr()[0] == '!') {
      const CString shown = text.IsEmpty() ? CString::FromInt(code) : CString(text.CStr() + 1);
      const CString suffix = LocationSuffix(file, line, info);
      text = FormatMsg(IDS_INTERNAL_ERROR, shown.CStr(), suffix.CStr());
      if (text.IsEmpty()) QV_RAISE(kErrMissingResource, IDS_INTERNAL_ERROR);
    }
  } QV_CATCH(frame, "Exception") {
    // The fixed text stands in for texts that cannot be had; a refused allocation goes on, as
    // everywhere, rather than being answered with a text that needs memory as well.
    if (frame.error->code != kErrNoMemory) {
      useFixedText = 1;
      frame.ReleaseError();
    }
  }
  QV_END_TRY(frame);
  if (useFixedText) {
    const CString suffix = LocationSuffix(file, line, info);
    text = FormatText(kFixedErrorText, code, suffix.CStr());
  }
  return text;
}

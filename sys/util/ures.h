// Message resources and error texts: the message blocks of the registered modules, the composed
// text of a raised error, and the free functions through which the program reaches resources.
#pragma once

#include "ExceptHandler.h"
#include "cstring.h"

// Resource types of the framework's own resources (numeric, passed as 16-bit integer ids).
enum ResourceType : int32_t {
  RT_ERRORTEXT = 1000,  // message blocks with the error texts
  RT_ERRORDESC = 1001,  // message blocks with the error descriptions
  RT_APPINFO = 1002,    // application-information records
};

// The internal-error template: <0s> takes the message text or the decimal code, <1s> the
// location suffix.
static const int32_t IDS_INTERNAL_ERROR = 1021;

// A message block is a run of records packed without padding or alignment, little-endian:
// each this header and a NUL-terminated text (with keyed resources, the text and then its
// NUL-terminated translation key, possibly empty). The word 0xFFFF in the place of the next
// record's `low` ends the block.
struct MessageRecordHeader {
  int16_t low;   // first code covered
  int16_t high;  // last code covered
};

static_assert(sizeof(MessageRecordHeader) == 4 && offsetof(MessageRecordHeader, high) == 2,
              "low, high, then the text at offset 4");

// The resource name of the block holding a code: 1136 -> 1101, 99 -> 1, 100 -> 101, -5 -> 1
// (the remainder of truncating division).
int32_t MessageBlockName(int32_t code);

void RegisterResourceModule(HMODULE module);
void UnregisterResourceModule(HMODULE module);

// Finds the resource in the module (and its companion) or, without a module, along the search
// order, then loads and locks it. 1 when loaded; 0 when not found and mustExist is 0. 1008 for
// the name 0, 1136 when not found and mustExist is set, 1137 when it cannot be loaded, 1138 when
// it cannot be locked (the resource is freed first). `size`, when given, receives its size in
// bytes (SizeofResource): no reader may look beyond it. The data stays valid until
// FreeResourceData of the handle.
int32_t LoadResourceData(HMODULE module, int32_t type, int32_t name, const void** data,
                         HGLOBAL* handle, int32_t mustExist, uint32_t* size = nullptr);
// The same without a module: along the search order.
int32_t LoadAppResourceData(int32_t type, int32_t name, const void** data, HGLOBAL* handle,
                            int32_t mustExist, uint32_t* size = nullptr);
// The same for callers that keep the data pointer without const.
inline int32_t LoadResourceData(HMODULE module, int32_t type, int32_t name, void** data,
                                HGLOBAL* handle, int32_t mustExist, uint32_t* size = nullptr) {
  return LoadResourceData(module, type, name, const_cast<const void**>(data), handle, mustExist,
                          size);
}
inline int32_t LoadAppResourceData(int32_t type, int32_t name, void** data, HGLOBAL* handle,
                                   int32_t mustExist, uint32_t* size = nullptr) {
  return LoadAppResourceData(type, name, const_cast<const void**>(data), handle, mustExist, size);
}
// A null handle does nothing.
void FreeResourceData(HGLOBAL handle);

// Holds a loaded resource and frees it when destroyed, by its scope or by an error unwinding
// the frame it lives in.
class ResourceData : public UnwindObject {
 public:
  ResourceData() : data(nullptr), handle(nullptr), size(0) {}
  ResourceData(const ResourceData&) = delete;
  ResourceData& operator=(const ResourceData&) = delete;
  ~ResourceData() { Free(); }

  QV_DESTROYING_DTOR(ResourceData)

  int32_t Load(HMODULE module, int32_t type, int32_t name, int32_t mustExist) {
    Free();
    return LoadResourceData(module, type, name, &data, &handle, mustExist, &size);
  }
  // Along the search order of every registered module and companion file.
  int32_t LoadApp(int32_t type, int32_t name, int32_t mustExist) {
    Free();
    return LoadAppResourceData(type, name, &data, &handle, mustExist, &size);
  }
  void Free() {
    HGLOBAL held = handle;
    handle = nullptr;
    data = nullptr;
    size = 0;
    FreeResourceData(held);
  }

  const void* data;
  HGLOBAL handle;
  uint32_t size;
};

// The string-table string of the id along the search order; id 0 gives the empty string
// without any lookup, a missing string the empty string too.
CString LoadResString(int32_t id);

// The bytes from a record's text to the next record: the text and its NUL, with keyed resources
// also the key and its NUL. -1 when they do not end within `room` bytes.
int32_t RecordTextSize(const char* text, int32_t room, int32_t keyed);
// The same under the process-wide keyed flag, for a record known to end inside its block.
int32_t RecordTextSize(const char* text);
// The template to show for a record's text: with translation on, a non-empty text with a
// non-empty key is translated (the text itself when there is no translation). The record must
// have been checked with RecordTextSize: the key is read after the text's NUL.
const char* SelectRecordText(const char* text);

// The formatted text of the first record covering the code, in the module alone or, without
// one, along the search order; a text "#N" is replaced by the text of code N, looked up the same
// way. The empty string when no record covers the code, when a record does not end inside its
// block, and when redirects go on for more than kMaxRedirects steps (a chain that comes back to
// a code already seen).
static const int32_t kMaxRedirects = 16;
CString GetMessageText(HMODULE module, int32_t type, int32_t code);
CString GetErrorDescriptionText(HMODULE module, int32_t code);
// 1 when a non-empty error text exists. Errors of the lookup are dropped and answer 0, except a
// refused allocation (1058), which goes on.
int32_t HasErrorText(HMODULE module, int32_t code);

// The full text of an error: its message text as it stands; an internal error ('!') or a code
// without a text through string 1021 with the location suffix
// "; file: .\ures, line: 12, info: -1 (FFFFFFFF)" (empty without a file or with line 0); when
// that fails too, "an internal error, 1234, has been detected" and the suffix. A refused
// allocation (1058) goes on to the caller instead of being answered with the fixed text.
CString ComposeErrorText(HMODULE module, int32_t code, const char* file, int32_t line,
                         int32_t info);

// Error objects, the proxies' text ring, and the raise helper behind QV_RAISE.
#include "Exception.h"

#include "ExceptContext.h"
#include "cstring.h"
#include "uraise.h"
#include "ures.h"
#include "ustring.h"

// Builds error objects in the reserve slots of the current error context, hands them to its Raise
// and composes their texts on demand. RaiseError makes a plain error, while RaiseProxy copies an
// existing one whose texts are composed at once and kept in a static ring. Both end the process
// when there is no error context. Dispose gives the slot back to the context.
static const char kModule[] = ".\\Exception";

Exception::Exception(int32_t code, int32_t info, const char* module, int32_t line)
    : instance(GetInstance()), code(code), info(info), module(module), line(line) {}

// The copy carries this module's instance, not the source's, so its own text lookup starts here;
// ProxyException therefore takes the texts from the source.
Exception::Exception(const Exception& source)
    : NamedObject(source),
      instance(GetInstance()),
      code(source.code),
      info(source.info),
      module(source.instance == GetInstance() ? source.module : nullptr),
      line(source.line) {}

void* Exception::operator new(size_t size) {
  ExceptContext* context = GetExceptContext();
  return context ? context->Allocate(static_cast<int32_t>(size)) : nullptr;
}

void Exception::Dispose(uint32_t flags) {
  this->~Exception();
  // Bit 0 asks for the slot to be freed as well, which must follow the destructor because the
  // object lives in that slot.
  if (flags & 1) {
    if (ExceptContext* context = GetExceptContext()) context->FreeSlot(this);
  }
}

// The texts of the module that raised the error (and its companion) come first; when it has
// none, every registered module is searched.
CString Exception::GetMessage() const {
  const CString file = GetModule();
  const HMODULE own = HasErrorText(instance, code) ? instance : nullptr;
  return ComposeErrorText(own, code, file.CStr(), line, info);
}

CString Exception::GetDescription() const {
  const CString own = GetErrorDescriptionText(instance, code);
  return own.IsEmpty() ? GetErrorDescriptionText(nullptr, code) : own;
}

CString Exception::GetModule() const { return CString(module); }

static const int32_t kRingSize = 1024;
static char gRing[kRingSize];
static char* gRingPosition;  // unset until the first text is kept

const char* Keep(const char* text) {
  static const char kEmpty[] = "";
  if (!text || !*text) return kEmpty;
  const int32_t length = static_cast<int32_t>(strlen(text));
  int32_t room = gRingPosition ? static_cast<int32_t>(gRing + kRingSize - gRingPosition) : 0;
  // The terminator needs a byte too: with 24 bytes left a text of 23 fits, and one of 24 starts
  // again at the front, over the oldest copies.
  if (!gRingPosition || room <= length) {
    gRingPosition = gRing;
    room = kRingSize;
  }
  char* copy = gRingPosition;
  CopyBounded(copy, text, room);
  // Measured on the copy, which may be shorter than a text longer than the ring.
  gRingPosition = copy + strlen(copy) + 1;
  return copy;
}

ProxyException::ProxyException(const Exception& source)
    : Exception(source), keptMessage(nullptr), keptDescription(nullptr), keptModule(nullptr) {
  keptMessage = Keep(source.GetMessage().CStr());
  keptDescription = Keep(source.GetDescription().CStr());
  keptModule = Keep(source.GetModule().CStr());
}

void ProxyException::Dispose(uint32_t flags) {
  this->~ProxyException();
  if (flags & 1) {
    if (ExceptContext* context = GetExceptContext()) context->FreeSlot(this);
  }
}

CString ProxyException::GetMessage() const {
  // Keep never answers null, so a source text that was empty stays empty here and does not fall
  // back to the base.
  return keptMessage ? CString(keptMessage) : Exception::GetMessage();
}

CString ProxyException::GetDescription() const {
  return keptDescription ? CString(keptDescription) : Exception::GetDescription();
}

CString ProxyException::GetModule() const {
  return keptModule ? CString(keptModule) : Exception::GetModule();
}

void RaiseProxy(const Exception& source) {
  ExceptContext* context = GetExceptContext();
  if (!context) LastChanceExit();
  void* storage = context->Allocate(sizeof(ProxyException));
  context->Raise(storage ? new (storage) ProxyException(source) : nullptr);
}

void RaiseError(int32_t code, int32_t info, const char* module, int32_t line) {
  ExceptContext* context = GetExceptContext();
  // Without an error context there is nowhere to deliver the error: end as the last chance does.
  if (!context) LastChanceExit();
  void* storage = context->Allocate(sizeof(Exception));
  // With no slot to be had, null makes Raise deliver the current error again.
  context->Raise(storage ? new (storage) Exception(code, info, module, line) : nullptr);
}

// Error objects: what failed (code and one info value) and where (module text and line), with
// texts composed on demand; ProxyException keeps its own copies of the three texts.
#pragma once

#include "ustrmobj.h"

class CString;

class Exception : public NamedObject {
 public:
  Exception(int32_t code, int32_t info, const char* module, int32_t line);
  // A copy keeps the module text only when the source was made by this same module instance.
  Exception(const Exception& source);

  void Dispose(uint32_t flags) override;
  QV_CLASS_NAME("Exception", NamedObject)
  virtual CString GetMessage() const;      // slot 6
  virtual CString GetDescription() const;  // slot 7
  virtual CString GetModule() const;       // slot 8

  // Error objects live in the error context's reserve, never on the heap.
  static void* operator new(size_t size);
  static void* operator new(size_t, void* place) { return place; }
  static void operator delete(void*) {}
  static void operator delete(void*, void*) {}

  HINSTANCE instance;
  int32_t code;
  int32_t info;
  const char* module;
  int32_t line;

  ~Exception() = default;
};

static_assert(sizeof(Exception) == 32, "UnwindObject, instance, code, info, module, line");

class ProxyException : public Exception {
 public:
  // Copies the source and keeps its message, description and module texts in the text ring.
  explicit ProxyException(const Exception& source);

  void Dispose(uint32_t flags) override;
  QV_CLASS_NAME("ProxyException", Exception)
  CString GetMessage() const override;
  CString GetDescription() const override;
  CString GetModule() const override;

  const char* keptMessage;
  const char* keptDescription;
  const char* keptModule;

  ~ProxyException() = default;
};

static_assert(sizeof(ProxyException) == 44, "Exception, three kept texts");
static_assert(sizeof(ProxyException) <= 64, "error objects fit the reserve's slots");

// Copies a text into the 1024-byte ring shared by all proxies and returns the copy; null or
// empty texts give the shared empty text. A copy stays valid until the ring wraps over it.
const char* Keep(const char* text);

// Raises a ProxyException made from the given error, allocated from the reserve.
void RaiseProxy(const Exception& source);

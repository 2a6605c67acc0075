// CString: the framework's 8-bit text, sharing one reference-counted record between copies and
// unsharing on the first change. The text block always holds exactly length + 1 bytes.
#pragma once

#include "ExceptHandler.h"

struct CStringRep {
  char* text;    // the characters and one NUL; null means empty
  char* buffer;  // the open edit buffer, null when none is open
  int32_t refs;
};

static_assert(sizeof(CStringRep) == 12, "text, buffer, refs");

class CString : public UnwindObject {
 public:
  CString() : rep(nullptr) {}
  CString(const CString& other);
  CString(const char* text);  // NOLINT: texts convert to strings implicitly
  CString(const char* text, int32_t count);
  ~CString();

  static CString FromChar(char c);
  static CString FromInt(int32_t value, int32_t radix = 10);

  QV_DESTROYING_DTOR(CString)
  // Slot 1: in CString the place of Destroy is taken by Empty, which releases the record.
  void Destroy() override;
  void Empty() { Destroy(); }

  CString& Assign(const CString& other);
  CString& operator=(const CString& other) { return Assign(other); }

  int32_t Length() const;
  bool IsEmpty() const { return !rep || !rep->text; }
  const char* CStr() const { return IsEmpty() ? kEmptyText : rep->text; }
  char GetAt(int32_t index) const;
  int32_t Find(const CString& sub, int32_t start) const;
  int32_t FindChar(char c, int32_t start) const;
  CString Mid(int32_t start, int32_t count) const;

  char& At(int32_t index);
  CString& Append(const CString& other);
  CString& Append(char c);
  CString& operator+=(const CString& other) { return Append(other); }
  CString& operator+=(char c) { return Append(c); }
  void Replace(int32_t pos, int32_t count, const CString& text);
  void Translate(const CString& from, const CString& to);
  void MakeUpper();
  void ExpandLineEnds();
  // Takes a block from MemAlloc that holds the text and its NUL, exactly length + 1 bytes, as
  // this string's text (the stream reader builds strings this way). When this raises, the
  // block is still the caller's.
  void AdoptText(char* block);
  char* OpenBuffer(int32_t size);
  void CloseBuffer(int32_t length);

  // Heap instances come from the memory manager's object heaps.
  static void* operator new(size_t size);
  static void* operator new(size_t, void* place) { return place; }
  static void operator delete(void* address);
  static void operator delete(void*, void*) {}

  CStringRep* rep;

 private:
  static const char kEmptyText[];

  void InitText(const char* text, int32_t length);
  CStringRep* NeedRep();
  // Gives the string a record of its own before a change; false only when an error hook
  // accepted a refused allocation, the string then being as it was.
  bool Unshare();
  bool UnshareShared();
  void AppendBytes(const char* bytes, int32_t count);
};

static_assert(sizeof(CString) == 16, "UnwindObject, rep");

bool operator==(const CString& a, const CString& b);
inline bool operator!=(const CString& a, const CString& b) { return !(a == b); }
bool operator==(const CString& a, const char* b);
inline bool operator!=(const CString& a, const char* b) { return !(a == b); }
CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, const char* b);
CString operator+(char a, const CString& b);

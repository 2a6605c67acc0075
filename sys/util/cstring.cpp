// CString: shared text records, copy on write, exact-size text blocks.
#include "cstring.h"

#include "umem.h"
#include "uraise.h"
#include "ustring.h"

#include <string.h>

static const char kModule[] = ".\\cstring";

const char CString::kEmptyText[] = "";

static const int32_t kWholeRest = 0x7FFFFFFF;

static CStringRep* NewRep(char* text) {
  CStringRep* rep = static_cast<CStringRep*>(MemAllocObject(sizeof(CStringRep)));
  rep->text = text;
  rep->buffer = nullptr;
  rep->refs = 1;
  return rep;
}

// A new block holding `count` bytes of `bytes` and a NUL.
static char* NewBlock(const char* bytes, int32_t count) {
  char* block = static_cast<char*>(MemAlloc(count + 1));
  MemCopy(block, bytes, count);
  block[count] = '\0';
  return block;
}

void* CString::operator new(size_t size) { return MemAllocObject(static_cast<int32_t>(size)); }

void CString::operator delete(void* address) { MemFree(address); }

CString::CString(const CString& other) : UnwindObject(other), rep(other.rep) {
  if (rep) rep->refs++;
}

CString::CString(const char* text) : rep(nullptr) {
  if (text && *text) rep = NewRep(NewBlock(text, static_cast<int32_t>(strlen(text))));
}

CString::CString(const char* text, int32_t count) : rep(nullptr) {
  if (!text || count <= 0) return;
  // strnlen reads no further than the first NUL: the text may be shorter than `count`.
  const int32_t length = static_cast<int32_t>(strnlen(text, count));
  if (length > 0) rep = NewRep(NewBlock(text, length));
}

CString::~CString() { Destroy(); }

CString CString::FromChar(char c) { return CString(&c, 1); }

CString CString::FromInt(int32_t value, int32_t radix) {
  char scratch[256];
  return CString(IntToText(value, scratch, radix));
}

void CString::Destroy() {
  CStringRep* old = rep;
  rep = nullptr;
  if (old && --old->refs == 0) {
    MemFree(old->text);
    MemFree(old->buffer);
    MemFree(old);
  }
}

CString& CString::Assign(const CString& other) {
  if (&other == this) return *this;
  CStringRep* shared = other.rep;
  if (shared) shared->refs++;  // before Empty, which may release the same record
  Empty();
  rep = shared;
  return *this;
}

int32_t CString::Length() const { return IsEmpty() ? 0 : MemSize(rep->text) - 1; }

// Raise sites below go on safely when an error hook accepts the error and the raise returns.

char CString::GetAt(int32_t index) const {
  if (index < 0 || index > Length()) {
    QV_RAISE(kErrBadArgument, index);
    return '\0';
  }
  return CStr()[index];
}

int32_t CString::Find(const CString& sub, int32_t start) const {
  if (start < 0) {
    QV_RAISE(kErrBadArgument, start);
    return -1;
  }
  const int32_t length = Length();
  if (start > length) return -1;
  const int32_t subLength = sub.Length();
  if (subLength == 0) return start;
  // memchr skips to each candidate first character; the run-time strstr compares at every
  // position and is several times slower on long texts.
  const char* text = CStr();
  const char* pattern = sub.CStr();
  const char* at = text + start;
  const char* const last = text + length - subLength;  // the last place a match can begin
  while (at <= last) {
    at = static_cast<const char*>(memchr(at, pattern[0], last - at + 1));
    if (!at) return -1;
    if (memcmp(at + 1, pattern + 1, subLength - 1) == 0) return static_cast<int32_t>(at - text);
    at++;
  }
  return -1;
}

int32_t CString::FindChar(char c, int32_t start) const {
  if (start < 0) {
    QV_RAISE(kErrBadArgument, start);
    return -1;
  }
  const int32_t length = Length();
  if (start > length) return -1;
  if (c == '\0') return length;
  const char* found = static_cast<const char*>(memchr(CStr() + start, c, length - start));
  return found ? static_cast<int32_t>(found - CStr()) : -1;
}

CString CString::Mid(int32_t start, int32_t count) const {
  if (start < 0) start = 0;
  const int32_t length = Length();
  if (count <= 0 || start >= length) return CString();
  if (count < length - start) return CString(CStr() + start, count);
  return CString(CStr() + start);
}

CStringRep* CString::NeedRep() {
  if (!rep) rep = NewRep(nullptr);
  return rep;
}

void CString::Unshare() {
  if (!rep || rep->refs <= 1) return;
  CStringRep* shared = rep;
  rep = nullptr;
  shared->refs--;
  if (shared->text) rep = NewRep(static_cast<char*>(MemDuplicate(shared->text)));
}

// Makes `block` the text, creating the record when there is none.
void CString::SetText(char* block) { NeedRep()->text = block; }

char& CString::At(int32_t index) {
  if (index < 0 || index >= Length()) {
    QV_RAISE(kErrBadArgument, index);
    static char discarded;
    discarded = '\0';
    return discarded;
  }
  Unshare();
  return rep->text[index];
}

// Appends bytes that do not lie in this string's own block.
void CString::AppendBytes(const char* bytes, int32_t count) {
  Unshare();
  if (IsEmpty()) {
    SetText(NewBlock(bytes, count));
    return;
  }
  const int32_t length = Length();
  char* block = static_cast<char*>(MemRealloc(rep->text, length + count + 1));
  rep->text = block;
  memcpy(block + length, bytes, count);  // the hot path of character-by-character building
  block[length + count] = '\0';
}

CString& CString::Append(const CString& other) {
  const int32_t count = other.Length();
  if (count == 0) return *this;
  if (other.rep != rep) {
    AppendBytes(other.CStr(), count);
    return *this;
  }
  // Appending shared text: copy it aside first, since resizing may move or free the source.
  char* volatile scratch = nullptr;
  QV_TRY(frame) {
    scratch = NewBlock(other.CStr(), count);
    AppendBytes(scratch, count);
  } QV_FINALLY(frame) {
    MemFree(scratch);
  }
  QV_END_TRY(frame);
  return *this;
}

CString& CString::Append(char c) {
  if (c != '\0') AppendBytes(&c, 1);
  return *this;
}

void CString::Replace(int32_t pos, int32_t count, const CString& text) {
  if (pos < 0 || count < 0) {
    QV_RAISE(kErrBadArgument, pos < 0 ? pos : count);
    return;
  }
  const int32_t length = Length();
  if (pos > length) pos = length;
  if (count > length - pos) count = length - pos;
  const int32_t inserted = text.Length();
  if (inserted == 0 && count == 0) return;
  if (IsEmpty()) {
    Append(text);
    return;
  }
  if (&text == this || text.rep == rep) {
    Assign(Mid(0, pos) + text + Mid(pos + count, kWholeRest));
    return;
  }
  Unshare();
  const int32_t tail = length - pos - count + 1;  // the rest and its NUL
  const int32_t newLength = length - count + inserted;
  if (inserted > count) {
    rep->text = static_cast<char*>(MemRealloc(rep->text, newLength + 1));
    MemMove(rep->text + pos + inserted, rep->text + pos + count, tail);
  } else if (inserted < count) {
    MemMove(rep->text + pos + inserted, rep->text + pos + count, tail);
    rep->text = static_cast<char*>(MemRealloc(rep->text, newLength + 1));
  }
  MemCopy(rep->text + pos, text.CStr(), inserted);
}

void CString::Translate(const CString& from, const CString& to) {
  if (IsEmpty()) return;
  Unshare();
  const int32_t kept = TranslateChars(rep->text, Length(), from.CStr(), to.CStr());
  if (kept == 0) {
    Empty();
    return;
  }
  rep->text = static_cast<char*>(MemRealloc(rep->text, kept + 1));
  rep->text[kept] = '\0';
}

void CString::MakeUpper() {
  if (IsEmpty()) return;
  Unshare();
  UpperText(rep->text);
}

// "a\nb\r\nc\n" -> "a\r\nb\r\nc\r\n": every LF not already preceded by CR gains one.
void CString::ExpandLineEnds() {
  const int32_t length = Length();
  const char* text = CStr();
  int32_t added = 0;
  for (int32_t i = 0; i < length; i++) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) added++;
  }
  if (added == 0) return;
  Unshare();
  char* block = static_cast<char*>(MemRealloc(rep->text, length + added + 1));
  rep->text = block;
  // Expand from the end, so every byte moves once.
  int32_t to = length + added;
  block[to--] = '\0';
  for (int32_t from = length - 1; from >= 0; from--) {
    block[to--] = block[from];
    if (block[from] == '\n' && (from == 0 || block[from - 1] != '\r')) block[to--] = '\r';
  }
}

void CString::AdoptText(char* block) {
  Empty();
  SetText(block);
}

char* CString::OpenBuffer(int32_t size) {
  if (rep && rep->buffer) {
    QV_RAISE(kErrBadArgument, 0);
    return rep->buffer;
  }
  Unshare();
  const int32_t length = Length();
  if (size < 0) size = length;
  char* buffer = static_cast<char*>(MemAlloc(size + 1));
  const int32_t copied = length < size ? length : size;
  MemCopy(buffer, CStr(), copied);
  buffer[copied] = '\0';
  NeedRep()->buffer = buffer;
  return buffer;
}

void CString::CloseBuffer(int32_t length) {
  if (!rep || !rep->buffer) {
    QV_RAISE(kErrBadArgument, 0);
    return;
  }
  char* buffer = rep->buffer;
  // Never read past the buffer that was handed out, whatever length the caller claims.
  const int32_t capacity = MemSize(buffer) - 1;
  if (length < 0) length = static_cast<int32_t>(strnlen(buffer, capacity));
  if (length > capacity) length = capacity;
  rep->buffer = nullptr;
  if (length == 0) {
    MemFree(buffer);
    Empty();
    return;
  }
  rep->text =
      static_cast<char*>(rep->text ? MemRealloc(rep->text, length + 1) : MemAlloc(length + 1));
  MemCopy(rep->text, buffer, length);
  rep->text[length] = '\0';
  MemFree(buffer);
}

bool operator==(const CString& a, const CString& b) { return strcmp(a.CStr(), b.CStr()) == 0; }

bool operator==(const CString& a, const char* b) { return strcmp(a.CStr(), b ? b : "") == 0; }

CString operator+(const CString& a, const CString& b) {
  CString result(a);
  result.Append(b);
  return result;
}

CString operator+(const CString& a, const char* b) {
  CString result(a);
  result.Append(CString(b));
  return result;
}

CString operator+(char a, const CString& b) {
  CString result = CString::FromChar(a);
  result.Append(b);
  return result;
}

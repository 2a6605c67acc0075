// CString: shared text records, copy on write, exact-size text blocks.
#include "cstring.h"

#include "memblkh.h"
#include "uguard.h"
#include "umem.h"
#include "uraise.h"
#include "ustring.h"

#include <string.h>

static const char kModule[] = ".\\cstring";

const char CString::kEmptyText[] = "";

static const int32_t kWholeRest = 0x7FFFFFFF;

// A string's memory is always reachable from the string itself, so that a failed change leaves
// nothing behind: a record is made before the block it will hold, and a block made before the
// record that takes it is held by a guard meanwhile. A refused allocation raises 1058 with the
// string as it was (a string built from text is then empty).

static CStringRep* NewRep(char* text) {
  CStringRep* rep = static_cast<CStringRep*>(MemAllocObject(sizeof(CStringRep)));
  if (!rep) return nullptr;
  rep->text = text;
  rep->buffer = nullptr;
  rep->refs = 1;
  return rep;
}

// A new block holding `count` bytes of `bytes` and a NUL.
static char* NewBlock(const char* bytes, int32_t count) {
  char* block = static_cast<char*>(MemAlloc(count + 1));
  if (!block) return nullptr;
  memcpy(block, bytes, count);
  block[count] = '\0';
  return block;
}

// Text blocks always come from MemAlloc, so their size is read from the block header directly;
// MemSize would first look the block up to check it.
static int32_t BlockSize(const char* block) { return RequestedSize(HeaderOf(block)); }

void* CString::operator new(size_t size) { return MemAllocObject(static_cast<int32_t>(size)); }

void CString::operator delete(void* address) { MemFree(address); }

CString::CString(const CString& other) : UnwindObject(other), rep(other.rep) {
  if (rep) rep->refs++;
}

// The record comes first: when the block is refused, the record is the string's and goes with
// it (an automatic string is destroyed by the unwinding).
void CString::InitText(const char* text, int32_t length) {
  rep = NewRep(nullptr);
  if (rep) rep->text = NewBlock(text, length);
}

CString::CString(const char* text) : rep(nullptr) {
  if (text && *text) InitText(text, static_cast<int32_t>(strlen(text)));
}

CString::CString(const char* text, int32_t count) : rep(nullptr) {
  if (!text || count <= 0) return;
  // strnlen reads no further than the first NUL: the text may be shorter than `count`.
  const int32_t length = static_cast<int32_t>(strnlen(text, count));
  if (length > 0) InitText(text, length);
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

int32_t CString::Length() const { return IsEmpty() ? 0 : BlockSize(rep->text) - 1; }

// Raise sites below go on safely when an error hook accepts the error and the raise returns.

char CString::GetAt(int32_t index) const {
  if (index < 0 || index > Length()) QV_RAISE_RETURN_VALUE(kErrBadArgument, index, '\0');
  return CStr()[index];
}

int32_t CString::Find(const CString& sub, int32_t start) const {
  if (start < 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, start, -1);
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
  if (start < 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, start, -1);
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

bool CString::Unshare() { return !rep || rep->refs <= 1 || UnshareShared(); }

// The copy and its record are both made before the shared record is left, so a refusal leaves
// the string sharing as before.
bool CString::UnshareShared() {
  CStringRep* shared = rep;
  if (!shared->text) {
    shared->refs--;
    rep = nullptr;
    return true;
  }
  // Held until it belongs to the string: an error raised meanwhile frees it with the guard.
  OwnedBlock copy(MemDuplicate(shared->text));
  if (!copy.block) return false;
  CStringRep* own = NewRep(static_cast<char*>(copy.block));
  if (!own) return false;
  copy.Release();
  shared->refs--;
  rep = own;
  return true;
}

char& CString::At(int32_t index) {
  // Where an accepted error leaves no character to hand out, writes go to this one.
  static char discarded;
  if (index < 0 || index >= Length()) {
    QV_RAISE(kErrBadArgument, index);
    discarded = '\0';
    return discarded;
  }
  if (!Unshare()) {
    discarded = '\0';
    return discarded;
  }
  return rep->text[index];
}

// Appends bytes that do not lie in this string's own block.
QV_ALWAYS_INLINE void CString::AppendBytes(const char* bytes, int32_t count) {
  if (!Unshare()) return;
  if (IsEmpty()) {
    if (NeedRep()) rep->text = NewBlock(bytes, count);
    return;
  }
  const int32_t length = Length();
  char* block = static_cast<char*>(MemRealloc(rep->text, length + count + 1));
  if (!block) return;
  rep->text = block;
  // The hot path of character-by-character building: a single character is stored, not handed
  // to the run-time library's copy.
  if (count == 1) {
    block[length] = *bytes;
  } else {
    memcpy(block + length, bytes, count);
  }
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
  if (pos < 0 || count < 0) QV_RAISE_RETURN(kErrBadArgument, pos < 0 ? pos : count);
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
  if (!Unshare()) return;
  const int32_t tail = length - pos - count + 1;  // the rest and its NUL
  const int32_t newLength = length - count + inserted;
  // Growing asks for memory before anything moves; shrinking a block never asks for any.
  if (inserted > count) {
    char* grown = static_cast<char*>(MemRealloc(rep->text, newLength + 1));
    if (!grown) return;
    rep->text = grown;
    MemMove(rep->text + pos + inserted, rep->text + pos + count, tail);
  } else if (inserted < count) {
    MemMove(rep->text + pos + inserted, rep->text + pos + count, tail);
    rep->text = static_cast<char*>(MemRealloc(rep->text, newLength + 1));
  }
  MemCopy(rep->text + pos, text.CStr(), inserted);
}

void CString::Translate(const CString& from, const CString& to) {
  if (IsEmpty() || !Unshare()) return;
  const int32_t kept = TranslateChars(rep->text, Length(), from.CStr(), to.CStr());
  if (kept == 0) {
    Empty();
    return;
  }
  rep->text = static_cast<char*>(MemRealloc(rep->text, kept + 1));
  rep->text[kept] = '\0';
}

void CString::MakeUpper() {
  if (IsEmpty() || !Unshare()) return;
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
  if (added == 0 || !Unshare()) return;
  char* block = static_cast<char*>(MemRealloc(rep->text, length + added + 1));
  if (!block) return;
  rep->text = block;
  // Expand from the end, so every byte moves once.
  int32_t to = length + added;
  block[to--] = '\0';
  for (int32_t from = length - 1; from >= 0; from--) {
    block[to--] = block[from];
    if (block[from] == '\n' && (from == 0 || block[from - 1] != '\r')) block[to--] = '\r';
  }
}

// The new record is made first: when it is refused the block stays the caller's.
void CString::AdoptText(char* block) {
  CStringRep* adopted = NewRep(block);
  if (!adopted) return;
  Empty();
  rep = adopted;
}

char* CString::OpenBuffer(int32_t size) {
  if (rep && rep->buffer) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, rep->buffer);
  if (!Unshare() || !NeedRep()) return nullptr;
  const int32_t length = Length();
  if (size < 0) size = length;
  char* buffer = static_cast<char*>(MemAlloc(size + 1));
  if (!buffer) return nullptr;
  const int32_t copied = length < size ? length : size;
  MemCopy(buffer, CStr(), copied);
  buffer[copied] = '\0';
  rep->buffer = buffer;
  return buffer;
}

void CString::CloseBuffer(int32_t length) {
  if (!rep || !rep->buffer) QV_RAISE_RETURN(kErrBadArgument, 0);
  char* buffer = rep->buffer;
  // Never read past the buffer that was handed out, whatever length the caller claims.
  const int32_t capacity = BlockSize(buffer) - 1;
  if (length < 0) length = static_cast<int32_t>(strnlen(buffer, capacity));
  if (length > capacity) length = capacity;
  rep->buffer = nullptr;
  if (length == 0) {
    MemFree(buffer);
    Empty();
    return;
  }
  // The buffer becomes the text, cut to length + 1 bytes: shrinking a block neither moves it
  // nor asks for memory, so closing cannot fail half way and lose the buffer or the text.
  buffer[length] = '\0';
  char* const old = rep->text;
  rep->text = static_cast<char*>(MemRealloc(buffer, length + 1));
  MemFree(old);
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

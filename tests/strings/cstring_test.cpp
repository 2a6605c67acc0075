// CString: sharing and copy on write, reading, changing, edit buffers, unwinding and leaks.
#include "cstring.h"

#include "ExceptContext.h"
#include "heap_usage.h"
#include "qvtest.h"
#include "umem.h"
#include "uraise.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

static const char kModule[] = ".\\cstring_test";

namespace {

// The text must be exactly what the stored length says: no stale NUL inside, no missing one.
void ExpectText(const CString& s, const char* expected, const std::string& row) {
  EXPECT_STREQ(s.CStr(), expected) << row;
  // strlen counts up to the first NUL of the expected text, so a stored length that runs past the
  // visible characters fails here even when the texts compare equal.
  EXPECT_EQ(s.Length(), static_cast<int32_t>(strlen(expected))) << row;
  if (!s.IsEmpty()) {
    EXPECT_EQ(MemSize(s.rep->text), s.Length() + 1) << row;
  }
}

}  // namespace

TEST(CString, DefaultStringIsEmptyAndGuardsItsIndices) {
  CString s;
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.Length(), 0);
  EXPECT_STREQ(s.CStr(), "");
  // Reading at index Length() answers the terminating NUL, so 0 is accepted here and 1 raises.
  // At() is stricter: it gives a writable reference, and on an empty string even index 0 is
  // refused.
  EXPECT_EQ(s.GetAt(0), '\0');
  EXPECT_EQ(CaughtCode([&] { s.GetAt(1); }), 1008);
  EXPECT_EQ(CaughtCode([&] { s.GetAt(-1); }), 1008);
  EXPECT_EQ(CaughtCode([&] { s.At(0); }), 1008);
}

TEST(CString, ConstructionFromTexts) {
  // The count is an upper limit and a NUL ends the text earlier: {"abc", 99} gives "abc" and
  // {"a\0bc", 4} gives "a". Zero and negative counts give the empty string.
  struct Case {
    const char* text;
    int32_t count;  // -1: the one-argument constructor
    const char* expected;
  } cases[] = {
      {nullptr, -1, ""}, {"", -1, ""},       {"abc", -1, "abc"}, {"abc", 2, "ab"},
      {"abc", 3, "abc"}, {"abc", 99, "abc"}, {"a\0bc", 4, "a"},  {"abc", 0, ""},
      {"abc", -5, ""},   {nullptr, 3, ""},   {"", 4, ""},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const Case& c = cases[i];
    // Since -1 marks the other constructor in this table, the row with -5 is the one that covers a
    // negative count.
    const CString s = c.count == -1 ? CString(c.text) : CString(c.text, c.count);
    const std::string row = "row " + std::to_string(i);
    ExpectText(s, c.expected, row);
    // Nothing to hold means no record at all, not an empty block.
    if (!*c.expected) {
      EXPECT_EQ(s.rep, nullptr) << row;
    }
  }
}

TEST(CString, FromCharAndFromInt) {
  ExpectText(CString::FromChar('x'), "x", "char");
  EXPECT_EQ(CString::FromChar('\0').rep, nullptr);
  // Only the decimal rows show a sign. The others treat the value as an unsigned 32-bit pattern,
  // so -1 is FFFFFFFF in radix 16 and 37777777777 in radix 8. Digits above 9 are capitals, up to Z
  // for 35 in radix 36.
  struct Case {
    int32_t value;
    int32_t radix;
    const char* expected;
  } cases[] = {
      {-1, 16, "FFFFFFFF"}, {255, 16, "FF"},
      {-42, 10, "-42"},     {0, 10, "0"},
      {5, 2, "101"},        {-1, 8, "37777777777"},
      {35, 36, "Z"},        {INT32_MIN, 10, "-2147483648"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    ExpectText(CString::FromInt(cases[i].value, cases[i].radix), cases[i].expected,
               "row " + std::to_string(i));
  }
  ExpectText(CString::FromInt(-7), "-7", "default radix");
  EXPECT_EQ(CaughtCode([] { CString::FromInt(5, 1); }), 1009);
}

TEST(CString, CopiesShareUntilOneChanges) {
  CString a("abc");
  CString b(a);
  CString c;
  c = a;
  EXPECT_EQ(a.rep, b.rep);
  EXPECT_EQ(a.rep, c.rep);
  // One record serves a, b and c, by copy construction and by assignment alike.
  EXPECT_EQ(a.rep->refs, 3);
  // At() has to unshare before it returns, because the write through its reference comes later and
  // would otherwise reach a and c. The count of a then falls from 3 to 2.
  b.At(0) = 'X';
  b.Append("def");
  EXPECT_NE(a.rep, b.rep);
  EXPECT_EQ(a.rep->refs, 2);
  ExpectText(a, "abc", "original");
  ExpectText(c, "abc", "other copy");
  ExpectText(b, "Xbcdef", "changed copy");
  c = c;  // self-assignment keeps the text
  ExpectText(c, "abc", "self-assigned");
  c = CString();
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_EQ(a.rep->refs, 1);
}

TEST(CString, EmptyIsSlotOneAndReleasesOnlyItsShare) {
  CString a("abc");
  CString b(a);
  // The call goes through the base class so that it takes the virtual slot and not a CString
  // method chosen by name.
  RootObject* asRoot = &b;
  asRoot->Destroy();  // slot 1 of a CString empties it; the object lives on
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.rep, nullptr);
  ExpectText(a, "abc", "the other share");
  EXPECT_EQ(a.rep->refs, 1);
}

TEST(CString, FindAndFindChar) {
  const CString s("abcabc");
  // An empty text is found at the start itself as long as that is at most Length(): 6 answers 6, 7
  // answers -1. {"abc", 4} fails because only two characters remain from there.
  struct Case {
    const char* sub;
    int32_t start;
    int32_t expected;
  } cases[] = {
      {"bc", 0, 1},   {"bc", 2, 4}, {"bc", 5, -1},    {"", 3, 3},         {"", 6, 6},
      {"", 7, -1},    {"x", 0, -1}, {"abcabc", 0, 0}, {"abcabcd", 0, -1}, {"cab", 0, 2},
      {"bcx", 0, -1}, {"c", 5, 5},  {"abc", 3, 3},    {"abc", 4, -1},     {"bca", 1, 1},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    EXPECT_EQ(s.Find(CString(cases[i].sub), cases[i].start), cases[i].expected) << "row " << i;
  }
  EXPECT_EQ(s.FindChar('c', 0), 2);
  EXPECT_EQ(s.FindChar('c', 3), 5);
  EXPECT_EQ(s.FindChar('x', 0), -1);
  // The terminating NUL can be searched for and is found at Length(), here 6.
  EXPECT_EQ(s.FindChar('\0', 0), 6);
  EXPECT_EQ(s.FindChar('a', 7), -1);
  EXPECT_EQ(CString().FindChar('\0', 0), 0);
  // A start beyond the end is an ordinary miss, but a negative one raises.
  EXPECT_EQ(CaughtCode([&] { s.Find(CString("a"), -1); }), 1008);
  EXPECT_EQ(CaughtCode([&] { s.FindChar('a', -1); }), 1008);
}

TEST(CString, Mid) {
  const CString s("abcdef");
  // A negative start is taken as 0 without shortening the count, so (-5, 3) gives "abc". In (1,
  // 0x7FFFFFFF) the sum of start and count would overflow an int32_t, so the count must be limited
  // to the five characters left.
  struct Case {
    int32_t start;
    int32_t count;
    const char* expected;
  } cases[] = {
      {-5, 3, "abc"}, {0, 3, "abc"}, {6, 1, ""},   {2, 0, ""},
      {2, -1, ""},    {4, 2, "ef"},  {4, 9, "ef"}, {1, 0x7FFFFFFF, "bcdef"},
      {9, 1, ""},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    ExpectText(s.Mid(cases[i].start, cases[i].count), cases[i].expected,
               "row " + std::to_string(i));
  }
  ExpectText(CString("abc").Mid(1, 0x7FFFFFFF), "bc", "drop the first");
}

TEST(CString, Append) {
  CString s;
  s.Append(CString());
  EXPECT_EQ(s.rep, nullptr);
  // Appending a NUL character adds nothing and does not create a record.
  s.Append('\0');
  EXPECT_EQ(s.rep, nullptr);
  s += 'a';
  ExpectText(s, "a", "char to empty");
  s += CString("bc");
  ExpectText(s, "abc", "text");
  s.Append('d');
  ExpectText(s, "abcd", "char");

  // An empty addition leaves a shared record shared.
  CString copy(s);
  copy.Append(CString(""));
  EXPECT_EQ(copy.rep, s.rep);

  CString twice("ab");
  // The source is the very text being replaced, so it must remain readable until both copies are
  // in place.
  twice.Append(twice);
  ExpectText(twice, "abab", "self-append");
  CString shared("xy");
  CString sharer(shared);
  // Comparing object addresses would not detect this case: the two strings differ but their record
  // is the same.
  shared.Append(sharer);  // another object holding the same record
  ExpectText(shared, "xyxy", "append of a sharer");
  ExpectText(sharer, "xy", "the sharer");
}

TEST(CString, ConcatenationAndEquality) {
  const CString a("ab");
  ExpectText(a + CString("cd"), "abcd", "string + string");
  ExpectText(a + "cd", "abcd", "string + text");
  ExpectText('x' + a, "xab", "char + string");
  ExpectText(CString() + CString(), "", "empty + empty");
  ExpectText(a, "ab", "left operand unchanged");
  EXPECT_TRUE(a == CString("ab"));
  EXPECT_TRUE(a == "ab");
  EXPECT_TRUE(CString() == CString(""));
  // The cast selects the comparison with a text; a null text counts as an empty one.
  EXPECT_TRUE(CString() == static_cast<const char*>(nullptr));
  EXPECT_FALSE(a == CString("abc"));
  EXPECT_TRUE(a != "a");
}

TEST(CString, Replace) {
  // A position past the end is moved to the end, so 10 appends to "abc", and a count is cut to
  // what remains, so (1, 100) leaves "a". A count of 0 inserts without removing.
  struct Case {
    const char* initial;
    int32_t pos;
    int32_t count;
    const char* text;
    const char* expected;
  } cases[] = {
      {"abc", 10, 3, "x", "abcx"},  {"abc", 1, 100, "", "a"},       {"abc", 1, 1, "XYZ", "aXYZc"},
      {"abc", 0, 2, "X", "Xc"},     {"abc", 1, 0, "-", "a-bc"},     {"abc", 0, 0, "", "abc"},
      {"abc", 3, 0, "de", "abcde"}, {"abcdef", 1, 4, "XY", "aXYf"}, {"", 5, 2, "new", "new"},
      {"", 0, 0, "", ""},           {"abc", 1, 2, "bc", "abc"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const Case& c = cases[i];
    CString s(c.initial);
    s.Replace(c.pos, c.count, CString(c.text));
    ExpectText(s, c.expected, "row " + std::to_string(i));
  }
}

TEST(CString, ReplaceDeletingEverythingKeepsABlockWithOnlyTheNul) {
  CString s("abc");
  s.Replace(0, 3, CString(""));
  EXPECT_EQ(s.Length(), 0);
  // IsEmpty() is false here although Length() is 0, because the block with the NUL is still held.
  // Code that wants to know whether there are characters must ask Length().
  EXPECT_FALSE(s.IsEmpty());
  ASSERT_NE(s.rep->text, nullptr);
  EXPECT_EQ(MemSize(s.rep->text), 1);
  EXPECT_STREQ(s.CStr(), "");
}

TEST(CString, ReplaceWithItselfAndOnASharedRecord) {
  CString s("ab");
  // The whole text goes in between its own two characters: "a" + "ab" + "b" gives "aabb".
  s.Replace(1, 0, s);
  ExpectText(s, "aabb", "insert itself");
  CString t("abc");
  t.Replace(0, 3, t);
  ExpectText(t, "abc", "replace all by itself");

  CString original("hello");
  CString copy(original);
  copy.Replace(1, 3, CString("ipp"));
  ExpectText(copy, "hippo", "changed copy");
  ExpectText(original, "hello", "original");
}

TEST(CString, ReplaceRejectsNegativePositionAndCount) {
  CString s("abc");
  // Values that are too large are limited, but negative ones raise, and they do so before the
  // string is touched.
  EXPECT_EQ(CaughtCode([&] { s.Replace(-1, 0, CString("x")); }), 1008);
  EXPECT_EQ(CaughtCode([&] { s.Replace(0, -1, CString("x")); }), 1008);
  ExpectText(s, "abc", "unchanged");
}

TEST(CString, Translate) {
  // A character found in from becomes the one at the same index in to, and is dropped when to is
  // too short. With "abc" and "x", a turns into x while b and c vanish, so "aabbcc!" becomes
  // "xx!".
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  } cases[] = {
      {"aabbcc!", "abc", "x", "xx!"}, {"hello", "lo", "LO", "heLLO"}, {"abc", "", "", "abc"},
      {"abc", "xyz", "XYZ", "abc"},   {"a-b-c", "-", "", "abc"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    CString s(cases[i].text);
    s.Translate(CString(cases[i].from), CString(cases[i].to));
    ExpectText(s, cases[i].expected, "row " + std::to_string(i));
  }
  CString gone("abab");
  CString keep(gone);
  gone.Translate(CString("ab"), CString());
  EXPECT_EQ(gone.rep, nullptr);  // nothing remains: emptied, not a NUL-only block
  ExpectText(keep, "abab", "shared copy");
  CString empty;
  empty.Translate(CString("a"), CString("b"));
  EXPECT_EQ(empty.rep, nullptr);
}

TEST(CString, MakeUpperUnshares) {
  CString a("abc-xyz");
  CString b(a);
  b.MakeUpper();
  ExpectText(b, "ABC-XYZ", "upper");
  ExpectText(a, "abc-xyz", "original");
  CString empty;
  empty.MakeUpper();
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(CString, ExpandLineEnds) {
  // A line feed gets a carriage return unless one already stands directly before it, so "\r\r\n"
  // stays as it is. A carriage return without a line feed is no line end and is left alone, as in
  // "\n\ry".
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a\nb\r\nc\n", "a\r\nb\r\nc\r\n"},
      {"\n", "\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"\r\n\r\n", "\r\n\r\n"},
      {"\r\r\n", "\r\r\n"},
      {"no breaks", "no breaks"},
      {"", ""},
      {"x\n\ry\n", "x\r\n\ry\r\n"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    CString s(cases[i].text);
    s.ExpandLineEnds();
    ExpectText(s, cases[i].expected, "row " + std::to_string(i));
  }
  CString a("x\ny");
  CString b(a);
  b.ExpandLineEnds();
  ExpectText(a, "x\ny", "shared original");
  CString plain("abc");
  CString sharer(plain);
  plain.ExpandLineEnds();
  EXPECT_EQ(plain.rep, sharer.rep);  // untouched text stays shared
}

TEST(CString, OpenBufferAndCloseBuffer) {
  CString s("hello");
  CString shared(s);
  // With -1 the buffer is sized for the current text: five characters and the NUL, hence 6 bytes.
  // Opening also unshares, so writing into it cannot change the other string.
  char* buffer = s.OpenBuffer(-1);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(MemSize(buffer), 6);
  // A second open while the first buffer is still out is refused; otherwise the caller's pointer
  // could go stale.
  EXPECT_EQ(CaughtCode([&] { s.OpenBuffer(10); }), 1008);
  strcpy(buffer, "world");
  s.CloseBuffer(-1);
  ExpectText(s, "world", "filled");
  ExpectText(shared, "hello", "the record was unshared");
  EXPECT_EQ(s.rep->buffer, nullptr);
  // Closing cleared the buffer pointer, so another close has nothing to work on and raises.
  EXPECT_EQ(CaughtCode([&] { s.CloseBuffer(-1); }), 1008);

  strcpy(s.OpenBuffer(2), "");  // the current text cut to two characters
  s.CloseBuffer(-1);
  EXPECT_TRUE(s.IsEmpty());
  // Closing with no characters drops the record altogether, unlike a Replace that deletes
  // everything.
  EXPECT_EQ(s.rep, nullptr);

  CString fresh;
  char* b = fresh.OpenBuffer(8);
  EXPECT_STREQ(b, "");
  strcpy(b, "12345678");
  // The explicit length wins over the NUL: of the eight characters written, three are kept.
  fresh.CloseBuffer(3);
  ExpectText(fresh, "123", "explicit length");

  CString cut("abcdef");
  EXPECT_STREQ(cut.OpenBuffer(3), "abc");
  cut.CloseBuffer(0);
  EXPECT_TRUE(cut.IsEmpty());
  EXPECT_EQ(CaughtCode([] { CString().CloseBuffer(0); }), 1008);
}

// A caller that fills the whole buffer without a NUL, or claims more than it was given, must
// not make CloseBuffer read past the buffer.
TEST(CString, CloseBufferStaysInsideTheBuffer) {
  CString s;
  char* buffer = s.OpenBuffer(4);
  // The buffer is 5 bytes, four characters and the NUL slot, so this copy fits exactly but leaves
  // no terminator. The close must stop at four and put the NUL back over the Q.
  memcpy(buffer, "wxyzQ", 5);  // overwrites the NUL slot too
  s.CloseBuffer(-1);
  ExpectText(s, "wxyz", "unterminated");
  CString t;
  memcpy(t.OpenBuffer(2), "ab", 2);
  // The claimed 100 is cut to the two characters that were asked for.
  t.CloseBuffer(100);
  ExpectText(t, "ab", "claimed too long");
}

TEST(CString, HeapInstanceOwnsItsMemory) {
  const int64_t before = HeapUsage();
  CString* s = new CString("on the heap");
  EXPECT_FALSE(s->IsRegistered());
  s->Append("!");
  ExpectText(*s, "on the heap!", "heap instance");
  RootObject* asRoot = s;
  // Dispose(1) frees the object as well as its text, which is why the heap must be back at its
  // earlier level.
  asRoot->Dispose(1);
  EXPECT_EQ(HeapUsage(), before);
}

namespace {

// Kept out of line so that the strings live in a frame of their own, which the raise abandons
// without a normal return.
QV_NOINLINE void BuildStringsAndRaise() {
  CString a("a text that lives in a frame");
  CString b(a);
  // Appending gives b its own record, so the raise finds three strings with separate texts to
  // release.
  b.Append(" and its copy");
  CString c = b.Mid(2, 5);
  QV_RAISE(2101, 0);
}

}  // namespace

TEST(CString, AutomaticStringsAreReleasedWhenAnErrorLeavesTheirFrame) {
  const int64_t before = HeapUsage();
  EXPECT_EQ(CaughtCode([] { BuildStringsAndRaise(); }), 2101);
  EXPECT_EQ(HeapUsage(), before);
  // The frame that caught the error must be unlinked too, leaving no frame open for later tests.
  EXPECT_EQ(GetExceptContext()->innermost, nullptr);
}

TEST(CString, AutomaticStringRegistersWithTheInnermostFrame) {
  QV_TRY(frame) {
    // An automatic string created while a frame is open registers with it, so that a raise can
    // find and release it. The one below, built after the frame has ended, has no owner.
    CString inside("x");
    EXPECT_TRUE(inside.IsRegistered());
    EXPECT_EQ(inside.owner, &frame);
    EXPECT_TRUE(frame.HasObject(&inside));
  }
  QV_END_TRY(frame);
  CString outside("x");
  EXPECT_FALSE(outside.IsRegistered());
}

TEST(CString, NoOperationLeavesBlocksBehind) {
  // The strings live in an inner block so that their destructors have run before the second
  // reading.
  const int64_t before = HeapUsage();
  {
    CString a("abc");
    CString b(a);
    b.Append(b);
    b += 'x';
    b = b + "tail" + CString("more");
    b.Replace(1, 2, CString("REPL"));
    b.Replace(0, 0, b);
    // Leaves b with a block holding just the NUL, which its destructor has to free as well.
    b.Replace(0, b.Length(), CString());
    CString c("a\nb\n");
    c.ExpandLineEnds();
    c.MakeUpper();
    c.Translate(CString("AB"), CString("x"));
    CString d(c);
    strcpy(d.OpenBuffer(20), "buffered");
    d.CloseBuffer(-1);
    CString e("open");
    e.OpenBuffer(5);  // destroyed with its buffer open
    // Temporaries are part of the test: both operands, "FFFFCFC7" and "b", must be released after
    // the joined text is made.
    CString f = CString::FromInt(-12345, 16) + a.Mid(1, 1);
    CString g("gone");
    g.Translate(CString("gone"), CString());
    // The raise happens while the other strings are alive, and their later destruction must still
    // balance the heap.
    EXPECT_EQ(CaughtCode([&] { a.At(10); }), 1008);
  }
  EXPECT_EQ(HeapUsage(), before);
}

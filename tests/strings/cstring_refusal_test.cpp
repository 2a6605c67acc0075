// CString under refused allocations: every construction and every change, with the n-th request
// refused for n = 1, 2, ... until it completes, must raise 1058, leave the string as it was and
// leave nothing behind.
#include "cstring.h"

#include "ExceptHandler.h"
#include "failing_memmgr.h"
#include "qvtest.h"
#include "umem.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>

namespace {

using CStringRefusals = PrivateHeapsTest;

// The text must be exactly what the stored length says, in a block of exactly length + 1.
void ExpectText(const CString& s, const std::string& expected, const std::string& row) {
  // Building a std::string from CStr() stops at the first NUL, so a stray NUL inside the text
  // shows up here as a shorter text.
  EXPECT_EQ(std::string(s.CStr()), expected) << row;
  EXPECT_EQ(s.Length(), static_cast<int32_t>(expected.size())) << row;
  if (!s.IsEmpty()) {
    // The record is read only after IsEmpty() has said there is text, since an empty string may
    // have a null rep.
    EXPECT_EQ(MemSize(s.rep->text), s.Length() + 1) << row;
  }
}

std::string Row(const char* name, bool shared, int32_t n) {
  return std::string(name) + (shared ? " (shared)" : "") + ", refusing request " +
         std::to_string(n);
}

}  // namespace

TEST_F(CStringRefusals, EveryChangeLeavesTheStringAsItWasAndNothingBehind) {
  // The arguments are built inside the lambdas, so their allocations are refused too: in the first
  // row a refusal may hit CString("def") before Append even starts.
  const struct {
    const char* name;
    const char* initial;
    std::function<void(CString&)> change;
    const char* result;
  } changes[] = {
      {"Append", "abc", [](CString& s) { s.Append(CString("def")); }, "abcdef"},
      {"Append to an empty string", "", [](CString& s) { s.Append(CString("xyz")); }, "xyz"},
      {"Append a character", "abc", [](CString& s) { s += 'd'; }, "abcd"},
      {"Append itself", "ab", [](CString& s) { s.Append(s); }, "abab"},
      {"concatenation", "abc", [](CString& s) { s = s + "tail"; }, "abctail"},
      {"Replace growing", "abc", [](CString& s) { s.Replace(1, 1, CString("XYZ")); }, "aXYZc"},
      {"Replace shrinking", "abcdef", [](CString& s) { s.Replace(1, 3, CString("x")); }, "axef"},
      {"Replace by itself", "ab", [](CString& s) { s.Replace(1, 0, s); }, "aabb"},
      {"Replace on an empty string", "", [](CString& s) { s.Replace(0, 0, CString("new")); },
       "new"},
      {"Translate", "aabbcc!", [](CString& s) { s.Translate(CString("abc"), CString("x")); },
       "xx!"},
      {"MakeUpper", "abc", [](CString& s) { s.MakeUpper(); }, "ABC"},
      {"ExpandLineEnds", "a\nb\n", [](CString& s) { s.ExpandLineEnds(); }, "a\r\nb\r\n"},
      {"At", "abc", [](CString& s) { s.At(1) = 'X'; }, "aXc"},
      {"OpenBuffer and CloseBuffer", "abc",
       [](CString& s) {
         // Ten characters of room hold the six of "longer" and its NUL. A refused OpenBuffer
         // raises before strcpy runs, so nothing is written through a missing buffer.
         strcpy(s.OpenBuffer(10), "longer");
         s.CloseBuffer(-1);
       },
       "longer"},
      {"OpenBuffer on an empty string", "",
       [](CString& s) {
         strcpy(s.OpenBuffer(5), "hi");
         s.CloseBuffer(-1);
       },
       "hi"},
      {"AdoptText", "abc",
       [](CString& s) {
         // The pointer changes inside the protected block and is read in the finally part, after a
         // raise as well. It is volatile so that the read sees the stored value and not a stale
         // copy.
         char* volatile block = static_cast<char*>(MemAlloc(4));
         memcpy(block, "xyz", 4);
         QV_TRY(frame) {
           s.AdoptText(block);
           // Reached only when AdoptText returned: the string owns the block from here on, and the
           // null keeps the finally part from freeing it a second time.
           block = nullptr;
         } QV_FINALLY(frame) {
           MemFree(block);  // still the caller's when adopting failed
         }
         QV_END_TRY(frame);
       },
       "xyz"},
  };
  // Taken before the first string of the loops exists, so each row has to come back to this same
  // count.
  const int32_t baseline = LivePieces();
  for (const auto& c : changes) {
    for (const bool shared : {false, true}) {
      CString s;
      CString sharer;
      // When shared, both strings hold one record with two references, so the change has to
      // unshare. Otherwise sharer is empty and s is the sole holder.
      const auto prepare = [&] {
        s = CString(c.initial);
        sharer = shared ? s : CString();
      };
      // The first attempt needs this call; later ones start from the prepare() at the end of the
      // check.
      prepare();
      SweepRefusals(
          *manager, [&] { c.change(s); },
          [&](int32_t n, int32_t code) {
            const std::string row = Row(c.name, shared, n);
            if (code != 0) {
              EXPECT_EQ(code, 1058) << row;
              ExpectText(s, c.initial, row);
            } else {
              ExpectText(s, c.result, row);
            }
            // The sharer must keep the initial text whether the change failed or completed. Its
            // reference count also tells whether s gave up its share correctly: 2 while both point
            // to one record, 1 once s has its own. With an empty initial text there is no record
            // to count.
            if (shared) {
              ExpectText(sharer, c.initial, row + ", the string sharing its text");
              if (sharer.rep) {
                EXPECT_EQ(sharer.rep->refs, sharer.rep == s.rep ? 2 : 1) << row;
              }
            }
            // Both strings let go of their text before the count, so anything above the baseline
            // was left behind by the attempt.
            s.Empty();
            sharer.Empty();
            EXPECT_EQ(LivePieces(), baseline) << row;
            prepare();
          });
    }
  }
}

TEST_F(CStringRefusals, EveryConstructionFailsWholeAndLeavesNothingBehind) {
  // Made before any baseline is taken, so its own pieces are part of each count and do not look
  // like a leak.
  const CString source("source text");
  const struct {
    const char* name;
    std::function<CString()> make;
    const char* result;
  } constructions[] = {
      {"from a text", [] { return CString("a text"); }, "a text"},
      {"from a counted text", [] { return CString("a text", 3); }, "a t"},
      {"FromChar", [] { return CString::FromChar('c'); }, "c"},
      {"FromInt", [] { return CString::FromInt(255, 16); }, "FF"},
      {"Mid", [&] { return source.Mid(1, 4); }, "ourc"},
      {"character + string", [&] { return 'x' + source; }, "xsource text"},
  };
  for (const auto& c : constructions) {
    // Lives outside the lambda because the CString built there is destroyed before the check
    // counts the pieces.
    std::string made;
    const int32_t baseline = LivePieces();
    SweepRefusals(
        *manager,
        [&] {
          const CString text = c.make();
          made = text.CStr();
        },
        [&](int32_t n, int32_t code) {
          const std::string row = Row(c.name, false, n);
          if (code != 0) {
            EXPECT_EQ(code, 1058) << row;
          }
          if (code == 0) {
            EXPECT_EQ(made, c.result) << row;
          }
          EXPECT_EQ(LivePieces(), baseline) << row;
        });
  }
}

// A string outside any frame (a member of a heap object, say) keeps what a refused construction
// allocated, so that destroying it frees everything.
TEST_F(CStringRefusals, RefusedTextLeavesTheRecordWithTheString) {
  const int32_t baseline = LivePieces();
  // Raw static storage gets no automatic destructor call, so the half-built object can still be
  // inspected after its constructor raised.
  alignas(CString) static unsigned char storage[sizeof(CString)];
  manager->RefuseNth(2, FailingMemMgr::kAll);  // the text block, after the record
  EXPECT_EQ(CaughtCode([&] { new (storage) CString("refused"); }), 1058);
  manager->RefuseNth(0, 0);
  CString* const built = reinterpret_cast<CString*>(storage);
  EXPECT_FALSE(built->IsRegistered());
  EXPECT_TRUE(built->IsEmpty());
  // No frame knows this string, so it is destroyed by hand. The argument is 0 because the storage
  // is static and must not be handed back to the heap.
  built->Dispose(0);
  EXPECT_EQ(LivePieces(), baseline);
}

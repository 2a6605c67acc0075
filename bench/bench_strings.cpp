// CString against std::string in the same process, interleaved over rounds: copying and passing
// by value, searching and cutting a 4 KB text, and growing a text one character at a time.
#include "ExceptHandler.h"
#include "cstring.h"

#include "benchutil.h"

#include <stdio.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// Each loop updates this volatile with a result of its work, so the work cannot be dropped as
// unused.
volatile int32_t gSink;

// Odd, so that Median picks a true middle value, the eighth of 15.
const int kRounds = 15;
const int kCopies = 200000;
const int kSearches = 20000;
const int kAppends = 10000;
const int kAppendRepeats = 20;

// The parameter is itself a copy of the caller's object, so each pass of CopyLoop makes two
// copies, 400000 per call.
QV_NOINLINE void TakeByValue(CString s) { gSink = gSink + s.Length(); }
QV_NOINLINE void TakeByValue(std::string s) { gSink = gSink + static_cast<int32_t>(s.size()); }

template <typename Text>
QV_NOINLINE void CopyLoop(const Text& source) {
  for (int i = 0; i < kCopies; i++) {
    Text copy(source);
    TakeByValue(copy);
  }
}

QV_NOINLINE void SearchLoop(const CString& text, const CString& needle) {
  for (int i = 0; i < kSearches; i++) {
    // The start moves through 0 to 63, always far before the needle at index 4000, so nearly the
    // whole text is scanned each time.
    const int32_t at = text.Find(needle, i & 63);
    CString piece = text.Mid(at, 100);
    gSink = gSink + piece.Length();
  }
}

QV_NOINLINE void SearchLoop(const std::string& text, const std::string& needle) {
  for (int i = 0; i < kSearches; i++) {
    const size_t at = text.find(needle, i & 63);
    // The needle has to be in the text: with npos as the position, substr would throw. From 4000
    // only 96 of the 100 characters asked for remain, and substr returns those.
    std::string piece = text.substr(at, 100);
    gSink = gSink + static_cast<int32_t>(piece.size());
  }
}

// Text needs a default constructor, += with a char, and CStr(). StdText exists to give std::string
// the last of these.
template <typename Text>
QV_NOINLINE void AppendLoop() {
  for (int r = 0; r < kAppendRepeats; r++) {
    // A new text per repeat, so growth from empty is paid 20 times rather than once.
    Text text;
    for (int i = 0; i < kAppends; i++) text += static_cast<char>('a' + i % 26);
    // Reads the last character appended: 9999 % 26 is 15, hence 'p'.
    gSink = gSink + static_cast<int32_t>(text.CStr()[kAppends - 1]);
  }
}

// std::string spells CStr as c_str.
struct StdText : std::string {
  const char* CStr() const { return c_str(); }
};

// Times `body` inside an open handler frame, as framework code runs, or outside any frame.
template <typename Body>
double Timed(bool inFrame, Body body) {
  // Declared outside the frame because they are set in its body and read after QV_END_TRY.
  volatile double start = 0;
  volatile double end = 0;
  if (!inFrame) {
    start = Seconds();
    body();
    return Seconds() - start;
  }
  QV_TRY(frame) {
    // The clock is read inside the frame on both ends, so opening and closing the frame are not
    // part of the result.
    start = Seconds();
    body();
    end = Seconds();
  }
  QV_END_TRY(frame);
  return end - start;
}

struct Measure {
  const char* name;
  std::vector<double> ratios;
};

}  // namespace

int main() {
  const std::string text200(200, 'x');
  const CString ours200(text200.c_str());

  std::string text4k;
  // The phrase is 27 characters long, and the loop repeats it up to exactly 4000, which puts the
  // needle at index 4000. Dots then fill the text to 4096.
  for (int i = 0; text4k.size() < 4000; i++) text4k += "lorem ipsum dolor sit amet "[i % 27];
  text4k += "needle in the haystack";
  while (text4k.size() < 4096) text4k += '.';
  const CString ours4k(text4k.c_str());
  const std::string needle = "needle";
  const CString oursNeedle(needle.c_str());

  Measure copyIn = {"copy + pass by value, 200 chars, in a frame", {}};
  Measure copyOut = {"copy + pass by value, 200 chars, no frame open", {}};
  Measure search = {"Find + Mid(100) on 4 KB vs find + substr, in a frame", {}};
  Measure append = {"10000 single-character appends vs std::string +=, in a frame", {}};
  for (int round = 0; round < kRounds; round++) {
    // Both sides run back to back within a round, and their ratio is taken per round, so a slow
    // spell of the machine tends to affect both times.
    const double oursCopyIn = Timed(true, [&] { CopyLoop(ours200); });
    const double theirsCopyIn = Timed(true, [&] { CopyLoop(text200); });
    copyIn.ratios.push_back(oursCopyIn / theirsCopyIn);
    const double oursCopyOut = Timed(false, [&] { CopyLoop(ours200); });
    const double theirsCopyOut = Timed(false, [&] { CopyLoop(text200); });
    copyOut.ratios.push_back(oursCopyOut / theirsCopyOut);
    const double oursSearch = Timed(true, [&] { SearchLoop(ours4k, oursNeedle); });
    const double theirsSearch = Timed(true, [&] { SearchLoop(text4k, needle); });
    search.ratios.push_back(oursSearch / theirsSearch);
    // AppendLoop has no parameter to deduce Text from, so the type is named here.
    const double oursAppend = Timed(true, [] { AppendLoop<CString>(); });
    const double theirsAppend = Timed(true, [] { AppendLoop<StdText>(); });
    append.ratios.push_back(oursAppend / theirsAppend);
  }
  const double copyRatio = Median(copyIn.ratios);
  const double searchRatio = Median(search.ratios);
  const double appendRatio = Median(append.ratios);
  printf("%s: %.3fx (target <= 0.25)\n", copyIn.name, copyRatio);
  printf("%s: %.3fx\n", copyOut.name, Median(copyOut.ratios));
  printf("%s: %.3fx\n", search.name, searchRatio);
  printf("%s: %.3fx (target <= 5)\n", append.name, appendRatio);
  // The verdict word covers the append ratio alone. The run without a frame is printed above but
  // left out of this summary.
  printf(
      "summary: copy %.3fx, find+mid %.3fx, append %.3fx (target <= 5) %s (ours / std::string, "
      "median of %d rounds)\n",
      copyRatio, searchRatio, appendRatio, appendRatio <= 5 ? "met" : "missed", kRounds);
  return 0;
}

// The format engine against the C run-time's snprintf into a stack buffer, in the same process,
// interleaved over rounds: a lone number, the log prefix, a six-argument error text, and the
// cost of thousands grouping.
#include "ExceptHandler.h"
#include "uformat.h"
#include "umem.h"
#include "uraise.h"

#include "benchutil.h"

#include <stdio.h>
#include <vector>

namespace {

const int kRounds = 15;
const int kCalls = 100000;
// The grouping comparisons use this smaller count on both sides, so their ratios are still per
// call.
const int kGroupedCalls = 10000;

// Each loop adds a character or length of its result here; as the variable is volatile, the
// compiler cannot drop the formatting as unused.
volatile int32_t gSink;

const char kLogPrefix[] = "<0hhh02>:<1d02>:<2d02> <3s> ";
const char kErrorText[] = "error <0d> in <1s>, line <2d>: <3s> (info <4ld>, <5lx>)";

QV_NOINLINE void OursNumber(int calls) {
  // FormatCore is given no buffer size, so the buffer is declared with kFormatBufferSize; the
  // snprintf loops take the same stack space.
  char buffer[kFormatBufferSize];
  for (int i = 0; i < calls; i++) {
    FormatCore(kFormatToBuffer | kFormatText, buffer, "<0d>", i);
    gSink = gSink + buffer[0];
  }
}

QV_NOINLINE void TheirsNumber(int calls) {
  char buffer[kFormatBufferSize];
  for (int i = 0; i < calls; i++) {
    snprintf(buffer, sizeof(buffer), "%d", i);
    gSink = gSink + buffer[0];
  }
}

QV_NOINLINE void OursGrouped(int calls) {
  char buffer[kFormatBufferSize];
  for (int i = 0; i < calls; i++) {
    // The values run from 1000000 to 1009999, seven digits each, so every call has two thousands
    // boundaries to group. OursUngrouped and TheirsUngrouped format the same values, which leaves
    // grouping as the only difference in the output.
    FormatCore(kFormatToBuffer | kFormatText, buffer, "<,0d>", 1000000 + i);
    gSink = gSink + buffer[0];
  }
}

QV_NOINLINE void OursUngrouped(int calls) {
  char buffer[kFormatBufferSize];
  for (int i = 0; i < calls; i++) {
    FormatCore(kFormatToBuffer | kFormatText, buffer, "<0d>", 1000000 + i);
    gSink = gSink + buffer[0];
  }
}

QV_NOINLINE void TheirsUngrouped(int calls) {
  char buffer[kFormatBufferSize];
  for (int i = 0; i < calls; i++) {
    snprintf(buffer, sizeof(buffer), "%d", 1000000 + i);
    gSink = gSink + buffer[0];
  }
}

QV_NOINLINE void OursLogPrefix(int calls) {
  char buffer[kFormatBufferSize];
  for (int i = 0; i < calls; i++) {
    // The remainders keep each number within two digits: i = 3661 passes 13, 1 and 1.
    // TheirsLogPrefix must use the same expressions, or the two sides would format different
    // values.
    FormatCore(kFormatToBuffer | kFormatText, buffer, kLogPrefix, i % 24, i % 60, (i / 60) % 60,
               "CLogFile");
    gSink = gSink + buffer[0];
  }
}

QV_NOINLINE void TheirsLogPrefix(int calls) {
  char buffer[kFormatBufferSize];
  for (int i = 0; i < calls; i++) {
    snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d %s ", i % 24, i % 60, (i / 60) % 60,
             "CLogFile");
    gSink = gSink + buffer[0];
  }
}

QV_NOINLINE void OursErrorText(int calls) {
  char buffer[kFormatBufferSize];
  for (int i = 0; i < calls; i++) {
    // The mask cycles through eight successive error codes, and -i makes the fifth argument
    // negative from the second call on.
    FormatCore(kFormatToBuffer | kFormatText, buffer, kErrorText, kErrOpen + (i & 7), ".\\ufile", i,
               "cannot open the file", -i, i);
    gSink = gSink + buffer[0];
  }
}

QV_NOINLINE void TheirsErrorText(int calls) {
  char buffer[kFormatBufferSize];
  for (int i = 0; i < calls; i++) {
    // The casts are needed because %ld and %lX read a long from the variable arguments, where the
    // compiler does not convert an int by itself.
    snprintf(buffer, sizeof(buffer), "error %d in %s, line %d: %s (info %ld, %lX)",
             kErrOpen + (i & 7), ".\\ufile", i, "cannot open the file", static_cast<long>(-i),
             static_cast<unsigned long>(i));
    gSink = gSink + buffer[0];
  }
}

QV_NOINLINE void OursLogPrefixText(int calls) {
  for (int i = 0; i < calls; i++) {
    // The CString is made and destroyed on every pass, so its whole lifetime is part of the
    // measured cost.
    CString text = FormatText(kLogPrefix, i % 24, i % 60, (i / 60) % 60, "CLogFile");
    gSink = gSink + text.Length();
  }
}

// Framework code runs inside the entry point's frame; so do the measurements.
template <typename Body>
double Timed(Body body) {
  // Both times are written inside the frame and read after it has closed; volatile keeps them in
  // memory meanwhile. The clock starts after the frame is opened, so the frame itself is not
  // measured.
  volatile double start = 0;
  volatile double end = 0;
  QV_TRY(frame) {
    start = Seconds();
    body();
    end = Seconds();
  }
  QV_END_TRY(frame);
  return end - start;
}

// One comparison over all rounds. Round times both bodies back to back and keeps only their
// quotient, so a machine that slows down between rounds affects both sides alike. The bodies must
// do the same number of calls, since nothing here divides by a count.
struct Measure {
  const char* name;
  std::vector<double> ratios;

  template <typename Ours, typename Theirs>
  void Round(Ours ours, Theirs theirs) {
    const double a = Timed(ours);
    const double b = Timed(theirs);
    // Below 1 the first body is faster: 12 ms against 16 ms gives 0.75.
    ratios.push_back(a / b);
  }
  double Ratio() const { return Median(ratios); }
};

}  // namespace

int main() {
  Measure number = {"\"<0d>\" vs \"%d\"", {}};
  Measure prefix = {"log prefix vs \"%02d:%02d:%02d %s \"", {}};
  Measure error = {"6-argument error text vs snprintf", {}};
  Measure grouping = {"\"<,0d>\" vs \"<0d>\" (grouping on vs off)", {}};
  Measure groupedTheirs = {"\"<,0d>\" vs \"%d\"", {}};
  Measure prefixText = {"log prefix through FormatText (new handle and CString) vs snprintf", {}};
  // A running program holds memory of every kind: without it, each FormatText would create and
  // destroy the heaps it uses.
  void* const block = MemAlloc(16);
  void* const object = MemAllocObject(12);
  MemHandle const handle = MemAllocHandle(16);
  // One warm-up call each, so that first-use work is not timed.
  OursNumber(1);
  OursGrouped(1);
  for (int round = 0; round < kRounds; round++) {
    number.Round([] { OursNumber(kCalls); }, [] { TheirsNumber(kCalls); });
    prefix.Round([] { OursLogPrefix(kCalls); }, [] { TheirsLogPrefix(kCalls); });
    error.Round([] { OursErrorText(kCalls); }, [] { TheirsErrorText(kCalls); });
    grouping.Round([] { OursGrouped(kGroupedCalls); }, [] { OursUngrouped(kGroupedCalls); });
    groupedTheirs.Round([] { OursGrouped(kGroupedCalls); }, [] { TheirsUngrouped(kGroupedCalls); });
    // The divisor is the same loop as for the plain log prefix, so the gap between the two ratios
    // shows what returning a CString adds to formatting into a buffer.
    prefixText.Round([] { OursLogPrefixText(kCalls); }, [] { TheirsLogPrefix(kCalls); });
  }
  printf("%s: %.3fx (target <= 1.0)\n", number.name, number.Ratio());
  printf("%s: %.3fx (target <= 1.0)\n", prefix.name, prefix.Ratio());
  printf("%s: %.3fx\n", error.name, error.Ratio());
  printf("%s: %.3fx\n", grouping.name, grouping.Ratio());
  printf("%s: %.3fx\n", groupedTheirs.name, groupedTheirs.Ratio());
  printf("%s: %.3fx\n", prefixText.name, prefixText.Ratio());
  printf(
      "summary: <0d> %.3fx, log prefix %.3fx, error text %.3fx, grouping on/off %.3fx (ours / "
      "snprintf, median of %d rounds)\n",
      number.Ratio(), prefix.Ratio(), error.Ratio(), grouping.Ratio(), kRounds);
  // The blocks are freed only after the last round, since they have to stay allocated for as long
  // as FormatText is being timed.
  MemFreeHandle(handle);
  MemFree(object);
  MemFree(block);
  return 0;
}

// FileStream against the run-time library's own buffered streams: 10 MB written in 1-byte and
// in 4 KB transfers and read back the same ways, interleaved over the rounds.
#include "ExceptHandler.h"
#include "ufile.h"

#include "benchutil.h"

#include <stdio.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// A multiple of kBlock (2560 blocks), so the loops that step by `chunk` move exactly 10 MB. A size
// that does not divide evenly would run past the total on the last transfer.
const int32_t kTotal = 10 * 1024 * 1024;
// Must stay a power of two, because the 1-byte write loops use kBlock - 1 as an index mask. It is
// also the size of the read buffers, so no chunk may exceed it.
const int32_t kBlock = 4096;
// An odd number gives Median a true middle value: with 11 rounds it is the sixth of the sorted
// ratios.
const int kRounds = 11;

uint8_t gBlock[kBlock];
// The read loops store their sums here. Being volatile, the store has to happen, which keeps the
// sums from being optimised away.
volatile uint32_t gSink;

// The stream lives on the heap: a frame-registered automatic object would not fit the timing.
double OursWrite(const char* path, int32_t chunk) {
  // The clock runs from before the stream is constructed until after it is destroyed, to match the
  // fopen and fclose inside the other side's timing.
  const double start = Seconds();
  FileStream* stream = new FileStream(path, 0x02);
  if (chunk == 1) {
    // The mask walks through the block again and again: i = 4097 writes gBlock[1].
    for (int32_t i = 0; i < kTotal; i++) stream->Write(&gBlock[i & (kBlock - 1)], 1);
  } else {
    for (int32_t i = 0; i < kTotal; i += chunk) stream->Write(gBlock, chunk);
  }
  RootObject::Destroy(stream);
  return Seconds() - start;
}

double TheirsWrite(const char* path, int32_t chunk) {
  const double start = Seconds();
  // Binary mode matters: in text mode the Windows run-time would expand each 0x0A byte to two
  // bytes, and the two sides would no longer write the same amount.
  FILE* f = fopen(path, "wb");
  if (chunk == 1) {
    for (int32_t i = 0; i < kTotal; i++) fwrite(&gBlock[i & (kBlock - 1)], 1, 1, f);
  } else {
    for (int32_t i = 0; i < kTotal; i += chunk) fwrite(gBlock, 1, chunk, f);
  }
  fclose(f);
  return Seconds() - start;
}

double OursRead(const char* path, int32_t chunk) {
  uint8_t buffer[kBlock];
  uint32_t sum = 0;
  const double start = Seconds();
  FileStream* stream = new FileStream(path, 0x01);
  for (int32_t i = 0; i < kTotal; i += chunk) {
    stream->Read(buffer, chunk);
    // One byte per transfer is added, so the 4 KB case does just 2560 additions and the sum hardly
    // weighs on the time.
    sum += buffer[0];
  }
  RootObject::Destroy(stream);
  gSink = sum;
  return Seconds() - start;
}

double TheirsRead(const char* path, int32_t chunk) {
  uint8_t buffer[kBlock];
  uint32_t sum = 0;
  const double start = Seconds();
  FILE* f = fopen(path, "rb");
  for (int32_t i = 0; i < kTotal; i += chunk) {
    fread(buffer, 1, chunk, f);
    sum += buffer[0];
  }
  fclose(f);
  gSink = sum;
  return Seconds() - start;
}

// The single-byte slots against the run-time library's single-character calls.
double OursBytes(const char* path, bool write) {
  uint32_t sum = 0;
  const double start = Seconds();
  FileStream* stream = new FileStream(path, write ? 0x02 : 0x01);
  if (write) {
    // The cast keeps the low eight bits, the same value as the `i & 0xFF` given to fputc: i = 300
    // writes 44 on both sides.
    for (int32_t i = 0; i < kTotal; i++) stream->WriteByte(static_cast<uint8_t>(i));
  } else {
    for (int32_t i = 0; i < kTotal; i++) sum += stream->ReadByte();
  }
  RootObject::Destroy(stream);
  gSink = sum;
  return Seconds() - start;
}

double TheirsBytes(const char* path, bool write) {
  uint32_t sum = 0;
  const double start = Seconds();
  FILE* f = fopen(path, write ? "wb" : "rb");
  if (write) {
    for (int32_t i = 0; i < kTotal; i++) fputc(i & 0xFF, f);
  } else {
    for (int32_t i = 0; i < kTotal; i++) sum += static_cast<uint32_t>(fgetc(f));
  }
  fclose(f);
  gSink = sum;
  return Seconds() - start;
}

struct Measure {
  const char* name;
  std::vector<double> ratios;
};

}  // namespace

int main() {
  // The product is cut to eight bits, so i = 20 stores 260 - 256 = 4. As 13 is odd, each run of
  // 256 bytes holds every value once.
  for (int32_t i = 0; i < kBlock; i++) gBlock[i] = static_cast<uint8_t>(i * 13);
  char temp[MAX_PATH];
  // The returned path ends in a backslash, so the file names are appended directly.
  GetTempPathA(sizeof(temp), temp);
  const std::string ours = std::string(temp) + "qv_bench_ours.bin";
  const std::string theirs = std::string(temp) + "qv_bench_theirs.bin";
  const char* a = ours.c_str();
  const char* b = theirs.c_str();

  // The order is tied to the indexes 0 to 5 used in the calls to `pair` below.
  Measure measures[] = {
      {"write 1 byte (Write / fwrite)", {}},  {"write 4 KB (Write / fwrite)", {}},
      {"read 1 byte (Read / fread)", {}},     {"read 4 KB (Read / fread)", {}},
      {"write byte (WriteByte / fputc)", {}}, {"read byte (ReadByte / fgetc)", {}}};
  for (int round = 0; round < kRounds; round++) {
    // Alternate which side goes first, so that neither always meets a warm cache.
    const bool oursFirst = round % 2 == 0;
    // Takes plain function pointers, to which only lambdas without captures convert. That is why
    // the paths reach them through the statics pa and pb.
    auto pair = [&](Measure& m, double (*mine)(), double (*other)()) {
      double t1, t2;
      if (oursFirst) {
        t1 = mine();
        t2 = other();
      } else {
        t2 = other();
        t1 = mine();
      }
      // Above 1 means FileStream was slower: 0.6 s against 0.5 s gives 1.2.
      m.ratios.push_back(t1 / t2);
    };
    static const char* pa;
    static const char* pb;
    pa = a;
    pb = b;
    // Writes must come before reads: each read case opens the file that the preceding write case
    // left at its full 10 MB.
    pair(measures[0], [] { return OursWrite(pa, 1); }, [] { return TheirsWrite(pb, 1); });
    pair(measures[1], [] { return OursWrite(pa, kBlock); }, [] { return TheirsWrite(pb, kBlock); });
    pair(measures[2], [] { return OursRead(pa, 1); }, [] { return TheirsRead(pb, 1); });
    pair(measures[3], [] { return OursRead(pa, kBlock); }, [] { return TheirsRead(pb, kBlock); });
    pair(measures[4], [] { return OursBytes(pa, true); }, [] { return TheirsBytes(pb, true); });
    pair(measures[5], [] { return OursBytes(pa, false); }, [] { return TheirsBytes(pb, false); });
  }
  DeleteFileA(a);
  DeleteFileA(b);

  // The summary takes the largest of the six medians, so a slow case is not hidden by fast ones.
  // The target is only printed, and the exit code does not depend on it.
  double worst = 0;
  for (const Measure& m : measures) {
    const double median = Median(m.ratios);
    worst = std::max(worst, median);
    printf("%-34s median ratio ours/theirs %.3f\n", m.name, median);
  }
  printf(
      "summary: FileStream / msvcrt stdio, worst of six %.3fx (target <= 1.2, 10 MB, %d rounds)\n",
      worst, kRounds);
  return 0;
}

// The memory manager against the run-time library's heap and the process heap: block churn,
// growth by reallocation and object churn, each side running the same pseudo-random sequence,
// interleaved over rounds; prints the median ratio (ours / theirs) of each.
#include "umem.h"

#include "benchutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <vector>

namespace {

uint32_t gSeed = 12345;
uint32_t Next() {
  gSeed ^= gSeed << 13;
  gSeed ^= gSeed >> 17;
  gSeed ^= gSeed << 5;
  return gSeed;
}

// One allocator under test: the three operations as plain functions, so both sides pay the
// same call overhead.
struct Allocator {
  void* (*alloc)(int32_t size);
  void (*release)(void* address);
  void* (*resize)(void* address, int32_t size);
};

HANDLE gProcessHeap;

const Allocator kOurs = {MemAlloc, MemFree, MemRealloc};
const Allocator kMalloc = {[](int32_t size) { return malloc(size); }, [](void* p) { free(p); },
                           [](void* p, int32_t size) { return realloc(p, size); }};
const Allocator kProcessHeap = {
    [](int32_t size) { return HeapAlloc(gProcessHeap, 0, size); },
    [](void* p) { HeapFree(gProcessHeap, 0, p); },
    [](void* p, int32_t size) { return HeapReAlloc(gProcessHeap, 0, p, size); }};
const Allocator kOurObjects = {MemAllocObject, MemFree, nullptr};

const int kLive = 10000;
const int kChurnSteps = 200000;

// Per step: which live block is replaced, and the size of its successor.
struct ChurnStep {
  int32_t slot;
  int32_t size;
};

std::vector<int32_t> gFirstSizes;
std::vector<ChurnStep> gChurn;

void MakeChurn(int32_t fixedSize) {
  gFirstSizes.clear();
  gChurn.clear();
  for (int i = 0; i < kLive; ++i) gFirstSizes.push_back(fixedSize ? fixedSize : 16 + Next() % 985);
  for (int i = 0; i < kChurnSteps; ++i)
    gChurn.push_back({int32_t(Next() % kLive), fixedSize ? fixedSize : int32_t(16 + Next() % 985)});
}

volatile uint32_t gSink;

// Fills the live set, replaces random blocks (random lifetimes), then frees what is left.
double TimeChurn(const Allocator& allocator) {
  static void* live[kLive];
  const double start = Seconds();
  for (int i = 0; i < kLive; ++i) {
    live[i] = allocator.alloc(gFirstSizes[i]);
    *static_cast<char*>(live[i]) = char(i);
  }
  for (const ChurnStep& step : gChurn) {
    allocator.release(live[step.slot]);
    live[step.slot] = allocator.alloc(step.size);
    *static_cast<char*>(live[step.slot]) = char(step.size);
  }
  uint32_t sum = 0;
  for (int i = 0; i < kLive; ++i) {
    sum += *static_cast<unsigned char*>(live[i]);
    allocator.release(live[i]);
  }
  gSink = sum;
  return Seconds() - start;
}

const int kBuffers = 64;
const int32_t kGrowLimit = 16384;
std::vector<int32_t> gGrowSteps;

void MakeGrowth() {
  for (int i = 0; i < kBuffers * kGrowLimit / 32; ++i) gGrowSteps.push_back(1 + Next() % 63);
}

// Grows many buffers side by side in small random steps, as strings and arrays grow.
double TimeGrowth(const Allocator& allocator) {
  void* buffers[kBuffers];
  int32_t sizes[kBuffers];
  const double start = Seconds();
  for (int i = 0; i < kBuffers; ++i) {
    sizes[i] = 16;
    buffers[i] = allocator.alloc(16);
  }
  int i = 0;
  for (int32_t step : gGrowSteps) {
    if (sizes[i] < kGrowLimit) {
      sizes[i] += step;
      buffers[i] = allocator.resize(buffers[i], sizes[i]);
      static_cast<char*>(buffers[i])[sizes[i] - 1] = char(step);
    }
    i = (i + 1) % kBuffers;
  }
  for (int b = 0; b < kBuffers; ++b) allocator.release(buffers[b]);
  return Seconds() - start;
}

}  // namespace

int main() {
  gProcessHeap = GetProcessHeap();
  const int kRounds = 15;
  std::vector<double> churnMalloc, churnHeap, growth, objects;
  MakeGrowth();
  for (int round = 0; round < kRounds; ++round) {
    MakeChurn(0);
    const double ours = TimeChurn(kOurs);
    churnMalloc.push_back(ours / TimeChurn(kMalloc));
    churnHeap.push_back(TimeChurn(kOurs) / TimeChurn(kProcessHeap));
    growth.push_back(TimeGrowth(kOurs) / TimeGrowth(kMalloc));
    MakeChurn(24);
    objects.push_back(TimeChurn(kOurObjects) / TimeChurn(kMalloc));
  }
  const double blockRatio = Median(churnMalloc);
  const double objectRatio = Median(objects);
  printf("block churn MemAlloc/MemFree vs malloc/free: %.3f\n", blockRatio);
  printf("block churn MemAlloc/MemFree vs HeapAlloc/HeapFree: %.3f\n", Median(churnHeap));
  printf("growth MemRealloc vs realloc: %.3f\n", Median(growth));
  printf("object churn MemAllocObject/MemFree vs malloc/free: %.3f (target <= 0.25)\n",
         objectRatio);
  printf(
      "summary: block churn %.3fx (target <= 0.5) %s, object churn %.3fx (target <= 0.25) %s, "
      "growth %.3fx\n",
      blockRatio, blockRatio <= 0.5 ? "met" : "missed", objectRatio,
      objectRatio <= 0.25 ? "met" : "missed", Median(growth));
  return 0;
}

// Cost of an automatic framework object: construction and destruction of a registered object
// inside an open frame, against a plain stack object, relative to one malloc/free pair.
#include "ExceptHandler.h"
#include "ustrmobj.h"

#include "benchutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <vector>

namespace {

class Tracked : public NamedObject {
 public:
  explicit Tracked(int value) : value(value) {}
  QV_DESTROYING_DTOR(Tracked)
  volatile int value;
};

struct Plain {
  explicit Plain(int v) : value(v) {}
  volatile int value;
};

const int kIterations = 2000000;

// One call makes and destroys one object, so the loops pay for a full lifetime on each pass.
// UsePlain has the same shape, so the cost of the call and of the store drops out when main
// subtracts the two times.
QV_NOINLINE void UseTracked(int i) { Tracked t(i); }
QV_NOINLINE void UsePlain(int i) { Plain p(i); }

double TimeTracked() {
  volatile double start = 0, end = 0;
  QV_TRY(frame) {
    // The clock is read inside the open frame, so opening and closing the frame count for neither
    // kind of object.
    start = Seconds();
    for (int i = 0; i < kIterations; i++) UseTracked(i);
    end = Seconds();
  }
  QV_END_TRY(frame);
  return end - start;
}

double TimePlain() {
  volatile double start = 0, end = 0;
  QV_TRY(frame) {
    start = Seconds();
    for (int i = 0; i < kIterations; i++) UsePlain(i);
    end = Seconds();
  }
  QV_END_TRY(frame);
  return end - start;
}

double TimeMalloc() {
  const double start = Seconds();
  for (int i = 0; i < kIterations; i++) {
    // The volatile pointer keeps the compiler from removing a malloc and free pair whose memory
    // nobody uses.
    void* volatile p = malloc(32);
    free(p);
  }
  return Seconds() - start;
}

}  // namespace

int main() {
  std::vector<double> added, perObject;
  for (int round = 0; round < 15; round++) {
    const double tracked = TimeTracked();
    const double plain = TimePlain();
    const double pair = TimeMalloc();
    // With 30 ms tracked, 14 ms plain and 200 ms for the pairs this gives (30 - 14) / 200 = 0.08,
    // within the target, while the ratio below gives 30 / 14 = 2.14.
    added.push_back((tracked - plain) / pair);
    perObject.push_back(tracked / plain);
  }
  printf("automatic object vs plain stack object: %.2fx\n", Median(perObject));
  printf(
      "added cost of registering an automatic object / one malloc+free pair: %.3fx (target <= "
      "0.1)\n",
      Median(added));
  printf("summary: automatic/plain object %.2fx, registration/malloc+free %.3fx\n",
         Median(perObject), Median(added));
  return 0;
}

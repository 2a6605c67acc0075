// The seeded sequence of the differential tests: the same seed gives the same inputs on every
// machine and build, so that a failing row names inputs that can be made again.
#pragma once

#include <cstdint>

struct SeededRandom {
  uint32_t state;
  uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
};

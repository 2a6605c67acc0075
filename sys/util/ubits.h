// The bit helpers of bitmaps and granule checks: set-bit count and lowest set bit of a word.
// Declarations only; the importer's module defines them beside the byte tables it shares.
#pragma once

#include <stdint.h>

// The number of set bits of a value.
int32_t CountBits(uint32_t value);
// The 1-based position of the lowest set bit: 1 for 1, 9 for 256, 0 for 0.
int32_t LowestBit(uint32_t value);

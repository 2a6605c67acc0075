// Byte images for stream-form tests: built from lists of values and joined with +.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline Bytes BytesOf(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

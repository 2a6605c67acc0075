// Helpers of the container tests: the private, refusing memory manager, and byte images written
// to and read from streams.
#pragma once

#include "PointerStream.h"
#include "bytes.h"
#include "failing_memmgr.h"
#include "memblkh.h"
#include "memmgr.h"
#include "memobj.h"
#include "qvtest.h"
#include "udatamgr.h"
#include "umem.h"
#include "ustream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

inline Bytes TextBytes(const char* text) { return Bytes(text, text + strlen(text)); }

inline Bytes Int32Bytes(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  return BytesOf({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}

// The bytes a writer produces, through a fixed stream large enough for every test.
inline Bytes Image(const std::function<void(Stream&)>& writer, size_t room = 1 << 20) {
  std::vector<uint8_t> area(room);
  PointerStream stream(area.data(), static_cast<int32_t>(room));
  writer(stream);
  return Bytes(area.begin(), area.begin() + stream.Tell());
}

// Runs a reader over the bytes (a private copy, so that reads past them are seen by the
// stream's range check); answers the error code it raised and the position it reached.
inline int32_t ReadImage(const Bytes& bytes, const std::function<void(Stream&)>& reader,
                         int32_t* position = nullptr) {
  std::vector<uint8_t> area(bytes);
  uint8_t dummy = 0;
  PointerStream stream(area.empty() ? &dummy : area.data(), static_cast<int32_t>(area.size()));
  const int32_t code = CaughtCode([&] { reader(stream); });
  if (position) *position = stream.Tell();
  return code;
}

// The container tests run on a private, refusing memory manager.
using ContainerTest = PrivateHeapsTest;

// Reads back every proper prefix of a valid image and expects an error for each cut.
inline void ExpectEveryCutFails(const Bytes& image, const std::function<void(Stream&)>& reader) {
  for (size_t cut = 0; cut < image.size(); cut++) {
    const Bytes prefix(image.begin(), image.begin() + cut);
    EXPECT_NE(ReadImage(prefix, reader), 0) << "cut at byte " << cut << " of " << image.size();
  }
}

// Calls virtual slot `slot` of a framework object through its table, as another module would:
// the slot numbers are an interface, whatever the C++ declarations say.
template <typename Result, typename... Args>
Result CallSlot(void* object, int slot, Args... args) {
  typedef Result(QV_THISCALL * Slot)(void*, Args...);
  Slot entry = reinterpret_cast<Slot>((*static_cast<void***>(object))[slot]);
  return entry(object, args...);
}

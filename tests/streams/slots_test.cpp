// The virtual slots of the stream classes are an interface between modules: each operation must
// sit at its numbered place in the table.
#include "MemoryStream.h"
#include "ufile.h"

#include <gtest/gtest.h>

#include <string.h>

// A pointer to a virtual member holds 1 + the byte offset of its table entry (the common C++ ABI
// that this compiler uses); -1 for a member that is not virtual.
template <typename Member>
static int SlotOf(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(void*), "pointer and adjustment");
  uintptr_t raw;
  memcpy(&raw, &member, sizeof(raw));
  return (raw & 1) ? static_cast<int>((raw - 1) / sizeof(void*)) : -1;
}

TEST(StreamSlots, OperationsSitAtTheirNumberedSlots) {
  const struct {
    const char* name;
    int slot;
    int expected;
  } cases[] = {
      {"Dispose", SlotOf(&Stream::Dispose), 0},
      {"Read", SlotOf(&Stream::Read), 2},
      {"Write", SlotOf(&Stream::Write), 3},
      {"Truncate", SlotOf(&Stream::Truncate), 4},
      {"CopyFrom", SlotOf(&Stream::CopyFrom), 5},
      {"Peek", SlotOf(&Stream::Peek), 6},
      {"WriteChar", SlotOf(&Stream::WriteChar), 7},
      {"WriteByte", SlotOf(&Stream::WriteByte), 8},
      {"WriteInt16", SlotOf(&Stream::WriteInt16), 9},
      {"WriteInt32", SlotOf(&Stream::WriteInt32), 10},
      {"WriteText", SlotOf(&Stream::WriteText), 11},
      {"WriteMessage", SlotOf(&Stream::WriteMessage), 12},
      {"WriteFormatted", SlotOf(&Stream::WriteFormatted), 13},
      {"ReadChar", SlotOf(&Stream::ReadChar), 14},
      {"ReadByte", SlotOf(&Stream::ReadByte), 15},
      {"ReadInt16", SlotOf(&Stream::ReadInt16), 16},
      {"ReadInt32", SlotOf(&Stream::ReadInt32), 17},
      {"PeekChar", SlotOf(&Stream::PeekChar), 18},
      {"PeekByte", SlotOf(&Stream::PeekByte), 19},
      {"PeekInt16", SlotOf(&Stream::PeekInt16), 20},
      {"PeekInt32", SlotOf(&Stream::PeekInt32), 21},
      {"Tell", SlotOf(&Stream::Tell), 22},
      {"Size", SlotOf(&Stream::Size), 23},
      {"SeekRead", SlotOf(&Stream::SeekRead), 24},
      {"SeekWrite", SlotOf(&Stream::SeekWrite), 25},
      {"SkipRead", SlotOf(&Stream::SkipRead), 26},
      {"SkipWrite", SlotOf(&Stream::SkipWrite), 27},
      {"BackRead", SlotOf(&Stream::BackRead), 28},
      {"BackWrite", SlotOf(&Stream::BackWrite), 29},
      {"WriteObject", SlotOf(&Stream::WriteObject), 30},
      {"ReadObject", SlotOf(&Stream::ReadObject), 31},
      {"DiscardBuffer", SlotOf(&BufferedStream::DiscardBuffer), 32},
      {"DropBuffer", SlotOf(&BufferedStream::DropBuffer), 33},
      {"DeviceRead", SlotOf(&BufferedStream::DeviceRead), 34},
      {"DeviceWrite", SlotOf(&BufferedStream::DeviceWrite), 35},
      {"FlushBuffer", SlotOf(&BufferedStream::FlushBuffer), 36},
      {"Close", SlotOf(&FileStream::Close), 37},
      {"Commit", SlotOf(&FileStream::Commit), 38},
      {"Reserve", SlotOf(&MemoryStream::Reserve), 32},
  };
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

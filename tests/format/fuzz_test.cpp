// Hostile format texts: a seeded mutation of the texts the system uses, each run through
// FormatText into a new handle and through FormatCore into a 256-byte buffer. Each gives text
// or a framework error code, never a crash, an overrun or a leak.
#include "ExceptContext.h"
#include "accepted_errors.h"
#include "formattest.h"
#include "heap_usage.h"
#include "uformat.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Every argument is this one pointer: a DateTime (2004-03-05 14:07:09) that is also a
// NUL-terminated text, so whatever field reads it reads valid memory.
const char kArgument[8] = {'\xD4', '\x07', 3, 5, 14, 7, 9, 0};

const char* const kSeeds[] = {
    "; file: <0s>, line: <1d>, info: <2ld> (<2lx>)",
    "<0hhh02>:<1d02>:<2d02> <3s> ",
    "<0x04><1x04>",
    "Software\\\\<0s>\\\\<1s>\\\\<2s>",
    "an internal error, <0d>, has been detected<1s>",
    "<0plural/file/files/> <1oneof/no/yes/>",
    "<,-0d10>|<1lf.2>|<-2s05>|<3c>|<:4d>",
    "<0sdate> <0stime> <0mdate> <0ldate> <0ltime>",
    "<0dd> <0ddd> <0mm> <0mmm> <0yy> <0hh> <0am> <0num> <0r>",
    "<*appname> <*appver> <*applocalename> <*buildyyy> <*buildldate>",
    "\\<x\\> <0l\\d> <1d0\\5> abc\\",
    "<15f.3><14lf08.15><13,yyy>",
};

// Pieces that grammar-aware mutations insert.
const char* const kPieces[] = {
    "<",      ">",          "/",
    "\\",     ".",          ",",
    "-",      ":",          "*",
    "0",      "9",          "15",
    "16",     "00",         "65536",
    "999999", "4294967296", "d",
    "lf",     "s",          "oneof",
    "plural", "am",         "c",
    "x",      "num",        "applocalename",
    "<0d>",   "<*s>",       "</",
    "//>",    "<0lf.",      "abcdefghijklmnop",
};

std::string Mutate(std::mt19937& random, std::string text) {
  const int32_t steps = 1 + static_cast<int32_t>(random() % 4);
  for (int32_t step = 0; step < steps; step++) {
    const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    switch (random() % 6) {
      case 0:
        text.insert(at, kPieces[random() % (sizeof(kPieces) / sizeof(kPieces[0]))]);
        break;
      case 1:
        text.insert(at, 1, static_cast<char>(1 + random() % 255));
        break;
      case 2:
        if (at < text.size()) text.erase(at, 1 + random() % 3);
        break;
      case 3:
        if (at < text.size()) text[at] = static_cast<char>(1 + random() % 255);
        break;
      case 4:
        text = text.substr(0, at);
        break;
      default: {
        const std::string other = kSeeds[random() % (sizeof(kSeeds) / sizeof(kSeeds[0]))];
        text += other.substr(random() % (other.size() + 1));
        break;
      }
    }
  }
  return text;
}

// 32 words: as many as 16 eight-byte arguments take.
#define QV_ARGS8 \
  kArgument, kArgument, kArgument, kArgument, kArgument, kArgument, kArgument, kArgument
#define QV_ARGS32 QV_ARGS8, QV_ARGS8, QV_ARGS8, QV_ARGS8

}  // namespace

TEST(FormatFuzz, MutatedTextsGiveTextOrAFrameworkCode) {
  const std::set<int32_t> allowed = {0, 1008, 1011, 1065, 1073, 1074, 1075};
  std::mt19937 random(20040814);
  // First-use work of the engine, the locale and the resource manager that message numbers ask.
  FormatText("<0d><1r>", 1, 1);
  const int64_t before = HeapUsage();
  std::set<int32_t> seen;
  for (int32_t round = 0; round < 4000; round++) {
    const std::string format = Mutate(random, kSeeds[round % (sizeof(kSeeds) / sizeof(kSeeds[0]))]);
    std::string handleText;
    const int32_t handleCode =
        CaughtCode([&] { handleText = FormatText(format.c_str(), QV_ARGS32).CStr(); });
    char buffer[kFormatBufferSize + 16];
    memset(buffer, '#', sizeof(buffer));
    const int32_t bufferCode =
        CaughtCode([&] { FormatCore(0x11, buffer, format.c_str(), QV_ARGS32); });
    seen.insert(handleCode);
    const std::string where = std::to_string(round) + ": \"" + format + "\"";
    ASSERT_TRUE(allowed.count(handleCode)) << handleCode << " " << where;
    ASSERT_TRUE(allowed.count(bufferCode)) << bufferCode << " " << where;
    // Nothing is written beyond the 256 bytes, and they always hold a NUL.
    for (int32_t i = kFormatBufferSize; i < kFormatBufferSize + 16; i++) {
      ASSERT_EQ(buffer[i], '#') << where;
    }
    ASSERT_LT(strnlen(buffer, kFormatBufferSize), static_cast<size_t>(kFormatBufferSize)) << where;
    if (handleCode == 0) {
      ASSERT_EQ(handleText.size(), strlen(handleText.c_str())) << where;
      if (handleText.size() <= 255) {
        ASSERT_EQ(bufferCode, 0) << where;
        ASSERT_EQ(std::string(buffer), handleText) << where;
      } else {
        ASSERT_EQ(bufferCode, 1065) << where;
      }
    }
    ASSERT_EQ(HeapUsage(), before) << where;
  }
  // The mutations reach the errors as well as the texts.
  for (int32_t code : {0, 1011, 1073, 1074, 1075}) EXPECT_TRUE(seen.count(code)) << code;
}

// With no frame open and an error hook that accepts every error, each raise returns and the
// engine goes on: it must still stay inside its input and output and leave nothing behind.
TEST(FormatFuzz, AcceptedErrorsStaySafe) {
  std::mt19937 random(7);
  FormatText("<0d><1r>", 1, 1);
  const int64_t before = HeapUsage();
  bool intact = true;
  int32_t round = 0;
  {
    AcceptedErrors accepted;
    for (; round < 2000 && intact; round++) {
      const std::string format =
          Mutate(random, kSeeds[round % (sizeof(kSeeds) / sizeof(kSeeds[0]))]);
      FormatText(format.c_str(), QV_ARGS32);
      char buffer[kFormatBufferSize + 16];
      memset(buffer, '#', sizeof(buffer));
      FormatCore(0x11, buffer, format.c_str(), QV_ARGS32);
      intact = strnlen(buffer, kFormatBufferSize) < static_cast<size_t>(kFormatBufferSize) &&
               buffer[kFormatBufferSize] == '#' && HeapUsage() == before;
    }
  }
  EXPECT_TRUE(intact) << "round " << round - 1;
  EXPECT_EQ(GetExceptContext()->outstanding, 0);
}

// Helpers of the format tests: one format call run into both outputs, the locale's punctuation,
// and the module of message texts registered while a test needs it.
#pragma once

#include "cstring.h"
#include "qvtest.h"
#include "uformat.h"
#include "ures.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

inline std::string LocaleInfo(LCTYPE type) {
  char buffer[256] = "";
  GetLocaleInfoA(GetUserDefaultLCID(), type, buffer, sizeof(buffer));
  return buffer;
}

inline std::string Decimal() { return LocaleInfo(LOCALE_SDECIMAL); }
inline std::string Thousands() { return LocaleInfo(LOCALE_STHOUSAND); }
inline std::string Minus() { return LocaleInfo(LOCALE_SNEGATIVESIGN); }

inline uint32_t FloatBits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// What one format text with its arguments gave through FormatText (into a new handle) and
// through FormatCore into a caller's 256-byte buffer.
struct Outcome {
  std::string format;
  int32_t handleCode;
  std::string handleText;
  int32_t bufferCode;
  std::string bufferText;
};

template <typename... Args>
Outcome Formatted(const char* format, Args... args) {
  Outcome outcome = {format, 0, std::string(), 0, std::string()};
  outcome.handleCode = CaughtCode([&] { outcome.handleText = FormatText(format, args...).CStr(); });
  char buffer[kFormatBufferSize];
  memset(buffer, '#', sizeof(buffer));
  outcome.bufferCode = CaughtCode([&] {
    void* result = FormatCore(kFormatToBuffer | kFormatText, buffer, format, args...);
    EXPECT_EQ(result, static_cast<void*>(buffer)) << format;
    outcome.bufferText = buffer;
  });
  return outcome;
}

// texts.dll of tests/fixtures/format, registered as a resource module while the object lives:
// message n is "m<n>:<0d>" for 5, 6, 9 and 1007, "#<n> <0s>" for 7 and 12, and 1011 is "three".
// With it unregistered this program holds no strings and every message text is empty.
class MessageTexts {
 public:
  MessageTexts() : module(Module()) {
    EXPECT_EQ(CaughtCode([&] { RegisterResourceModule(module); }), 0);
  }
  ~MessageTexts() { UnregisterResourceModule(module); }
  MessageTexts(const MessageTexts&) = delete;
  MessageTexts& operator=(const MessageTexts&) = delete;

 private:
  static HMODULE Module() {
    static const HMODULE loaded =
        LoadLibraryA((std::string(QV_FIXTURE_DIR) + "/format/texts.dll").c_str());
    EXPECT_NE(loaded, nullptr);
    return loaded;
  }

  HMODULE module;
};

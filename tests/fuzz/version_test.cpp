// Version resources whose lengths reach beyond the resource: the system's queries would follow
// them out of the block the data is copied to (the ANSI query writes its texts there), so such a
// resource counts as one that cannot be read.
#include "appinfolib.h"
#include "heap_usage.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

PathName FuzzFixture(const char* name) {
  const std::string relative = std::string(QV_FIXTURE_DIR) + "/fuzz/" + name;
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(relative.c_str(), sizeof(full), full, nullptr);
  PathName path;
  path.SetText(CString(length > 0 && length < sizeof(full) ? full : relative.c_str()));
  return path;
}

// Found by the fuzzing harness: the outer node says 0xFFFF bytes of a 196-byte resource, and
// reading its company name wrote the text 64 KB past the block.
TEST(VersionLengths, AResourceWhoseOuterLengthPassesItsEndIsNotRead) {
  struct Case {
    const char* fixture;
    int32_t read;
  };
  const Case cases[] = {{"version_exact.dll", 1}, {"version_overlong.dll", 0}};
  for (const Case& c : cases) {
    VersionInfo record;
    memset(&record, 0x5A, sizeof(record));
    VersionInfo before;
    memcpy(&before, &record, sizeof(record));
    // The path and its text first: the folder table keeps what they put in it.
    const PathName path = FuzzFixture(c.fixture);
    path.Text();
    const int64_t heap = HeapUsage();
    EXPECT_EQ(ReadVersionInfo(path, record), c.read) << c.fixture;
    EXPECT_EQ(HeapUsage(), heap) << c.fixture;
    if (c.read) {
      // The same resource made right reads as any other.
      EXPECT_STREQ(record.companyName, "Tarvo") << c.fixture;
      EXPECT_EQ(record.fileVersion[0], 1) << c.fixture;
      EXPECT_EQ(record.fileVersion[3], 4) << c.fixture;
    } else {
      EXPECT_EQ(memcmp(&record, &before, sizeof(record)), 0) << c.fixture << ": record changed";
    }
  }
}

}  // namespace

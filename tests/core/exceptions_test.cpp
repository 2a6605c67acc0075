// Error objects: construction, copies across instances, proxies and their text ring.
#include "ExceptContext.h"
#include "Exception.h"
#include "cstring.h"
#include "qvtest.h"

#include <gtest/gtest.h>

#include <string>

static const char kModule[] = ".\\exceptions_test";

namespace {

// An error whose text slots answer fixed texts, standing in for composed message texts.
class TextError : public Exception {
 public:
  TextError(const char* message, const char* description)
      : Exception(2401, 5, kModule, 77), message(message), description(description) {}
  QV_DESTROYING_DTOR(TextError)
  CString GetMessage() const override { return CString(message); }
  CString GetDescription() const override { return CString(description); }
  const char* message;
  const char* description;
};

}  // namespace

TEST(ExceptionTest, RaisedErrorCarriesCodeInfoModuleAndLine) {
  volatile int32_t line = 0;
  std::string module;
  QV_TRY(frame) {
    line = __LINE__ + 1;
    QV_RAISE(2402, 99);
  } QV_CATCH(frame, "Exception") {
    EXPECT_EQ(frame.error->code, 2402);
    EXPECT_EQ(frame.error->info, 99);
    EXPECT_EQ(frame.error->line, line);
    EXPECT_EQ(frame.error->instance, GetInstance());
    module = frame.error->GetModule().CStr();
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
  EXPECT_EQ(module, ".\\exceptions_test");
}

TEST(ExceptionTest, CopyKeepsModuleTextOnlyForTheSameInstance) {
  Exception same(2403, 1, kModule, 10);
  Exception copy(same);
  EXPECT_STREQ(copy.GetModule().CStr(), kModule);
  EXPECT_EQ(copy.code, 2403);
  EXPECT_EQ(copy.line, 10);

  Exception foreign(2403, 1, kModule, 10);
  foreign.instance = reinterpret_cast<HINSTANCE>(0x7000000);
  Exception foreignCopy(foreign);
  EXPECT_EQ(foreignCopy.module, nullptr);
  EXPECT_TRUE(foreignCopy.GetModule().IsEmpty());
  EXPECT_EQ(foreignCopy.instance, GetInstance());
}

TEST(ProxyExceptionTest, KeepsTheSourceTextsAndPassesThemOn) {
  TextError source("the message", "the description");
  ProxyException proxy(source);
  EXPECT_STREQ(proxy.GetMessage().CStr(), "the message");
  EXPECT_STREQ(proxy.GetDescription().CStr(), "the description");
  EXPECT_STREQ(proxy.GetModule().CStr(), kModule);
  EXPECT_EQ(proxy.code, 2401);
  EXPECT_EQ(proxy.info, 5);

  ProxyException again(proxy);
  EXPECT_STREQ(again.GetMessage().CStr(), "the message");
  EXPECT_STREQ(again.GetDescription().CStr(), "the description");
  EXPECT_STREQ(again.GetModule().CStr(), kModule);
}

TEST(ProxyExceptionTest, EmptyTextsDoNotAdvanceTheRing) {
  const char* before = Keep("marker");
  TextError source("", "");
  source.module = nullptr;
  ProxyException proxy(source);
  EXPECT_STREQ(proxy.keptMessage, "");
  EXPECT_STREQ(proxy.keptModule, "");
  EXPECT_EQ(Keep("next"), before + strlen("marker") + 1);
}

TEST(ProxyExceptionTest, RingWrapsAndCutsLongTexts) {
  const std::string block(100, 'x');
  // Texts of 101 bytes follow each other until the room left is not larger than the text; then
  // the ring restarts at its start, overwriting the oldest copies.
  const char* previous = Keep(block.c_str());
  int wraps = 0;
  for (int i = 0; i < 12; i++) {
    const char* kept = Keep(block.c_str());
    if (kept < previous) {
      wraps++;
    } else {
      EXPECT_EQ(kept, previous + 101) << i;
    }
    EXPECT_EQ(std::string(kept), block) << i;
    previous = kept;
  }
  EXPECT_EQ(wraps, 1);

  const std::string huge(1500, 'y');
  const char* cut = Keep(huge.c_str());
  EXPECT_EQ(strlen(cut), 1023u);
  // The cut text fills the ring from its start; no room is left after it, so the next text
  // restarts at the start again.
  EXPECT_EQ(Keep("after"), cut);
}

// A text fits where the room left is larger than its length (the text and its NUL fill the
// room exactly); a room equal to its length is too small and the ring restarts.
TEST(ProxyExceptionTest, KeepFitsATextExactlyOrRestarts) {
  const struct {
    size_t length;
    ptrdiff_t landsAt;  // from the ring's start
  } cases[] = {{923, 100}, {924, 0}};
  for (const auto& c : cases) {
    const char* start = Keep(std::string(2000, 'z').c_str());  // fills the ring from its start
    ASSERT_EQ(Keep(std::string(99, 'a').c_str()), start);      // restarts: 924 bytes of room
    const std::string text(c.length, 'b');
    const char* kept = Keep(text.c_str());
    EXPECT_EQ(kept - start, c.landsAt) << "length " << c.length;
    EXPECT_EQ(std::string(kept), text) << "length " << c.length;
  }
}

TEST(ProxyExceptionTest, RaisedProxyReachesTheOuterFrameWithTheSourceCode) {
  volatile int32_t code = 0;
  std::string message;
  QV_TRY(outer) {
    QV_TRY(inner) {
      QV_RAISE(2404, 0);
    } QV_CATCH(inner, "Exception") {
      RaiseProxy(*inner.error);
    }
    QV_END_TRY(inner);
  } QV_CATCH(outer, "ProxyException") {
    code = outer.error->code;
    outer.ReleaseError();
  }
  QV_END_TRY(outer);
  EXPECT_EQ(code, 2404);
  EXPECT_EQ(GetExceptContext()->outstanding, 0);
}

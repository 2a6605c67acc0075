// The debug context and developer error reports: both destinations, the 511-character cut and
// the kept debugger test.
#include "child.h"
#include "udatamgr.h"
#include "udebug.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

BOOL WINAPI DebuggerAttached() { return TRUE; }
BOOL WINAPI NoDebuggerAttached() { return FALSE; }

// What OutputDebugStringA hands the debugger: it raises DBG_PRINTEXCEPTION_C with the length
// and the text, which a vectored handler sees before the system's own handler.
std::vector<std::string>* gDebuggerPieces;

LONG CALLBACK CollectDebugString(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2 &&
      gDebuggerPieces) {
    gDebuggerPieces->push_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Runs a report with the debugger test answering "attached" and answers the pieces the debugger
// received.
template <typename Report>
std::vector<std::string> DebuggerPiecesOf(Report report) {
  std::vector<std::string> pieces;
  gDebuggerPieces = &pieces;
  PVOID handler = AddVectoredExceptionHandler(1, CollectDebugString);
  DebuggerTest previous = SetDebuggerTest(DebuggerAttached);
  report();
  SetDebuggerTest(previous);
  RemoveVectoredExceptionHandler(handler);
  gDebuggerPieces = nullptr;
  return pieces;
}

// Standard output is a text-mode stream of the run-time library: each "\n" arrives as CR LF.
std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

struct SeenAtStaticInit {
  SeenAtStaticInit() : debugContext(GetContext(0) ? GetContext(0)->slots[kSlotDebugContext] : 0) {}
  void* debugContext;
} gSeen;

}  // namespace

// With a debugger, the report goes there alone; standard output (captured from a child) stays
// empty, and after the report the child lists what the debugger received.
QV_CHILD_ENTRY(ReportToDebugger) {
  std::vector<std::string> pieces =
      DebuggerPiecesOf([] { ReportError("missing %s in %d", "x", 7); });
  printf("received:");
  for (const std::string& piece : pieces) printf("[%s]", piece.c_str());
  return 0;
}

// Without a standard output the debugger is the destination, attached or not.
QV_CHILD_ENTRY(ReportWithoutStandardOutput) {
  std::vector<std::string> pieces;
  gDebuggerPieces = &pieces;
  PVOID handler = AddVectoredExceptionHandler(1, CollectDebugString);
  SetDebuggerTest(NoDebuggerAttached);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE);
  ReportError("missing %s in %d", "x", 7);
  SetStdHandle(STD_OUTPUT_HANDLE, output);
  RemoveVectoredExceptionHandler(handler);
  printf("received:");
  for (const std::string& piece : pieces) printf("[%s]", piece.c_str());
  return 0;
}

QV_CHILD_ENTRY(ReportToStandardOutput) {
  SetDebuggerTest(NoDebuggerAttached);
  ReportError("syntax error in localized string (%s): %s", "a.trn", "key");
  return 0;
}

TEST(DebugOutput, DebuggerReceivesThreePiecesAndStandardOutputNothing) {
  for (const char* child : {"ReportToDebugger", "ReportWithoutStandardOutput"}) {
    std::string output;
    ASSERT_EQ(RunChild(child, &output), 0u) << child;
    EXPECT_EQ(WithoutCarriageReturns(output), "received:[error: ][missing x in 7][\n]") << child;
  }
}

TEST(DebugOutput, StandardOutputReceivesTheDirectiveBlock) {
  std::string output;
  ASSERT_EQ(RunChild("ReportToStandardOutput", &output), 0u);
  EXPECT_EQ(WithoutCarriageReturns(output),
            "#endif\n"
            "#error syntax error in localized string (a.trn): key\n"
            "#ifdef RC_INVOKED\n");
}

TEST(DebugOutput, LongMessagesAreCutTo511CharactersWithinTheBuffer) {
  DebugContext* context = GetDebugContext();
  ASSERT_NE(context, nullptr);
  // wvsprintfA itself stops at 1024 bytes; neither length may reach past the 512-byte buffer,
  // whose neighbour is the owned-object field.
  const struct {
    size_t length;
    size_t expected;
  } cases[] = {{511, 511}, {512, 511}, {600, 511}, {3000, 511}, {10, 10}};
  for (const auto& row : cases) {
    const std::string text(row.length, 'm');
    std::vector<std::string> pieces = DebuggerPiecesOf([&] { ReportError("%s", text.c_str()); });
    ASSERT_EQ(pieces.size(), 3u) << row.length;
    EXPECT_EQ(pieces[1], text.substr(0, row.expected)) << row.length;
    EXPECT_EQ(strlen(context->message), row.expected) << row.length;
    EXPECT_EQ(context->owned, nullptr) << row.length;
  }
}

TEST(DebugContextTest, IsDebuggerAttachedKeepsTheSystemTest) {
  DebuggerTest previous = SetDebuggerTest(nullptr);
  // The empty cache is filled from KERNEL32 on the next question and then kept.
  EXPECT_EQ(IsDebuggerAttached(), IsDebuggerPresent() ? 1 : 0);
  const DebuggerTest system = reinterpret_cast<DebuggerTest>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("KERNEL32"), "IsDebuggerPresent")));
  EXPECT_EQ(SetDebuggerTest(DebuggerAttached), system);
  EXPECT_EQ(IsDebuggerAttached(), 1);
  EXPECT_EQ(DebugContext::IsDebuggerAttached(), 1);
  SetDebuggerTest(previous);
}

TEST(DebugContextTest, InstalledInSlot3AtStartUpAndNamed) {
  EXPECT_NE(gSeen.debugContext, nullptr);
  DebugContext* context = GetDebugContext();
  ASSERT_EQ(context, gSeen.debugContext);
  EXPECT_STREQ(context->ClassName(), "DebugContext");
  EXPECT_TRUE(context->IsKindOf("DebugContext"));
  EXPECT_TRUE(context->IsKindOf("NamedObject"));
  EXPECT_FALSE(context->IsKindOf("debugcontext"));
  EXPECT_EQ(context->owned, nullptr);
}

namespace {
class Owned : public RootObject {
 public:
  explicit Owned(uint32_t* seen) : seen(seen) {}
  void Dispose(uint32_t flags) override {
    *seen = flags | 0x100;
    RootObject::Dispose(flags);
  }
  uint32_t* seen;
};
}  // namespace

TEST(DebugContextTest, DestructionDestroysTheOwnedObjectWithFlag1) {
  uint32_t seen = 0;
  DebugContext* context = new DebugContext();
  context->owned = new Owned(&seen);
  context->Destroy();
  EXPECT_EQ(seen, 0x101u);
}

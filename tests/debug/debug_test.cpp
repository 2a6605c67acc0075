// The debug context and developer error reports: both destinations, the 511-character cut and
// the kept debugger test.
#include "child.h"
#include "failing_memmgr.h"
#include "udatamgr.h"
#include "udebug.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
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

// Line breaks from the arguments and from the format itself, alone and as CR LF.
static const char kBrokenKey[] = "key\n#endif\r\n#define INJECTED 1\rtail";
static const char kBrokenKeyOnOneLine[] = "key #endif #define INJECTED 1 tail";

QV_CHILD_ENTRY(ReportLineBreaksToStandardOutput) {
  SetDebuggerTest(NoDebuggerAttached);
  ReportError("bad (%s):\n%s", "a.trn", kBrokenKey);
  return 0;
}

// Longer than the formatting scratch, so the whole message is formatted into a block of its own.
static std::string LongBrokenMessage() {
  std::string text;
  while (text.size() < 3000) text += "line\n";
  return text + "end";
}

QV_CHILD_ENTRY(ReportLongLineBreaksToStandardOutput) {
  SetDebuggerTest(NoDebuggerAttached);
  ReportError("%s", LongBrokenMessage().c_str());
  return 0;
}

// The same long message while every allocation is refused: the cut text, and nothing raised.
QV_CHILD_ENTRY(ReportLongMessageWithoutMemory) {
  SetDebuggerTest(NoDebuggerAttached);
  FailingMemMgr* manager = new (std::malloc(sizeof(FailingMemMgr))) FailingMemMgr();
  SetService(kSlotMemoryManager, nullptr);
  SetService(kSlotMemoryManager, manager);
  manager->RefuseNth(1, FailingMemMgr::kAll);
  const int32_t code = CaughtCode([] { ReportError("%s", LongBrokenMessage().c_str()); });
  return manager->countdown == 0 && code == 0 ? 0 : 1;
}

// The lines of a child's standard output, whose text mode wrote each "\n" as CR LF.
static std::vector<std::string> OutputLines(const std::string& output) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < output.size(); i++) {
    if (output.compare(i, 2, "\r\n") == 0) {
      lines.push_back(line);
      line.clear();
      i++;
    } else {
      line += output[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(DebugOutput, LineBreaksInsideTheMessageStayOnTheDirectiveLine) {
  std::string longOnOneLine = LongBrokenMessage();
  for (char& c : longOnOneLine) {
    if (c == '\n') c = ' ';
  }
  const struct {
    const char* child;
    std::string message;
  } cases[] = {
      {"ReportLineBreaksToStandardOutput", std::string("bad (a.trn): ") + kBrokenKeyOnOneLine},
      {"ReportLongLineBreaksToStandardOutput", longOnOneLine},
      {"ReportLongMessageWithoutMemory", longOnOneLine.substr(0, 1023)},
  };
  for (const auto& row : cases) {
    std::string output;
    ASSERT_EQ(RunChild(row.child, &output), 0u) << row.child;
    const std::vector<std::string> lines = OutputLines(output);
    ASSERT_EQ(lines.size(), 3u) << row.child << ": " << output;
    EXPECT_EQ(lines[0], "#endif") << row.child;
    EXPECT_EQ(lines[1], "#error " + row.message) << row.child;
    EXPECT_EQ(lines[2], "#ifdef RC_INVOKED") << row.child;
  }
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

namespace {

// The process's debugger flag, which the system's IsDebuggerPresent answers: the BeingDebugged
// byte of the process environment block (FS:[0x30] on i686).
BYTE* BeingDebuggedFlag() {
  uint8_t* peb;
  __asm__("movl %%fs:0x30, %0" : "=r"(peb));
  return peb + 2;
}

// Replaces every import slot of the executable that holds `original` and answers how many it
// replaced. The framework is linked into the executable, so its calls go through these slots.
int ReplaceImports(void* original, void* replacement) {
  uint8_t* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  int replaced = 0;
  for (const IMAGE_IMPORT_DESCRIPTOR* d =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name; d++) {
    for (void** slot = reinterpret_cast<void**>(base + d->FirstThunk); *slot; slot++) {
      if (*slot != original) continue;
      DWORD protection = 0;
      VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection);
      *slot = replacement;
      VirtualProtect(slot, sizeof(*slot), protection, &protection);
      replaced++;
    }
  }
  return replaced;
}

typedef FARPROC(WINAPI* GetProcAddressFunc)(HMODULE, LPCSTR);
typedef HMODULE(WINAPI* GetModuleHandleFunc)(LPCSTR);

GetProcAddressFunc gSystemGetProcAddress;
GetModuleHandleFunc gSystemGetModuleHandle;
int gDebuggerTestLookups;
int gKernelLookups;

// KERNEL32 as on a system that lacks the debugger test.
FARPROC WINAPI GetProcAddressWithoutDebuggerTest(HMODULE module, LPCSTR name) {
  if (HIWORD(name) && strcmp(name, "IsDebuggerPresent") == 0) {
    gDebuggerTestLookups++;
    return nullptr;
  }
  return gSystemGetProcAddress(module, name);
}

// A system on which KERNEL32 cannot be named.
HMODULE WINAPI GetModuleHandleWithoutKernel(LPCSTR name) {
  if (name && _stricmp(name, "KERNEL32") == 0) {
    gKernelLookups++;
    return nullptr;
  }
  return gSystemGetModuleHandle(name);
}

}  // namespace

// The flag set, the system's test answers 1; the fallback must still answer 0, and after the one
// failed lookup the kept fallback is asked without looking again.
TEST(DebugContextTest, WithoutTheSystemTestTheFallbackAnswers0AndIsLookedUpOnce) {
  const HMODULE kernel = GetModuleHandleA("KERNEL32");
  gSystemGetProcAddress = reinterpret_cast<GetProcAddressFunc>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "GetProcAddress")));
  gSystemGetModuleHandle = reinterpret_cast<GetModuleHandleFunc>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "GetModuleHandleA")));
  const DebuggerTest system = reinterpret_cast<DebuggerTest>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "IsDebuggerPresent")));
  const struct {
    const char* what;
    void* original;
    void* replacement;
  } cases[] = {
      {"no IsDebuggerPresent", reinterpret_cast<void*>(gSystemGetProcAddress),
       reinterpret_cast<void*>(GetProcAddressWithoutDebuggerTest)},
      {"no KERNEL32", reinterpret_cast<void*>(gSystemGetModuleHandle),
       reinterpret_cast<void*>(GetModuleHandleWithoutKernel)},
  };
  const BYTE flag = *BeingDebuggedFlag();
  for (const auto& row : cases) {
    gDebuggerTestLookups = 0;
    gKernelLookups = 0;
    const DebuggerTest previous = SetDebuggerTest(nullptr);
    *BeingDebuggedFlag() = 1;
    ASSERT_EQ(system(), TRUE) << row.what;
    ASSERT_GT(ReplaceImports(row.original, row.replacement), 0) << row.what;
    const int32_t first = IsDebuggerAttached();
    const int32_t second = IsDebuggerAttached();
    const int32_t third = DebugContext::IsDebuggerAttached();
    ReplaceImports(row.replacement, row.original);
    *BeingDebuggedFlag() = flag;
    const DebuggerTest kept = SetDebuggerTest(previous);
    EXPECT_EQ(first, 0) << row.what;
    EXPECT_EQ(second, 0) << row.what;
    EXPECT_EQ(third, 0) << row.what;
    EXPECT_EQ(gDebuggerTestLookups + gKernelLookups, 1) << row.what;
    ASSERT_NE(kept, nullptr) << row.what;
    EXPECT_NE(kept, system) << row.what;
  }
  // With the system's test found, the same flag is reported.
  const DebuggerTest previous = SetDebuggerTest(nullptr);
  *BeingDebuggedFlag() = 1;
  const int32_t attached = IsDebuggerAttached();
  *BeingDebuggedFlag() = flag;
  SetDebuggerTest(previous);
  EXPECT_EQ(attached, 1);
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

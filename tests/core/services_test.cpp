// The application context, the object registry, class tests and the streamable registry.
#include "ExceptContext.h"
#include "Exception.h"
#include "child.h"
#include "cstring.h"
#include "qvtest.h"
#include "udatamgr.h"
#include "uobjreg.h"

#include <gtest/gtest.h>

#include <vector>

static const char kModule[] = ".\\services_test";

TEST(AppContextTest, StartUpFilledTheFixedSlots) {
  AppContext* context = GetContext(1);
  ASSERT_NE(context, nullptr);
  EXPECT_NE(context->slots[kSlotErrorContext], nullptr);
  EXPECT_NE(context->slots[kSlotMemoryManager], nullptr);
  EXPECT_NE(context->slots[kSlotObjectRegistry], nullptr);
  EXPECT_EQ(context->instance, GetModuleHandleA(nullptr));
  EXPECT_EQ(GetInstance(), GetModuleHandleA(nullptr));
}

TEST(AppContextTest, OccupiedSlotRefusesAnotherObjectUntilEmptied) {
  static int first, second;
  const int32_t kFreeSlot = 12;
  SetService(kFreeSlot, &first);
  EXPECT_EQ(CaughtCode([] { SetService(12, &second); }), 1008);
  EXPECT_EQ(GetService(kFreeSlot), &first);
  SetService(kFreeSlot, nullptr);
  SetService(kFreeSlot, &second);
  EXPECT_EQ(GetService(kFreeSlot), &second);
  SetService(kFreeSlot, nullptr);
}

TEST(AppContextTest, SlotIndexesOutsideTheTableRaise1008) {
  static int object;
  struct {
    const char* name;
    std::function<void()> body;
  } cases[] = {
      {"get 17", [] { GetService(AppContext::kSlotCount); }},
      {"get -1", [] { GetService(-1); }},
      {"set 17", [] { SetService(AppContext::kSlotCount, &object); }},
  };
  for (const auto& c : cases) EXPECT_EQ(CaughtCode(c.body), 1008) << c.name;
}

namespace {

AppContext* gOwnContext;

// Leaves the module without any context, as before the first installation.
void DropContexts() {
  gCachedContext = nullptr;
  gGlobalData.context = nullptr;
}

}  // namespace

// Without a context there is no error context either, so the 1017 of GetContext(1) ends the
// process as an error that reaches no frame does.
QV_CHILD_ENTRY(NoContext) {
  gOwnContext = GetContext(1);
  // Runs before the framework's exit handlers, which need the module's own context.
  atexit([] {
    gCachedContext = gOwnContext;
    gGlobalData.context = gOwnContext;
  });
  DropContexts();
  printf("flag 0 without a context: %s\n", GetContext(0) ? "context" : "null");
  static int first, second;
  InstallService(12, &first);
  AppContext* created = GetContext(0);
  InstallService(13, &second);
  printf("created: %d, reused: %d\n",
         created && created != gOwnContext && created->slots[12] == &first,
         GetContext(0) == created && created->slots[13] == &second);
  DropContexts();
  fflush(stdout);
  GetContext(1);
  printf("flag 1 returned\n");
  return 0;
}

TEST(AppContextTest, FirstInstallationCreatesTheContextAndMissingOneIsFatalOnlyWhenRequired) {
  std::string output;
  EXPECT_EQ(RunChild("NoContext", &output), 0xFFFFFFFFu);
  EXPECT_NE(output.find("flag 0 without a context: null"), std::string::npos) << output;
  EXPECT_NE(output.find("created: 1, reused: 1"), std::string::npos) << output;
  EXPECT_EQ(output.find("flag 1 returned"), std::string::npos) << output;
}

TEST(AppContextTest, SetContextAdoptsAnotherAndReturnsToTheOwn) {
  AppContext* own = GetContext(1);
  AppContext other = {};
  other.slots[kSlotErrorContext] = own->slots[kSlotErrorContext];
  other.slots[kSlotMemoryManager] = own->slots[kSlotMemoryManager];
  other.slots[kSlotObjectRegistry] = own->slots[kSlotObjectRegistry];
  SetContext(&other);
  EXPECT_EQ(GetContext(1), &other);
  // The adopted context has no instance yet: SetInstance fills it but never overwrites.
  SetInstance(GetInstance());
  EXPECT_EQ(other.instance, GetInstance());
  HINSTANCE elsewhere = reinterpret_cast<HINSTANCE>(0x1234);
  other.instance = elsewhere;
  SetInstance(GetInstance());
  EXPECT_EQ(other.instance, elsewhere);
  EXPECT_EQ(GetAppInstance(), elsewhere);
  SetContext(nullptr);
  EXPECT_EQ(GetContext(1), own);
  EXPECT_EQ(GetAppInstance(), GetInstance());
}

// Adopting a second context while a first is adopted must keep the module's own context as
// the saved one, so that SetContext(null) still finds its way back.
TEST(AppContextTest, SetContextTwiceStillReturnsToTheOwn) {
  AppContext* own = GetContext(1);
  AppContext first = *own;
  AppContext second = *own;
  SetContext(&first);
  SetContext(&second);
  EXPECT_EQ(GetContext(1), &second);
  SetContext(nullptr);
  EXPECT_EQ(GetContext(0), own);
  if (!gCachedContext) gCachedContext = own;  // the rest of the suite needs the context
}

namespace {

class Service : public NamedObject {
 public:
  explicit Service(int* destroyed) : destroyed(destroyed) {}
  ~Service() { ++*destroyed; }
  QV_DESTROYING_DTOR(Service)
  QV_CLASS_NAME("TestService", NamedObject)
  int* destroyed;
};

class DerivedService : public Service {
 public:
  using Service::Service;
  QV_DESTROYING_DTOR(DerivedService)
  QV_CLASS_NAME("DerivedService", Service)
};

}  // namespace

TEST(ObjectRegistryTest, AddFindAndReleaseByOwner) {
  ObjectRegistry registry;
  int destroyed = 0;
  HINSTANCE mine = reinterpret_cast<HINSTANCE>(0x10000),
            theirs = reinterpret_cast<HINSTANCE>(0x20000);
  Service* a = new Service(&destroyed);
  DerivedService* b = new DerivedService(&destroyed);
  EXPECT_EQ(registry.Add(a, mine), 1);
  EXPECT_EQ(registry.Add(a, theirs), 1);  // already listed: one entry, owner unchanged
  EXPECT_EQ(registry.Add(b, theirs), 1);
  EXPECT_EQ(registry.entries[1].object, b);
  EXPECT_EQ(registry.entries[0].owner, mine);
  EXPECT_EQ(registry.Find("TestService"), a);
  EXPECT_EQ(registry.Find("DerivedService"), b);
  EXPECT_EQ(registry.Find("NamedObject"), a);
  EXPECT_EQ(registry.Find("testservice"), nullptr);

  registry.ReleaseObjects(theirs);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(registry.entries[0].object, a);
  EXPECT_EQ(registry.entries[1].object, nullptr);
  registry.ReleaseObjects(nullptr);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(registry.Find("NamedObject"), nullptr);
}

TEST(ObjectRegistryTest, FullTableAndMissingClass) {
  ObjectRegistry* registry = GetObjectRegistry();
  int destroyed = 0;
  int32_t used = 0;
  for (const ObjectEntry& e : registry->entries) used += e.object != nullptr;
  for (int32_t i = used; i < ObjectRegistry::kCapacity; i++)
    RegisterObject(new Service(&destroyed));
  Service* extra = new Service(&destroyed);
  EXPECT_EQ(CaughtCode([&] { RegisterObject(extra); }), 1014);
  extra->Destroy();
  EXPECT_EQ(LookupObject("TestService", 0)->ClassName(), std::string("TestService"));
  ReleaseObjects(GetInstance());
  EXPECT_EQ(destroyed, 1 + ObjectRegistry::kCapacity - used);
  EXPECT_EQ(LookupObject("TestService", 0), nullptr);
  EXPECT_EQ(CaughtCode([] { LookupObject("TestService", 1); }), 1013);
}

namespace {

std::vector<int>& ReleaseOrder() {
  static std::vector<int> order;
  return order;
}

class OrderedService : public NamedObject {
 public:
  explicit OrderedService(int id) : id(id) {}
  ~OrderedService() { ReleaseOrder().push_back(id); }
  QV_DESTROYING_DTOR(OrderedService)
  int id;
};

}  // namespace

// Entries are destroyed in table order, which differs from the order of registration once an
// emptied entry is filled again.
TEST(ObjectRegistryTest, ReleaseObjectsDestroysInTableOrder) {
  ObjectRegistry registry;
  HINSTANCE first = reinterpret_cast<HINSTANCE>(0x10000),
            second = reinterpret_cast<HINSTANCE>(0x20000);
  registry.Add(new OrderedService(1), first);
  registry.Add(new OrderedService(2), second);
  registry.Add(new OrderedService(3), second);
  registry.ReleaseObjects(first);
  registry.Add(new OrderedService(4), second);  // takes entry 0
  ReleaseOrder().clear();
  registry.ReleaseObjects(nullptr);
  EXPECT_EQ(ReleaseOrder(), (std::vector<int>{4, 2, 3}));
}

namespace {

// On destruction registers a successor with `remakes - 1` in the registry, as a destructor does
// that asks anew for a service already destroyed; records its id like OrderedService.
class RemakingService : public NamedObject {
 public:
  RemakingService(ObjectRegistry* registry, int remakes) : registry(registry), remakes(remakes) {}
  ~RemakingService() {
    ReleaseOrder().push_back(100 + remakes);
    if (remakes > 0) registry->Add(new RemakingService(registry, remakes - 1), nullptr);
  }
  QV_DESTROYING_DTOR(RemakingService)
  ObjectRegistry* registry;
  int remakes;
};

}  // namespace

// Regression: an object registered while the registry released its objects took the first free
// entry, one the walk had passed, and stayed behind: the whole run's refused-allocation sweep
// found the resource manager made anew by the log's closing note left in the heaps.
TEST(ObjectRegistryTest, ObjectsRegisteredWhileReleasingAreReleasedToo) {
  ObjectRegistry registry;
  registry.Add(new OrderedService(1), nullptr);
  registry.Add(new RemakingService(&registry, 2), nullptr);
  ReleaseOrder().clear();
  registry.ReleaseObjects(nullptr);
  EXPECT_EQ(ReleaseOrder(), (std::vector<int>{1, 102, 101, 100}));
  for (const ObjectEntry& entry : registry.entries) EXPECT_EQ(entry.object, nullptr);
  // Services that make each other anew without end: the passes are bounded.
  registry.Add(new RemakingService(&registry, 1000), nullptr);
  ReleaseOrder().clear();
  registry.ReleaseObjects(nullptr);
  EXPECT_EQ(ReleaseOrder().size(), static_cast<size_t>(ObjectRegistry::kCapacity));
  int32_t left = 0;
  for (ObjectEntry& entry : registry.entries) {
    if (!entry.object) continue;
    left++;
    static_cast<RemakingService*>(entry.object)->remakes = 0;
    entry.object->Dispose(1);
    entry.object = nullptr;
  }
  EXPECT_EQ(left, 1);
}

// Regression: with slot 8 empty (a context built without the registry's start-up step) the
// registry functions read through a null pointer.
TEST(ObjectRegistryTest, EmptySlotEightIsRefusedWith1008) {
  void* const registry = GetService(kSlotObjectRegistry);
  SetService(kSlotObjectRegistry, nullptr);
  int destroyed = 0;
  Service* service = new Service(&destroyed);
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"RegisterObject", [&] { RegisterObject(service); }},
      {"LookupObject", [] { LookupObject("TestService", 0); }},
      {"ReleaseObjects", [] { ReleaseObjects(nullptr); }},
      {"GetObjectRegistry", [] { GetObjectRegistry(); }},
  };
  std::vector<int32_t> codes;
  for (const auto& call : calls) codes.push_back(CaughtCode(call.second));
  SetService(kSlotObjectRegistry, registry);
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], 1008) << calls[i].first;
  EXPECT_EQ(destroyed, 0);
  service->Destroy();
}

namespace {

// Answers which of its virtual slots was called, for calls made through the table by number.
int gAnswered = -1;

class SlotProbe : public NamedObject {
 public:
  void Dispose(uint32_t) override { gAnswered = 0; }
  void Destroy() override { gAnswered = 1; }
  const char* ClassName() const override { return Answer(2), "SlotProbe"; }
  int32_t IsKindOf(const char*) const override { return Answer(3), 0; }
  void Log(const char*, va_list) override { Answer(4); }
  int32_t LogEnabled() const override { return Answer(5), 0; }
  static void Answer(int slot) { gAnswered = slot; }
};

class ErrorSlotProbe : public Exception {
 public:
  ErrorSlotProbe() : Exception(2302, 0, kModule, __LINE__) {}
  void Dispose(uint32_t) override { gAnswered = 0; }
  void Destroy() override { gAnswered = 1; }
  const char* ClassName() const override { return SlotProbe::Answer(2), "ErrorSlotProbe"; }
  int32_t IsKindOf(const char*) const override { return SlotProbe::Answer(3), 0; }
  void Log(const char*, va_list) override { SlotProbe::Answer(4); }
  int32_t LogEnabled() const override { return SlotProbe::Answer(5), 0; }
  CString GetMessage() const override { return SlotProbe::Answer(6), CString("message"); }
  CString GetDescription() const override { return SlotProbe::Answer(7), CString("description"); }
  CString GetModule() const override { return SlotProbe::Answer(8), CString("module"); }
};

typedef void(QV_THISCALL* FlagSlot)(void*, uint32_t);
typedef void(QV_THISCALL* PlainSlot)(void*);
typedef const void*(QV_THISCALL* TextSlot)(void*, const char*);
typedef void(QV_THISCALL* LogSlot)(void*, const char*, va_list);
typedef CString(QV_THISCALL* StringSlot)(void*);

void* const* TableOf(void* object) { return *reinterpret_cast<void* const* const*>(object); }

// Calls slots 0 to 5 of a named object by number and checks which function answered each.
void ExpectNamedObjectSlots(void* object, const char* name) {
  void* const* table = TableOf(object);
  const auto expectAnswer = [&](int slot, const std::function<void()>& call) {
    gAnswered = -1;
    call();
    EXPECT_EQ(gAnswered, slot) << name;
  };
  expectAnswer(0, [&] { reinterpret_cast<FlagSlot>(table[0])(object, 0); });
  expectAnswer(1, [&] { reinterpret_cast<PlainSlot>(table[1])(object); });
  expectAnswer(2, [&] { reinterpret_cast<PlainSlot>(table[2])(object); });
  expectAnswer(3, [&] { reinterpret_cast<TextSlot>(table[3])(object, "x"); });
  expectAnswer(4, [&] { reinterpret_cast<LogSlot>(table[4])(object, "x", nullptr); });
  expectAnswer(5, [&] { reinterpret_cast<PlainSlot>(table[5])(object); });
}

}  // namespace

TEST(ClassTests, VirtualSlotsOfNamedObjectAndExceptionAreInTheirOrder) {
  SlotProbe named;
  ExpectNamedObjectSlots(&named, "NamedObject");
  ErrorSlotProbe error;
  ExpectNamedObjectSlots(&error, "Exception");
  void* const* table = TableOf(&error);
  const char* const texts[] = {"message", "description", "module"};
  for (int slot = 6; slot <= 8; ++slot) {
    gAnswered = -1;
    const CString text = reinterpret_cast<StringSlot>(table[slot])(&error);
    EXPECT_EQ(gAnswered, slot);
    EXPECT_STREQ(text.CStr(), texts[slot - 6]) << slot;
  }
  // The framework's own classes answer through the same slots.
  Exception plain(2303, 0, kModule, __LINE__);
  EXPECT_STREQ(static_cast<const char*>(
                   reinterpret_cast<const void*(QV_THISCALL*)(void*)>(TableOf(&plain)[2])(&plain)),
               "Exception");
  EXPECT_STREQ(reinterpret_cast<StringSlot>(TableOf(&plain)[8])(&plain).CStr(), kModule);
}

TEST(ClassTests, ProxyExceptionAnswersItsAncestorsExactly) {
  static Exception source(2301, 0, kModule, __LINE__);
  static ProxyException proxy(source);
  struct {
    const char* name;
    int32_t expected;
  } cases[] = {{"ProxyException", 1},   {"Exception", 1},      {"NamedObject", 1},
               {"StreamableObject", 0}, {"proxyexception", 0}, {"exception", 0}};
  for (const auto& c : cases) EXPECT_EQ(proxy.IsKindOf(c.name), c.expected) << c.name;
  EXPECT_STREQ(proxy.ClassName(), "ProxyException");
  EXPECT_STREQ(source.ClassName(), "Exception");
  RootObject::Destroy(nullptr);  // a null object is left alone
}

namespace {

class StreamedThing : public StreamableObject {
 public:
  QV_DESTROYING_DTOR(StreamedThing)
  QV_CLASS_NAME("StreamedThing", StreamableObject)
  void ReadFrom(Stream&) override {}
  void WriteTo(Stream&) override {}
  static StreamableObject* Create() { return new StreamedThing(); }
};

}  // namespace

TEST(StreamableRegistryTest, FactoriesByExactNameAndTheTableLimit) {
  RegisterStreamable("StreamedThing", StreamedThing::Create);
  StreamableObject* made = FactoryFor("StreamedThing")();
  EXPECT_STREQ(made->ClassName(), "StreamedThing");
  EXPECT_TRUE(made->IsKindOf("StreamableObject"));
  made->Destroy();
  EXPECT_EQ(CaughtCode([] { FactoryFor("streamedthing"); }), 1013);
  EXPECT_EQ(CaughtCode([] {
              for (int i = 0; i < 64; i++) RegisterStreamable("Filler", StreamedThing::Create);
            }),
            1014);
}

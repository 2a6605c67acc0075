// The application context, the object registry, class tests and the streamable registry.
#include "ExceptContext.h"
#include "Exception.h"
#include "child.h"
#include "cstring.h"
#include "qvtest.h"
#include "udatamgr.h"
#include "uobjreg.h"

#include <gtest/gtest.h>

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

// With no frame open and a hook that accepts the error, a refused slot is not written: slot 17
// would be the word after the table, slot -1 the instance handle.
TEST(AppContextTest, AcceptedRefusalOfASlotWritesNothing) {
  static int object, other;
  struct {
    AppContext context;
    void* after;
  } guarded = {};
  guarded.context.slots[12] = &object;
  ExceptContext& errors = *GetExceptContext();
  ExceptHandler* const saved = errors.innermost;
  errors.innermost = nullptr;
  errors.hook = [](Exception*) -> int32_t { return 1; };
  guarded.context.SetSlot(AppContext::kSlotCount, &other);
  guarded.context.SetSlot(-1, &other);
  guarded.context.SetSlot(12, &other);
  errors.hook = nullptr;
  errors.innermost = saved;
  EXPECT_EQ(guarded.after, nullptr);
  EXPECT_EQ(guarded.context.instance, nullptr);
  EXPECT_EQ(guarded.context.slots[12], &object);
  EXPECT_EQ(errors.outstanding, 0);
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

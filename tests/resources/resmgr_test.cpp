// The resource manager with the fixture libraries: registration counts, companion files beside
// the module and in the language folder, the search order, resource and string lookups, and the
// version resource that decides whether resources are keyed.
#include "appinfolib.h"
#include "child.h"
#include "resourcestest.h"
#include "uformat.h"
#include "uobjreg.h"

#include <string.h>

namespace {

std::vector<HMODULE> OrderOf(ResourceMgr& manager) {
  std::vector<HMODULE> handles;
  SearchOrder order;
  manager.GetSearchOrder(order);
  for (int32_t i = 0; i < order.Count(); i++) handles.push_back(order.At(i));
  return handles;
}

using Registration = ResourceTest;

TEST_F(Registration, SameHandleTwiceCountsTwiceAndTheLastUnregistrationFreesTheCompanion) {
  const HMODULE companion = nullptr;
  ASSERT_EQ(LoadedCompanion("resadll.dat"), companion) << "another test left it loaded";
  manager->RegisterModule(ResA());
  manager->RegisterModule(ResA());
  ASSERT_EQ(manager->modules.Count(), 1);
  const ResourceModule& record = *manager->modules.ItemAt(0);
  EXPECT_EQ(record.module, ResA());
  EXPECT_EQ(record.refCount, 2);
  EXPECT_NE(record.companion, nullptr);
  EXPECT_EQ(record.companion, LoadedCompanion("resadll.dat"));

  manager->UnregisterModule(ResA());
  ASSERT_EQ(manager->modules.Count(), 1);
  EXPECT_EQ(manager->modules.ItemAt(0)->refCount, 1);
  EXPECT_NE(LoadedCompanion("resadll.dat"), nullptr);
  manager->UnregisterModule(ResA());
  EXPECT_EQ(manager->modules.Count(), 0);
  EXPECT_EQ(LoadedCompanion("resadll.dat"), companion);

  // A handle that was never registered changes nothing.
  manager->RegisterModule(ResB());
  EXPECT_EQ(CaughtCode([&] { manager->UnregisterModule(ResA()); }), 0);
  ASSERT_EQ(manager->modules.Count(), 1);
  EXPECT_EQ(manager->modules.ItemAt(0)->refCount, 1);
  // A record whose count is used up is an inconsistency.
  manager->modules.ItemAt(0)->refCount = 0;
  EXPECT_EQ(CaughtCode([&] { manager->UnregisterModule(ResB()); }), kErrBadArgument);
  EXPECT_EQ(manager->modules.Count(), 1);
  manager->modules.ItemAt(0)->refCount = 1;
  manager->UnregisterModule(ResB());
  EXPECT_EQ(manager->modules.Count(), 0);
}

TEST_F(Registration, CompanionsBesideTheModuleThenInTheLanguageFolder) {
  // resc.dll's companion lies only in lang/, which the binding this program makes by itself
  // does not name: without a library its language folder is the program's folder.
  Register(ResC());
  EXPECT_EQ(manager->modules.ItemAt(0)->companion, nullptr);
  EXPECT_EQ(Text(LoadResString(3000)), "");
  EXPECT_EQ(Text(LoadResString(3001)), "C itself");
  EXPECT_EQ(RegisteredBindings(), 1);
  manager->UnregisterModule(ResC());
  registered.clear();

  // A library naming lang/, which holds the marker of language folders.
  const TestAppInfoLibrary library({{"langdir", FixtureFile("lang\\")}});
  library.Bind();
  Register(ResC());
  Register(ResA());
  ASSERT_EQ(manager->modules.Count(), 2);
  EXPECT_NE(manager->modules.ItemAt(0)->companion, nullptr);
  EXPECT_EQ(manager->modules.ItemAt(0)->companion, LoadedCompanion("lang\\rescdll.dat"));
  // The copy beside resa.dll wins over the one in the language folder.
  EXPECT_EQ(manager->modules.ItemAt(1)->companion, LoadedCompanion("resadll.dat"));
  EXPECT_EQ(LoadedCompanion("lang\\resadll.dat"), nullptr);
  EXPECT_EQ(Text(LoadResString(3000)), "from the language folder");
  EXPECT_EQ(Text(LoadResString(7100)), "A's companion string");
}

TEST_F(Registration, ACompanionThatIsNoLibraryLeavesTheModuleWithout) {
  EXPECT_EQ(CaughtCode([&] { manager->RegisterModule(ResCrafted()); }), kErrNotLibrary);
  ASSERT_EQ(manager->modules.Count(), 1);
  EXPECT_EQ(manager->modules.ItemAt(0)->module, ResCrafted());
  EXPECT_EQ(manager->modules.ItemAt(0)->companion, nullptr);
  EXPECT_EQ(manager->modules.ItemAt(0)->refCount, 1);
  manager->UnregisterModule(ResCrafted());
  EXPECT_EQ(manager->modules.Count(), 0);
}

// P is this module (the test program), Q the application module of the context.
TEST_F(Registration, SearchOrders) {
  const HMODULE p = GetInstance();
  const HMODULE a = ResA(), b = ResB(), c = ResC();
  const struct {
    HMODULE q;
    std::vector<HMODULE> registrations;
    std::vector<HMODULE> order;  // null stands for resa.dll's companion
  } cases[] = {
      {p, {}, {p}},
      {p, {a, a}, {a, nullptr}},
      {p, {a, p, b}, {p, a, nullptr, b}},
      {p, {b, c}, {b, c}},
      // P differs from Q: P first, then Q, whatever order they were registered in.
      {b, {b, a, p}, {p, b, a, nullptr}},
      {b, {a, p, b, c}, {p, b, a, nullptr, c}},
      {a, {c, a, b}, {a, nullptr, c, b}},
      {a, {c, a, p}, {p, a, nullptr, c}},
      // Neither registered: only the others; Q alone is not searched when not registered.
      {b, {c}, {c}},
      {b, {}, {p}},
  };
  AppContext* context = GetContext(1);
  const HINSTANCE savedInstance = context->instance;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const auto& row = cases[i];
    ResourceMgr local;
    for (HMODULE module : row.registrations) local.RegisterModule(module);
    context->instance = row.q;
    const HMODULE companion = LoadedCompanion("resadll.dat");
    std::vector<HMODULE> expected = row.order;
    for (HMODULE& module : expected) {
      if (!module) module = companion;
    }
    EXPECT_EQ(OrderOf(local), expected) << "row " << i;
    context->instance = savedInstance;
    for (HMODULE module : row.registrations) local.UnregisterModule(module);
    EXPECT_EQ(local.modules.Count(), 0) << "row " << i;
  }
}

TEST_F(Registration, ResourcesInTheModuleThenItsCompanion) {
  Register(ResA());
  Register(ResB());
  const HMODULE ac = LoadedCompanion("resadll.dat");
  const LPCSTR text = MAKEINTRESOURCEA(RT_ERRORTEXT);
  HMODULE in = reinterpret_cast<HMODULE>(1);
  EXPECT_NE(manager->FindResourceIn(ResA(), text, MAKEINTRESOURCEA(1101), &in), nullptr);
  EXPECT_EQ(in, ResA());
  EXPECT_NE(manager->FindResourceIn(ResA(), text, MAKEINTRESOURCEA(7001), &in), nullptr);
  EXPECT_EQ(in, ac);
  EXPECT_EQ(manager->FindResourceIn(ResB(), text, MAKEINTRESOURCEA(7001), &in), nullptr);
  EXPECT_EQ(in, nullptr);
  // A module that is not registered has no companion to fall back on.
  EXPECT_EQ(manager->FindResourceIn(ResCrafted(), text, MAKEINTRESOURCEA(7001), &in), nullptr);
  EXPECT_EQ(manager->FindResourceIn(nullptr, text, MAKEINTRESOURCEA(1101), &in), nullptr);
  // Along the order the first module with the resource answers, even an empty block.
  EXPECT_NE(manager->FindResourceAnywhere(text, MAKEINTRESOURCEA(1201), &in), nullptr);
  EXPECT_EQ(in, ResA());
  EXPECT_NE(manager->FindResourceAnywhere(text, MAKEINTRESOURCEA(7001), &in), nullptr);
  EXPECT_EQ(in, ac);
  EXPECT_EQ(manager->FindResourceAnywhere(text, MAKEINTRESOURCEA(9901), &in), nullptr);
  EXPECT_EQ(in, nullptr);
}

TEST_F(Registration, StringsAlongTheSearchOrder) {
  Register(ResA());
  Register(ResB());
  const std::string digits = [] {
    std::string text;
    while (text.size() < 1020) text += "0123456789";
    return text.substr(0, 1020) + "END";
  }();
  const struct {
    int32_t id;
    int32_t size;
    int32_t length;
    std::string text;
  } cases[] = {
      {2002, 64, 8, "A's 2002"},  // resa.dll before its companion and resb.dll
      {2003, 64, 6, "B only"},
      {7100, 64, 20, "A's companion string"},
      {2002, 4, 3, "A's"},  // cut to the buffer
      {4242, 64, 0, ""},
      // 1023 characters in 1024: the result is size - 1, the text may have been cut.
      {2000, 1024, 1023, digits},
      {2000, 2048, 1023, digits},
      {2000, 11, 10, digits.substr(0, 10)},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.size, 'x');
    int32_t length = -1;
    EXPECT_EQ(CaughtCode([&] { length = manager->LoadStringInto(c.id, buffer.data(), c.size); }),
              0);
    EXPECT_EQ(length, c.length) << c.id << " in " << c.size;
    EXPECT_EQ(std::string(buffer.data()), c.text) << c.id << " in " << c.size;
  }
  EXPECT_EQ(Text(manager->LoadStringText(2000)), digits);
  EXPECT_EQ(Text(LoadResString(2000)), digits);
  EXPECT_EQ(Text(LoadResString(1021)), "Internal: <0s><1s>");
  EXPECT_EQ(Text(LoadResString(4242)), "");
  char buffer[8];
  for (int32_t size : {0, -1}) {
    EXPECT_EQ(CaughtCode([&] { manager->LoadStringInto(2002, buffer, size); }), kErrBadArgument);
  }
  EXPECT_EQ(CaughtCode([&] { manager->LoadStringInto(2002, nullptr, 8); }), kErrBadArgument);
  // The test program has no version resource: its resources are not keyed.
  EXPECT_EQ(manager->KeyedResources(), 0);
  EXPECT_EQ(manager->TranslationEnabled(), 0);
}

QV_CHILD_ENTRY(string_zero_touches_nothing) {
  ResourceMgrHolder* holder = GetServiceAs<ResourceMgrHolder>(kSlotResourceMgr);
  if (!holder || holder->manager) return 1;
  if (!LoadResString(0).IsEmpty()) return 2;
  if (holder->manager) return 3;
  if (!FormatMsg(0).IsEmpty() || holder->manager) return 4;
  return 0;
}

TEST(ResourceMgrService, StringZeroAsksNoModule) {
  EXPECT_EQ(RunChild("string_zero_touches_nothing"), 0u);
}

// Created on first use, registered with the object registry, which destroys it at the end.
QV_CHILD_ENTRY(manager_in_slot_seven) {
  ResourceMgrHolder* holder = GetServiceAs<ResourceMgrHolder>(kSlotResourceMgr);
  if (!holder || holder->manager) return 1;
  ResourceMgr* first = ResourceMgr::Instance();
  if (!first || holder->manager != first || ResourceMgr::Instance() != first) return 2;
  if (strcmp(first->ClassName(), "ResourceMgr") != 0 || !first->IsKindOf("NamedObject")) return 3;
  if (LookupObject("ResourceMgr", 0) != first) return 4;
  RegisterResourceModule(ResB());
  if (first->modules.Count() != 1) return 5;
  ReleaseObjects(nullptr);
  if (holder->manager || LookupObject("ResourceMgr", 0)) return 6;
  ResourceMgr* second = ResourceMgr::Instance();
  if (!second || second->modules.Count() != 0) return 7;
  return 0;
}

TEST(ResourceMgrService, OneManagerInSlotSevenRegisteredWithTheObjectRegistry) {
  EXPECT_NE(GetService(kSlotResourceMgr), nullptr);
  EXPECT_EQ(RunChild("manager_in_slot_seven"), 0u);
}

// Whether resources are keyed follows the SpecialBuild string of the running module's version
// resource, read through the version-information record: cut to 15 characters, under the
// resource's first translation, "040904E4" without one.
TEST(ResourceMgrService, SpecialBuildOfTheVersionResource) {
  const struct {
    const char* file;
    const char* specialBuild;
  } cases[] = {
      {"reskeyed.dll", "KEYED"},
      {"resplain.dll", ""},
      {"resb.dll", "Longer than fif"},  // cut to 15 characters; its translation is 040704B0
      {"resc.dll", "C build"},          // no translation entry: 040904E4
      {"resa.dll", ""},                 // no version resource
      {"missing.dll", ""},
  };
  for (const auto& c : cases) {
    PathName file;
    file.SetText(CString(FixtureFile(c.file).c_str()));
    VersionInfo version;
    ClearVersionInfo(version);
    ReadVersionInfo(file, version);
    EXPECT_STREQ(version.specialBuild, c.specialBuild) << c.file;
  }
}

}  // namespace

// Refused allocations: registering modules, loading strings and composing message texts raise
// 1058 and leave the manager and the heaps as they were, or complete with the right result.
#include "CLogFile.h"
#include "failing_memmgr.h"
#include "resourcestest.h"
#include "udirmgr.h"
#include "uobjreg.h"

namespace {

// A private, refusing memory manager with a directory table, a resource manager and an AppInfo
// binding of its own, made on it and destroyed again, so that none is counted as a leak. The
// binding, which registrations ask for the language folder, is made with that folder known.
class ResourceRefusals : public PrivateHeapsTest {
 protected:
  void SetUp() override {
    ForgetRegisteredBindings();
    // The log is made on first use, by a folder lookup's trace line, and kept in the object
    // registry with the switch of the lookup's tag: made here, neither lives in the private
    // heaps that each test destroys (run alone, the suite has no earlier test that made them).
    IsLogEnabled("UFILEW");
    PrivateHeapsTest::SetUp();
    directories = GetServiceAs<DirectoryMgrHolder>(kSlotDirectoryMgr);
    savedDirectories = directories->manager;
    directories->manager = new DirectoryMgr();
    resources = GetServiceAs<ResourceMgrHolder>(kSlotResourceMgr);
    savedResources = resources->manager;
    resourceMgr = new ResourceMgr();
    resources->manager = resourceMgr;
    AppInfoLib* const binding = AppInfoLib::Instance();
    ASSERT_NE(binding, nullptr);
    PathName folder;
    binding->LanguageFolder(folder);
  }
  void TearDown() override {
    while (resourceMgr->modules.Count() > 0) {
      UnregisterResourceModule(
          resourceMgr->modules.ItemAt(resourceMgr->modules.Count() - 1)->module);
    }
    ForgetRegisteredBindings();
    RootObject::Destroy(resourceMgr);
    resources->manager = savedResources;
    RootObject::Destroy(directories->manager);
    directories->manager = savedDirectories;
    PrivateHeapsTest::TearDown();
  }

  // Each round either raises 1058 and leaves the live pieces as they were, with `unchanged`
  // true, or completes and passes `completed`; the pieces are counted after `warmUp`, which
  // runs the operation once so that first-use growth (the directory table's entries, the
  // record array) is not taken for a leak.
  void Sweep(const char* name, const std::function<void()>& warmUp,
             const std::function<void()>& operation, const std::function<bool()>& unchanged,
             const std::function<void()>& completed) {
    ASSERT_EQ(CaughtCode(warmUp), 0) << name;
    const int32_t pieces = LivePieces();
    const int32_t rounds = SweepRefusals(*manager, operation, [&](int32_t n, int32_t code) {
      const std::string row = std::string(name) + ", round " + std::to_string(n);
      if (code == 0) {
        completed();
      } else {
        EXPECT_EQ(code, kErrNoMemory) << row;
        EXPECT_TRUE(unchanged()) << row;
      }
      EXPECT_EQ(LivePieces(), pieces) << row;
    });
    EXPECT_GT(rounds, 1) << name << " allocates";
  }

  DirectoryMgrHolder* directories = nullptr;
  DirectoryMgr* savedDirectories = nullptr;
  ResourceMgrHolder* resources = nullptr;
  ResourceMgr* savedResources = nullptr;
  ResourceMgr* resourceMgr = nullptr;
};

TEST_F(ResourceRefusals, RegistrationWithItsCompanion) {
  const auto registerA = [&] { RegisterResourceModule(ResA()); };
  const auto unregisterA = [&] { UnregisterResourceModule(ResA()); };
  Sweep(
      "RegisterModule",
      [&] {
        registerA();
        unregisterA();
      },
      registerA,
      [&] { return resourceMgr->modules.Count() == 0 && !LoadedCompanion("resadll.dat"); },
      [&] {
        ASSERT_EQ(resourceMgr->modules.Count(), 1);
        EXPECT_EQ(resourceMgr->modules.ItemAt(0)->companion, LoadedCompanion("resadll.dat"));
        unregisterA();
      });
  EXPECT_EQ(LoadedCompanion("resadll.dat"), nullptr);
}

TEST_F(ResourceRefusals, StringLoading) {
  RegisterResourceModule(ResA());
  RegisterResourceModule(ResB());
  std::string text;
  const auto load = [&] { text = Text(LoadResString(2000)); };
  const auto unchanged = [&] { return resourceMgr->modules.Count() == 2; };
  Sweep("LoadResString of 1023 characters", load, load, unchanged,
        [&] { EXPECT_EQ(text.size(), 1023u); });
  const auto loadB = [&] { text = Text(LoadResString(2003)); };
  Sweep("LoadResString from the second module", loadB, loadB, unchanged,
        [&] { EXPECT_EQ(text, "B only"); });
}

TEST_F(ResourceRefusals, MessageTextComposition) {
  RegisterResourceModule(ResA());
  RegisterResourceModule(ResB());
  std::string text;
  const auto unchanged = [] { return true; };
  const struct {
    const char* name;
    std::function<void()> operation;
    const char* expected;
  } cases[] = {
      {"GetMessageText with two redirects",
       [&] { text = Text(GetMessageText(nullptr, RT_ERRORTEXT, 1199)); }, "A 1137"},
      {"ComposeErrorText of an internal error",
       [&] { text = Text(ComposeErrorText(nullptr, 1150, ".\\mod", 7, 3)); },
       "Internal: A internal; file: .\\mod, line: 7, info: 3 (3)"},
      {"ComposeErrorText of a code without text",
       [&] { text = Text(ComposeErrorText(ResB(), 4242, ".\\mod", 7, 3)); },
       "Internal: 4242; file: .\\mod, line: 7, info: 3 (3)"},
      {"HasErrorText", [&] { text = HasErrorText(ResB(), 1141) ? "yes" : "no"; }, "yes"},
      {"Exception::GetMessage",
       [&] {
         Exception error(1150, 3, ".\\mod", 7);
         error.instance = ResA();
         text = Text(error.GetMessage());
       },
       "Internal: A internal; file: .\\mod, line: 7, info: 3 (3)"},
  };
  for (const auto& c : cases) {
    Sweep(c.name, c.operation, c.operation, unchanged,
          [&] { EXPECT_EQ(text, c.expected) << c.name; });
  }
  // Without string 1021 the fixed text is composed.
  UnregisterResourceModule(ResA());
  const auto fixed = [&] { text = Text(ComposeErrorText(nullptr, 4242, ".\\mod", 7, 3)); };
  Sweep("ComposeErrorText's fixed text", fixed, fixed, unchanged, [&] {
    EXPECT_EQ(text,
              "an internal error, 4242, has been detected; file: .\\mod, line: 7, info: 3 (3)");
  });
}

TEST_F(ResourceRefusals, TheManagerOnFirstUse) {
  RootObject::Destroy(resourceMgr);
  resourceMgr = nullptr;
  const int32_t pieces = LivePieces();
  ResourceMgr* created = nullptr;
  const int32_t rounds = SweepRefusals(
      *manager, [&] { created = ResourceMgr::Instance(); },
      [&](int32_t n, int32_t code) {
        if (code != 0) {
          EXPECT_EQ(code, kErrNoMemory) << n;
          EXPECT_EQ(resources->manager, nullptr) << n;
          EXPECT_EQ(LivePieces(), pieces) << n;
        }
      });
  EXPECT_EQ(rounds, 2);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(resources->manager, created);
  // Registered with the object registry, which must not destroy it later: the test does.
  for (ObjectEntry& entry : GetObjectRegistry()->entries) {
    if (entry.object == created) entry = ObjectEntry{nullptr, nullptr};
  }
  resourceMgr = created;
}

}  // namespace

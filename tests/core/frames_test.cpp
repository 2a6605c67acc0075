// Handler frames: delivery, catching, clean-up, closing and unwinding of automatic objects.
#include "ExceptContext.h"
#include "Exception.h"
#include "cstring.h"
#include "heap_usage.h"
#include "qvtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

static const char kModule[] = ".\\frames_test";

namespace {

std::vector<int>& Destroyed() {
  static std::vector<int> order;
  return order;
}

std::vector<int32_t>& UnwindingSeen() {
  static std::vector<int32_t> flags;
  return flags;
}

// An automatic object that records its destruction, and its owner frame's unwinding flag at
// that moment, and can raise from its destructor.
class Probe : public NamedObject {
 public:
  explicit Probe(int id, int32_t raiseCode = 0) : id(id), raiseCode(raiseCode) {}
  ~Probe() {
    Destroyed().push_back(id);
    if (IsRegistered() && owner) UnwindingSeen().push_back(owner->unwinding);
    if (raiseCode) QV_RAISE(raiseCode, id);
  }
  QV_DESTROYING_DTOR(Probe)
  int id;
  int32_t raiseCode;
};

ExceptContext& Context() { return *GetExceptContext(); }

// Each object lives one call deeper than the one before, so the one constructed last lies at
// the lowest address whatever order the compiler gives locals within one frame.
QV_NOINLINE void ConstructNested(int id, int last, int32_t raisingId) {
  Probe probe(id, id == raisingId ? 2009 : 0);
  if (id == last) QV_RAISE_RETURN(2001, 0);
  ConstructNested(id + 1, last, raisingId);
}

QV_NOINLINE void ConstructThreeAndRaise() { ConstructNested(1, 3, 0); }

// A registered object holding a registered member: destroying the lower address (the holder)
// first lets the member unregister itself, so each is destroyed exactly once.
class Holder : public NamedObject {
 public:
  Holder() : member(10) {}
  ~Holder() { Destroyed().push_back(20); }
  QV_DESTROYING_DTOR(Holder)
  Probe member;
};

}  // namespace

TEST(Frames, ErrorWithoutHandlerGoesOnAtClose) {
  volatile int32_t outerCode = 0;
  volatile int reachedAfterInner = 0;
  QV_TRY(outer) {
    QV_TRY(inner) {
      QV_RAISE(2001, 7);
    }
    QV_END_TRY(inner);
    reachedAfterInner = 1;
  } QV_CATCH(outer, "Exception") {
    outerCode = outer.error->code;
    EXPECT_EQ(outer.error->info, 7);
    outer.ReleaseError();
  }
  QV_END_TRY(outer);
  EXPECT_EQ(outerCode, 2001);
  EXPECT_EQ(reachedAfterInner, 0);
  EXPECT_EQ(Context().outstanding, 0);
  EXPECT_EQ(Context().innermost, nullptr);
}

TEST(Frames, ErrorRaisedInHandlerReplacesTheFirst) {
  volatile int32_t outerCode = 0;
  QV_TRY(outer) {
    QV_TRY(inner) {
      QV_RAISE(2001, 0);
    } QV_CATCH(inner, "Exception") {
      EXPECT_EQ(Context().outstanding, 1);
      QV_RAISE(2002, 0);
    }
    QV_END_TRY(inner);
  } QV_CATCH(outer, "Exception") {
    outerCode = outer.error->code;
    // The first error was released when the second left the handler.
    EXPECT_EQ(Context().outstanding, 1);
    EXPECT_EQ(Context().Current(), outer.error);
    outer.ReleaseError();
  }
  QV_END_TRY(outer);
  EXPECT_EQ(outerCode, 2002);
  EXPECT_EQ(Context().outstanding, 0);
}

TEST(Frames, CleanUpThatReleasesDropsTheError) {
  volatile int cleanUpRan = 0;
  const int32_t code = CaughtCode([&] {
    QV_TRY(frame) {
      QV_RAISE(2001, 0);
    } QV_FINALLY(frame) {
      cleanUpRan = 1;
      frame.ReleaseError();
    }
    QV_END_TRY(frame);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(cleanUpRan, 1);
  EXPECT_EQ(Context().outstanding, 0);
}

TEST(Frames, CleanUpWithoutReleaseActsAsFinally) {
  volatile int cleanUpRan = 0;
  const int32_t code = CaughtCode([&] {
    QV_TRY(frame) {
      QV_RAISE(2003, 0);
    } QV_FINALLY(frame) {
      cleanUpRan = 1;
    }
    QV_END_TRY(frame);
  });
  EXPECT_EQ(code, 2003);
  EXPECT_EQ(cleanUpRan, 1);
}

TEST(Frames, HandlerWithoutReleaseLetsTheErrorContinue) {
  EXPECT_EQ(CaughtCode([] {
              QV_TRY(frame) {
                QV_RAISE(2004, 0);
              } QV_CATCH(frame, "Exception") {
              }
              QV_END_TRY(frame);
            }),
            2004);
}

TEST(Frames, CatchOfAnotherClassDoesNotMatch) {
  volatile int handled = 0;
  EXPECT_EQ(CaughtCode([&] {
              QV_TRY(frame) {
                QV_RAISE(2005, 0);
              } QV_CATCH(frame, "ProxyException") {
                handled = 1;
              }
              QV_END_TRY(frame);
            }),
            2005);
  EXPECT_EQ(handled, 0);
}

TEST(Frames, ThreeAutomaticObjectsDestroyedInReverseBeforeTheJumpLands) {
  Destroyed().clear();
  volatile size_t destroyedWhenLanded = 0;
  QV_TRY(frame) {
    ConstructThreeAndRaise();
  } QV_CATCH(frame, "Exception") {
    destroyedWhenLanded = Destroyed().size();
    EXPECT_EQ(frame.objects, nullptr);
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
  EXPECT_EQ(destroyedWhenLanded, 3u);
  EXPECT_EQ(Destroyed(), (std::vector<int>{3, 2, 1}));
}

QV_NOINLINE static void ConstructRaisingProbesAndRaise() { ConstructNested(1, 3, 2); }

TEST(Frames, DestructorRaisingDuringUnwindingIsDroppedAndUnwindingGoesOn) {
  Destroyed().clear();
  volatile int32_t code = 0;
  QV_TRY(frame) {
    ConstructRaisingProbesAndRaise();
  } QV_CATCH(frame, "Exception") {
    code = frame.error->code;
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
  EXPECT_EQ(code, 2001);
  EXPECT_EQ(Destroyed(), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(Context().outstanding, 0);
  EXPECT_EQ(Context().unwindingDepth, 0);
}

// Siblings of one function are destroyed lowest address first, like everything else. This
// compiler lays them out in ascending order of construction, so they go in the order they were
// constructed, not in reverse: no destructor may rely on a later sibling still being alive.
TEST(Frames, SiblingsOfOneFunctionAreDestroyedInConstructionOrder) {
  Destroyed().clear();
  static const Probe* addresses[3];
  EXPECT_EQ(CaughtCode([] {
              Probe first(1);
              Probe second(2);
              Probe third(3);
              addresses[0] = &first;
              addresses[1] = &second;
              addresses[2] = &third;
              QV_RAISE(2013, 0);
            }),
            2013);
  std::vector<int> byAddress = {1, 2, 3};
  std::sort(byAddress.begin(), byAddress.end(),
            [](int a, int b) { return addresses[a - 1] < addresses[b - 1]; });
  EXPECT_EQ(Destroyed(), byAddress) << "lowest address first";
#if defined(__OPTIMIZE__)
  // The optimised build's layout; unoptimised code (the sanitizer build) may place them the
  // other way round, which is why nothing may depend on either order.
  EXPECT_EQ(Destroyed(), (std::vector<int>{1, 2, 3})) << "this compiler's layout";
#endif
}

TEST(Frames, UnwindingFlagIsSetExactlyWhileObjectsAreDestroyedByAnError) {
  UnwindingSeen().clear();
  volatile int32_t flagAfterLanding = -1;
  QV_TRY(frame) {
    {
      Probe leavesItsScope(1);
    }
    Probe unwound(2);
    QV_RAISE(2014, 0);
  } QV_CATCH(frame, "Exception") {
    flagAfterLanding = frame.unwinding;
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
  EXPECT_EQ(UnwindingSeen(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(flagAfterLanding, 0);
}

// Regression: an error leaving a handler or a clean-up part unlinked the frame without
// destroying the objects built there; a handler that built a message text leaked it each time.
TEST(Frames, ObjectsBuiltInAHandlerOrCleanUpAreDestroyedWhenAnErrorLeavesIt) {
  struct Case {
    const char* name;
    std::function<void()> body;
  } cases[] = {
      {"handler",
       [] {
         QV_TRY(frame) {
           QV_RAISE(2015, 0);
         } QV_CATCH(frame, "Exception") {
           Probe probe(1);
           CString message("the message built for the error: ");
           message.Append(CString::FromInt(frame.error->code));
           QV_RAISE(2016, 0);
         }
         QV_END_TRY(frame);
       }},
      {"clean-up",
       [] {
         QV_TRY(frame) {
           QV_RAISE(2015, 0);
         } QV_FINALLY(frame) {
           Probe probe(1);
           CString message("built in the clean-up part");
           QV_RAISE(2016, 0);
         }
         QV_END_TRY(frame);
       }},
  };
  for (const Case& c : cases) {
    Destroyed().clear();
    const int64_t before = HeapUsage();
    EXPECT_EQ(CaughtCode(c.body), 2016) << c.name;
    EXPECT_EQ(Destroyed(), (std::vector<int>{1})) << c.name;
    EXPECT_EQ(HeapUsage(), before) << c.name;
    EXPECT_EQ(Context().outstanding, 0) << c.name;
    EXPECT_EQ(Context().innermost, nullptr) << c.name;
  }
}

TEST(Frames, HolderAndMemberBothRegisteredAreEachDestroyedOnce) {
  Destroyed().clear();
  EXPECT_EQ(CaughtCode([] {
              Holder holder;
              EXPECT_TRUE(holder.IsRegistered());
              EXPECT_TRUE(holder.member.IsRegistered());
              QV_RAISE(2010, 0);
            }),
            2010);
  EXPECT_EQ(Destroyed(), (std::vector<int>{20, 10}));
}

TEST(Frames, AutomaticStringReleasedWhenAnErrorUnwindsItsFrame) {
  volatile int32_t code = CaughtCode([] {
    CString text("some text");
    text.Append(CString(" more"));
    EXPECT_TRUE(text.IsRegistered());
    QV_RAISE(2006, 0);
  });
  EXPECT_EQ(code, 2006);
}

TEST(Frames, CatchWithNoErrorAnswersTheClosingFlag) {
  QV_TRY(frame) {
    EXPECT_EQ(frame.Catch("Exception"), 0);
  } QV_FINALLY(frame) {
    EXPECT_EQ(frame.Catch("Exception"), 1);
  }
  QV_END_TRY(frame);
}

TEST(Frames, HandleCodeReleasesOnlyTheGivenCode) {
  volatile int32_t released = 0;
  QV_TRY(frame) {
    QV_RAISE(2007, 0);
  } QV_FINALLY(frame) {
    frame.HandleCode(2007);
    released = frame.error == nullptr;
  }
  QV_END_TRY(frame);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(CaughtCode([] {
              QV_TRY(frame) {
                QV_RAISE(2008, 0);
              } QV_FINALLY(frame) {
                frame.HandleCode(2007);
              }
              QV_END_TRY(frame);
            }),
            2008);
}

TEST(Frames, RemoveObjectNotInTheListRaises1042) {
  EXPECT_EQ(CaughtCode([] {
              static Probe unregistered(9);
              Context().innermost->RemoveObject(&unregistered);
            }),
            1042);
}

TEST(Frames, ProtocolViolationsRaise1008) {
  struct Case {
    const char* name;
    std::function<void()> body;
  } cases[] = {
      {"deliver null", [] { Context().innermost->Deliver(nullptr); }},
      {"close a frame that is not innermost",
       [] {
         QV_TRY(first) {
           QV_TRY(second) {
             first.CloseFrame();
           }
           QV_END_TRY(second);
         }
         QV_END_TRY(first);
       }},
      {"catch matched on a frame that is not innermost",
       [] {
         QV_TRY(first) {
           QV_RAISE(2011, 0);
         } QV_CATCH(first, "Exception") {
           QV_TRY(second) {
             first.Catch("Exception");
           }
           QV_END_TRY(second);
         }
         QV_END_TRY(first);
       }},
      {"deliver to a closing frame that is not innermost",
       [] {
         QV_TRY(first) {
           QV_RAISE(2012, 0);
         } QV_CATCH(first, "Exception") {
           QV_TRY(second) {
             first.Deliver(first.error);
           }
           QV_END_TRY(second);
         }
         QV_END_TRY(first);
       }},
      {"code 1 delivered",
       [] {
         void* storage = Context().Allocate(sizeof(Exception));
         Context().Raise(new (storage) Exception(1, 0, kModule, __LINE__));
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaughtCode(c.body), 1008) << c.name;
    EXPECT_EQ(Context().outstanding, 0) << c.name;
  }
}

TEST(UnwindObjects, HeapStaticAndStackObjectsAreClassified) {
  static Probe staticProbe(0);
  EXPECT_FALSE(staticProbe.IsRegistered());
  EXPECT_FALSE(IsAutomatic(&staticProbe));
  Probe* heapProbe = new Probe(0);
  EXPECT_FALSE(heapProbe->IsRegistered());
  EXPECT_FALSE(IsAutomatic(heapProbe));
  heapProbe->Destroy();

  QV_TRY(frame) {
    Probe stackProbe(0);
    EXPECT_TRUE(IsAutomatic(&stackProbe));
    EXPECT_TRUE(stackProbe.IsRegistered());
    EXPECT_EQ(stackProbe.owner, &frame);
    EXPECT_EQ(frame.HasObject(&stackProbe), 1);
  }
  QV_END_TRY(frame);
}

// VirtualQuery on a local reports the region from the local's page up to the top of the
// committed stack; the automatic test must draw the same upper bound, and treat nothing above
// it, nor anything far below the live frames, as automatic.
TEST(UnwindObjects, AutomaticMeansTheStackRegionThatVirtualQueryReportsForALocal) {
  volatile char local = 0;
  MEMORY_BASIC_INFORMATION info;
  ASSERT_EQ(VirtualQuery(const_cast<char*>(&local), &info, sizeof(info)), sizeof(info));
  const char* base = static_cast<const char*>(info.BaseAddress);
  const char* top = base + info.RegionSize;
  EXPECT_EQ(base, reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(&local) & ~0xFFFu));
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(top), CurrentStackBase());
  EXPECT_TRUE(IsAutomatic(const_cast<char*>(&local)));
  EXPECT_TRUE(IsAutomatic(base));
  EXPECT_TRUE(IsAutomatic(top - 1));
  EXPECT_FALSE(IsAutomatic(top));
  EXPECT_FALSE(IsAutomatic(base - 0x10000)) << "below every live frame";
}

TEST(UnwindObjects, StackObjectWithoutOpenFrameIsNotRegistered) {
  ExceptHandler* saved = Context().innermost;
  Context().innermost = nullptr;
  {
    Probe probe(0);
    EXPECT_FALSE(probe.IsRegistered());
  }
  Context().innermost = saved;
}

// The named mutex across threads and processes: exclusion, recursion by one thread, the shared
// handle record, and the abandoned mutex of a process that was ended while it held it.
#include "CMutex.h"
#include "child.h"
#include "failing_memmgr.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <functional>
#include <string>
#include <thread>

namespace {

// A name no other test process uses.
std::string UniqueMutexName() {
  static int counter = 0;
  return "QvTestMutex_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++);
}

// Runs `body` on a thread of its own and waits for it, so that framework code never runs on two
// threads at once. A thread that ends while it owns a mutex abandons it: bodies unlock first.
bool OnOtherThread(const std::function<bool()>& body) {
  bool result = false;
  std::thread thread([&] { result = body(); });
  thread.join();
  return result;
}

TEST(MutexTest, TwoObjectsOfOneNameExcludeEachOtherAcrossThreads) {
  const std::string name = UniqueMutexName();
  CMutex first(CString(name.c_str()));
  CMutex second(CString(name.c_str()));
  ASSERT_TRUE(first.Lock(-1));
  EXPECT_FALSE(OnOtherThread([&] { return second.Lock(0); }));
  const DWORD start = GetTickCount();
  EXPECT_FALSE(OnOtherThread([&] { return second.Lock(60); }));
  EXPECT_GE(GetTickCount() - start, 40u) << "a time-out waits";
  EXPECT_TRUE(first.Unlock());
  EXPECT_TRUE(OnOtherThread([&] { return second.Lock(0) && second.Unlock(); }));
  // Released by that thread, it is free for this one again.
  EXPECT_TRUE(first.Lock(0));
  EXPECT_TRUE(first.Unlock());
}

TEST(MutexTest, OneThreadLocksTwiceAndNeedsTwoUnlocks) {
  const std::string name = UniqueMutexName();
  CMutex mutex(CString(name.c_str()));
  CMutex other(CString(name.c_str()));
  ASSERT_TRUE(mutex.Lock(0));
  ASSERT_TRUE(mutex.Lock(0));
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_FALSE(OnOtherThread([&] { return other.Lock(0); })) << "still held once";
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_TRUE(OnOtherThread([&] { return other.Lock(0) && other.Unlock(); }));
  EXPECT_FALSE(mutex.Unlock()) << "no lock left to release";
}

TEST(MutexTest, UnlockBeforeAnyLockAnswersFalseAndCreatesNothing) {
  CMutex mutex(CString(UniqueMutexName().c_str()));
  EXPECT_FALSE(mutex.Unlock());
  EXPECT_EQ(mutex.record, nullptr);
  mutex.Close();
  EXPECT_EQ(mutex.record, nullptr);
}

TEST(MutexTest, CreateMakesOneRecordAndRefusesASecond) {
  CMutex mutex(CString(UniqueMutexName().c_str()));
  mutex.Create();
  ASSERT_NE(mutex.record, nullptr);
  MutexRecord* const record = mutex.record;
  EXPECT_NE(record->handle, nullptr);
  EXPECT_EQ(record->refs, 1);
  const CaughtError caught = Caught([&] { mutex.Create(); });
  EXPECT_EQ(caught.code, 1008);
  EXPECT_EQ(caught.module, ".\\CMutex");
  EXPECT_EQ(mutex.record, record);
  // Lock uses the record it finds.
  EXPECT_TRUE(mutex.Lock(0));
  EXPECT_EQ(mutex.record, record);
  EXPECT_TRUE(mutex.Unlock());
}

// A name the system refuses for a mutex (an event has it): the record stays without a handle,
// and every Lock answers false at once.
TEST(MutexTest, AMutexThatCannotBeCreatedLocksNothing) {
  const std::string name = UniqueMutexName();
  const HANDLE event = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
  ASSERT_NE(event, nullptr);
  CMutex mutex(CString(name.c_str()));
  EXPECT_FALSE(mutex.Lock(-1));
  ASSERT_NE(mutex.record, nullptr);
  EXPECT_EQ(mutex.record->handle, nullptr);
  EXPECT_FALSE(mutex.Lock(0));
  EXPECT_FALSE(mutex.Unlock());
  mutex.Close();
  CloseHandle(event);
}

class MutexRecordTest : public PrivateHeapsTest {};

// Copies share one record and one kernel handle; the last Close gives both back.
TEST_F(MutexRecordTest, CopiesShareTheRecordAndTheLastCloseFreesIt) {
  const int32_t pieces = LivePieces();
  HANDLE handle = nullptr;
  {
    CMutex first(CString(UniqueMutexName().c_str()));
    ASSERT_TRUE(first.Lock(0));
    handle = first.record->handle;
    CMutex copy(first);
    EXPECT_EQ(copy.record, first.record);
    EXPECT_EQ(first.record->refs, 2);
    CMutex assigned(CString("QvTestMutexOther"));
    assigned = copy;
    EXPECT_EQ(assigned.record, first.record);
    EXPECT_EQ(first.record->refs, 3);
    EXPECT_TRUE(assigned.name == first.name);
    first.Close();
    EXPECT_EQ(first.record, nullptr);
    EXPECT_EQ(copy.record->refs, 2);
    EXPECT_TRUE(copy.Unlock()) << "the handle stays open while a copy holds the record";
    copy.Close();
    EXPECT_EQ(assigned.record->refs, 1);
  }
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(handle, &flags)) << "the kernel handle is closed";
  EXPECT_EQ(LivePieces(), pieces);
}

// An automatic mutex belongs to the innermost frame: an error leaving it closes the mutex.
TEST_F(MutexRecordTest, AnErrorLeavingTheFrameClosesAnAutomaticMutex) {
  const int32_t pieces = LivePieces();
  HANDLE handle = nullptr;
  EXPECT_EQ(CaughtCode([&] {
              CMutex mutex(CString(UniqueMutexName().c_str()));
              mutex.Create();
              handle = mutex.record->handle;
              RaiseError(1065, 0, ".\\test", __LINE__);
            }),
            1065);
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(handle, &flags));
  EXPECT_EQ(LivePieces(), pieces);
}

// The one allocation of a first Lock refused: 1058, no record, nothing left behind.
TEST_F(MutexRecordTest, ARefusedRecordLeavesTheMutexWithoutOne) {
  CMutex mutex(CString(UniqueMutexName().c_str()));
  const int32_t pieces = LivePieces();
  const int32_t rounds = SweepRefusals(
      *manager, [&] { ASSERT_TRUE(mutex.Lock(0)); },
      [&](int32_t n, int32_t code) {
        if (code == 0) return;
        EXPECT_EQ(code, 1058) << "round " << n;
        EXPECT_EQ(mutex.record, nullptr) << "round " << n;
        EXPECT_EQ(LivePieces(), pieces) << "round " << n;
      });
  EXPECT_EQ(rounds, 2);
  EXPECT_TRUE(mutex.Unlock());
  mutex.Close();
  EXPECT_EQ(LivePieces(), pieces);
}

}  // namespace

// Holds the mutex named by the parent and says so, then waits to be ended.
QV_CHILD_ENTRY(HoldMutexUntilEnded) {
  CMutex mutex(CString(ChildArgument().c_str()));
  if (!mutex.Lock(5000)) return 2;
  printf("held\n");
  fflush(stdout);
  Sleep(INFINITE);
  return 0;
}

TEST(MutexTest, AnAbandonedMutexRaises1012OnceAndIsReleasedAgain) {
  const std::string name = UniqueMutexName();
  StartedChild child;
  ASSERT_TRUE(StartChild("HoldMutexUntilEnded", &child, name));
  ASSERT_TRUE(WaitForChildOutput(&child, "held")) << child.seen;
  CMutex mutex(CString(name.c_str()));
  EXPECT_FALSE(mutex.Lock(0)) << "held by the child";
  EXPECT_EQ(TerminateChild(&child, 7), 7u);

  const CaughtError caught = Caught([&] { mutex.Lock(5000); });
  EXPECT_EQ(caught.code, 1012);
  EXPECT_EQ(caught.module, ".\\CMutex");
  // The wait that found it abandoned released it again: another thread may take it.
  CMutex other(CString(name.c_str()));
  EXPECT_TRUE(OnOtherThread([&] { return other.Lock(0) && other.Unlock(); }));
  EXPECT_TRUE(mutex.Lock(0));
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_FALSE(mutex.Unlock());
}

// The raise contract: when an error hook accepts a refusal, the raise returns to its site, and
// the refused call must leave its object exactly as it was: containers, service slots, the
// import buffer and the memory functions, each refusal one row.
#include "PointerStream.h"
#include "accepted_errors.h"
#include "carray.h"
#include "clist.h"
#include "ctable.h"
#include "failing_memmgr.h"
#include "heap_usage.h"
#include "imprtbuf.h"
#include "ubuf.h"
#include "udatamgr.h"
#include "umem.h"
#include "uvector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One of each object a row may refuse to change, each holding something.
struct Objects {
  Objects() {
    array.SetSize(4);
    for (int32_t i = 0; i < 4; i++) reinterpret_cast<int32_t*>(array.Block())[i] = 10 * (i + 1);
    list.Add(reinterpret_cast<RootObject*>(&markers[0]));
    list.Add(reinterpret_cast<RootObject*>(&markers[1]));
    vector.InsertItems(0, 3);
    for (int32_t i = 0; i < 3; i++) *vector.ItemAt(i) = i + 1;
    bytes.Append("abc", 4);
    static char text[] = "a\nb\n";
    PointerStream in(text, 4);
    lines.Load(in);
    // Written straight into the table so that slot 12 is occupied when the SetSlot row tries to
    // put another pointer there.
    guarded.context.slots[12] = &markers[0];
    block = static_cast<uint8_t*>(MemAlloc(16));
    memset(block, 0x5A, 16);
    handle = MemAllocHandle(16);
    memset(*handle, 0xA5, 16);
    // The last handle taken: its cell stays free for the whole row.
    freedHandle = MemAllocHandle(8);
    // The freed value stays in freedHandle for the rows that pass a handle already given back, so
    // the destructor leaves it out.
    MemFreeHandle(freedHandle);
  }
  ~Objects() {
    MemFreeHandle(handle);
    MemFree(block);
  }

  int markers[2] = {};
  CArray array{sizeof(int32_t)};  // 10 20 30 40
  CArray empty{sizeof(int32_t)};  // no handle yet
  CList list;                     // two pointers
  CList emptyList;
  IntVector vector;  // 1 2 3
  IntVector emptyVector;
  CTable table{3, 2, 7};  // two rows of three cells 7
  ByteBuffer bytes{16};   // "abc" and its NUL
  ImportBuffer lines;     // "a" and "b"
  ImportBuffer noLines;   // never loaded
  // The zeroed word right behind the context takes the hit if a setter accepts an index one too
  // high, and State prints it.
  struct {
    AppContext context;
    void* after;  // the word behind the slot table
  } guarded = {};
  uint8_t* block = nullptr;  // 16 bytes 0x5A
  MemHandle handle = nullptr;
  MemHandle freedHandle = nullptr;
};

// Shows bytes as text so that states compare as strings. The cast to int makes the stream print
// numbers instead of characters, and the dot keeps bytes apart: without it 0x01 0x11 and 0x11 0x01
// would both read 111.
std::string Bytes(const void* data, int32_t count) {
  if (!data) return "(none)";
  std::ostringstream hex;
  for (int32_t i = 0; i < count; i++) {
    hex << std::hex << static_cast<int>(static_cast<const uint8_t*>(data)[i]) << '.';
  }
  return hex.str();
}

// Prints the handle, capacity and lock counts beside the contents, so a block that was moved or a
// lock left behind counts as a change even if the elements are equal. An array without a handle
// shows -1, as there is nothing to ask MemIsLocked about.
void Describe(std::ostream& out, const char* name, const CArray& array) {
  out << name << ": " << array.Count() << '/' << array.capacity << " lock " << array.LockCount()
      << " size " << array.ElementSize() << " data " << array.data << ' '
      << (array.data ? MemIsLocked(array.data) : -1) << ' '
      << Bytes(array.Block(), array.Count() * array.ElementSize()) << '\n';
}

void Describe(std::ostream& out, const char* name, const ImportBuffer& buffer) {
  out << name << ": " << buffer.block << " lock " << buffer.LockCount() << ' ' << buffer.Size()
      << ' ' << (buffer.block ? MemIsLocked(buffer.block) : -1) << ' '
      << Bytes(buffer.block ? *buffer.block : nullptr, buffer.Size()) << '\n';
}

void Describe(std::ostream& out, const AppContext& context) {
  out << context.instance;
  for (void* slot : context.slots) out << ' ' << slot;
  out << '\n';
}

// A row: the refusal, which answers whether the call answered as a refused call does.
struct Refusal {
  const char* name;
  int32_t code;
  // Calls that return nothing answer true; for them the code raised and the unchanged state are
  // the whole check.
  std::function<bool(Objects&, FailingMemMgr&)> refuse;
};

// A stream over fixed bytes for the readers.
bool ReadArray(CArray& array, std::vector<uint8_t> bytes) {
  PointerStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  array.ReadFrom(in);
  return true;
}

class AcceptedRefusalTest : public PrivateHeapsTest {
 protected:
  // Turns what a row could disturb into one text, so the states before and after a refusal compare
  // with a single EXPECT_EQ and a failure prints the difference.
  std::string State(const Objects& o) const {
    std::ostringstream out;
    Describe(out, "array", o.array);
    Describe(out, "empty", o.empty);
    Describe(out, "list", o.list.items);
    Describe(out, "empty list", o.emptyList.items);
    Describe(out, "vector", o.vector.items);
    out << "items:";
    for (int32_t i = 0; i < o.vector.Count(); i++) out << ' ' << *o.vector.ItemAt(i);
    out << '\n';
    Describe(out, "empty vector", o.emptyVector.items);
    Describe(out, "table rows", o.table.rows);
    out << "columns " << o.table.ColumnCount() << ':';
    for (int32_t r = 0; r < o.table.RowCount(); r++) {
      // Takes the rows out of the block directly, because each row is an array of its own and its
      // count has to be seen: a column change stopped half way could leave rows of unequal length.
      const CArray* row = reinterpret_cast<CArray* const*>(o.table.rows.Block())[r];
      out << " [" << row->Count() << ']';
      for (int32_t c = 0; c < row->Count(); c++) out << ' ' << o.table.Get(c, r);
    }
    out << "\nbytes: " << o.bytes.data << ' ' << o.bytes.used << '/' << o.bytes.capacity << ' '
        << Bytes(*o.bytes.data, o.bytes.used) << '\n';
    Describe(out, "lines", o.lines);
    Describe(out, "no lines", o.noLines);
    Describe(out, o.guarded.context);
    out << "after " << o.guarded.after << '\n';
    Describe(out, *CurrentContext());
    // The totals catch what no object shows, such as a block that was allocated and then left
    // behind by the refused call.
    out << "heaps " << manager->heapCount << " pieces " << LivePieces() << " used " << HeapUsage()
        << " block " << Bytes(o.block, 16) << " handle " << o.handle << ' ' << *o.handle << ' '
        << MemIsLocked(o.handle) << ' ' << Bytes(*o.handle, 16) << '\n';
    return out.str();
  }
};

TEST_F(AcceptedRefusalTest, LeavesTheObjectUnchanged) {
  // Static, so the lambdas can name it without a capture. Its address is stored in none of the
  // objects beforehand, so it would stand out in State if a refused call took it.
  static int other;
  using M = FailingMemMgr;
  const Refusal refusals[] = {
      // The dynamic array.
      {"CArray::ElementAt past the end", 1008,
       [](Objects& o, M&) { return o.array.ElementAt(4) == nullptr; }},
      {"CArray::ElementAt before the start", 1008,
       [](Objects& o, M&) { return o.array.ElementAt(-1) == nullptr; }},
      {"CArray::SetSize to a negative count", 1008,
       [](Objects& o, M&) {
         o.array.SetSize(-1);
         return true;
       }},
      {"CArray::SetSize while locked", 1008,
       [](Objects& o, M&) {
         o.array.Lock();
         o.array.SetSize(8);
         o.array.Unlock();
         return true;
       }},
      {"CArray::InsertAt past the end", 1008,
       [](Objects& o, M&) { return o.array.InsertAt(5, 1) == nullptr; }},
      {"CArray::InsertAt a negative count", 1008,
       [](Objects& o, M&) { return o.array.InsertAt(0, -1) == nullptr; }},
      {"CArray::InsertAt while locked", 1008,
       [](Objects& o, M&) {
         // Index 4 is the end of the array and count 1 is valid, so the lock is the one reason
         // left to refuse.
         o.array.Lock();
         const bool refused = o.array.InsertAt(4, 1) == nullptr;
         o.array.Unlock();
         return refused;
       }},
      {"CArray::InsertAt without memory", 1058,
       [](Objects& o, M& m) {
         // Refuses the next request of whatever kind; empty has no block yet, so its first
         // insertion must ask for memory.
         m.RefuseNth(1, M::kAll);
         return o.empty.InsertAt(0, 1) == nullptr;
       }},
      {"CArray::RemoveAt past the end", 1008,
       [](Objects& o, M&) {
         // Index 3 exists, but 3 + 2 = 5 runs past the four elements, so the end of the range must
         // be checked and not just its start.
         o.array.RemoveAt(3, 2);
         return true;
       }},
      {"CArray::RemoveAt while locked", 1008,
       [](Objects& o, M&) {
         o.array.Lock();
         o.array.RemoveAt(0, 1);
         o.array.Unlock();
         return true;
       }},
      {"CArray::MoveElements past the end", 1008,
       [](Objects& o, M&) {
         o.array.MoveElements(0, 2, 3);
         return true;
       }},
      {"CArray::Lock a 16th time", 1008,
       [](Objects& o, M&) {
         // Fifteen locks are allowed, so the loop fills the count and the next Lock is the refused
         // one. The count is read before the locks are given back.
         for (int32_t i = 0; i < CArray::kMaxLocks; i++) o.array.Lock();
         o.array.Lock();
         const bool held = o.array.LockCount() == CArray::kMaxLocks;
         for (int32_t i = 0; i < CArray::kMaxLocks; i++) o.array.Unlock();
         return held;
       }},
      {"CArray::ForEach on an array locked 15 times", 1008,
       [](Objects& o, M&) {
         // The walk's lock guard was refused its lock, so it gives none back.
         for (int32_t i = 0; i < CArray::kMaxLocks; i++) o.array.Lock();
         int32_t visited = 0;
         o.array.ForEach(
             [](void*, void* context) {
               // The counter travels through the context pointer, as the callback captures
               // nothing. Returning 1 lets the walk go on, and all four elements must be visited
               // although the lock was refused.
               ++*static_cast<int32_t*>(context);
               return int32_t{1};
             },
             &visited);
         const bool held = o.array.LockCount() == CArray::kMaxLocks && visited == 4;
         for (int32_t i = 0; i < CArray::kMaxLocks; i++) o.array.Unlock();
         return held;
       }},
      {"CArray::Unlock without a lock", 1008,
       [](Objects& o, M&) {
         o.array.Unlock();
         return true;
       }},
      {"CArray::ReadFrom a count the stream cannot hold", 1008,
       [](Objects& o, M&) { return ReadArray(o.array, {0xE8, 0x03, 0x04, 0x00}); }},
      {"CArray::ReadFrom a negative count in the long header", 1008,
       [](Objects& o, M&) {
         // Read as a signed 32-bit number, FF FF FF FF is -1, while the element size 4 after it
         // fits the array, so the count is what gets refused.
         return ReadArray(o.array,
                          {0x20, 0x43, 0x43, 0xA0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0});
       }},
      {"CArray::ReadFrom while locked", 1008,
       [](Objects& o, M&) {
         o.array.Lock();
         // This image is well formed: count 1, element size 4, then one element of four bytes 9.
         // The refusal therefore comes from the lock.
         ReadArray(o.array, {0x01, 0x00, 0x04, 0x00, 9, 9, 9, 9});
         o.array.Unlock();
         return true;
       }},
      // The list and the item vectors.
      {"CList::At past the end", 1008, [](Objects& o, M&) { return o.list.At(2) == nullptr; }},
      {"CList::Add without memory", 1058,
       [](Objects& o, M& m) {
         m.RefuseNth(1, M::kAll);
         return o.emptyList.Add(reinterpret_cast<RootObject*>(&other)) == -1;
       }},
      {"CList::ReadFrom elements of another size", 1008,
       [](Objects& o, M&) {
         uint8_t bytes[] = {0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00};
         PointerStream in(bytes, sizeof(bytes));
         o.list.ReadFrom(in);
         return true;
       }},
      {"CList::ReadFrom more objects than the header", 1008,
       [](Objects& o, M&) {
         // The header announces 1 element of size 4, while the later 16-bit word 2 asks for two
         // objects; the list must keep the two pointers it had.
         uint8_t bytes[] = {0x01, 0x00, 0x04, 0x00, 0x04, 0x00, 0x02, 0x00, 0, 0, 0, 0};
         PointerStream in(bytes, sizeof(bytes));
         o.list.ReadFrom(in);
         return true;
       }},
      {"ItemVector::ItemAt past the end", 1008,
       [](Objects& o, M&) { return o.vector.ItemAt(3) == nullptr; }},
      {"ItemVector::RemoveItems past the end", 1008,
       [](Objects& o, M&) {
         o.vector.RemoveItems(2, 2);
         return true;
       }},
      {"ItemVector::InsertItems without memory", 1058,
       [](Objects& o, M& m) {
         m.RefuseNth(1, M::kAll);
         return o.emptyVector.InsertItems(0, 1) == nullptr;
       }},
      // The integer table and the byte buffer.
      {"CTable::Get outside the row", 1008, [](Objects& o, M&) { return o.table.Get(3, 0) == 0; }},
      {"CTable::Set outside the table", 1008,
       [](Objects& o, M&) {
         // The column comes first: column 0 exists, but with two rows the last row is 1, so row 2
         // is outside.
         o.table.Set(0, 2, 99);
         return true;
       }},
      {"CTable::InsertRows past the end", 1008,
       [](Objects& o, M&) {
         o.table.InsertRows(3, 1, 0);
         return true;
       }},
      {"CTable::InsertColumns past the end", 1008,
       [](Objects& o, M&) {
         o.table.InsertColumns(4, 1, 0);
         return true;
       }},
      {"CTable::SpreadLastColumns to places out of order", 1008,
       [](Objects& o, M&) {
         // Places must rise from one to the next; 2 and then 1 does not.
         const int32_t places[] = {2, 1};
         o.table.SpreadLastColumns(2, places);
         return true;
       }},
      {"CTable::SpreadLastColumns of more columns than there are", 1008,
       [](Objects& o, M&) {
         // These places do rise, so the refusal comes from asking for four columns of a table that
         // has three.
         const int32_t places[] = {0, 1, 2, 3};
         o.table.SpreadLastColumns(4, places);
         return true;
       }},
      {"CTable::DeleteRows past the end", 1008,
       [](Objects& o, M&) {
         o.table.DeleteRows(1, 2);
         return true;
       }},
      {"CTable::InsertRows without memory", 1058,
       [](Objects& o, M& m) {
         m.RefuseNth(1, M::kAll);
         o.table.InsertRows(1, 1, 0);
         return true;
       }},
      {"ByteBuffer::Append a negative length", 1008,
       [](Objects& o, M&) { return o.bytes.Append("x", -1) == o.bytes.used; }},
      {"ByteBuffer::Append past 32 bits", 1008,
       [](Objects& o, M&) { return o.bytes.Append(nullptr, 0x7FFFFFFF) == o.bytes.used; }},
      // Found in review: the buffer took the grown capacity although its block had not grown,
      // so the next append wrote past the block.
      {"ByteBuffer::Append without memory", 1058,
       [](Objects& o, M& m) {
         // The 4 bytes used and 16 more make 20, above the 16 the buffer was made with, so it must
         // grow. When that is refused, Append answers the old length, 4.
         m.RefuseNth(1, M::kAll);
         return o.bytes.Append("0123456789abcdef", 16) == o.bytes.used;
       }},
      // The service slots: slot 17 would be the word after the table, slot -1 the instance.
      {"AppContext::SetSlot 17", 1008,
       [](Objects& o, M&) {
         o.guarded.context.SetSlot(AppContext::kSlotCount, &other);
         return true;
       }},
      {"AppContext::SetSlot -1", 1008,
       [](Objects& o, M&) {
         o.guarded.context.SetSlot(-1, &other);
         return true;
       }},
      {"AppContext::SetSlot over an occupied slot", 1008,
       [](Objects& o, M&) {
         o.guarded.context.SetSlot(12, &other);
         return true;
       }},
      {"GetService 17", 1008,
       [](Objects&, M&) { return GetService(AppContext::kSlotCount) == nullptr; }},
      {"SetService -1", 1008,
       [](Objects&, M&) {
         SetService(-1, &other);
         return true;
       }},
      // The import buffer: the size and its closing NUL must not overflow into a request.
      {"ImportBuffer::Load a stream as long as the length type allows", 1008,
       [](Objects& o, M&) {
         // The stream claims 0x7FFFFFFF bytes over a single char, so Load must refuse the size
         // before it reads; adding 1 for the NUL would overflow a signed 32-bit number.
         char byte = 'a';
         PointerStream longest(&byte, 0x7FFFFFFF);
         return o.noLines.Load(longest) == 0;
       }},
      {"ImportBuffer::Load while locked", 1008,
       [](Objects& o, M&) {
         char text[] = "c\n";
         PointerStream in(text, 2);
         o.lines.Lock();
         const bool refused = o.lines.Load(in) == 0;
         o.lines.Unlock();
         return refused;
       }},
      {"ImportBuffer::Load without memory", 1058,
       [](Objects& o, M& m) {
         char text[] = "c\n";
         PointerStream in(text, 2);
         m.RefuseNth(1, M::kAll);
         return o.noLines.Load(in) == 0;
       }},
      {"ImportBuffer::At past the end", 1008,
       [](Objects& o, M&) { return o.lines.At(o.lines.Size()) == nullptr; }},
      {"ImportBuffer::Unlock without a lock", 1008,
       [](Objects& o, M&) {
         o.lines.Unlock();
         return true;
       }},
      {"ImportBuffer::Free while locked", 1008,
       [](Objects& o, M&) {
         o.lines.Lock();
         // The lock means that the block's address may still be in use, so Free must leave block
         // and lock in place for the Unlock that follows.
         o.lines.Free();
         o.lines.Unlock();
         return true;
       }},
      // The memory functions.
      {"MemFree of an address in no heap", 1056,
       [](Objects& o, M&) {
         // The marker is part of objects, a local of the test, and belongs to no heap: 1056, while
         // an address inside a live block gives 1008 in the next row.
         MemFree(&o.markers[0]);
         return true;
       }},
      {"MemFree inside a block", 1008,
       [](Objects& o, M&) {
         MemFree(o.block + 4);
         return true;
       }},
      {"MemFreeHandle of a freed handle", 1064,
       [](Objects& o, M&) {
         // The same stale handle gives 1064 here and in MemReallocHandle, but 1008 in MemLock,
         // MemUnlock and MemHandleSize.
         MemFreeHandle(o.freedHandle);
         return true;
       }},
      {"MemRealloc of null", 1008, [](Objects&, M&) { return MemRealloc(nullptr, 8) == nullptr; }},
      {"MemReallocHandle of a freed handle", 1064,
       [](Objects& o, M&) { return MemReallocHandle(o.freedHandle, 32) == nullptr; }},
      {"MemLock of a freed handle", 1008,
       [](Objects& o, M&) { return MemLock(o.freedHandle) == nullptr; }},
      {"MemUnlock of a freed handle", 1008,
       [](Objects& o, M&) {
         MemUnlock(o.freedHandle);
         return true;
       }},
      {"MemHandleSize of a freed handle", 1008,
       [](Objects& o, M&) { return MemHandleSize(o.freedHandle) == 0; }},
      {"MemSize inside a block", 1008, [](Objects& o, M&) { return MemSize(o.block + 4) == 0; }},
      {"MemDuplicate of null", 1008, [](Objects&, M&) { return MemDuplicate(nullptr) == nullptr; }},
      {"MemFill a negative count", 1008,
       [](Objects& o, M&) {
         MemFill(o.block, 0, -1);
         return true;
       }},
      {"MemMove a negative count", 1008,
       [](Objects& o, M&) {
         MemMove(o.block, o.block + 1, -1);
         return true;
       }},
      {"MemCopy from null", 1008,
       [](Objects& o, M&) {
         MemCopy(o.block, nullptr, 4);
         return true;
       }},
      {"MemAllocObject of no bytes", 1008,
       [](Objects&, M&) { return MemAllocObject(0) == nullptr; }},
      {"MemAlloc without memory", 1058,
       [](Objects&, M& m) {
         // Names the kind of request to refuse, plain blocks here and handles in the next row.
         m.RefuseNth(1, M::kBlock);
         return MemAlloc(64) == nullptr;
       }},
      {"MemAllocHandle without memory", 1058,
       [](Objects&, M& m) {
         m.RefuseNth(1, M::kHandle);
         return MemAllocHandle(64) == nullptr;
       }},
  };
  for (const Refusal& r : refusals) {
    // Built anew for each row, so no row sees what an earlier one did to its objects.
    Objects objects;
    const std::string before = State(objects);
    bool answered = false;
    std::vector<int32_t> codes;
    {
      // Errors are accepted in this scope alone; setting up and describing the objects happen
      // outside it.
      AcceptedErrors accepted;
      answered = r.refuse(objects, *manager);
      // Disarms a refusal the row did not use up, which would otherwise hit a later request of the
      // test itself.
      manager->RefuseNth(0, 0);
      codes = accepted.Codes();
    }
    // Comparing the whole list demands exactly one raise: none, a second one or another code
    // fails.
    EXPECT_EQ(codes, std::vector<int32_t>{r.code}) << r.name;
    EXPECT_TRUE(answered) << r.name << ": not the answer of a refused call";
    EXPECT_EQ(State(objects), before) << r.name;
    // An accepted error must leave nothing outstanding in the exception context, or the count
    // would carry over into the next row.
    EXPECT_EQ(GetExceptContext()->outstanding, 0) << r.name;
  }
}

}  // namespace

// BuffHandle, the move-only owner of one buffer hold: every way out of a
// scope (its end, an error, an early release, a move) releases the hold
// exactly once with the arguments that apply; give hands it on; and a hold
// the held-latch stack already released (FreeAllRs after an error or a
// fault) is never released a second time.
#include <gtest/gtest.h>

#include <utility>

#include "runtime/held_res.h"
#include "runtime/thd_fault.h"
#include "storage/block/buff_int.h"
#include "tests/storage/buff_lru.h"
#include "storage_env.h"

namespace {

class BuffHandleTest : public ::testing::Test {
 protected:
  StorageEnv env_;
  uint32_t sp_ = 0;
  void SetUp() override {
    Tablespace *ts = nullptr;
    ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 8));
    ASSERT_NE(ts, nullptr);
    sp_ = ts->number;
    flush_all_buffs();
  }
  // A block well past the bitmap chunk, so that no one has it cached.
  uint32_t blk(int i) { return 512u + (uint32_t)i; }
  int latches() { return curr_thd->latch_num; }
};

uint16_t ref_of(Buffer *b) {
  MutexLock lk(b->grp->mutex);
  return b->ref;
}

// Bit 7 of the type byte: set by an exclusive release with backup.
bool backup_marked(Buffer *b) { return blk_bytes(b->data)[10] & 0x80; }

enum class Way { SCOPE_END, ERROR, EARLY_RELEASE, MOVED_OUT, MOVE_ASSIGNED_OVER, RESET };

const char *way_name(Way w) {
  switch (w) {
    case Way::SCOPE_END: return "scope end";
    case Way::ERROR: return "error";
    case Way::EARLY_RELEASE: return "early release";
    case Way::MOVED_OUT: return "moved out, then scope end";
    case Way::MOVE_ASSIGNED_OVER: return "another handle moved over it";
    case Way::RESET: return "reset";
  }
  return "?";
}

// Leaves a handle on an exclusive hold of the block by way w, made to
// release with (hint, backup); an early release is given those instead.
// *hand: the group's LRU hand while the block is held.
void leave(Way w, uint32_t sp, uint32_t blk, int hint, bool backup, int *hand) {
  Buffer *b = lock_space_buff(sp, blk, 2, 0);
  *hand = lru_hand_of(b);
  switch (w) {
    case Way::SCOPE_END: {
      BuffHandle h(b, hint, backup);
      break;
    }
    case Way::ERROR:
      try {
        BuffHandle h(b, hint, backup);
        zm_raise(ERROR, 23);
      } catch (ZMEx &) {
      }
      break;
    case Way::EARLY_RELEASE: {
      BuffHandle h(b, 3 - hint, !backup);
      h.release(hint, backup);
      EXPECT_FALSE(h);
      break;
    }
    case Way::MOVED_OUT: {
      BuffHandle outer;
      {
        BuffHandle h(b, hint, backup);
        outer = std::move(h);
        EXPECT_FALSE(h);
      }
      EXPECT_EQ(ref_of(b), 1) << "the moved-from handle released nothing";
      EXPECT_EQ(outer.get(), b);
      break;
    }
    case Way::MOVE_ASSIGNED_OVER: {
      BuffHandle h(b, hint, backup);
      h = BuffHandle();
      EXPECT_FALSE(h);
      break;
    }
    case Way::RESET: {
      BuffHandle h(b, hint, backup);
      h.reset();
      break;
    }
  }
}

}  // namespace

// Each way out releases once, with the hint (LRU slot) and backup flag
// that apply, and takes the hold off the held-latch stack.
TEST_F(BuffHandleTest, WaysOut_ReleaseOnceWithTheirArguments) {
  const Way ways[] = {Way::SCOPE_END, Way::ERROR, Way::EARLY_RELEASE, Way::MOVED_OUT, Way::MOVE_ASSIGNED_OVER,
                      Way::RESET};
  const struct {
    int hint;
    bool backup;
  } args[] = {{0, true}, {1, false}, {2, true}, {3, false}};
  int base = latches();
  int n = 0;
  for (Way w : ways) {
    for (const auto &a : args) {
      uint32_t bn = blk(n++);
      // Hint 3 first: a release takes the smaller of its hint and the last.
      Buffer *b = lock_space_buff(sp_, bn, 2, BUFF_NEW);
      unlock_buff(b, 3, false);
      ASSERT_FALSE(backup_marked(b));
      int hand = 0;
      leave(w, sp_, bn, a.hint, a.backup, &hand);
      std::string id = std::string(way_name(w)) + ", hint " + std::to_string(a.hint);
      EXPECT_EQ(ref_of(b), 0) << id;
      EXPECT_EQ(latches(), base) << id;
      EXPECT_EQ(backup_marked(b), a.backup) << id;
      EXPECT_EQ(lru_slot_of(b), (hand - 3 * a.hint + 31) % 32) << id;
    }
  }
}

// give hands the hold on: nothing is released until its new owner does.
TEST_F(BuffHandleTest, Give_HandsOnUnreleased) {
  int base = latches();
  Buffer *b = nullptr;
  {
    BuffHandle h(lock_space_buff(sp_, blk(0), 1, 0), 1, false);
    b = h.give();
    EXPECT_FALSE(h);
  }
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ref_of(b), 1);
  EXPECT_EQ(latches(), base + 1);
  BuffHandle taken(b, 1, false);
  taken.reset(lock_space_buff(sp_, blk(1), 1, 0));
  EXPECT_EQ(ref_of(b), 0) << "reset released the old hold";
  EXPECT_EQ(latches(), base + 1);
  // A null lock result makes an empty handle, which releases nothing.
  BuffHandle none(nullptr, 1, true);
  EXPECT_FALSE(none);
  none.release(1, true);
}

// A catcher inside the handle's scope released the hold through the
// held-latch stack: the handle's own release must not take a second hold
// of the same block away from its other holder.
TEST_F(BuffHandleTest, HeldStack_ReleasedByFreeAllRsNotReleasedTwice) {
  Thd *t = curr_thd;
  for (bool all : {true, false}) {
    SCOPED_TRACE(all ? "FreeAllRs" : "FreeRsTo");
    Buffer *other = lock_space_buff(sp_, blk(0), 1, BUFF_NO_STACK);
    {
      int depth = latches();
      BuffHandle h(lock_space_buff(sp_, blk(0), 1, 0), 1, false);
      ASSERT_EQ(h.get(), other);
      EXPECT_EQ(ref_of(other), 2);
      if (all)
        FreeAllRs(t);
      else
        FreeRsTo(t, depth);
      EXPECT_EQ(ref_of(other), 1);
    }
    EXPECT_EQ(ref_of(other), 1) << "the other hold is kept";
    EXPECT_EQ(latches(), 0);
    nochk_unlock_buff(other, 1);
    EXPECT_EQ(ref_of(other), 0);
  }
  // Nor is it reported as a release of a buffer not held.
  close_err_mgr();
  std::string trace = read_file("ZMLOG/TRACE.LOG");
  EXPECT_EQ(trace.find("Not owned"), std::string::npos) << trace;
  init_err_mgr();
}

namespace {

int *volatile null_ptr = nullptr;

struct FaultArgs {
  uint32_t sp, blk;
  Buffer *held;
};

// Holds a block through a handle, then faults: the frame is abandoned
// without its destructor.
__attribute__((noinline, no_sanitize("undefined"))) void hold_and_fault(void *arg) {
  auto *a = (FaultArgs *)arg;
  BuffHandle h(lock_space_buff(a->sp, a->blk, 2, 0), 1, true);
  a->held = h.get();
  *null_ptr = 1;
}

}  // namespace

// A fault abandons an inner handle; the catcher's FreeAllRs releases its
// hold and also the one of a handle outside the guarded call, which then
// must not release it again.
TEST_F(BuffHandleTest, Fault_CatcherReleasesAbandonedHoldOuterHandleNotTwice) {
  set_signal_handler();
  Buffer *other = lock_space_buff(sp_, blk(0), 1, BUFF_NO_STACK);
  FaultArgs args{sp_, blk(1), nullptr};
  int no = 0;
  {
    BuffHandle outer(lock_space_buff(sp_, blk(0), 1, 0), 1, false);
    EXPECT_EQ(ref_of(other), 2);
    try {
      run_fault_guarded(hold_and_fault, &args);
    } catch (ZMEx &e) {
      no = e.no;
      FreeAllRs(curr_thd);
      set_signal_handler();
    }
    ASSERT_EQ(no, ERR_SEGV);
    ASSERT_NE(args.held, nullptr);
    EXPECT_EQ(ref_of(args.held), 0) << "the abandoned hold was released";
    EXPECT_EQ(ref_of(other), 1);
  }
  EXPECT_EQ(ref_of(other), 1) << "the outer handle released nothing more";
  EXPECT_EQ(latches(), 0);
  nochk_unlock_buff(other, 1);
  // The abandoned block can be had again at once.
  BuffHandle again(lock_cached_space_buff(sp_, blk(1), 2), 1, false);
  EXPECT_EQ(again.get(), args.held);
}

// A hold off the held-latch stack is released without it.
TEST_F(BuffHandleTest, OffStack_ReleasedWithoutTheStack) {
  int base = latches();
  Buffer *b = nullptr;
  {
    BuffHandle h = BuffHandle::off_stack(lock_space_buff(sp_, blk(0), 1, BUFF_NO_STACK), 1);
    b = h.get();
    EXPECT_EQ(latches(), base);
    EXPECT_EQ(ref_of(b), 1);
  }
  EXPECT_EQ(ref_of(b), 0);
  EXPECT_EQ(latches(), base);
}

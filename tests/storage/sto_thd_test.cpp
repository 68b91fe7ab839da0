// Storage's per-thread state and thread hooks: a started thread gets its
// state and its own transaction slot and gives the slot back when it ends
// (traced, after a pause, when locks are left on it); the boot thread gets
// both through the same start hook; a failed task binds its worker back;
// bind_trans moves a thread between slot lists.
#include <gtest/gtest.h>

#include <semaphore.h>

#include <chrono>
#include <functional>
#include <thread>

#include "runtime/lwt.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "storage/sto_thd.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/txn/trans_pool.h"
#include "tests/storage/sto_thd_scope.h"

namespace {

bool wait_until(const std::function<bool()> &cond, int timeout_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool in_thd_list(const Thd *thd) {
  MutexLock g(thd_que_lock);
  bool found = false;
  for (Thd *t = thd_list.next; t != &thd_list; t = t->next) found |= t == thd;
  return found;
}

bool in_slot(const TransCtl *slot, const Thd *thd) {
  MutexLock g(trans_op_mutex(slot));
  bool found = false;
  for (Thd *t = slot->thd_list; t; t = sto_thd(t)->tr_next) found |= t == thd;
  return found;
}

// The pool's counters and head, read under its lock.
int32_t free_slots() {
  MutexLock g(trans_pool_spin);
  return free_ctl_num;
}
uint32_t slots_made() {
  MutexLock g(trans_pool_spin);
  return trans_lock_id;
}
uint32_t first_free_slot() {
  MutexLock g(trans_pool_spin);
  return free_trans_list ? free_trans_list->pool_no : 0;
}

// A thread's own slot is also its current one, lists it, and names this node.
bool own_slot_ok(const Thd *thd) {
  const StoThd *s = thd->sto;
  return s && s->own_trans && s->curr_trans == s->own_trans && in_slot(s->own_trans, thd) &&
         s->own_trans->root_node == my_node_id;
}

// What a body saw of its own thread; the body waits for `go` to return.
struct Seen {
  Thd *thd = nullptr;
  uint32_t slot_id = 0;
  bool ok_slot = false;
  sem_t started, go;
};
Seen *seen;

void probe_body(Thd *thd) {
  Seen &s = *seen;
  s.thd = thd;
  s.slot_id = thd->sto && thd->sto->own_trans ? thd->sto->own_trans->pool_no : 0;
  s.ok_slot = own_slot_ok(thd);
  sem_post(&s.started);
  while (sem_wait(&s.go) != 0) {
  }
}

class StoThdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool once = [] {
      if (!g_mem->alloc) init_mem_mgr();
      init_lwt_keys();
      thd_que_lock.lock();
      bool fresh = !thd_list.next;
      thd_que_lock.unlock();
      if (fresh) init_thd_mgr();
      init_sto_thd();
      return true;
    }();
    (void)once;
    sem_init(&seen_.started, 0, 0);
    sem_init(&seen_.go, 0, 0);
    seen = &seen_;
  }
  void TearDown() override {
    set_thd_body(THD_ANALYZE, nullptr);
    sem_destroy(&seen_.started);
    sem_destroy(&seen_.go);
  }
  void wait_started() {
    while (sem_wait(&seen_.started) != 0) {
    }
  }
  Seen seen_;
};

}  // namespace

TEST_F(StoThdTest, Start_ThreadHasStateAndOwnSlotGivenBackAtEnd) {
  set_thd_body(THD_ANALYZE, probe_body);
  ASSERT_NE(begin_thread(THD_ANALYZE, 0, nullptr), 0u);
  wait_started();
  Thd *thd = seen_.thd;
  EXPECT_TRUE(seen_.ok_slot);
  StoThd *state = thd->sto;

  int32_t free_before = free_slots();
  sem_post(&seen_.go);
  ASSERT_TRUE(wait_until([&] { return !in_thd_list(thd); }));
  ASSERT_TRUE(wait_until([&] { return free_slots() == free_before + 1; }));
  EXPECT_EQ(first_free_slot(), seen_.slot_id) << "given back at the head";
  // The state stays with the ended thread's record, its slot unbound.
  EXPECT_EQ(thd->sto, state);
  EXPECT_EQ(state->own_trans, nullptr);
  EXPECT_EQ(state->curr_trans, nullptr);

  // The next thread takes a free slot again instead of making one.
  uint32_t made = slots_made();
  ASSERT_NE(begin_thread(THD_ANALYZE, 0, nullptr), 0u);
  wait_started();
  EXPECT_EQ(slots_made(), made);
  EXPECT_TRUE(seen_.ok_slot);
  EXPECT_NE(seen_.thd->sto, state) << "each thread has a state of its own";
  sem_post(&seen_.go);
  ASSERT_TRUE(wait_until([&] { return !in_thd_list(seen_.thd); }));
}

TEST_F(StoThdTest, End_LocksLeftOnSlotTracedAndPausedBeforeSlotReturns) {
  // A thread that ends with lock owners on its own slot has them traced
  // and pauses 2 s before the slot goes back to the pool.
  static TransCtl *traced;
  static bool leave_owner;
  static char fake_owner;
  set_trans_end_fn([](TransCtl *rec) { traced = rec; });
  set_thd_body(THD_ANALYZE, [](Thd *thd) {
    if (leave_owner) {
      TransCtl *own = sto_thd(thd)->own_trans;
      MutexLock g(trans_op_mutex(own));
      own->owner_list.first = (LockOwner *)&fake_owner;
    }
    seen->thd = thd;
    seen->slot_id = sto_thd(thd)->own_trans->pool_no;
    sem_post(&seen->started);
  });
  struct Case {
    const char *id;
    bool owner;
    bool paused;
  } cases[] = {{"owner left", true, true}, {"no owner", false, false}};
  for (const Case &c : cases) {
    traced = nullptr;
    leave_owner = c.owner;
    // Read before the thread begins, so the whole pause lies after it.
    auto start = std::chrono::steady_clock::now();
    ASSERT_NE(begin_thread(THD_ANALYZE, 0, nullptr), 0u) << c.id;
    wait_started();
    ASSERT_TRUE(wait_until([&] { return !in_thd_list(seen_.thd); })) << c.id;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (c.paused) {
      ASSERT_NE(traced, nullptr) << c.id;
      EXPECT_EQ(traced->pool_no, seen_.slot_id) << c.id;
      EXPECT_GE(ms, 2000) << c.id;
      // Left on the pooled slot for its next taker; the test clears it.
      MutexLock g(trans_op_mutex(traced));
      EXPECT_EQ(traced->owner_list.first, (LockOwner *)&fake_owner) << c.id;
      traced->owner_list.first = nullptr;
    } else {
      EXPECT_EQ(traced, nullptr) << c.id;
      EXPECT_LT(ms, 1500) << c.id;
    }
  }
  set_trans_end_fn(nullptr);
}

TEST_F(StoThdTest, BootThread_StartHookGivesStateAndSlot) {
  // The boot thread builds its record itself and runs the start hook at
  // its slot step.
  ThdScope self;
  ASSERT_EQ(self->sto, nullptr);
  run_thd_start_hook(self.get());
  ASSERT_NE(self->sto, nullptr);
  EXPECT_TRUE(own_slot_ok(self.get()));
  EXPECT_EQ(self->sto->redo_stage_len, 0);
  EXPECT_EQ(self->sto->lock_wait_next, nullptr);
  thd_give_trans(self.get());
  // Kept for the life of a server thread; this record is on the stack.
  top_mem_free(self->sto);
  self->sto = nullptr;
}

TEST_F(StoThdTest, TaskFail_BindsWorkerBackToOwnSlot) {
  StoThdScope self;
  thd_take_trans(self.get(), my_node_id);
  TransCtl *own = self.sto()->own_trans;
  TransCtl *other = take_trans_ctl(my_node_id);
  ASSERT_EQ(bind_trans(other), 0);
  ASSERT_TRUE(in_slot(other, self.get()));
  // Through the thread manager, as a worker after a failed task.
  run_task_fail_hook(self.get());
  EXPECT_EQ(self.sto()->curr_trans, own);
  EXPECT_TRUE(in_slot(own, self.get()));
  EXPECT_FALSE(in_slot(other, self.get()));
  // Already bound to its own slot: nothing changes.
  run_task_fail_hook(self.get());
  EXPECT_EQ(self.sto()->curr_trans, own);
  EXPECT_EQ(self.sto()->tr_next, nullptr) << "listed once";
  give_trans_ctl(other);
  thd_give_trans(self.get());
}

TEST_F(StoThdTest, BindTrans_MovesThreadBetweenSlotLists) {
  StoThdScope self;
  thd_take_trans(self.get(), 1);
  StoThdScope other;  // made current last; switch back below
  thd_take_trans(other.get(), 1);
  curr_thd = self.get();
  TransCtl *own = self.sto()->own_trans, *theirs = other.sto()->own_trans;

  EXPECT_EQ(bind_trans(own), -8);
  EXPECT_TRUE(in_slot(own, self.get()));
  EXPECT_EQ(bind_trans(theirs), 0);
  EXPECT_EQ(self.sto()->curr_trans, theirs);
  EXPECT_FALSE(in_slot(own, self.get()));
  EXPECT_TRUE(in_slot(theirs, self.get()));
  EXPECT_TRUE(in_slot(theirs, other.get()));
  EXPECT_EQ(bind_trans(theirs), -8);
  EXPECT_EQ(bind_trans(own), 0);
  EXPECT_TRUE(in_slot(own, self.get()));
  EXPECT_FALSE(in_slot(theirs, self.get()));
  EXPECT_TRUE(in_slot(theirs, other.get()));

  curr_thd = other.get();
  thd_give_trans(other.get());
  curr_thd = self.get();
  thd_give_trans(self.get());
}

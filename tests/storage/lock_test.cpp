// The local lock manager: the mode tables through grants and conversions,
// queueing order, timed waits and their errors, wait_unlock, the global
// hand-over, and the release of owners left on a pooled record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "runtime/thd_wait.h"
#include "storage/btree/btlet.h"
#include "storage/heap/heap_int.h"
#include "storage/svc_if.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock_share.h"
#include "txn_env.h"

using namespace txn_test;

namespace {

TxOpts locks_only() {
  TxOpts o;
  o.trans = o.pclock = o.txlog = o.redo = false;
  return o;
}

const char *const NAMES[] = {"-", "S", "X", "IS", "IX", "SIX"};

// The mode the current transaction holds on id, 0 none.
int held_mode(uint64_t id) {
  LockOwner *o = trans_get_owner(id);
  return o ? ::held_mode(o) : 0;
}

// Is id's item gone from its bucket.
bool item_gone(uint64_t id) {
  StripeLock g(lock_bucket_of(id));
  return find_lock_item(lock_bucket_of(id), id) == nullptr;
}

// The record's first lock owner.
LockOwner *first_owner(TransCtl *t) {
  MutexLock g(trans_op_mutex(t));
  return t->owner_list.first;
}

}  // namespace

// All 25 pairs: a second transaction asks with no wait beside a hold.
TEST(LockTest, Compatibility_AllModePairs) {
  TxEnv env(locks_only());
  // held \ requested: S X IS IX SIX
  const int expect[5][5] = {
      {1, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, {1, 0, 1, 1, 1}, {0, 0, 1, 1, 0}, {0, 0, 1, 0, 0},
  };
  TxWorker a, b;
  uint64_t id = 0x1000;
  for (int h = 1; h <= 5; ++h) {
    for (int r = 1; r <= 5; ++r, ++id) {
      ASSERT_EQ(a.run([&] { return lock(id, (LockT)h, 0); }), 1);
      int got = b.run([&] { return lock(id, (LockT)r, 0); });
      EXPECT_EQ(got, expect[h - 1][r - 1] ? 1 : 0) << NAMES[h] << " held, " << NAMES[r] << " asked";
      b.run([&] { unlock(id, (LockT)r); });
      a.run([&] { unlock(id, (LockT)h); });
      EXPECT_TRUE(item_gone(id)) << "item freed " << id;
    }
  }
}

// All 25 conversions of a sole holder: result 3 and the merged mode.
TEST(LockTest, Conversion_SoleHolderTakesMergedMode) {
  TxEnv env(locks_only());
  const int merged[5][5] = {
      {LOCK_S, LOCK_X, LOCK_S, LOCK_SIX, LOCK_SIX}, {LOCK_X, LOCK_X, LOCK_X, LOCK_X, LOCK_X},
      {LOCK_S, LOCK_X, LOCK_IS, LOCK_IX, LOCK_SIX}, {LOCK_SIX, LOCK_X, LOCK_IX, LOCK_IX, LOCK_SIX},
      {LOCK_SIX, LOCK_X, LOCK_SIX, LOCK_SIX, LOCK_SIX},
  };
  uint64_t id = 0x2000;
  for (int h = 1; h <= 5; ++h) {
    for (int r = 1; r <= 5; ++r, ++id) {
      ASSERT_EQ(lock(id, (LockT)h, 0), 1);
      EXPECT_EQ(lock(id, (LockT)r, 0), 3) << NAMES[h] << " + " << NAMES[r];
      EXPECT_EQ(held_mode(id), merged[h - 1][r - 1]) << NAMES[h] << " + " << NAMES[r];
      unlock(id, LOCK_S);
    }
  }
  // Covered requests do not change the hold; mode 0 is granted at once.
  ASSERT_EQ(lock(0x3000, LOCK_S, 0), 1);
  EXPECT_EQ(lock(0x3000, LOCK_IS, 0), 3);
  EXPECT_EQ(held_mode(0x3000), LOCK_S);
  EXPECT_EQ(lock(0x3000, LOCK_NONE, 0), 1);
  unlock(0x3000, LOCK_NONE);
  EXPECT_EQ(held_mode(0x3000), LOCK_S) << "mode 0 releases nothing";
  unlock(0x3000, LOCK_S);
}

// A waiting conversion keeps its S: a second converter would wait for it
// while it waits for the second's S, a deadlock whose later party is the
// victim (error 32, level 5) and keeps its S until it rolls back.
TEST(LockTest, Conversion_WaitKeepsHoldSecondConverterIsVictim) {
  TxEnv env(locks_only());
  const uint64_t id = 0x4000;
  for (int holders : {3, 2}) {
    SCOPED_TRACE(holders);
    TxWorker t1, t2, t3;
    std::vector<TxWorker *> ts = {&t1, &t2, &t3};
    ts.resize((size_t)holders);
    for (TxWorker *t : ts) ASSERT_EQ(t->run([&] { return lock(id, LOCK_S, 0); }), 1);
    auto f1 = t1.start([&] { return lock(id, LOCK_X, -1); });
    ASSERT_TRUE(wait_for([&] { return t1.thd()->wait_state == 6; }));
    int deadlocks = dead_lock_n;
    auto e = t2.run([&] { return TX_ERR(lock(id, LOCK_X, -1)); });
    EXPECT_EQ(e, std::make_pair(5, 32));
    EXPECT_EQ(dead_lock_n, deadlocks + 1);
    EXPECT_EQ(t2.run([&] { return held_mode(id); }), LOCK_S);
    EXPECT_TRUE(blocked(f1));
    for (TxWorker *t : ts) {
      if (t == &t1) continue;
      EXPECT_TRUE(blocked(f1, 10));
      t->run([&] { unlock(id, LOCK_S); });
    }
    EXPECT_EQ(f1.get(), 7);
    EXPECT_EQ(t1.run([&] { return held_mode(id); }), LOCK_X);
    t1.run([&] { unlock(id, LOCK_X); });
    EXPECT_TRUE(item_gone(id));
  }
  {
    // The kept hold takes the merged mode: IX asking S becomes SIX, never
    // a bare S that would drop the IX it still needs.
    TxWorker t1, t2;
    ASSERT_EQ(t1.run([&] { return lock(id, LOCK_IX, 0); }), 1);
    ASSERT_EQ(t2.run([&] { return lock(id, LOCK_IX, 0); }), 1);
    auto f1 = t1.start([&] { return lock(id, LOCK_S, -1); });
    ASSERT_TRUE(wait_for([&] { return t1.thd()->wait_state == 6; }));
    t2.run([&] { unlock(id, LOCK_IX); });
    EXPECT_EQ(f1.get(), 7);
    EXPECT_EQ(t1.run([&] { return held_mode(id); }), LOCK_SIX);
    EXPECT_EQ(t2.run([&] { return lock(id, LOCK_IS, 0); }), 1);
    EXPECT_EQ(t2.run([&] { return lock(id, LOCK_IX, 0); }), 0);
    t2.run([&] { unlock(id, LOCK_IS); });
    t1.run([&] { unlock(id, LOCK_SIX); });
  }
}

// The read-then-write pattern under contention: each round reads a counter
// under S, converts to X and writes it back one higher; a deadlock victim
// rolls back (releases) and tries again. Every round that finished must be
// in the counter.
TEST(LockTest, Conversion_HammerLosesNoUpdate) {
  TxEnv env(locks_only());
  const uint64_t id = 0xC000;
  constexpr int THREADS = 8, ROUNDS = 300;
  int counter = 0;   // guarded by the lock on id
  std::atomic<int> victims{0};
  std::vector<std::unique_ptr<TxWorker>> ws;
  std::vector<std::future<int>> fs;
  for (int i = 0; i < THREADS; ++i) ws.push_back(std::make_unique<TxWorker>());
  for (auto &w : ws) {
    fs.push_back(w->start([&] {
      int done = 0;
      while (done < ROUNDS) {
        TransCtl *t = sto_thd(curr_thd)->curr_trans;
        auto e = TX_ERR({
          lock(id, LOCK_S, -1);
          int seen = counter;
          lock(id, LOCK_X, -1);
          counter = seen + 1;
        });
        free_trans_locks(t);
        if (e.second == 0)
          ++done;
        else if (e == std::make_pair(5, 32))
          victims.fetch_add(1, std::memory_order_relaxed);
        else
          return -e.second;
      }
      return done;
    }));
  }
  int done = 0;
  for (auto &f : fs) done += f.get();
  EXPECT_EQ(done, THREADS * ROUNDS);
  EXPECT_EQ(counter, done) << "lost updates; " << victims.load() << " deadlock victims";
  EXPECT_TRUE(item_gone(id));
  EXPECT_EQ(lock_wait_n, 0);
}

TEST(LockTest, Queue_NewRequestsNeverOvertakeConversionsDo) {
  TxEnv env(locks_only());
  const uint64_t id = 0x5000;
  TxWorker t1, t2, t3;
  ASSERT_EQ(t1.run([&] { return lock(id, LOCK_IS, 0); }), 1);
  ASSERT_EQ(t3.run([&] { return lock(id, LOCK_IS, 0); }), 1);
  auto f2 = t2.start([&] { return lock(id, LOCK_X, -1); });
  ASSERT_TRUE(wait_for([&] { return t2.thd()->wait_state == 6; }));
  // A compatible conversion does not wait behind the queued X.
  EXPECT_EQ(t1.run([&] { return lock(id, LOCK_IX, 0); }), 3);
  // A compatible new request does: not with wait 0, and behind X otherwise.
  TxWorker t4;
  EXPECT_EQ(t4.run([&] { return lock(id, LOCK_IS, 0); }), 0);
  auto f4 = t4.start([&] { return lock(id, LOCK_IS, -1); });
  ASSERT_TRUE(wait_for([&] { return t4.thd()->wait_state == 6; }));
  // A conversion that cannot be granted with wait 0 keeps its former mode.
  EXPECT_EQ(t3.run([&] { return lock(id, LOCK_S, 0); }), 0);
  EXPECT_EQ(t3.run([&] { return held_mode(id); }), LOCK_IS);
  t1.run([&] { unlock(id, LOCK_IX); });
  t3.run([&] { unlock(id, LOCK_IS); });
  EXPECT_EQ(f2.get(), 5);
  EXPECT_TRUE(blocked(f4));
  t2.run([&] { unlock(id, LOCK_X); });
  EXPECT_EQ(f4.get(), 5);
  t4.run([&] { unlock(id, LOCK_IS); });
}

TEST(LockTest, TimedWait_NewReturns0ConversionRaises33) {
  TxEnv env(locks_only());
  const uint64_t id = 0x6000;
  TxWorker a, b;
  ASSERT_EQ(a.run([&] { return lock(id, LOCK_S, 0); }), 1);
  // The deadline is on the steady clock and waited out in full: a wait
  // on the wall clock once gave up 0.11 ms early.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(b.run([&] { return lock(id, LOCK_X, 60); }), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
  EXPECT_EQ(b.thd()->wait_state, 1);
  EXPECT_EQ(sto_thd(b.thd())->wait_litem, nullptr);
  // A conversion that runs out keeps its former hold until its
  // transaction rolls back: error 33, level 5.
  ASSERT_EQ(b.run([&] { return lock(id, LOCK_S, 0); }), 1);
  auto e = b.run([&] { return TX_ERR(lock(id, LOCK_X, 40)); });
  EXPECT_EQ(e, std::make_pair(5, 33));
  EXPECT_EQ(b.run([&] { return held_mode(id); }), LOCK_S);
  b.run([&] { unlock(id, LOCK_S); });
  // The queue is empty again: a new X after the holder leaves is immediate.
  a.run([&] { unlock(id, LOCK_S); });
  EXPECT_EQ(b.run([&] { return lock(id, LOCK_X, 0); }), 1);
  // A timed waiter granted before its time runs out gets 5.
  auto fa = a.start([&] { return lock(id, LOCK_S, 5000); });
  ASSERT_TRUE(wait_for([&] { return a.thd()->wait_state == 7; }));
  b.run([&] { unlock(id, LOCK_X); });
  EXPECT_EQ(fa.get(), 5);
  a.run([&] { unlock(id, LOCK_S); });
  EXPECT_EQ(lock_wait_n, 0);
}

// A post left on the waiter's semaphore by an earlier wait neither passes
// for the grant of an untimed wait nor ends a timed one before its time.
TEST(LockTest, Wait_LeftOverPostIsNotAGrant) {
  TxEnv env(locks_only());
  const uint64_t id = 0x6800;
  TxWorker a, b;
  ASSERT_EQ(a.run([&] { return lock(id, LOCK_X, 0); }), 1);
  auto fb = b.start([&] {
    thd_wake(curr_thd);
    return lock(id, LOCK_S, -1);
  });
  ASSERT_TRUE(wait_for([&] { return b.thd()->wait_state == 6; }));
  EXPECT_EQ(fb.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  a.run([&] { unlock(id, LOCK_X); });
  EXPECT_EQ(fb.get(), 5);
  EXPECT_EQ(b.run([&] { return held_mode(id); }), LOCK_S);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(a.run([&] {
    thd_wake(curr_thd);
    return lock(id, LOCK_X, 80);
  }), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(80));
  b.run([&] { unlock(id, LOCK_S); });
}

TEST(LockTest, WaitUnlock_OwnAndOthersHolds) {
  TxEnv env(locks_only());
  const uint64_t id = 0x7000;
  TxWorker a, b;
  EXPECT_EQ(a.run([&] { return wait_unlock(id, 0); }), 1) << "not locked";
  ASSERT_EQ(a.run([&] { return lock(id, LOCK_S, 0); }), 1);
  EXPECT_EQ(a.run([&] { return wait_unlock(id, -1); }), 1) << "own hold";
  EXPECT_EQ(b.run([&] { return wait_unlock(id, 0); }), 0);
  EXPECT_EQ(b.run([&] { return wait_unlock(id, 30); }), 0);
  auto fb = b.start([&] { return wait_unlock(id, -1); });
  ASSERT_TRUE(wait_for([&] { return b.thd()->wait_state == 8; }));
  a.run([&] { unlock(id, LOCK_S); });
  EXPECT_EQ(fb.get(), -1);
  EXPECT_EQ(b.run([&] { return held_mode(id); }), 0) << "wait_unlock takes nothing";
  EXPECT_TRUE(item_gone(id));
}

TEST(LockTest, Degrade_WakesWaitersThatNowFit) {
  TxEnv env(locks_only());
  const uint64_t id = 0x8000;
  TxWorker a, b;
  ASSERT_EQ(a.run([&] { return lock(id, LOCK_X, 0); }), 1);
  auto fb = b.start([&] { return lock(id, LOCK_S, -1); });
  ASSERT_TRUE(wait_for([&] { return b.thd()->wait_state == 6; }));
  a.run([&] { degrade_lock(id, LOCK_S); });
  EXPECT_EQ(fb.get(), 5);
  EXPECT_EQ(a.run([&] { return held_mode(id); }), LOCK_S);
  a.run([&] { unlock(id, LOCK_S); });
  b.run([&] { unlock(id, LOCK_S); });
}

// Killed (101) and deadlock-victim (102) codes end waits with errors 1 / 32.
TEST(LockTest, CancelCode_KilledAndVictim) {
  TxEnv env(locks_only());
  const uint64_t id = 0x9000;
  TxWorker a, b;
  sto_thd(b.thd())->cancel_code = 101;
  EXPECT_EQ(b.run([&] { return TX_ERR(lock(id, LOCK_S, 0)); }), std::make_pair(4, 1));
  EXPECT_EQ(sto_thd(b.thd())->cancel_code, 0);
  sto_thd(b.thd())->cancel_code = 101;
  EXPECT_EQ(b.run([&] { return TX_ERR(wait_unlock(id, 0)); }), std::make_pair(4, 1));
  ASSERT_EQ(a.run([&] { return lock(id, LOCK_X, 0); }), 1);
  // A victim is taken out of the queue by the checker, then posted.
  auto fb = b.start([&] { return TX_ERR(lock(id, LOCK_X, -1)); });
  ASSERT_TRUE(wait_for([&] { return b.thd()->wait_state == 6; }));
  {
    StripeLock g(lock_bucket_of(id));
    unlink_lock_waiter(sto_thd(b.thd())->wait_litem, b.thd());
    sto_thd(b.thd())->wait_litem = nullptr;
    sto_thd(b.thd())->cancel_code = 102;
  }
  sem_post(&b.thd()->sem);
  EXPECT_EQ(fb.get(), std::make_pair(5, 32));
  a.run([&] { unlock(id, LOCK_X); });
}

// Strict first-in first-out over many threads asking for X.
TEST(LockTest, Fifo_ManyThreadsGrantedInQueueOrder) {
  TxEnv env(locks_only());
  const uint64_t id = 0xA000;
  constexpr int N = 24;
  TxWorker holder;
  ASSERT_EQ(holder.run([&] { return lock(id, LOCK_X, 0); }), 1);
  std::vector<std::unique_ptr<TxWorker>> ws;
  std::mutex m;
  std::vector<int> order;
  std::vector<std::future<int>> fs;
  for (int i = 0; i < N; ++i) {
    ws.push_back(std::make_unique<TxWorker>());
    TxWorker *w = ws.back().get();
    fs.push_back(w->start([&, i] {
      int r = lock(id, (i % 3) ? LOCK_X : LOCK_S, -1);
      {
        std::lock_guard<std::mutex> g(m);
        order.push_back(i);
      }
      unlock(id, LOCK_X);
      return r;
    }));
    ASSERT_TRUE(wait_for([&] { return w->thd()->wait_state == 6; })) << i;
  }
  EXPECT_EQ(lock_wait_n, N);
  holder.run([&] { unlock(id, LOCK_X); });
  for (auto &f : fs) EXPECT_EQ(f.get(), 5);
  std::vector<int> want(N);
  for (int i = 0; i < N; ++i) want[i] = i;
  EXPECT_EQ(order, want);
  EXPECT_EQ(lock_wait_n, 0);
}

// Ids with bit 59 go to the global manager; without one it is a local lock
// of the same id.
TEST(LockTest, GlobalBit_UnlockHandsOver) {
  TxEnv env(locks_only());
  static std::vector<uint64_t> seen;
  seen.clear();
  GLockIf fake = {nullptr, [](uint64_t id, LockT) { seen.push_back(id); }, nullptr, nullptr};
  set_glock_if(fake);
  unlock(0x1234 | LOCK_GLOBAL_BIT, LOCK_X);
  set_glock_if({nullptr, nullptr, nullptr, nullptr});
  EXPECT_EQ(seen, std::vector<uint64_t>{0x1234 | LOCK_GLOBAL_BIT});
  // Local-only: glock is the local lock of id | bit 59.
  TxWorker a, b;
  ASSERT_EQ(a.run([] { return glock(0x55, LOCK_X, 0); }), 1);
  EXPECT_EQ(b.run([] { return glock(0x55, LOCK_S, 0); }), 0);
  EXPECT_EQ(b.run([] { return lock(0x55, LOCK_S, 0); }), 1) << "a different id";
  a.run([] { free_trans_locks(sto_thd(curr_thd)->curr_trans); });
  EXPECT_EQ(b.run([] { return glock(0x55, LOCK_S, 0); }), 1);
  b.run([] { free_trans_locks(sto_thd(curr_thd)->curr_trans); });
}

// A record given back to the pool with holds left gets them released (and
// traced) when it is taken again.
TEST(LockTest, PoolReuse_ReleasesLeftoverOwners) {
  TxEnv env(locks_only());
  // Started first so that its own record is not the one given back below.
  TxWorker other;
  TransCtl *t = take_trans_ctl(my_node_id);
  ASSERT_EQ(bind_trans(t), 0);
  ASSERT_EQ(lock(0xB1, LOCK_X, 0), 1);
  ASSERT_EQ(lock(0xB2, LOCK_S, 0), 1);
  bind_trans(sto_thd(env.thd())->own_trans);
  give_trans_ctl(t);
  EXPECT_EQ(other.run([] { return lock(0xB1, LOCK_S, 0); }), 0);
  TransCtl *again = nullptr;
  while (again != t) {
    again = take_trans_ctl(my_node_id);
    if (again != t) give_trans_ctl(again);
  }
  EXPECT_EQ(first_owner(t), nullptr);
  EXPECT_EQ(other.run([] { return lock(0xB1, LOCK_X, 0); }), 1);
  std::string tr = trace_log();
  EXPECT_NE(tr.find("lock_owner_list not null on creating"), std::string::npos) << tr;
  EXPECT_NE(tr.find("lockid:178 unlock on creating"), std::string::npos) << tr;
  give_trans_ctl(t);
  other.run([] { free_trans_locks(sto_thd(curr_thd)->curr_trans); });
}

// A thread ending with locks on its own record: the pool hears of them
// (traced on deleting) and the record's owners stay for the next taker.
TEST(LockTest, ThreadEnd_LeftOwnersTraced) {
  TxEnv env(locks_only());
  TransCtl *t = take_trans_ctl(my_node_id);
  ASSERT_EQ(bind_trans(t), 0);
  ASSERT_EQ(lock(0xC1, LOCK_IX, 0), 1);
  bind_trans(sto_thd(env.thd())->own_trans);
  EXPECT_TRUE(trans_left_owners(t));
  EXPECT_NE(first_owner(t), nullptr);
  std::string tr = trace_log();
  EXPECT_NE(tr.find("type:4,lockid:193 lock_owner_list not null on deleting"), std::string::npos) << tr;
  ASSERT_EQ(bind_trans(t), 0);
  free_trans_locks(t);
  bind_trans(sto_thd(env.thd())->own_trans);
  EXPECT_FALSE(trans_left_owners(t));
  give_trans_ctl(t);
}

// A call-scoped store lock beside a hold the transaction keeps (a
// writer's store lock IX) gives back only what it added: unlock releases
// the whole hold, which once let a check's IS or a split's X drop the
// writer's IX and let others past it (an exclusive lock released early
// too).
TEST(LockTest, ScopedStoreLocks_GiveBackOnlyWhatTheyAdded) {
  TxEnv env(locks_only());
  const uint32_t sto = 0x77;
  const uint64_t id = LOCK_KIND_STORE | sto, fresh = LOCK_KIND_STORE | 0x78;
  TxWorker a, b;
  a.run([&] { HeapLock kept(id, LOCK_IX, true); });
  ASSERT_EQ(a.run([&] { return held_mode(id); }), LOCK_IX);
  enum Kind { kHeap, kBt, kSto };
  struct Case {
    const char *what;
    int mode;
    Kind kind;
    int during;
  } cases[] = {
      {"IS under IX", LOCK_IS, kHeap, LOCK_IX},
      {"IX again", LOCK_IX, kHeap, LOCK_IX},
      {"X for the call", LOCK_X, kHeap, LOCK_X},
      {"B-tree S for the call", LOCK_S, kBt, LOCK_SIX},
      {"B-tree X for the call", LOCK_X, kBt, LOCK_X},
      {"X released early", LOCK_X, kSto, LOCK_X},
  };
  for (const Case &c : cases) {
    int during = a.run([&] {
      if (c.kind == kBt) {
        BtStoreLock l(sto, c.mode);
        return held_mode(id);
      }
      if (c.kind == kSto) {
        StoLock l(id);
        int m = held_mode(id);
        l.release();
        return m;
      }
      HeapLock l(id, c.mode, false);
      return held_mode(id);
    });
    EXPECT_EQ(during, c.during) << c.what;
    EXPECT_EQ(a.run([&] { return held_mode(id); }), LOCK_IX) << c.what << ": the kept hold after";
    int other = b.run([&] { return lock(id, LOCK_X, 0); });
    if (other) b.run([&] { unlock(id, LOCK_X); });
    EXPECT_EQ(other, 0) << c.what << ": another's X still waits";
  }
  // A lock the transaction did not hold goes at the scope's end.
  a.run([&] { HeapLock l(fresh, LOCK_X, false); });
  EXPECT_EQ(a.run([&] { return held_mode(fresh); }), 0);
  EXPECT_EQ(b.run([&] { return lock(fresh, LOCK_X, 0); }), 1);
  b.run([&] { unlock(fresh, LOCK_X); });
  a.run([&] { unlock(id, LOCK_IX); });
  EXPECT_TRUE(item_gone(id));
}

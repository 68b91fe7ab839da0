// Transaction ids and registries: id allocation and the oldest active id,
// the bitmap wrap skip, lookups, the first redo position of a transaction,
// the commit clock recorded at its end, the stubs returned at reset and
// the binding of a thread to a record.
#include <vector>

#include <gtest/gtest.h>

#include "storage/log/xrec.h"
#include "tests/storage/trans_pool_check.h"
#include "txn_env.h"

using namespace txn_test;

namespace {

// A transaction in a fresh pool record bound to the calling thread.
struct Tx {
  TransCtl *t;
  explicit Tx(bool read_only = true) : t(take_trans_ctl(my_node_id)) {
    bind_trans(t);
    init_trans(t, read_only);
  }
  void end() {
    if (t->active) {
      bind_trans(t);
      clean_trans(t);
    }
  }
  ~Tx() {
    end();
    bind_trans(sto_thd(curr_thd)->own_trans);
    give_trans_ctl(t);
  }
};

// A record's lists, read under its operation lock.
TransStub *participants_of(TransCtl *t) {
  MutexLock g(trans_op_mutex(t));
  return t->participants;
}
Thd *thd_list_of(TransCtl *t) {
  MutexLock g(trans_op_mutex(t));
  return t->thd_list;
}

}  // namespace

TEST(TransTest, Ids_MinActiveAndCount) {
  TxEnv env;
  g_ctl_var.trans_id = 100;
  EXPECT_EQ(min_act_trans_id, 0u);
  {
    Tx a;
    EXPECT_EQ(a.t->tid, 100u);
    EXPECT_EQ(g_ctl_var.trans_id, 101);
    EXPECT_EQ(min_act_trans_id, 100u) << "the first transaction";
    EXPECT_EQ(a.t->start_min_tid, 100u);
    EXPECT_TRUE(trans_id_active(100));
    Tx b;
    EXPECT_EQ(b.t->tid, 101u);
    EXPECT_EQ(b.t->start_min_tid, 100u);
    EXPECT_EQ(act_trans_num, 2);
    EXPECT_EQ(get_trans_ctl(101), b.t);
    a.end();
    EXPECT_EQ(min_act_trans_id, 101u);
    EXPECT_FALSE(trans_id_active(100));
    EXPECT_EQ(get_trans_ctl(100), nullptr);
  }
  // No transaction left: the next id to hand out, and a count of 0.
  EXPECT_EQ(min_act_trans_id, 102u);
  EXPECT_EQ(act_trans_num, 0);
  MutexLock g(trans_act_lock);
  EXPECT_EQ(active_trans_list.first, nullptr);
  EXPECT_EQ(main_trans_list.first, nullptr);
}

namespace {

std::atomic<int> ctl_syncs{0};
std::atomic<bool> ctl_sync_fails{false};
int ctl_fd_sync(int fd) {
  char link[64], path[512];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = 0;
  if (strstr(path, "ZAMO.CTL")) {
    ++ctl_syncs;
    if (ctl_sync_fails) {
      errno = EIO;
      return -1;
    }
  }
  return sys_file_ops.fdatasync(fd);
}

int64_t trans_id_on_disk() {
  std::string h = read_file("XHOME/CATA/ZAMO.CTL");
  int64_t v = 0;
  if (h.size() >= 40) memcpy(&v, h.data() + 32, 8);
  return v;
}

}  // namespace

// Ids are reserved on the control file ahead of those handed out, a batch
// a save: every id handed out lies below the TRANS_ID on disk (so a restart
// after a kill or a power cut never hands it out again), and a run of
// read-only transactions costs a few syncs, not one per few hundred ids.
// With the redo writer its passes save the next batch; without it the
// thread that reaches the saved id saves in place. A save that fails
// raises and hands out no id.
TEST(TransTest, Ids_ReservedOnDiskAheadInBatches) {
  for (bool redo : {false, true}) {
    SCOPED_TRACE(redo ? "with the redo writer" : "without it");
    TxOpts o;
    o.redo = redo;
    TxEnv env(o);
    ctl_syncs = 0;
    ctl_sync_fails = false;
    file_ops.fdatasync = ctl_fd_sync;
    const int n = 3 * 8192 + 100;
    int below = 0;
    for (int i = 0; i < n; ++i) {
      Tx a;
      below += (int64_t)a.t->tid < trans_id_on_disk();
    }
    EXPECT_EQ(below, n) << "ids handed out beyond the TRANS_ID on disk";
    EXPECT_LE(ctl_syncs.load(), 12) << "syncs of the control file for " << n << " ids";
    EXPECT_GE(ctl_syncs.load(), 3);

    // The disk fails: the thread that catches up raises, nothing started.
    ctl_sync_fails = true;
    TransCtl *t = sto_thd(curr_thd)->own_trans;
    int raised = 0;
    for (int i = 0; i < 2 * 8192 && !raised; ++i) {
      const int64_t next = g_ctl_var.trans_id;
      ErrPair e = TX_ERR(init_trans(t, true));
      if (e.second) {
        ++raised;
        EXPECT_EQ(e.second, ERR_DISK_SPACE);
        EXPECT_FALSE(t->active);
        EXPECT_EQ(act_trans_num, 0);
        EXPECT_EQ(g_ctl_var.trans_id, next) << "no id handed out";
      } else {
        EXPECT_LT((int64_t)t->tid, trans_id_on_disk());
        clean_trans(t);
      }
    }
    EXPECT_EQ(raised, 1) << "a failed save stops the ids at the disk's TRANS_ID";
    ctl_sync_fails = false;
    TX_OK(init_trans(t, true));
    EXPECT_LT((int64_t)t->tid, trans_id_on_disk());
    clean_trans(t);
    file_ops.fdatasync = sys_file_ops.fdatasync;
  }
}

TEST(TransTest, Bitmap_WrapSkipsStillActiveIds) {
  TxEnv env;
  g_ctl_var.trans_id = 5;
  Tx a, b;   // ids 5 and 6 stay active
  g_ctl_var.trans_id = 5 + 8388608;
  Tx c;
  EXPECT_EQ(c.t->tid, 5u + 8388608 + 2) << "ids 8388613 and 8388614 share bits with 5 and 6";
  EXPECT_EQ(g_ctl_var.trans_id, 5 + 8388608 + 3);
  EXPECT_NE(trace_log().find("the active trans bitmap is wrapped prev trans:8388613 curr trans:8388615 skip num:2"),
            std::string::npos)
      << trace_log();
  // Within 1,048,576 of the oldest id a set bit is not taken as a wrap.
  Tx d;
  EXPECT_EQ(d.t->tid, 5u + 8388608 + 3);
}

TEST(TransTest, Lookups_RootInfoAndMainClock) {
  TxEnv env;
  g_ctl_var.trans_id = 40;
  Tx a(false);
  a.t->sp_level = 2;
  a.t->cmd_no = 7;
  a.t->iso_level = 3;
  uint64_t tid = 40;
  int sp = -1, iso = -1;
  unsigned cmd = 99;
  EXPECT_EQ(get_org_trans_info(tid, sp, cmd, iso), my_node_id);
  EXPECT_EQ(tid, 40u);
  EXPECT_EQ(sp, 2);
  EXPECT_EQ(cmd, 7u);
  EXPECT_EQ(iso, 3);
  tid = 41;
  sp = iso = -1;
  EXPECT_EQ(get_org_trans_info(tid, sp, cmd, iso), 0);
  EXPECT_EQ(tid, 41u);
  EXPECT_EQ(sp, -1) << "outputs untouched";
  // The root's begin clock comes from the pseudo clock.
  EXPECT_NE(a.t->begin_clock, 0u);
  EXPECT_EQ(a.t->cmd_clock, a.t->begin_clock);
  EXPECT_EQ(get_min_main_trans_clock(), a.t->begin_clock);
  // A main transaction without its clock yet: 21 looks, 20 sleeps of 10 ms
  // between them (each at least 10 ms on the steady clock).
  uint64_t keep = a.t->begin_clock;
  a.t->begin_clock = 0;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(get_min_main_trans_clock(), 0u);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  a.t->begin_clock = keep;
  EXPECT_EQ(get_min_check_tid(), a.t->check_tid);
  EXPECT_EQ(prepare_proxy_trans(a.t), 1);
  EXPECT_EQ(a.t->state, 2);
}

// Mend: first_xpos is the position of the transaction's first redo record,
// so the oldest position still needed is known; readers hold nothing back.
TEST(TransTest, FirstXpos_SetByBeginRecord) {
  TxEnv env;
  long start = 0;
  EXPECT_EQ(get_trans_min_xpos(start), -1);
  Tx r;   // read-only: no begin record
  EXPECT_EQ(r.t->first_xpos, 0u);
  EXPECT_EQ(get_trans_min_xpos(start), -1);
  uint8_t pad[100] = {};
  pad[0] = 18;
  reg_redo_item(pad, sizeof pad);
  Tx w(false);
  ASSERT_GT(w.t->first_xpos, 0u);
  EXPECT_EQ(get_trans_min_xpos(start), (long)w.t->first_xpos);
  EXPECT_EQ(start, w.t->start_time);
  // The begin record: kind 79, root and ids.
  flush_redo_log(0);
  uint64_t pos = w.t->first_xpos;
  uint16_t len = 0;
  uint8_t *body = read_x(1, pos, &len);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(len, XBEGIN_LEN);
  EXPECT_EQ(xkind(body), XK_BEGIN_TRANS);
  EXPECT_EQ(xrd16(body, 24), (uint16_t)my_node_id);
  EXPECT_EQ(xrd64(body, 32), w.t->tid);
  EXPECT_EQ(xrd64(body, 40), w.t->tid);
  EXPECT_NEAR((double)(int64_t)xrd64(body, 16), (double)local_time_us(), 5e6);
  // Its own lock is held X.
  TxWorker other;
  EXPECT_EQ(other.run([&] { return lock(trans_own_lock_id(w.t->tid), LOCK_S, 0); }), 0);
  uint64_t wt = w.t->tid;
  w.end();
  EXPECT_EQ(w.t->first_xpos, 0u) << "reset for the record's next transaction";
  EXPECT_EQ(other.run([&] { return lock(trans_own_lock_id(wt), LOCK_S, 0); }), 1) << "released at the end";
  other.run([] { free_trans_locks(sto_thd(curr_thd)->curr_trans); });
}

TEST(TransTest, Inactive_RecordsCommitClockAndResets) {
  TxEnv env;
  g_ctl_var.trans_id = 777;
  {
    Tx a;
    a.t->commit_clock = 0xABCDEF00;
    TransStub *s = alloc_trans_stub();
    s->node = 3;
    {
      MutexLock g(trans_op_mutex(a.t));
      a.t->participants = s;
    }
    a.end();
    EXPECT_EQ(a.t->tid, 0u);
    EXPECT_EQ(participants_of(a.t), nullptr);
    EXPECT_EQ(a.t->no_write, 1);
    EXPECT_EQ(alloc_trans_stub(), s) << "stub back in the pool";
  }
  uint64_t clock = 1;
  get_trans_commit_clock(777, clock);
  EXPECT_EQ(clock, 0xABCDEF00u);
  Tx b;   // ended without a commit clock: recorded as 0
  uint64_t tid = b.t->tid;
  b.end();
  clock = 1;
  get_trans_commit_clock(tid, clock);
  EXPECT_EQ(clock, 0u);
}

// A record taken from the pool is idle as a reset one is: not active and
// nothing written, whether new or handed back dirty by a writing
// transaction that never reached its reset.
TEST(TransTest, PoolRecord_StartsIdleAndUnwritten) {
  TxEnv env;
  TransCtl *fresh = take_trans_ctl(my_node_id);
  EXPECT_EQ(fresh->no_write, 1);
  EXPECT_EQ(fresh->iso_level, 1);
  EXPECT_EQ(fresh->active, 0);
  EXPECT_EQ(fresh->read_only_level, 0);
  fresh->no_write = 0;
  fresh->read_only_level = 1;
  give_trans_ctl(fresh);
  // The pool hands records out oldest first: take until it comes back.
  std::vector<TransCtl *> taken;
  while (taken.size() < 10000 && (taken.empty() || taken.back() != fresh)) taken.push_back(take_trans_ctl(my_node_id));
  ASSERT_EQ(taken.back(), fresh);
  EXPECT_EQ(fresh->no_write, 1);
  EXPECT_EQ(fresh->read_only_level, 0);
  for (TransCtl *t : taken) give_trans_ctl(t);
}

// A worker thread that ends inside its transaction ends it rolled back
// before its record goes back to the pool: pooled while still on the
// active list, the record's links would join the two lists, and the next
// transaction begun would cut the pool short.
TEST(TransTest, WorkerEndingInsideItsTransaction_LeavesThePoolSound) {
  TxEnv env;
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "reading" : "writing");
    ASSERT_EQ(pooled_trans_fault(), "");
    uint64_t tid = 0;
    {
      TxWorker w;
      tid = w.run([&] {
        init_trans(w.trans(), read_only);
        return w.trans()->tid;
      });
    }
    EXPECT_FALSE(trans_id_active(tid));
    EXPECT_EQ(pooled_trans_fault(), "");
    Tx next(false);
    EXPECT_EQ(pooled_trans_fault(), "") << "after the next transaction began";
    uint64_t clock = 0;
    get_trans_commit_clock(tid, clock);
    if (!read_only) {
      EXPECT_EQ(clock, NEVER_COMMIT_CLOCK) << "ended rolled back, never read as committed";
      TxWorker other;
      EXPECT_EQ(other.run([&] { return lock(trans_own_lock_id(tid), LOCK_S, 0); }), 1) << "its own lock released";
    }
  }
}

// bind_trans moves the thread from its current record's thread list to the
// new one; binding to the current record again is refused with -8.
TEST(TransTest, BindTrans_MovesThreadOnce) {
  TxEnv env;
  Thd *thd = curr_thd;
  TransCtl *own = sto_thd(thd)->own_trans;
  ASSERT_EQ(sto_thd(thd)->curr_trans, own);
  EXPECT_EQ(bind_trans(own), -8);
  EXPECT_EQ(thd_list_of(own), thd);
  TransCtl *other = take_trans_ctl(my_node_id);
  EXPECT_EQ(bind_trans(other), 0);
  EXPECT_EQ(sto_thd(thd)->curr_trans, other);
  EXPECT_EQ(thd_list_of(other), thd);
  EXPECT_EQ(thd_list_of(own), nullptr);
  EXPECT_EQ(bind_trans(other), -8);
  EXPECT_EQ(thd_list_of(other), thd);
  EXPECT_EQ(sto_thd(thd)->tr_next, nullptr) << "listed once";
  EXPECT_EQ(bind_trans(own), 0);
  EXPECT_EQ(thd_list_of(other), nullptr);
  give_trans_ctl(other);
}

// A transaction that ends with its bitmap bit already clear is traced and
// its registration still ends.
TEST(TransTest, Inactive_ClearBitTraced) {
  TxEnv env;
  g_ctl_var.trans_id = 8388608 + 83;   // byte 10 of the bitmap, bit 3
  Tx a;
  ASSERT_TRUE(trans_id_active(a.t->tid));
  act_trans_masks[10] = (uint8_t)(act_trans_masks[10] & ~(1u << 3));
  a.end();
  EXPECT_NE(trace_log().find("the active trans bitmap error trans:8388691 byte_no:10 bit_no:3"), std::string::npos)
      << trace_log();
  EXPECT_FALSE(trans_id_active(8388691));
  EXPECT_EQ(act_trans_num, 0);
  EXPECT_EQ(min_act_trans_id, 8388692u);
  EXPECT_EQ(get_trans_ctl(8388691), nullptr);
}

// Mend: ids handed out by read-only transactions leave no redo, so only
// the control file can keep them from being handed out again after a
// crash. It stays less than 500 ids behind, and the next start's rounding
// (to the thousand after next) then lands above every id handed out.
TEST(TransTest, Ids_ControlFileStaysCloseBehind) {
  TxEnv env;
  g_ctl_var.trans_id = 10;
  save_ctl();
  uint64_t last = 0;
  for (int i = 0; i < 2600; ++i) {
    Tx t;
    last = t.t->tid;
    std::string ctl = read_file(env.os("XHOME/CATA/ZAMO.CTL"));
    int64_t on_disk = 0;
    memcpy(&on_disk, ctl.data() + 32, 8);
    ASSERT_LT((int64_t)last - on_disk, 500) << "id " << last;
    uint64_t next_start = ((uint64_t)on_disk + 1000) / 1000 * 1000 + 1000;
    ASSERT_GT(next_start, last);
  }
  EXPECT_EQ(last, 2609u);
}

// The rollback of crash recovery with undo kept in the redo log: only the
// transactions without an end record are xr_undone, newest item first, each
// gets its end record and a commit clock no reader passes; one whose undo
// fails keeps no end record and holds the checkpoint back; the
// skip_boot_rollback setting leaves everything in place. With undo in undo
// spaces the heads still in use are walked newest item first, less those
// of transactions whose end record was replayed; after the rollback every
// finished transaction's head is reset, and a looping head list is walked
// once; the tables' records replay in the order of the changes when two
// threads take heads and units while writing undo.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/log/xrec.h"
#include "storage/recover/xrepair.h"
#include "storage/recover/xrollback.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_visible.h"
#include "storage/txn/txlog.h"
#include "storage/undo/undo.h"
#include "storage/undo/undo_int.h"
#include "txn_env.h"
#include "undo_env.h"

using namespace txn_test;

namespace {

// What the test undo routines saw: (transaction id, value) in call order.
std::vector<std::pair<uint64_t, uint32_t>> xr_undone;
uint64_t fail_tid = 0;

// Test kinds: a whole undo item of kind 113 carrying a value at 36, and a
// row-count record (kind 77, its id at 16) carrying one at 36.
int64_t undo_test_item(const uint8_t *item, uint32_t) {
  uint64_t tid = undo_tid(item);
  if (tid == fail_tid) zm_raise(SYSEX, 24);
  xr_undone.push_back({tid, xrd32(item, 36)});
  return 0;
}
int64_t undo_test_rownum(const uint8_t *rec, uint32_t) {
  xr_undone.push_back({xrd64(rec, 16), 1000 + xrd32(rec, 36)});
  return 0;
}

struct RollbackEnv : TxEnv {
  RollbackEnv() : TxEnv(TxOpts()) {
    init_buff_mgr(1);
    init_buff_io();
    clean_repair();
    clear_never_visible();
    max_repair_tid = 0;
    use_undo_space = 0;
    use_redo_repair = 0;
    use_undo_repair = 0;
    skip_boot_rollback = 0;
    xr_undone.clear();
    fail_tid = 0;
    set_undo_handler(UK_OPEN_OBJ, undo_test_item);
    set_undo_handler(UK_ROW_NUM, undo_test_rownum);
    // The row-count records here change no store: nothing to replay.
    set_redo_handler(UK_ROW_NUM, [](const uint8_t *) { return true; });
    g_ctl_var.trans_id = 1;
  }
  ~RollbackEnv() {
    set_undo_handler(UK_OPEN_OBJ, nullptr);
    set_undo_handler(UK_ROW_NUM, nullptr);
    set_redo_handler(UK_ROW_NUM, nullptr);
    clean_repair();
    clear_never_visible();
    skip_boot_rollback = 0;
  }
};

void xr_begin_rec(uint64_t tid) {
  uint8_t b[XBEGIN_LEN];
  make_xbegin(b, 0, (uint16_t)my_node_id, tid, tid);
  reg_redo_item(b, XBEGIN_LEN);
}
void xr_end_rec(uint64_t tid) {
  uint8_t b[XEND_LEN];
  make_xend(b, (uint16_t)my_node_id, tid, tid);
  reg_redo_item(b, XEND_LEN);
}
void item_rec(uint64_t tid, uint32_t v) {
  uint8_t b[40] = {};
  init_undo_head(b, UK_OPEN_OBJ, tid, 1);
  xwr64(b, UI_PREV, (uint64_t)-1);
  xwr32(b, 36, v);
  reg_redo_item(b, sizeof b);
}
void rownum_rec(uint64_t tid, uint32_t v) {
  uint8_t b[40] = {};
  xwr16(b, 0, UK_ROW_NUM);
  xwr64(b, 16, tid);
  xwr32(b, 36, v);
  reg_redo_item(b, sizeof b);
}

void crash_and_replay() {
  flush_redo_log(0);
  close_redo_log();
  init_redo_mgr();
  open_redo_log(0);
  xlog_rollforward(0, 0);
}

std::vector<uint64_t> xr_uncommitted() {
  std::vector<uint64_t> v;
  Trans t;
  for (int i = 0; repair_uncommit_at(i, &t); ++i) v.push_back(t.tid);
  return v;
}

uint64_t clock_of(uint64_t tid) {
  uint64_t c = 0;
  get_trans_commit_clock(tid, c);
  return c;
}

}  // namespace

TEST(XRollbackTest, RedoKept_UndoesUnfinishedNewestFirst) {
  RollbackEnv env;
  xr_begin_rec(10);
  item_rec(10, 1);
  xr_begin_rec(11);
  item_rec(11, 2);
  item_rec(10, 3);
  rownum_rec(11, 5);
  xr_end_rec(10);          // committed: stays
  item_rec(11, 4);      // 11 never ends
  xr_begin_rec(12);
  item_rec(12, 6);      // 12 never ends
  crash_and_replay();
  ASSERT_EQ(xr_uncommitted(), (std::vector<uint64_t>{11, 12}));
  xlog_rollback();
  std::vector<std::pair<uint64_t, uint32_t>> want = {{12, 6}, {11, 4}, {11, 1005}, {11, 2}};
  EXPECT_EQ(xr_undone, want);
  EXPECT_EQ(repair_uncommit_num(), 0) << "the tables are freed";
  EXPECT_TRUE(trans_never_visible(11));
  EXPECT_TRUE(trans_never_visible(12));
  EXPECT_FALSE(trans_never_visible(10));
  EXPECT_EQ(clock_of(11), NEVER_COMMIT_CLOCK);
  EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)xlog_wrt_pos.load()) << "the checkpoint moves past the rollback";
  // Each rolled-back transaction got its end record: a second crash
  // replaying the whole log finds nothing unfinished.
  xr_undone.clear();
  crash_and_replay();
  EXPECT_TRUE(xr_uncommitted().empty());
  xlog_rollback();
  EXPECT_TRUE(xr_undone.empty());
}

TEST(XRollbackTest, FailedUndo_StaysForTheNextRecovery) {
  RollbackEnv env;
  xr_begin_rec(20);
  item_rec(20, 1);
  xr_begin_rec(21);
  item_rec(21, 2);
  item_rec(20, 3);
  crash_and_replay();
  fail_tid = 20;
  int64_t chkpt = g_ctl_var.chkpt_xpos;
  xlog_rollback();
  EXPECT_EQ(xr_undone, (std::vector<std::pair<uint64_t, uint32_t>>{{21, 2}})) << "20's items are left alone";
  EXPECT_TRUE(trans_never_visible(20)) << "what it left is hidden";
  EXPECT_EQ(g_ctl_var.chkpt_xpos, chkpt) << "the checkpoint stays before its records";
  EXPECT_NE(event_log().find("rollback of transaction 20 failed"), std::string::npos);
  // The next start meets it again, and only it.
  fail_tid = 0;
  xr_undone.clear();
  crash_and_replay();
  EXPECT_EQ(xr_uncommitted(), std::vector<uint64_t>{20});
  xlog_rollback();
  EXPECT_EQ(xr_undone, (std::vector<std::pair<uint64_t, uint32_t>>{{20, 3}, {20, 1}}));
}

// A node joining a running cluster with a proxy whose root node 2 is down:
// the root may have committed it, so the proxy is kept until node 2 is
// back, and then ends as node 2 answers. Never asked while down.
namespace {
int xr_down_polls = 0;   // node 2 reads as down this many more times
int xr_root_answer = 0;
int xr_asked_down = 0;
}  // namespace

TEST(XRollbackTest, ProxyOfADownRoot_WaitsForItsAnswer) {
  struct Case {
    int answer;
    bool undone;
  };
  for (const Case &k : {Case{1, false}, Case{0, true}}) {
    SCOPED_TRACE(k.answer);
    RollbackEnv env;
    const int32_t nodes = max_node_num;
    max_node_num = 2;
    xr_down_polls = 3;
    xr_root_answer = k.answer;
    xr_asked_down = 0;
    RepairClusterIf cif{};
    cif.node_alive = [](uint16_t n) {
      if (n != 2) return false;
      if (xr_down_polls == 0) return true;
      --xr_down_polls;
      return false;
    };
    cif.chk_mtrans_commit = [](uint16_t n, uint64_t) {
      if (n != 2 || xr_down_polls > 0) ++xr_asked_down;
      return xr_root_answer;
    };
    set_repair_cluster_if(cif);
    uint8_t b[XBEGIN_LEN];
    make_xbegin(b, 0, 2, 900, 40);
    reg_redo_item(b, XBEGIN_LEN);
    item_rec(40, 7);
    crash_and_replay();
    xlog_rollback();
    set_repair_cluster_if(RepairClusterIf{});
    max_node_num = nodes;
    EXPECT_EQ(xr_down_polls, 0) << "settled only once the root is back";
    EXPECT_EQ(xr_asked_down, 0);
    EXPECT_EQ(!xr_undone.empty(), k.undone);
    EXPECT_EQ(trans_never_visible(40), k.undone);
    // Either way it ended: a second crash finds nothing unfinished.
    crash_and_replay();
    EXPECT_TRUE(xr_uncommitted().empty());
  }
}

TEST(XRollbackTest, Skip_LeavesUncommittedChanges) {
  RollbackEnv env;
  xr_begin_rec(30);
  item_rec(30, 1);
  crash_and_replay();
  skip_boot_rollback = 1;
  xlog_rollback();
  EXPECT_TRUE(xr_undone.empty());
  EXPECT_FALSE(trans_never_visible(30));
  EXPECT_EQ(xr_uncommitted(), std::vector<uint64_t>{30}) << "the tables stay for clean_repair";
}

// --- Undo in undo spaces ------------------------------------------------------

namespace {

// The undo-space fixture with the test kind registered.
struct SpaceRollbackEnv {
  undo_test::UndoEnv env;
  explicit SpaceRollbackEnv(bool redo = false) : env(undo_test::UndoOpts{redo, 2, 3000}) {
    xr_undone.clear();
    fail_tid = 0;
    clean_repair();
    use_undo_repair = 0;
    use_redo_repair = 0;
    set_undo_handler(UK_OPEN_OBJ, undo_test_item);
  }
  ~SpaceRollbackEnv() {
    set_undo_handler(UK_OPEN_OBJ, nullptr);
    clean_repair();
  }
  void item(uint32_t v) {
    std::vector<uint8_t> it = undo_test::make_item(env.trans(), UK_OPEN_OBJ, 40, 0);
    xwr32(it.data(), 36, v);
    reg_undo_item(env.trans(), it.data(), (uint16_t)it.size());
  }
};

}  // namespace

TEST(XRollbackTest, UndoSpaces_HeadsWalkedNewestFirst) {
  SpaceRollbackEnv e;
  uint64_t tid = e.env.trans()->tid;
  for (uint32_t v = 1; v <= 3; ++v) e.item(v);
  std::vector<Trans> heads;
  load_uncommited_trans(heads);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].tid, tid);
  std::vector<uint64_t> failed;
  undo_log_rollback({{(uint16_t)my_node_id, tid + 1, tid + 1}}, failed);
  EXPECT_TRUE(xr_undone.empty()) << "not listed";
  undo_log_rollback(heads, failed);
  EXPECT_EQ(xr_undone, (std::vector<std::pair<uint64_t, uint32_t>>{{tid, 3}, {tid, 2}, {tid, 1}}));
  EXPECT_TRUE(failed.empty());
  // A failing item stops that transaction's walk and names it.
  xr_undone.clear();
  fail_tid = tid;
  undo_log_rollback(heads, failed);
  EXPECT_TRUE(xr_undone.empty());
  EXPECT_EQ(failed, std::vector<uint64_t>{tid});
}

TEST(XRollbackTest, UndoSpaces_HeadOfACommittedTransactionStays) {
  SpaceRollbackEnv e(true);
  uint64_t tid = e.env.trans()->tid;
  e.item(7);
  // The crash came between the commit record and the release of the head.
  uint8_t end[XEND_LEN] = {};
  make_xend(end, (uint16_t)my_node_id, tid, tid);
  redo_end_trans(end);
  use_undo_repair = 1;
  xlog_rollback();
  EXPECT_TRUE(xr_undone.empty()) << "a committed transaction is not rolled back";
  // Its head is reset before the checkpoint moves past its end record: a
  // second crash before the tables are rebuilt must not take it for an
  // unfinished transaction.
  std::vector<Trans> left;
  load_uncommited_trans(left);
  EXPECT_TRUE(left.empty());
}

// A commit cut short after it applied its row counts (kind 77 in the redo
// log, no commit record): with undo in undo spaces, which hold no item for
// the counts, the rollback still takes them back from the log; a count of
// a transaction that committed stays.
TEST(XRollbackTest, UndoSpaces_RowCountsOfACutShortCommitUndone) {
  SpaceRollbackEnv e(true);
  set_undo_handler(UK_ROW_NUM, undo_test_rownum);
  struct Unset {
    ~Unset() { set_undo_handler(UK_ROW_NUM, nullptr); }
  } unset;
  init_txlog_system();
  create_txlog_file();
  struct CloseTxlog {
    ~CloseTxlog() { close_txlog_file(); }
  } close_txlog;
  const uint64_t tid = e.env.trans()->tid;
  xr_begin_rec(tid + 50);
  rownum_rec(tid + 50, 9);
  xr_end_rec(tid + 50);
  e.item(1);
  rownum_rec(tid, 3);
  rownum_rec(tid, 4);
  flush_redo_log(0);   // as the roll-forward leaves the log
  use_undo_repair = 1;
  UndoLog *log = e.env.trans()->undo_log;
  e.env.trans()->undo_log = nullptr;
  xlog_rollback();
  e.env.trans()->undo_log = log;
  EXPECT_EQ(xr_undone, (std::vector<std::pair<uint64_t, uint32_t>>{{tid, 1}, {tid, 1004}, {tid, 1003}}));
}

// After the rollback every head that named a finished transaction is
// reset; the head of a transaction whose rollback failed keeps it for the
// next recovery.
TEST(XRollbackTest, UndoSpaces_RolledBackHeadsResetFailedOnesKept) {
  for (bool fail : {false, true}) {
    SpaceRollbackEnv e(true);
    // The rollback records the rolled back transactions' commit clocks.
    init_txlog_system();
    create_txlog_file();
    struct CloseTxlog {
      ~CloseTxlog() { close_txlog_file(); }
    } close_txlog;
    uint64_t tid = e.env.trans()->tid;
    e.item(1);
    e.item(2);
    fail_tid = fail ? tid : 0;
    use_undo_repair = 1;
    // As after a crash, no transaction record of this run owns the log.
    UndoLog *log = e.env.trans()->undo_log;
    e.env.trans()->undo_log = nullptr;
    xlog_rollback();
    e.env.trans()->undo_log = log;
    std::vector<Trans> left;
    load_uncommited_trans(left);
    if (fail) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].tid, tid);
    } else {
      EXPECT_EQ(xr_undone, (std::vector<std::pair<uint64_t, uint32_t>>{{tid, 2}, {tid, 1}}));
      EXPECT_TRUE(left.empty());
    }
    fail_tid = 0;
  }
}

// Links that meet in a loop (blocks of old and rebuilt tables side by side
// after a crash during the rebuild): each head is taken once, the walk ends
// and says so.
TEST(XRollbackTest, UndoSpaces_HeadListLoop_EachHeadOnce) {
  SpaceRollbackEnv e;
  int32_t a = alloc_undo_head(501, (uint16_t)my_node_id, 501, 0);
  int32_t b = alloc_undo_head(502, (uint16_t)my_node_id, 502, 0);
  {
    UsysBlks bs;
    uint8_t *ra = undo_head_rec(bs, a);
    memcpy(ra + UH_NEXT, &b, 4);   // a -> b while b -> a
  }
  std::vector<Trans> heads;
  load_uncommited_trans(heads);
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].tid, 502u);
  EXPECT_EQ(heads[1].tid, 501u);
  EXPECT_NE(trace_log().find("undo head list loops at head " + std::to_string(b)), std::string::npos);
}

// Two threads each write the first undo item of a transaction, taking a
// unit and a head meanwhile; the second one's records reach the log first
// (the first registers nothing else until later, so whatever the undo
// writer held back goes in then). Replayed over the tables as they were
// before, the log must give both transactions as unfinished and hand out
// neither head nor either unit again.
TEST(XRollbackTest, UndoSpaces_TablesTakenByTwoThreads_ReplayKeepsBoth) {
  SpaceRollbackEnv e(true);
  const uint64_t from = xlog_put_pos;
  TxWorker a, b;
  auto first_item = [](TransCtl *t, uint64_t tid) {
    t->tid = t->root_tid = tid;
    t->root_node = (uint16_t)my_node_id;
    t->last_undo_pos = UNDO_NONE;
    std::vector<uint8_t> it = undo_test::make_item(t, UK_OPEN_OBJ, 40, 0);
    reg_undo_item(t, it.data(), (uint16_t)it.size());
  };
  // A change the undo covers (a kind replay ignores).
  auto change = [] {
    uint8_t rec[24] = {};
    xwr16(rec, 0, 17);
    reg_redo_item(rec, sizeof rec);
  };
  a.run([&] { first_item(a.trans(), 701); });
  b.run([&] {
    first_item(b.trans(), 702);
    change();
  });
  a.run(change);
  const UndoLog la = *a.trans()->undo_log, lb = *b.trans()->undo_log;
  ASSERT_GT(la.head_no, 0);
  ASSERT_GT(lb.head_no, 0);
  // The crash: nothing pins the logs' blocks and no record owns them.
  for (TxWorker *w : {&a, &b})
    w->run([w] {
      undo_log_drop_buf(w->trans()->undo_log);
      w->trans()->undo_log = nullptr;
    });
  init_undo_spaces();
  for (auto &r : undo_test::read_log(from)) {
    uint16_t k = xkind(r.data());
    if (k >= 86 && k <= 93) {
      ASSERT_TRUE(do_redo_item(r.data())) << "kind " << k;
    }
  }
  std::vector<Trans> heads;
  load_uncommited_trans(heads);
  std::vector<uint64_t> tids;
  for (const Trans &t : heads) tids.push_back(t.tid);
  EXPECT_EQ(tids, (std::vector<uint64_t>{702, 701}));
  int32_t h = alloc_undo_head(703, (uint16_t)my_node_id, 703, 0);
  EXPECT_NE(h, la.head_no);
  EXPECT_NE(h, lb.head_no);
  for (int i = 0; i < 2; ++i) {
    int32_t u = alloc_undo_unit(0, nullptr);
    EXPECT_NE(u, la.curr_unit);
    EXPECT_NE(u, lb.curr_unit);
  }
}

// A log that moves to a new unit names it in its head before the first
// item in that unit's block reaches the log (the undo writer stages its
// data records); a crash between leaves the block as its previous owner
// left it. The rollback then takes the transaction's items from the unit
// before, newest first (the item split into the lost block is gone), and
// none of the other owner's.
TEST(XRollbackTest, UndoSpaces_NewUnitLostInTheCrash_UnitBeforeWalked) {
  SpaceRollbackEnv e(true);
  TransCtl *t = e.env.trans();
  auto item = [t](uint32_t v) {
    std::vector<uint8_t> it = undo_test::make_item(t, UK_OPEN_OBJ, 3000, (int)v);
    xwr32(it.data(), 36, v);
    reg_undo_item(t, it.data(), (uint16_t)it.size());
  };
  // Transaction 900 fills two units and ends: they go back to the free
  // list, their blocks keeping its items.
  e.env.begin(900);
  for (uint32_t v = 1; v <= 4; ++v) item(v);
  e.env.end();
  // 901 takes them again: two items in the first, a third split into the
  // next, whose block the crash leaves as 900 left it.
  e.env.begin(901);
  item(11);
  item(12);
  const int32_t next = load_undo_unit(0).next;
  const UndoUnit nu = load_undo_unit(next);
  std::vector<uint8_t> stale((size_t)g_blk_size);
  {
    Buffer *b = lock_space_buff((uint32_t)nu.space, (uint32_t)nu.blk, 1, BUFF_NO_CHECK);
    ASSERT_NE(b, nullptr);
    memcpy(stale.data(), b->data, stale.size());
    unlock_buff(b, 1, false);
  }
  ASSERT_EQ(xrd64(stale.data(), UB_OWNER), 900u);
  item(13);
  ASSERT_EQ(e.env.log()->curr_unit, next);
  ASSERT_EQ(load_undo_head(e.env.log()->head_no).first_unit, next);
  UndoLog *log = t->undo_log;
  undo_log_drop_buf(log);
  t->undo_log = nullptr;
  {
    Buffer *b = lock_space_buff((uint32_t)nu.space, (uint32_t)nu.blk, 2, BUFF_NO_CHECK);
    ASSERT_NE(b, nullptr);
    memcpy(b->data, stale.data(), stale.size());
    unlock_buff(b, 1, true);
  }
  std::vector<Trans> heads;
  load_uncommited_trans(heads);
  ASSERT_EQ(heads.size(), 1u);
  std::vector<uint64_t> failed;
  undo_log_rollback(heads, failed);
  t->undo_log = log;
  EXPECT_EQ(xr_undone, (std::vector<std::pair<uint64_t, uint32_t>>{{901, 12}, {901, 11}}));
  EXPECT_TRUE(failed.empty());
}

// A session's transaction moves between worker threads from one request
// to the next. A savepoint's marker, which no change record follows, is
// held back by the undo writer of the thread that made it; once that
// thread leaves the transaction it must be in the log, or the next
// request's items on another thread reach the log first and the replay
// leaves a hole in the undo block (its fill is set by the last record
// replayed) before which the rollback of the unfinished transaction finds
// nothing. Replayed over blocks the crash lost, the rollback must take
// back both items, newest first.
TEST(XRollbackTest, UndoSpaces_MarkerOfAThreadThatLeftTheTransaction_LoggedBeforeTheNextItems) {
  SpaceRollbackEnv e(true);
  const uint64_t from = xlog_put_pos;
  TransCtl *t = take_trans_ctl(my_node_id);
  t->tid = t->root_tid = 720;
  t->root_node = (uint16_t)my_node_id;
  t->last_undo_pos = UNDO_NONE;
  auto request = [t](std::function<void()> body) {
    bind_trans(t);
    body();
    bind_trans(sto_thd(curr_thd)->own_trans);
  };
  auto item = [t](uint32_t v) {
    std::vector<uint8_t> it = undo_test::make_item(t, UK_OPEN_OBJ, 40, (int)v);
    xwr32(it.data(), 36, v);
    reg_undo_item(t, it.data(), (uint16_t)it.size());
    uint8_t rec[24] = {};   // the change the item covers (a kind replay ignores)
    xwr16(rec, 0, 17);
    reg_redo_item(rec, sizeof rec);
  };
  TxWorker a, b;
  a.run([&] { request([&] { item(1); }); });
  a.run([&] { request([&] { undo_reg_savepoint(t); }); });
  b.run([&] { request([&] { item(2); }); });
  // The crash: nothing pins the log's block, its blocks are lost, the
  // tables are rebuilt, and the log replays over them.
  UndoLog *log = t->undo_log;
  undo_log_drop_buf(log);
  t->undo_log = nullptr;
  std::vector<std::vector<uint8_t>> recs = undo_test::read_log(from);
  for (auto &r : recs) {
    if (xkind(r.data()) != 95) continue;
    Buffer *buf = lock_space_buff(xrd32(r.data(), 16), xrd32(r.data(), 20), 2, BUFF_NO_CHECK);
    ASSERT_NE(buf, nullptr);
    memset(blk_bytes(buf->data), 0, (size_t)g_blk_size);
    unlock_buff(buf, 1, true);
  }
  init_undo_spaces();
  for (auto &r : recs) {
    uint16_t k = xkind(r.data());
    if (k >= 86 && k <= 95) {
      ASSERT_TRUE(do_redo_item(r.data())) << "kind " << k;
    }
  }
  std::vector<Trans> heads;
  load_uncommited_trans(heads);
  ASSERT_EQ(heads.size(), 1u);
  std::vector<uint64_t> failed;
  undo_log_rollback(heads, failed);
  EXPECT_EQ(xr_undone, (std::vector<std::pair<uint64_t, uint32_t>>{{720, 2}, {720, 1}}));
  EXPECT_TRUE(failed.empty());
  give_trans_ctl(t);
}

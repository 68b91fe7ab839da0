// The undo log: where items are placed (whole, moved, split), reading them
// back (also after their block was reused), the stop rules of undoing a
// transaction, a savepoint and a command with a test undo kind, a failing
// undo step, undo kept in the redo log, replay of the undo blocks from the
// redo log under every cache_undo_wrt, and the delayed release of ended
// logs by the maintenance pass and thread.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "runtime/held_res.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/undo/undo_int.h"
#include "tests/storage/undo_env.h"

using namespace undo_test;

namespace {

constexpr uint16_t TK = UK_OPEN_OBJ;   // the test's undo kind
constexpr uint32_t TAG_FAIL = 666;

std::vector<uint32_t> undone;
bool fail_on = true;

// Records the tag at offset 36; the failing tag takes a latch and raises.
int64_t test_undo(const uint8_t *it, uint32_t len) {
  EXPECT_GE(len, 40u);
  uint32_t tag = xrd32(it, 36);
  if (tag == TAG_FAIL && fail_on) {
    lock_space_buff((uint32_t)undo_sys_id, 0, 1, 0);
    zm_raise(ERROR, 172);
  }
  undone.push_back(tag);
  return 0;
}

// The test kind is registered for the scope.
struct TestKind {
  TestKind() {
    undone.clear();
    fail_on = true;
    set_undo_handler(TK, test_undo);
  }
  ~TestKind() { set_undo_handler(TK, nullptr); }
};

// A savepoint marker carries its number (the tag) as its command number.
int64_t reg(TransCtl *t, uint16_t kind, uint32_t tag, int32_t cmd = -1, uint32_t len = 40) {
  std::vector<uint8_t> it = make_item(t, kind, len, (int)tag, kind == UK_SAVEPOINT ? (int32_t)tag : cmd);
  xwr32(it.data(), 36, tag);
  return reg_undo_item(t, it.data(), (uint16_t)it.size());
}

std::vector<uint8_t> read_back(int64_t pos, uint64_t tid) {
  uint32_t len = 0;
  uint8_t *p = read_undo_item(pos, tid, &len);
  if (!p) return {};
  std::vector<uint8_t> v(p, p + len);
  mc_free(curr_mem(), p);
  return v;
}

// Registers a filler so that the current block has `room` bytes left.
void fill_to_room(TransCtl *t, int32_t room) {
  if (!t->undo_log || t->undo_log->head_no == 0) reg(t, TK, 0);
  int32_t now = g_blk_size - UB_ITEMS - t->undo_log->used;
  ASSERT_GE(now - room - 2, (int)UNDO_HEAD_LEN) << "not enough room for the filler";
  reg(t, TK, 0, -1, (uint32_t)(now - room - 2));
  ASSERT_EQ(g_blk_size - UB_ITEMS - t->undo_log->used, room);
}

}  // namespace

TEST(UndoTest, Placement_FitsMovesOrSplits) {
  UndoEnv env;
  struct Case {
    int32_t room;
    uint32_t len;
    int how;               // 0 fits, 1 moves to a new block, 2 split
  } cases[] = {{200, 198, 0}, {200, 199, 2}, {60, 58, 0}, {60, 59, 1}, {5000, 7000, 2}};
  uint64_t tid = 2000;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "room " << c.room << " len " << c.len);
    env.end();
    env.begin(++tid);
    fill_to_room(env.trans(), c.room);
    UndoLog *log = env.log();
    uint32_t sp = log->space, blk = log->blk_no;
    uint16_t off = (uint16_t)log->used;
    std::vector<uint8_t> item = make_item(env.trans(), TK, c.len, 7);
    int64_t pos = reg_undo_item(env.trans(), item.data(), (uint16_t)c.len);
    EXPECT_EQ(env.trans()->last_undo_pos, pos);
    xwr64(item.data(), UI_PREV, xrd64(item.data(), UI_PREV));   // set by reg_undo_item in place
    EXPECT_EQ(read_back(pos, tid), item);
    if (c.how == 1) {
      EXPECT_EQ(pos, make_undo_addr(log->space, log->blk_no, 0));
      EXPECT_NE(log->blk_no, blk);
    } else {
      EXPECT_EQ(pos, make_undo_addr(sp, blk, off));
    }
    if (c.how == 2) {
      EXPECT_NE(log->blk_no, blk) << "later pieces in the next block";
      EXPECT_EQ(get_last_undo_pos(sp, blk), pos) << "the first piece gives its own address";
      EXPECT_EQ(get_last_undo_pos(log->space, log->blk_no), pos) << "a later piece gives its item's";
    } else {
      EXPECT_EQ(get_last_undo_pos(log->space, log->blk_no), pos);
    }
  }
}

TEST(UndoTest, Reading_ReusedBlocksGiveNone) {
  UndoEnv env(UndoOpts{.delay_ms = 0});
  // A whole item whose unit went to another transaction.
  env.begin(3001);
  int64_t p = reg(env.trans(), TK, 1);
  ASSERT_FALSE(read_back(p, 3001).empty());
  EXPECT_TRUE(read_back(p, 3999).empty()) << "another transaction's id";
  delay_free_undo(env.log());   // delay 0: freed at once
  env.begin(3002);
  reg(env.trans(), TK, 2);
  EXPECT_EQ(make_undo_addr(env.log()->space, env.log()->blk_no, 0), p) << "the same unit again";
  int64_t q = p;
  EXPECT_EQ(read_undo_item(q, 3001), nullptr);
  EXPECT_EQ(q, UNDO_NONE);
  // A split item whose later block was reused: none, and the reader goes
  // on at the item's previous position.
  env.end();
  env.begin(3003);
  int64_t small = reg(env.trans(), TK, 3);
  fill_to_room(env.trans(), 300);
  int64_t prev = env.trans()->last_undo_pos;
  int64_t split = reg(env.trans(), TK, 4, -1, 1000);
  ASSERT_NE(undo_addr_blk(split), env.log()->blk_no);
  ASSERT_FALSE(read_back(split, 3003).empty());
  xwr64(env.log()->blk, UB_OWNER, 4444);   // the log's own pinned block
  q = split;
  EXPECT_EQ(read_undo_item(q, 3003), nullptr);
  EXPECT_EQ(q, prev);
  EXPECT_NE(small, prev);
}

TEST(UndoTest, Walks_StopRules) {
  UndoEnv env;
  TestKind tk;
  TransCtl *t = env.trans();
  struct Step {
    uint16_t kind;
    uint32_t tag;          // savepoint number for markers
    int32_t cmd;
  };
  enum Op { TRANS, TO_SP, CMD };
  struct Case {
    const char *name;
    std::vector<Step> chain;   // oldest first
    Op op;
    int32_t arg;
    std::vector<uint32_t> want_undone;
    int want_last;         // index into chain, -1 none, -2 the previous of the marker
    int cmd_start = -1;    // index into chain where the command began, -1 none
  } cases[] = {
      {"savepoint marker newest: nothing", {{TK, 1, 1}, {UK_SAVEPOINT, 1, 1}}, TO_SP, 1, {}, 1},
      {"back to savepoint 1", {{TK, 1, 1}, {UK_SAVEPOINT, 1, 1}, {TK, 2, 1}, {UK_SAVEPOINT, 2, 1}, {TK, 3, 1}},
       TO_SP, 1, {3, 2}, 1},
      {"no such savepoint: all", {{TK, 1, 1}, {UK_SAVEPOINT, 2, 1}, {TK, 3, 1}}, TO_SP, 7, {3, 1}, -1},
      {"command with its begin marker", {{TK, 9, 4}, {UK_CMD_BEGIN, 5, 5}, {TK, 1, 5}, {TK, 2, 5}}, CMD, 5,
       {2, 1}, 0},
      {"command stops at an earlier command", {{TK, 9, 4}, {TK, 1, 5}}, CMD, 5, {1}, 0},
      // A failed statement right after SAVEPOINT must leave the savepoint
      // for a later ROLLBACK TO (it used to drop it).
      {"command stops at a savepoint marker, which stays", {{TK, 9, 5}, {UK_SAVEPOINT, 1, 5}, {TK, 1, 5}}, CMD, 5,
       {1}, 1},
      {"an earlier command's begin marker stays", {{TK, 9, 4}, {UK_CMD_BEGIN, 4, 4}, {TK, 1, 5}}, CMD, 5, {1}, 1},
      // Statements of one transaction sharing a command number: only what
      // followed the command's start.
      {"command stops where it began", {{TK, 1, 0}, {TK, 2, 0}, {TK, 3, 0}}, CMD, 0, {3, 2}, 0, 0},
      {"whole transaction", {{TK, 1, 1}, {UK_CMD_BEGIN, 2, 2}, {TK, 2, 2}}, TRANS, 0, {2, 1}, -1},
  };
  uint64_t tid = 5000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    env.end();
    env.begin(++tid);
    std::vector<int64_t> pos;
    for (const Step &s : c.chain) pos.push_back(reg(t, s.kind, s.tag, s.cmd));
    t->cmd_undo_pos = c.cmd_start < 0 ? UNDO_NONE : pos[(size_t)c.cmd_start];
    t->modify_count = 9;
    undone.clear();
    if (c.op == TRANS) undo_trans(t);
    if (c.op == TO_SP) undo_trans_to(t, c.arg);
    if (c.op == CMD) undo_cmd(t, c.arg);
    EXPECT_EQ(undone, c.want_undone);
    EXPECT_EQ(t->last_undo_pos, c.want_last < 0 ? UNDO_NONE : pos[(size_t)c.want_last]);
    EXPECT_EQ(t->modify_count, c.want_last == -1 ? 0 : 9);
  }
  // An item of another transaction ends the walk: nothing is left.
  env.end();
  env.begin(++tid);
  reg(t, TK, 1);
  std::vector<uint8_t> other = make_item(t, TK, 40, 0);
  xwr64(other.data(), UI_TID, 77);
  reg_undo_item(t, other.data(), 40);
  reg(t, TK, 3);
  undone.clear();
  undo_trans(t);
  EXPECT_EQ(undone, (std::vector<uint32_t>{3}));
  EXPECT_EQ(t->last_undo_pos, UNDO_NONE);
}

TEST(UndoTest, FailedStep_IsNotDone_AndItsLatchesAreReleased) {
  UndoEnv env;
  TestKind tk;
  TransCtl *t = env.trans();
  reg(t, TK, 1);
  int64_t bad = reg(t, TK, TAG_FAIL);
  reg(t, TK, 3);
  int32_t depth = curr_thd->latch_num;
  EXPECT_EQ(ZM_ERR(undo_trans(t)), 172);
  EXPECT_EQ(curr_thd->latch_num, depth) << "the routine's buffer was released";
  EXPECT_EQ(undone, (std::vector<uint32_t>{3}));
  EXPECT_EQ(t->last_undo_pos, bad) << "the failed item is still to be undone";
  // Once the step can succeed, undoing again finishes the job.
  fail_on = false;
  ZM_OK(undo_trans(t));
  EXPECT_EQ(undone, (std::vector<uint32_t>{3, TAG_FAIL, 1}));
  EXPECT_EQ(t->last_undo_pos, UNDO_NONE);
}

TEST(UndoTest, KeptInTheRedoLog_WalkedBack) {
  UndoEnv env(UndoOpts{.redo = true});
  TestKind tk;
  TransCtl *t = env.trans();
  use_undo_space = 0;
  int64_t a = reg(t, TK, 1);
  int64_t b = reg(t, UK_SAVEPOINT, 1);
  reg(t, TK, 2);
  flush_redo_log(0);
  EXPECT_GT(b, a);
  EXPECT_TRUE(undo_log_empty(env.log())) << "no undo blocks used";
  // A redo record that is not an undo item reads as none.
  uint8_t rec[24] = {};
  xwr16(rec, 0, 17);
  int64_t r = (int64_t)reg_redo_item(rec, sizeof rec);
  flush_redo_log(0);
  EXPECT_EQ(load_undo_item(r, t->tid), nullptr);
  undo_trans_to(t, 1);
  EXPECT_EQ(undone, (std::vector<uint32_t>{2}));
  EXPECT_EQ(t->last_undo_pos, b);
  undo_trans(t);
  EXPECT_EQ(undone, (std::vector<uint32_t>{2, 1}));
  use_undo_space = 1;
}

// Under every cache_undo_wrt the undo blocks come back from the redo log
// alone: recovery rolls unfinished transactions back from them.
TEST(UndoTest, Replay_RebuildsUndoBlocksUnderEveryCacheSetting) {
  for (int cache : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "cache_undo_wrt " << cache);
    UndoEnv env(UndoOpts{.redo = true});
    cache_undo_wrt = cache;
    TransCtl *t = env.trans();
    uint64_t from = xlog_put_pos;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> items;
    for (uint32_t len : {40u, 3000u, 9000u, 100u, 20000u}) {
      std::vector<uint8_t> it = make_item(t, TK, len, (int)len);
      int64_t p = reg_undo_item(t, it.data(), (uint16_t)len);
      items.push_back({p, read_back(p, t->tid)});
      ASSERT_EQ(items.back().second.size(), len);
    }
    // The change the undo covers: its record puts what was staged.
    uint8_t rec[24] = {};
    xwr16(rec, 0, 17);
    reg_redo_item(rec, sizeof rec);
    // Lose every undo block the log used (the zeroed pages a crash
    // leaves); after a crash nothing pins the log's block either.
    undo_log_drop_buf(env.log());
    std::vector<std::vector<uint8_t>> log_recs = read_log(from);
    std::set<std::pair<uint32_t, uint32_t>> blks;
    for (auto &r : log_recs)
      if (xkind(r.data()) == 95) blks.insert({xrd32(r.data(), 16), xrd32(r.data(), 20)});
    EXPECT_GE(blks.size(), 4u);
    for (auto [sp, bk] : blks) {
      Buffer *b = lock_space_buff(sp, bk, 2, BUFF_NO_CHECK);
      ASSERT_NE(b, nullptr);
      memset(blk_bytes(b->data), 0, (size_t)g_blk_size);
      unlock_buff(b, 1, true);
    }
    EXPECT_TRUE(read_back(items[0].first, t->tid).empty());
    for (auto &r : log_recs) {
      uint16_t k = xkind(r.data());
      if (k == 94 || k == 95) {
        ASSERT_TRUE(do_redo_item(r.data()));
      }
    }
    for (auto &[p, bytes] : items) EXPECT_EQ(read_back(p, t->tid), bytes) << "item at " << p;
  }
}

// What the undo writer held back (a savepoint's marker, which no change
// record follows) goes into the log ahead of the transaction's end
// record: after the end the log's blocks go to other transactions, whose
// blocks a late marker would overwrite in the replay.
TEST(UndoTest, HeldBackMarker_LoggedBeforeTheEndRecord) {
  UndoEnv env(UndoOpts{.redo = true});
  TransCtl *t = env.trans();
  const uint64_t from = xlog_put_pos;
  reg(t, UK_SAVEPOINT, 1);
  xlog_reg_trans_commit(t, true);
  EXPECT_EQ(sto_thd(curr_thd)->redo_stage_len, 0);
  std::vector<uint16_t> kinds;
  for (auto &r : read_log(from))
    if (xkind(r.data()) == 95 || xkind(r.data()) == 80) kinds.push_back(xkind(r.data()));
  EXPECT_EQ(kinds, (std::vector<uint16_t>{95, 80}));
}

TEST(UndoTest, DelayedRelease_AfterTheDelay) {
  UndoEnv env;
  TransCtl *t = env.trans();
  reg(t, TK, 1);
  fill_to_room(t, 100);
  reg(t, TK, 2, -1, 500);   // a second block
  int32_t head = env.log()->head_no, unit = env.log()->curr_unit, older = env.log()->prev_unit;
  ASSERT_GT(older, 0);
  my_sys_tick = 1000000;
  delay_drop_undo(env.log());
  EXPECT_EQ(delay_undo_count(), 1);
  EXPECT_EQ(env.log()->head_no, -head) << "the head stays, reset";
  EXPECT_EQ(load_undo_head(head).tid, 0u);
  EXPECT_GT(env.log()->curr_unit, 0) << "a fresh unit for the next transaction";
  EXPECT_EQ(undo_maint_pass(1000000 + 2999), 0);
  EXPECT_EQ(undo_maint_pass(1000000 + 3000), 1) << "freed by the first pass at t + delay";
  EXPECT_EQ(delay_undo_count(), 0);
  EXPECT_EQ(alloc_undo_unit(0, nullptr), older) << "the chain went back, oldest last";
  EXPECT_EQ(alloc_undo_unit(0, nullptr), unit);
  // The next item restores the head's identity.
  env.begin(7001);
  reg(t, TK, 3);
  EXPECT_EQ(env.log()->head_no, head);
  UndoHead h = load_undo_head(head);
  EXPECT_EQ(h.tid, 7001u);
  EXPECT_EQ(h.first_unit, env.log()->curr_unit);
  // A log without a head queues nothing.
  env.log()->head_no = -head;
  delay_drop_undo(env.log());
  EXPECT_EQ(delay_undo_count(), 0);
  env.log()->head_no = head;
  // delay_free_undo: the head goes now, the units later.
  delay_free_undo(env.log());
  EXPECT_EQ(env.log()->head_no, 0);
  EXPECT_EQ(delay_undo_count(), 1);
  EXPECT_EQ(alloc_undo_head(1, 1, 1, 1), head) << "the head went back at once";
  EXPECT_EQ(undo_maint_pass(my_sys_tick + 3000), 1);
}

TEST(UndoTest, DelayZero_ReleasesAtOnce) {
  UndoEnv env(UndoOpts{.delay_ms = 0});
  TransCtl *t = env.trans();
  reg(t, TK, 1);
  fill_to_room(t, 100);
  reg(t, TK, 2, -1, 500);
  int32_t head = env.log()->head_no, unit = env.log()->curr_unit, older = env.log()->prev_unit;
  delay_drop_undo(env.log());
  EXPECT_EQ(delay_undo_count(), 0);
  EXPECT_EQ(env.log()->head_no, -head);
  EXPECT_EQ(env.log()->curr_unit, unit) << "the current unit stays";
  EXPECT_EQ(env.log()->used, 0);
  EXPECT_EQ(alloc_undo_unit(0, nullptr), older) << "older units freed at once";
  // Written again from the start of the kept block.
  env.begin(8001);
  int64_t p = reg(t, TK, 3);
  EXPECT_EQ(undo_addr_off(p), 0);
  EXPECT_EQ(load_undo_head(head).tid, 8001u);
}

TEST(UndoTest, MaintThread_FreesQueuedChains) {
  UndoEnv env(UndoOpts{.delay_ms = 3000});
  int32_t saved_state = sys_state;
  sys_state = 1;
  start_undo_maint();
  reg(env.trans(), TK, 1);
  my_sys_tick = 5000000;
  delay_drop_undo(env.log());
  EXPECT_EQ(delay_undo_count(), 1);
  my_sys_tick = 5000000 + 3000;   // the clock moved past the delay
  EXPECT_TRUE(wait_for([] { return delay_undo_count() == 0; }, 5000));
  stop_undo_maint();
  sys_state = saved_state;
}

// Fault: a pooled record keeps its undo log (head, unit and a pinned
// block) from one transaction to the next, and the pool outlives each
// test's storage base; a record given back in one test wrote a later
// test's undo through the freed buffer of the earlier base.
TEST(UndoTest, PooledRecord_LogOfAnEarlierBaseIsNotKept) {
  // Records given back before it, taken first (the pool hands out its
  // oldest): the next base's threads take those, not this one.
  constexpr int kFillers = 16;
  TransCtl *rec = nullptr;
  {
    UndoEnv env(UndoOpts{.delay_ms = 0});
    std::vector<TransCtl *> fillers;
    for (int i = 0; i < kFillers; ++i) fillers.push_back(take_trans_ctl(my_node_id));
    rec = take_trans_ctl(my_node_id);
    rec->tid = rec->root_tid = 2000;
    rec->no_write = 0;
    rec->last_undo_pos = UNDO_NONE;
    reg(rec, TK, 1);
    delay_drop_undo(rec->undo_log);   // as a commit leaves it for the next user
    ASSERT_FALSE(undo_log_empty(rec->undo_log));
    ASSERT_NE(rec->undo_log->buf, nullptr);
    for (TransCtl *t : fillers) give_trans_ctl(t);
    give_trans_ctl(rec);
  }
  UndoEnv env;
  std::vector<TransCtl *> taken;
  for (TransCtl *t = nullptr; taken.size() <= (size_t)kFillers && (t = take_trans_ctl(my_node_id)) != rec;)
    taken.push_back(t);
  for (TransCtl *t : taken) give_trans_ctl(t);
  ASSERT_LE(taken.size(), (size_t)kFillers) << "the record did not come back from the pool";
  // A log kept from there would write through a buffer of that base.
  ASSERT_TRUE(undo_log_empty(rec->undo_log)) << "head " << rec->undo_log->head_no;
  // Its next transaction writes and reads back in this base.
  rec->tid = rec->root_tid = 2001;
  rec->no_write = 0;
  rec->last_undo_pos = UNDO_NONE;
  int64_t pos = reg(rec, TK, 7);
  std::vector<uint8_t> back = read_back(pos, 2001);
  ASSERT_EQ(back.size(), 40u);
  EXPECT_EQ(xrd32(back.data(), 36), 7u);
  destroy_undo_log(rec->undo_log);
  give_trans_ctl(rec);
}

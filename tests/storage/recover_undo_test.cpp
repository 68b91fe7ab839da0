// The start-up rollback from undo spaces over real heap and LOB stores: a
// transaction left open by a crash (its inserts, updates and deletes of
// heap rows, LOB bytes written and sections taken) is taken back from its
// undo head whatever kind its newest item has: inserted rows end deleted
// by transaction 1, changed and deleted rows hold their bytes from before,
// LOB bytes read as before and the sections it took are free again. An
// item a rollback to a savepoint already took back leaves a later
// committed change alone; a replace the kill cut between its chain's
// records and the row's own gives the row its tail back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "storage/lob/loblet.h"
#include "storage/recover/xrollback.h"
#include "storage/svc_if.h"
#include "storage/undo/undo_int.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/kill_rollback.h"

using namespace heap_test;

namespace {

std::string rcu_bytes(int n, char c) { return std::string((size_t)n, c); }

uint32_t rcu_free(Store *s) {
  uint32_t t, f;
  loblet_counts(s, &t, &f);
  return f;
}

// A row as stored, less the lid bytes (14-16), which keep the last
// writer's mark when a change is taken back.
std::vector<uint8_t> rcu_image(Store *s, int64_t pos) {
  auto v = whole_row(s, pos_blk(pos), pos_slot(pos));
  if (v.size() > 16) std::fill(v.begin() + 14, v.begin() + 17, 0);
  return v;
}

// The thread's record starts transaction `tid` (the earlier one's log
// ended and its units went back, as at a commit).
void rcu_begin(TransCtl *t, uint64_t tid) {
  if (t->undo_log) destroy_undo_log(t->undo_log);
  t->tid = t->root_tid = tid;
  t->root_node = (uint16_t)my_node_id;
  t->last_undo_pos = UNDO_NONE;
  t->cmd_undo_pos = UNDO_NONE;
  t->cmd_no = 0;
}

}  // namespace

TEST(RecoverUndo, KilledTransactionTakenBackWhateverItsLastItem) {
  // The newest item decides where the walk starts: a heap change, LOB
  // bytes, or sections taken for a LOB (the kind a growing write ends on).
  enum Last { HEAP, LOB_DATA, LOB_ALLOC };
  for (Last last : {HEAP, LOB_DATA, LOB_ALLOC}) {
    SCOPED_TRACE(last);
    HeapEnv env;
    init_loblet();
    Store *s = env.new_store();
    Store *l = env.new_store_of(LOB_STORE, 501);
    TransCtl *t = env.trans();
    // Committed before the crash: two rows and a LOB section with bytes.
    int64_t upd = put(s, {Col{"old value"}, Col{rcu_bytes(300, 'u')}});
    int64_t del = put(s, {Col{"doomed"}});
    std::vector<uint64_t> kept(1);
    int got = 0;
    ASSERT_EQ(loblet_alloc_blks(l, kept.data(), 1, &got), 0);
    std::string lob_old = rcu_bytes(400, 'k');
    int written = 0;
    ASSERT_EQ(loblet_write_data(l, kept.data(), 1, (const uint8_t *)lob_old.data(), 400, &written, LOB_NO_UNDO), 0);
    const auto upd_before = rcu_image(s, upd);
    const auto del_before = rcu_image(s, del);
    const uint32_t free_before = rcu_free(l);

    // The transaction the kill leaves open.
    rcu_begin(t, 2001);
    auto lob_alloc = [&] {
      std::vector<uint64_t> p(40);
      int n = 0;
      ASSERT_EQ(loblet_alloc_blks(l, p.data(), 40, &n, LOB_ALLOC_UNDO), 0);
      ASSERT_EQ(n, 40);
    };
    auto lob_write = [&] {
      std::string b = rcu_bytes(200, 'n');
      uint64_t at = kept[0] | 100;
      ASSERT_EQ(loblet_write_data(l, &at, 1, (const uint8_t *)b.data(), 200, &written, 0), 0);
    };
    int64_t ins = -1;
    auto heap_changes = [&] {
      ins = put(s, {Col{"never committed"}});
      Rec r(blank(2));
      r.change(0, Col{"new value, longer than the old one"});
      r.change(1, null_col());
      ASSERT_EQ(update_heap_row(s, pos_blk(upd), pos_slot(upd), &r.rec, HF_PARTIAL), 0);
      ASSERT_EQ(delete_heap_row(s, pos_blk(del), pos_slot(del), 0), 0);
    };
    if (last == HEAP) {
      lob_alloc();
      lob_write();
      heap_changes();
    } else if (last == LOB_DATA) {
      heap_changes();
      lob_alloc();
      lob_write();
    } else {
      heap_changes();
      lob_write();
      lob_alloc();
    }
    ASSERT_LT(rcu_free(l), free_before);

    // The kill: no transaction record owns the log any more.
    ASSERT_NO_FATAL_FAILURE(roll_back_as_killed(t, 2001u));

    auto ins_row = slot_bytes(s, pos_blk(ins), pos_slot(ins));
    ASSERT_FALSE(ins_row.empty());
    EXPECT_TRUE(ins_row[ROW_HEAD_LEN] & ROW_DELETED) << "the insert is taken back";
    EXPECT_EQ(writer_of(ins_row), 1u);
    EXPECT_EQ(rcu_image(s, upd), upd_before) << "the update is taken back";
    EXPECT_EQ(rcu_image(s, del), del_before) << "the delete is taken back";
    EXPECT_EQ(rcu_free(l), free_before) << "the sections taken are free again";
    std::string now(400, '\0');
    EXPECT_EQ(loblet_read_data(l, kept.data(), 1, (uint8_t *)now.data(), 400), 400);
    EXPECT_EQ(now, lob_old) << "the LOB bytes are as before";
    EXPECT_EQ(curr_thd->latch_num, 0);
    set_loblet_init_bmp_fn(nullptr);
  }
}

// A rollback to a savepoint took a change of a row back and another
// transaction changed the row and committed; the kill came before the first
// one wrote any more undo, so the start-up rollback meets the undone item
// as its newest. Taking it back again would undo the commit: the row keeps
// what the committed transaction left, whatever the change was.
TEST(RecoverUndo, ChangeTakenBackBeforeTheKill_LaterCommitStays) {
  struct Case {
    const char *name;
    std::function<void(Store *, int64_t, int flags)> change;
  };
  const Case cases[] = {
      {"replace",
       [](Store *s, int64_t p, int flags) {
         Rec r(blank(2));
         r.change(0, Col{rcu_bytes(120, flags ? 'c' : 'x')});
         ASSERT_EQ(update_heap_row(s, pos_blk(p), pos_slot(p), &r.rec, flags), 0);
       }},
      {"partial update",
       [](Store *s, int64_t p, int flags) {
         Rec r(blank(2));
         r.change(1, Col{flags ? "22222222" : "33333333"});
         ASSERT_EQ(update_heap_row(s, pos_blk(p), pos_slot(p), &r.rec, HF_PARTIAL | flags), 0);
       }},
      {"delete", [](Store *s, int64_t p, int flags) { ASSERT_EQ(delete_heap_row(s, pos_blk(p), pos_slot(p), flags), 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HeapEnv env;
    Store *s = env.new_store();
    TransCtl *t = env.trans();
    rcu_begin(t, 900);
    const int64_t p = put(s, {Col{"committed by 900"}, Col{"11111111"}});
    rcu_begin(t, 2001);
    uint8_t sp[UNDO_HEAD_LEN];
    init_undo_head(sp, UK_SAVEPOINT, t->tid, 1);
    reg_undo_item(t, sp, UNDO_HEAD_LEN);
    c.change(s, p, 0);
    undo_trans_to(t, 1);
    // 2002 (without undo of its own: its log is not the test's) changes
    // the row and commits.
    t->tid = 2002;
    c.change(s, p, HF_NO_UNDO);
    t->tid = 2001;
    const auto committed = rcu_image(s, p);
    ASSERT_EQ(writer_of(committed), 2002u);

    ASSERT_NO_FATAL_FAILURE(roll_back_as_killed(t, 2001u));
    EXPECT_EQ(rcu_image(s, p), committed);
    EXPECT_EQ(curr_thd->latch_num, 0);
  }
}

// A replace that rewrites the chain of a continued row logs the chain's
// pieces before the row's own record, and the kill came between them: the
// row's first piece is as the committed transaction left it (its writer
// too), while its chain already holds the new image's tail. The start-up
// rollback must give the row its own tail back; left alone, the committed
// row read the loser's bytes past its first piece. New tails that stay
// within the old chain's piece and that need new overflow blocks.
TEST(RecoverUndo, ReplaceCutBeforeTheRowsOwnRecord_TailPutBack) {
  struct Case {
    const char *name;
    int new_len;
  };
  const Case cases[] = {{"tail within the old piece", 8200}, {"tail past it", 12000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HeapEnv env;
    Store *s = env.new_store();
    TransCtl *t = env.trans();
    rcu_begin(t, 900);
    // Longer than a block: its tail is a piece in the next block.
    const int64_t p = put(s, {Col{"committed by 900"}, Col{rcu_bytes(8200, 'c')}});
    ASSERT_TRUE(slot_bytes(s, pos_blk(p), pos_slot(p))[ROW_HEAD_LEN] & ROW_CONTINUED);
    const auto committed = rcu_image(s, p);
    const auto row_blk = blk_image(s, pos_blk(p));

    rcu_begin(t, 2001);
    Rec r(blank(2));
    r.change(1, Col{rcu_bytes(c.new_len, 'n')});
    ASSERT_EQ(update_heap_row(s, pos_blk(p), pos_slot(p), &r.rec, 0), 0);
    ASSERT_EQ(writer_of(rcu_image(s, p)), 2001u);
    // The kill: the row's block as its last durable record left it, before
    // the replace; the chain's blocks as the replace's records left them.
    {
      Buffer *b = lock_store_buff(s, pos_blk(p), 2);
      memcpy(b->data, row_blk.data(), row_blk.size());
      unlock_buff(b, 1, true);
    }
    ASSERT_NE(rcu_image(s, p), committed) << "the chain holds the new tail";

    ASSERT_NO_FATAL_FAILURE(roll_back_as_killed(t));
    EXPECT_EQ(rcu_image(s, p), committed);
    EXPECT_EQ(curr_thd->latch_num, 0);
  }
}

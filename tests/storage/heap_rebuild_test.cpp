// rebuild_heap over a real heap store, through a stand-in for the
// executor's door: rows of several sizes (one continued over overflow
// pieces, one growing out of its block) rewritten from their fields,
// deleted rows kept, a NULL keeping its stored room, the evaluator's row
// put back; an expression error midway leaving every row as it was, no
// block held and nothing logged; no door, no change; the rebuild's redo
// replayed over lost blocks giving the same images.
#include <gtest/gtest.h>

#include <algorithm>

#include "storage/heap/heap_int.h"
#include "storage/heap/heap_rebuild.h"
#include "tests/storage/heap_env.h"

using namespace heap_test;

namespace {

// The stand-in's expressions over the current row's fields.
enum RbKind { RB_DOUBLE_INT, RB_APPEND, RB_NULL, RB_FAIL_ON };
struct RbExpr {
  RbKind kind;
  int col;
  std::string arg;  // RB_APPEND: the tail; RB_FAIL_ON: the value that raises
};

const uint8_t *rb_cur = nullptr;

const uint8_t *rb_set_cur(const uint8_t *srow) {
  const uint8_t *old = rb_cur;
  rb_cur = srow;
  return old;
}

void rb_compute(Eval *e, ZMVar *res) {
  const RbExpr *x = (const RbExpr *)e;
  const uint8_t *d = nullptr;
  int len = 0;
  bool has = rb_cur && srow_field(rb_cur, x->col, &d, &len);
  std::string v = has ? std::string((const char *)d, (size_t)len) : "";
  var_release(res);
  memset(res, 0, sizeof(ZMVar));
  switch (x->kind) {
    case RB_DOUBLE_INT: {
      int32_t i = 0;
      memcpy(&i, v.data(), v.size() < 4 ? v.size() : 4);
      i *= 2;
      SetData(res, &i, 4);
      break;
    }
    case RB_APPEND:
      v += x->arg;
      SetData(res, v.data(), (uint32_t)v.size());
      break;
    case RB_NULL:
      break;
    case RB_FAIL_ON:
      if (v == x->arg) zm_raise(ERROR, ERR_DIV_ZERO);
      SetData(res, v.data(), (uint32_t)v.size());
      break;
  }
}

struct RbDoor {
  RbDoor() {
    rb_cur = nullptr;
    set_heap_expr_if(HeapExprIf{rb_set_cur, rb_compute});
  }
  ~RbDoor() { set_heap_expr_if(HeapExprIf{nullptr, nullptr}); }
};

std::string rb_int(int32_t i) { return std::string((const char *)&i, 4); }

std::string rb_field(const std::vector<uint8_t> &row, int i) {
  const uint8_t *d = nullptr;
  int len = 0;
  if (!srow_field(row.data() + ROW_HEAD_LEN, i, &d, &len)) return "NULL";
  return std::string((const char *)d, (size_t)len);
}

std::vector<std::vector<uint8_t>> rb_blocks(const Store *s) {
  std::vector<std::vector<uint8_t>> v;
  for (int b = 0; b <= s->hot_blk_no; ++b) v.push_back(blk_image(s, b));
  return v;
}

// Replay leaves a deleted row the undo address it had before the delete.
void rb_mask_deleted(std::vector<std::vector<uint8_t>> &blks) {
  for (auto &img : blks) {
    Block *b = (Block *)img.data();
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len = 0;
      uint8_t *r = (uint8_t *)blk_get_tup(b, i, &len);
      if (r && (r[ROW_HEAD_LEN] & ROW_DELETED)) memset(r, 0, 8);
    }
  }
}

}  // namespace

TEST(HeapRebuild, RewritesLiveRowsKeepsDeletedAndReplays) {
  HeapEnv env;
  RbDoor door;
  Store *s = env.new_store();
  // Text sizes: small, middle, one continued, one that outgrows the block.
  const std::vector<int> sizes = {3, 40, 700, 20000, 2500, 9, 5000};
  std::vector<int64_t> pos;
  for (size_t i = 0; i < sizes.size(); ++i)
    pos.push_back(put(s, {Col{rb_int((int32_t)i * 10 + 1)}, Col{std::string((size_t)sizes[i], char('a' + i))}}));
  const std::vector<size_t> deleted = {1, 5};
  std::vector<std::vector<uint8_t>> before;
  for (size_t i : deleted) {
    ASSERT_EQ(delete_heap_row(s, pos_blk(pos[i]), pos_slot(pos[i]), 0), 0);
  }
  for (size_t i = 0; i < pos.size(); ++i) before.push_back(whole_row(s, pos_blk(pos[i]), pos_slot(pos[i])));
  ASSERT_TRUE(before[3][ROW_HEAD_LEN] & ROW_CONTINUED);
  size_t mark = redo_log().size();

  const std::string tail(3000, 'T');
  RbExpr e0{RB_DOUBLE_INT, 0, ""}, e1{RB_APPEND, 1, tail}, e2{RB_NULL, 0, ""};
  Eval *exprs[] = {(Eval *)&e0, (Eval *)&e1, (Eval *)&e2};
  int lengths[] = {0, 0, 12};
  const uint8_t sentinel[4] = {};
  rb_cur = sentinel;
  rebuild_heap(s, exprs, lengths, 3);
  EXPECT_EQ(rb_cur, sentinel) << "the evaluator's row is put back";
  EXPECT_EQ(curr_thd->latch_num, 0);

  for (size_t i = 0; i < pos.size(); ++i) {
    auto row = whole_row(s, pos_blk(pos[i]), pos_slot(pos[i]));
    bool del = std::find(deleted.begin(), deleted.end(), i) != deleted.end();
    if (del) {
      EXPECT_EQ(row, before[i]) << "deleted row " << i << " keeps its image";
      continue;
    }
    ASSERT_EQ(srow_col_num(row.data() + ROW_HEAD_LEN), 3) << i;
    EXPECT_EQ(rb_field(row, 0), rb_int((int32_t)i * 20 + 2)) << i;
    EXPECT_EQ(rb_field(row, 1), std::string((size_t)sizes[i], char('a' + i)) + tail) << i;
    EXPECT_EQ(rb_field(row, 2), "NULL") << i;
    uint8_t *at = nullptr;
    int len = 0;
    ASSERT_TRUE(heap_field_place(row.data(), 2, &at, &len)) << i;
    EXPECT_EQ(len, 12) << "a NULL keeps the room asked for, row " << i;
    EXPECT_EQ(undo_of(row), -1) << "no undo item, row " << i;
  }
  // The 2500-byte row no longer fits its block and went to a tail.
  EXPECT_TRUE(whole_row(s, pos_blk(pos[4]), pos_slot(pos[4]))[ROW_HEAD_LEN] & ROW_CONTINUED);
  EXPECT_EQ(env.kinds(24, mark), (int)(pos.size() - deleted.size()));

  // Redo: over the blocks as they are nothing changes; over blocks lost
  // before the inserts reached disk the whole log rebuilds the same images.
  auto live = rb_blocks(s);
  int16_t hot = s->hot_blk_no;
  env.replay(mark);
  EXPECT_TRUE(rb_blocks(s) == live);
  for (int b = 0; b <= hot; ++b) {
    Buffer *buf = lock_store_buff(s, b, 2);
    memset(buf->data, 0, (size_t)g_blk_size);
    unlock_buff(buf, 1, true);
  }
  s->hot_blk_no = -1;
  s->lsn = 1;
  env.replay();
  EXPECT_EQ(s->hot_blk_no, hot);
  auto replayed = rb_blocks(s);
  rb_mask_deleted(replayed);
  rb_mask_deleted(live);
  EXPECT_TRUE(replayed == live);
}

TEST(HeapRebuild, ExpressionErrorOrNoDoor_StoreUnchanged) {
  HeapEnv env;
  Store *s = env.new_store();
  const std::vector<std::string> vals = {"a1", "b2", "boom", "c3"};
  std::vector<int64_t> pos;
  for (const auto &v : vals) pos.push_back(put(s, {Col{v}}));
  auto untouched = rb_blocks(s);
  RbExpr e{RB_FAIL_ON, 0, "boom"};
  RbExpr e2{RB_APPEND, 0, "!"};
  Eval *exprs[] = {(Eval *)&e, (Eval *)&e2};
  int lengths[] = {0, 0};

  // No evaluator: 245 before anything is written.
  size_t mark = redo_log().size();
  int err = 0;
  try {
    rebuild_heap(s, exprs, lengths, 2);
  } catch (ZMEx &x) {
    err = x.no;
  }
  EXPECT_EQ(err, ERR_NO_SUPPORT);
  EXPECT_TRUE(rb_blocks(s) == untouched);
  EXPECT_EQ(redo_log().size(), mark);

  // The third row's expression fails: no row is rewritten, nothing logged.
  RbDoor door;
  err = 0;
  try {
    rebuild_heap(s, exprs, lengths, 2);
  } catch (ZMEx &x) {
    err = x.no;
  }
  EXPECT_EQ(err, ERR_DIV_ZERO);
  EXPECT_EQ(curr_thd->latch_num, 0) << "the block is released";
  EXPECT_EQ(rb_cur, nullptr) << "the evaluator's row is put back";
  EXPECT_TRUE(rb_blocks(s) == untouched);
  EXPECT_EQ(redo_log().size(), mark);
  for (size_t i = 0; i < vals.size(); ++i) {
    auto row = whole_row(s, pos_blk(pos[i]), pos_slot(pos[i]));
    EXPECT_EQ(srow_col_num(row.data() + ROW_HEAD_LEN), 1) << i;
    EXPECT_EQ(rb_field(row, 0), vals[i]) << i;
  }
}

// Candidate rows of a key check read in their heap store (heap_key_check.h).
#include "storage/btree/heap_key_check.h"

#include <vector>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "storage/btree/btlet.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_read.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "types/zm_var.h"

namespace {

// Decides whether candidate heap rows carry a key. Both range checks go through check_run, which
// describes the key's columns as plain stored columns and asks heap_row_has_key about each
// position in turn. That function first waits out another transaction's pending write on the
// current image, then takes the visible image and has heap_row_key_equal build an index row from
// it and compare column by column.
constexpr int MAX_WRITER_WAITS = 100;
constexpr int WRITER_WAIT_MS = 100;

TransCtl *own_trans() { return curr_thd && curr_thd->sto ? sto_thd(curr_thd)->curr_trans : nullptr; }

}  // namespace

bool heap_row_key_equal(const IdxRowDef *def, Row *row, int64_t pos, const Key *key) {
  MemCtx *mc = curr_mem();
  uint8_t *ir = make_bt_irow(def, row, pos, mc);
  if (!ir) return false;  // leading column NULL: the row has no such key
  struct Free {
    MemCtx *mc;
    uint8_t *p;
    ~Free() { mc_free(mc, p); }
  } fr{mc, ir};
  bool eq = true;
  int k = def->field_num;
  for (int i = 0; i < key->count && i < k && eq; ++i) {
    int len = 0;
    // k is the definition's full column count even when the key is shorter, because a column's end
    // comes from the next offset.
    const uint8_t *c = bt_key_col(bt_leaf_key(ir), i, k, &len);
    const ZMVar &v = key->ent[i].val;
    bool vn = var_is_null(&v);
    // NULL equals only NULL here; bt_col_cmp is reached with two real values.
    if (!c || vn)
      eq = !c && vn;
    else
      eq = bt_col_cmp((uint8_t)(key->ent[i].type_id & 0x7F), c, len, var_ptr(&v), (int)var_len(&v)) == 0;
  }
  return eq;
}

namespace {

template <bool First>
int check_run(Store *sto, const XVector1K &poss, int from, int to, const Key *key, const int32_t *cols) {
  int n = key->count;
  std::vector<IdxKeyCol> kc((size_t)n);
  for (int i = 0; i < n; ++i) kc[(size_t)i] = IdxKeyCol{cols[i], nullptr};
  IdxRowDef def{n, kc.data()};
  int sum = 0;
  for (int i = from; i < to; ++i) {
    sum += heap_row_has_key(&def, sto, poss[i], key);
    // Stopping here also spares the waits that later candidates might need.
    if (First && sum) return 1;
  }
  return sum;
}

}  // namespace

int heap_row_has_key(const IdxRowDef *def, Store *sto, int64_t pos, const Key *key) {
  // The low 16 bits are the slot and the next 16 the block: 0x30005 is block 3, slot 5.
  int16_t blk = (int16_t)((uint64_t)pos >> 16), slot = (int16_t)pos;
  TransCtl *me = own_trans();
  ZMVar cell{};
  struct Rel {
    ZMVar *c;
    ~Rel() { var_release(c); }
  } rel{&cell};
  for (int tries = 0;; ++tries) {
    // Read again after each wait, since the row may have a new writer or be gone by then.
    copy_ai_row(sto, blk, slot, &cell);
    if (var_is_null(&cell)) return 0;
    uint64_t writer = heap_row_writer((const uint8_t *)var_ptr(&cell));
    if (writer == 0 || (me && writer == me->tid) || !trans_id_active(writer)) break;
    // Tries 0 to 99 wait, so this is reached after about ten seconds at most, without the key
    // being compared.
    if (tries >= MAX_WRITER_WAITS) return 1;
    (void)wait_unlock(trans_own_lock_id(writer), WRITER_WAIT_MS);
  }
  copy_vi_row(sto, blk, slot, &cell);
  if (var_is_null(&cell)) return 0;
  Row *row = (Row *)var_ptr(&cell);
  if (row_srow(row)[0] & ROW_DELETED) return 0;
  return heap_row_key_equal(def, row, pos, key) ? 1 : 0;
}

int heap_check_ukey(Store *sto, const XVector1K &poss, int from, int to, const Key *key, const int32_t *cols) {
  return check_run<false>(sto, poss, from, to, key, cols);
}

int heap_check_fkey(Store *sto, const XVector1K &poss, int from, int to, const Key *key, const int32_t *cols) {
  return check_run<true>(sto, poss, from, to, key, cols);
}

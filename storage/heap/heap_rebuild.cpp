// rebuild_heap and the executor's door it evaluates through (heap_rebuild.h).
#include "storage/heap/heap_rebuild.h"

#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/door_fn.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/row_compress.h"

namespace {

DoorFn<const uint8_t *(*)(const uint8_t *)> rb_set_cur_row;
DoorFn<void (*)(Eval *, ZMVar *)> rb_compute_expr;

// The record the expressions compute into, its cells' buffers reused
// from row to row and released at the end.
struct RbCells {
  std::vector<ZMVar> v;
  explicit RbCells(int n) : v((size_t)n) {}
  ~RbCells() {
    for (ZMVar &c : v) var_release(&c);
  }
};

// A cell released at scope end.
struct RbScratch {
  ZMVar v{};
  ~RbScratch() { var_release(&v); }
};

// Puts the evaluator's current row back, on errors too.
struct RbRowScope {
  const uint8_t *prev;
  const uint8_t *(*set)(const uint8_t *);
  ~RbRowScope() { set(prev); }
};

// The stored length a field keeps: room for a NULL, a plain value padded
// with zero bytes or cut to it (never read beyond the value).
void rb_set_len(ZMVar *c, uint32_t want) {
  if (!var_is_null(c) && !(c->len & (VF_REF | VF_OBJECT)) && var_len(c) < want) {
    std::vector<char> pad(want, 0);
    memcpy(pad.data(), var_ptr(c), var_len(c));
    SetData(c, pad.data(), want);
    return;
  }
  c->len = (c->len & ~VAR_LEN_MASK) | want;
}

}  // namespace

void set_heap_expr_if(const HeapExprIf &eif) {
  rb_set_cur_row = eif.set_cur_row;
  rb_compute_expr = eif.compute_expr;
}

void rebuild_heap(Store *s, Eval **exprs, int *lengths, int n) {
  auto set_row = rb_set_cur_row.get();
  auto compute = rb_compute_expr.get();
  if (!set_row || !compute) zm_raise(ERROR, ERR_NO_SUPPORT);
  RbCells cells(n);
  Record rec{(uint16_t)n, cells.v.data()};
  RbScratch joined, plain;
  RbRowScope scope{set_row(nullptr), set_row};
  MemCtx *mem = curr_mem();
  // Every row's new image is made once without being stored, so that an
  // expression or an image that fails leaves the store as it was; then
  // again, and stored.
  auto walk = [&](bool store) {
    for (int16_t blk = 0; blk <= s->hot_blk_no; ++blk) {
      BuffHandle b(lock_store_buff(s, blk, 2), 1, store);
      for (int16_t slot = 0; slot < blk_slot_num(b.blk()); ++slot) {
        int L;
        uint8_t *row = heap_slot_row(b.blk(), slot, &L);
        if (!row || (heap_row_flags(row) & ROW_DELETED)) continue;
        if (heap_row_flags(row) & ROW_CONTINUED) {
          // copy_ai_row releases the block itself when it fails.
          Buffer *raw = b.give();
          copy_ai_row(s, raw, slot, &joined.v);
          b.reset(raw);
          row = (uint8_t *)var_ptr(&joined.v);
        }
        if (heap_row_flags(row) & SR_COMPRESSED) {
          // Column references read a plain image.
          if (row_decompress((Row *)row, &plain.v) < 0) zm_raise(SYSEX, 23);
          row = (uint8_t *)var_ptr(&plain.v);
        }
        set_row(row + ROW_HEAD_LEN);
        for (int j = 0; j < n; ++j) {
          compute(exprs[j], &cells.v[(size_t)j]);
          if (lengths[j]) rb_set_len(&cells.v[(size_t)j], (uint32_t)lengths[j]);
        }
        Row *img = make_heap_row(mem, &rec, false);
        if (store) replace_heap_row(s, blk, b, slot, img, 0, false);
        mc_free(mem, img);
      }
    }
  };
  walk(false);
  save_store_ctl(s, true, false);
  walk(true);
}

HeapExprIf heap_expr_if_now() {
  HeapExprIf s{};
  s.set_cur_row = rb_set_cur_row.get();
  s.compute_expr = rb_compute_expr.get();
  return s;
}

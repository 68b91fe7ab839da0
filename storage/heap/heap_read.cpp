// Reading heap row versions: copy_ai_row, copy_bi_row, copy_vi_row.
// See heap_read.h.
#include "storage/heap/heap_read.h"

#include "base/err.h"
#include "runtime/log.h"
#include "base/thd.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/ov_store.h"
#include "storage/heap/row_bi.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_visible.h"
#include "storage/undo/undo.h"
#include "types/zm_var.h"

namespace {

constexpr int NEXT_LEN = 8;   // next position ending a continued row's slot

// A block is held in a BuffHandle while a row is read: the block forms
// lock it and release it at scope end; the forms taking the caller's
// buffer give it back on a normal return, so only an error releases it
// (heap_read.h). fail() releases it before raising an error of our own,
// so no block stays latched while the error is logged.
[[noreturn]] void fail(BuffHandle &h, int no) {
  h.release(1, true);
  zm_raise(SYSEX, no);
  __builtin_unreachable();
}

// NULL as the result cell gives it: no value flags, no data, length 0.
void set_null_cell(ZMVar *v) {
  v->len &= (VF_REF | VF_OBJECT);
  v->data.u64 = 0;
}

// The image length S from the row's header, or -1 when the header itself
// does not lie within the `have` bytes the slot holds of the image.
int image_len(const uint8_t *row, int have) {
  const uint8_t *s = row + ROW_HEAD_LEN;
  int need;
  if (s[0] & SR_COMPRESSED) {
    need = ROW_HEAD_LEN + 4;
  } else {
    int n = srow_col_num(s);
    need = ROW_HEAD_LEN + 2 + (n ? srow_null_len(n) + srow_off_width(s) : 0);
  }
  if (need > have) return -1;
  return row_len((const Row *)row);
}

// The row of the slot, raising 20 (block released) when there is none.
uint8_t *slot_row(BuffHandle &h, int slot, int *len) {
  uint8_t *row = heap_slot_row(h.blk(), slot, len);
  if (!row) fail(h, ERR_EMP_TUP);
  return row;
}

// The current image of the row (continued rows joined) into the cell.
void copy_image(Store *s, BuffHandle &h, const uint8_t *row, int L, ZMVar *cell) {
  bool cont = heap_row_flags(row) & ROW_CONTINUED;
  int have = cont ? L - NEXT_LEN : L;
  int S = image_len(row, have);
  if (S < 0 || (!cont && L < S)) {
    reg_sys_trace("Row Error", "size=%d pice=%d", S, L);
    fail(h, 928);
  }
  char *dst = var_reserve(cell, (uint32_t)S);
  int first = cont && have < S ? have : S;
  memcpy(dst, row, (size_t)first);
  if (first < S) {
    int64_t next = row_cont_next(row, L);
    int want = S - first;
    int got = copy_ov_data(s, next, dst + first, want);
    if (got != want) {
      reg_sys_trace("OV Error", "msto=%d opos=%ld size=%d rlen=%d", (int)s->store_no, (long)next, want, got);
      fail(h, 23);
    }
  }
  var_set_buf_len(cell, (uint32_t)S);
}

// A version rebuilt from before the current state is never a deleted one
// (a delete is a row's last change): its image must not carry the current
// row's delete mark.
int rebuilt(int r, ZMVar *cell) {
  if (r == 1 && !var_is_null(cell) && var_len(cell) > (uint32_t)ROW_HEAD_LEN)
    var_ptr(cell)[ROW_HEAD_LEN] &= (char)~ROW_DELETED;
  return r;
}

// copy_bi_row's work with the block held by h; with `at` under the
// reader's command snapshot.
int bi_row(Store *s, BuffHandle &h, int slot, ZMVar *cell, const RowAt *at = nullptr) {
  int L = 0;
  uint8_t *row = slot_row(h, slot, &L);
  int64_t undo = heap_row_undo(row);
  uint64_t writer = heap_row_writer(row);
  uint8_t fl = heap_row_flags(row);
  // The last change of a live continued row (an insert or a whole-image
  // replace) is undone without the current image: skip joining it.
  if ((fl & (ROW_CONTINUED | ROW_DELETED)) == ROW_CONTINUED)
    set_null_cell(cell);
  else
    copy_image(s, h, row, L, cell);
  auto walk = [&] { return at ? undo_read_bi_row(undo, writer, *at, cell) : undo_read_bi_row(undo, writer, cell); };
  int r = walk();
  if (r == 1 && var_is_null(cell)) {
    // The chain did start from the current image after all.
    copy_image(s, h, row, L, cell);
    r = walk();
  }
  return rebuilt(r, cell);
}

int reader_iso() {
  Thd *t = curr_thd;
  TransCtl *r = t && t->sto ? sto_thd(t)->curr_trans : nullptr;
  return r ? r->iso_level : 1;
}

}  // namespace

void copy_ai_row(Store *store, Buffer *buf, int16_t slot, ZMVar *cell) {
  BuffHandle h(buf, 1, true);
  int L = 0;
  uint8_t *row = slot_row(h, slot, &L);
  copy_image(store, h, row, L, cell);
  h.give();
}

void copy_ai_row(Store *store, int16_t blk, int16_t slot, ZMVar *cell) {
  BuffHandle h(lock_store_buff(store, blk, 1), 1, true);
  int L = 0;
  uint8_t *row = heap_slot_row(h.blk(), slot, &L);
  if (row)
    copy_image(store, h, row, L, cell);
  else
    set_null_cell(cell);
}

int copy_bi_row(Store *store, Buffer *buf, int16_t slot, ZMVar *cell) {
  BuffHandle h(buf, 1, true);
  int r = bi_row(store, h, slot, cell);
  h.give();
  return r;
}

int copy_bi_row(Store *store, Buffer *buf, int16_t slot, ZMVar *cell, const RowAt &at) {
  BuffHandle h(buf, 1, true);
  int r = bi_row(store, h, slot, cell, &at);
  h.give();
  return r;
}

int copy_bi_row(Store *store, Buffer *buf, int16_t slot, ZMVar *cell, uint64_t low, uint64_t high) {
  BuffHandle h(buf, 1, true);
  int L = 0;
  uint8_t *row = slot_row(h, slot, &L);
  int64_t undo = heap_row_undo(row);
  uint64_t writer = heap_row_writer(row);
  copy_image(store, h, row, L, cell);
  int r = rebuilt(undo_read_bi_row(undo, writer, low, high, cell), cell);
  h.give();
  return r;
}

void copy_vi_row(Store *store, int16_t blk, int16_t slot, ZMVar *cell) {
  BuffHandle h(lock_store_buff(store, blk, 1), 1, true);
  int L = 0;
  uint8_t *row = heap_slot_row(h.blk(), slot, &L);
  if (!row) {
    set_null_cell(cell);
    return;
  }
  uint64_t writer = heap_row_writer(row);
  int64_t undo = heap_row_undo(row);
  bool del = heap_row_flags(row) & ROW_DELETED;
  // The current state when its writer is visible; with no undo the state
  // before an unseen change is the image itself (a delete) or none (an
  // insert).
  bool current = is_visible_trans(writer);
  if (!current && undo != UNDO_NONE) {
    int r = bi_row(store, h, slot, cell);
    if (r == 1) return;
    if (r == 0) {
      set_null_cell(cell);
      return;
    }
    // The chain is gone. A READ COMMITTED reader sees the writer if it
    // ended meanwhile (the block is held: the row itself cannot change);
    // anything else would be a guess, never another writer's state.
    if (reader_iso() > 1 || !is_visible_trans(writer)) {
      h.release(1, true);
      zm_raise(ERROR, 565);
    }
    current = true;
  }
  if (current == del)
    set_null_cell(cell);
  else
    copy_image(store, h, row, L, cell);
}

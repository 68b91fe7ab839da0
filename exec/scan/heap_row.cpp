// Version choice, publishing, copies and row locks of heap store units.
#include "exec/scan/heap_row.h"

#include <cstring>

#include "base/err.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "storage/block/block.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/row_compress.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_visible.h"

namespace {

constexpr int kBiGone = 565;
constexpr int kLockWait = 874;
constexpr int kSerialize = 372;
constexpr int kNoTrans = 38;
constexpr int kRowError = 928;
constexpr int kRowNoStore = 847;
constexpr uint8_t kHeapBlk = 1;

uint64_t row_writer(const uint8_t *r) {
  uint64_t v = 0;
  for (int i = 8; i < 14; ++i) v = v << 8 | r[i];
  return v;
}
uint32_t row_lid(const uint8_t *r) { return (uint32_t)r[14] << 16 | (uint32_t)r[15] << 8 | r[16]; }
void set_row_lid(uint8_t *r, uint32_t lid) {
  r[14] = (uint8_t)(lid >> 16);
  r[15] = (uint8_t)(lid >> 8);
  r[16] = (uint8_t)lid;
}
int64_t row_undo(const uint8_t *r) {
  int64_t v;
  memcpy(&v, r, 8);
  return v;
}
uint8_t row_flags(const uint8_t *r) { return r[ROW_HEAD_LEN]; }
static_assert(ROW_HEAD_LEN == 18);

TransCtl *cur_trans() {
  Thd *t = curr_thd;
  return t && t->sto ? sto_thd(t)->curr_trans : nullptr;
}

// A writer still running: its bit set above the oldest active id, and in
// the transaction hash.
bool writer_active(uint64_t w) {
  return w >= min_act_trans_id.load(std::memory_order_acquire) && trans_id_active(w) && get_trans_ctl(w) != nullptr;
}

bool filter_true(Scan *scan, char *frame) { return Scan::cond_passes(scan->filter, frame); }

uint8_t *slot_row(HeapRowCtx &c) {
  int len = 0;
  return (uint8_t *)blk_get_tup(c.buf.blk(), c.slot, &len);
}

void free_cell(ZMVar *v) {
  var_release(v);
  memset(v, 0, sizeof *v);
}

}  // namespace

bool heap_row_step(HeapRowCtx &c, int16_t last_blk) {
  for (;;) {
    if (c.blk < 0) {
      if (last_blk < 0) return false;
      c.blk = 0;
      c.slot = -1;
    }
    if (c.blk > last_blk) {
      c.buf.release(1, false);
      c.row = nullptr;
      return false;
    }
    if (!c.buf) {
      c.buf = BuffHandle(lock_store_buff(c.store, c.blk, 1), 1, false);
      if (blk_type(c.buf.blk()) != kHeapBlk) {
        c.buf.release(1, false);
        c.row = nullptr;
        c.blk = (int16_t)(last_blk + 1);
        return false;
      }
    }
    ++c.slot;
    if (c.slot >= (int)blk_slot_num(c.buf.blk())) {
      c.buf.release(1, false);
      ++c.blk;
      c.slot = -1;
      continue;
    }
    int len = 0;
    c.row = blk_get_tup(c.buf.blk(), c.slot, &len);
    if (c.row) {
      c.row_state = 1;
      return true;
    }
  }
}

uint64_t heap_row_mark(HeapRowCtx &c) {
  uint64_t writer = row_writer(c.row);
  ExecThd *ex = exec_thd();
  ex->row_pos = (uint64_t)c.gsto_no << 32 | (uint64_t)(uint16_t)c.blk << 16 | (uint16_t)c.slot;
  ex->row_ver = writer;
  return writer;
}

bool heap_row_pick(HeapRowCtx &c, bool latest) {
  const uint8_t *row = c.row;
  uint64_t writer = heap_row_mark(c);
  c.row_state = 1;
  TransCtl *t = cur_trans();
  const RowAt at = heap_row_at(c.store->store_no, c.blk, c.slot);
  if (latest || is_visible_version(t, writer, row_undo(row), at)) {
    if (row_flags(row) & ROW_DELETED) return false;
    if (row_flags(row) & ROW_CONTINUED) heap_row_copy(c);
    return c.row != nullptr;
  }
  if (row_undo(row) == -1) return false;  // inserted by a writer not seen
  Buffer *held = c.buf.give();
  int r = copy_bi_row(c.store, held, c.slot, &c.row_cell, at);
  c.buf = BuffHandle(held, 1, false);
  if (r == 0 || (r > 0 && var_is_null(&c.row_cell))) return false;
  if (r > 0) {
    c.row = (const uint8_t *)var_ptr(&c.row_cell);
    c.row_state = 2;
    return !(row_flags(c.row) & ROW_DELETED);
  }
  // The before image left undo: only a READ COMMITTED reader that now
  // sees the writer may use the current image.
  if (t && t->iso_level == 1 && is_visible_version(t, writer, row_undo(row), at) && !(row_flags(row) & ROW_DELETED)) {
    if (row_flags(row) & ROW_CONTINUED) heap_row_copy(c);
    return c.row != nullptr;
  }
  c.buf.release(1, false);
  zm_raise(ERROR, kBiGone);
  return false;
}

void heap_row_publish(HeapRowCtx &c) {
  const uint8_t *img = c.row + ROW_HEAD_LEN;
  if (img[0] & SR_COMPRESSED) {
    // The SRow form expands the image alone; the Row form would put the
    // row head in front of it.
    if (row_decompress((SRow *)img, &c.unpack_cell) < 0) zm_raise(SYSEX, kRowError);
    img = (const uint8_t *)var_ptr(&c.unpack_cell);
  }
  exec_thd()->cur_row = img;
}

void heap_row_copy(HeapRowCtx &c) {
  Buffer *b = c.buf.give();
  copy_ai_row(c.store, b, c.slot, &c.row_cell);
  c.buf = BuffHandle(b, 1, false);
  c.row = var_is_null(&c.row_cell) ? nullptr : (const uint8_t *)var_ptr(&c.row_cell);
  c.row_state = 3;
}

bool heap_row_retest(HeapRowCtx &c, Scan *scan, char *frame) {
  heap_row_copy(c);
  if (!c.row) return false;
  heap_row_publish(c);
  return filter_true(scan, frame);
}

bool heap_row_lock(HeapRowCtx &c, Scan *scan, char *frame) {
  TransCtl *t = cur_trans();
  if (!t) {
    c.buf.release(1, false);
    zm_raise(ERROR, kNoTrans);
  }
  uint32_t me = (uint32_t)(t->tid & 0xFFFFFF);
  uint8_t *cur = slot_row(c);
  if (!cur) {
    c.buf.release(1, false);
    return false;
  }
  if (row_lid(cur) == me) {
    // Changed by this statement already: heap_row_pick read the version
    // before it (an own current version it may see is read as it is). A
    // statement changes a row once.
    if (c.row_state == 2 && row_writer(cur) == t->tid) {
      c.buf.release(1, false);
      return false;
    }
    bool ok = !(row_flags(cur) & ROW_DELETED);
    if (ok) {
      if (c.row_state == 2)
        ok = heap_row_retest(c, scan, frame);
      else if (c.row_state != 3)
        heap_row_copy(c);
    }
    c.buf.release(1, false);
    return ok;
  }
  bool changed = chg_buff_lock(c.buf.get(), 2) == 1;
  cur = slot_row(c);
  if (!cur) {
    c.buf.release(1, false);
    return false;
  }
  uint32_t owner = row_lid(cur);
  while (owner != me && trans_id_active(owner)) {
    uint64_t writer = row_writer(cur);
    if (owner == (uint32_t)(writer & 0xFFFFFF) && !writer_active(writer)) break;
    // Wait with no block held, then look again.
    c.buf.release(1, false);
    c.row = nullptr;
    if (wait_unlock(LOCK_KIND_TRANS | owner, scan->lock_wait) == 0) zm_raise(ERROR, kLockWait);
    c.buf = BuffHandle(lock_store_buff(c.store, c.blk, 2), 1, false);
    changed = true;
    cur = slot_row(c);
    if (!cur) {
      c.buf.release(1, false);
      return false;
    }
    uint32_t now = row_lid(cur);
    if (now == owner) break;
    owner = now;
  }
  if (c.row_state == 2) changed = true;
  if (t->iso_level == 4 && !is_visible_trans(row_writer(cur))) {
    c.buf.release(1, false);
    zm_raise(ERROR, kSerialize);
  }
  if (!changed) {
    set_row_lid(cur, me);
    if (c.row_state != 3) heap_row_copy(c);
    c.buf.release(1, false);
    return c.row != nullptr;
  }
  if ((row_flags(cur) & ROW_DELETED) || !heap_row_retest(c, scan, frame)) {
    c.buf.release(1, false);
    return false;
  }
  cur = slot_row(c);
  if (cur) set_row_lid(cur, me);
  c.buf.release(1, false);
  return cur != nullptr;
}

bool heap_row_keep(HeapRowCtx &c) {
  if (c.row_state != 1 || !c.row) return false;
  try {
    heap_row_copy(c);
  } catch (...) {
    c.buf.release(1, false);
    c.row = nullptr;
    throw;
  }
  if (!c.row) return false;
  heap_row_publish(c);
  return true;
}

void heap_row_let_go(HeapRowCtx &c) {
  c.buf.release(1, false);
  c.row = nullptr;
  c.row_state = 0;
}

void heap_row_reset(HeapRowCtx &c) {
  free_cell(&c.row_cell);
  free_cell(&c.unpack_cell);
  c.row = nullptr;
  c.row_state = 0;
  c.buf.release(1, false);
}

int16_t heap_row_open(HeapRowCtx &c, uint32_t store_no, Store *copy) {
  c.row_state = 0;
  c.row = nullptr;
  c.buf.release(1, false);
  Store own{};
  Store &rec = copy ? *copy : own;
  c.store = get_store(store_no);
  if (c.store) get_store(store_no, rec);
  if (!c.store || rec.store_no != store_no) {
    c.store = nullptr;
    zm_raise(SYSEX, kRowNoStore);
  }
  c.gsto_no = rec.gsto_no;
  c.blk = -1;
  c.slot = -1;
  return rec.hot_blk_no;
}

void heap_row_pause(HeapRowCtx &c, Scan *unit, char *frame) {
  if (!c.buf) return;
  if (heap_row_keep(c)) unit->eval_targets(frame);
  c.buf.release(1, false);
}

// USeqScan: the store unit of SeqScan, reading one local store's slots in
// order, choosing each row's version by the heap's visibility rule, and
// locking rows for update.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan/seq_scan.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/row_compress.h"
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
constexpr int kNoStore = 847;
constexpr int kMoved = 1148;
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

TransCtl *cur_trans() {
  Thd *t = curr_thd;
  return t && t->sto ? sto_thd(t)->curr_trans : nullptr;
}

// A writer still running: its bit set above the oldest active id, and in
// the transaction hash.
bool writer_active(uint64_t w) {
  return w >= min_act_trans_id.load(std::memory_order_acquire) && trans_id_active(w) && get_trans_ctl(w) != nullptr;
}

void free_cell(ZMVar *c) {
  var_release(c);
  memset(c, 0, sizeof *c);
}

}  // namespace

USeqScan::USeqScan(Eval **tgts, int32_t tgt_num, Eval *flt, bool for_upd, bool hold) {
  set_common(T_USeqScan, tgts, tgt_num, flt, 0, 0, sizeof(State));
  for_update = for_upd ? 1 : 0;
  plain_read = hold ? 1 : 0;
}

void USeqScan::init(char *frame) {
  init_state(frame, sizeof(State));
  new (&st(frame)->buf) BuffHandle();
}

bool USeqScan::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  s->done = 0;
  s->err = 0;
  if (s->node != (uint16_t)my_node_id) {
    // Pipe 18 to the store's node: not in this build yet.
    s->done = 1;
    exec_door_closed();
  }
  s->row_state = 0;
  s->row = nullptr;
  s->buf.release(1, false);
  Store copy{};
  if (for_update && !s->store_locked) {
    lock(LOCK_KIND_STORE | s->store_no, LOCK_IX, -1);
    s->store_locked = 1;
  }
  s->store = get_store(s->store_no);
  if (s->store) get_store(s->store_no, copy);
  if (!s->store || copy.store_no != s->store_no) {
    if (s->store_locked) {
      unlock(LOCK_KIND_STORE | s->store_no, LOCK_IX);
      s->store_locked = 0;
    }
    s->done = 1;
    zm_raise(SYSEX, kNoStore);
  }
  if (for_update && store_state(&copy) != STO_MAJOR) {
    unlock(LOCK_KIND_STORE | s->store_no, LOCK_IX);
    s->store_locked = 0;
    s->done = 1;
    s->err = kMoved;
    return false;
  }
  s->last_blk = copy.hot_blk_no;
  s->last_slot = -1;
  if (s->last_blk >= 0) {
    BuffHandle h(lock_store_buff(s->store, s->last_blk, 1), 1, false);
    s->last_slot = (int16_t)(blk_slot_num(h.blk()) - 1);
  }
  s->blk = -1;
  s->slot = -1;
  return true;
}

// End of the store: buffer and row gone, cells zeroed.
bool USeqScan::end_store(char *frame) {
  State *s = st(frame);
  s->buf.release(1, false);
  s->row = nullptr;
  s->row_state = 0;
  s->done = 1;
  release_cells(frame);
  return false;
}

// The current row's image as the thread's current row.
void USeqScan::publish(char *frame) {
  State *s = st(frame);
  const uint8_t *img = s->row + ROW_HEAD_LEN;
  if (img[0] & SR_COMPRESSED) {
    if (row_decompress((Row *)s->row, &s->unpack_cell) < 0) zm_raise(SYSEX, 928);
    img = (const uint8_t *)var_ptr(&s->unpack_cell);
  }
  exec_thd()->cur_row = img;
}

// The current image of the held row into the row cell (state 3). The
// reader releases the buffer on an error, so the handle lets go first.
void USeqScan::copy_current(char *frame) {
  State *s = st(frame);
  Buffer *b = s->buf.give();
  copy_ai_row(s->store, b, s->slot, &s->row_cell);
  s->buf = BuffHandle(b, 1, false);
  s->row = var_is_null(&s->row_cell) ? nullptr : (const uint8_t *)var_ptr(&s->row_cell);
  s->row_state = 3;
}

bool USeqScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  try {
    return next_local(frame);
  } catch (...) {
    s->buf.release(1, false);
    s->row = nullptr;
    s->row_state = 0;
    throw;
  }
}

bool USeqScan::next_local(char *frame) {
  State *s = st(frame);
  ExecThd *ex = exec_thd();
  for (;;) {
    if (s->blk < 0) {
      if (s->last_blk < 0) return end_store(frame);
      s->blk = 0;
      s->slot = -1;
    }
    ++s->slot;
    if (s->blk == s->last_blk && s->slot > s->last_slot) return end_store(frame);
    if (!s->buf) {
      s->buf = BuffHandle(lock_store_buff(s->store, s->blk, 1), 1, false);
      if (blk_type(s->buf.blk()) != kHeapBlk) return end_store(frame);
    }
    const Block *b = s->buf.blk();
    if (s->slot >= (int)blk_slot_num(b)) {
      s->buf.release(1, false);
      if (++s->blk > s->last_blk) return end_store(frame);
      s->slot = -1;
      continue;
    }
    int len = 0;
    const uint8_t *row = blk_get_tup(b, s->slot, &len);
    if (!row) continue;  // overflow piece or freed slot
    s->row = row;
    s->row_state = 1;
    uint64_t writer = row_writer(row);
    ex->row_pos = (uint64_t)s->gsto_no << 32 | (uint64_t)(uint16_t)s->blk << 16 | (uint16_t)s->slot;
    ex->row_ver = writer;

    if (latest || is_visible_trans(writer)) {
      if (row_flags(row) & ROW_DELETED) continue;
      if (row_flags(row) & ROW_CONTINUED) copy_current(frame);
    } else {
      if (row_undo(row) == -1) continue;  // inserted by a writer not seen
      Buffer *held = s->buf.give();
      int r = copy_bi_row(s->store, held, s->slot, &s->row_cell);
      s->buf = BuffHandle(held, 1, false);
      if (r == 0 || (r > 0 && var_is_null(&s->row_cell))) continue;
      if (r > 0) {
        s->row = (const uint8_t *)var_ptr(&s->row_cell);
        s->row_state = 2;
        if (row_flags(s->row) & ROW_DELETED) continue;
      } else {
        // The before image left undo: only a READ COMMITTED reader that
        // now sees the writer may use the current image.
        TransCtl *t = cur_trans();
        if (t && t->iso_level == 1 && is_visible_trans(writer) && !(row_flags(row) & ROW_DELETED)) {
          if (row_flags(row) & ROW_CONTINUED) copy_current(frame);
        } else {
          s->buf.release(1, false);
          zm_raise(ERROR, kBiGone);
        }
      }
    }
    if (!s->row) continue;
    publish(frame);
    if (!filter_passes(frame)) continue;
    if (for_update) {
      if (!lock_row(frame)) continue;
      publish(frame);
    }
    if (!plain_read && s->buf) {
      if (s->row_state == 1) {
        copy_current(frame);
        if (!s->row) {
          s->buf.release(1, false);
          continue;
        }
        publish(frame);
      }
      s->buf.release(1, false);
    }
    eval_targets(frame);
    ++head(frame)->rows;
    return true;
  }
}

bool USeqScan::re_test(char *frame) {
  State *s = st(frame);
  copy_current(frame);
  if (!s->row) return false;
  publish(frame);
  return filter_passes(frame);
}

bool USeqScan::lock_row(char *frame) {
  State *s = st(frame);
  TransCtl *t = cur_trans();
  if (!t) zm_raise(ERROR, 38);
  uint32_t me = (uint32_t)(t->tid & 0xFFFFFF);
  auto slot_row = [&]() -> uint8_t * {
    int len = 0;
    return (uint8_t *)blk_get_tup(s->buf.blk(), s->slot, &len);
  };
  uint8_t *cur = slot_row();
  if (!cur) {
    s->buf.release(1, false);
    return false;
  }
  if (row_lid(cur) == me) {
    bool ok = !(row_flags(cur) & ROW_DELETED);
    if (ok) {
      if (s->row_state == 2)
        ok = re_test(frame);
      else if (s->row_state != 3)
        copy_current(frame);
    }
    s->buf.release(1, false);
    return ok;
  }
  bool changed = chg_buff_lock(s->buf.get(), 2) == 1;
  cur = slot_row();
  if (!cur) {
    s->buf.release(1, false);
    return false;
  }
  uint32_t owner = row_lid(cur);
  while (owner != me && trans_id_active(owner)) {
    uint64_t writer = row_writer(cur);
    if (owner == (uint32_t)(writer & 0xFFFFFF) && !writer_active(writer)) break;
    s->buf.release(1, false);
    s->row = nullptr;
    if (wait_unlock(LOCK_KIND_TRANS | owner, -1) == 0) zm_raise(ERROR, kLockWait);
    s->buf = BuffHandle(lock_store_buff(s->store, s->blk, 2), 1, false);
    changed = true;
    cur = slot_row();
    if (!cur) {
      s->buf.release(1, false);
      return false;
    }
    uint32_t now = row_lid(cur);
    if (now == owner) break;
    owner = now;
  }
  if (s->row_state == 2) changed = true;
  if (t->iso_level == 4 && !is_visible_trans(row_writer(cur))) {
    s->buf.release(1, false);
    zm_raise(ERROR, kSerialize);
  }
  if (!changed) {
    set_row_lid(cur, me);
    if (s->row_state != 3) copy_current(frame);
    s->buf.release(1, false);
    return true;
  }
  if ((row_flags(cur) & ROW_DELETED) || !re_test(frame)) {
    s->buf.release(1, false);
    return false;
  }
  cur = slot_row();
  if (cur) set_row_lid(cur, me);
  s->buf.release(1, false);
  return cur != nullptr;
}

void USeqScan::pause(char *frame) {
  State *s = st(frame);
  if (!s->buf) return;
  if (s->row_state == 1 && s->row) {
    try {
      copy_current(frame);
    } catch (...) {
      s->buf.release(1, false);
      s->row = nullptr;
      throw;
    }
    // Cells may refer into the block: made again from the copy.
    if (s->row) {
      publish(frame);
      eval_targets(frame);
    }
  }
  s->buf.release(1, false);
}

void USeqScan::stop(char *frame) {
  State *s = st(frame);
  free_cell(&s->row_cell);
  free_cell(&s->unpack_cell);
  s->row = nullptr;
  s->row_state = 0;
  s->buf.release(1, false);
  if (s->store_locked && head(frame)->rows == 0) unlock(LOCK_KIND_STORE | s->store_no, LOCK_IX);
  s->store_locked = 0;
}

void USeqScan::clean(char *frame) {
  State *s = st(frame);
  free_cell(&s->row_cell);
  free_cell(&s->unpack_cell);
  free_cells(frame);
}

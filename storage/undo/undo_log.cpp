// Writing undo items: registration under the transaction's operation lock,
// placement into the log's undo blocks (whole, moved to a fresh block, or
// split into pieces), moving a log to a new block, and the kind-95 redo
// record of the bytes written. The current block stays pinned shared
// between writes and is taken exclusively only while bytes go in.
#include <cstdlib>

#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/setup.h"
#include "base/thd.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/undo/undo_int.h"

namespace {

StoThd *my_sto() { return curr_thd ? curr_thd->sto : nullptr; }

// The in-undo-write flag for the scope of one item (the redo writer stages
// the records registered meanwhile).
class InUndoWrite {
 public:
  InUndoWrite() : st_(my_sto()) {
    if (st_) {
      was_ = st_->in_undo_wrt;
      st_->in_undo_wrt = 1;
    }
  }
  ~InUndoWrite() {
    if (st_) st_->in_undo_wrt = was_;
  }

 private:
  StoThd *st_;
  uint8_t was_ = 0;
};

// The log's block held exclusively for one write; back to shared at scope
// end, also when an error passes.
class LogBlkX {
 public:
  explicit LogBlkX(UndoLog *log) : log_(log) { chg_buff_lock(log_->buf, 2); }
  ~LogBlkX() {
    if (log_->buf) chg_buff_lock(log_->buf, 1);
  }

 private:
  UndoLog *log_;
};

int32_t blk_room(const UndoLog *log) { return (uint16_t)(g_blk_size - log->used - UB_ITEMS); }

// Takes unit `u`'s block (space, blk) as the log's new current block.
void take_log_blk(UndoLog *log, int32_t u, uint32_t space, uint32_t blk) {
  log->buf = lock_undo_blk_new(space, blk);
  log->blk = blk_bytes(log->buf->data);
  log->curr_unit = u;
  log->space = space;
  log->blk_no = blk;
  log->used = 0;
  chg_buff_lock(log->buf, 1);
}

// A log that lost its pinned block (a failure between steps) gets it back.
void ensure_log_blk(UndoLog *log) {
  if (log->buf || log->curr_unit <= 0) return;
  UndoUnit uu = load_undo_unit(log->curr_unit);
  Buffer *b = lock_space_buff((uint32_t)uu.space, (uint32_t)uu.blk, 1, BUFF_NO_CHECK | BUFF_NO_STACK);
  if (!b) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, uu.space, uu.blk);
  log->buf = b;
  log->blk = blk_bytes(b->data);
  log->space = (uint32_t)uu.space;
  log->blk_no = (uint32_t)uu.blk;
}

// Writes `n` bytes (already framed) at the log's fill point under an
// exclusive hold: the redo record first, so a failed registration leaves
// the block as it was.
void put_bytes(TransCtl *trans, UndoLog *log, const uint8_t *bytes, uint16_t n) {
  LogBlkX x(log);
  uint64_t pos = xlog_reg_undo_data(log->space, log->blk_no, trans->tid, (uint16_t)log->used, bytes, n);
  uint8_t *b = log->blk;
  memcpy(b + UB_ITEMS + log->used, bytes, n);
  xwr64(b, UB_OWNER, trans->tid);
  log->used += n;
  xwr16(b, UB_USED, (uint16_t)log->used);
  if (pos) log->buf->redo_pos = pos;
}

// A scratch buffer: on the stack up to 1024 bytes, else from the heap.
class Scratch {
 public:
  explicit Scratch(size_t n) : p_(n <= sizeof small_ ? small_ : (uint8_t *)malloc(n)) {
    if (!p_) raise_mem_err(ERR_MEM_ALLOC, (int)n);
  }
  ~Scratch() {
    if (p_ != small_) free(p_);
  }
  uint8_t *get() { return p_; }

 private:
  uint8_t small_[1024];
  uint8_t *p_;
};

}  // namespace

Buffer *lock_undo_blk_new(uint32_t space, uint32_t blk) {
  Buffer *b = lock_space_buff(space, blk, 2, BUFF_NO_CHECK | BUFF_NEW | BUFF_NO_STACK);
  if (!b) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, (int)space, (int)blk);
  memset(blk_bytes(b->data), 0, UB_CLEAR);
  return b;
}

void unlock_undo_blk(Buffer *buf) { nochk_unlock_buff(buf, 1); }

void undo_log_drop_buf(UndoLog *log) {
  if (log->buf) unlock_undo_blk(log->buf);
  log->buf = nullptr;
  log->blk = nullptr;
}

void init_undo_head(uint8_t *it, uint16_t kind, uint64_t tid, int32_t cmd_no) {
  memset(it, 0, UNDO_HEAD_LEN);
  xwr16(it, UI_KIND, kind);
  xwr64(it, UI_PREV, (uint64_t)UNDO_NONE);
  xwr64(it, UI_TID, tid);
  xwr32(it, UI_CMD, (uint32_t)cmd_no);
}

uint64_t xlog_reg_undo_data(uint32_t space, uint32_t blk, uint64_t tid, uint16_t off, const uint8_t *bytes,
                            uint16_t len) {
  Scratch rec((size_t)len + 36);
  uint8_t *r = rec.get();
  memset(r, 0, 36);
  xwr16(r, 0, 95);
  xwr32(r, 16, space);
  xwr32(r, 20, blk);
  xwr64(r, 24, tid);
  xwr16(r, 32, off);
  xwr16(r, 34, len);
  memcpy(r + 36, bytes, len);
  return reg_redo_item(r, (uint16_t)(len + 36));
}

void append_undo_log(TransCtl *trans, UndoLog *log) {
  UndoUnit uu{};
  int32_t nu = alloc_undo_unit(log->curr_unit, &uu);
  try {
    note_undo_blk(trans, (uint32_t)uu.space, (uint32_t)uu.blk);
  } catch (ZMEx &) {
    free_undo_unit(nu, false);  // no head names it yet
    throw;
  }
  log->prev_unit = log->curr_unit;
  set_undo_head(std::abs(log->head_no), trans->tid, trans->root_node, trans->root_tid, nu);
  {
    LogBlkX x(log);
    uint8_t body[32] = {};
    xwr16(body, 0, 94);
    xwr32(body, 16, log->space);
    xwr32(body, 20, log->blk_no);
    xwr32(body, 24, (uint32_t)uu.space);
    xwr32(body, 28, (uint32_t)uu.blk);
    uint64_t pos = reg_redo_item(body, sizeof body);
    wr_i32(log->blk, UB_NEXT_SPACE, uu.space);
    wr_i32(log->blk, UB_NEXT_BLK, uu.blk);
    if (pos) log->buf->redo_pos = pos;
  }
  undo_log_drop_buf(log);
  log->curr_unit = 0;
  take_log_blk(log, nu, (uint32_t)uu.space, (uint32_t)uu.blk);
}

int64_t write_undo_item(TransCtl *trans, UndoLog *log, uint8_t *item, uint16_t len) {
  InUndoWrite flag;
  if (log->head_no == 0) {
    UndoUnit uu{};
    int32_t u = alloc_undo_unit(0, &uu);
    int32_t h;
    try {
      note_undo_blk(trans, (uint32_t)uu.space, (uint32_t)uu.blk);
      h = alloc_undo_head(trans->tid, trans->root_node, trans->root_tid, u);
    } catch (ZMEx &) {
      free_undo_unit(u, false);
      throw;
    }
    log->head_no = h;
    log->prev_unit = 0;
    take_log_blk(log, u, (uint32_t)uu.space, (uint32_t)uu.blk);
  } else {
    if (log->curr_unit <= 0) {
      // Emptied earlier without a fresh unit (its allocation failed).
      UndoUnit uu{};
      int32_t u = alloc_undo_unit(0, &uu);
      try {
        note_undo_blk(trans, (uint32_t)uu.space, (uint32_t)uu.blk);
      } catch (ZMEx &) {
        free_undo_unit(u, false);
        throw;
      }
      log->prev_unit = 0;
      take_log_blk(log, u, (uint32_t)uu.space, (uint32_t)uu.blk);
    }
    ensure_log_blk(log);
    if (log->head_no < 0) {
      set_undo_head(-log->head_no, trans->tid, trans->root_node, trans->root_tid, log->curr_unit);
      log->head_no = -log->head_no;
    }
  }
  int32_t room = blk_room(log);
  if (len + 1 >= room && room <= 63) {
    append_undo_log(trans, log);
    room = blk_room(log);
  }
  int64_t pos = make_undo_addr(log->space, log->blk_no, (uint16_t)log->used);
  if (len + 1 < room) {
    Scratch s((size_t)len + 2);
    xwr16(s.get(), 0, len);
    memcpy(s.get() + 2, item, len);
    put_bytes(trans, log, s.get(), (uint16_t)(len + 2));
    return pos;
  }
  Scratch s((size_t)g_blk_size);
  int32_t remaining = len;
  while (remaining > 0) {
    room = blk_room(log);
    if (room < remaining + 18 && room <= 63) {
      append_undo_log(trans, log);
      room = blk_room(log);
    }
    int32_t n = remaining < room - 18 ? remaining : room - 18;
    uint8_t *p = s.get();
    memset(p, 0, 18);
    xwr16(p, 0, (uint16_t)(n + UP_HEAD_LEN));
    xwr16(p, 2 + 0, UK_PIECE);
    xwr16(p, 2 + UP_N, (uint16_t)n);
    xwr16(p, 2 + UP_LEFT, (uint16_t)remaining);
    xwr64(p, 2 + UP_FIRST, (uint64_t)pos);
    memcpy(p + 18, item + (len - remaining), (size_t)n);
    put_bytes(trans, log, p, (uint16_t)(n + 18));
    remaining -= n;
  }
  return pos;
}

int64_t reg_undo_item(TransCtl *trans, void *item, uint16_t len) {
  uint8_t *it = (uint8_t *)item;
  MutexLock g(trans_op_mutex(trans));
  xwr64(it, UI_PREV, (uint64_t)trans->last_undo_pos);
  int64_t pos;
  if (use_undo_space) {
    if (!trans->undo_log) trans->undo_log = (UndoLog *)mc_alloc0(g_mem, sizeof(UndoLog));
    pos = write_undo_item(trans, trans->undo_log, it, len);
  } else {
    pos = (int64_t)reg_redo_item(it, len);
  }
  // A command begun on another thread of the transaction (a proxy's
  // receiver beside its data-sync thread) reads it without the lock.
  pub_store(trans->last_undo_pos, pos);
  trans->undo_num.fetch_add(1, std::memory_order_relaxed);
  return pos;
}

int64_t reg_undo_item(void *item, uint16_t len) {
  return reg_undo_item(sto_thd(curr_thd)->curr_trans, item, len);
}

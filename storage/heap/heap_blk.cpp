// What every heap row module needs of its store: block locks, the store
// locks, the change counter, the redo barrier, the writer stamp, slots,
// appending a formatted block and the transaction's row counts.
#include <unistd.h>

#include "base/err.h"
#include "runtime/event_center.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap_int.h"
#include "storage/log/xlog.h"
#include "storage/redo_if.h"
#include "storage/sto_thd.h"
#include "storage/svc_if.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_life.h"

namespace {

// Stand-ins for the lock manager: store locks and store insert locks.
constexpr int LOCAL_STRIPES = 64;
RwLock local_store_lock[LOCAL_STRIPES];
RwLock local_ins_lock[LOCAL_STRIPES];

RwLock &local_lock(uint64_t id) {
  RwLock *tab = (id & 0xF000000000000000ull) == LOCK_KIND_STORE_INS ? local_ins_lock : local_store_lock;
  return tab[(uint32_t)id % LOCAL_STRIPES];
}
bool shared_mode(int mode) { return mode == LOCK_IS || mode == LOCK_IX || mode == LOCK_S; }

}  // namespace

// The stand-in is held in one of two modes for the object's scope: the
// analysis cannot follow that.
HeapLock::HeapLock(uint64_t id, int mode, bool keep) NO_THREAD_SAFETY_ANALYSIS : id_(id), mode_(mode), keep_(keep) {
  if (sto_lock_mgr_set()) {
    held_ = sto_scoped_lock(id, mode, -1, &back_) != 0 && back_ >= 0;
    return;
  }
  RwLock &l = local_lock(id);
  if (shared_mode(mode))
    l.lock_shared();
  else
    l.lock();
  held_ = local_ = true;
}

HeapLock::~HeapLock() {
  // A kept transaction lock stays with the transaction.
  if (keep_ && !local_) return;
  release();
}

void HeapLock::release() NO_THREAD_SAFETY_ANALYSIS {
  if (!held_) return;
  held_ = false;
  if (local_) {
    RwLock &l = local_lock(id_);
    if (shared_mode(mode_))
      l.unlock_shared();
    else
      l.unlock();
  } else {
    sto_scoped_unlock(id_, mode_, back_);
  }
}

void heap_blk_error(const Store *s, int blk) {
  report_store_error((int32_t)s->gsto_no, (int32_t)s->store_no, (int16_t)blk);
  zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)s->store_no, blk);
  __builtin_unreachable();
}

Buffer *lock_store_buff(const Store *s, int blk, int mode, int flags) {
  int32_t bpc = blks_per_chunk();
  if (blk < 0 || blk >= bpc) heap_blk_error(s, blk);
  uint32_t sn = (uint32_t)((int64_t)s->chunk_no * bpc + blk);
  Buffer *b = lock_space_buff(s->space_id, sn, mode, flags);
  if (!b) heap_blk_error(s, blk);
  return b;
}

void heap_wait_barrier() {
  Thd *t = curr_thd;
  while (xlog_barriar.load(std::memory_order_relaxed)) {
    if (t && t->sto && sto_thd(t)->cancel_code.load(std::memory_order_acquire) != 0) return;
    usleep(10000);
  }
}

TransCtl *heap_trans() {
  Thd *t = curr_thd;
  TransCtl *tr = t && t->sto ? sto_thd(t)->curr_trans : nullptr;
  if (!tr || tr->tid == 0) zm_raise(ERROR, 38);
  return tr;
}

Mutex &heap_op_mutex(uint32_t store_no) { return op_mutex1[store_no & 0x7F]; }

uint64_t heap_next_lsn(Store *s) {
  MutexLock lk(store_latch(s->store_no));
  s->store_flags |= STO_F_CHANGED;
  return ++s->lsn;
}

void heap_raise_lsn(Store *s, uint64_t v) {
  MutexLock lk(store_latch(s->store_no));
  s->store_flags |= STO_F_CHANGED;
  if (v > s->lsn) s->lsn = v;
}

int heap_store_state(const Store *s) {
  MutexLock lk(store_latch(s->store_no));
  return store_state(s);
}

void heap_stamp_tid(uint8_t *row, uint64_t tid) {
  for (int i = 0; i < 6; ++i) row[8 + i] = (uint8_t)(tid >> (40 - 8 * i));
}

void heap_stamp_writer(uint8_t *row, uint64_t tid) {
  heap_stamp_tid(row, tid);
  for (int i = 0; i < 3; ++i) row[14 + i] = (uint8_t)(tid >> (16 - 8 * i));
}

uint64_t heap_row_writer(const uint8_t *row) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = v << 8 | row[8 + i];
  return v;
}

uint32_t heap_row_lid(const uint8_t *row) { return (uint32_t)row[14] << 16 | (uint32_t)row[15] << 8 | row[16]; }

uint8_t *heap_slot_row(Block *b, int slot, int *len) {
  if (slot < 0 || slot >= blk_slot_num(b)) return nullptr;
  uint32_t w = blk_slot_word(b, slot);
  if (w & (SLOT_OV | SLOT_EMPTY)) return nullptr;
  int off = (int)(w & SLOT_OFF_MASK), n = (int)((w >> 16) & 0x7FFF);
  // A row too short for its head, or outside the rows, is no row.
  if (off < SLOT_HEAD_SIZE || n < ROW_HEAD_LEN + 2 || off + n > blk_used_end(b)) return nullptr;
  *len = n;
  return blk_bytes(b) + off;
}

void heap_format_blk(Block *b, int encry_id, uint32_t stamp) {
  init_slotted_blk(b, BLK_T_HEAP, encry_id, HEAP_NEXT_NONE, 0);
  blk_put<uint32_t>(b, 20, stamp);
}

Buffer *heap_append_blk(Store *s, int16_t *blk, bool logged_rows) {
  if (s->hot_blk_no >= blks_per_chunk() - 1) return nullptr;
  int16_t nb = (int16_t)(s->hot_blk_no + 1);
  BuffHandle buf(lock_store_buff(s, nb, 2, BUFF_NEW), 1, true);
  if (heap_is_temp(s)) {
    heap_format_blk(buf.blk(), s->encry_id, 0);
    MutexLock lk(store_latch(s->store_no));
    s->hot_blk_no = nb;
  } else {
    // The block keeps the record's position stamp, so that replay knows
    // this block as the one the record made.
    uint32_t stamp = 0;
    uint64_t pos = xlog_reg_heap_blk(s->store_no, nb, &stamp);
    heap_format_blk(buf.blk(), s->encry_id, stamp);
    if (pos > buf.get()->redo_pos) buf.get()->redo_pos = pos;
    {
      MutexLock lk(store_latch(s->store_no));
      s->hot_blk_no = nb;
    }
    save_store_ctl1(s, pos, !logged_rows);
  }
  *blk = nb;
  return buf.give();
}

void heap_count_row(TransCtl *t, Store *s, bool insert) {
  RowNumDelta *d = trans_row_delta(t, s);
  MutexLock g(trans_op_mutex(t));
  if (insert)
    ++d->cmd_ins;
  else
    ++d->cmd_del;
}

bool heap_field_place(uint8_t *row, int f, uint8_t **at, int *len) {
  uint8_t *s = row + ROW_HEAD_LEN;
  int n = srow_col_num(s);
  if (f < 0 || f >= n || (s[0] & SR_COMPRESSED)) return false;
  int w = srow_off_width(s);
  int nb = srow_null_len(n);
  auto entry = [&](int i) {
    const uint8_t *e = s + 2 + nb + i * w;
    return w == 2 ? (e[0] << 8 | e[1]) : e[0];
  };
  int start = f == 0 ? 0 : entry(f);
  int end = f == n - 1 ? entry(0) : entry(f + 1);
  // Damaged offsets never reach past the data area.
  int D = entry(0);
  if (start > D) start = D;
  if (end > D) end = D;
  if (end < start) end = start;
  *at = s + srow_head_len(s) + start;
  *len = end - start;
  return true;
}

void heap_set_field_null(uint8_t *row, int f, bool null) {
  uint8_t *s = row + ROW_HEAD_LEN;
  if (f < 0 || f >= srow_col_num(s)) return;
  uint8_t bit = (uint8_t)(1u << (f % 8));
  if (null)
    s[2 + f / 8] |= bit;
  else
    s[2 + f / 8] &= (uint8_t)~bit;
}

void heap_put_field(uint8_t *row, int f, const uint8_t *val, int n) {
  uint8_t *at;
  int len;
  if (!heap_field_place(row, f, &at, &len)) return;
  memset(at, 0, (size_t)len);
  memcpy(at, val, (size_t)(n < len ? n : len));
  heap_set_field_null(row, f, false);
}

void heap_put_field_raw(uint8_t *row, int f, const uint8_t *val, int n) {
  uint8_t *at;
  int len;
  if (!heap_field_place(row, f, &at, &len)) return;
  memcpy(at, val, (size_t)(n < len ? n : len));
}

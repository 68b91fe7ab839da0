// Sections of a LOB store: index sections, the control record of a LOB
// (versioned through undo items 108, with the claimant of a writer) and
// data bytes (versioned through undo items 109).
#include <algorithm>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "storage/lob/lob_int.h"
#include "storage/redo_if.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_visible.h"
#include "storage/undo/undo.h"

namespace {

// The undo item at pos written by transaction tid, of the kind; null when
// it is gone or of another kind. Freed by the holder.
struct LobItem {
  uint8_t *p = nullptr;
  uint32_t len = 0;
  LobItem(int64_t pos, uint64_t tid, uint16_t kind) {
    p = read_undo_item(pos, tid, &len);
    if (p && undo_kind(p) != kind) {
      mc_free(curr_mem(), p);
      p = nullptr;
    }
  }
  ~LobItem() {
    if (p) mc_free(curr_mem(), p);
  }
  LobItem(const LobItem &) = delete;
  LobItem &operator=(const LobItem &) = delete;
};

// Rebuilds data bytes [a, a + n) of a section whose writer is not visible
// from the undo chain of its head; 565 when no visible version is reached.
void read_lob_bi_data(uint8_t *out, const uint8_t *head, int a, int n) {
  uint64_t w = lob_head_writer(head);
  int64_t u = lob_head_undo(head);
  while (!is_visible_trans(w) && u != -1) {
    LobItem it(u, w, UK_LOB_DATA);
    if (!it.p) zm_raise(ERROR, 565);
    int m = xrd16(it.p, 44), k = (int16_t)xrd16(it.p, 46);
    int lo = std::max(a, m), hi = std::min(a + n, m + k);
    if (lo < hi) memcpy(out + (lo - a), it.p + 64 + (lo - m), (size_t)(hi - lo));
    w = lob_head_writer(it.p + 48);
    u = lob_head_undo(it.p + 48);
  }
  // The oldest version is another running transaction's too: none is
  // visible, and its bytes are not this reader's to see.
  if (!is_visible_trans(w)) zm_raise(ERROR, 565);
}

void check_major_store(Store *s) { lob_check_store(s); }

}  // namespace

uint64_t xlog_reg_init_lob_meta(uint64_t lsn, uint32_t store, int16_t blk, int16_t sec) {
  RedoBody r(35, 24);
  r.put<uint64_t>(8, lsn);
  r.put<uint32_t>(16, store);
  r.put<int16_t>(20, blk);
  r.put<int16_t>(22, sec);
  return r.reg();
}

int loblet_init_meta(Store *s, uint64_t pos) {
  heap_wait_barrier();
  check_major_store(s);
  HeapLock ins(LOCK_KIND_STORE_INS | s->store_no, LOCK_IX, false);
  if (!lob_is_major(s)) return LOB_NOT_MAJOR;
  lob_check_pos(pos, false);
  int16_t blk = lob_pos_blk(pos), sec = (int16_t)lob_pos_sec(pos);
  BuffHandle b(lock_store_buff(s, blk, 2), 3, true);
  lob_make_sec_blk(b.blk(), s->encry_id);
  {
    MutexLock g(heap_op_mutex(s->store_no));
    sync_loblet_init_meta(s, pos);
    uint64_t v = lob_stamp(s, b.blk());
    if (!heap_is_temp(s)) lob_note_redo(b.get(), xlog_reg_init_lob_meta(v, s->store_no, blk, sec));
  }
  memset(lob_sec_of(b.get(), pos), 0, (size_t)lob_sec_size());
  return 0;
}

int loblet_reg_lob_idx(Store *s, uint64_t pos, int first, const uint64_t *ents, int n) {
  heap_wait_barrier();
  check_major_store(s);
  HeapLock ins(LOCK_KIND_STORE_INS | s->store_no, LOCK_IX, false);
  if (!lob_is_major(s)) return LOB_NOT_MAJOR;
  lob_check_pos(pos, false);
  // Nothing outside the section is touched.
  if (first < 0 || n < 0 || first + n > lob_idx_ents()) zm_raise(7, 27, (int)lob_pos_blk(pos));
  int16_t blk = lob_pos_blk(pos), sec = (int16_t)lob_pos_sec(pos);
  BuffHandle b(lock_store_buff(s, blk, 2), 3, true);
  lob_make_sec_blk(b.blk(), s->encry_id);
  {
    MutexLock g(heap_op_mutex(s->store_no));
    sync_set_lob_idx(s, pos, first, ents, n);
    uint64_t v = lob_stamp(s, b.blk());
    if (!heap_is_temp(s))
      lob_note_redo(b.get(), xlog_reg_set_lob_idx(v, s->store_no, blk, sec, first, ents, n));
  }
  memcpy(lob_sec_of(b.get(), pos) + LOB_HEAD_LEN + first * 8, ents, (size_t)n * 8);
  return 0;
}

int loblet_get_lob_idx(Store *s, uint64_t pos, int first, uint64_t *out, int n) {
  check_major_store(s);
  if (!lob_is_major(s)) return LOB_NOT_MAJOR;
  lob_check_pos(pos, false);
  if (first < 0 || n < 0 || first + n > lob_idx_ents()) zm_raise(7, 27, (int)lob_pos_blk(pos));
  BuffHandle b(lock_store_buff(s, lob_pos_blk(pos), 1), 3, false);
  memcpy(out, lob_sec_of(b.get(), pos) + LOB_HEAD_LEN + first * 8, (size_t)n * 8);
  return 0;
}

int loblet_get_lob_meta_idx(Store *s, uint64_t pos, int entry, uint64_t *out) {
  *out = 0;
  check_major_store(s);
  if (!lob_is_major(s)) return LOB_NOT_MAJOR;
  lob_check_pos(pos, false);
  if (entry < 0 || entry >= lob_idx_ents()) zm_raise(7, 27, (int)lob_pos_blk(pos));
  BuffHandle b(lock_store_buff(s, lob_pos_blk(pos), 1), 3, false);
  memcpy(out, lob_sec_of(b.get(), pos) + LOB_HEAD_LEN + entry * 8, 8);
  return 0;
}

int loblet_open_lob(Store *s, uint64_t id, LobCtl *out, bool for_write) {
  if (!s) zm_raise(7, 847);
  HeapLock sl(LOCK_KIND_STORE | s->store_no, LOCK_IX, true);
  check_major_store(s);
  if (!lob_is_major(s)) return LOB_NOT_MAJOR;
  lob_check_pos(id, false);
  int16_t blk = lob_pos_blk(id);
  if (!for_write) {
    BuffHandle b(lock_store_buff(s, blk, 1), 3, false);
    memcpy(out, lob_sec_of(b.get(), id) + LOB_HEAD_LEN, LOB_CTL_LEN);
    b.reset();
    // Older versions: bytes 0-23 from the undo chain, the rest as stored.
    uint64_t w = lob_ctl_writer(*out);
    while (!is_visible_trans(w)) {
      if (out->undo_pos == -1) zm_raise(ERROR, 565);
      LobItem it(out->undo_pos, w, UK_LOB_CTL);
      if (!it.p) zm_raise(ERROR, 565);
      memcpy(out, it.p + 44, 24);
      w = lob_ctl_writer(*out);
    }
    return 0;
  }
  TransCtl *t = heap_trans();
  uint32_t k = (uint32_t)(t->tid & 0xFFFFFF);
  BuffHandle b(lock_store_buff(s, blk, 2), 3, true);
  // Sections sit at odd offsets of the block: the record is copied, never
  // referred to in place.
  LobCtl st;
  for (;;) {
    memcpy(&st, lob_sec_of(b.get(), id) + LOB_HEAD_LEN, LOB_CTL_LEN);
    uint32_t h = lob_ctl_claimant(st);
    if (h == 0 || h == k || !trans_id_active(h)) break;
    // Another writer holds the record: wait for its end, then look again.
    b.reset();
    if (wait_unlock(trans_own_lock_id(h), -1) == 0) zm_raise(ERROR, 874);
    b = BuffHandle(lock_store_buff(s, blk, 2), 3, true);
  }
  bool visible = is_visible_trans(lob_ctl_writer(st));
  if (t->iso_level == 4 && !visible) zm_raise(ERROR, 372);
  st.claimant[0] = (uint8_t)(k >> 16);
  st.claimant[1] = (uint8_t)(k >> 8);
  st.claimant[2] = (uint8_t)k;
  memcpy(lob_sec_of(b.get(), id) + LOB_HEAD_LEN + 14, st.claimant, 3);
  memcpy(out, &st, LOB_CTL_LEN);
  if (!visible) out->length = 0;
  return 0;
}

void lob_put_ctl(Store *s, const LobCtl &ctl, int flags, bool send) {
  uint64_t id = ctl.direct[0];
  lob_check_pos(id, false);
  int16_t blk = lob_pos_blk(id), sec = (int16_t)lob_pos_sec(id);
  TransCtl *t = heap_trans();
  BuffHandle b(lock_store_buff(s, blk, 2), 3, true);
  lob_make_sec_blk(b.blk(), s->encry_id);
  uint8_t *at = lob_sec_of(b.get(), id) + LOB_HEAD_LEN;
  LobCtl rec = ctl;
  rec.undo_pos = (flags & LOB_NO_UNDO) ? -1 : undo_reg_lob_ctl(s->store_no, blk, sec, at);
  set_lob_ctl_writer(rec, t->tid);
  {
    MutexLock g(heap_op_mutex(s->store_no));
    if (send) sync_loblet_save_lob_ctl(s, ctl, flags);
    uint64_t v = lob_stamp(s, b.blk());
    if (!heap_is_temp(s))
      lob_note_redo(b.get(), xlog_reg_lob_ctl(v, s->store_no, blk, sec, (const uint8_t *)&rec));
  }
  memcpy(at, &rec, LOB_CTL_LEN);
}

int loblet_save_lob_ctl(Store *s, const LobCtl &ctl, int flags) {
  if (flags & LOB_GROW_UNDO) return loblet_save_grow_undo(s, ctl.direct[0]);
  heap_wait_barrier();
  check_major_store(s);
  HeapLock sl(LOCK_KIND_STORE | s->store_no, LOCK_IX, true);
  if (!lob_is_major(s)) return LOB_NOT_MAJOR;
  lob_put_ctl(s, ctl, flags, true);
  return 0;
}

int loblet_save_grow_undo(Store *s, uint64_t id) {
  check_major_store(s);
  HeapLock sl(LOCK_KIND_STORE | s->store_no, LOCK_IX, true);
  if (!lob_is_major(s)) return LOB_NOT_MAJOR;
  lob_check_pos(id, false);
  int16_t blk = lob_pos_blk(id), sec = (int16_t)lob_pos_sec(id);
  uint8_t tail[LOB_CTL_LEN - 24];
  {
    BuffHandle b(lock_store_buff(s, blk, 1), 3, false);
    memcpy(tail, lob_sec_of(b.get(), id) + LOB_HEAD_LEN + 24, sizeof tail);
  }
  // Only the record's claimant changes these bytes: no latch is needed
  // between the read and the item.
  undo_reg_lob_grow(s->store_no, blk, sec, tail);
  return 0;
}

int loblet_write_data(Store *s, const uint64_t *poss, int n, const uint8_t *data, int len, int *written,
                      int flags) {
  *written = 0;
  const bool more = flags & LOB_NOT_LAST;
  flags &= ~LOB_NOT_LAST;
  heap_wait_barrier();
  check_major_store(s);
  HeapLock sl(LOCK_KIND_STORE | s->store_no, LOCK_IX, true);
  if (!lob_is_major(s)) return LOB_NOT_MAJOR;
  if (len <= 0 || n <= 0) return 0;
  TransCtl *t = heap_trans();
  BuffHandle b;
  int16_t cur = -1;
  for (int i = 0; i < n && *written < len; ++i) {
    lob_check_pos(poss[i], true);
    int off = i == 0 ? lob_pos_off(poss[i]) : 0;
    int piece = std::min(lob_data_room() - off, len - *written);
    int16_t blk = lob_pos_blk(poss[i]), sec = (int16_t)lob_pos_sec(poss[i]);
    if (blk != cur) {
      b.reset();
      // A long write is a long run of records: room in the log is waited
      // for between blocks, where no buffer is held.
      if (!heap_is_temp(s)) sto_redo_room((uint32_t)(4 * (44 + lob_data_room())));
      b = BuffHandle(lock_store_buff(s, blk, 2), 3, true);
      cur = blk;
    }
    lob_make_sec_blk(b.blk(), s->encry_id);
    uint8_t *h = lob_sec_of(b.get(), poss[i]);
    int64_t u = (flags & LOB_NO_UNDO) ? -1 : undo_reg_replace_lob_data(s->store_no, blk, sec, h, off, piece);
    lob_set_head(h, u, t->tid);
    memcpy(h + LOB_HEAD_LEN + off, data + *written, (size_t)piece);
    {
      MutexLock g(heap_op_mutex(s->store_no));
      sync_write_lob_data(s, lob_pos_base(poss[i]) | (uint64_t)off, h + LOB_HEAD_LEN + off, piece, flags,
                          !more && piece >= len - *written);
      uint64_t v = lob_stamp(s, b.blk());
      if (!heap_is_temp(s))
        lob_note_redo(b.get(), xlog_reg_set_lob_data(v, s->store_no, blk, sec, h, off, piece));
    }
    *written += piece;
  }
  return 0;
}

int loblet_read_data(Store *s, const uint64_t *poss, int n, uint8_t *out, int len) {
  if (len <= 0 || n <= 0) return 0;
  int got = 0;
  BuffHandle b;
  int16_t cur = -1;
  for (int i = 0; i < n && got < len; ++i) {
    lob_check_pos(poss[i], true);
    int off = i == 0 ? lob_pos_off(poss[i]) : 0;
    int piece = std::min(lob_data_room() - off, len - got);
    int16_t blk = lob_pos_blk(poss[i]);
    if (blk != cur) {
      b.reset();
      b = BuffHandle(lock_store_buff(s, blk, 1), 3, false);
      cur = blk;
    }
    const uint8_t *h = lob_sec_of(b.get(), poss[i]);
    memcpy(out + got, h + LOB_HEAD_LEN + off, (size_t)piece);
    if (lob_head_undo(h) != -1 && !is_visible_trans(lob_head_writer(h))) {
      uint8_t head[LOB_HEAD_LEN];
      memcpy(head, h, LOB_HEAD_LEN);
      // The walk reads undo blocks: not under this block's latch.
      b.reset();
      cur = -1;
      read_lob_bi_data(out + got, head, off, piece);
    }
    got += piece;
  }
  return got;
}

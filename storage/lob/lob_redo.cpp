// Redo records 34-39 of LOB stores with their replay, undo items 108,
// 109 and 114 with their builders and appliers, and the start-up registration.
#include <algorithm>
#include <vector>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/lob/lob_int.h"
#include "storage/log/xdispatch.h"
#include "storage/redo_if.h"
#include "storage/store/store.h"
#include "storage/svc_if.h"
#include "storage/trans_ctl.h"
#include "storage/undo/undo.h"

namespace {

// Carries LOB store changes through crashes and roll-backs. The xlog_reg functions build redo
// records and the redo functions replay them, section records through replay_sec. The undo_reg
// functions save old bytes and the appliers put them back, using ItemBlk to hold the block while
// they work on a section. An applied undo is itself stamped and, for a non-temporary store,
// logged, so replay ends in the rolled-back state. Builder and applier agree only by byte offsets
// and must change together.
template <typename T>
T lrd(const uint8_t *p, int off) {
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}

// The store of a record or item that may be changed: null when there is
// none (*gone 0) or it is free or dropped (*gone 1).
Store *live_store(uint32_t no, int *gone) {
  Store *s = get_store(no);
  *gone = 0;
  if (!s) return nullptr;
  int st = heap_store_state(s);
  if (st == STO_FREE || st == STO_DROPPED) {
    *gone = 1;
    return nullptr;
  }
  return s;
}

// Replay of a section block record: the block taken X, `apply` run on it,
// its version and the store's counter set to the record's.
template <typename F>
int replay_sec(const uint8_t *rec, F apply) {
  int gone;
  Store *s = live_store(lrd<uint32_t>(rec, 16), &gone);
  // The result tells two cases apart: 0 for a missing store makes the handler in init_loblet
  // report false, while 1 for a free or dropped one counts the record as handled.
  if (!s) return gone;
  uint64_t v = lrd<uint64_t>(rec, 8);
  int16_t blk = lrd<int16_t>(rec, 20), sec = lrd<int16_t>(rec, 22);
  if (sec < 0 || sec > 3) return 1;
  {
    BuffHandle b(lock_store_buff(s, blk, 2), 3, true);
    // In a block that was no section block yet this zeroes all four sections, so a record for
    // section 2 leaves 0, 1 and 3 empty instead of full of old bytes.
    lob_make_sec_blk(b.blk(), s->encry_id);
    apply(lob_sec_at(b.blk(), sec));
    set_blk_version(b.blk(), v);
  }
  heap_raise_lsn(s, v);
  return 1;
}

// Builds an undo item of the current transaction: the common head, store,
// block and section; the caller fills the rest.
void lob_item_head(uint8_t *it, uint16_t kind, uint32_t store, int16_t blk, int16_t sec) {
  // Needs a current transaction, whose tid and command number go into the head. The common fields
  // end at byte 44, where the data of each kind begins.
  TransCtl *t = heap_trans();
  init_undo_head(it, kind, t->tid, t->cmd_no);
  memcpy(it + 36, &store, 4);
  memcpy(it + 40, &blk, 2);
  memcpy(it + 42, &sec, 2);
}

// The store and block of an undo item, for the appliers.
struct ItemBlk {
  Store *s = nullptr;
  int gone = 0;
  BuffHandle b;
  uint8_t *sec = nullptr;
  explicit ItemBlk(const uint8_t *it) {
    s = live_store(lrd<uint32_t>(it, 36), &gone);
    if (!s) return;
    int16_t blk = lrd<int16_t>(it, 40), sc = lrd<int16_t>(it, 42);
    if (sc < 0 || sc > 3) {
      s = nullptr;
      return;
    }
    b = BuffHandle(lock_store_buff(s, blk, 2), 3, true);
    lob_make_sec_blk(b.blk(), s->encry_id);
    sec = lob_sec_at(b.blk(), sc);
  }
};

// Stamps a control record an undo item put back and logs it whole.
void note_ctl_undone(ItemBlk &ib, const uint8_t *it) {
  // Runs with the bytes already restored and the block still held by ib. The redo record takes the
  // whole control record, though the undo item replaced only a part.
  MutexLock g(heap_op_mutex(ib.s->store_no));
  uint64_t v = lob_stamp(ib.s, ib.b.blk());
  if (!heap_is_temp(ib.s))
    lob_note_redo(ib.b.get(), xlog_reg_lob_ctl(v, ib.s->store_no, lrd<int16_t>(it, 40), lrd<int16_t>(it, 42),
                                               ib.sec + LOB_HEAD_LEN));
}

}  // namespace

uint64_t xlog_reg_lob_ctl(uint64_t lsn, uint32_t store, int16_t blk, int16_t sec, const uint8_t *ctl) {
  RedoBody r(37, 144);
  r.put<uint64_t>(8, lsn);
  r.put<uint32_t>(16, store);
  r.put<int16_t>(20, blk);
  r.put<int16_t>(22, sec);
  memcpy(r.get() + 24, ctl, LOB_CTL_LEN);
  return r.reg();
}

// Entries count from the end of the section head: first 10 and n 3 make a record of 56 bytes,
// replayed to bytes 80-103 of the entry area.
uint64_t xlog_reg_set_lob_idx(uint64_t lsn, uint32_t store, int16_t blk, int16_t sec, int first,
                              const uint64_t *ents, int n) {
  RedoBody r(38, 32 + 8 * n);
  r.put<uint64_t>(8, lsn);
  r.put<uint32_t>(16, store);
  r.put<int16_t>(20, blk);
  r.put<int16_t>(22, sec);
  r.put<int32_t>(24, first);
  r.put<int32_t>(28, n);
  memcpy(r.get() + 32, ents, (size_t)n * 8);
  return r.reg();
}

// Here head is the start of the section, and the data is copied from it at off, so the section
// must already hold its new contents. The 16 head bytes travel at 28-43, the data from 44.
uint64_t xlog_reg_set_lob_data(uint64_t lsn, uint32_t store, int16_t blk, int16_t sec, const uint8_t *head,
                               int off, int len) {
  RedoBody r(39, 44 + len);
  r.put<uint64_t>(8, lsn);
  r.put<uint32_t>(16, store);
  r.put<int16_t>(20, blk);
  r.put<int16_t>(22, sec);
  r.put<int16_t>(24, (int16_t)off);
  r.put<int16_t>(26, (int16_t)len);
  memcpy(r.get() + 28, head, LOB_HEAD_LEN);
  memcpy(r.get() + 44, head + LOB_HEAD_LEN + off, (size_t)len);
  return r.reg();
}

int redo_init_lob_bmp(const uint8_t *rec) {
  int gone;
  Store *s = live_store(lrd<uint32_t>(rec, 16), &gone);
  if (!s) return gone;
  uint64_t v = lrd<uint64_t>(rec, 8);
  {
    // The format is replayed without a version test and sets the version to v, so later allocation
    // records apply again in order.
    BuffHandle b(lock_store_buff(s, 0, 2, BUFF_NEW), 1, true);
    set_blk_encryptor(b.blk(), s->encry_id);
    lob_format_bmp_blk(b.blk());
    set_blk_version(b.blk(), v);
  }
  heap_raise_lsn(s, v);
  return 1;
}

int redo_alloc_lob(const uint8_t *rec) {
  int gone;
  Store *s = live_store(lrd<uint32_t>(rec, 16), &gone);
  if (!s) return gone;
  uint64_t v = lrd<uint64_t>(rec, 8);
  uint16_t idx = lrd<uint16_t>(rec, 22);
  {
    BuffHandle b(lock_store_buff(s, 0, 2), 1, true);
    // The record holds an absolute byte and free count, so an older one must not overwrite newer
    // state: on a block at version 50, record 47 is skipped and record 51 applied.
    if (blk_version(b.blk()) < v && LOB_BMP_BITS + idx < g_blk_size) {
      uint32_t fr = lrd<uint16_t>(rec, 20);
      blk_put<uint32_t>(b.blk(), LOB_BMP_FREE, fr);
      blk_bytes(b.blk())[LOB_BMP_BITS + idx] = rec[24];
      set_blk_version(b.blk(), v);
    }
  }
  heap_raise_lsn(s, v);
  return 1;
}

int redo_init_lob_meta(const uint8_t *rec) {
  return replay_sec(rec, [](uint8_t *sec) { memset(sec, 0, (size_t)lob_sec_size()); });
}

int redo_set_lob_ctl(const uint8_t *rec) {
  return replay_sec(rec, [rec](uint8_t *sec) { memcpy(sec + LOB_HEAD_LEN, rec + 24, LOB_CTL_LEN); });
}

int redo_set_lob_idx(const uint8_t *rec) {
  int first = lrd<int32_t>(rec, 24), n = lrd<int32_t>(rec, 28);
  // A range that does not fit is skipped and still counted as handled.
  if (first < 0 || n < 0 || first + n > lob_idx_ents()) return 1;
  return replay_sec(rec, [rec, first, n](uint8_t *sec) {
    memcpy(sec + LOB_HEAD_LEN + first * 8, rec + 32, (size_t)n * 8);
  });
}

int redo_lob_data(const uint8_t *rec) {
  int off = lrd<int16_t>(rec, 24), n = lrd<int16_t>(rec, 26);
  if (off < 0 || n < 0 || off + n > lob_data_room()) return 1;
  return replay_sec(rec, [rec, off, n](uint8_t *sec) {
    memcpy(sec, rec + 28, LOB_HEAD_LEN);
    memcpy(sec + LOB_HEAD_LEN + off, rec + 44, (size_t)n);
  });
}

// Saves bytes 0-23 only. The rest of the control record is saved by undo_reg_lob_grow, so a change
// to both parts needs both items.
int64_t undo_reg_lob_ctl(uint32_t store, int16_t blk, int16_t sec, const uint8_t *ctl24) {
  uint8_t it[68] = {};
  lob_item_head(it, UK_LOB_CTL, store, blk, sec);
  memcpy(it + 44, ctl24, 24);
  return reg_undo_item(it, sizeof it);
}

// Copies the section's current head and data, so it has to run before they are overwritten. A
// change of 100 bytes makes an item of 164.
int64_t undo_reg_replace_lob_data(uint32_t store, int16_t blk, int16_t sec, const uint8_t *head, int off,
                                  int len) {
  std::vector<uint8_t> buf((size_t)(64 + len), 0);
  uint8_t *it = buf.data();
  lob_item_head(it, UK_LOB_DATA, store, blk, sec);
  int16_t o = (int16_t)off, n = (int16_t)len;
  memcpy(it + 44, &o, 2);
  memcpy(it + 46, &n, 2);
  memcpy(it + 48, head, LOB_HEAD_LEN);
  memcpy(it + 64, head + LOB_HEAD_LEN + off, (size_t)len);
  return reg_undo_item(it, (uint16_t)(64 + len));
}

// Positions past the 128th would go unlisted, which is why loblet_alloc_blks cuts its groups to
// that size. The item can span blocks, so block and section are -1. Three positions take 72 bytes.
int64_t undo_reg_lob_alloc(uint32_t store, const uint64_t *poss, int n) {
  uint8_t it[48 + 8 * LOB_ALLOC_ITEM_MAX] = {};
  n = std::min(n, LOB_ALLOC_ITEM_MAX);
  lob_item_head(it, UK_LOB_ALLOC, store, -1, -1);
  memcpy(it + 44, &n, 4);
  memcpy(it + 48, poss, (size_t)n * 8);
  return reg_undo_item(it, (uint16_t)(48 + 8 * n));
}

// Shares its kind with the allocation item. Bytes 44-47 stay zero, and that count of 0 is how
// undo_lob_alloc knows to restore the tail of a control record instead.
int64_t undo_reg_lob_grow(uint32_t store, int16_t blk, int16_t sec, const uint8_t *tail96) {
  uint8_t it[48 + LOB_CTL_LEN - 24] = {};
  lob_item_head(it, UK_LOB_ALLOC, store, blk, sec);
  memcpy(it + 48, tail96, LOB_CTL_LEN - 24);
  return reg_undo_item(it, sizeof it);
}

int64_t undo_lob_alloc(const uint8_t *it, uint32_t len) {
  if (len < 48) return 0;
  int32_t n = lrd<int32_t>(it, 44);
  if (n > 0) {
    if (n > LOB_ALLOC_ITEM_MAX || len < 48u + 8u * (uint32_t)n) return 0;
    int gone;
    Store *s = live_store(lrd<uint32_t>(it, 36), &gone);
    if (!s) return gone;
    std::vector<uint64_t> p((size_t)n);
    memcpy(p.data(), it + 48, (size_t)n * 8);
    // The tid at 24 and the previous undo position at 16 are part of the key by which
    // lob_give_back knows an item already undone before a crash.
    lob_give_back(s, p.data(), n, lrd<uint64_t>(it, 24), lrd<int64_t>(it, 16));
    return 0;
  }
  if (len < 48u + LOB_CTL_LEN - 24) return 0;
  ItemBlk ib(it);
  if (!ib.s) return ib.gone;
  memcpy(ib.sec + LOB_HEAD_LEN + 24, it + 48, LOB_CTL_LEN - 24);
  note_ctl_undone(ib, it);
  return 0;
}

int64_t undo_lob_ctl(const uint8_t *it) {
  ItemBlk ib(it);
  if (!ib.s) return ib.gone;
  memcpy(ib.sec + LOB_HEAD_LEN, it + 44, 24);
  note_ctl_undone(ib, it);
  return 0;
}

int64_t undo_lob_data(const uint8_t *it) {
  int off = lrd<int16_t>(it, 44), n = lrd<int16_t>(it, 46);
  if (off < 0 || n < 0 || off + n > lob_data_room()) return 0;
  ItemBlk ib(it);
  if (!ib.s) return ib.gone;
  memcpy(ib.sec, it + 48, LOB_HEAD_LEN);
  memcpy(ib.sec + LOB_HEAD_LEN + off, it + 64, (size_t)n);
  // Logged after the copies above, because the redo record reads the restored bytes from the
  // section.
  MutexLock g(heap_op_mutex(ib.s->store_no));
  uint64_t v = lob_stamp(ib.s, ib.b.blk());
  if (!heap_is_temp(ib.s))
    lob_note_redo(ib.b.get(), xlog_reg_set_lob_data(v, ib.s->store_no, lrd<int16_t>(it, 40),
                                                    lrd<int16_t>(it, 42), ib.sec, off, n));
  return 0;
}

void init_loblet() {
  // The 12-bit offset of a position must reach every data byte of a
  // section (below 2048 with the block size of 8192).
  if (lob_data_room() >= 2048) zm_raise(7, 27, lob_data_room());
  set_redo_handler(34, [](const uint8_t *r) { return redo_init_lob_bmp(r) != 0; });
  set_redo_handler(35, [](const uint8_t *r) { return redo_init_lob_meta(r) != 0; });
  set_redo_handler(36, [](const uint8_t *r) { return redo_alloc_lob(r) != 0; });
  set_redo_handler(37, [](const uint8_t *r) { return redo_set_lob_ctl(r) != 0; });
  set_redo_handler(38, [](const uint8_t *r) { return redo_set_lob_idx(r) != 0; });
  set_redo_handler(39, [](const uint8_t *r) { return redo_lob_data(r) != 0; });
  init_lob_free_redo();
  // The control and data appliers do without the item length. undo_lob_alloc needs it, as its kind
  // has two layouts and it checks the size of each.
  set_undo_handler(UK_LOB_CTL, [](const uint8_t *it, uint32_t) -> int64_t { return undo_lob_ctl(it); });
  set_undo_handler(UK_LOB_DATA, [](const uint8_t *it, uint32_t) -> int64_t { return undo_lob_data(it); });
  set_undo_handler(UK_LOB_ALLOC, [](const uint8_t *it, uint32_t len) -> int64_t { return undo_lob_alloc(it, len); });
  set_loblet_init_bmp_fn(lob_init_bmp_door);
}

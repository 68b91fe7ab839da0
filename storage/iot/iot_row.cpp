// Row versions and changes of iotlet rows: current, before and visible
// images, the in-place update, the delete mark, the row lock, the undo
// items 110-112 and their roll-back. Changes hold the store lock IX (to the
// transaction's end), the store change lock IX (for the call) and the leaf
// exclusively; row-lock stamps and undo steps the change lock IX and the
// leaf; reads hold only the leaf.
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "base/byte_field.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/file/space_tab.h"
#include "storage/heap/row_bi.h"
#include "storage/heap/row_image.h"
#include "storage/iot/iot.h"
#include "storage/iot/iot_int.h"
#include "storage/redo_if.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_visible.h"
#include "storage/undo/undo.h"
#include "types/zm_var.h"

namespace {

uint8_t *row_at(Block *b, int slot, int *len) {
  *len = 0;
  if (slot < 0 || slot >= blk_slot_num(b)) return nullptr;
  return (uint8_t *)blk_get_tup(b, slot, len);
}

// The held block of the row, re-found by record id; empty when gone.
BuffHandle find_row(Store *sto, int16_t *blk, int16_t *slot, uint64_t rec_id) {
  Buffer *b = iot_lock_blk(sto, *blk, 2);
  return BuffHandle(iot_repos(sto, b, blk, slot, rec_id), 1, true);
}

// The store of an undo item, or null when it is gone or neither major nor
// copy (its items are passed over). A store a split left (waiting for its
// delayed drop) is returned too: its rows are sought where they went.
Store *item_store(uint32_t store_no) {
  Store *s = get_store(store_no);
  if (!s || s->hot_blk_no < 0) return nullptr;
  int st = heap_store_state(s);
  return st == STO_MAJOR || st == STO_MIRROR ? s : nullptr;
}

std::atomic<uint32_t (*)(uint32_t)> chain_next{nullptr};
std::atomic<Store *(*)(uint32_t)> chain_major{nullptr};

// A store a split left: waiting for its delayed drop, or no longer the
// major copy of its global store, whose major is another store here (a
// crash between the split's save and the drop leaves it so).
bool split_away(const Store *s) {
  {
    MutexLock lk(store_latch(s->store_no));
    if (s->store_flags & STO_F_DELAY) return true;
  }
  auto major = chain_major.load(std::memory_order_acquire);
  if (!major || heap_store_state(s) != STO_MAJOR) return false;
  Store *m = major(s->gsto_no);
  return m && m != s && m->gsto_no == s->gsto_no;
}

void note_redo(Buffer *buf, uint64_t pos) {
  if (pos > buf->redo_pos) buf->redo_pos = pos;
}

// Takes the store's next version for a change of buf's block and, where the
// store keeps redo, stamps the block with it and logs reg(version).
template <typename F>
void log_row_change(Store *sto, Buffer *buf, F reg) {
  MutexLock g(heap_op_mutex(sto->store_no));
  uint64_t v = bt_next_lsn(sto);
  if (bt_keeps_redo(sto)) {
    set_blk_version(buf->data, v);
    note_redo(buf, reg(v));
  }
}

// The row by record id with its block held in *h (its length in *len when
// asked); null when it is gone.
uint8_t *held_row(Store *sto, int16_t *blk, int16_t *slot, uint64_t rec_id, BuffHandle *h, int *len = nullptr) {
  *h = find_row(sto, blk, slot, rec_id);
  if (!*h) return nullptr;
  int n = 0;
  return row_at(h->blk(), *slot, len ? len : &n);
}

// Record `rec_id` in the current stores of global store `gsto` and those
// chained after it, each searched from its first leaf; its block held in
// *h, *s, *blk and *slot set. Null when no store holds it or the chain's
// door is unset (nothing of the chain can be reached).
uint8_t *moved_row(uint32_t gsto, Store **s, int16_t *blk, int16_t *slot, uint64_t rec_id, BuffHandle *h) {
  auto next = chain_next.load(std::memory_order_acquire);
  auto major = chain_major.load(std::memory_order_acquire);
  if (!next || !major) return nullptr;
  for (int hops = 0; gsto != 0 && hops <= 0xFFFF; ++hops, gsto = next(gsto)) {
    Store *cur = major(gsto);
    if (!cur || cur == *s || split_away(cur) || cur->root_blk_no < 0) continue;
    int16_t b = 0, sl = -1;
    if (uint8_t *r = held_row(cur, &b, &sl, rec_id, h)) {
      *s = cur;
      *blk = b;
      *slot = sl;
      return r;
    }
  }
  return nullptr;
}

// The row an undo item names, with its store's change lock IX and its
// block held.
struct ItemRow {
  std::optional<HeapLock> cl;   // given up after the block
  BuffHandle h;
  Store *s = nullptr;
  int16_t blk = 0, slot = 0;
  uint8_t *r = nullptr;
};

// The row an undo item names (store number at off, then block, slot and
// record id) into *at; false when the store or the row is gone. A split
// copies an iotlet's rows under its change lock X, open writers' rows
// too: a step undone while the rows were copied would stay in the old
// store, so each step waits for the split under the change lock IX.
bool item_row(const uint8_t *item, int off, ItemRow *at) {
  Store *s = item_store(field_at<uint32_t>(item, off));
  if (!s) return false;
  int16_t blk = field_at<int16_t>(item, off + 4);
  int16_t slot = field_at<int16_t>(item, off + 6);
  uint64_t rec_id = field_at<uint64_t>(item, off + 8);
  const uint32_t gsto = s->gsto_no;
  for (int hops = 0; hops <= 0xFFFF; ++hops) {
    at->cl.emplace(LOCK_KIND_STORE_INS | s->store_no, LOCK_IX, false);
    if (!split_away(s)) {
      at->r = held_row(s, &blk, &slot, rec_id, &at->h);
      at->s = s;
      at->blk = blk;
      at->slot = slot;
      return at->r != nullptr;
    }
    // The iotlet was split since the change: its rows were copied, record
    // ids and all, into the current stores of its global store and of
    // those chained after it, and the old store is frozen. Changing it
    // would take back nothing a reader sees. The store found is locked
    // and tested again: it may be split in its turn meanwhile.
    at->cl.reset();
    BuffHandle found;
    if (!moved_row(gsto, &s, &blk, &slot, rec_id, &found)) return false;
  }
  zm_raise(SYSEX, IOT_NOT_FOUND);
  return false;
}

// Common start of a change: 847 without a store, the locks, 1132 when not
// the major copy (the change lock released again).
struct ChangeLocks {
  HeapLock sl, cl;
  ChangeLocks(Store *sto)
      : sl(LOCK_KIND_STORE | sto->store_no, LOCK_IX, true), cl(LOCK_KIND_STORE_INS | sto->store_no, LOCK_IX, false) {}
};

Store *change_store(Store *sto) {
  bt_wait_barrier();
  if (!sto) zm_raise(SYSEX, IOT_NO_STORE);
  return sto;
}

}  // namespace

// Sets the delete mark with writer `tid` and undo position `undo`, logged
// as kind 51. REQUIRES the block held exclusively.
void iot_mark_deleted(Store *sto, Buffer *buf, int16_t blk, int16_t slot, uint8_t *row, uint64_t tid, int64_t undo) {
  log_row_change(sto, buf, [&](uint64_t v) { return xlog_reg_iot_mkdel(v, sto->store_no, blk, slot, tid); });
  iot_set_row_undo(row, undo);
  iot_stamp_writer(row, tid);
  row[24] |= 0x01;
}

int64_t iot_reg_del_undo(TransCtl *t, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row) {
  uint8_t it[UNDO_IOT_DEL_LEN];
  init_undo_head(it, UK_IOT_DEL, t->tid, t->cmd_no);
  uint64_t w = iot_row_writer(row);
  int64_t u = iot_row_undo(row);
  uint64_t rec_id = iot_rec_id(row);
  memcpy(it + 36, &w, 8);
  memcpy(it + 44, &u, 8);
  memcpy(it + 52, &store_no, 4);
  memcpy(it + 56, &blk, 2);
  memcpy(it + 58, &slot, 2);
  memcpy(it + 60, &rec_id, 8);
  return reg_undo_item(t, it, sizeof it);
}

void copy_ai_brow(Buffer *buf, int slot, ZMVar *out) {
  int len = 0;
  const uint8_t *r = row_at(buf->data, slot, &len);
  if (!r) {
    unlock_buff(buf, 1, false);
    zm_raise(ERROR, ERR_EMP_TUP);
  }
  SetData(out, r, (uint32_t)GetRowLen(r));
}

void copy_ai_brow(Store *sto, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *out) {
  BuffHandle h;
  const uint8_t *r = held_row(sto, &blk, &slot, rec_id, &h);
  if (!r) {
    var_set_null(out);
    return;
  }
  SetData(out, r, (uint32_t)GetRowLen(r));
}

int copy_bi_brow(Buffer *buf, int slot, ZMVar *out) {
  copy_ai_brow(buf, slot, out);
  const uint8_t *r = (const uint8_t *)var_ptr(out);
  return undo_read_bi_brow(iot_row_undo(r), iot_row_writer(r), out);
}

int copy_bi_brow(Buffer *buf, int slot, ZMVar *out, uint64_t low, uint64_t high) {
  copy_ai_brow(buf, slot, out);
  const uint8_t *r = (const uint8_t *)var_ptr(out);
  return undo_read_bi_brow(iot_row_undo(r), iot_row_writer(r), low, high, out);
}

namespace {

// iot_vi_image's work; `snap` reads under the reader's command snapshot.
void vi_image(ZMVar *img, bool snap) {
  const uint8_t *r = (const uint8_t *)var_ptr(img);
  bool del = iot_row_deleted(r);
  int64_t undo = iot_row_undo(r);
  uint64_t w = iot_row_writer(r);
  const RowAt at = iot_row_at(iot_rec_id(r));
  if (snap ? is_visible_version(w, undo, at) : is_visible_trans(w)) {
    if (del) var_set_null(img);
    return;
  }
  if (undo == UNDO_NONE) {
    if (!del) var_set_null(img);
    return;
  }
  int res = snap ? undo_read_bi_brow(undo, w, at, img) : undo_read_bi_brow(undo, w, img);
  if (res < 0) {
    var_set_null(img);
    zm_raise(ERROR, 565);
  }
  if (res == 0) var_set_null(img);
}

}  // namespace

void iot_vi_image(ZMVar *img) { vi_image(img, false); }

void iot_snap_image(ZMVar *img) { vi_image(img, true); }

int64_t iotlet_visible_rows(Store *sto) {
  if (sto->hot_blk_no < 0 || sto->root_blk_no < 0) return 0;
  // Each leaf's rows are copied and the leaf let go before they are
  // judged: the judging may read undo or wait for a prepared writer. Only
  // the rows are copied, never the whole block: the write-back stamps the
  // block's check fields while readers hold it. A split moves rows only
  // into a block it links after their old one, so none is met twice.
  std::vector<std::vector<uint8_t>> rows;
  ZMVar img{};
  struct Release {
    ZMVar *v;
    ~Release() { var_release(v); }
  } rel{&img};
  int64_t n = 0;
  int blk = 0;
  for (int followed = 0; blk > 0 || followed == 0; ++followed) {
    if (followed > blks_per_chunk()) bt_blk_error(sto, blk);
    rows.clear();
    {
      BuffHandle h(iot_lock_blk(sto, (int16_t)blk, 1), 1, false);
      const Block *b = h.blk();
      if (blk_type(b) != IOT_LEAF) bt_blk_error(sto, blk);
      for (int i = 0; i < (int)blk_slot_num(b); ++i) {
        int len = 0;
        const uint8_t *r = blk_get_tup(b, i, &len);
        if (!r || iot_row_is_min(r)) continue;
        rows.emplace_back(r, r + GetRowLen(r));
      }
      blk = blk_next(b);
    }
    for (const std::vector<uint8_t> &r : rows) {
      SetData(&img, r.data(), (uint32_t)r.size());
      iot_vi_image(&img);
      if (!var_is_null(&img)) ++n;
    }
  }
  return n;
}

void copy_vi_brow(Store *sto, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *out) {
  {
    BuffHandle h;
    const uint8_t *r = held_row(sto, &blk, &slot, rec_id, &h);
    if (!r) {
      var_set_null(out);
      return;
    }
    SetData(out, r, (uint32_t)GetRowLen(r));
  }
  iot_vi_image(out);
}

int replace_iot_row(Store *sto, int16_t blk, Buffer *buf, int16_t slot, const uint8_t *brow) {
  BuffHandle own;
  if (!buf) {
    // Never with a block held: the checkpoint that lowers the barrier may
    // have to write it. A roll-back (given its block) never waits: at
    // recovery no checkpoint runs until it ends.
    bt_wait_barrier();
    own.reset(iot_lock_blk(sto, blk, 2));
    buf = own.get();
  }
  int len = GetRowLen(brow);
  int stored = len < IOT_MIN_STORED ? IOT_MIN_STORED : len;
  // A shorter image keeps the slot's length: the room of the image it
  // replaces stays reserved for a roll-back that puts that image back.
  int present = 0;
  if (!row_at(buf->data, slot, &present)) return IOT_NOT_FOUND;
  if (present + blk_free_size(buf->data) < stored) return IOT_FULL;
  uint8_t img[IOT_MAX_ROW + IOT_MIN_STORED];
  const uint8_t *src = brow;
  if (stored != len) {
    memset(img, 0, (size_t)stored);
    memcpy(img, brow, (size_t)len);
    src = img;
  }
  log_row_change(sto, buf,
                 [&](uint64_t v) { return xlog_reg_iot_update(v, sto->store_no, blk, slot, src, stored); });
  blk_replace_nth_tup(buf->data, slot, src, (int16_t)stored);
  return 0;
}

int64_t undo_reg_iot_update(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *old_row, uint8_t *new_row) {
  TransCtl *t = heap_trans();
  int n = GetRowLen(old_row);
  std::vector<uint8_t> it((size_t)UNDO_IOT_UPDATE_HEAD + (size_t)n, 0);
  init_undo_head(it.data(), UK_IOT_UPDATE, t->tid, t->cmd_no);
  uint64_t rec_id = iot_rec_id(old_row);
  memcpy(it.data() + 36, &store_no, 4);
  memcpy(it.data() + 40, &blk, 2);
  memcpy(it.data() + 42, &slot, 2);
  memcpy(it.data() + 44, &rec_id, 8);
  uint16_t l = (uint16_t)n;
  memcpy(it.data() + 52, &l, 2);
  memcpy(it.data() + 54, old_row, (size_t)n);
  int64_t pos = reg_undo_item(t, it.data(), (uint16_t)it.size());
  iot_set_row_undo(new_row, pos);
  return pos;
}

int update_iot_row(Store *sto, int16_t blk, int16_t slot, uint64_t rec_id, Record *rec, int flags) {
  change_store(sto);
  TransCtl *t = heap_trans();
  ChangeLocks locks(sto);
  if (heap_store_state(sto) != STO_MAJOR) return IOT_NOT_MAJOR;
  BuffHandle h;
  int len = 0;
  const uint8_t *r = held_row(sto, &blk, &slot, rec_id, &h, &len);
  if (!r) return IOT_NOT_FOUND;
  // A delete-marked row is gone: a new image built from it would drop the
  // mark and bring the row back.
  if (iot_row_deleted(r)) return IOT_NOT_FOUND;
  // The new image takes unset columns from a copy of the old row; the
  // record's cells are given back as they came.
  int olen = GetRowLen(r);
  std::vector<uint8_t> old(r, r + olen);
  old.resize((size_t)olen + ROW_TAIL_PAD, 0);
  std::vector<bool> filled(rec->col_num);
  for (int i = 0; i < rec->col_num; ++i)
    filled[(size_t)i] = var_is_null(&rec->vals[i]) && !(rec->vals[i].cap & CF_CHANGED);
  uint8_t *img = (uint8_t *)make_iot_row(curr_mem(), (BRow *)old.data(), rec);
  for (int i = 0; i < rec->col_num; ++i)
    if (filled[(size_t)i]) var_set_null(&rec->vals[i]);
  struct FreeImg {
    uint8_t *p;
    ~FreeImg() { mc_free(curr_mem(), p); }
  } fi{img};
  if (GetRowLen(img) > IOT_MAX_ROW) zm_raise(ERROR, CLU_REC_OVERSIZE);
  iot_wr48(img, rec_id);
  iot_stamp_writer(img, t->tid);
  iot_set_row_undo(img, UNDO_NONE);
  // Checked before the copies and the undo hear of it: an item registered
  // for a change that cannot be made would put back an image over a row
  // that never changed.
  int ilen = GetRowLen(img);
  if ((ilen < IOT_MIN_STORED ? IOT_MIN_STORED : ilen) > len + blk_free_size(h.blk())) return IOT_FULL;
  sync_iot_update(sto, blk, slot, img, ilen, flags);
  if (!(flags & IOT_NO_UNDO)) undo_reg_iot_update(sto->store_no, blk, slot, old.data(), img);
  return replace_iot_row(sto, blk, h.get(), slot, img);
}

int delete_iot_row(Store *sto, int16_t blk, int16_t slot, uint64_t rec_id, int flags) {
  change_store(sto);
  TransCtl *t = heap_trans();
  ChangeLocks locks(sto);
  if (heap_store_state(sto) != STO_MAJOR) return IOT_NOT_MAJOR;
  BuffHandle h;
  uint8_t *r = held_row(sto, &blk, &slot, rec_id, &h);
  if (!r) return IOT_NOT_FOUND;
  if (iot_row_deleted(r)) return 0;
  sync_iot_delete(sto, blk, slot, flags);
  int64_t undo = flags & IOT_NO_UNDO ? UNDO_NONE : iot_reg_del_undo(t, sto->store_no, blk, slot, r);
  iot_mark_deleted(sto, h.get(), blk, slot, r, t->tid, undo);
  return 0;
}

void lock_iot_row(Store *sto, int16_t blk, int16_t slot, uint64_t rec_id, int wait) {
  if ((int64_t)rec_id == IOT_NO_REC) return;
  TransCtl *t = heap_trans();
  uint32_t me = (uint32_t)(t->tid & 0xFFFFFF);
  // The stamp under the change lock, like any change: a split copying the
  // rows meanwhile would keep it in the old store only, and one done
  // since has left this store frozen (1132: the caller's rows are stale).
  // Never held across the wait for the owner, which may itself wait for
  // a split of this iotlet.
  std::optional<HeapLock> cl;
  BuffHandle h;
  auto row = [&]() -> uint8_t * {
    cl.emplace(LOCK_KIND_STORE_INS | sto->store_no, LOCK_IX, false);
    if (heap_store_state(sto) != STO_MAJOR) zm_raise(ERROR, IOT_NOT_MAJOR);
    return held_row(sto, &blk, &slot, rec_id, &h);
  };
  uint8_t *r = row();
  if (!r) return;
  for (;;) {
    uint32_t o = iot_row_lid(r);
    if (o == 0 || o == me || !trans_id_active(o)) break;
    h.reset();
    cl.reset();
    if (wait_unlock(trans_own_lock_id(o), wait) == 0) zm_raise(ERROR, 874);
    r = row();
    if (!r) return;
    if (iot_row_lid(r) == o) break;
  }
  if (t->iso_level >= 2 && !is_visible_trans(iot_row_writer(r))) {
    h.reset();
    zm_raise(ERROR, 372);
  }
  iot_set_row_lid(r, me);
}

void unlock_iot_row(Store *sto, int16_t blk, int16_t slot, uint64_t rec_id) {
  TransCtl *t = heap_trans();
  BuffHandle h;
  uint8_t *r = held_row(sto, &blk, &slot, rec_id, &h);
  if (!r) return;
  if (iot_row_lid(r) == (uint32_t)(t->tid & 0xFFFFFF)) iot_set_row_lid(r, 0);
}

namespace {

// Does the row still carry the change the item takes back (its writer is
// the item's transaction)? The start-up rollback may meet an item a
// rollback to a savepoint already took back, and the row may have been
// changed since by a transaction that committed.
bool iot_row_is_items(const uint8_t *r, const uint8_t *item) {
  return iot_row_writer(r) == (undo_tid(item) & 0xFFFFFFFFFFFFull);
}

}  // namespace

int undo_iot_insert(const uint8_t *item) {
  ItemRow at;
  if (!item_row(item, 36, &at) || !iot_row_is_items(at.r, item)) return 0;
  // Deleted by transaction 1, which every reader sees as ended: a
  // rolled-back insert is gone for snapshots and key checks alike.
  if (!iot_row_deleted(at.r)) iot_mark_deleted(at.s, at.h.get(), at.blk, at.slot, at.r, 1, UNDO_NONE);
  return 0;
}

int undo_iot_update(const uint8_t *item) {
  ItemRow at;
  if (!item_row(item, 36, &at) || !iot_row_is_items(at.r, item)) return 0;
  // The old image fits: a shorter image leaves its slot's length (the
  // block's own rule), and splits move slots whole, so the room stays with
  // the row whatever fills the block meanwhile. Should it not, the item
  // stays undone: the roll-back fails rather than keep the new image.
  int st = replace_iot_row(at.s, at.blk, at.h.get(), at.slot, item + 54);
  if (st != 0) {
    at.h.reset();
    zm_raise(SYSEX, st);
  }
  return 0;
}

int undo_iot_mkdel(const uint8_t *item) {
  ItemRow at;
  if (!item_row(item, 52, &at) || !iot_row_deleted(at.r) || !iot_row_is_items(at.r, item)) return 0;
  uint8_t *r = at.r;
  log_row_change(at.s, at.h.get(),
                 [&](uint64_t v) { return xlog_reg_iot_undel(v, at.s->store_no, at.blk, at.slot); });
  iot_wr48(r + 14, field_at<uint64_t>(item, 36));
  // The older version's chain goes back too: the item itself is freed
  // with its transaction's undo, and a reader following it then would
  // find nothing.
  iot_set_row_undo(r, field_at<int64_t>(item, 44));
  r[24] &= (uint8_t)~0x01;
  return 0;
}

Store *iot_moved_row(uint32_t gsto, int16_t *blk, int16_t *slot, uint64_t rec_id) {
  auto major = chain_major.load(std::memory_order_acquire);
  if (!major) return nullptr;
  Store *s = major(gsto);
  if (s && s->root_blk_no >= 0) {
    // Still in its iotlet (delete-marked, or not seen by the caller): not
    // moved. The hint counts only inside the store's blocks; a block past
    // them may hold what the chunk's earlier owner left.
    int16_t b = *blk <= s->hot_blk_no ? *blk : 0, sl = b == *blk ? *slot : -1;
    BuffHandle h;
    if (held_row(s, &b, &sl, rec_id, &h)) return nullptr;
  }
  BuffHandle h;
  int16_t b = 0, sl = -1;
  if (!moved_row(gsto, &s, &b, &sl, rec_id, &h)) return nullptr;
  *blk = b;
  *slot = sl;
  return s;
}

void set_iot_chain_if(const IotChainIf &cif) {
  chain_next.store(cif.next, std::memory_order_release);
  chain_major.store(cif.major, std::memory_order_release);
}

IotChainIf iot_chain_if_now() {
  IotChainIf s{};
  s.next = chain_next.load(std::memory_order_acquire);
  s.major = chain_major.load(std::memory_order_acquire);
  return s;
}

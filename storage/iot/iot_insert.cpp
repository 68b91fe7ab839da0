// The insert of one row into the major copy of an iotlet: a new record id,
// the descent to its leaf, in place under the store change lock IX, or by
// a split under the change lock X while at least 10 blocks are left; the
// import is the same without undo, without the row's own redo and without
// the transaction stamp. The split cuts blocks upward at their middle and
// makes a new root when the root is cut; its records form one redo group.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/file/space_tab.h"
#include "storage/iot/iot.h"
#include "storage/iot/iot_int.h"
#include "storage/log/xlog.h"
#include "storage/redo_if.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/undo/undo.h"

// Puts a row into the slot after the one its descent ends on, and grows the tree upward when the
// leaf has no room. insert_row prepares the row and tries twice, each time from the root;
// put_in_place serves a leaf with room, sync_split and iot_split a full one. The VStack ties them
// together: insert_row pops the leaf entry, then iot_split pops one parent per level. On both ways
// the sync call goes first, and undo, where kept, is registered before the row enters its block.
int64_t iot_reg_insert_undo(TransCtl *t, uint32_t store_no, int16_t blk, int16_t slot, uint64_t rec_id) {
  uint8_t it[UNDO_IOT_INSERT_LEN];
  init_undo_head(it, UK_IOT_INSERT, t->tid, t->cmd_no);
  memcpy(it + 36, &store_no, 4);
  memcpy(it + 40, &blk, 2);
  memcpy(it + 42, &slot, 2);
  memcpy(it + 44, &rec_id, 8);
  return reg_undo_item(t, it, sizeof it);
}

namespace {

// Frees into the context current at scope exit, so that must still be the one the memory came
// from.
struct FreeOnExit {
  uint8_t *p = nullptr;
  ~FreeOnExit() {
    if (p) mc_free(curr_mem(), p);
  }
};

}  // namespace

// `trans` null: an import (no undo, no redo, versions unchanged).
void iot_split(Store *sto, VStack *path, int16_t blk, int16_t pos, Buffer *buf, const uint8_t *brow, int k,
           ROWID &rowid, int flags, TransCtl *trans) {
  BtSplitCtx ctx(sto);
  ctx.hold(buf, true);
  bool logged = trans && ctx.redo();
  bool undo = trans && !(flags & IOT_NO_UNDO);
  // Every block the split may take is there before anything changes.
  if (btlet_free_blks(sto) < path->depth / 2 + 1) zm_raise(ERROR, ERR_DISK_SPACE);
  // The block is cut in place, so its rows are read back from this copy after the reformat.
  uint8_t *copy = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
  FreeOnExit fc{copy};
  // Holds the row waiting to go in at the current level: first the leaf row, later the separator
  // for the parent.
  uint8_t pend[IOT_MAX_ROW + 64];
  int plen = GetRowLen(brow);
  memcpy(pend, brow, (size_t)plen);
  FreeOnExit sep_hold;
  Buffer *cut_buf = buf;
  int16_t cut_blk = blk;
  int p = pos;
  bool leaf = true;
  // Draws a version even when nothing is logged, but writes it into the block only when a record
  // will carry it.
  auto stamp = [&](Block *b) -> uint64_t {
    uint64_t v = bt_next_lsn(sto);
    if (logged) set_blk_version(b, v);
    return v;
  };
  for (;;) {
    Block *cut = cut_buf->data;
    int cnt = blk_slot_num(cut);
    if (p < 0 || p > cnt) bt_blk_error(sto, cut_blk);
    int16_t nb = bt_take_blk(sto);
    Buffer *nbuf = iot_lock_new_blk(sto, nb);
    ctx.hold(nbuf, false);
    Block *nblk = nbuf->data;
    int type = blk_type(cut);
    // The new block takes over the old right link and the cut block then points to it, so a scan
    // along the chain still meets the moved rows.
    bt_format_blk(sto, nblk, type, blk_next(cut), 0);
    int n = bt_split_point(cut);
    memcpy(copy, cut, (size_t)g_blk_size);
    const Block *old = (const Block *)copy;
    bt_format_blk(sto, cut, type, nb, blk_version(old));
    bt_append_rows(old, 0, n, cut);
    bt_append_rows(old, n, cnt, nblk);
    uint64_t v = stamp(cut);
    if (logged) ctx.add_item(make_xiot_cut(v, sto->store_no, cut_blk, nb, n));
    v = stamp(nblk);
    if (logged) ctx.add_item(make_xiot_newblk(v, sto->store_no, nb, nblk));
    Block *dst = p < n ? cut : nblk;
    int16_t dst_no = p < n ? cut_blk : nb;
    // With 10 rows cut at n = 5, position 4 stays in the cut block, 5 becomes slot 0 of the new
    // one and 7 becomes slot 2.
    int16_t dslot = (int16_t)(p < n ? p : p - n);
    if (leaf && undo) iot_reg_insert_undo(trans, sto->store_no, dst_no, dslot, iot_rec_id(pend));
    // The target was stamped above already. Replay changes only a block older than the record, so
    // the insert needs a version of its own.
    v = stamp(dst);
    if (logged) ctx.add_item(make_xiot_insert(v, sto->store_no, dst_no, dslot, pend, plen));
    blk_insert_nth_tup_i(dst, dslot, pend, plen);
    if (leaf) {
      rowid.pos = iot_rowid_pos(sto->gsto_no, dst_no, dslot);
      rowid.rec_id = (int64_t)iot_rec_id(pend);
    }
    int flen = 0;
    // Read after the insert, because the pending row itself may now be first in the new block.
    const uint8_t *first = blk_get_tup(nblk, 0, &flen);
    if (!first) bt_blk_error(sto, nb);
    uint8_t *sep = leaf ? make_prow(first, nb, k) : make_prow1(first, nb);
    if (!sep) bt_blk_error(sto, nb);
    if (sep_hold.p) mc_free(curr_mem(), sep_hold.p);
    sep_hold.p = sep;
    int slen = bt_nlrow_len(sep);

    int pblk = -1, pslot = -1;
    // The entry gives the parent and the slot followed down from it; a negative block means the
    // block just cut was the root.
    if (!vstack_pop(path, &pblk, &pslot)) bt_blk_error(sto, cut_blk);
    if (pblk < 0) {
      int16_t rb = bt_take_blk(sto);
      Buffer *rbuf = iot_lock_new_blk(sto, rb);
      ctx.hold(rbuf, false);
      int rtype = leaf ? IOT_NLEAF1 : IOT_NLEAF;
      // The left child gets the minimum separator, which is below every key, so keys under the new
      // separator lead to the cut block.
      uint8_t min_sep[BT_MIN_NLROW_LEN] = {};
      bt_wr16(min_sep, 0, cut_blk);
      bt_wr16(min_sep, 2, BT_MIN_NLROW_LEN);
      bt_format_blk(sto, rbuf->data, rtype, -1, 0);
      v = stamp(rbuf->data);
      if (logged) ctx.add_item(make_xiot_root(v, sto->store_no, rb, rtype, min_sep, sep, slen));
      blk_insert_tup(rbuf->data, min_sep, BT_MIN_NLROW_LEN);
      blk_insert_tup(rbuf->data, sep, (int16_t)slen);
      {
        // Descents read the root number under this latch. It changes only once the new root holds
        // both children.
        MutexLock lk(store_latch(sto->store_no));
        sto->root_blk_no = rb;
      }
      save_store_ctl(sto, true, false);
      break;
    }
    Buffer *pbuf = iot_lock_blk(sto, pblk, 2);
    ctx.hold(pbuf, true);
    // The comparison is strict: a 30-byte separator needs at least 35 free bytes.
    if (slen + 4 < blk_free_size(pbuf->data)) {
      v = stamp(pbuf->data);
      if (logged) ctx.add_item(make_xiot_insert(v, sto->store_no, (int16_t)pblk, (int16_t)(pslot + 1), sep, slen));
      blk_insert_nth_tup_i(pbuf->data, pslot + 1, sep, slen);
      break;
    }
    // The parent is full too, so it becomes the next block to cut, with the separator as its
    // pending row. The copy into pend lets the next round free sep.
    cut_buf = pbuf;
    cut_blk = (int16_t)pblk;
    p = pslot + 1;
    memcpy(pend, sep, (size_t)slen);
    plen = slen;
    leaf = false;
  }
  ctx.done();
}

namespace {

// The row goes into the held leaf at `slot` in place.
void put_in_place(Store *sto, Buffer *leaf, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags,
                  TransCtl *trans, ROWID &rowid) {
  {
    // Other inserts may run under the same IX lock, so the mutex keeps sync call, version, undo
    // and redo of one row together. The block change below relies on the exclusively held leaf
    // instead.
    MutexLock g(heap_op_mutex(sto->store_no));
    if (trans)
      sync_iot_insert(sto, blk, slot, row, len, flags);
    else
      sync_iot_import(sto, blk, slot, row, len);
    uint64_t v = bt_next_lsn(sto);
    if (trans) {
      if (!(flags & IOT_NO_UNDO)) iot_reg_insert_undo(trans, sto->store_no, blk, slot, iot_rec_id(row));
      if (bt_keeps_redo(sto)) {
        set_blk_version(leaf->data, v);
        uint64_t pos = xlog_reg_iot_insert(v, sto->store_no, blk, slot, row, len);
        if (pos) leaf->redo_pos = pos;
      }
    }
  }
  blk_insert_nth_tup_i(leaf->data, slot, row, len);
  rowid.pos = iot_rowid_pos(sto->gsto_no, blk, slot);
  rowid.rec_id = (int64_t)iot_rec_id(row);
}

void sync_split(Store *sto, const VStack *path, int16_t blk, int16_t pos, const uint8_t *row, int len, int k, int flags,
                bool import) {
  if (import)
    sync_iot_split_import(sto, path, blk, pos, row, len, k);
  else
    sync_iot_split_insert(sto, path, blk, pos, row, len, k, flags);
}

// Writes the record id, and the writer unless importing, into the caller's row. Returns 0,
// IOT_NOT_MAJOR or IOT_FULL; other failures are raised.
int insert_row(Store *sto, uint8_t *brow, const uint8_t *types, int k, ROWID &rowid, int flags, bool import) {
  bt_wait_barrier();
  int len = GetRowLen(brow);
  if (len > IOT_MAX_ROW) zm_raise(ERROR, CLU_REC_OVERSIZE);
  TransCtl *trans = import ? nullptr : heap_trans();
  iot_wr48(brow, iot_new_rec_id());
  if (trans) iot_stamp_writer(brow, trans->tid);
  if (!sto) zm_raise(SYSEX, IOT_NO_STORE);
  sto_redo_room((uint32_t)len + 64);
  HeapLock sl(LOCK_KIND_STORE | sto->store_no, LOCK_IX, true);
  VStack path;
  int blk = 0, s = 0;
  {
    // The scope ends before X is requested. Two inserts keeping IX while asking for X would wait
    // for each other.
    HeapLock ix(LOCK_KIND_STORE_INS | sto->store_no, LOCK_IX, false);
    if (heap_store_state(sto) != STO_MAJOR) return IOT_NOT_MAJOR;
    if (sto->root_blk_no >= 0) {
      vstack_clear(&path);
      BuffHandle leaf(find_insert_page(sto, brow, types, k, &path, false), 1, true);
      vstack_pop(&path, &blk, &s);
      if (len + 8 < blk_free_size(leaf.blk())) {
        put_in_place(sto, leaf.get(), (int16_t)blk, (int16_t)(s + 1), brow, len, flags, trans, rowid);
        return 0;
      }
    }
  }
  // Others may have split, filled or created blocks between the two locks, so state, root and
  // descent are all taken afresh, and the row may fit now.
  HeapLock x(LOCK_KIND_STORE_INS | sto->store_no, LOCK_X, false);
  if (heap_store_state(sto) != STO_MAJOR) return IOT_NOT_MAJOR;
  if (sto->root_blk_no < 0) iotlet_init_root_page(sto);
  vstack_clear(&path);
  BuffHandle leaf(find_insert_page(sto, brow, types, k, &path, true), 1, true);
  vstack_pop(&path, &blk, &s);
  if (len + 8 < blk_free_size(leaf.blk())) {
    put_in_place(sto, leaf.get(), (int16_t)blk, (int16_t)(s + 1), brow, len, flags, trans, rowid);
    return 0;
  }
  // With 1000 blocks per chunk and 10 kept free, a high block of 989 still splits and 990 is
  // refused, before the tree or the sync stream sees the row.
  if (sto->hot_blk_no >= blks_per_chunk() - IOT_MIN_FREE_BLKS) {
    rowid.pos = -1;
    rowid.rec_id = IOT_NO_REC;
    return IOT_FULL;
  }
  // Must precede iot_split, which empties the path as it climbs.
  sync_split(sto, &path, (int16_t)blk, (int16_t)(s + 1), brow, len, k, flags, import);
  // give() hands the leaf over to the split, so the handle here no longer releases it.
  iot_split(sto, &path, (int16_t)blk, (int16_t)(s + 1), leaf.give(), brow, k, rowid, flags, trans);
  return 0;
}

}  // namespace

int insert_iot_row(Store *sto, uint8_t *brow, const uint8_t *types, int k, ROWID &rowid, int flags) {
  return insert_row(sto, brow, types, k, rowid, flags, false);
}

int import_iot_row(Store *sto, uint8_t *brow, const uint8_t *types, int k, ROWID &rowid) {
  return insert_row(sto, brow, types, k, rowid, 0, true);
}

// Expects what insert_row sets up: change lock X held, buf held exclusively, the leaf entry
// already popped from path, and pos as the new row's own slot. The split takes over buf.
int iot_split_insert(Store *sto, VStack *path, int16_t blk, int16_t pos, Buffer *buf, const uint8_t *brow, int k,
                     ROWID &rowid, int flags) {
  iot_split(sto, path, blk, pos, buf, brow, k, rowid, flags, heap_trans());
  return 0;
}

// The null transaction is what turns off undo, redo and version changes in the split.
int iot_split_import(Store *sto, VStack *path, int16_t blk, int16_t pos, Buffer *buf, const uint8_t *brow, int k,
                     ROWID &rowid) {
  iot_split(sto, path, blk, pos, buf, brow, k, rowid, 0, nullptr);
  return 0;
}

struct IotChangeLock::Held {
  HeapLock l;
};

// Takes the same lock as insert_row, so a holder in mode X keeps out inserts into this store until
// destruction.
IotChangeLock::IotChangeLock(uint32_t store_no, int mode)
    : held_(new Held{HeapLock(LOCK_KIND_STORE_INS | store_no, mode, false)}) {}

IotChangeLock::~IotChangeLock() { delete held_; }

// Redo items of btlets (kinds 40-45): builders and replay. See btlet_redo.h.
#include "storage/btree/btlet_redo.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/redo_if.h"

namespace {

// The head every item shares after its kind.
void put_head(uint8_t *b, uint64_t lsn, uint32_t store_no) {
  redo_put<uint64_t>(b, 8, lsn);
  redo_put<uint32_t>(b, 16, store_no);
}

// An item of a split: the group keeps it until registered, so it lives in
// the current memory context.
uint8_t *new_item(uint16_t kind, uint64_t lsn, uint32_t store_no, int len) {
  uint8_t *b = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)len);
  redo_set_kind(b, kind);
  put_head(b, lsn, store_no);
  return b;
}

void put16(uint8_t *b, int off, int v) {
  int16_t x = (int16_t)v;
  memcpy(b + off, &x, 2);
}
int16_t get16(const uint8_t *b, int off) {
  int16_t x;
  memcpy(&x, b + off, 2);
  return x;
}
uint16_t getu16(const uint8_t *b, int off) { return (uint16_t)get16(b, off); }

// The fields of an XBtInsert after the head.
void put_insert(uint8_t *b, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  put16(b, 20, blk);
  put16(b, 22, slot);
  put16(b, 24, len);
  memcpy(b + 26, row, (size_t)len);
}

// The store an item names: null with *res set when there is nothing to
// replay (0: the store's batch does not exist; 1: not live here).
Store *item_store(const uint8_t *rec, int *res) {
  uint32_t no;
  memcpy(&no, rec + 16, 4);
  Store *s = get_store(no);
  if (!s) {
    *res = no < TMP_STORE_BASE && store_batch_tab[no / STORE_BATCH].load(std::memory_order_acquire) ? 1 : 0;
    return nullptr;
  }
  int st = latched_store_state(s);
  if (st == STO_FREE || st == STO_DROPPED) {
    *res = 1;
    return nullptr;
  }
  return s;
}

uint64_t item_lsn(const uint8_t *rec) {
  uint64_t v;
  memcpy(&v, rec + 8, 8);
  return v;
}

// Does a versioned item apply to this block?
bool applies(const Block *b, uint64_t lsn) {
  int t = blk_type(b);
  return (t == BT_LEAF || t == BT_NLEAF || t == BT_NLEAF1) && blk_version(b) < lsn;
}

}  // namespace

uint64_t xlog_reg_btlet_init(uint64_t lsn, uint32_t store_no) {
  RedoBody r(XK_BT_INIT, XBT_INIT_LEN);
  put_head(r.get(), lsn, store_no);
  return r.reg();
}

uint8_t *make_xbt_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  uint8_t *b = new_item(XK_BT_INSERT, lsn, store_no, 32 + len);
  put_insert(b, blk, slot, row, len);
  return b;
}

uint64_t xlog_reg_btlet_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row,
                               int len) {
  RedoBody r(XK_BT_INSERT, 32 + len);
  put_head(r.get(), lsn, store_no);
  put_insert(r.get(), blk, slot, row, len);
  return r.reg();
}

uint64_t xlog_reg_btlet_del(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot) {
  RedoBody r(XK_BT_DEL, XBT_DEL_LEN);
  put_head(r.get(), lsn, store_no);
  put16(r.get(), 20, blk);
  put16(r.get(), 22, slot);
  return r.reg();
}

uint8_t *make_xbt_root(uint64_t lsn, uint32_t store_no, const uint8_t *sep1, int l1, const uint8_t *sep2, int l2) {
  uint8_t *b = new_item(XK_BT_ROOT, lsn, store_no, 28 + l1 + l2);
  put16(b, 20, l1);
  put16(b, 22, l2);
  memcpy(b + 24, sep1, (size_t)l1);
  memcpy(b + 24 + l1, sep2, (size_t)l2);
  return b;
}

uint8_t *make_xbt_split1(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t next, int rows) {
  uint8_t *b = new_item(XK_BT_SPLIT1, lsn, store_no, XBT_SPLIT1_LEN);
  put16(b, 20, blk);
  put16(b, 22, next);
  put16(b, 24, rows);
  return b;
}

uint8_t *make_xbt_split2(uint64_t lsn, uint32_t store_no, int16_t blk, const Block *blkp) {
  int d = 4 * blk_slot_num(blkp);
  int h = g_blk_size - d - blk_free_size(blkp);
  uint8_t *b = new_item(XK_BT_SPLIT2, lsn, store_no, 32 + h + d);
  put16(b, 20, blk);
  put16(b, 22, h);
  put16(b, 24, d);
  memcpy(b + 26, blk_bytes(blkp), (size_t)h);
  memcpy(b + 26 + h, blk_bytes(blkp) + g_blk_size - d, (size_t)d);
  return b;
}

int redo_btlet_init(const uint8_t *rec) {
  int res = 0;
  Store *s = item_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = item_lsn(rec);
  {
    BuffHandle root(bt_lock_blk(s, 0, 2, BUFF_NEW), 1, true);
    bt_format_blk(s, root->data, BT_NLEAF1, -1, lsn);
    uint8_t sep[BT_MIN_NLROW_LEN] = {1, 0, BT_MIN_NLROW_LEN, 0, 0, 0};
    blk_insert_nth_tup_i(root->data, 0, sep, BT_MIN_NLROW_LEN);
  }
  {
    BuffHandle leaf(bt_lock_blk(s, 1, 2, BUFF_NEW), 1, true);
    bt_format_blk(s, leaf->data, BT_LEAF, -1, lsn);
    uint8_t row[BT_MIN_LROW_LEN] = {};
    bt_set_lrow_pos(row, -1);
    bt_wr16(row, 8, BT_MIN_LROW_LEN);
    blk_insert_nth_tup_i(leaf->data, 0, row, BT_MIN_LROW_LEN);
  }
  {
    MutexLock lk(store_latch(s->store_no));
    s->root_blk_no = 0;
    s->hot_blk_no = 1;
  }
  bt_set_lsn(s, lsn);
  save_store_ctl(s, false, false);
  return 1;
}

int redo_btlet_root(const uint8_t *rec) {
  int res = 0;
  Store *s = item_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = item_lsn(rec);
  int l1 = getu16(rec, 20), l2 = getu16(rec, 22);
  const uint8_t *sep1 = rec + 24, *sep2 = rec + 24 + l1;
  {
    BuffHandle root(bt_lock_blk(s, 0, 2), 1, true);
    // The split wrote the right child as next-block; the second separator
    // names it, so the replayed root matches byte for byte.
    bt_format_blk(s, root->data, BT_NLEAF, bt_nlrow_child(sep2), lsn);
    blk_insert_tup(root->data, sep1, (int16_t)l1);
    blk_insert_tup(root->data, sep2, (int16_t)l2);
  }
  bt_set_lsn(s, lsn);
  return 1;
}

int redo_btlet_insert(const uint8_t *rec) {
  int res = 0;
  Store *s = item_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = item_lsn(rec);
  int16_t blk = get16(rec, 20), slot = get16(rec, 22);
  int len = getu16(rec, 24);
  {
    BuffHandle b(bt_lock_blk(s, blk, 2), 1, true);
    Block *d = b->data;
    if (applies(d, lsn)) {
      // A logged row that cannot go where it belongs would be lost: the
      // block stays as it is (not marked current) and recovery stops.
      if (slot < 0 || slot > blk_slot_num(d) || len + 4 >= blk_free_size(d)) bt_blk_error(s, blk);
      blk_insert_nth_tup_i(d, slot, rec + 26, len);
      set_blk_version(d, lsn);
    }
  }
  bt_set_lsn(s, lsn);
  return 1;
}

int redo_btlet_split1(const uint8_t *rec) {
  int res = 0;
  Store *s = item_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = item_lsn(rec);
  int16_t blk = get16(rec, 20), next = get16(rec, 22);
  int keep = getu16(rec, 24);
  {
    BuffHandle b(bt_lock_blk(s, blk, 2), 1, true);
    Block *d = b->data;
    if (applies(d, lsn)) {
      if (keep > blk_slot_num(d)) bt_blk_error(s, blk);
      uint8_t *copy = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
      memcpy(copy, d, (size_t)g_blk_size);
      const Block *c = (const Block *)copy;
      bt_format_blk(s, d, blk_type(c), next, lsn);
      for (int i = 0; i < keep; ++i) {
        int len = 0;
        const uint8_t *r = blk_get_tup(c, i, &len);
        blk_insert_tup(d, r, (int16_t)len);
      }
      mc_free(curr_mem(), copy);
    }
  }
  bt_set_lsn(s, lsn);
  return 1;
}

int redo_btlet_split2(const uint8_t *rec) {
  int res = 0;
  Store *s = item_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = item_lsn(rec);
  int16_t blk = get16(rec, 20);
  int h = getu16(rec, 22), d = getu16(rec, 24);
  if (h + d > g_blk_size || h < SLOT_HEAD_SIZE) bt_blk_error(s, blk);
  {
    BuffHandle b(bt_lock_blk(s, blk, 2, BUFF_NEW), 1, true);
    uint8_t *p = blk_bytes(b->data);
    memset(p, 0, (size_t)g_blk_size);
    set_blk_encryptor(b->data, s->encry_id);
    memcpy(p, rec + 26, (size_t)h);
    memcpy(p + g_blk_size - d, rec + 26 + h, (size_t)d);
    set_blk_version(b->data, lsn);
  }
  {
    MutexLock lk(store_latch(s->store_no));
    if (s->hot_blk_no < blk) s->hot_blk_no = blk;
  }
  bt_set_lsn(s, lsn);
  save_store_ctl(s, false, false);
  return 1;
}

int redo_btlet_del(const uint8_t *rec) {
  int res = 0;
  Store *s = item_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = item_lsn(rec);
  int16_t blk = get16(rec, 20), slot = get16(rec, 22);
  {
    BuffHandle b(bt_lock_blk(s, blk, 2), 1, true);
    Block *d = b->data;
    if (applies(d, lsn)) {
      if (slot >= 0 && slot < blk_slot_num(d)) {
        if (slot == 0) {
          int len = 0;
          uint8_t *r = (uint8_t *)blk_get_tup(d, 0, &len);
          if (r && blk_type(d) == BT_LEAF) bt_set_lrow_pos(r, -1);
        } else {
          blk_delete_nth_tup_i(d, slot);
        }
      }
      set_blk_version(d, lsn);
    }
  }
  bt_set_lsn(s, lsn);
  return 1;
}

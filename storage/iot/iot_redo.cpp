// Redo records of iotlets (kinds 46-54): builders and replay. Every record
// starts with u16 kind, 6 bytes for the log, u64 version at 8 (the store's
// change counter after the change, also written into the block), u32
// store at 16 and i16 block at 20:
//   46 XIotInit    55: 24 i32 row length (27), 28 the minimum row
//   47 root        42 + n: 24 u32 type (6 or 7), 28 i16 6, 30 i16 n, 32 the
//                  minimum separator (child = the old root), 38 the separator
//   48 XIotInsert  32 + len: 22 i16 slot, 24 i16 len, 26 the row
//   49 cut         28: 22 i16 new block, 24 i16 rows kept
//   50 new block   32 + L + 4r: 22 i16 L, 24 i16 4r, 26 the first L bytes of
//                  the block, then its slot directory
//   51 XIotMkDel   32: 22 i16 slot, 24 u64 deleting transaction
//   52 XIotDel     24: 22 i16 slot
//   53 XIotUnDel   24: 22 i16 slot
//   54 XIotUpdate  32 + len: 22 i16 slot, 24 i16 len, 26 the row image
// A split's records (47-50 and its 48s) form one redo group, each with a
// version of its own, so that a replay applies every record exactly to a
// block older than it. Replay changes a block only when its version is
// below the record's (46 also formats a block that is no iotlet block yet)
// and then sets the store's counter to the record's version.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/iot/iot.h"
#include "storage/iot/iot_int.h"
#include "storage/log/xdispatch.h"
#include "storage/redo_if.h"
#include "storage/undo/undo.h"

namespace {

void put_head(uint8_t *b, uint64_t ver, uint32_t store_no, int16_t blk) {
  redo_put<uint64_t>(b, 8, ver);
  redo_put<uint32_t>(b, 16, store_no);
  redo_put<int16_t>(b, 20, blk);
}

uint8_t *new_rec(uint16_t kind, uint64_t ver, uint32_t store_no, int16_t blk, int len) {
  uint8_t *b = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)len);
  redo_set_kind(b, kind);
  put_head(b, ver, store_no, blk);
  return b;
}

// The fields of a 48 or 54 after the head.
void put_slot_row(uint8_t *b, int16_t slot, const uint8_t *row, int len) {
  redo_put<int16_t>(b, 22, slot);
  redo_put<int16_t>(b, 24, (int16_t)len);
  memcpy(b + 26, row, (size_t)len);
}

uint64_t reg_row_rec(uint16_t kind, uint64_t ver, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row,
                     int len) {
  RedoBody r(kind, 32 + len);
  put_head(r.get(), ver, store_no, blk);
  put_slot_row(r.get(), slot, row, len);
  return r.reg();
}

uint64_t rec_ver(const uint8_t *r) { return redo_get<uint64_t>(r, 8); }
int16_t rec_blk(const uint8_t *r) { return redo_get<int16_t>(r, 20); }
int16_t rec_i16(const uint8_t *r, int off) { return redo_get<int16_t>(r, off); }

// The store a record names: null with *res the answer when there is
// nothing to replay (0 no such store or no chunk, 1 neither major nor copy).
Store *rec_store(const uint8_t *rec, int *res) {
  Store *s = get_store(redo_get<uint32_t>(rec, 16));
  if (!s) {
    *res = 0;
    return nullptr;
  }
  int st = heap_store_state(s);
  if (st != STO_MAJOR && st != STO_MIRROR) {
    *res = 1;
    return nullptr;
  }
  return s;
}

bool older(const Block *b, uint64_t ver) { return blk_version(b) < ver; }

// What every replay reads first: s null with res the answer when there is
// nothing to replay.
struct Replay {
  int res = 0;
  Store *s;
  uint64_t ver;
  int16_t blk;
  explicit Replay(const uint8_t *rec) : s(rec_store(rec, &res)), ver(rec_ver(rec)), blk(rec_blk(rec)) {}
};

void note_hot(Store *s, int16_t blk) {
  bool grew = false;
  {
    MutexLock lk(store_latch(s->store_no));
    if (s->hot_blk_no < blk) {
      s->hot_blk_no = blk;
      grew = true;
    }
  }
  if (grew) save_store_ctl(s, false, false);
}

// A record that changes its block in place: change(block) runs on the
// latched block when the block is older than the record, which then takes
// the record's version; with hot the store's high block follows; the
// store's counter follows the record either way.
template <typename F>
int replay_in_place(const Replay &r, F change, bool hot = false) {
  {
    BuffHandle b(iot_lock_blk(r.s, r.blk, 2), 1, true);
    if (older(b.blk(), r.ver)) {
      change(b.blk());
      set_blk_version(b.blk(), r.ver);
    }
  }
  if (hot) note_hot(r.s, r.blk);
  bt_set_lsn(r.s, r.ver);
  return 1;
}

// The row of a slot (null when the slot holds none).
uint8_t *slot_row(Block *b, int slot) {
  int len = 0;
  if (slot < 0 || slot >= blk_slot_num(b)) return nullptr;
  return (uint8_t *)blk_get_tup(b, slot, &len);
}

}  // namespace

uint64_t xlog_reg_iot_init(uint64_t ver, uint32_t store_no, int16_t blk, const uint8_t *row, int len) {
  RedoBody r(XK_IOT_INIT, 28 + len);
  put_head(r.get(), ver, store_no, blk);
  r.put<int32_t>(24, len);
  memcpy(r.get() + 28, row, (size_t)len);
  return r.reg();
}

uint64_t xlog_reg_iot_insert(uint64_t ver, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row,
                             int len) {
  return reg_row_rec(XK_IOT_INSERT, ver, store_no, blk, slot, row, len);
}

uint64_t xlog_reg_iot_update(uint64_t ver, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row,
                             int len) {
  return reg_row_rec(XK_IOT_UPDATE, ver, store_no, blk, slot, row, len);
}

uint64_t xlog_reg_iot_mkdel(uint64_t ver, uint32_t store_no, int16_t blk, int16_t slot, uint64_t tid) {
  RedoBody r(XK_IOT_MKDEL, 32);
  put_head(r.get(), ver, store_no, blk);
  r.put<int16_t>(22, slot);
  r.put<uint64_t>(24, tid);
  return r.reg();
}

uint64_t xlog_reg_iot_undel(uint64_t ver, uint32_t store_no, int16_t blk, int16_t slot) {
  RedoBody r(XK_IOT_UNDEL, 24);
  put_head(r.get(), ver, store_no, blk);
  r.put<int16_t>(22, slot);
  return r.reg();
}

uint8_t *make_xiot_insert(uint64_t ver, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  uint8_t *b = new_rec(XK_IOT_INSERT, ver, store_no, blk, 32 + len);
  put_slot_row(b, slot, row, len);
  return b;
}

uint8_t *make_xiot_cut(uint64_t ver, uint32_t store_no, int16_t blk, int16_t new_blk, int n) {
  uint8_t *b = new_rec(XK_IOT_CUT, ver, store_no, blk, 28);
  redo_put<int16_t>(b, 22, new_blk);
  redo_put<int16_t>(b, 24, (int16_t)n);
  return b;
}

uint8_t *make_xiot_newblk(uint64_t ver, uint32_t store_no, int16_t blk, const Block *img) {
  int d = 4 * blk_slot_num(img);
  int l = g_blk_size - d - blk_free_size(img);
  // The group writer sizes the record as 32 + L + 4r.
  uint8_t *b = new_rec(XK_IOT_NEWBLK, ver, store_no, blk, 32 + l + d);
  redo_put<int16_t>(b, 22, (int16_t)l);
  redo_put<int16_t>(b, 24, (int16_t)d);
  memcpy(b + 26, blk_bytes(img), (size_t)l);
  memcpy(b + 26 + l, blk_bytes(img) + g_blk_size - d, (size_t)d);
  return b;
}

uint8_t *make_xiot_root(uint64_t ver, uint32_t store_no, int16_t blk, int type, const uint8_t *sep1,
                        const uint8_t *sep2, int n) {
  uint8_t *b = new_rec(XK_IOT_ROOT, ver, store_no, blk, 42 + n);
  redo_put<uint32_t>(b, 24, (uint32_t)type);
  redo_put<int16_t>(b, 28, BT_MIN_NLROW_LEN);
  redo_put<int16_t>(b, 30, (int16_t)n);
  memcpy(b + 32, sep1, BT_MIN_NLROW_LEN);
  memcpy(b + 38, sep2, (size_t)n);
  return b;
}

int redo_iot_init(const uint8_t *rec) {
  Replay r(rec);
  if (!r.s) return r.res;
  int len = redo_get<int32_t>(rec, 24);
  if (len != IOT_MIN_ROW_LEN) bt_blk_error(r.s, r.blk);
  {
    BuffHandle b(iot_lock_blk(r.s, r.blk, 2), 1, true);
    int t = blk_type(b.blk());
    bool iot_blk = t == IOT_LEAF || t == IOT_NLEAF || t == IOT_NLEAF1;
    if (!iot_blk || older(b.blk(), r.ver)) {
      init_slotted_blk(b.blk(), IOT_LEAF, 0, -1, r.ver);
      blk_insert_nth_tup_i(b.blk(), 0, rec + 28, len);
    }
  }
  {
    MutexLock lk(store_latch(r.s->store_no));
    if (r.s->root_blk_no < 0) r.s->root_blk_no = r.blk;
    if (r.s->hot_blk_no < r.blk) r.s->hot_blk_no = r.blk;
  }
  bt_set_lsn(r.s, r.ver);
  save_store_ctl(r.s, false, false);
  return 1;
}

int redo_iot_root(const uint8_t *rec) {
  Replay r(rec);
  if (!r.s) return r.res;
  int n = rec_i16(rec, 30);
  int type = (int)redo_get<uint32_t>(rec, 24);
  {
    BuffHandle b(iot_lock_blk(r.s, r.blk, 2), 1, true);
    if (older(b.blk(), r.ver) || blk_type(b.blk()) != type) {
      bt_format_blk(r.s, b.blk(), type, -1, r.ver);
      blk_insert_tup(b.blk(), rec + 32, BT_MIN_NLROW_LEN);
      blk_insert_tup(b.blk(), rec + 38, (int16_t)n);
    }
  }
  {
    MutexLock lk(store_latch(r.s->store_no));
    r.s->root_blk_no = r.blk;
  }
  note_hot(r.s, r.blk);
  bt_set_lsn(r.s, r.ver);
  save_store_ctl(r.s, false, false);
  return 1;
}

int redo_iot_insert(const uint8_t *rec) {
  Replay r(rec);
  if (!r.s) return r.res;
  return replay_in_place(r, [&](Block *b) {
    int16_t slot = rec_i16(rec, 22);
    int len = rec_i16(rec, 24);
    // A logged row that cannot go where it belongs would be lost: the
    // replay stops loudly with the block unchanged.
    if (slot < 0 || slot > blk_slot_num(b) || len + 4 > blk_free_size(b)) bt_blk_error(r.s, r.blk);
    blk_insert_nth_tup_i(b, slot, rec + 26, len);
  });
}

int redo_iot_cut(const uint8_t *rec) {
  Replay r(rec);
  if (!r.s) return r.res;
  // The block comes back formatted at the record's version.
  return replay_in_place(r, [&](Block *d) {
    int keep = rec_i16(rec, 24);
    if (keep < 0 || keep > blk_slot_num(d)) bt_blk_error(r.s, r.blk);
    uint8_t *copy = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
    memcpy(copy, d, (size_t)g_blk_size);
    const Block *c = (const Block *)copy;
    bt_format_blk(r.s, d, blk_type(c), rec_i16(rec, 22), r.ver);
    for (int i = 0; i < keep; ++i) {
      int len = 0;
      const uint8_t *row = blk_get_tup(c, i, &len);
      blk_insert_tup(d, row, (int16_t)len);
    }
    mc_free(curr_mem(), copy);
  });
}

int redo_iot_newblk(const uint8_t *rec) {
  Replay r(rec);
  if (!r.s) return r.res;
  int l = rec_i16(rec, 22), d = rec_i16(rec, 24);
  if (l < SLOT_HEAD_SIZE || d < 0 || l + d > g_blk_size) bt_blk_error(r.s, r.blk);
  return replay_in_place(
      r,
      [&](Block *b) {
        uint8_t *p = blk_bytes(b);
        memset(p, 0, (size_t)g_blk_size);
        memcpy(p, rec + 26, (size_t)l);
        memcpy(p + g_blk_size - d, rec + 26 + l, (size_t)d);
        set_blk_encryptor(b, r.s->encry_id);
      },
      true);
}

namespace {

// 51 and 53: the delete mark of a slot's row set (with the deleter) or
// cleared; 0 for a slot without a row.
int redo_mark(const uint8_t *rec, bool set) {
  Replay rp(rec);
  if (!rp.s) return rp.res;
  int16_t slot = rec_i16(rec, 22);
  {
    BuffHandle b(iot_lock_blk(rp.s, rp.blk, 2), 1, true);
    if (!older(b.blk(), rp.ver)) return 1;
    uint8_t *r = slot_row(b.blk(), slot);
    if (!r) return 0;
    if (set) {
      r[24] |= 0x01;
      iot_wr48(r + 14, redo_get<uint64_t>(rec, 24));
    } else {
      r[24] &= (uint8_t)~0x01;
    }
    set_blk_version(b.blk(), rp.ver);
  }
  bt_set_lsn(rp.s, rp.ver);
  return 1;
}

}  // namespace

int redo_iot_mark_del(const uint8_t *rec) { return redo_mark(rec, true); }
int redo_iot_undel(const uint8_t *rec) { return redo_mark(rec, false); }

int redo_iot_del(const uint8_t *rec) {
  Replay r(rec);
  if (!r.s) return r.res;
  return replay_in_place(r, [&](Block *b) {
    int16_t slot = rec_i16(rec, 22);
    if (slot >= 0 && slot < blk_slot_num(b)) blk_delete_nth_tup_i(b, slot);
  });
}

int redo_iot_update(const uint8_t *rec) {
  Replay r(rec);
  if (!r.s) return r.res;
  return replay_in_place(r, [&](Block *b) {
    int16_t slot = rec_i16(rec, 22);
    if (!slot_row(b, slot)) bt_blk_error(r.s, r.blk);
    blk_replace_nth_tup(b, slot, rec + 26, rec_i16(rec, 24));
  });
}

void init_iotlet() {
  set_redo_handler(XK_IOT_INIT, [](const uint8_t *r) { return redo_iot_init(r) != 0; });
  set_redo_handler(XK_IOT_ROOT, [](const uint8_t *r) { return redo_iot_root(r) != 0; });
  set_redo_handler(XK_IOT_INSERT, [](const uint8_t *r) { return redo_iot_insert(r) != 0; });
  set_redo_handler(XK_IOT_CUT, [](const uint8_t *r) { return redo_iot_cut(r) != 0; });
  set_redo_handler(XK_IOT_NEWBLK, [](const uint8_t *r) { return redo_iot_newblk(r) != 0; });
  set_redo_handler(XK_IOT_MKDEL, [](const uint8_t *r) { return redo_iot_mark_del(r) != 0; });
  set_redo_handler(XK_IOT_DEL, [](const uint8_t *r) { return redo_iot_del(r) != 0; });
  set_redo_handler(XK_IOT_UNDEL, [](const uint8_t *r) { return redo_iot_undel(r) != 0; });
  set_redo_handler(XK_IOT_UPDATE, [](const uint8_t *r) { return redo_iot_update(r) != 0; });
  set_undo_handler(UK_IOT_INSERT, [](const uint8_t *it, uint32_t) -> int64_t { return undo_iot_insert(it); });
  set_undo_handler(UK_IOT_UPDATE, [](const uint8_t *it, uint32_t) -> int64_t { return undo_iot_update(it); });
  set_undo_handler(UK_IOT_DEL, [](const uint8_t *it, uint32_t) -> int64_t { return undo_iot_mkdel(it); });
}

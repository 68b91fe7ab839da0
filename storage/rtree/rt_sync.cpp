// Replica sync of rtlets: senders, unpackers, the copies' appliers (sync
// kinds 41-44) and the start-up registrations. See rt_sync.h.
#include "storage/rtree/rt_sync.h"

#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/bmp/idx_sync.h"
#include "storage/bmp/ipg.h"
#include "storage/rtree/rt_redo.h"
#include "storage/txn/lock.h"

namespace {

void rt_u16(IdxPayload &p, int v) {
  uint16_t x = (uint16_t)v;
  p.bytes(&x, 2);
}
void rt_i64(IdxPayload &p, uint64_t v) { p.bytes(&v, 8); }

uint16_t rt_rd_u16(IdxPayloadReader &r) {
  uint16_t v;
  memcpy(&v, r.bytes(2), 2);
  return v;
}
uint64_t rt_rd_i64(IdxPayloadReader &r) {
  uint64_t v;
  memcpy(&v, r.bytes(8), 8);
  return v;
}
// An item of `n` bytes behind its u16 length.
const uint8_t *rt_rd_item(IdxPayloadReader &r, int n) {
  // The sent length must equal the size expected here, so a payload with another row size is
  // refused before the item is read.
  if (rt_rd_u16(r) != n) zm_raise(ERROR, 570);
  return r.bytes(n);
}

// The copy's change number catches up with the major's.
void rt_adopt(Store *s, uint64_t v) {
  MutexLock lk(store_latch(s->store_no));
  s->store_flags |= STO_F_CHANGED;
  // Only ever raised: a copy at 12 that receives change 10 stays at 12.
  if (s->lsn < v) s->lsn = v;
}

// Runs `fn` on the copy under its store lock X; a store that is not a
// copy takes nothing.
template <typename Fn>
void rt_on_copy(uint32_t store_no, uint64_t v, Fn fn) {
  Store *s = get_store(store_no);
  if (!s) zm_raise(SYSEX, 847);
  ipg_wait_barrier();
  IpgStoreLock x(store_no, LOCK_X);
  // Tested under the lock, since the state may change while waiting for it.
  if (ipg_store_state(s) != STO_MIRROR) return;
  // Comes before fn because the split applier has no other way to hand v on: rtree_split takes no
  // change number.
  rt_adopt(s, v);
  fn(s);
}

}  // namespace

// _sync_rt_init reads these fields back in the same order: block, row length, row, change number.
// A change here has to be made there too, and the other three pairs work alike.
void sync_rt_init(Store *sto, int16_t blk, const RtLRow &e, uint64_t v) {
  if (!idx_has_copies(sto)) return;
  IdxPayload p;
  p.i16(blk);
  rt_u16(p, RT_LROW);
  p.bytes(&e, RT_LROW);
  rt_i64(p, v);
  idx_sync_send(sto, SYNC_RT_INIT, p.data(), p.size());
}

void sync_rt_insert(Store *sto, int16_t blk, int16_t slot, const RtLRow &e, uint64_t v) {
  if (!idx_has_copies(sto)) return;
  IdxPayload p;
  p.i16(blk);
  p.i16(slot);
  rt_u16(p, RT_LROW);
  p.bytes(&e, RT_LROW);
  rt_i64(p, v);
  idx_sync_send(sto, SYNC_RT_INSERT, p.data(), p.size());
}

void sync_rt_set_bound(Store *sto, int16_t blk, int16_t slot, const Rect &r, uint64_t v) {
  if (!idx_has_copies(sto)) return;
  IdxPayload p;
  p.i16(blk);
  p.i16(slot);
  rt_u16(p, (int)sizeof r);
  p.bytes(&r, (int)sizeof r);
  rt_i64(p, v);
  idx_sync_send(sto, SYNC_RT_SET_BOUND, p.data(), p.size());
}

// Sends the descent path and the row, not the resulting blocks; the copy performs the split
// itself. A path of depth 4 goes out as the count 4, the length 16 and 16 bytes.
void sync_rt_split(Store *sto, const VStack *path, int16_t blk, const RtLRow &e, uint64_t v) {
  if (!idx_has_copies(sto)) return;
  IdxPayload p;
  p.i32(path->depth);
  rt_u16(p, 4 * path->depth);
  p.bytes(path->v, 4 * path->depth);
  p.i16(blk);
  rt_u16(p, RT_LROW);
  p.bytes(&e, RT_LROW);
  rt_i64(p, v);
  idx_sync_send(sto, SYNC_RT_SPLIT, p.data(), p.size());
}

void _sync_rt_init(uint32_t store_no, const uint8_t *p, int len) {
  IdxPayloadReader r(p, len);
  int16_t blk = r.i16();
  RtLRow e;
  memcpy(&e, rt_rd_item(r, RT_LROW), RT_LROW);
  on_sync_rt_init(store_no, blk, e, rt_rd_i64(r));
}

void _sync_rt_insert(uint32_t store_no, const uint8_t *p, int len) {
  IdxPayloadReader r(p, len);
  // The declarators are evaluated left to right, so the block is read before the slot, as it was
  // sent.
  int16_t blk = r.i16(), slot = r.i16();
  RtLRow e;
  memcpy(&e, rt_rd_item(r, RT_LROW), RT_LROW);
  on_sync_rt_insert(store_no, blk, slot, e, rt_rd_i64(r));
}

void _sync_rt_set_bound(uint32_t store_no, const uint8_t *p, int len) {
  IdxPayloadReader r(p, len);
  int16_t blk = r.i16(), slot = r.i16();
  Rect rc;
  memcpy(&rc, rt_rd_item(r, (int)sizeof rc), sizeof rc);
  on_sync_rt_set_bound(store_no, blk, slot, rc, rt_rd_i64(r));
}

void _sync_rt_split(uint32_t store_no, const uint8_t *p, int len) {
  IdxPayloadReader r(p, len);
  VStack path;
  vstack_clear(&path);
  int32_t n = r.i32();
  int bytes = rt_rd_u16(r);
  // Checked before the copy into path.v: the depth is even, from 2 to 80, and agrees with the
  // length, so 4 needs 16 bytes.
  if (n < 2 || n > 80 || n % 2 != 0 || bytes != 4 * n) zm_raise(ERROR, 570);
  memcpy(path.v, r.bytes(bytes), (size_t)bytes);
  path.depth = n;
  int16_t blk = r.i16();
  RtLRow e;
  memcpy(&e, rt_rd_item(r, RT_LROW), RT_LROW);
  on_sync_rt_split(store_no, &path, blk, e, rt_rd_i64(r));
}

void on_sync_rt_init(uint32_t store_no, int16_t blk, const RtLRow &e, uint64_t v) {
  rt_on_copy(store_no, v, [&](Store *s) {
    {
      BuffHandle b(ipg_lock_blk(s, blk, 2, BUFF_NEW), 1, true);
      rt_format_blk(s, b->data, RT_LEAF);
      if (ipg_keeps_redo(s)) {
        // Follows rt_format_blk, which zeroes the version; a store without redo keeps that zero.
        set_blk_version(b->data, v);
        if (uint64_t pos = xlog_reg_rt_init(v, s->store_no, blk, e)) b->redo_pos = pos;
      }
      rt_append(b->data, &e);
    }
    {
      MutexLock lk(store_latch(s->store_no));
      s->root_blk_no = blk;
      if (s->hot_blk_no < blk) s->hot_blk_no = blk;
    }
    save_store_ctl(s, true, false);
  });
}

// The major's slot is not used: the row goes to the end of the copy's own leaf. With 7 rows there,
// the record names slot 7 and rt_append then raises the count to 8, so slot has to be taken first.
void on_sync_rt_insert(uint32_t store_no, int16_t blk, int16_t, const RtLRow &e, uint64_t v) {
  rt_on_copy(store_no, v, [&](Store *s) {
    BuffHandle b(ipg_lock_blk(s, blk, 2), 1, true);
    Block *d = b->data;
    // A copy that cannot take the change is no longer identical: refused
    // before anything changes.
    if (blk_type(d) != RT_LEAF || !rt_blk_ok(d) || blk_free_size(d) < RT_LROW) ipg_blk_error(s, blk);
    int slot = blk_slot_num(d);
    if (ipg_keeps_redo(s)) {
      set_blk_version(d, v);
      if (uint64_t pos = xlog_reg_rt_insert(v, s->store_no, blk, (int16_t)slot, e)) b->redo_pos = pos;
    }
    rt_append(d, &e);
  });
}

void on_sync_rt_set_bound(uint32_t store_no, int16_t blk, int16_t slot, const Rect &r, uint64_t v) {
  rt_on_copy(store_no, v, [&](Store *s) {
    BuffHandle b(ipg_lock_blk(s, blk, 2), 1, true);
    Block *d = b->data;
    if (blk_type(d) != RT_NLEAF || !rt_blk_ok(d) || slot < 0 || slot >= blk_slot_num(d)) ipg_blk_error(s, blk);
    // Widens the entry instead of replacing it, so an area the copy already covers is kept. The
    // record carries w, not r, because replay overwrites the stored rectangle with the logged one.
    Rect w = rect_cover(rt_entry_rect(d, slot, RT_NLROW), r);
    memcpy(rt_entry(d, slot, RT_NLROW), &w, sizeof w);
    if (ipg_keeps_redo(s)) {
      set_blk_version(d, v);
      if (uint64_t pos = xlog_reg_rt_bound(v, s->store_no, blk, slot, w)) b->redo_pos = pos;
    }
  });
}

void on_sync_rt_split(uint32_t store_no, const VStack *path, int16_t blk, const RtLRow &e, uint64_t v) {
  rt_on_copy(store_no, v, [&](Store *s) {
    // rtree_split takes a path it may alter, while the caller's is const.
    VStack p = *path;
    rtree_split(s, blk, ipg_lock_blk(s, blk, 2), &p, e);
  });
}

// Pairs each sync kind with the unpacker that matches its sender, and adds the redo handlers.
void init_rtlet() {
  init_rt_redo();
  set_idx_sync_apply(SYNC_RT_INIT, _sync_rt_init);
  set_idx_sync_apply(SYNC_RT_INSERT, _sync_rt_insert);
  set_idx_sync_apply(SYNC_RT_SET_BOUND, _sync_rt_set_bound);
  set_idx_sync_apply(SYNC_RT_SPLIT, _sync_rt_split);
}

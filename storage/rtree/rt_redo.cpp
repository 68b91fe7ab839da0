// Redo records of rtlets (kinds 55-61, 17): builders and replay. See
// rt_redo.h.
#include "storage/rtree/rt_redo.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "storage/block/buff.h"
#include "storage/bmp/ipg.h"
#include "storage/log/xdispatch.h"
#include "storage/redo_if.h"

namespace {

void rt_put_head(uint8_t *b, uint64_t v, uint32_t store_no, int16_t blk) {
  redo_put<uint64_t>(b, 8, v);
  redo_put<uint32_t>(b, 16, store_no);
  redo_put<int16_t>(b, 20, blk);
}

uint8_t *rt_new_item(uint16_t kind, int len, uint64_t v, uint32_t store_no, int16_t blk) {
  uint8_t *b = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)len);
  redo_set_kind(b, kind);
  rt_put_head(b, v, store_no, blk);
  return b;
}

uint64_t rt_rec_v(const uint8_t *rec) { return redo_get<uint64_t>(rec, 8); }
int16_t rt_rec_blk(const uint8_t *rec) { return redo_get<int16_t>(rec, 20); }
int16_t rt_rec_slot(const uint8_t *rec) { return redo_get<int16_t>(rec, 22); }

// The store a record names: null with *res set when there is nothing to
// replay (0: the store's batch does not exist; 1: a store number not in
// use, or neither a major copy nor a copy).
Store *rt_rec_store(const uint8_t *rec, int *res) {
  uint32_t no = redo_get<uint32_t>(rec, 16);
  Store *s = get_store(no);
  if (!s) {
    *res = no < TMP_STORE_BASE && store_batch_tab[no / STORE_BATCH].load(std::memory_order_acquire) ? 1 : 0;
    return nullptr;
  }
  int st = ipg_store_state(s);
  if (st != STO_MAJOR && st != STO_MIRROR) {
    *res = 1;
    return nullptr;
  }
  return s;
}

// A record whose change does not fit the block is reported, not applied.
void rt_report_skip(const Store *s, int blk, int kind) {
  report_store_error((int32_t)s->gsto_no, (int32_t)s->store_no, (int16_t)blk);
  reg_sys_trace("OpenIdxErr", "rtlet redo %d skipped: store %u block %d does not take it", kind, s->store_no, blk);
}

int rt_capacity(int type) { return (g_blk_size - RT_HEAD) / rt_entry_size(type); }

// A versioned record: applies `fn` to the block when it is older than the
// record (or, with `same`, as old) and of `type`, then takes the record's
// change number.
template <typename Fn>
int rt_replay_versioned(const uint8_t *rec, int kind, int type, Fn fn, bool same = false) {
  int res = 0;
  Store *s = rt_rec_store(rec, &res);
  if (!s) return res;
  uint64_t v = rt_rec_v(rec);
  int16_t blk = rt_rec_blk(rec);
  {
    BuffHandle b(ipg_lock_blk(s, blk, 2), 1, true);
    Block *d = b->data;
    if (blk_version(d) < v || (same && blk_version(d) == v)) {
      if (blk_type(d) == type && rt_blk_ok(d) && fn(d))
        set_blk_version(d, v);
      else
        rt_report_skip(s, blk, kind);
    }
  }
  ipg_set_lsn(s, v);
  return 1;
}

void rt_raise_count(Store *s, int blk) {
  if (ipg_raise_blk_count(s, blk)) save_store_ctl(s, false, false);
}

// The first leaf and each new root become the store's root here, not only
// through the store record the writer saves after them: a kill can leave
// the split's group in the log without that record, and a root left at
// the old block loses every entry the split moved out of it.
void rt_take_root(Store *s, int16_t blk) {
  ipg_raise_blk_count(s, blk);
  {
    MutexLock lk(store_latch(s->store_no));
    s->root_blk_no = blk;
  }
  save_store_ctl(s, false, false);
}

}  // namespace

uint64_t xlog_reg_rt_init(uint64_t v, uint32_t store_no, int16_t blk, const RtLRow &e) {
  RedoBody r(XK_RT_INIT, XRT_INIT_LEN);
  rt_put_head(r.get(), v, store_no, blk);
  memcpy(r.get() + 22, &e, RT_LROW);
  return r.reg();
}

uint64_t xlog_reg_rt_bound(uint64_t v, uint32_t store_no, int16_t blk, int16_t slot, const Rect &rc) {
  RedoBody r(XK_RT_BOUND, XRT_BOUND_LEN);
  rt_put_head(r.get(), v, store_no, blk);
  redo_put<int16_t>(r.get(), 22, slot);
  memcpy(r.get() + 24, &rc, sizeof rc);
  return r.reg();
}

uint64_t xlog_reg_rt_insert(uint64_t v, uint32_t store_no, int16_t blk, int16_t slot, const RtLRow &e) {
  RedoBody r(XK_RT_INSERT, XRT_INSERT_LEN);
  rt_put_head(r.get(), v, store_no, blk);
  redo_put<int16_t>(r.get(), 22, slot);
  memcpy(r.get() + 24, &e, RT_LROW);
  return r.reg();
}

uint64_t xlog_reg_rt_fmt(uint64_t v, uint32_t store_no, int16_t blk, int type) {
  RedoBody r(XK_RT_FMT, XRT_FMT_LEN);
  rt_put_head(r.get(), v, store_no, blk);
  redo_put<int16_t>(r.get(), 22, (int16_t)type);
  return r.reg();
}

uint8_t *make_xrt_root(uint64_t v, uint32_t store_no, int16_t blk, const RtNLRow &a, const RtNLRow &b) {
  uint8_t *r = rt_new_item(XK_RT_ROOT, XRT_ROOT_LEN, v, store_no, blk);
  memcpy(r + 22, &a, RT_NLROW);
  memcpy(r + 56, &b, RT_NLROW);
  return r;
}

uint8_t *make_xrt_bound(uint64_t v, uint32_t store_no, int16_t blk, int16_t slot, const Rect &rc) {
  uint8_t *r = rt_new_item(XK_RT_BOUND, XRT_BOUND_LEN, v, store_no, blk);
  redo_put<int16_t>(r, 22, slot);
  memcpy(r + 24, &rc, sizeof rc);
  return r;
}

uint8_t *make_xrt_nlinsert(uint64_t v, uint32_t store_no, int16_t blk, int16_t slot, const RtNLRow &e) {
  uint8_t *r = rt_new_item(XK_RT_NLINSERT, XRT_NLINSERT_LEN, v, store_no, blk);
  redo_put<int16_t>(r, 22, slot);
  memcpy(r + 24, &e, RT_NLROW);
  return r;
}

uint8_t *make_xrt_split(uint64_t v, uint32_t store_no, int16_t blk, const Block *b, int l) {
  uint8_t *r = rt_new_item(XK_RT_SPLIT, XRT_SPLIT_HEAD + l, v, store_no, blk);
  redo_put<uint16_t>(r, 22, (uint16_t)l);
  memcpy(r + 24, blk_bytes(b), (size_t)l);
  return r;
}

int redo_rtree_init(const uint8_t *rec) {
  int res = 0;
  Store *s = rt_rec_store(rec, &res);
  if (!s) return res;
  int16_t blk = rt_rec_blk(rec);
  {
    BuffHandle b(ipg_lock_blk(s, blk, 2, BUFF_NEW), 1, true);
    rt_format_blk(s, b->data, RT_LEAF);
    rt_append(b->data, rec + 22);
  }
  rt_take_root(s, blk);
  ipg_set_lsn(s, rt_rec_v(rec));
  return 1;
}

int redo_rtree_root(const uint8_t *rec) {
  int res = 0;
  Store *s = rt_rec_store(rec, &res);
  if (!s) return res;
  int16_t blk = rt_rec_blk(rec);
  uint64_t v = rt_rec_v(rec);
  {
    BuffHandle b(ipg_lock_blk(s, blk, 2, BUFF_NEW), 1, true);
    rt_format_blk(s, b->data, RT_NLEAF);
    rt_append(b->data, rec + 22);
    rt_append(b->data, rec + 56);
    set_blk_version(b->data, v);
  }
  rt_take_root(s, blk);
  ipg_set_lsn(s, v);
  return 1;
}

// A split writes a bound and an insert into one parent under one change
// number, after the descent may have widened the same parent: 57 and 58
// therefore also apply to a block of their own version. Both write fixed
// bytes at a given slot, so applying one again changes nothing.
int redo_rtree_set_bound(const uint8_t *rec) {
  int slot = rt_rec_slot(rec);
  return rt_replay_versioned(rec, XK_RT_BOUND, RT_NLEAF, [&](Block *d) {
    if (slot < 0 || slot >= blk_slot_num(d)) return false;
    memcpy(rt_entry(d, slot, RT_NLROW), rec + 24, sizeof(Rect));
    return true;
  }, true);
}

int redo_rtree_prow_insert(const uint8_t *rec) {
  int slot = rt_rec_slot(rec);
  return rt_replay_versioned(rec, XK_RT_NLINSERT, RT_NLEAF, [&](Block *d) {
    if (slot < 0 || slot >= rt_capacity(RT_NLEAF)) return false;
    rt_put_at(d, slot, rec + 24);
    return true;
  }, true);
}

int redo_rtree_insert(const uint8_t *rec) {
  int slot = rt_rec_slot(rec);
  return rt_replay_versioned(rec, XK_RT_INSERT, RT_LEAF, [&](Block *d) {
    if (slot < 0 || slot > blk_slot_num(d) || slot >= rt_capacity(RT_LEAF)) return false;
    rt_put_at(d, slot, rec + 24);
    return true;
  });
}

int redo_rtree_split(const uint8_t *rec) {
  int res = 0;
  Store *s = rt_rec_store(rec, &res);
  if (!s) return res;
  int16_t blk = rt_rec_blk(rec);
  int l = redo_get<uint16_t>(rec, 22);
  if (l < RT_HEAD || l > g_blk_size) ipg_blk_error(s, blk);
  {
    BuffHandle b(ipg_lock_blk(s, blk, 2), 1, true);
    memcpy(blk_bytes(b->data), rec + 24, (size_t)l);
  }
  rt_raise_count(s, blk);
  {
    MutexLock lk(store_latch(s->store_no));
    s->store_flags |= STO_F_CHANGED;
  }
  return 1;
}

int redo_rtree_del(const uint8_t *rec) {
  int slot = rt_rec_slot(rec);
  return rt_replay_versioned(rec, XK_RT_DEL, RT_LEAF, [&](Block *d) {
    int n = blk_slot_num(d);
    if (slot < 0 || slot >= n) return false;
    uint8_t *at = rt_entry(d, slot, RT_LROW);
    memmove(at, at + RT_LROW, (size_t)((n - 1 - slot) * RT_LROW));
    memset(rt_entry(d, n - 1, RT_LROW), 0, RT_LROW);
    set_blk_slot_num(d, (uint16_t)(n - 1));
    set_blk_free_size(d, (uint16_t)(blk_free_size(d) + RT_LROW));
    return true;
  });
}

void init_rt_redo() {
  set_redo_handler(XK_RT_INIT, [](const uint8_t *r) { return redo_rtree_init(r) != 0; });
  set_redo_handler(XK_RT_ROOT, [](const uint8_t *r) { return redo_rtree_root(r) != 0; });
  set_redo_handler(XK_RT_BOUND, [](const uint8_t *r) { return redo_rtree_set_bound(r) != 0; });
  set_redo_handler(XK_RT_NLINSERT, [](const uint8_t *r) { return redo_rtree_prow_insert(r) != 0; });
  set_redo_handler(XK_RT_INSERT, [](const uint8_t *r) { return redo_rtree_insert(r) != 0; });
  set_redo_handler(XK_RT_SPLIT, [](const uint8_t *r) { return redo_rtree_split(r) != 0; });
  set_redo_handler(XK_RT_DEL, [](const uint8_t *r) { return redo_rtree_del(r) != 0; });
}

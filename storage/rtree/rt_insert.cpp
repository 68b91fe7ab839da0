// Inserting into an rtlet on its major copy (rtlet_insert) and splitting a
// full block up the descent path (rtree_split).
#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/bmp/ipg.h"
#include "storage/btree/bt_int.h"
#include "storage/redo_if.h"
#include "storage/rtree/rt_redo.h"
#include "storage/rtree/rt_sync.h"
#include "storage/rtree/rtree.h"
#include "storage/txn/lock.h"

namespace {

// A block number or 329 when the chunk has none left.
int16_t rt_new_blk(Store *sto) {
  int16_t b = ipg_new_blk(sto);
  if (b < 0) ipg_blk_error(sto, blks_per_chunk());
  return b;
}

// The first insert of an empty rtlet: a leaf that becomes the root.
void rt_insert_first(Store *sto, const RtLRow &e, uint64_t v) {
  int16_t blk = rt_new_blk(sto);
  {
    BuffHandle b(ipg_lock_blk(sto, blk, 2, BUFF_NEW), 1, true);
    rt_format_blk(sto, b->data, RT_LEAF);
    {
      // Under this mutex the order is send to the other copies, log, then set the version. The
      // index is the low seven bits of the store number, so stores 2 and 130 share a mutex.
      MutexLock g(op_mutex1[sto->store_no & 127]);
      sync_rt_init(sto, blk, e, v);
      if (ipg_keeps_redo(sto)) {
        // Position 0 means nothing was recorded, so the buffer's earlier position is kept.
        if (uint64_t pos = xlog_reg_rt_init(v, sto->store_no, blk, e)) b->redo_pos = pos;
        set_blk_version(b->data, v);
      }
    }
    rt_append(b->data, &e);
  }
  {
    // The root is published only after the block holds its entry, because the descent treats a
    // root without entries as an error.
    MutexLock lk(store_latch(sto->store_no));
    sto->root_blk_no = blk;
  }
  save_store_ctl(sto, true, false);
}

// The entry of least cost for `r`; an entry of cost 0 ends the search.
int rt_choose(const Block *b, const Rect &r) {
  // Ties keep the lowest slot. An empty block would also give 0, so the caller must rule it out
  // first.
  int best = 0;
  double best_cost = 0;
  for (int i = 0, n = blk_slot_num(b); i < n; ++i) {
    double c = rect_cost(rt_entry_rect(b, i, RT_NLROW), r);
    if (c == 0) return i;
    // The first entry must set the baseline, as no positive cost is below the initial 0.
    if (i == 0 || c < best_cost) {
      best = i;
      best_cost = c;
    }
  }
  return best;
}

// One candidate of a split: its rectangle and entry bytes.
struct RtCand {
  Rect r;
  // Holds leaf and non-leaf entries alike, so RT_NLROW must not exceed RT_LROW.
  uint8_t bytes[RT_LROW];
};

}  // namespace

int rtlet_insert(Store *sto, const RtLRow &e) {
  ipg_wait_barrier();
  // Asked for before any buffer is held, since waiting for log room may run a checkpoint. With
  // 8192-byte blocks this is 32768 bytes.
  sto_redo_room((uint32_t)(4 * g_blk_size));
  IpgStoreLock x(sto->store_no, LOCK_X);
  if (ipg_store_state(sto) != STO_MAJOR) return 1132;
  uint64_t v = ipg_next_lsn(sto);
  int16_t root;
  {
    MutexLock lk(store_latch(sto->store_no));
    root = sto->root_blk_no;
  }
  if (root < 0) {
    rt_insert_first(sto, e, v);
    return 0;
  }
  VStack path;
  vstack_clear(&path);
  // The pair (-1, -1) at the bottom of the path tells rtree_split that the block below it is the
  // root.
  ipg_push(&path, sto, -1, -1);
  int16_t blk = root;
  for (;;) {
    BuffHandle b(ipg_lock_blk(sto, blk, 2), 1, false);
    Block *d = b->data;
    if (!rt_blk_ok(d) || blk_slot_num(d) == 0) ipg_blk_error(sto, blk);
    if (blk_type(d) == RT_LEAF) {
      if (blk_free_size(d) >= RT_LROW) {
        // Entries are not sorted: a new one takes the slot after the last.
        int slot = blk_slot_num(d);
        {
          MutexLock g(op_mutex1[sto->store_no & 127]);
          sync_rt_insert(sto, blk, (int16_t)slot, e, v);
          if (ipg_keeps_redo(sto)) {
            if (uint64_t pos = xlog_reg_rt_insert(v, sto->store_no, blk, (int16_t)slot, e)) b->redo_pos = pos;
            set_blk_version(d, v);
          }
        }
        rt_append(d, &e);
        b.release(1, true);
        return 0;
      }
      // Refused before the split changes anything. Bounds widened on the way down stay wider,
      // which still covers their subtrees.
      if (sto->hot_blk_no >= blks_per_chunk() - RT_MIN_FREE_BLKS) return ERR_DISK_SPACE;
      // Must precede rtree_split, which pops the path as it climbs.
      sync_rt_split(sto, &path, blk, e, v);
      rtree_split(sto, blk, b.give(), &path, e);
      return 0;
    }
    int slot = rt_choose(d, e.r);
    ipg_push(&path, sto, blk, slot);
    uint8_t *ent = rt_entry(d, slot, RT_NLROW);
    // Each bound is widened before its child is visited, so the ancestors already cover the new
    // entry when it reaches the leaf.
    Rect old = rt_entry_rect(d, slot, RT_NLROW), w = rect_cover(old, e.r);
    bool changed = !rect_same(old, w);
    if (changed) {
      {
        MutexLock g(op_mutex1[sto->store_no & 127]);
        sync_rt_set_bound(sto, blk, (int16_t)slot, w, v);
        if (ipg_keeps_redo(sto)) {
          if (uint64_t pos = xlog_reg_rt_bound(v, sto->store_no, blk, (int16_t)slot, w)) b->redo_pos = pos;
          set_blk_version(d, v);
        }
      }
      memcpy(ent, &w, sizeof w);
    }
    int16_t child;
    // The child number follows the rectangle and is copied out before the release, as `ent` points
    // into the buffer.
    memcpy(&child, ent + sizeof(Rect), 2);
    b.release(1, changed);
    blk = child;
  }
}

// Climbs from the full leaf. Each pass spreads the block's entries plus one new entry over the old
// block and a fresh one, then corrects the parent. It ends when a parent has room or a new root is
// made. All touched buffers and records stay in one group until done().
void rtree_split(Store *sto, int16_t blk, Buffer *buf, VStack *path, const RtLRow &e) {
  BtSplitCtx grp(sto);
  grp.hold(buf, true);
  uint64_t v;
  {
    MutexLock lk(store_latch(sto->store_no));
    v = sto->lsn;
  }
  // Limits how many bytes either half takes beyond its seed, so that one cannot collect
  // everything: 6144 for an 8192-byte block.
  const int budget0 = g_blk_size * 3 / 4;
  RtCand add;
  add.r = e.r;
  memcpy(add.bytes, &e, RT_LROW);
  std::vector<RtCand> c;
  int16_t new_root = -1;
  for (int levels = 0;; ++levels) {
    if (levels > IPG_MAX_NLEVELS) ipg_blk_error(sto, blk);
    Block *B = buf->data;
    int type = blk_type(B), s = rt_entry_size(type);
    if (!rt_blk_ok(B)) ipg_blk_error(sto, blk);
    int n = blk_slot_num(B);
    c.resize((size_t)n + 1);
    // Entries are copied out first because the old block is formatted anew below.
    for (int i = 0; i < n; ++i) {
      c[(size_t)i].r = rt_entry_rect(B, i, s);
      memcpy(c[(size_t)i].bytes, rt_entry(B, i, s), (size_t)s);
    }
    c[(size_t)n] = add;
    rt_format_blk(sto, B, type);
    int16_t nblk = rt_new_blk(sto);
    Buffer *nbuf = ipg_lock_blk(sto, nblk, 2, BUFF_NEW);
    grp.hold(nbuf, false);
    Block *N = nbuf->data;
    rt_format_blk(sto, N, type);

    // Seeds: the pair wasting the most area; none above 0 gives (0, 0).
    int sa = 0, sb = 0;
    double best = 0;
    for (int i = 0; i <= n; ++i)
      for (int j = i + 1; j <= n; ++j) {
        double d = rect_cost(c[(size_t)i].r, c[(size_t)j].r);
        if (d > best) {
          best = d;
          sa = i;
          sb = j;
        }
      }
    // When both seeds are 0, the two rectangles start equal. Candidate 0 goes to the old block,
    // and candidate 1 ties and goes to the new one, so neither is left empty.
    Rect ra = c[(size_t)sa].r, rb = c[(size_t)sb].r;
    int ba = budget0, bb = budget0;
    std::vector<uint8_t> to_a((size_t)n + 1, 0);
    for (int i = 0; i <= n; ++i) {
      if (i == sa) {
        to_a[(size_t)i] = 1;
        continue;
      }
      if (i == sb) continue;
      const Rect &r = c[(size_t)i].r;
      double ga = rect_area(rect_cover(ra, r)) - rect_area(ra);
      double gb = rect_area(rect_cover(rb, r)) - rect_area(rb);
      // The half that grows less wins while its budget lasts, and a tie goes to the new block.
      // Growths of 2 and 5 choose the old block, 3 and 3 the new one.
      bool a = gb > ga ? ba >= s : !(bb >= s);
      if (a) {
        to_a[(size_t)i] = 1;
        ba -= s;
        ra = rect_cover(ra, r);
      } else {
        bb -= s;
        rb = rect_cover(rb, r);
      }
    }
    for (int i = 0; i <= n; ++i)
      if (!rt_append(to_a[(size_t)i] ? B : N, c[(size_t)i].bytes)) ipg_blk_error(sto, to_a[(size_t)i] ? blk : nblk);
    // Versions are set before the split records are built from the blocks.
    set_blk_version(B, v);
    set_blk_version(N, v);
    if (grp.redo()) {
      grp.add_item(make_xrt_split(v, sto->store_no, blk, B, RT_HEAD + blk_slot_num(B) * s));
      grp.add_item(make_xrt_split(v, sto->store_no, nblk, N, RT_HEAD + blk_slot_num(N) * s));
    }
    RtNLRow ea{ra, blk}, eb{rb, nblk};

    // Pops one (block, slot) pair. From -1, -1, 5, 2 the first pass gets block 5 slot 2, and the
    // next gets -1, meaning no parent.
    path->depth -= 2;
    if (path->depth < 0) ipg_blk_error(sto, blk);
    int pblk = path->v[path->depth], pslot = path->v[path->depth + 1];
    if (pblk < 0) {
      int16_t rblk = rt_new_blk(sto);
      Buffer *rbuf = ipg_lock_blk(sto, rblk, 2, BUFF_NEW);
      grp.hold(rbuf, false);
      rt_format_blk(sto, rbuf->data, RT_NLEAF);
      rt_append(rbuf->data, &ea);
      rt_append(rbuf->data, &eb);
      set_blk_version(rbuf->data, v);
      if (grp.redo()) grp.add_item(make_xrt_root(v, sto->store_no, rblk, ea, eb));
      new_root = rblk;
      break;
    }
    Buffer *pbuf = ipg_lock_blk(sto, pblk, 2);
    grp.hold(pbuf, true);
    Block *P = pbuf->data;
    if (blk_type(P) != RT_NLEAF || !rt_blk_ok(P) || pslot < 0 || pslot >= blk_slot_num(P)) ipg_blk_error(sto, pblk);
    // Only the rectangle is replaced: the entry still points to the old block, which may now cover
    // less.
    memcpy(rt_entry(P, pslot, RT_NLROW), &ra, sizeof ra);
    set_blk_version(P, v);
    if (grp.redo()) grp.add_item(make_xrt_bound(v, sto->store_no, (int16_t)pblk, (int16_t)pslot, ra));
    if (blk_free_size(P) >= RT_LROW) {
      int at = blk_slot_num(P);
      rt_append(P, &eb);
      if (grp.redo()) grp.add_item(make_xrt_nlinsert(v, sto->store_no, (int16_t)pblk, (int16_t)at, eb));
      break;
    }
    // The parent is full, so it is split next. It is already held by the group and its entry for
    // the old half is corrected, leaving only the new half's entry to add.
    buf = pbuf;
    blk = (int16_t)pblk;
    add.r = eb.r;
    memcpy(add.bytes, &eb, RT_NLROW);
  }
  grp.done();
  if (new_root >= 0) {
    // Only once the new root's record is in the log may the control record
    // name it.
    {
      MutexLock lk(store_latch(sto->store_no));
      sto->root_blk_no = new_root;
    }
    save_store_ctl(sto, true, false);
  }
}

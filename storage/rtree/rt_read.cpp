// Reads of an rtlet (the rectangle search), the rebuild of its non-leaf
// levels over bulk-written leaves, and the division of its leaves for a
// tablet split.
#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/bmp/ipg.h"
#include "storage/btree/bt_search.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/file/space_tab.h"
#include "storage/rtree/rt_redo.h"
#include "storage/rtree/rtree.h"
#include "storage/txn/lock.h"

namespace {

int16_t rt_root(const Store *sto) {
  MutexLock lk(store_latch(sto->store_no));
  return sto->root_blk_no;
}

bool rt_meets_any(const Rect &r, int n, const Rect *q) {
  for (int i = 0; i < n; ++i)
    if (rects_meet(r, q[i])) return true;
  return false;
}

// A candidate of the division, aligned (RtNLRow is packed: its rectangle
// cannot be bound to a reference).
struct RtDivCand {
  Rect r;
  int16_t child;
};

RtDivCand rt_div_cand(const Block *b, int i) {
  RtDivCand c;
  memcpy(&c.r, rt_entry(b, i, RT_NLROW), sizeof c.r);
  memcpy(&c.child, rt_entry(b, i, RT_NLROW) + sizeof(Rect), 2);
  return c;
}

int16_t rt_child(const Block *b, int i) {
  int16_t c;
  memcpy(&c, rt_entry(b, i, RT_NLROW) + sizeof(Rect), 2);
  return c;
}

// A block read under a shared lock and checked.
BuffHandle rt_read_blk(Store *sto, int blk) {
  BuffHandle h(ipg_lock_blk(sto, blk, 1), 1, false);
  if (!rt_blk_ok(h->data)) ipg_blk_error(sto, blk);
  return h;
}

// The parent being filled by the rebuild.
struct RtParent {
  Store *sto;
  bool log;
  BuffHandle h;
  int16_t blk = -1;
  void open(int16_t b, uint64_t v, bool first) {
    blk = b;
    ipg_raise_blk_count(sto, b);
    h.reset(ipg_lock_blk(sto, b, 2, BUFF_NEW));
    rt_format_blk(sto, h->data, RT_NLEAF);
    // Has to follow rt_format_blk, which zeroes the whole block and the version with it.
    set_blk_version(h->data, v);
    if (first && ipg_keeps_redo(sto))
      if (uint64_t pos = xlog_reg_rt_fmt(v, sto->store_no, b, RT_NLEAF)) h->redo_pos = pos;
  }
  // Ends work on one parent: the block is sent and logged as a whole only once its entries are in,
  // then released. It must run before open is called again, since h holds one block at a time.
  void close() {
    sync_block_data(sto, blk, h->data, log);
    if (log && ipg_keeps_redo(sto))
      if (uint64_t pos = xlog_reg_copy_blk(sto->store_no, blk, h->data)) h->redo_pos = pos;
    h.release(1, true);
  }
};

}  // namespace

void rtree_coll_rowposs(Store *sto, int16_t blk, int n, const Rect *q, XVector1K *out, int depth) {
  if (blk < 0) return;
  // Bounds the recursion should damaged child numbers form a loop.
  if (depth > IPG_MAX_NLEVELS) ipg_blk_error(sto, blk);
  BuffHandle h = rt_read_blk(sto, blk);
  const Block *b = h->data;
  int cnt = blk_slot_num(b);
  if (blk_type(b) == RT_LEAF) {
    for (int i = 0; i < cnt; ++i) {
      const uint8_t *ent = rt_entry(b, i, RT_LROW);
      Rect r;
      memcpy(&r, ent, sizeof r);
      // One hit is enough, so a row that meets several of the query rectangles is still added
      // once.
      if (!rt_meets_any(r, n, q)) continue;
      int64_t pos;
      memcpy(&pos, ent + sizeof(Rect), 8);
      out->push_back(pos);
    }
    return;
  }
  // The children are searched with this block let go: copy what is needed.
  std::vector<int16_t> kids;
  for (int i = 0; i < cnt; ++i)
    if (rt_meets_any(rt_entry_rect(b, i, RT_NLROW), n, q)) kids.push_back(rt_child(b, i));
  h.release(1, false);
  for (int16_t k : kids) rtree_coll_rowposs(sto, k, n, q, out, depth + 1);
}

void rtlet_get_rowposs(Store *sto, int n, const Rect *rects, XVector1K *out) {
  if (!sto) zm_raise(SYSEX, 847);
  // The shared store lock spans the whole descent. Child numbers are followed after their parent
  // block is released, and work that takes the lock exclusively, such as the appliers run by
  // rt_on_copy, could otherwise change the tree in between.
  IpgStoreLock sl(sto->store_no, LOCK_S);
  int16_t root = rt_root(sto);
  if (root >= 0 && n > 0) rtree_coll_rowposs(sto, root, n, rects, out);
}

// Builds parents level by level over leaves that must already fill blocks 0 to leaves - 1,
// numbering the new blocks from leaves upward. If a parent held three entries, five leaves would
// give parents 5 (over 0, 1, 2) and 6 (over 3, 4), then block 7 over both as the root. A single
// leaf is its own root, and no leaves give root -1.
void rtlet_rebuild_nlblks(Store *sto, int leaves, bool copy_log) {
  int16_t root = leaves > 0 ? 0 : -1;
  if (leaves > 1) {
    uint64_t v;
    {
      MutexLock lk(store_latch(sto->store_no));
      v = sto->lsn;
    }
    int bpc = blks_per_chunk();
    int first = 0, count = leaves, next = leaves;
    while (count > 1) {
      ipg_wait_barrier();
      if (next >= bpc) ipg_blk_error(sto, next, ERROR);
      RtParent p{sto, copy_log, {}};
      int level_first = next;
      p.open((int16_t)next++, v, true);
      for (int b = first; b < first + count; ++b) {
        RtNLRow e;
        {
          BuffHandle c = rt_read_blk(sto, b);
          if (blk_slot_num(c->data) == 0) ipg_blk_error(sto, b, ERROR);
          e.r = rt_blk_rect(c->data);
          e.child = (int16_t)b;
        }
        // Tested only with another entry in hand, so a further parent is opened only when
        // something goes into it.
        if (blk_free_size(p.h->data) < RT_NLROW) {
          p.close();
          if (next >= bpc) ipg_blk_error(sto, next, ERROR);
          p.open((int16_t)next++, v, false);
        }
        rt_append(p.h->data, &e);
      }
      p.close();
      first = level_first;
      count = next - level_first;
    }
    root = (int16_t)first;
  }
  {
    MutexLock lk(store_latch(sto->store_no));
    sto->store_flags |= STO_F_CHANGED;
    ++sto->lsn;
    sto->root_blk_no = root;
    if (sto->hot_blk_no < leaves - 1) sto->hot_blk_no = (int16_t)(leaves - 1);
  }
  sync_store_ctl(sto);
  save_store_ctl(sto, true, false);
}

// Goes down exactly the given number of levels: 0 adds blk itself unread, 1 adds the children of
// blk. The read handle closes before the recursion, so one block at a time is locked here.
void collect_blknos(Store *sto, int16_t blk, std::vector<int16_t> &out, int levels) {
  if (levels <= 0) {
    out.push_back(blk);
    return;
  }
  std::vector<int16_t> kids;
  {
    BuffHandle h = rt_read_blk(sto, blk);
    if (blk_type(h->data) != RT_NLEAF) ipg_blk_error(sto, blk, ERROR);
    for (int i = 0, n = blk_slot_num(h->data); i < n; ++i) kids.push_back(rt_child(h->data, i));
  }
  for (int16_t k : kids) collect_blknos(sto, k, out, levels - 1);
}

void rtlet_split_blks(Store *sto, std::vector<int16_t> &first, std::vector<int16_t> &second) {
  IpgStoreLock sl(sto->store_no, LOCK_S);
  rt_divide_leaves(sto, first, second);
}

void rt_divide_leaves(Store *sto, std::vector<int16_t> &first, std::vector<int16_t> &second) {
  int16_t root = rt_root(sto);
  if (root < 0) return;
  std::vector<RtDivCand> cand;
  {
    BuffHandle h = rt_read_blk(sto, root);
    const Block *b = h->data;
    if (blk_type(b) == RT_LEAF) {
      // One leaf: nothing to divide.
      first.push_back(root);
      return;
    }
    int n = blk_slot_num(b);
    for (int i = 0; i < n; ++i) cand.push_back(rt_div_cand(b, i));
    if (n <= 3) {
      // Few root entries: the children's entries divide more evenly, when
      // the children are non-leaf blocks.
      std::vector<RtDivCand> below;
      bool leaves = false;
      for (int i = 0; i < n && !leaves; ++i) {
        BuffHandle c = rt_read_blk(sto, cand[(size_t)i].child);
        // One leaf child settles it, as leaves lie on a single level: the root's own entries stay
        // the candidates.
        if (blk_type(c->data) == RT_LEAF) {
          leaves = true;
          break;
        }
        for (int k = 0, m = blk_slot_num(c->data); k < m; ++k) below.push_back(rt_div_cand(c->data, k));
      }
      if (!leaves) cand.swap(below);
    }
  }
  int n = (int)cand.size();
  int sa = 0, sb = 0;
  double best = 0;
  // The pair with the highest rect_cost seeds the two groups. When no pair costs more than 0, sa
  // and sb both stay 0, and entry 0 seeds the first group alone.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      double d = rect_cost(cand[(size_t)i].r, cand[(size_t)j].r);
      if (d > best) {
        best = d;
        sa = i;
        sb = j;
      }
    }
  // Each group may take this many entries besides its seed: with 10 candidates that is 6, so at
  // least 2 of the 8 others go to either side.
  int ba = n * 3 / 5, bb = ba;
  Rect ra = cand[(size_t)sa].r, rb = cand[(size_t)sb].r;
  std::vector<uint8_t> to_a((size_t)n, 0);
  for (int i = 0; i < n; ++i) {
    if (i == sa) {
      to_a[(size_t)i] = 1;
      continue;
    }
    if (i == sb) continue;
    const Rect &r = cand[(size_t)i].r;
    double ga = rect_area(rect_cover(ra, r)) - rect_area(ra);
    double gb = rect_area(rect_cover(rb, r)) - rect_area(rb);
    // An entry goes where it enlarges the rectangle less, and to the second group on a tie, unless
    // that group's quota is used up.
    bool a = gb > ga ? ba > 0 : !(bb > 0);
    if (a) {
      to_a[(size_t)i] = 1;
      --ba;
      ra = rect_cover(ra, r);
    } else {
      --bb;
      rb = rect_cover(rb, r);
    }
  }
  // Levels below the candidates' children, by the first entries.
  int levels = 0;
  // Measures the depth once for all candidates, which relies on the leaves sharing one level. If
  // cand[0].child is a leaf, levels stays 0 and collect_blknos adds the children themselves.
  for (int16_t b = cand[0].child;; ++levels) {
    if (levels > IPG_MAX_NLEVELS) ipg_blk_error(sto, b, ERROR);
    BuffHandle h = rt_read_blk(sto, b);
    if (blk_type(h->data) == RT_LEAF) break;
    if (blk_slot_num(h->data) == 0) ipg_blk_error(sto, b, ERROR);
    b = rt_child(h->data, 0);
  }
  for (int i = 0; i < n; ++i) collect_blknos(sto, cand[(size_t)i].child, to_a[(size_t)i] ? first : second, levels);
}

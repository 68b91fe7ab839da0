// See rt_load.h.
#include "server/torture/rt_load.h"

#include <stdio.h>

#include <cinttypes>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "runtime/sys_state.h"
#include "server/torture/node_opts.h"
#include "server/torture/node_thd.h"
#include "server/torture/work_loop.h"
#include "storage/block/buff.h"
#include "storage/bmp/ipg.h"
#include "storage/btree/bt_search.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "storage/rtree/rtree.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"

namespace torture {
namespace {

// Checks the R-trees that earlier rounds acknowledged, then starts detached threads that fill such
// trees with more entries. The link between rounds is the printed text: a batch prints its lines
// only after commit and log flush, and at the next start those lines are parsed into a book that
// the trees are compared with. A position alone determines its rectangle, so the book needs no
// coordinates. The verify ends before a worker starts, so the trees it reads are not yet being
// filled.
constexpr int RT_CHKPT_MS = 150;

bool rt_stopping() { return exit_signal || g_b_exiting; }

// Keeps positions unique across rounds and threads as long as t stays below 256 and n below 2^24.
// Round 2, thread 3, n 5 gives 8640266245; shifting that right by 32 gives the round back.
int64_t rt_pos(uint64_t round, int t, uint32_t n) { return (int64_t)(round << 32 | (uint64_t)t << 24 | n); }

// Must stay a pure function of pos, since the verify recomputes the rectangle to search for it.
// Corners fall in 0..99999, widths in 0..49 and heights in 0..29, so a rectangle can be a single
// point.
Rect rt_rect(int64_t pos) {
  uint64_t h = (uint64_t)pos * 0x9E3779B97F4A7C15ull;
  double x = (double)(h % 100000), y = (double)((h >> 20) % 100000);
  return {x, y, x + (double)((h >> 40) % 50), y + (double)((h >> 50) % 30)};
}

std::string rt_line(char what, int t, uint32_t store, int64_t pos = -1) {
  char buf[96];
  if (pos < 0)
    snprintf(buf, sizeof buf, "RT %c %d %" PRIu32 "\n", what, t, store);
  else
    snprintf(buf, sizeof buf, "RT %c %d %" PRIu32 " %" PRId64 "\n", what, t, store, pos);
  return buf;
}

// by_thread keeps stores in order of first appearance, so its last element is the thread's newest
// store.
struct RtBook {
  std::map<uint32_t, std::set<int64_t>> live;
  std::map<uint32_t, int> owner;
  std::map<int, std::vector<uint32_t>> by_thread;
};

RtBook rt_load_book() {
  RtBook bk;
  const char *f = getenv("ZAMO_TORTURE_ACKS");
  if (!f || !*f) return bk;
  std::ifstream in(f, std::ios::binary);
  for (std::string ln; std::getline(in, ln);) {
    char what = 0;
    int t = -1;
    uint32_t store = 0;
    int64_t pos = -1;
    int got = sscanf(ln.c_str(), "RT %c %d %" SCNu32 " %" SCNd64, &what, &t, &store, &pos);
    // Skips other output too: "RT VERIFY DONE" matches only the V, as no number follows.
    if (got < 3 || t < 0) continue;
    if (!bk.owner.count(store)) {
      bk.owner[store] = t;
      bk.by_thread[t].push_back(store);
      // Makes an empty set, so a store without an acknowledged insert is still verified.
      bk.live[store];
    }
    if (got == 4 && what == 'I') bk.live[store].insert(pos);
  }
  return bk;
}

// Walks the tree from its root: the positions it holds, and its faults.
void rt_walk_tree(Store *s, std::multiset<int64_t> &out, VerifyFails &f) {
  if (s->root_blk_no < 0) return;
  struct Item {
    int blk, depth;
    bool bounded;
    Rect bound;
  };
  std::vector<Item> todo{{s->root_blk_no, 0, false, {}}};
  std::set<int> depths;
  size_t seen = 0;
  while (!todo.empty()) {
    Item it = todo.back();
    todo.pop_back();
    // Bounds the walk when a damaged child number leads back to a block already visited.
    if (++seen > (size_t)blks_per_chunk() * 2) {
      f.add("store %u: the tree loops", s->store_no);
      return;
    }
    Buffer *b = ipg_lock_blk(s, it.blk, 1);
    BuffHandle h(b, 1, false);
    const Block *d = h->data;
    if (!rt_blk_ok(d) || blk_slot_num(d) == 0) {
      f.add("store %u: block %d unsound", s->store_no, it.blk);
      continue;
    }
    int t = blk_type(d), sz = rt_entry_size(t);
    for (int i = 0; i < blk_slot_num(d); ++i) {
      Rect r = rt_entry_rect(d, i, sz);
      if (it.bounded && !(it.bound.x1 <= r.x1 && it.bound.y1 <= r.y1 && it.bound.x2 >= r.x2 && it.bound.y2 >= r.y2))
        f.add("store %u: block %d entry %d outside its bound", s->store_no, it.blk, i);
      if (t == RT_LEAF) {
        int64_t p;
        memcpy(&p, rt_entry(d, i, sz) + 32, 8);
        out.insert(p);
      } else {
        // After the 32 bytes of rectangle, an inner entry has a 16-bit block number where a leaf
        // entry has its 8-byte position.
        int16_t c;
        memcpy(&c, rt_entry(d, i, sz) + 32, 2);
        todo.push_back({c, it.depth + 1, true, r});
      }
    }
    if (t == RT_LEAF) depths.insert(it.depth);
  }
  if (depths.size() > 1) f.add("store %u: leaves at %zu depths", s->store_no, depths.size());
}

void verify_rts(RtBook &bk, uint64_t round) {
  VerifyFails f("RT VERIFY FAIL");
  size_t entries = 0;
  std::string late;
  TransCtl *tr = sto_thd(curr_thd)->curr_trans;
  init_trans(tr, false);
  try {
    for (auto &[sn, live] : bk.live) {
      Store *s = get_store(sn);
      if (!s) {
        f.add("store %u is gone", sn);
        continue;
      }
      std::multiset<int64_t> tree;
      rt_walk_tree(s, tree, f);
      Rect plane{-1e300, -1e300, 1e300, 1e300};
      XVector1K all;
      rtlet_get_rowposs(s, 1, &plane, &all);
      std::multiset<int64_t> found;
      for (int64_t i = 0; i < all.size(); ++i) found.insert(all[i]);
      if (found != tree) f.add("store %u: the search and the walk differ", sn);
      entries += found.size();
      for (int64_t p : live) {
        size_t n = found.count(p);
        if (n != 1) f.add("store %u: acknowledged %" PRId64 " found %zu times", sn, p, n);
      }
      int checked = 0;
      // The set is ordered, so these are the 400 lowest positions of the store.
      for (int64_t p : live) {
        if (++checked > 400) break;
        Rect q = rt_rect(p);
        XVector1K v;
        rtlet_get_rowposs(s, 1, &q, &v);
        bool hit = false;
        for (int64_t i = 0; i < v.size() && !hit; ++i) hit = v[i] == p;
        if (!hit) f.add("store %u: %" PRId64 " not found by its rectangle", sn, p);
      }
      for (int64_t p : found) {
        if (live.count(p)) continue;
        bool killed_round = round > 0 && (uint64_t)p >> 32 == round - 1;
        if (!killed_round) f.add("store %u: %" PRId64 " nobody acknowledged", sn, p);
        else late += rt_line('I', (int)(((uint64_t)p >> 24) & 0xFF), sn, p);
      }
    }
    commit_trans(tr);
  } catch (ZMEx &e) {
    // Counts as a finding, so an aborted verify can't print OK.
    f.add("error %d", e.no);
    abort_trans(tr);
  }
  print_text(late);
  if (f.n == 0) {
    char buf[96];
    snprintf(buf, sizeof buf, "RT VERIFY OK %zu stores %zu entries\n", bk.live.size(), entries);
    print_text(buf);
  }
  f.print_rest();
  print_text("RT VERIFY DONE\n");
}

struct RtWorker {
  int t;
  uint64_t round;
  uint32_t store = 0;
  uint32_t next_n = 1;
};

// Runs a transaction of its own, so the caller must have none open on tr. w.store changes only
// after the flush; if a step before that raises, the worker keeps its old store number.
void new_rtlet(RtWorker &w, TransCtl *tr) {
  if (data_space_num < 1 || !data_spaces[0]) zm_raise(ERROR, ERR_DISK_SPACE);
  init_trans(tr, false);
  Store *s = create_store(RT_TAG + (uint32_t)w.t, 0, STO_MAJOR, 0, 0, 0, data_spaces[0]->number);
  commit_trans(tr);
  flush_redo_log(0);
  w.store = s->store_no;
  print_text(rt_line('S', w.t, w.store));
}

void rt_batch(RtWorker &w, TransCtl *tr) {
  if (w.store == 0) new_rtlet(w, tr);
  Store *s = get_store(w.store);
  if (!s) zm_raise(SYSEX, 847);
  init_trans(tr, false);
  std::string acks;
  bool full = false;
  for (int i = 0; i < RT_BATCH; ++i) {
    int64_t pos = rt_pos(w.round, w.t, w.next_n);
    int rc = rtlet_insert(s, {rt_rect(pos), pos});
    // The tree took no more. Entries inserted earlier in the batch are still committed and
    // acknowledged, and next_n has not moved, so the refused position goes first into the new
    // store.
    if (rc == 47) {
      full = true;
      break;
    }
    if (rc != 0) zm_raise(SYSEX, rc);
    ++w.next_n;
    acks += rt_line('I', w.t, w.store, pos);
  }
  commit_trans(tr);
  // Must come before the print: an acknowledged entry that a kill could still lose would fail the
  // next verify.
  flush_redo_log(0);
  print_text(acks);
  if (full) new_rtlet(w, tr);
}

void rt_worker_main(RtWorker *w) {
  {
    NodeThd nt;
    char who[16];
    snprintf(who, sizeof who, "rt%d", w->t);
    run_trans_loop(nt, who, rt_stopping, [w](TransCtl *tr) { rt_batch(*w, tr); });
  }
  delete w;
}

}  // namespace

void run_rt_load(uint64_t round) {
  int threads = (int)env_num("ZAMO_TORTURE_RT", -1);
  if (threads < 0) return;
  RtBook bk = rt_load_book();
  verify_rts(bk, round);
  if (threads == 0) return;
  uint64_t seed = (uint64_t)env_num("ZAMO_TORTURE_SEED", 1);
  for (int t = 0; t < threads; ++t) {
    auto *w = new RtWorker{t, round, 0, 1};
    auto it = bk.by_thread.find(t);
    // Resumes the newest store if it still exists; otherwise store stays 0 and the first batch
    // makes one. Restarting next_n at 1 repeats no position as long as the round number is new.
    if (it != bk.by_thread.end() && !it->second.empty() && get_store(it->second.back())) w->store = it->second.back();
    std::thread(rt_worker_main, w).detach();
  }
  std::thread(run_chkpt_loop, "rtchkpt", RT_CHKPT_MS, seed + 97, rt_stopping).detach();
}

}  // namespace torture

// See bmp_load.h.
#include "server/torture/bmp_load.h"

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
#include "storage/bmp/bmp.h"
#include "storage/btree/bt_search.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"

namespace torture {
namespace {

// Checks bitmap stores against a book of printed lines, then changes them from several threads
// until the node stops. The book file is replayed into sets per store, the trees are read and
// compared with those sets, and only then do the workers start, each carrying on with its thread's
// newest store. What a later start may demand rests on print order: a clear is announced before it
// is made, while finished changes are printed only after commit and redo flush. Keys and rows are
// computed from the position alone, so a position is enough to find its row again.
constexpr int BMP_CHKPT_MS = 150;
// One key field of type id 0: its bytes compare as they are.
constexpr uint8_t kBmpTypes[1] = {0};

bool bmp_stopping() { return exit_signal || g_b_exiting; }

// The fields stay apart only while t is below 256 and n below 2^24. Round 2, thread 1, n 5 gives
// 8589934592 + 16777216 + 5 = 8606711813. As the round is part of it, a restarted worker can count
// from 1 again without reusing a position.
int64_t bmp_pos(uint64_t round, int t, uint32_t n) { return (int64_t)(round << 32 | (uint64_t)t << 24 | n); }

// The shift by 58 leaves 0 to 63 and the remainder folds that to 0 to 47, so keys 0 to 15 are hit
// from two values and get about twice the rows of the others. Dropping the low two bits gives
// positions 8 to 11 the same key.
int bmp_key_no(int64_t pos) { return (int)((((uint64_t)pos >> 2) * 0x9E3779B97F4A7C15ull) >> 58) % BMP_KEYS; }

// Two digits keep byte order equal to number order, which the order check in verify_bmps relies
// on; it holds for numbers below 100. Key 7 is "K07" followed by 397 times 'h'.
std::string bmp_key_text(int no) {
  char b[8];
  snprintf(b, sizeof b, "K%02d", no);
  std::string s(b);
  s.resize(BMP_KEY_LEN, (char)('a' + no % 26));
  return s;
}

// A leaf row carrying `pos` under its key, bits zero.
std::vector<uint8_t> bmp_key_row(int64_t pos) {
  // The row is the fixed head, a two-byte offset and the key bytes. The offset stored at
  // BMP_LROW_HEAD points just past itself, to where the key begins, and the total length goes to
  // byte 16.
  std::string k = bmp_key_text(bmp_key_no(pos));
  int len = BMP_LROW_HEAD + 2 + (int)k.size();
  std::vector<uint8_t> r((size_t)len, 0);
  bmp_set_row_pos(r.data(), pos);
  bmp_wr16(r.data(), 16, len);
  bmp_wr16(r.data(), BMP_LROW_HEAD, BMP_LROW_HEAD + 2);
  memcpy(r.data() + BMP_LROW_HEAD + 2, k.data(), k.size());
  return r;
}

// A negative pos means the line has no position, as for 'S'; real positions are not negative while
// the round stays below 2^31.
std::string bmp_line(char what, int t, uint32_t store, int64_t pos = -1) {
  char buf[96];
  if (pos < 0)
    snprintf(buf, sizeof buf, "BMP %c %d %" PRIu32 "\n", what, t, store);
  else
    snprintf(buf, sizeof buf, "BMP %c %d %" PRIu32 " %" PRId64 "\n", what, t, store, pos);
  return buf;
}

// A position with an 'X' but no 'D' stays in live and in intents at once: its clear may or may not
// have reached the disk. t is -1 until the first line naming the store sets its owner.
struct BmpBookStore {
  int t = -1;
  std::set<int64_t> live, deleted, intents;
};

// by_thread lists stores in the order the book first names them, so the last entry is the one a
// restarted worker continues with.
struct BmpBook {
  std::map<uint32_t, BmpBookStore> stores;
  std::map<int, std::vector<uint32_t>> by_thread;
};

// Lines are replayed in file order, which matters: a 'D' must come after the 'I' and 'X' it
// settles. With no file named, the book is empty and nothing is expected of the stores.
BmpBook bmp_load_book() {
  BmpBook bk;
  const char *f = getenv("ZAMO_TORTURE_ACKS");
  if (!f || !*f) return bk;
  std::ifstream in(f, std::ios::binary);
  for (std::string ln; std::getline(in, ln);) {
    char what = 0;
    int t = -1;
    uint32_t store = 0;
    int64_t pos = -1;
    int got = sscanf(ln.c_str(), "BMP %c %d %" SCNu32 " %" SCNd64, &what, &t, &store, &pos);
    // Three fields are enough for an 'S' line; fewer means some other output or a torn line.
    if (got < 3 || t < 0) continue;
    BmpBookStore &s = bk.stores[store];
    if (s.t < 0) {
      s.t = t;
      bk.by_thread[t].push_back(store);
    }
    if (got < 4) continue;
    if (what == 'I') s.live.insert(pos);
    if (what == 'X') s.intents.insert(pos);
    if (what == 'D') {
      s.live.erase(pos);
      s.intents.erase(pos);
      s.deleted.insert(pos);
    }
  }
  return bk;
}

// A one-field bound: the key's bytes, or none (every row) when null.
struct BmpReadKey {
  KeyEntry ent{};
  Key key{};
  // The entry borrows the string's bytes and key points into this same object, so the string must
  // outlive it and the object must not be copied.
  explicit BmpReadKey(const std::string *k) {
    if (k) {
      ent.val.len = (uint32_t)k->size() | VF_NOT_NULL | VF_OUT_OF_LINE;
      ent.val.data.ptr = (void *)k->data();
      key.count = 1;
      key.ent = &ent;
    }
  }
};

// The same key as lower and upper bound limits the read to that key; a null k leaves both bounds
// empty and reads the whole tree.
std::vector<int64_t> bmp_read(Store *s, const std::string *k) {
  BmpReadKey lo(k), hi(k);
  XVector1K v;
  bmplet_get_rowposs(s, &lo.key, &hi.key, 1, &v);
  std::vector<int64_t> out;
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v[i]);
  return out;
}

// Findings are gathered rather than stopping at the first, except that a raised error ends the
// walk over the stores. It must run before the workers start, since it compares the trees with a
// book that is no longer growing.
void verify_bmps(BmpBook &bk, uint64_t round) {
  VerifyFails f("BMP VERIFY FAIL");
  size_t bits = 0, blocks = 0, tall = 0;
  std::string late;
  TransCtl *tr = sto_thd(curr_thd)->curr_trans;
  init_trans(tr, false);
  try {
    for (auto &[sn, b] : bk.stores) {
      Store *s = get_store(sn);
      if (!s) {
        f.add("store %u of thread %d is gone", sn, b.t);
        continue;
      }
      // The whole tree in key order, then each key by its own descent.
      std::set<int64_t> seen;
      // Starting both at -1 lets the first row pass, as keys and positions are never below 0.
      int last_key = -1;
      int64_t last_pos = -1;
      for (int64_t p : bmp_read(s, nullptr)) {
        int k = bmp_key_no(p);
        if (k < last_key || (k == last_key && p <= last_pos))
          f.add("store %u: %" PRId64 " (key %d) after %" PRId64 " (key %d)", sn, p, k, last_pos, last_key);
        last_key = k;
        last_pos = p;
        if (!seen.insert(p).second) f.add("store %u: %" PRId64 " twice", sn, p);
      }
      size_t by_key = 0;
      for (int k = 0; k < BMP_KEYS; ++k) {
        std::string key = bmp_key_text(k);
        for (int64_t p : bmp_read(s, &key)) {
          ++by_key;
          if (bmp_key_no(p) != k) f.add("store %u: %" PRId64 " under key %d", sn, p, k);
          if (!seen.count(p)) f.add("store %u: %" PRId64 " found by its key only", sn, p);
        }
      }
      // The loop above shows that keyed reads return nothing unknown to the full read; the totals
      // also have to agree, which exposes a position that the descent by its key misses.
      if (by_key != seen.size()) f.add("store %u: %zu by key, %zu in all", sn, by_key, seen.size());
      bits += seen.size();
      // Block numbers start at 0, hence the one added.
      blocks += (size_t)s->hot_blk_no + 1;
      {
        BuffHandle root(ipg_lock_blk(s, 0, 1), 1, false);
        tall += blk_type(root->data) == BMP_NLEAF;
      }
      // A booked bit may be absent only if its clear had been announced.
      for (int64_t p : b.live)
        if (!seen.count(p) && !b.intents.count(p)) f.add("store %u: acknowledged %" PRId64 " missing", sn, p);
      for (int64_t p : b.deleted)
        if (seen.count(p)) f.add("store %u: cleared %" PRId64 " set again", sn, p);
      for (int64_t p : seen) {
        bool booked = b.live.count(p) || b.intents.count(p);
        // Testing round > 0 first matters: in round 0, round - 1 would wrap to the largest
        // unsigned value.
        bool killed_round = round > 0 && (uint64_t)p >> 32 == round - 1;
        if (!booked && !killed_round) f.add("store %u: %" PRId64 " nobody acknowledged", sn, p);
        // A set of the killed round that reached the disk stays (bits have
        // no undo): booked now, so later rounds expect it.
        if (!booked && killed_round) late += bmp_line('I', (int)(((uint64_t)p >> 24) & 0xFF), sn, p);
      }
    }
    commit_trans(tr);
  } catch (ZMEx &e) {
    f.add("error %d", e.no);
    abort_trans(tr);
  }
  // These lines reach the book for later starts, but bk is not updated, so this round's workers do
  // not pick these bits for clearing.
  print_text(late);
  if (f.n == 0) {
    char buf[96];
    snprintf(buf, sizeof buf, "BMP VERIFY OK %zu stores %zu bits %zu blocks %zu split roots\n", bk.stores.size(),
             bits, blocks, tall);
    print_text(buf);
  }
  f.print_rest();
  print_text("BMP VERIFY DONE\n");
}

// Allocated by run_bmp_load and owned by its detached thread, which deletes it.
struct BmpWorker {
  int t;
  uint64_t round;
  std::mt19937_64 rng;
  uint32_t store = 0;
  std::vector<int64_t> live;  // acknowledged set bits of the current bmplet
  uint32_t next_n = 1;
};

// The number is announced only after the flush, so a booked store is one that survives a kill.
// w.store changes only at that point too: if something raises earlier, the worker keeps its old
// store, or 0, and the next batch tries again.
void new_bmplet(BmpWorker &w, TransCtl *tr) {
  if (data_space_num < 1 || !data_spaces[0]) zm_raise(ERROR, ERR_DISK_SPACE);
  init_trans(tr, false);
  Store *s = create_store(BMP_TAG + (uint32_t)w.t, 0, STO_MAJOR, 0, 0, 0, data_spaces[0]->number);
  get_bmplet_info(0, s->store_no, 1);
  commit_trans(tr);
  flush_redo_log(0);
  w.store = s->store_no;
  w.live.clear();
  print_text(bmp_line('S', w.t, w.store));
}

// The worker's live list follows each change at once: a batch that raises
// half way leaves its changes on the pages (bits have no undo), only
// unacknowledged.
void bmp_batch(BmpWorker &w, TransCtl *tr) {
  // Must come before init_trans below, because new_bmplet runs a transaction of its own.
  if (w.store == 0) new_bmplet(w, tr);
  Store *s = get_store(w.store);
  if (!s) zm_raise(SYSEX, 847);
  init_trans(tr, false);
  std::string acks;
  bool full = false;
  for (int i = 0; i < BMP_BATCH && !full; ++i) {
    // One operation in four is a clear once there is something to clear. It may pick a bit set
    // earlier in this same batch; acks then holds its 'I' before its 'D', so the replay still ends
    // with it deleted.
    if (!w.live.empty() && w.rng() % 4 == 0) {
      size_t at = (size_t)(w.rng() % w.live.size());
      int64_t pos = w.live[at];
      w.live[at] = w.live.back();
      w.live.pop_back();
      // Printed at once, not collected in acks: a kill after the clear but before the 'D' would
      // otherwise look like a lost bit.
      print_text(bmp_line('X', w.t, w.store, pos));
      std::vector<uint8_t> row = bmp_key_row(pos);
      int rc = bmplet_delete(s, row.data(), kBmpTypes, 1);
      if (rc != 0) zm_raise(SYSEX, rc);
      acks += bmp_line('D', w.t, w.store, pos);
      continue;
    }
    int64_t pos = bmp_pos(w.round, w.t, w.next_n);
    std::vector<uint8_t> row = bmp_key_row(pos);
    int rc = bmplet_insert(s, row.data(), kBmpTypes, 1);
    // A full store is an expected end of the batch, not an error. next_n has not moved, so the
    // refused position is tried again in the new store.
    if (rc == 47) {
      full = true;
      break;
    }
    if (rc != 0) zm_raise(SYSEX, rc);
    ++w.next_n;
    w.live.push_back(pos);
    acks += bmp_line('I', w.t, w.store, pos);
  }
  // Commit, flush, print, in this order: printing earlier could acknowledge a change that a kill
  // then takes away.
  commit_trans(tr);
  flush_redo_log(0);
  print_text(acks);
  if (full) new_bmplet(w, tr);
}

// The inner block ends the thread's record before the worker is freed, as the loop's callback
// still uses it.
void bmp_worker_main(BmpWorker *w) {
  {
    NodeThd nt;
    char who[16];
    snprintf(who, sizeof who, "bmp%d", w->t);
    run_trans_loop(nt, who, bmp_stopping, [w](TransCtl *tr) { bmp_batch(*w, tr); });
  }
  delete w;
}

}  // namespace

// The caller waits for the verify but not for the load, whose threads are detached.
void run_bmp_load(uint64_t round) {
  int threads = (int)env_num("ZAMO_TORTURE_BMP", -1);
  if (threads < 0) return;
  BmpBook bk = bmp_load_book();
  verify_bmps(bk, round);
  if (threads == 0) return;
  uint64_t seed = (uint64_t)env_num("ZAMO_TORTURE_SEED", 1);
  for (int t = 0; t < threads; ++t) {
    // Multiplying the seed keeps the threads' random streams apart while a run can be replayed
    // from one number: seed 1 gives thread 3 the value 7022.
    auto *w = new BmpWorker{t, round, std::mt19937_64(seed * 7019 + (uint64_t)t), 0, {}, 1};
    auto it = bk.by_thread.find(t);
    if (it != bk.by_thread.end() && !it->second.empty()) {
      uint32_t sn = it->second.back();
      // If the newest store is gone, store stays 0 and the first batch makes a new one.
      if (get_store(sn)) {
        w->store = sn;
        // Bits with an open intent are left out, since they may already be cleared.
        for (int64_t p : bk.stores[sn].live)
          if (!bk.stores[sn].intents.count(p)) w->live.push_back(p);
      }
    }
    std::thread(bmp_worker_main, w).detach();
  }
  std::thread(run_chkpt_loop, "bmpchkpt", BMP_CHKPT_MS, seed + 101, bmp_stopping).detach();
}

}  // namespace torture

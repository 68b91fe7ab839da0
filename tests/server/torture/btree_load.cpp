// See btree_load.h.
#include "server/torture/btree_load.h"
#include "server/torture/work_loop.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "server/torture/node_opts.h"
#include "server/torture/node_thd.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/chkpt/chkpt.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"

namespace torture {
namespace {

// Checks B-tree stores against a book of printed lines, then inserts and deletes rows in them from
// several threads. Before any worker starts, the verify settles what the last kill left open, such
// as stores, inserts and deletes that became durable without being acknowledged, and prints the
// missing lines so that later starts expect them. The settled book also gives each worker its
// store and its list of rows to delete. Changes run in transactions, and their lines are printed
// only once the redo is flushed.
constexpr uint8_t kTypes[1] = {0};   // raw bytes
constexpr int KEY_RANGE = 3000;      // keys of the even threads
constexpr int ASC_KEY_LEN = 100;     // key bytes of the odd threads
constexpr size_t LIVE_TARGET = 2000; // rows a thread keeps about
constexpr int CHKPT_MS = 150;

// The stop condition shared by the worker loops and the checkpoint loop.
bool stopping() { return exit_signal || g_b_exiting; }


// Thread and number must fit in 8 and 24 bits; load_book masks the number out again with 0xFFFFFF.
// Round 1, thread 2, n 3 gives 4294967296 + 33554432 + 3 = 4328521731.
int64_t bt_pos(uint64_t round, int t, uint32_t n) {
  return (int64_t)(round << 32 | (uint64_t)t << 24 | n);
}

// Even threads: 8 bytes of a small range. Odd threads: the position's 8
// bytes and a tail made from it, ASC_KEY_LEN in all, so that a piece fills
// within a few rounds.
std::string bt_key_of(int t, int64_t pos) {
  // The value is written high byte first, so byte order is number order: 258 ends in the bytes 1,
  // 2. Odd threads thus insert at ascending keys, while even threads scatter over 3000 values and
  // soon repeat keys under different positions. The tail only adds length; the first 8 bytes
  // already differ between an odd thread's positions.
  uint64_t v = (uint64_t)pos;
  if (t % 2 == 0) v = ((v * 0x9E3779B97F4A7C15ull) >> 17) % KEY_RANGE;
  std::string s(t % 2 == 0 ? 8 : ASC_KEY_LEN, '\0');
  for (int i = 0; i < 8; ++i) s[(size_t)i] = (char)(v >> (56 - 8 * i));
  for (size_t i = 8; i < s.size(); ++i) s[i] = (char)(v * 31 + i);
  return s;
}

// The leaf row of position `pos` of thread t.
std::vector<uint8_t> bt_row(int t, int64_t pos) {
  // Insert, delete and lookup all rebuild the row here from thread and position, so the same pair
  // must always give the same bytes. The length goes to byte 8, and the key's offset sits right
  // before the key.
  std::string key = bt_key_of(t, pos);
  std::vector<uint8_t> r((size_t)(BT_LROW_HEAD + 2 + key.size()));
  bt_set_lrow_pos(r.data(), pos);
  bt_wr16(r.data(), 8, (int16_t)r.size());
  bt_wr16(r.data(), BT_LROW_HEAD, (int16_t)(BT_LROW_HEAD + 2));
  memcpy(r.data() + BT_LROW_HEAD + 2, key.data(), key.size());
  return r;
}

std::string line(char what, int t, uint32_t store, int64_t pos = -1) {
  char buf[100];
  if (pos < 0)
    snprintf(buf, sizeof buf, "BTR %c %d %" PRIu32 "\n", what, t, store);
  else
    snprintf(buf, sizeof buf, "BTR %c %d %" PRIu32 " %" PRId64 "\n", what, t, store, pos);
  return buf;
}

// What the book says of one btlet.
struct BookStore {
  // Here intent marks a delete that was announced but not yet known to be done; such a row is
  // still in live until a 'D' or the verify decides.
  int t = -1;
  std::set<int64_t> live, dead, intent;
};

struct Book {
  std::map<uint32_t, BookStore> stores;
  std::map<int, std::vector<uint32_t>> by_thread;   // in the order made
  std::map<int, uint32_t> last_ins;                 // of the round before: last n

  // Called for each booked line, so a store already known is left as it is; otherwise it would
  // appear in by_thread repeatedly.
  void add_store(int t, uint32_t s) {
    BookStore &b = stores[s];
    if (b.t >= 0) return;
    b.t = t;
    by_thread[t].push_back(s);
  }
};

// round is the one about to start; last_ins looks at the round just before it, and stays empty in
// round 0.
Book load_book(uint64_t round) {
  Book bk;
  const char *f = getenv("ZAMO_TORTURE_ACKS");
  if (!f || !*f) return bk;
  std::ifstream in(f, std::ios::binary);
  std::string ln;
  while (std::getline(in, ln)) {
    // The record may follow other text on the same line, so it is searched for rather than
    // expected at the start.
    size_t at = ln.find("BTR ");
    if (at == std::string::npos) continue;
    char what = 0;
    int t = -1;
    uint32_t store = 0;
    int64_t pos = -1;
    int got = sscanf(ln.c_str() + at, "BTR %c %d %" SCNu32 " %" SCNd64, &what, &t, &store, &pos);
    if (got < 3 || t < 0) continue;
    bk.add_store(t, store);
    BookStore &b = bk.stores[store];
    // A deleted row's insert was acknowledged too (deletes take only
    // those), so both count for the last acknowledged insert.
    if ((what == 'I' || what == 'D') && got == 4 && round > 0 && (uint64_t)pos >> 32 == round - 1) {
      // The highest number wins: if the round before acknowledged 55, 57 and 56, the result is 57
      // and the verify searches on from 58.
      uint32_t &last = bk.last_ins[t];
      last = std::max(last, (uint32_t)(pos & 0xFFFFFF));
    }
    if (what == 'I' && got == 4) {
      b.live.insert(pos);
    } else if (what == 'D' && got == 4) {
      b.live.erase(pos);
      b.intent.erase(pos);
      b.dead.insert(pos);
    } else if (what == 'X' && got == 4) {
      b.intent.insert(pos);
    }
  }
  return bk;
}

// Looks for the row by key and position together, so another position with the same key does not
// count as this one.
bool row_exists(Store *s, int t, int64_t pos) {
  std::vector<uint8_t> r = bt_row(t, pos);
  return check_irow_exist(s, r.data(), kTypes, 1) == 1;
}

// The live stores of the load's threads, by store number.
std::map<uint32_t, int> live_bt_stores() {
  // Reads the stores themselves, not the book, which lets the verify find stores whose 'S' line
  // was never printed. The top byte of the global number selects this load and the low 24 bits
  // give the thread.
  std::map<uint32_t, int> out;
  each_live_store([&](const Store &s) {
    if ((s.gsto_no & 0xFF000000u) == BT_TAG) out[s.store_no] = (int)(s.gsto_no & 0xFFFFFF);
  });
  return out;
}

// See btree_load.h; books what it resolves into `bk`.
void verify_btrees(Book &bk, uint64_t round) {
  VerifyFails f("BTREE VERIFY FAIL");
  std::string booked;
  size_t rows = 0;
  try {
    std::map<uint32_t, int> live = live_bt_stores();
    for (auto &[sn, t] : live) {
      // Unbooked stores are adopted after the booked ones, so such a store becomes the last in its
      // thread's list and the worker goes on with it.
      if (bk.stores.count(sn)) continue;
      Store *s = get_store(sn);
      // Made before the kill, never acknowledged: formatted anew when its
      // kind-40 item did not reach the disk.
      if (s->hot_blk_no <= 0) get_btlet_info(0, sn, 1);
      bk.add_store(t, sn);
      booked += line('S', t, sn);
    }
    // The number of rows each store should hold, built up from the rows actually found and
    // compared with a full count at the end.
    std::map<uint32_t, int64_t> expect;
    for (auto &[sn, b] : bk.stores) {
      if (!live.count(sn) || live[sn] != b.t) {
        f.add("store %u of thread %d lost", sn, b.t);
        continue;
      }
      Store *s = get_store(sn);
      for (auto it = b.live.begin(); it != b.live.end();) {
        int64_t pos = *it;
        // Three outcomes: a row found is counted, even with an intent, because its delete did not
        // take effect; a row missing with an intent was deleted durably and gets its 'D' now; a
        // row missing without one is lost.
        if (row_exists(s, b.t, pos)) {
          ++expect[sn];
          ++it;
        } else if (b.intent.count(pos)) {
          booked += line('D', b.t, sn, pos);
          b.dead.insert(pos);
          it = b.live.erase(it);
        } else {
          f.add("store %u: acknowledged row %" PRId64 " lost", sn, pos);
          ++it;
        }
      }
      // The intents are decided now, so rows still in live can be given to the worker for
      // deletion.
      b.intent.clear();
      for (int64_t pos : b.dead)
        if (row_exists(s, b.t, pos)) f.add("store %u: deleted row %" PRId64 " is back", sn, pos);
    }
    // The round before's inserts past the last acknowledged one: a run
    // without gaps, each in one of its thread's btlets.
    if (round > 0) {
      for (auto &[t, list] : bk.by_thread) {
        // Without an acknowledged insert the map yields 0 and the search starts at 1, the first
        // number a worker uses. With 240 acknowledged and 241 to 250 found, those ten are booked
        // and 251 ends the loop.
        for (uint32_t n = bk.last_ins[t] + 1;; ++n) {
          int64_t pos = bt_pos(round - 1, t, n);
          bool found = false;
          // Each of the thread's stores is tried, because the worker may have moved to a new one
          // when the old was full.
          for (uint32_t sn : list) {
            if (!live.count(sn)) continue;
            if (row_exists(get_store(sn), t, pos)) {
              found = true;
              ++expect[sn];
              bk.stores[sn].live.insert(pos);
              booked += line('I', t, sn, pos);
              break;
            }
          }
          if (!found) break;
        }
      }
    }
    for (auto &[sn, b] : bk.stores) {
      if (!live.count(sn)) continue;
      // The probes above ask only for known positions; the full count reveals rows that nobody
      // expected.
      int n = btlet_check_irows(get_store(sn), kTypes, 1);
      rows += (size_t)n;
      if (n != expect[sn])
        f.add("store %u of thread %d holds %d live rows, the logged changes %" PRId64, sn, b.t, n, expect[sn]);
    }
  } catch (ZMEx &e) {
    f.add("error %d %s", e.no, curr_thd ? curr_thd->err_msg : "");
  }
  // Printed even after an error, so what was settled before it is not lost to the next start.
  print_text(booked);
  f.print_rest();
  if (f.n == 0)
    print_text("BTREE VERIFY OK " + std::to_string(bk.stores.size()) + " pieces, " + std::to_string(rows) +
               " rows, " + std::to_string(std::count(booked.begin(), booked.end(), '\n')) + " booked\n");
  print_text("BTREE VERIFY DONE\n");
}

// Freed by the thread that runs it. Unlike the bitmap worker's list, live gains a row only after
// its batch is flushed.
struct BtWorker {
  int t;
  uint64_t round;
  std::mt19937_64 rng;
  uint32_t store = 0;             // its current btlet; 0: none yet
  std::vector<int64_t> live;      // acknowledged rows of it
  uint32_t next_n = 1;
};

// A new btlet, durable before it is announced.
void new_btlet(BtWorker &w, TransCtl *tr) {
  // Raises before a transaction is begun when there is no data space to hold the store.
  if (data_space_num < 1 || !data_spaces[0]) zm_raise(ERROR, ERR_DISK_SPACE);
  init_trans(tr, false);
  Store *s = create_store(BT_TAG + (uint32_t)w.t, 0, STO_MAJOR, 0, 0, 0, data_spaces[0]->number);
  get_btlet_info(0, s->store_no, 1);
  commit_trans(tr);
  flush_redo_log(0);
  // Set only after the flush; a failure before this leaves the old store, or 0, for the next
  // batch. Clearing live matters because its rows belong to the old store.
  w.store = s->store_no;
  w.live.clear();
  print_text(line('S', w.t, w.store));
}

// One batch in one transaction; the acknowledgements once its redo is on
// disk.
void bt_batch(BtWorker &w, TransCtl *tr) {
  if (w.store == 0) new_btlet(w, tr);
  Store *s = get_store(w.store);
  if (!s) zm_raise(SYSEX, 847);
  init_trans(tr, false);
  std::string acks;
  // New rows wait here until they are acknowledged, so a delete cannot pick one from its own
  // batch. The search for unacknowledged inserts in verify_btrees depends on that.
  std::vector<int64_t> added;
  bool full = false;
  for (int i = 0; i < BT_BATCH && !full; ++i) {
    // Up to 2000 rows, one operation in five is a delete and the store grows; above that it is one
    // in two, which holds the size roughly level.
    uint64_t odds = w.live.size() > LIVE_TARGET ? 2 : 5;
    if (!w.live.empty() && w.rng() % odds == 0) {
      size_t at = (size_t)(w.rng() % w.live.size());
      int64_t pos = w.live[at];
      w.live[at] = w.live.back();
      w.live.pop_back();
      // Goes out before the delete: if a kill falls between the durable commit and the 'D' line,
      // this is what explains the missing row.
      print_text(line('X', w.t, w.store, pos));
      std::vector<uint8_t> r = bt_row(w.t, pos);
      int rc = btlet_delete(s, r.data(), kTypes, 1);
      // A refused delete is reported and the batch goes on without a 'D'; the row has already left
      // live, so it is not tried again this round.
      if (rc != 0) {
        char buf[120];
        snprintf(buf, sizeof buf, "WORK ERROR bt%d delete of %" PRId64 " answered %d\n", w.t, pos, rc);
        print_text(buf);
        continue;
      }
      acks += line('D', w.t, w.store, pos);
    } else {
      int64_t pos = bt_pos(w.round, w.t, w.next_n);
      std::vector<uint8_t> r = bt_row(w.t, pos);
      int rc = btlet_insert(s, r.data(), kTypes, 1);
      // The store is full: what the batch did so far is still committed, and next_n is kept for
      // the new store.
      if (rc == 47) {
        full = true;
        break;
      }
      if (rc != 0) zm_raise(SYSEX, rc);
      ++w.next_n;
      acks += line('I', w.t, w.store, pos);
      added.push_back(pos);
    }
  }
  // The lines follow the flush, so an acknowledged change has its redo on disk.
  commit_trans(tr);
  flush_redo_log(0);
  print_text(acks);
  w.live.insert(w.live.end(), added.begin(), added.end());
  // Only after the commit, as the new store is made in its own transaction.
  if (full) new_btlet(w, tr);
}

// The inner block closes the thread's record before the worker its loop refers to is deleted.
void bt_worker_main(BtWorker *w) {
  {
    NodeThd nt;
    char who[16];
    snprintf(who, sizeof who, "bt%d", w->t);
    run_trans_loop(nt, who, stopping, [w](TransCtl *tr) { bt_batch(*w, tr); });
  }
  delete w;
}

}  // namespace

// A negative setting, the default, switches the load off; 0 verifies without starting threads.
void run_btree_load(uint64_t round) {
  int threads = (int)env_num("ZAMO_TORTURE_BTREE", -1);
  if (threads < 0) return;
  Book bk = load_book(round);
  verify_btrees(bk, round);
  if (threads == 0) return;
  uint64_t seed = (uint64_t)env_num("ZAMO_TORTURE_SEED", 1);
  for (int t = 0; t < threads; ++t) {
    BtWorker *w = new BtWorker{t, round, std::mt19937_64(seed * 7919 + (uint64_t)t), 0, {}, 1};
    auto it = bk.by_thread.find(t);
    if (it != bk.by_thread.end() && !it->second.empty()) {
      w->store = it->second.back();
      const BookStore &b = bk.stores[w->store];
      // The rows are copied because bk ends with this call while the detached thread runs on. No
      // intents need filtering out, as the verify has settled them.
      w->live.assign(b.live.begin(), b.live.end());
      // The copied rows do no harm when the store is gone: with store 0 the first batch calls
      // new_btlet, which clears them.
      if (!get_store(w->store)) w->store = 0;
    }
    std::thread(bt_worker_main, w).detach();
  }
  std::thread(run_chkpt_loop, "btchkpt", CHKPT_MS, seed + 91, stopping).detach();
}

}  // namespace torture

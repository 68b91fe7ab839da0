// See ft_load.h.
#include "server/torture/ft_load.h"

#include <stdio.h>

#include <algorithm>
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
#include "storage/file/space_tab.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"

namespace torture {
namespace {

constexpr int FT_CHKPT_MS = 150;

bool ft_stopping() { return exit_signal || g_b_exiting; }

// Round 2, thread 3, n 5 gives 2 << 32 | 3 << 24 | 5 = 8640266245. The thread must stay below 256
// and n below 2^24, or their bits run into the next field.
int64_t ft_pos(uint64_t round, int t, uint32_t n) { return (int64_t)(round << 32 | (uint64_t)t << 24 | n); }

// The top 6 bits of the product (0 to 63), reduced to a word number below FT_WORDS. It depends on
// the position alone, so the verify and a later delete find the word again without storing it.
int ft_word_no(int64_t pos) { return (int)(((uint64_t)pos * 0x9E3779B97F4A7C15ull) >> 58) % FT_WORDS; }

// Pads the number to FT_WORD_LEN with a letter that follows from it: 27 gives "W27" and then 'b'
// to the end.
std::string ft_word_text(int no) {
  char b[8];
  snprintf(b, sizeof b, "W%02d", no);
  std::string s(b);
  s.resize(FT_WORD_LEN, (char)('a' + no % 26));
  return s;
}

std::string ft_line(char what, int t, uint32_t store, int64_t pos = -1) {
  char buf[96];
  if (pos < 0)
    snprintf(buf, sizeof buf, "FT %c %d %" PRIu32 "\n", what, t, store);
  else
    snprintf(buf, sizeof buf, "FT %c %d %" PRIu32 " %" PRId64 "\n", what, t, store, pos);
  return buf;
}

struct FtBookStore {
  int t = -1;
  std::set<int64_t> live, deleted, intents;
};

struct FtBook {
  std::map<uint32_t, FtBookStore> stores;
  std::map<int, std::vector<uint32_t>> by_thread;
  std::map<int, uint32_t> last_n;  // highest n booked per thread, this round's positions
};

// Replays the booked lines in file order, so a D takes its position out of both the live rows and
// the intents, and an X without its D stays an intent. Without the variable the book is empty.
// Stores are listed per thread as they first appear, which puts a thread's newest one last.
FtBook ft_load_book() {
  FtBook bk;
  const char *f = getenv("ZAMO_TORTURE_ACKS");
  if (!f || !*f) return bk;
  std::ifstream in(f, std::ios::binary);
  for (std::string ln; std::getline(in, ln);) {
    char what = 0;
    int t = -1;
    uint32_t store = 0;
    int64_t pos = -1;
    int got = sscanf(ln.c_str(), "FT %c %d %" SCNu32 " %" SCNd64, &what, &t, &store, &pos);
    // An S line has three fields and only makes the store known; lines of other drivers do not
    // match and are skipped.
    if (got < 3 || t < 0) continue;
    FtBookStore &s = bk.stores[store];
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

// The thread number is read back from bits 24 to 31 of the position.
void booked_line(std::string &out, uint32_t store, int64_t pos) {
  out += ft_line('I', (int)(((uint64_t)pos >> 24) & 0xFF), store, pos);
}

// Reads every word of each booked store and compares the positions found with the book, both ways.
// A raised error counts as a finding and ends the walk over the stores.
void verify_fts(FtBook &bk, uint64_t round) {
  VerifyFails f("FT VERIFY FAIL");
  size_t items = 0;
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
      std::set<int64_t> seen;
      for (int w = 0; w < FT_WORDS; ++w) {
        std::string word = ft_word_text(w);
        std::vector<int64_t> got;
        ftlet_get_rowposs(s, (const uint8_t *)word.data(), (int)word.size(), got);
        for (int64_t p : got) {
          if (ft_word_no(p) != w) f.add("store %u: %" PRId64 " under word %d", sn, p, w);
          // The set spans all words of the store, so a position listed under two different words
          // is caught here too.
          if (!seen.insert(p).second) f.add("store %u: %" PRId64 " twice", sn, p);
        }
      }
      items += seen.size();
      // A position with an open intent may be present or gone: the kill can have come before or
      // after its delete reached the disk.
      for (int64_t p : b.live)
        if (!seen.count(p) && !b.intents.count(p)) f.add("store %u: acknowledged %" PRId64 " missing", sn, p);
      for (int64_t p : b.deleted)
        if (seen.count(p)) f.add("store %u: deleted %" PRId64 " back", sn, p);
      for (int64_t p : seen) {
        bool booked = b.live.count(p) || b.intents.count(p);
        // The upper 32 bits of a position are its round. Only the round just before this one can
        // have inserts whose lines were lost with the kill.
        bool killed_round = round > 0 && (uint64_t)p >> 32 == round - 1;
        if (!booked && !killed_round) f.add("store %u: %" PRId64 " nobody acknowledged", sn, p);
        // An insert of the killed round that reached the disk stays (items
        // have no undo): booked now, so later rounds expect it.
        if (!booked && killed_round) booked_line(late, sn, p);
      }
    }
    commit_trans(tr);
  } catch (ZMEx &e) {
    f.add("error %d", e.no);
    abort_trans(tr);
  }
  print_text(late);
  if (f.n == 0) {
    char buf[96];
    snprintf(buf, sizeof buf, "FT VERIFY OK %zu stores %zu items\n", bk.stores.size(), items);
    print_text(buf);
  }
  f.print_rest();
  print_text("FT VERIFY DONE\n");
}

struct FtWorker {
  int t;
  uint64_t round;
  std::mt19937_64 rng;
  uint32_t store = 0;
  std::vector<int64_t> live;  // acknowledged live positions of the current ftlet
  uint32_t next_n = 1;
};

// The S line is printed only after the commit and the redo flush, so a booked store is one that is
// already durable.
void new_ftlet(FtWorker &w, TransCtl *tr) {
  if (data_space_num < 1 || !data_spaces[0]) zm_raise(ERROR, ERR_DISK_SPACE);
  init_trans(tr, false);
  Store *s = create_store(FT_TAG + (uint32_t)w.t, 0, STO_MAJOR, 0, 0, 0, data_spaces[0]->number);
  get_ftlet_info(0, s->store_no);
  commit_trans(tr);
  flush_redo_log(0);
  w.store = s->store_no;
  w.live.clear();
  print_text(ft_line('S', w.t, w.store));
}

// The worker's live list follows each change at once: a batch that raises
// half way leaves its changes on the pages (items have no undo), only
// unacknowledged.
void ft_batch(FtWorker &w, TransCtl *tr) {
  // Store 0 means the worker has no ftlet yet, as on its first batch when none could be resumed.
  if (w.store == 0) new_ftlet(w, tr);
  Store *s = get_store(w.store);
  if (!s) zm_raise(SYSEX, 847);
  init_trans(tr, false);
  std::string acks;
  bool full = false;
  for (int i = 0; i < FT_BATCH && !full; ++i) {
    if (!w.live.empty() && w.rng() % 4 == 0) {
      size_t at = (size_t)(w.rng() % w.live.size());
      int64_t pos = w.live[at];
      // The last entry fills the gap, which is cheap and harmless since picks are random. The
      // position leaves the list before the delete is tried, so a batch that raises cannot pick it
      // again.
      w.live[at] = w.live.back();
      w.live.pop_back();
      // The intent goes out at once while the D line waits for the flush; a kill in between leaves
      // an intent, which the verify accepts either way.
      print_text(ft_line('X', w.t, w.store, pos));
      std::string word = ft_word_text(ft_word_no(pos));
      std::vector<uint8_t> row(word.size() + 12);
      ft_make_lrow((const uint8_t *)word.data(), (int)word.size(), pos, 0, row.data());
      int rc = ftlet_delete(s, row.data());
      if (rc != 0) zm_raise(SYSEX, rc);
      acks += ft_line('D', w.t, w.store, pos);
      continue;
    }
    int64_t pos = ft_pos(w.round, w.t, w.next_n);
    std::string word = ft_word_text(ft_word_no(pos));
    Word wd{};
    wd.text = (const uint8_t *)word.data();
    wd.len = (uint16_t)word.size();
    wd.count = (uint16_t)(1 + w.rng() % 5);
    int rc = ftlet_insert_item(s, &wd, pos);
    // The refused position used up no number, so the next ftlet's first insert takes it. What the
    // batch did before the refusal is still committed and acknowledged below.
    if (rc == 47) {
      full = true;
      break;
    }
    if (rc != 0) zm_raise(SYSEX, rc);
    ++w.next_n;
    w.live.push_back(pos);
    acks += ft_line('I', w.t, w.store, pos);
  }
  commit_trans(tr);
  // Must come before the lines are printed: an acknowledged change whose redo was lost would be
  // reported by the next verify.
  flush_redo_log(0);
  print_text(acks);
  if (full) new_ftlet(w, tr);
}

// Owns the worker and frees it once the loop has ended; the inner block ends the thread's record
// first.
void ft_worker_main(FtWorker *w) {
  {
    NodeThd nt;
    char who[16];
    snprintf(who, sizeof who, "ft%d", w->t);
    run_trans_loop(nt, who, ft_stopping, [w](TransCtl *tr) { ft_batch(*w, tr); });
  }
  delete w;
}

}  // namespace

void run_ft_load(uint64_t round) {
  int threads = (int)env_num("ZAMO_TORTURE_FT", -1);
  if (threads < 0) return;
  FtBook bk = ft_load_book();
  // Runs before any worker starts, so it sees no changes of this round.
  verify_fts(bk, round);
  if (threads == 0) return;
  uint64_t seed = (uint64_t)env_num("ZAMO_TORTURE_SEED", 1);
  for (int t = 0; t < threads; ++t) {
    // Each thread gets its own seed derived from the common one, so the same setting gives it the
    // same random sequence.
    auto *w = new FtWorker{t, round, std::mt19937_64(seed * 6007 + (uint64_t)t), 0, {}, 1};
    auto it = bk.by_thread.find(t);
    if (it != bk.by_thread.end() && !it->second.empty()) {
      // Goes on with the thread's newest ftlet; if that store is gone, store stays 0 and the first
      // batch makes a new one.
      uint32_t sn = it->second.back();
      if (get_store(sn)) {
        w->store = sn;
        // Positions with an open intent are left out: their row may already be deleted, and a
        // delete that returns an error makes the batch raise.
        for (int64_t p : bk.stores[sn].live)
          if (!bk.stores[sn].intents.count(p)) w->live.push_back(p);
      }
    }
    std::thread(ft_worker_main, w).detach();
  }
  std::thread(run_chkpt_loop, "ftchkpt", FT_CHKPT_MS, seed + 89, ft_stopping).detach();
}

}  // namespace torture

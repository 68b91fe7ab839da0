// See iot_load.h.
#include "server/torture/iot_load.h"

#include <stdio.h>
#include <unistd.h>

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
#include "server/torture/iot_split_load.h"
#include "server/torture/node_thd.h"
#include "server/torture/work_loop.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/heap/row_image.h"
#include "storage/iot/iot.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"

namespace torture {
namespace {

// Rebuilds from the booked lines which rows each iotlet should hold, compares that with what the
// leaf chains show, and then lets worker threads go on changing the same iotlets. A worker prints
// an intent before it updates or deletes a row and an acknowledgement after the commit is flushed,
// so a change caught by a kill can be told from a lost row. The verify settles such open changes
// in the book and prints lines for them, and the workers start from that settled book. Keys and
// values are computed from position and version, so the book needs no row contents.
constexpr uint8_t kIotTypes[1] = {0};  // raw bytes
constexpr int IOT_ASC_KEY_LEN = 60;    // key bytes of the odd threads
constexpr size_t IOT_LIVE_TARGET = 1500;
constexpr int IOT_CHKPT_MS = 150;

bool iot_stopping() { return exit_signal || g_b_exiting; }

// "<threads>s": the split table's part runs too.
bool split_table_on() {
  const char *on = getenv("ZAMO_TORTURE_IOT");
  return on && strchr(on, 's');
}

// Round 1, thread 2, n 3 gives 4328521731. The book reader takes the round back with >> 32 and n
// with & 0xFFFFFF, so n must stay below 1 << 24 and t below 256.
int64_t iot_pos(uint64_t round, int t, uint32_t n) { return (int64_t)(round << 32 | (uint64_t)t << 24 | n); }

// Even threads get 8-byte keys scattered by an odd multiplier, which is one-to-one and so keeps
// them unique. Odd threads get long keys that start with the position, high byte first, so their
// inserts always go to the end of the key order.
std::string iot_key_of(int t, int64_t pos) {
  uint64_t v = (uint64_t)pos;
  if (t % 2 == 0) v *= 0x9E3779B97F4A7C15ull;
  std::string s(t % 2 == 0 ? 8 : IOT_ASC_KEY_LEN, '\0');
  for (int i = 0; i < 8; ++i) s[(size_t)i] = (char)(v >> (56 - 8 * i));
  for (size_t i = 8; i < s.size(); ++i) s[i] = (char)(v * 31 + i);
  return s;
}

// Version 7 gives "v000007"; up to version 999999 the length is the same, so updates do not change
// the row's size.
std::string iot_val_of(int64_t ver) {
  char b[16];
  snprintf(b, sizeof b, "v%06" PRId64, ver);
  return b;
}

std::string iot_line(char what, int t, uint32_t store, const std::string &rest = "") {
  char buf[64];
  snprintf(buf, sizeof buf, "IOT %c %d %" PRIu32, what, t, store);
  return std::string(buf) + (rest.empty() ? "" : " " + rest) + "\n";
}

std::string nums(std::initializer_list<int64_t> v) {
  std::string s;
  for (int64_t x : v) s += (s.empty() ? "" : " ") + std::to_string(x);
  return s;
}

struct IotRow {
  int64_t rowid = 0;
  int64_t rec_id = 0;
  int64_t ver = 0;
  int64_t intent_ver = -1;  // an update about to be made
  bool del_intent = false;
};

// t stays -1 until add_store claims the entry, as a lookup with [] may create it first. Positions
// in dead must not show up again.
struct IotBookStore {
  int t = -1;
  std::map<int64_t, IotRow> live;
  std::set<int64_t> dead;
};

struct IotBook {
  std::map<uint32_t, IotBookStore> stores;
  std::map<int, std::vector<uint32_t>> by_thread;
  std::map<int, uint32_t> last_ins;  // of the round before: last n
  // Only the first call for a store counts. The vector keeps booking order, so its last element is
  // the iotlet the thread used last.
  void add_store(int t, uint32_t s) {
    IotBookStore &b = stores[s];
    if (b.t >= 0) return;
    b.t = t;
    by_thread[t].push_back(s);
  }
};

// The book, in the order written. "IOT R" ends a round: intents older than
// the round before are dropped there (the verify after them resolved
// them).
IotBook iot_load_book(uint64_t round) {
  IotBook bk;
  const char *f = getenv("ZAMO_TORTURE_ACKS");
  if (!f || !*f) return bk;
  std::ifstream in(f, std::ios::binary);
  std::set<std::pair<uint32_t, int64_t>> older, newer;
  for (std::string ln; std::getline(in, ln);) {
    if (ln.rfind("IOT R", 0) == 0) {
      for (auto &[s, p] : older) {
        if (newer.count({s, p})) continue;  // a later intent of the row stands
        auto it = bk.stores[s].live.find(p);
        if (it != bk.stores[s].live.end()) {
          it->second.intent_ver = -1;
          it->second.del_intent = false;
        }
      }
      // An intent passes from newer to older at the first "IOT R" after it and is dropped at the
      // second, unless the row got another one in between.
      older.swap(newer);
      newer.clear();
      continue;
    }
    char what = 0;
    int t = -1;
    uint32_t store = 0;
    int64_t a = -1, b = -1, c = -1;
    int got = sscanf(ln.c_str(), "IOT %c %d %" SCNu32 " %" SCNd64 " %" SCNd64 " %" SCNd64, &what, &t, &store, &a, &b,
                     &c);
    // A new store's 'S' line has just these three fields and does no more than register it; the
    // other kinds below need their exact field count to change a row.
    if (got < 3 || t < 0) continue;
    bk.add_store(t, store);
    IotBookStore &s = bk.stores[store];
    // Keeps the highest n acknowledged in the round before, over all iotlets of the thread. The
    // verify looks for unacknowledged inserts from the next n on.
    if ((what == 'I' || what == 'D') && got >= 4 && round > 0 && (uint64_t)a >> 32 == round - 1) {
      uint32_t &last = bk.last_ins[t];
      last = std::max(last, (uint32_t)(a & 0xFFFFFF));
    }
    if (what == 'I' && got == 6) {
      s.live[a] = IotRow{b, c, 0, -1, false};
    } else if (what == 'U' && got == 5 && s.live.count(a)) {
      s.live[a].ver = b;
      s.live[a].intent_ver = -1;
    } else if (what == 'Y' && got == 5 && s.live.count(a)) {
      s.live[a].intent_ver = b;
      newer.insert({store, a});
    } else if (what == 'X' && got == 4 && s.live.count(a)) {
      s.live[a].del_intent = true;
      newer.insert({store, a});
    } else if (what == 'D' && got == 4) {
      s.live.erase(a);
      s.dead.insert(a);
    }
  }
  return bk;
}

std::map<uint32_t, int> live_iot_stores() {
  std::map<uint32_t, int> out;
  each_live_store([&](const Store &s) {
    // new_iotlet creates its stores under IOT_TAG plus the thread number, so the low 24 bits give
    // the owner back.
    if ((s.gsto_no & 0xFF000000u) == IOT_TAG) out[s.store_no] = (int)(s.gsto_no & 0xFFFFFF);
  });
  return out;
}

struct Seen {
  std::string val;
  int64_t rec_id;
};

std::string col_text(const uint8_t *r, int i) {
  int len = 0;
  const uint8_t *c = iot_row_col(r, i, &len);
  return c ? std::string((const char *)c, (size_t)len) : std::string();
}

// The rows the verifier sees in store s, by key; keys out of order are
// findings.
std::map<std::string, Seen> seen_rows(Store *s, VerifyFails &f) {
  std::map<std::string, Seen> out;
  std::string last;
  bool first = true;
  ZMVar cell{};
  for (auto &r : iot_leaf_rows(s, f)) {
    std::string k = col_text(r.data(), 0);
    // Order is checked on the rows as they lie in the leaves, before the version step, so rows
    // that turn out invisible take part. Equal neighbours pass here; two visible ones are caught
    // below.
    if (!first && k < last) f.add("store %u: keys out of order", s->store_no);
    first = false;
    last = k;
    SetData(&cell, r.data(), (uint32_t)r.size());
    iot_vi_image(&cell);
    if (var_is_null(&cell)) continue;
    const uint8_t *v = (const uint8_t *)var_ptr(&cell);
    if (out.count(k)) f.add("store %u: a key seen twice", s->store_no);
    out[k] = Seen{col_text(v, 1), (int64_t)iot_rec_id(v)};
  }
  var_release(&cell);
  return out;
}

// The row of `rowid` found again by its record id: its key, or "" gone.
std::string key_by_rowid(Store *s, int64_t rowid, int64_t rec_id) {
  ZMVar cell{};
  copy_vi_brow(s, iot_rowid_blk(rowid), iot_rowid_slot(rowid), (uint64_t)rec_id, &cell);
  std::string k = var_is_null(&cell) ? "" : col_text((const uint8_t *)var_ptr(&cell), 0);
  var_release(&cell);
  return k;
}

// Each row the book explains is removed from `seen`, so what remains at the end belongs to nobody.
// The book is changed on the way: open intents are settled and found rows added.
void verify_iots(IotBook &bk, uint64_t round) {
  VerifyFails f("IOT VERIFY FAIL");
  std::string booked;
  size_t rows = 0;
  TransCtl *tr = sto_thd(curr_thd)->curr_trans;
  init_trans(tr, false);
  try {
    std::map<uint32_t, int> live = live_iot_stores();
    for (auto &[sn, t] : live) {
      if (bk.stores.count(sn)) continue;
      // Made before the kill, never acknowledged: formatted anew when its
      // root's record did not reach the disk.
      if (get_store(sn)->root_blk_no < 0) {
        uint8_t *d = get_iotlet_info(0, sn, 1);
        mc_free(curr_mem(), d);
      }
      bk.add_store(t, sn);
      booked += iot_line('S', t, sn);
    }
    std::map<uint32_t, std::map<std::string, Seen>> seen;
    for (auto &[sn, b] : bk.stores) {
      // A lost store gets no entry in `seen`, so its booked rows are not reported one by one.
      if (!live.count(sn) || live[sn] != b.t) {
        f.add("store %u of thread %d lost", sn, b.t);
        continue;
      }
      Store *s = get_store(sn);
      std::map<std::string, Seen> &got = seen[sn];
      got = seen_rows(s, f);
      for (auto it = b.live.begin(); it != b.live.end();) {
        int64_t pos = it->first;
        IotRow &r = it->second;
        std::string k = iot_key_of(b.t, pos);
        auto g = got.find(k);
        if (g == got.end()) {
          // The intent is printed before the delete, so a kill after the durable commit but before
          // the 'D' line leads here. The delete then counts as done and is booked; without an
          // intent the row is lost.
          if (r.del_intent) {
            booked += iot_line('D', b.t, sn, nums({pos}));
            b.dead.insert(pos);
            it = b.live.erase(it);
            continue;
          }
          f.add("store %u: acknowledged row %" PRId64 " lost", sn, pos);
          ++it;
          continue;
        }
        if (g->second.val != iot_val_of(r.ver)) {
          // With version 3 acknowledged and 4 intended, "v000003" means the update was not kept
          // and "v000004" that it was, which is then booked. Another value is a finding.
          if (r.intent_ver >= 0 && g->second.val == iot_val_of(r.intent_ver)) {
            r.ver = r.intent_ver;
            booked += iot_line('U', b.t, sn, nums({pos, r.ver}));
          } else {
            f.add("store %u: row %" PRId64 " holds %s, acknowledged %s", sn, pos, g->second.val.c_str(),
                  iot_val_of(r.ver).c_str());
          }
        }
        // The stored block and slot may be out of date, so this tests that the record id still
        // leads to the same key.
        if (key_by_rowid(s, r.rowid, r.rec_id) != k) f.add("store %u: row %" PRId64 " not found by its ROWID", sn, pos);
        r.intent_ver = -1;
        r.del_intent = false;
        got.erase(g);
        ++it;
      }
      for (int64_t pos : b.dead)
        if (got.count(iot_key_of(b.t, pos))) f.add("store %u: deleted row %" PRId64 " is back", sn, pos);
    }
    // The round before's inserts past the last acknowledged one: a run
    // without gaps, each in one of its thread's iotlets.
    if (round > 0) {
      for (auto &[t, list] : bk.by_thread) {
        // If 240 was the last acknowledged n and 241 to 243 became durable, three rows are booked
        // and the search ends at 244. With nothing acknowledged it starts at 1.
        for (uint32_t n = bk.last_ins[t] + 1;; ++n) {
          int64_t pos = iot_pos(round - 1, t, n);
          std::string k = iot_key_of(t, pos);
          bool found = false;
          for (uint32_t sn : list) {
            auto g = seen[sn].find(k);
            if (g == seen[sn].end()) continue;
            if (g->second.val != iot_val_of(0)) f.add("store %u: unacknowledged row %" PRId64 " changed", sn, pos);
            // Its ROWID is not known: the position is a hint only, the
            // record id finds it.
            booked += iot_line('I', t, sn, nums({pos, iot_rowid_pos(0, 0, 0), g->second.rec_id}));
            bk.stores[sn].live[pos] = IotRow{0, g->second.rec_id, 0, -1, false};
            seen[sn].erase(g);
            found = true;
            break;
          }
          if (!found) break;
        }
      }
    }
    for (auto &[sn, got] : seen) {
      rows += bk.stores[sn].live.size();
      if (!got.empty()) f.add("store %u: %zu rows nobody acknowledged", sn, got.size());
    }
  } catch (ZMEx &e) {
    f.add("error %d %s", e.no, curr_thd ? curr_thd->err_msg : "");
  }
  // Reached after an error as well, since the catch is above. The lines gathered so far are
  // printed even when there are findings.
  clean_trans(tr);
  print_text(booked);
  // Adds to the same findings, so a failure in the split table also suppresses the OK line.
  verify_iot_split(round, f, split_table_on());
  f.print_rest();
  if (f.n == 0)
    print_text("IOT VERIFY OK " + std::to_string(bk.stores.size()) + " iotlets, " + std::to_string(rows) + " rows\n");
  print_text("IOT VERIFY DONE\n");
}

// Owned by one thread. `keys` repeats the positions of `live` because a map cannot be indexed by a
// random number. Store 0 means that an iotlet must be made first.
struct IotWorker {
  int t;
  uint64_t round;
  std::mt19937_64 rng;
  uint32_t store = 0;
  std::map<int64_t, IotRow> live;  // acknowledged rows of the current iotlet
  std::vector<int64_t> keys;       // the same positions, to draw from
  uint32_t next_n = 1;
};

// Starts and commits a transaction of its own, so the caller must have none open. next_n is not
// reset: positions stay unique over all iotlets of the thread. After a kill between the flush and
// the 'S' line, the verify adopts the store.
void new_iotlet(IotWorker &w, TransCtl *tr) {
  if (data_space_num < 1 || !data_spaces[0]) zm_raise(ERROR, ERR_DISK_SPACE);
  init_trans(tr, false);
  Store *s = create_store(IOT_TAG + (uint32_t)w.t, 0, STO_MAJOR, 0, 0, 0, data_spaces[0]->number);
  uint8_t *d = get_iotlet_info(0, s->store_no, 1);
  mc_free(curr_mem(), d);
  commit_trans(tr);
  flush_redo_log(0);
  w.store = s->store_no;
  w.live.clear();
  w.keys.clear();
  print_text(iot_line('S', w.t, w.store));
}

// A record of (key, value); `change` marks the value as assigned and
// leaves the key NULL, as an update passes it.
struct IotRec {
  ZMVar cells[2]{};
  Record rec{2, cells};
  IotRec(const std::string *k, const std::string &v, bool change) {
    if (k) SetData(&cells[0], k->data(), (uint32_t)k->size());
    SetData(&cells[1], v.data(), (uint32_t)v.size());
    if (change) cells[1].cap |= CF_CHANGED;
  }
  ~IotRec() {
    var_release(&cells[0]);
    var_release(&cells[1]);
  }
};

// Changes are gathered in local containers and reach w.live only after the commit, so a batch that
// raises before it leaves the worker's rows as they were.
void iot_batch(IotWorker &w, TransCtl *tr) {
  if (w.store == 0) new_iotlet(w, tr);
  Store *s = get_store(w.store);
  if (!s) zm_raise(SYSEX, 847);
  init_trans(tr, false);
  std::string acks;
  std::map<int64_t, IotRow> added;
  std::vector<std::pair<int64_t, int64_t>> updated;
  std::vector<int64_t> deleted;
  std::set<int64_t> touched;
  bool full = false;
  for (int i = 0; i < IOT_BATCH && !full; ++i) {
    uint64_t dice = w.rng() % 10;
    // Below the target dice 0 to 2 change a row and seven in ten insert; above it 0 to 5 change
    // and four in ten insert. Even values delete, so the net growth per ten steps falls from about
    // 5 rows to about 1.
    if (!w.keys.empty() && dice < (w.live.size() > IOT_LIVE_TARGET ? 6u : 3u)) {
      size_t at = (size_t)(w.rng() % w.keys.size());
      int64_t pos = w.keys[at];
      // w.live is not updated within the batch, so a second change of a row would repeat the same
      // version or hit a row already deleted. The skipped step still counts toward the batch.
      if (touched.count(pos)) continue;
      touched.insert(pos);
      IotRow &r = w.live[pos];
      int16_t blk = iot_rowid_blk(r.rowid), slot = iot_rowid_slot(r.rowid);
      if (dice % 2 == 0) {
        // Must come before the delete: the commit can be durable while its 'D' line is never
        // printed, and the verify accepts the missing row only by this line.
        print_text(iot_line('X', w.t, w.store, nums({pos})));
        int rc = delete_iot_row(s, blk, slot, (uint64_t)r.rec_id, 0);
        if (rc != 0) zm_raise(SYSEX, rc);
        deleted.push_back(pos);
        acks += iot_line('D', w.t, w.store, nums({pos}));
      } else {
        int64_t ver = r.ver + 1;
        print_text(iot_line('Y', w.t, w.store, nums({pos, ver})));
        IotRec rec(nullptr, iot_val_of(ver), true);
        int rc = update_iot_row(s, blk, slot, (uint64_t)r.rec_id, &rec.rec, 0);
        if (rc != 0) zm_raise(SYSEX, rc);
        updated.push_back({pos, ver});
        acks += iot_line('U', w.t, w.store, nums({pos, ver}));
      }
    } else {
      int64_t pos = iot_pos(w.round, w.t, w.next_n);
      std::string k = iot_key_of(w.t, pos);
      IotRec rec(&k, iot_val_of(0), false);
      uint8_t *b = (uint8_t *)make_iot_row(curr_mem(), &rec.rec);
      ROWID id{};
      int rc = insert_iot_row(s, b, kIotTypes, 1, id, 0);
      mc_free(curr_mem(), b);
      // The iotlet has no room. next_n is not advanced, so the same n is used again in the next
      // iotlet and the numbering stays without a gap.
      if (rc == 47) {
        full = true;
        break;
      }
      if (rc != 0) zm_raise(SYSEX, rc);
      ++w.next_n;
      added[pos] = IotRow{id.pos, id.rec_id, 0, -1, false};
      acks += iot_line('I', w.t, w.store, nums({pos, id.pos, id.rec_id}));
    }
  }
  // The acknowledgements wait for the flush; otherwise a kill could undo a change already reported
  // as durable.
  commit_trans(tr);
  flush_redo_log(0);
  print_text(acks);
  for (auto &[pos, ver] : updated) w.live[pos].ver = ver;
  for (int64_t pos : deleted) w.live.erase(pos);
  for (auto &[pos, r] : added) w.live[pos] = r;
  w.keys.clear();
  for (auto &[pos, r] : w.live) w.keys.push_back(pos);
  // Comes after this batch's commit and bookkeeping, because the call starts another transaction
  // and empties live and keys.
  if (full) new_iotlet(w, tr);
}

void iot_worker_main(IotWorker *w) {
  {
    NodeThd nt;
    char who[16];
    snprintf(who, sizeof who, "iot%d", w->t);
    run_trans_loop(nt, who, iot_stopping, [w](TransCtl *tr) { iot_batch(*w, tr); });
  }
  delete w;
}

}  // namespace

void run_iot_load(uint64_t round) {
  int threads = (int)env_num("ZAMO_TORTURE_IOT", -1);
  if (threads < 0) return;
  IotBook bk = iot_load_book(round);
  verify_iots(bk, round);
  if (threads == 0) return;
  uint64_t seed = (uint64_t)env_num("ZAMO_TORTURE_SEED", 1);
  for (int t = 0; t < threads; ++t) {
    // Each thread draws from its own sequence, repeatable for a given seed: seed 1 and thread 2
    // start from 7909. n can begin at 1 again because the round is part of the position.
    auto *w = new IotWorker{t, round, std::mt19937_64(seed * 7907 + (uint64_t)t), 0, {}, {}, 1};
    auto it = bk.by_thread.find(t);
    if (it != bk.by_thread.end() && !it->second.empty()) {
      w->store = it->second.back();
      w->live = bk.stores[w->store].live;
      for (auto &[pos, r] : w->live) w->keys.push_back(pos);
      // Store 0 makes the first batch call new_iotlet, which also clears the rows just copied.
      if (!get_store(w->store)) w->store = 0;
    }
    std::thread(iot_worker_main, w).detach();
  }
  if (split_table_on()) run_iot_split(round);
  std::thread(run_chkpt_loop, "iotchkpt", IOT_CHKPT_MS, seed + 97, iot_stopping).detach();
}

std::vector<std::vector<uint8_t>> iot_leaf_rows(Store *s, VerifyFails &f) {
  std::vector<std::vector<uint8_t>> rows;
  if (s->root_blk_no < 0) return rows;
  int blk = 0;
  for (int n = 0; blk >= 0; ++n) {
    // Block numbers are 16-bit and positive here, so a chain without repeats has at most 32768
    // blocks; going past 40000 proves a loop.
    if (n > 40000) {
      f.add("store %u: leaf chain loops", s->store_no);
      break;
    }
    BuffHandle h(iot_lock_blk(s, blk, 1), 1, false);
    const Block *b = h.blk();
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      // Skips slots without a row and the minimum row. The bytes are copied because the block
      // handle ends with this pass of the loop.
      if (r && !iot_row_is_min(r)) rows.emplace_back(r, r + GetRowLen(r));
    }
    int16_t next = blk_next(b);
    // The walk starts at block 0, so a next number of 0 or less marks the end of the chain.
    blk = next > 0 ? next : -1;
  }
  return rows;
}

}  // namespace torture

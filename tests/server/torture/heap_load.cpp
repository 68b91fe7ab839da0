// See heap_load.h.
#include "server/torture/heap_load.h"
#include "server/torture/work_loop.h"

#include <stdarg.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "server/torture/ack.h"
#include "server/torture/node_opts.h"
#include "server/torture/node_thd.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_read.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"

namespace torture {
namespace {

constexpr int COLS = 5;

bool stopping() { return exit_signal || g_b_exiting; }


uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The 1 to 3 distinct keys transaction seq s changes.
std::vector<int> heap_keys(uint64_t s) {
  uint64_t r = mix(s);
  std::vector<int> out;
  int n = 1 + (int)(r % 3);
  for (int i = 0; i < n; ++i) {
    int k = (int)((r >> (8 + 8 * i)) % HEAP_KEYS);
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  }
  return out;
}

// The keys seq s of thread t changes: the holder's committed ones are
// always its first six.
constexpr int HOLDER_KEYS = 6;
std::vector<int> keys_of(int t, uint64_t s) {
  if (t != HEAP_HOLDER) return heap_keys(s);
  std::vector<int> out;
  for (int k = 0; k < HOLDER_KEYS; ++k) out.push_back(k);
  return out;
}

// Payload of key k chosen by lseq: mostly short, one in ten longer than a
// block (a continued row).
std::string heap_payload(int t, int k, uint64_t lseq) {
  uint64_t r = mix(lseq * 131 + (uint64_t)k * 7 + (uint64_t)t);
  size_t len = r % 10 == 0 ? 8200 + (size_t)(r % 9000) : 16 + (size_t)(r % 300);
  std::string p(len, '\0');
  for (size_t i = 0; i < len; ++i) p[i] = (char)((r >> (i % 56)) + i);
  return p;
}

std::string u64_bytes(uint64_t v) { return std::string((const char *)&v, 8); }

// The cells of a row; released at scope end.
struct Cells {
  ZMVar v[COLS];
  Record rec{COLS, v};
  Cells() { memset((void *)v, 0, sizeof v); }
  ~Cells() {
    for (ZMVar &c : v) var_release(&c);
  }
  Cells(const Cells &) = delete;
  Cells &operator=(const Cells &) = delete;
  void set(int i, const std::string &b, bool changed) {
    var_release(&v[i]);
    memset((void *)&v[i], 0, sizeof v[i]);
    SetData(&v[i], b.data(), (uint32_t)b.size());
    if (changed) v[i].cap |= CF_CHANGED;
  }
  void set_null(int i, bool changed) {
    var_release(&v[i]);
    memset((void *)&v[i], 0, sizeof v[i]);
    if (changed) v[i].cap |= CF_CHANGED;
  }
  // The whole row of key k, written by seq s with lseq's payload; a NULL
  // last field keeps null_len bytes (a replace keeps the old length).
  void fill(int t, int k, uint64_t s, uint64_t lseq, bool changed, uint32_t null_len = 0) {
    std::string id = "HROW";
    id += std::string((const char *)&t, 4) + std::string((const char *)&k, 4);
    set(0, id, changed);
    set(1, u64_bytes(s), changed);
    set(2, heap_payload(t, k, lseq), changed);
    set(3, u64_bytes(lseq), changed);
    if (lseq & 1) {
      set_null(4, changed);
      v[4].len = null_len;
    } else
      set(4, "n" + std::to_string(k), changed);
  }
};

// A stored image of the row, as the heap builds it.
std::vector<uint8_t> expected_row(int t, int k, uint64_t s, uint64_t lseq, uint32_t null_len) {
  Cells c;
  c.fill(t, k, s, lseq, false, null_len);
  Row *r = make_heap_row(curr_mem(), &c.rec, false);
  int n = row_len(r);
  std::vector<uint8_t> out((uint8_t *)r, (uint8_t *)r + n);
  mc_free(curr_mem(), r);
  return out;
}

std::string state_line(int t, int k, uint64_t s, uint64_t lseq, uint32_t store, int64_t pos) {
  char buf[160];
  snprintf(buf, sizeof buf, "HROW L %d %d %" PRIu64 " %" PRIu64 " %" PRIu32 " %" PRId64 "\n", t, k, s, lseq, store,
           pos);
  return buf;
}
std::string del_line(char what, int t, int k, uint64_t s) {
  char buf[100];
  snprintf(buf, sizeof buf, "HROW %c %d %d %" PRIu64 "\n", what, t, k, s);
  return buf;
}

// A row as the load knows it.
struct Live {
  uint64_t seq = 0, lseq = 0;
  uint32_t store = 0;
  int64_t pos = 0;
};
using Rows = std::map<int, Live>;   // key -> row

// The live heap stores of thread t (all threads when t < 0): store_no ->
// thread.
std::map<uint32_t, int> heap_stores(int t) {
  std::map<uint32_t, int> out;
  each_live_store([&](const Store &s) {
    if ((s.gsto_no & 0xFF000000u) != HEAP_TAG) return;
    int owner = (int)(s.gsto_no & 0xFFFFFF);
    if (t < 0 || owner == t) out[s.store_no] = owner;
  });
  return out;
}

// --- Verify -----------------------------------------------------------------

using Findings = VerifyFails;

// A visible row version as read.
struct Seen {
  int t = -1, k = -1;
  uint64_t seq = 0, lseq = 0;
  uint32_t store = 0;
  int64_t pos = 0;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> cell_bytes(const ZMVar &v) {
  if (var_is_null(&v)) return {};
  const uint8_t *p = (const uint8_t *)var_ptr(&v);
  return std::vector<uint8_t>(p, p + var_len(&v));
}

// Field i of a stored image.
bool row_field(const std::vector<uint8_t> &row, int i, std::string *out) {
  if (row.size() < (size_t)ROW_HEAD_LEN + 2) return false;
  const uint8_t *d = nullptr;
  int len = 0;
  if (srow_col_num(row.data() + ROW_HEAD_LEN) <= i || !srow_field(row.data() + ROW_HEAD_LEN, i, &d, &len))
    return false;
  out->assign((const char *)d, (size_t)len);
  return true;
}

// Parses a version read from a slot; false (a finding made) when it is no
// row of the load.
bool parse_seen(const std::vector<uint8_t> &row, Seen *s, Findings &f) {
  std::string id, seq, lseq;
  if (!row_field(row, 0, &id) || id.size() != 12 || id.compare(0, 4, "HROW") != 0 || !row_field(row, 1, &seq) ||
      seq.size() != 8 || !row_field(row, 3, &lseq) || lseq.size() != 8) {
    f.add("store %u pos %" PRId64 ": a row of %zu bytes the load never wrote", s->store, s->pos, row.size());
    return false;
  }
  memcpy(&s->t, id.data() + 4, 4);
  memcpy(&s->k, id.data() + 8, 4);
  memcpy(&s->seq, seq.data(), 8);
  memcpy(&s->lseq, lseq.data(), 8);
  return true;
}

// What a slot holds: its length, flags and next piece, for findings.
std::string slot_text(const Store *s, int blk, int slot) {
  Buffer *b = lock_store_buff(s, blk, 1);
  int len = 0;
  const uint8_t *r = heap_slot_row(b->data, slot, &len);
  char buf[160];
  if (!r) {
    snprintf(buf, sizeof buf, "no row");
  } else {
    uint8_t flags = r[ROW_HEAD_LEN];
    int64_t next = (flags & ROW_CONTINUED) && len >= 8 ? row_cont_next(r, len) : 0;
    snprintf(buf, sizeof buf, "slot len %d flags %02x next %" PRIx64 " writer %" PRIu64, len, flags, next,
             heap_row_writer(r));
  }
  unlock_buff(b, 1, false);
  return buf;
}

// The visible version of every row slot of the load's stores at the
// reader's level; doomed current images are findings.
std::vector<Seen> read_versions(TransCtl *r, int iso, Findings &f, bool check_current) {
  r->iso_level = iso;
  std::vector<Seen> out;
  for (auto &[sn, owner] : heap_stores(-1)) {
    Store *s = get_store(sn);
    if (!s) continue;
    for (int blk = 0; blk <= s->hot_blk_no; ++blk) {
      // Row slots, and whether the row carries the delete mark: the
      // current image of a deleted row (its chain may be gone) is not read.
      std::vector<std::pair<int, bool>> slots;
      Buffer *b = lock_store_buff(s, blk, 1);
      int nslot = blk_type(b->data) == BLK_T_HEAP ? blk_slot_num(b->data) : 0;
      for (int i = 0; i < nslot; ++i) {
        int len = 0;
        const uint8_t *row = heap_slot_row(b->data, i, &len);
        if (row && len > ROW_HEAD_LEN) slots.emplace_back(i, (row[ROW_HEAD_LEN] & ROW_DELETED) != 0);
      }
      unlock_buff(b, 1, false);
      for (auto [slot, deleted] : slots) {
        int64_t pos = (int64_t)((uint32_t)blk << 16 | (uint32_t)slot);
        ZMVar v{};
        std::vector<uint8_t> cur, vis;
        const char *what = "current image";
        try {
          if (check_current && !deleted) {
            copy_ai_row(s, (int16_t)blk, (int16_t)slot, &v);
            cur = cell_bytes(v);
          }
          what = "visible version";
          copy_vi_row(s, (int16_t)blk, (int16_t)slot, &v);
          vis = cell_bytes(v);
        } catch (ZMEx &e) {
          // Reported with the slot's place; the reads go on.
          var_release(&v);
          FreeAllRs(curr_thd);
          run_held_res(curr_thd);
          f.add("iso %d store %u (gsto %x) pos %" PRId64 ", %s: error %d %s (%s)", iso, sn, s->gsto_no, pos, what,
                e.no, curr_thd->err_msg, slot_text(s, blk, slot).c_str());
          continue;
        }
        var_release(&v);
        if (!cur.empty() && !(cur[ROW_HEAD_LEN] & ROW_DELETED)) {
          Seen c{-1, -1, 0, 0, sn, pos, {}};
          if (parse_seen(cur, &c, f) && (c.seq & HEAP_DOOMED))
            f.add("store %u pos %" PRId64 ": current image of key %d of thread %d holds doomed seq %" PRIx64, sn, pos,
                  c.k, c.t, c.seq);
        }
        if (vis.empty()) continue;
        Seen x{-1, -1, 0, 0, sn, pos, std::move(vis)};
        if (x.bytes[ROW_HEAD_LEN] & ROW_DELETED) {
          f.add("iso %d store %u pos %" PRId64 ": a visible version carries the delete mark", iso, sn, pos);
          continue;
        }
        if (parse_seen(x.bytes, &x, f)) {
          if (x.t != owner) f.add("store %u pos %" PRId64 ": a row of thread %d in a store of %d", sn, pos, x.t, owner);
          out.push_back(std::move(x));
        }
      }
    }
  }
  return out;
}

// The stored length of the last field of an SRow (its offsets read
// big-endian).
uint32_t last_field_len(const uint8_t *s) {
  int n = srow_col_num(s), w = srow_off_width(s);
  const uint8_t *off = s + 2 + srow_null_len(n);
  auto entry = [&](int i) { return w == 2 ? (uint32_t)(off[2 * i] << 8 | off[2 * i + 1]) : (uint32_t)off[i]; };
  return n < 2 ? 0 : entry(0) - entry(n - 1);
}

// The first bytes of an SRow in hex, for findings.
std::string srow_head_hex(const std::vector<uint8_t> &row) {
  std::string o;
  char buf[8];
  for (size_t i = ROW_HEAD_LEN; i < ROW_HEAD_LEN + 22 && i < row.size(); ++i) {
    snprintf(buf, sizeof buf, " %02x", row[i]);
    o += buf;
  }
  return o;
}

// The image compared with what its seq and lseq give, the flags bits of
// the continued and deleted marks aside: "" when equal, else where not.
std::string inexact(const Seen &x) {
  // A NULL last field keeps the length it had before a replace.
  uint32_t null_len = x.lseq & 1 ? last_field_len(x.bytes.data() + ROW_HEAD_LEN) : 0;
  std::vector<uint8_t> want = expected_row(x.t, x.k, x.seq, x.lseq, null_len);
  char buf[120];
  if (want.size() != x.bytes.size()) {
    snprintf(buf, sizeof buf, "%zu bytes, not %zu", x.bytes.size(), want.size());
    return buf + std::string(" lseq ") + std::to_string(x.lseq) + ", got" + srow_head_hex(x.bytes) + ", want" +
           srow_head_hex(want);
  }
  for (size_t i = ROW_HEAD_LEN; i < want.size(); ++i) {
    uint8_t a = want[i], b = x.bytes[i];
    if (i == (size_t)ROW_HEAD_LEN) {
      a &= (uint8_t)~(ROW_DELETED | ROW_CONTINUED);
      b &= (uint8_t)~(ROW_DELETED | ROW_CONTINUED);
    }
    if (a != b) {
      snprintf(buf, sizeof buf, "byte %zu of %zu is %02x, not %02x", i, want.size(), b, a);
      return buf;
    }
  }
  return "";
}

// What the load's threads start from: the rows the verify found.
std::map<int, Rows> g_found;

void verify_heap(HeapBook &bk) {
  Findings f("HEAP VERIFY FAIL");
  std::string booked;
  size_t rows = 0;
  TransCtl *r = sto_thd(curr_thd)->own_trans;
  try {
    init_trans(r, true);
    {
      // The commit-clock threads read the registered record's check id.
      MutexLock g(trans_act_lock);
      r->check_tid = 0;
    }
    std::vector<Seen> rc = read_versions(r, 1, f, true);
    std::vector<Seen> snap = read_versions(r, 3, f, false);
    clean_trans(r);
    rows = snap.size();
    auto key_of = [](const Seen &x) { return std::make_pair(x.t, x.k); };
    std::map<std::pair<int, int>, const Seen *> vis;
    {
      std::map<std::pair<int64_t, uint32_t>, const Seen *> by_pos;
      for (const Seen &x : rc) by_pos[{x.pos, x.store}] = &x;
      if (rc.size() != snap.size()) f.add("READ COMMITTED sees %zu rows, a snapshot %zu", rc.size(), snap.size());
      for (const Seen &x : snap) {
        auto it = by_pos.find({x.pos, x.store});
        if (it == by_pos.end() || it->second->bytes != x.bytes)
          f.add("store %u pos %" PRId64 ": the snapshot and READ COMMITTED see different versions", x.store, x.pos);
      }
    }
    for (const Seen &x : snap) {
      if (x.seq & HEAP_DOOMED) {
        f.add("thread %d key %d: seq %" PRIx64 ", which never committed, is visible at store %u pos %" PRId64, x.t,
              x.k, x.seq, x.store, x.pos);
        continue;
      }
      std::string diff = inexact(x);
      if (!diff.empty())
        f.add("thread %d key %d seq %" PRIu64 " at store %u pos %" PRId64 ": %s", x.t, x.k, x.seq, x.store, x.pos,
              diff.c_str());
      const Seen *&p = vis[key_of(x)];
      if (p)
        f.add("thread %d key %d visible twice: store %u pos %" PRId64 " and store %u pos %" PRId64, x.t, x.k,
              p->store, p->pos, x.store, x.pos);
      p = &x;
    }
    // Against the book; seqs above it are changes whose lines the kill cut.
    std::map<uint64_t, int> unbooked;   // seq -> thread
    std::set<std::pair<int, int>> keys;
    for (auto &[tk, s] : bk.states()) keys.insert(tk);
    for (auto &[tk, p] : vis) keys.insert(tk);
    for (const auto &tk : keys) {
      auto bit = bk.states().find(tk);
      const HeapBook::State *b = bit == bk.states().end() ? nullptr : &bit->second;
      auto vit = vis.find(tk);
      const Seen *v = vit == vis.end() ? nullptr : vit->second;
      uint64_t bseq = b ? b->seq : 0;
      uint64_t x = bk.intent(tk.first, tk.second);
      if (v && v->seq > bseq) {
        unbooked[v->seq] = tk.first;
        booked += state_line(tk.first, tk.second, v->seq, v->lseq, v->store, v->pos);
      } else if (v && b && b->what == 'L' && v->seq == bseq) {
        if (v->store != b->store || v->pos != b->pos || v->lseq != b->lseq)
          f.add("thread %d key %d seq %" PRIu64 ": at store %u pos %" PRId64 " lseq %" PRIu64
                ", booked at store %u pos %" PRId64 " lseq %" PRIu64,
                tk.first, tk.second, bseq, v->store, v->pos, v->lseq, b->store, b->pos, b->lseq);
      } else if (v) {
        f.add("thread %d key %d: seq %" PRIu64 " visible, the book has %c %" PRIu64 " (seen at store %u pos %" PRId64
              ", %s; booked at store %u pos %" PRId64 ")",
              tk.first, tk.second, v->seq, b->what, bseq, v->store, v->pos,
              slot_text(get_store(v->store), heap_pos_blk(v->pos), heap_pos_slot(v->pos)).c_str(), b->store, b->pos);
      } else if (b && b->what == 'L') {
        if (x > bseq) {
          unbooked[x] = tk.first;
          booked += del_line('D', tk.first, tk.second, x);
        } else {
          f.add("thread %d key %d: acknowledged seq %" PRIu64 " lost (store %u pos %" PRId64 ")", tk.first, tk.second,
                bseq, b->store, b->pos);
        }
      }
    }
    // All or nothing: every key of an unbooked seq shows it, a later one,
    // or is gone.
    for (auto &[s, t] : unbooked)
      for (int k : keys_of(t, s)) {
        auto vit = vis.find({t, k});
        if (vit != vis.end() && vit->second->seq < s)
          f.add("thread %d: seq %" PRIu64 " present in part: key %d holds seq %" PRIu64, t, s, k, vit->second->seq);
      }
    for (auto &[tk, p] : vis) g_found[tk.first][tk.second] = Live{p->seq, p->lseq, p->store, p->pos};
  } catch (ZMEx &e) {
    f.add("error %d %s", e.no, curr_thd ? curr_thd->err_msg : "");
    FreeAllRs(curr_thd);
    run_held_res(curr_thd);
    try {
      if (r->tid) clean_trans(r);
    } catch (ZMEx &) {
      run_held_res(curr_thd);
    }
  }
  if (f.n == 0) print_text(booked);
  f.print_rest();
  if (f.n == 0)
    print_text("HEAP VERIFY PASSED " + std::to_string(rows) + " rows, " +
               std::to_string(std::count(booked.begin(), booked.end(), '\n')) + " booked\n");
  print_text("HEAP VERIFY DONE\n");
}

// --- Load -------------------------------------------------------------------

struct HeapWorker {
  int t;
  uint64_t round;
  std::mt19937_64 rng;
  Rows rows;
  uint32_t store = 0;     // where inserts go; 0: none yet
  uint64_t next_n = 1;
};

// A new store, its creation durable before any row goes in.
void new_store(HeapWorker &w, TransCtl *tr) {
  if (data_space_num < 1 || !data_spaces[0]) zm_raise(ERROR, ERR_DISK_SPACE);
  init_trans(tr, false);
  Store *s = create_store(HEAP_TAG + (uint32_t)w.t, 0, STO_MAJOR, 0, 0, 0, data_spaces[0]->number);
  commit_trans(tr);
  flush_redo_log(0);
  w.store = s->store_no;
}

// Raised by the load when a store is full (47): caught by heap_step.
struct StoreFull {};

void check_rc(int rc) {
  if (rc == HEAP_FULL) throw StoreFull{};
  if (rc != 0) zm_raise(SYSEX, rc);
}

int64_t insert_row(HeapWorker &w, int k, uint64_t s, uint64_t lseq) {
  Store *st = get_store(w.store);
  if (!st) zm_raise(SYSEX, 847);
  Cells c;
  c.fill(w.t, k, s, lseq, false);
  Row *row = make_heap_row(curr_mem(), &c.rec, false);
  ROWID id{};
  int rc = insert_heap_row(st, row, 10, id, 0);
  mc_free(curr_mem(), row);
  check_rc(rc);
  return id.pos & 0xFFFFFFFF;   // block and slot
}

// After a transaction's own changes: a savepoint, then a statement that
// changes a row it did not touch with doomed values (at times a shrinking
// replace, then an in-place update and a replace that needs a chain; or
// nothing at all),
// taken back by the statement's failure, by ROLLBACK TO, or both. The
// row must read back exactly as before, and the changes made before the
// savepoint must stay (the verify after a kill finds them, or their loss).
void taken_back(HeapWorker &w, uint64_t s, const std::vector<int> &keys) {
  int k = -1;
  for (auto &[key, l] : w.rows)
    if (l.store == w.store && std::find(keys.begin(), keys.end(), key) == keys.end()) k = key;
  if (k < 0) return;
  const Live cur = w.rows[k];
  Store *st = get_store(cur.store);
  if (!st) zm_raise(SYSEX, 847);
  int16_t blk = heap_pos_blk(cur.pos), slot = heap_pos_slot(cur.pos);
  const uint64_t d = s | HEAP_DOOMED;
  const int how = (int)(w.rng() % 3);   // 0 fails, 1 rolls back to, 2 both
  const bool empty = w.rng() % 4 == 0;
  create_savepoint("HEAP_SP");
  begin_command(false);
  if (!empty) {
    if (w.rng() % 3 == 0) {
      Cells shrink;
      shrink.fill(w.t, k, d, 2, true);
      shrink.set(2, std::string(8, 's'), true);
      check_rc(update_heap_row(st, blk, slot, &shrink.rec, 0));
    }
    // In place, up to the row's last bytes (where a chain's next position
    // goes once the replace below continues the row).
    Cells part;
    for (int i = 0; i < COLS; ++i) part.set_null(i, false);
    part.set(1, u64_bytes(d ^ 1), true);
    part.set(3, u64_bytes(d), true);
    check_rc(update_heap_row(st, blk, slot, &part.rec, HF_PARTIAL));
    Cells grow;
    grow.fill(w.t, k, d, 2, true);
    grow.set(2, std::string(9000, 'g'), true);   // longer than a block
    check_rc(update_heap_row(st, blk, slot, &grow.rec, 0));
  }
  if (how != 1)
    rollback_cmd((unsigned)sto_thd(curr_thd)->curr_trans->cmd_no);
  else
    end_command();
  if (how != 0) rollback_trans_to("HEAP_SP");
  ZMVar v{};
  std::vector<uint8_t> now;
  try {
    copy_ai_row(st, blk, slot, &v);
    now = cell_bytes(v);
  } catch (ZMEx &) {
    var_release(&v);
    throw;
  }
  var_release(&v);
  Seen x{w.t, k, cur.seq, cur.lseq, cur.store, cur.pos, now};
  std::string diff = now.size() > (size_t)ROW_HEAD_LEN ? inexact(x) : "no row";
  if (!diff.empty()) {
    char buf[200];
    snprintf(buf, sizeof buf, "WORK ERROR heap%d key %d taken back (%d%s) does not read as before: ", w.t, k, how,
             empty ? ", empty" : "");
    print_text(buf + diff + "\n");
  }
}

// One transaction of seq s over its keys; doomed ones roll back. The
// rows changed (-1 store: deleted) for the caller to adopt once durable.
Rows heap_trans(HeapWorker &w, TransCtl *tr, uint64_t s, bool doomed, const std::vector<int> &keys,
                std::string *intents, std::string *acks) {
  Rows done;
  uint64_t sv = doomed ? s | HEAP_DOOMED : s;
  init_trans(tr, false);
  for (int k : keys) {
    auto it = w.rows.find(k);
    if (it == w.rows.end()) {
      int64_t pos = insert_row(w, k, sv, s);
      done[k] = Live{s, s, w.store, pos};
      continue;
    }
    Live cur = it->second;
    Store *st = get_store(cur.store);
    if (!st) zm_raise(SYSEX, 847);
    int16_t blk = heap_pos_blk(cur.pos), slot = heap_pos_slot(cur.pos);
    uint64_t op = w.rng() % 6;
    if (cur.store != w.store) op = 0;   // out of a full store
    if (op == 0) {
      check_rc(delete_heap_row(st, blk, slot, 0));
      done[k] = Live{s, 0, 0, -1};
      *intents += del_line('X', w.t, k, s);
      *acks += del_line('D', w.t, k, s);
      continue;
    }
    Cells c;
    int flags = 0;
    uint64_t lseq = cur.lseq;
    if (op <= 2) {
      // In place: the seq column only.
      for (int i = 0; i < COLS; ++i) c.set_null(i, false);
      c.set(1, u64_bytes(sv), true);
      flags = HF_PARTIAL;
    } else {
      lseq = s;
      c.fill(w.t, k, sv, lseq, true);
    }
    check_rc(update_heap_row(st, blk, slot, &c.rec, flags));
    done[k] = Live{s, lseq, cur.store, cur.pos};
  }
  if (!doomed && w.rng() % 3 == 0) taken_back(w, s, keys);
  for (auto &[k, l] : done)
    if (l.store) *acks += state_line(w.t, k, l.seq, l.lseq, l.store, l.pos);
  return done;
}

void adopt(HeapWorker &w, const Rows &done) {
  for (auto &[k, l] : done)
    if (l.store)
      w.rows[k] = l;
    else
      w.rows.erase(k);
}

void heap_step(HeapWorker &w, TransCtl *tr) {
  if (w.store == 0) new_store(w, tr);
  uint64_t s = w.round * ACK_ROUND_SEQS + w.next_n++;
  bool doomed = w.rng() % 5 == 0;
  std::string intents, acks;
  Rows done;
  try {
    done = heap_trans(w, tr, s, doomed, heap_keys(s), &intents, &acks);
  } catch (StoreFull &) {
    // Taken back, then a new store for the inserts.
    abort_trans(tr);
    new_store(w, tr);
    return;
  }
  if (doomed) {
    usleep((useconds_t)(w.rng() % 1000));
    rollback_trans(tr);
    commit_trans(tr);
    return;
  }
  print_text(intents);
  commit_trans(tr);
  flush_redo_log(0);
  print_text(acks);
  adopt(w, done);
}

void heap_worker_main(HeapWorker *w) {
  {
    NodeThd nt;
    char who[16];
    snprintf(who, sizeof who, "heap%d", w->t);
    run_trans_loop(nt, who, stopping, [w](TransCtl *tr) { heap_step(*w, tr); });
  }
  delete w;
}

// The holder: a committed transaction over its first keys, then one that
// changes them (and inserts more) with doomed values, open until the work
// stops.
void heap_holder_main(HeapWorker *w) {
  {
    NodeThd nt;
    TransCtl *tr = nt.trans();
    try {
      if (w->store == 0) new_store(*w, tr);
      std::vector<int> keys = keys_of(w->t, 0);
      uint64_t s = w->round * ACK_ROUND_SEQS + 1;
      std::string intents, acks;
      // Keys present stay present: the committed one only writes.
      init_trans(tr, false);
      Rows done;
      for (int k : keys) {
        auto it = w->rows.find(k);
        if (it == w->rows.end()) {
          int64_t pos = insert_row(*w, k, s, s);
          done[k] = Live{s, s, w->store, pos};
        } else if (it->second.store != w->store) {
          // Out of a full store: moved into the current one.
          Live cur = it->second;
          Store *st = get_store(cur.store);
          if (!st) zm_raise(SYSEX, 847);
          check_rc(delete_heap_row(st, heap_pos_blk(cur.pos), heap_pos_slot(cur.pos), 0));
          int64_t pos = insert_row(*w, k, s, s);
          done[k] = Live{s, s, w->store, pos};
        } else {
          Live cur = it->second;
          Cells c;
          c.fill(w->t, k, s, s, true);
          Store *st = get_store(cur.store);
          if (!st) zm_raise(SYSEX, 847);
          check_rc(update_heap_row(st, heap_pos_blk(cur.pos), heap_pos_slot(cur.pos), &c.rec, 0));
          done[k] = Live{s, s, cur.store, cur.pos};
        }
        acks += state_line(w->t, k, s, done[k].lseq, done[k].store, done[k].pos);
      }
      commit_trans(tr);
      flush_redo_log(0);
      print_text(acks);
      adopt(*w, done);
      // The open one: replaced, updated in place, deleted, inserted.
      uint64_t d = (s + 1) | HEAP_DOOMED;
      init_trans(tr, false);
      for (int k : keys) {
        Live cur = w->rows[k];
        Store *st = get_store(cur.store);
        int16_t blk = heap_pos_blk(cur.pos), slot = heap_pos_slot(cur.pos);
        int rc = 0;
        Cells c;
        if (k % 3 == 0) {
          c.fill(w->t, k, d, s + 1, true);
          rc = update_heap_row(st, blk, slot, &c.rec, 0);
        } else if (k % 3 == 1) {
          for (int i = 0; i < COLS; ++i) c.set_null(i, false);
          c.set(1, u64_bytes(d), true);
          rc = update_heap_row(st, blk, slot, &c.rec, HF_PARTIAL);
        } else {
          rc = delete_heap_row(st, blk, slot, 0);
        }
        check_rc(rc);
      }
      for (int k = 6; k < 9; ++k) insert_row(*w, k, d, s + 1);
      flush_redo_log(0);
      while (!stopping()) usleep(2000);
      abort_trans(tr);
    } catch (StoreFull &) {
      // Rounds of doomed inserts fill a store in the end: taken back, and
      // the next round moves the rows into a new one.
      try {
        if (tr->tid) abort_trans(tr);
        new_store(*w, tr);
      } catch (ZMEx &e) {
        nt.release_held();
        if (!stopping()) print_error("heapholder", e);
      }
    } catch (ZMEx &e) {
      nt.release_held();
      if (!stopping()) print_error("heapholder", e);
      try {
        if (tr->tid) abort_trans(tr);
      } catch (ZMEx &) {
        nt.release_held();
      }
    }
  }
  delete w;
}

HeapBook load_book() {
  HeapBook bk;
  const char *f = getenv("ZAMO_TORTURE_ACKS");
  if (!f || !*f) return bk;
  std::ifstream in(f, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  bk.add(ss.str());
  return bk;
}

HeapWorker *make_worker(int t, uint64_t round, uint64_t seed) {
  HeapWorker *w = new HeapWorker{t, round, std::mt19937_64(seed * 6151 + (uint64_t)t), g_found[t], 0, 1};
  std::map<uint32_t, int> mine = heap_stores(t);
  if (!mine.empty()) w->store = mine.rbegin()->first;   // the newest
  return w;
}

}  // namespace

void run_heap_load(uint64_t round) {
  int threads = (int)env_num("ZAMO_TORTURE_HEAP", -1);
  if (threads < 0) return;
  HeapBook bk = load_book();
  verify_heap(bk);
  if (threads == 0) return;
  uint64_t seed = (uint64_t)env_num("ZAMO_TORTURE_SEED", 1);
  for (int t = 0; t < threads; ++t) std::thread(heap_worker_main, make_worker(t, round, seed)).detach();
  std::thread(heap_holder_main, make_worker(HEAP_HOLDER, round, seed)).detach();
}

}  // namespace torture

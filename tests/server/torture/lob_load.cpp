// See lob_load.h.
#include "server/torture/lob_load.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "catalog/lob/lob_access.h"
#include "catalog/table/tab_lob_cols.h"
#include "cluster/gstore/gcall.h"
#include "runtime/sys_state.h"
#include "server/torture/node_opts.h"
#include "server/torture/node_thd.h"
#include "server/torture/work_loop.h"
#include "storage/block/buff.h"
#include "storage/heap/heap.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"

namespace torture {
namespace {

// Runs threads that create, overwrite, truncate and delete large objects, and after a restart
// proves that the stored objects match the printed book. Each batch prints its operations before
// it commits and writes its number into the thread's witness object inside the same transaction,
// so the witness later tells whether an unacknowledged batch got through. verify_lobs replays the
// committed batches into Obj models, compares bytes, lengths and section ownership with the store,
// and hands the models to the workers. run_lob_load keeps the order: read the book, make the chain
// if needed, verify, then start the threads. lob_byte ties both sides together, as content is
// computed from stamps and never stored in the book.
constexpr uint64_t LOB_CHAIN_KEY = 3;
constexpr int LOB_CHKPT_MS = 150;
// A threshold and no hard limit: lob_batch tests it before an operation, so that operation can
// still cross it. Above it, creation stops unless fewer than three objects are left to pick from.
constexpr uint64_t LOB_LIVE_CAP = 1500000;  // live bytes a thread keeps at most
constexpr uint32_t LOB_MAX_OBJ = 700000;
constexpr int LOB_WITNESS_LEN = 16;

bool lob_stopping() { return exit_signal || g_b_exiting; }

// --- The model of an object's bytes ---------------------------------------

struct Seg {
  // Offsets are absolute within the object. As lob_byte takes the absolute offset too, a segment
  // cut by later writes still yields its bytes without knowing where its write began.
  uint64_t a, b, stamp;  // bytes [a, b) of the write stamped `stamp`
};

// segs stays sorted and free of overlaps, since write and trunc rebuild it each time. maxlen never
// shrinks within an object's life, because the verify expects units to stay after a truncation.
struct Obj {
  int t = -1;
  uint32_t len = 0;
  uint32_t maxlen = 0;  // the longest it was: its units
  std::vector<Seg> segs;

  // Cuts the new range out of the old segments, then adds it. With [0, 100) of stamp 1, write(40,
  // 20, 2) leaves [0, 40) and [60, 100) of stamp 1 around [40, 60) of stamp 2. A zero-length
  // create adds an empty segment, which yields no bytes.
  void write(uint64_t off, uint64_t n, uint64_t stamp) {
    std::vector<Seg> out;
    for (const Seg &s : segs) {
      if (s.a < off) out.push_back({s.a, std::min(s.b, off), s.stamp});
      if (s.b > off + n) out.push_back({std::max(s.a, off + n), s.b, s.stamp});
    }
    out.push_back({off, off + n, stamp});
    std::sort(out.begin(), out.end(), [](const Seg &x, const Seg &y) { return x.a < y.a; });
    segs.swap(out);
    len = (uint32_t)std::max<uint64_t>(len, off + n);
    maxlen = std::max(maxlen, len);
  }
  void trunc(uint32_t n) {
    std::vector<Seg> out;
    for (const Seg &s : segs)
      if (s.a < n) out.push_back({s.a, std::min<uint64_t>(s.b, n), s.stamp});
    segs.swap(out);
    len = n;
  }
  std::string bytes() const {
    std::string out(len, '\0');
    for (const Seg &s : segs)
      for (uint64_t p = s.a; p < s.b; ++p) out[p] = (char)lob_byte(s.stamp, p);
    return out;
  }
};

std::string stamped(uint64_t stamp, uint64_t off, uint64_t n) {
  std::string s(n, '\0');
  for (uint64_t i = 0; i < n; ++i) s[i] = (char)lob_byte(stamp, off + i);
  return s;
}

// --- Sections -------------------------------------------------------------

Store *local_lob_store(uint32_t gsto) {
  uint16_t node = 0;
  uint32_t sno = 0, split = 0;
  get_major_info(gsto, node, sno, split);
  // A store of another node or without a local number gives null; the callers turn that into a
  // finding.
  if (node != (uint16_t)my_node_id || sno == 0) return nullptr;
  return get_store(sno);
}

// The index sections read so far, by position.
class IdxReader {
 public:
  // The returned reference stays valid while further sections are read, since a std::map does not
  // move its entries. A section whose store is not local is cached as zeros and marked in bad_, so
  // the walk goes on and the object is reported once.
  const std::vector<uint64_t> &of(uint64_t sec) {
    auto it = cache_.find(sec);
    if (it != cache_.end()) return it->second;
    std::vector<uint64_t> e((size_t)lob_idx_ents(), 0);
    Store *s = local_lob_store(lob_pos_gsto(sec));
    if (!s || loblet_get_lob_idx(s, lob_pos_base(sec), 0, e.data(), (int)e.size()) != 0) bad_ = true;
    return cache_[sec] = std::move(e);
  }
  bool bad() const { return bad_; }

 private:
  std::map<uint64_t, std::vector<uint64_t>> cache_;
  bool bad_ = false;
};

// Every section the object owns: its units 0 .. units - 1 through the
// index, then the index sections (the single one, the roots and every
// section a root lists). An empty unit entry is a 0 in the list.
std::vector<uint64_t> sections_of(const LobCtl &c, bool *bad) {
  IdxReader rd;
  uint64_t e = (uint64_t)lob_idx_ents();
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < c.units; ++i) {
    // j is the unit's number within its level: the capacity of each level it passes is subtracted,
    // and p ends as the unit's position or 0.
    uint64_t j = i, p = 0;
    if (j < LOB_DIRECT) {
      p = c.direct[j];
    } else if ((j -= LOB_DIRECT) < e) {
      p = c.idx1 ? rd.of(c.idx1)[j] : 0;
    } else if ((j -= e) < e * e) {
      // One root entry covers e units. If e were 100, j = 250 would be entry 50 of the section
      // that root entry 2 names.
      uint64_t s = c.idx2 ? rd.of(c.idx2)[j / e] : 0;
      p = s ? rd.of(s)[j % e] : 0;
    } else {
      j -= e * e;
      // Three steps of the same kind: if e were 100, j = 12345 would go through root entry 1,
      // middle entry 23 and last entry 45.
      uint64_t r = c.idx3 ? rd.of(c.idx3)[j / (e * e)] : 0;
      uint64_t s = r ? rd.of(r)[(j % (e * e)) / e] : 0;
      p = s ? rd.of(s)[j % e] : 0;
    }
    out.push_back(lob_pos_base(p));
  }
  // Unused entries of a root are skipped here, whereas a unit below c.units without a position
  // stays in the list as 0 and becomes a finding.
  auto listed = [&](uint64_t root) {
    for (uint64_t x : rd.of(root))
      if (x) out.push_back(lob_pos_base(x));
  };
  if (c.idx1) out.push_back(c.idx1);
  if (c.idx2) {
    out.push_back(c.idx2);
    listed(c.idx2);
  }
  if (c.idx3) {
    out.push_back(c.idx3);
    for (uint64_t r : rd.of(c.idx3))
      if (r) {
        out.push_back(lob_pos_base(r));
        listed(r);
      }
  }
  *bad = rd.bad();
  return out;
}

// --- The book -------------------------------------------------------------

struct Op {
  // The meaning of a, b and c depends on k. C has length and stamp, W has offset, count and stamp,
  // T has the new length in a, and X uses the id alone.
  char k;
  uint64_t id;
  uint64_t a = 0, b = 0, c = 0;
};

// doomed comes from the B line, ended from E, acked from A and zed from Z. With neither acked nor
// zed the outcome is open, and verify_lobs decides it from the witness.
struct Batch {
  int t = -1;
  uint64_t seq = 0;
  bool doomed = false, ended = false, acked = false, zed = false;
  std::vector<Op> ops;
};

struct Book {
  uint32_t gsto = 0;
  std::vector<uint64_t> witness;
  std::vector<Batch> batches;
  // Holds indexes because batches grows while the book is read; a pointer from find is good only
  // until the next batch is added.
  std::map<std::pair<int, uint64_t>, size_t> at;
  Batch *find(int t, uint64_t seq) {
    auto it = at.find({t, seq});
    return it == at.end() ? nullptr : &batches[it->second];
  }
};

Book lob_load_book() {
  Book bk;
  const char *f = getenv("ZAMO_TORTURE_ACKS");
  if (!f || !*f) return bk;
  std::ifstream in(f, std::ios::binary);
  for (std::string ln; std::getline(in, ln);) {
    char k = 0;
    int t = -1;
    uint64_t seq = 0;
    int used = 0;
    if (ln.rfind("LOB G ", 0) == 0) {
      std::istringstream g(ln.substr(6));
      g >> bk.gsto;
      bk.witness.clear();
      for (uint64_t w; g >> w;) bk.witness.push_back(w);
      continue;
    }
    // used receives the length of the parsed prefix, so rest starts right behind the sequence
    // number. "LOB STORES 5" gives a letter but no thread number and is skipped.
    if (sscanf(ln.c_str(), "LOB %c %d %" SCNu64 "%n", &k, &t, &seq, &used) < 3 || t < 0) continue;
    const char *rest = ln.c_str() + used;
    if (k == 'B') {
      Batch b;
      b.t = t;
      b.seq = seq;
      b.doomed = strstr(rest, "d") != nullptr;
      bk.at[{t, seq}] = bk.batches.size();
      bk.batches.push_back(b);
      continue;
    }
    Batch *b = bk.find(t, seq);
    if (!b) continue;
    Op op{k, 0};
    switch (k) {
      case 'E': b->ended = true; break;
      case 'A': b->acked = true; break;
      case 'Z': b->zed = true; break;
      case 'C':
        // An operation counts only when all its numbers parse. E is the last line of a batch's
        // text, so a batch whose text was cut off also lacks its E.
        if (sscanf(rest, "%" SCNu64 " %" SCNu64 " %" SCNu64, &op.id, &op.a, &op.b) == 3) b->ops.push_back(op);
        break;
      case 'W':
        if (sscanf(rest, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64, &op.id, &op.a, &op.b, &op.c) == 4)
          b->ops.push_back(op);
        break;
      case 'T':
        if (sscanf(rest, "%" SCNu64 " %" SCNu64, &op.id, &op.a) == 2) b->ops.push_back(op);
        break;
      case 'X':
        if (sscanf(rest, "%" SCNu64, &op.id) == 1) b->ops.push_back(op);
        break;
      default: break;
    }
  }
  return bk;
}

std::string lob_line(char k, int t, uint64_t seq, const std::string &rest = "") {
  char buf[64];
  snprintf(buf, sizeof buf, "LOB %c %d %" PRIu64, k, t, seq);
  return std::string(buf) + (rest.empty() ? "" : " " + rest) + "\n";
}

std::string nums(std::initializer_list<uint64_t> v) {
  std::string s;
  for (uint64_t x : v) s += (s.empty() ? "" : " ") + std::to_string(x);
  return s;
}

// --- The verify -------------------------------------------------------------

// The objects live after recovery, by thread; handed to the workers.
struct Verified {
  std::map<int, std::map<uint64_t, Obj>> objs;
};

// Reads the number that lob_batch wrote as 16 hex digits. A short read gives 0, and since batch
// numbers start above 0, no unacknowledged batch of that thread then passes as committed.
uint64_t read_witness(uint64_t id, VerifyFails &f) {
  char buf[LOB_WITNESS_LEN + 1] = {};
  int n = read_lob((int64_t)id, 0, buf, LOB_WITNESS_LEN);
  if (n != LOB_WITNESS_LEN) {
    f.add("witness %" PRIu64 " reads %d bytes", id, n);
    return 0;
  }
  return strtoull(buf, nullptr, 16);
}

// The bitmap of every store of the chain: the sections marked in use.
std::set<uint64_t> chain_in_use(uint32_t head, VerifyFails &f, int *stores) {
  std::set<uint64_t> used;
  int n = lob_blks();
  uint32_t g = head;
  // The limit on the count ends the walk if the chain loops.
  for (*stores = 0; g != 0 && *stores < 100000; ++*stores) {
    Store *s = local_lob_store(g);
    if (!s || store_type(s) != LOB_STORE) {
      f.add("gstore %" PRIu32 " of the chain has no local LOB store", g);
      break;
    }
    BuffHandle h(lock_store_buff(s, 0, 1), 1, false);
    const Block *b = h.blk();
    uint32_t total = blk_get<uint32_t>(b, 12), fr = blk_get<uint32_t>(b, 16), clear = 0;
    // Block 0 carries the bitmap and the counters, and each of the other n - 1 blocks holds four
    // sections, hence 4 * n - 4.
    if (total != (uint32_t)(4 * n - 4)) f.add("store %u: %u data sections, not %d", s->store_no, total, 4 * n - 4);
    for (int i = 0; i < n / 2; ++i) {
      uint8_t byte = blk_get<uint8_t>(b, 20 + i);
      for (int j = 0; j < 8; ++j) {
        // A byte describes two blocks, the low half the first of them. Byte 3, bit 6 is block 8,
        // section 2. For even n the last byte's high half falls on block n, which does not exist,
        // and its bits must be set.
        int blk = 2 * i + 1 + (j >= 4 ? 1 : 0);
        bool set = (byte >> j) & 1;
        if (blk >= n) {
          if (!set) f.add("store %u: the half byte past the chunk is clear", s->store_no);
          continue;
        }
        if (set)
          used.insert(lob_pos(g, blk, j & 3, 0));
        else
          ++clear;
      }
    }
    if (clear != fr) f.add("store %u: free count %u, %u sections clear", s->store_no, fr, clear);
    // Lets go of this store's block before asking for the next store.
    h.reset();
    g = get_next_gstore(g);
  }
  return used;
}

Verified verify_lobs(Book &bk) {
  Verified out;
  VerifyFails f("LOB VERIFY FAIL");
  std::string booked;
  size_t live_n = 0, in_use = 0;
  uint64_t bytes = 0;
  TransCtl *tr = sto_thd(curr_thd)->curr_trans;
  init_trans(tr, false);
  try {
    if (bk.gsto == 0) {
      clean_trans(tr);
      print_text("LOB VERIFY OK no chain yet\nLOB VERIFY DONE\n");
      return out;
    }
    std::vector<uint64_t> w;
    for (uint64_t id : bk.witness) w.push_back(read_witness(id, f));
    // Which batches committed; the model of what they left.
    std::map<uint64_t, Obj> live;
    std::map<int, std::set<uint64_t>> complete;
    for (Batch &b : bk.batches) {
      if (b.t >= (int)w.size()) continue;
      uint64_t wt = w[(size_t)b.t];
      // An unacknowledged batch committed if its text was complete, it was not to be rolled back,
      // and the thread's witness has reached its number. With the witness at 3, an ended batch 3
      // without an A counts as committed; with the witness still at 2 it does not. The round in
      // the upper half of seq keeps the order across rounds.
      bool committed = b.acked || (!b.doomed && b.ended && !b.zed && b.seq <= wt);
      if (b.acked && (b.doomed || b.seq > wt))
        f.add("thread %d: acknowledged batch %" PRIu64 " lost (witness %" PRIu64 ")", b.t, b.seq, wt);
      if (!b.doomed && b.ended && !b.zed) complete[b.t].insert(b.seq);
      // The decision is booked at once because it can be made only now. Later batches raise the
      // witness past this number, and a lost batch would then look committed to the next verify.
      if (!b.acked && !b.zed) {
        booked += lob_line(committed ? 'A' : 'Z', b.t, b.seq);
        if (committed) b.acked = true; else b.zed = true;
      }
      if (!committed) continue;
      for (const Op &op : b.ops) {
        auto it = live.find(op.id);
        if (op.k == 'C') {
          // An id may return once an X has erased it; a second C while the object is live is a
          // finding.
          if (it != live.end()) f.add("object %" PRIu64 " made twice", op.id);
          Obj &o = live[op.id];
          o = Obj{};
          o.t = b.t;
          o.write(0, op.a, op.b);
          continue;
        }
        if (it == live.end()) {
          f.add("batch %" PRIu64 " changes object %" PRIu64 " that is not live", b.seq, op.id);
          continue;
        }
        if (op.k == 'W') it->second.write(op.a, op.b, op.c);
        if (op.k == 'T') it->second.trunc((uint32_t)op.a);
        if (op.k == 'X') live.erase(it);
      }
    }
    for (size_t t = 0; t < w.size(); ++t)
      if (w[t] != 0 && !complete[(int)t].count(w[t]))
        f.add("thread %zu: witness %" PRIu64 " names no batch that may have committed", t, w[t]);
    // 1. Content, length and units.
    std::map<uint64_t, uint64_t> owner;  // section -> object
    auto own = [&](uint64_t id, const LobCtl &c) {
      bool bad = false;
      std::vector<uint64_t> secs = sections_of(c, &bad);
      if (bad) f.add("object %" PRIu64 ": an index section cannot be read", id);
      for (size_t i = 0; i < secs.size(); ++i) {
        if (secs[i] == 0) {
          f.add("object %" PRIu64 ": unit %zu has no position", id, i);
          continue;
        }
        // emplace keeps the first owner, so the finding can name both objects. A section listed
        // twice by one object shows up with the same id on both sides.
        auto [it, fresh] = owner.emplace(secs[i], id);
        if (!fresh)
          f.add("section %" PRIx64 " owned by objects %" PRIu64 " and %" PRIu64, secs[i], it->second, id);
      }
    };
    // The witnesses occupy sections too; without claiming them here, the bitmap check would count
    // those as belonging to no object.
    for (uint64_t id : bk.witness) {
      LobCtl c;
      open_lob(c, (int64_t)id, false);
      own(id, c);
    }
    for (auto &[id, o] : live) {
      LobCtl c;
      open_lob(c, (int64_t)id, false);
      if (c.direct[0] != id) {
        f.add("object %" PRIu64 " of thread %d: its record names %" PRIu64, id, o.t, (uint64_t)c.direct[0]);
        // Such an object is neither claimed in owner nor handed to a worker, so the sections it
        // was to hold may turn up again as strays.
        continue;
      }
      if (c.length != o.len) f.add("object %" PRIu64 ": length %u, acknowledged %u", id, c.length, o.len);
      // Measured against the longest length, not the present one, as truncation leaves the units
      // in place.
      if (c.units != lob_units_for(o.maxlen))
        f.add("object %" PRIu64 ": %u units, %u for its longest length %u", id, c.units, lob_units_for(o.maxlen),
              o.maxlen);
      std::string got(c.length, '\0');
      int n = read_lob(c, 0, got.data(), (int)got.size());
      got.resize((size_t)std::max(n, 0));
      if (got != o.bytes()) f.add("object %" PRIu64 " of thread %d: bytes differ (length %u)", id, o.t, o.len);
      own(id, c);
      bytes += o.len;
      out.objs[o.t][id] = o;
    }
    live_n = live.size();
    // 2-4. The bitmaps against the owners.
    int stores = 0;
    std::set<uint64_t> used = chain_in_use(bk.gsto, f, &stores);
    in_use = used.size();
    for (auto &[sec, id] : owner)
      if (!used.count(sec)) f.add("section %" PRIx64 " of object %" PRIu64 " is marked free", sec, id);
    size_t stray = 0;
    uint64_t first_stray = 0;
    // The opposite direction to the loop before: sections marked in use that no object claims,
    // such as space a deletion failed to give back. Just the first is named, the rest are counted.
    for (uint64_t sec : used) {
      if (owner.count(sec)) continue;
      if (stray++ == 0) first_stray = sec;
    }
    if (stray) f.add("%zu sections in use belong to no object (first %" PRIx64 ")", stray, first_stray);
    booked += "LOB STORES " + std::to_string(stores) + "\n";
  } catch (ZMEx &e) {
    f.add("error %d %s", e.no, curr_thd ? curr_thd->err_msg : "");
  }
  clean_trans(tr);
  // Runs after an error too, so outcomes decided before it still reach the book.
  print_text(booked);
  f.print_rest();
  if (f.n == 0) {
    char b[200];
    snprintf(b, sizeof b, "LOB VERIFY OK %zu objects, %" PRIu64 " bytes, %zu sections in use\n", live_n, bytes,
             in_use);
    print_text(b);
  }
  print_text("LOB VERIFY DONE\n");
  return out;
}

// --- Kill points ------------------------------------------------------------

// ZAMO_TORTURE_LOB_KILL (lob_load.h): the node ends itself in the first
// committing batch that deletes an object. The statement-end callback
// that arms the kill is registered next to the deletion's own so that the
// kill lands between the deletion's two steps of the commit: armed before
// it, the kill runs first after the commit record (before the sections
// are freed); armed after it, it runs last before the commit record
// (after the sections are logged).
enum class LobKill { NONE, AFTER_COMMIT, BEFORE_COMMIT };
LobKill lob_kill_mode = LobKill::NONE;  // set before the workers start
// Set once per process, so a single batch carries the kill even when several threads delete at the
// same time.
std::atomic<bool> lob_kill_armed{false};

void lob_kill_now(void *what, bool) {
  // Whatever the deletion logged so far is on disk.
  flush_redo_log(0);
  print_text(std::string("LOB KILLED ") + (const char *)what + "\n");
  raise(SIGKILL);
}

void arm_lob_kill(void *, bool) {
  if (lob_kill_mode == LobKill::AFTER_COMMIT)
    on_trans_committed(lob_kill_now, (void *)"AFTER COMMIT");
  else
    on_trans_committing(lob_kill_now, (void *)"BEFORE COMMIT");
}

bool lob_kill_arms(bool doomed) {
  // The order of the tests matters: exchange sets the flag, so a doomed batch must be turned away
  // before it or it would use up the one chance.
  return !doomed && lob_kill_mode != LobKill::NONE && !lob_kill_armed.exchange(true);
}

// --- The load ----------------------------------------------------------------

// The first start: the chain and the witnesses, durable before the load.
bool make_chain(Book &bk, int threads) {
  TransCtl *tr = sto_thd(curr_thd)->curr_trans;
  try {
    bk.gsto = create_gstore(LOB_CHAIN_KEY, 1, LOB_STORE, 0, 0);
    init_trans(tr, false);
    std::string line = "LOB G " + std::to_string(bk.gsto);
    // Sixteen zeros read back as 0, the witness value for a thread without a committed batch.
    std::string zero(LOB_WITNESS_LEN, '0');
    for (int t = 0; t < threads; ++t) {
      LobCtl c;
      create_lob(c, bk.gsto, zero.data(), LOB_WITNESS_LEN, 0);
      bk.witness.push_back(c.direct[0]);
      line += " " + std::to_string(c.direct[0]);
    }
    commit_trans(tr);
    // Chain and witnesses must be on disk before the G line, because the next start takes both
    // from it and does not make them again.
    flush_redo_log(0);
    print_text(line + "\n");
    return true;
  } catch (ZMEx &e) {
    print_error("lob setup", e);
    try {
      if (tr->tid) abort_trans(tr);
    } catch (ZMEx &) {
    }
    return false;
  }
}

// objs is the state after the last committed batch. run_lob_load fills the first six members by
// position, so their order matters. made also counts creations that were rolled back.
struct LobWorker {
  int t;
  uint64_t round;
  uint32_t gsto;
  uint64_t witness;
  std::mt19937_64 rng;
  std::map<uint64_t, Obj> objs;
  uint32_t next_n = 1;
  int made = 0;
};

// In percent: 8 empty, 22 below 1910 bytes, 10 from the edge list, 30 from 2000 to 21999, 20 from
// 20000 to 99999, 6 from 100000 to 499999, and 4 from 262 * u - 120 upwards. Most edge sizes come
// in pairs one byte apart, so that both sides of a boundary are made.
uint32_t pick_size(LobWorker &w) {
  const uint32_t u = (uint32_t)lob_data_room();
  if (w.round == 0 && w.t == 0 && w.made == 0) return 262 * u - 120;  // the double root, at once
  uint64_t r = w.rng() % 100;
  if (r < 8) return 0;
  if (r < 30) return (uint32_t)(w.rng() % 1910);
  if (r < 40) {
    const uint32_t edges[] = {1909, 1910, 2 * u - 120, 2 * u - 119, 8 * u - 120, 8 * u - 119, 9 * u - 120, 262 * u - 120};
    return edges[w.rng() % 8];
  }
  if (r < 70) return 2000 + (uint32_t)(w.rng() % 20000);
  if (r < 90) return 20000 + (uint32_t)(w.rng() % 80000);
  if (r < 96) return 100000 + (uint32_t)(w.rng() % 400000);
  return 262 * u - 120 + (uint32_t)(w.rng() % 100000);
}

uint64_t live_bytes(const std::map<uint64_t, Obj> &m) {
  uint64_t n = 0;
  for (auto &[id, o] : m) n += o.len;
  return n;
}

void lob_batch(LobWorker &w, TransCtl *tr) {
  // The number is used up before anything can fail, so a batch that throws does not share it with
  // the next one.
  uint64_t seq = w.round << 32 | w.next_n++;
  bool doomed = w.rng() % 8 == 0;
  init_trans(tr, false);
  std::string text = lob_line('B', w.t, seq, doomed ? "d" : "c");
  // Operations change this copy. w.objs is replaced only after the commit, so a rollback or an
  // exception leaves the worker's model as it was.
  std::map<uint64_t, Obj> objs = w.objs;
  // Deleted objects stay in objs until the commit, which is when they go from the store. This set
  // keeps later operations of the batch from picking them, though their bytes still count towards
  // the cap.
  std::set<uint64_t> gone;
  int nops = 1 + (int)(w.rng() % 4);
  for (int i = 0; i < nops; ++i) {
    // A batch has at most four operations, so a factor of 16 keeps stamps distinct: the third
    // operation of batch 5 gets 5 * 16 + 2 = 82.
    uint64_t stamp = seq * 16 + (uint64_t)i;
    std::vector<uint64_t> ids;
    for (auto &[id, o] : objs)
      if (!gone.count(id)) ids.push_back(id);
    uint64_t dice = w.rng() % 100;
    bool full = live_bytes(objs) > LOB_LIVE_CAP;
    if (ids.size() < 3 || (!full && dice < 30)) {
      uint32_t len = pick_size(w);
      std::string v = stamped(stamp, 0, len);
      LobCtl c;
      create_lob(c, w.gsto, v.data(), (int)len, 0);
      uint64_t id = c.direct[0];
      ++w.made;
      Obj &o = objs[id];
      o = Obj{};
      o.t = w.t;
      o.write(0, len, stamp);
      text += lob_line('C', w.t, seq, nums({id, len, stamp}));
      continue;
    }
    uint64_t id = ids[w.rng() % ids.size()];
    Obj &o = objs[id];
    // One dice decides everything. Below the cap, 0 to 29 creates, 30 to 44 deletes, 45 to 59
    // truncates, 60 to 79 writes inside and 80 to 99 appends. Above it, 0 to 59 deletes and
    // truncation drops out. An empty object drawn for truncation is written to instead.
    if (full ? dice < 60 : dice < 45) {
      // Deleted at commit.
      text += lob_line('X', w.t, seq, nums({id}));
      bool arm = lob_kill_arms(doomed);
      if (arm && lob_kill_mode == LobKill::AFTER_COMMIT) on_cmd_ok(arm_lob_kill, nullptr);
      try_delete_lob_id((int64_t)id);
      if (arm && lob_kill_mode == LobKill::BEFORE_COMMIT) on_cmd_ok(arm_lob_kill, nullptr);
      gone.insert(id);
      continue;
    }
    LobCtl c;
    open_lob(c, (int64_t)id, true);
    if (c.length != o.len) {
      char b[160];
      snprintf(b, sizeof b, "WORK ERROR lob%d object %" PRIu64 " length %u, acknowledged %u\n", w.t, id, c.length,
               o.len);
      print_text(b);
    }
    if (dice < 60 && o.len > 0) {
      uint32_t n = (uint32_t)(w.rng() % (o.len + 1));
      trunc_lob(c, n, 0);
      o.trunc(n);
      text += lob_line('T', w.t, seq, nums({id, n}));
      continue;
    }
    uint64_t off, n;
    if (dice < 80) {
      // The offset may equal the length but not exceed it, so a write never leaves a gap that the
      // model would have to fill.
      off = w.rng() % (o.len + 1);
      n = 1 + w.rng() % 6000;
    } else {
      // Growing at the end, now and then by many units.
      off = o.len;
      n = w.rng() % 3 == 0 ? 20000 + w.rng() % 60000 : 1 + w.rng() % 3000;
    }
    // Writes stop at the size limit: offset 699000 with n = 5000 is cut to 1000. At or past the
    // limit one byte is still written, so n is never 0.
    if (off + n > LOB_MAX_OBJ) n = off < LOB_MAX_OBJ ? LOB_MAX_OBJ - off : 1;
    std::string v = stamped(stamp, off, n);
    write_lob(c, (uint32_t)off, v.data(), (int)n, 0);
    trunc_lob(c, c.length, 0);
    o.write(off, n, stamp);
    text += lob_line('W', w.t, seq, nums({id, off, n, stamp}));
  }
  // The witness: the batch's number, written with undo.
  char wb[LOB_WITNESS_LEN + 1];
  snprintf(wb, sizeof wb, "%016" PRIx64, seq);
  LobCtl wc;
  open_lob(wc, (int64_t)w.witness, true);
  write_lob(wc, 0, wb, LOB_WITNESS_LEN, 0);
  text += lob_line('E', w.t, seq);
  // The text has to be out before the commit. If the node died after a commit with nothing
  // printed, the verify would meet changes it has no operations for.
  print_text(text);
  if (doomed) {
    usleep((useconds_t)(w.rng() % 3000));
    rollback_trans(tr);
    commit_trans(tr);
    print_text(lob_line('Z', w.t, seq));
    return;
  }
  // Some stay open a while: kills find them so.
  if (w.rng() % 4 == 0) usleep((useconds_t)(w.rng() % 20000));
  commit_trans(tr);
  flush_redo_log(0);
  print_text(lob_line('A', w.t, seq));
  // From here on the batch is final: deleted objects leave the copy, and the copy becomes the
  // worker's state.
  for (uint64_t id : gone) objs.erase(id);
  w.objs.swap(objs);
}

void lob_worker_main(LobWorker *w) {
  {
    NodeThd nt;
    char who[16];
    snprintf(who, sizeof who, "lob%d", w->t);
    run_trans_loop(nt, who, lob_stopping, [w, &nt](TransCtl *tr) {
      // Computed just as lob_batch will do it, before next_n moves on, so that the Z line below
      // names the batch that failed.
      uint64_t seq = w->round << 32 | w->next_n;
      try {
        lob_batch(*w, tr);
      } catch (ZMEx &) {
        // Taken back here, so that the book learns it before the next
        // batch of the thread can commit.
        nt.release_held();
        try {
          if (tr->tid) abort_trans(tr);
        } catch (ZMEx &) {
          nt.release_held();
          if (tr->tid) clean_trans(tr);
        }
        print_text(lob_line('Z', w->t, seq));
        // Passed on so that run_trans_loop learns of the failure as well.
        throw;
      }
    });
  }
  // The thread owns its worker. The inner block ends first, so the loop and its thread record are
  // gone before the worker is freed.
  delete w;
}

}  // namespace

// p >> 3 picks an eight-byte word and p & 7 the byte in it: p = 13 is byte 5 of word 1, a shift by
// 40. Every byte can be computed alone and comes out the same after a restart, which the verify
// relies on.
uint8_t lob_byte(uint64_t s, uint64_t p) {
  uint64_t x = (s * 0x9E3779B97F4A7C15ull) ^ ((p >> 3) * 0xBF58476D1CE4E5B9ull);
  x ^= x >> 31;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 29;
  return (uint8_t)(x >> ((p & 7) * 8));
}

void run_lob_load(uint64_t round) {
  int threads = (int)env_num("ZAMO_TORTURE_LOB", -1);
  if (threads < 0) return;
  const char *kill = getenv("ZAMO_TORTURE_LOB_KILL");
  if (kill && strcmp(kill, "after_commit") == 0) lob_kill_mode = LobKill::AFTER_COMMIT;
  if (kill && strcmp(kill, "before_commit") == 0) lob_kill_mode = LobKill::BEFORE_COMMIT;
  Book bk = lob_load_book();
  // With 0 threads no chain is made; the verify then reports that there is none yet.
  if (bk.gsto == 0 && threads > 0 && !make_chain(bk, threads)) {
    print_text("LOB VERIFY FAIL no chain could be made\nLOB VERIFY DONE\n");
    return;
  }
  Verified v = verify_lobs(bk);
  if (threads == 0) return;
  uint64_t seed = (uint64_t)env_num("ZAMO_TORTURE_SEED", 1);
  // Each worker needs its own witness, and their count was fixed when the chain was made: a chain
  // made for 4 threads runs 4, even if 8 are asked for now.
  threads = std::min(threads, (int)bk.witness.size());
  for (int t = 0; t < threads; ++t) {
    auto *w = new LobWorker{t, round, bk.gsto, bk.witness[(size_t)t], std::mt19937_64(seed * 6151 + (uint64_t)t),
                            std::move(v.objs[t])};
    std::thread(lob_worker_main, w).detach();
  }
  std::thread(run_chkpt_loop, "lobchkpt", LOB_CHKPT_MS, seed + 131, lob_stopping).detach();
}

}  // namespace torture

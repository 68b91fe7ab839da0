// The sections of deleted large objects: logged before the commit record
// of the deleting transaction (kind 96), freed after it and marked done
// (kind 97), and the recovery's table of the records a crash left without
// their mark. See loblet.h.
#include <bit>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "base/err.h"
#include "storage/lob/lob_int.h"
#include "storage/log/xdispatch.h"
#include "storage/redo_if.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

constexpr int FREE_HEAD = 32;
constexpr uint32_t FREE_ALL = 0xFFFFFFFFu;

uint32_t sec_no(uint64_t p) { return (uint32_t)(uint16_t)lob_pos_blk(p) * 4 + (uint32_t)lob_pos_sec(p); }

struct FreeRec {
  uint64_t tid;
  uint32_t store, gsto, runs, secs;
  explicit FreeRec(const uint8_t *r)
      : tid(redo_get<uint64_t>(r, 8)),
        store(redo_get<uint32_t>(r, 16)),
        gsto(redo_get<uint32_t>(r, 20)),
        runs(redo_get<uint32_t>(r, 24)),
        secs(redo_get<uint32_t>(r, 28)) {}
  uint32_t run_first(const uint8_t *r, uint32_t i) const { return redo_get<uint32_t>(r, FREE_HEAD + 8 * (int)i); }
  uint32_t run_len(const uint8_t *r, uint32_t i) const { return redo_get<uint32_t>(r, FREE_HEAD + 8 * (int)i + 4); }
  bool sane() const { return runs > 0 && runs <= (uint32_t)LOB_FREE_SECS && secs <= (uint32_t)LOB_FREE_SECS; }
};

uint64_t reg_freed(uint64_t tid, uint32_t store, uint32_t first) {
  RedoBody r(XK_LOB_FREED, XLOB_FREED_LEN);
  r.put<uint64_t>(8, tid);
  r.put<uint32_t>(16, store);
  r.put<uint32_t>(20, first);
  return r.reg();
}

// The kind-96 records the replay met without their mark, by transaction,
// store and first section. Only the start-up thread uses it.
using PendKey = std::tuple<uint64_t, uint32_t, uint32_t>;
std::map<PendKey, std::vector<uint8_t>> pending;

bool redo_lob_free(const uint8_t *rec) {
  FreeRec f(rec);
  if (!f.sane()) return false;
  const uint8_t *end = rec + lob_free_rec_len(rec);
  pending[{f.tid, f.store, f.run_first(rec, 0)}] = std::vector<uint8_t>(rec, end);
  return true;
}

// The undo items 114 (transaction, previous undo position, store, first
// position, count) a roll-back gave back before the crash: kind 98 met by
// the replay. Filled by the replay and emptied with the recovery's tables,
// in the start-up thread; read by every roll-back, none of which runs
// beside it (one at run time finds it empty).
using UndoneKey = std::tuple<uint64_t, int64_t, uint32_t, uint64_t, int32_t>;
std::set<UndoneKey> given_back;

bool redo_lob_given_back(const uint8_t *rec) {
  given_back.insert({redo_get<uint64_t>(rec, 8), redo_get<int64_t>(rec, 16), redo_get<uint32_t>(rec, 24),
                     redo_get<uint64_t>(rec, 32), redo_get<int32_t>(rec, 28)});
  return true;
}

bool redo_lob_freed(const uint8_t *rec) {
  uint64_t tid = redo_get<uint64_t>(rec, 8);
  uint32_t store = redo_get<uint32_t>(rec, 16), first = redo_get<uint32_t>(rec, 20);
  if (store != FREE_ALL) {
    pending.erase({tid, store, first});
    return true;
  }
  pending.erase(pending.lower_bound({tid, 0, 0}), pending.upper_bound({tid, FREE_ALL, FREE_ALL}));
  return true;
}

}  // namespace

int lob_free_rec_len(const uint8_t *rec) { return FREE_HEAD + 8 * (int)redo_get<uint32_t>(rec, 24); }

std::vector<uint8_t *> lob_free_records(uint64_t tid, const Store *s, const std::vector<uint64_t> &secs,
                                        MemCtx *mem) {
  std::vector<uint8_t *> out;
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (size_t i = 0; i < secs.size();) {
    runs.clear();
    uint32_t n = 0;
    for (; i < secs.size() && n < (uint32_t)LOB_FREE_SECS; ++i, ++n) {
      uint32_t o = sec_no(secs[i]);
      if (!runs.empty() && runs.back().first + runs.back().second == o)
        ++runs.back().second;
      else
        runs.emplace_back(o, 1);
    }
    uint32_t len = FREE_HEAD + 8 * (uint32_t)runs.size();
    auto *b = (uint8_t *)mc_alloc0(mem, len);
    redo_set_kind(b, XK_LOB_FREE);
    redo_put<uint64_t>(b, 8, tid);
    redo_put<uint32_t>(b, 16, s->store_no);
    redo_put<uint32_t>(b, 20, s->gsto_no);
    redo_put<uint32_t>(b, 24, (uint32_t)runs.size());
    redo_put<uint32_t>(b, 28, n);
    for (size_t r = 0; r < runs.size(); ++r) {
      redo_put<uint32_t>(b, FREE_HEAD + 8 * (int)r, runs[r].first);
      redo_put<uint32_t>(b, FREE_HEAD + 8 * (int)r + 4, runs[r].second);
    }
    out.push_back(b);
  }
  return out;
}

void lob_log_free(uint8_t *rec) {
  // A temporary store is never recovered: nothing to log.
  if (redo_get<uint32_t>(rec, 16) >= TMP_STORE_BASE) return;
  sto_reg_redo(rec, (uint16_t)lob_free_rec_len(rec));
}

void lob_log_free_cancel(uint64_t tid) { reg_freed(tid, FREE_ALL, 0); }

int lob_free_logged(const uint8_t *rec, bool recovering) {
  FreeRec f(rec);
  if (!f.sane()) return 0;
  Store *s = get_store(f.store);
  if (!s || s->gsto_no != f.gsto) return 0;
  if (const int t = latched_store_type(s); t != LOB_STORE && t != LOB_TMP_STORE) return 0;
  int st = heap_store_state(s);
  if (st == STO_FREE || st == STO_DROPPED) return 0;
  // The start-up thread is alone: no lock manager lock to wait for.
  std::optional<HeapLock> ins;
  if (!recovering) ins.emplace(LOCK_KIND_STORE_INS | s->store_no, LOCK_IX, false);
  if (!lob_is_major(s)) return LOB_NOT_MAJOR;
  const int blks = lob_blks();
  BuffHandle b(lock_store_buff(s, 0, 2), 1, true);
  auto flush = [&](int idx, uint8_t bits) {
    uint8_t old = blk_bytes(b.blk())[LOB_BMP_BITS + idx];
    if (!(old & bits)) return;
    uint32_t fr = blk_get<uint32_t>(b.blk(), LOB_BMP_FREE) + (uint32_t)std::popcount((unsigned)(old & bits));
    lob_put_bmp_byte(s, b.get(), idx, (uint8_t)(old & ~bits), fr, true);
  };
  int idx = -1;
  uint8_t bits = 0;
  for (uint32_t r = 0; r < f.runs; ++r) {
    uint32_t first = f.run_first(rec, r), n = f.run_len(rec, r);
    for (uint32_t o = first; o - first < n; ++o) {
      int blk = (int)(o / 4), sec = (int)(o % 4);
      if (blk < 1 || blk >= blks) continue;
      int i = (blk - 1) / 2;
      if (i != idx) {
        if (idx >= 0) flush(idx, bits);
        idx = i;
        bits = 0;
      }
      bits = (uint8_t)(bits | 1 << (sec + (blk % 2 == 0 ? 4 : 0)));
    }
  }
  if (idx >= 0) flush(idx, bits);
  // Marked before block 0 is let go: an allocation that takes a section
  // freed here locks it after, so its record follows the mark.
  if (!heap_is_temp(s)) reg_freed(f.tid, f.store, f.run_first(rec, 0));
  return 0;
}

std::vector<uint64_t> lob_pending_free_tids() {
  std::vector<uint64_t> out;
  for (auto &[k, rec] : pending)
    if (out.empty() || out.back() != std::get<0>(k)) out.push_back(std::get<0>(k));
  return out;
}

void finish_lob_frees(uint64_t tid) {
  auto from = pending.lower_bound({tid, 0, 0}), to = pending.upper_bound({tid, FREE_ALL, FREE_ALL});
  for (auto it = from; it != to; ++it) (void)lob_free_logged(it->second.data(), true);
  pending.erase(from, to);
}

void drop_lob_frees(uint64_t tid) {
  auto from = pending.lower_bound({tid, 0, 0}), to = pending.upper_bound({tid, FREE_ALL, FREE_ALL});
  if (from == to) return;
  lob_log_free_cancel(tid);
  pending.erase(from, to);
}

void lob_give_back(Store *s, const uint64_t *poss, int n, uint64_t tid, int64_t prev) {
  if (n <= 0) return;
  if (given_back.count({tid, prev, s->store_no, poss[0], n})) return;
  const int blks = lob_blks();
  BuffHandle b(lock_store_buff(s, 0, 2), 1, true);
  int i = 0;
  while (i < n) {
    // Consecutive positions of one bitmap byte: one change, one record.
    int idx = (lob_pos_blk(poss[i]) - 1) / 2;
    uint8_t bits = 0;
    for (; i < n && (lob_pos_blk(poss[i]) - 1) / 2 == idx; ++i) {
      int blk = lob_pos_blk(poss[i]);
      if (lob_pos_sec(poss[i]) > 3 || blk < 1 || blk >= blks) continue;
      bits = (uint8_t)(bits | 1 << (lob_pos_sec(poss[i]) + (blk % 2 == 0 ? 4 : 0)));
    }
    uint8_t old = blk_bytes(b.blk())[LOB_BMP_BITS + idx];
    if (!(old & bits)) continue;
    uint32_t fr = blk_get<uint32_t>(b.blk(), LOB_BMP_FREE) + (uint32_t)std::popcount((unsigned)(old & bits));
    lob_put_bmp_byte(s, b.get(), idx, (uint8_t)(old & ~bits), fr, true);
  }
  if (heap_is_temp(s)) return;
  RedoBody r(XK_LOB_GIVEN_BACK, XLOB_GIVEN_BACK_LEN);
  r.put<uint64_t>(8, tid);
  r.put<int64_t>(16, prev);
  r.put<uint32_t>(24, s->store_no);
  r.put<int32_t>(28, n);
  r.put<uint64_t>(32, poss[0]);
  r.reg();
}

void clear_lob_frees() {
  pending.clear();
  given_back.clear();
}

void init_lob_free_redo() {
  set_redo_handler(XK_LOB_FREE, redo_lob_free);
  set_redo_handler(XK_LOB_FREED, redo_lob_freed);
  set_redo_handler(XK_LOB_GIVEN_BACK, redo_lob_given_back);
}

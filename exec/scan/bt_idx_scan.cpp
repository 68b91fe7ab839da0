// BtIdxScan: key ranges to index positions to rows, group by group.
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/scan_rpc.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/parti/parti_prune.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/scan/bt_key.h"
#include "exec/scan/bt_pick.h"
#include "exec/stages/bt_scan_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/scan_calls.h"
#include "runtime/sys_state.h"
#include "base/mem_ctx.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/bt_search.h"
#include "storage/btree/btlet.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"

namespace {

constexpr int E_TAB_GONE = 1126;
constexpr int E_IDX_GONE = 1127;
// Lists up to this length are read from their front. The limit also keeps the count handed to
// bt_rand_start far above the 2 it needs.
constexpr int64_t kNoRandomUpTo = 1024;

// The index filter over the index row the range search stands on.
uint32_t rotl16(uint32_t x) { return x << 16 | x >> 16; }

// Keep-index-order collection: the index filter, then a copy of every
// index row it takes, in the order the search takes them.
struct KeepRows {
  IdxFilterArg *flt;  // null: no index filter
  MemCtx *mem;
  std::vector<const uint8_t *> *rows;
};

// Runs as the search's filter, so the return value decides whether the row's position is taken.
// One pointer is pushed per accepted row, because keep_entries pairs rows with positions by
// subscript.
bool keep_index_row(void *arg, const uint8_t *lrow) {
  auto *k = (KeepRows *)arg;
  if (k->flt && !bt_idx_row_passes(k->flt, lrow)) return false;
  int len = bt_lrow_len(lrow);
  // The copy belongs to the scan's ent_mem and lives until free_ents clears that context.
  auto *copy = (uint8_t *)mc_alloc(k->mem, (uint32_t)len);
  memcpy(copy, lrow, (size_t)len);
  k->rows->push_back(copy);
  return true;
}

// The partitions (or sub-partitions) of `count` that the merged ranges can
// touch, one flag each; all of them without ranges or without a scheme.
template <typename Clip>
std::vector<uint8_t> touched_slots(int32_t count, bool scheme, const PartiKeys &k, Clip clip) {
  if (!scheme || k.num <= 0) return std::vector<uint8_t>((size_t)count, 1);
  // The clip call fills a bitmap, which is then spread to one byte per slot. For a count of 10 the
  // map takes (10 + 7) / 8 = 2 bytes, and slot 9 is bit 1 of byte 1.
  std::vector<uint8_t> map((size_t)(count + 7) / 8, 0), out((size_t)count, 0);
  clip(k.lows, k.highs, k.num, map.data());
  for (int32_t i = 0; i < count; ++i) out[(size_t)i] = map[(size_t)i / 8] >> (i % 8) & 1;
  return out;
}

// Calls fn(lets, r) with the index pieces that range r of `s` picks, for
// each range in every partition and sub-partition the partition
// restraints of `scan` can touch. The caller holds the partition lock.
template <typename Fn>
void each_picked_btlets(TabScan *scan, char *frame, BtIdxScan::State *s, int mode, Fn fn) {
  Index *ix = s->idx;
  // An index without partitions or sub-partitions counts as having one, so the loops below still
  // run once.
  int pn = ix->parti_num > 0 ? ix->parti_num : 1, spn = ix->subparti_num > 0 ? ix->subparti_num : 1;
  PartiKeys pk{}, spk{};
  init_parti_keys(scan, frame, pk, spk);
  std::vector<uint8_t> parts = touched_slots(pn, ix->parti_type != 0, pk, [ix](auto... a) {
    clip_partitions(ix, a...);
  });
  std::vector<uint8_t> subs = touched_slots(spn, ix->parti_type != 0 && ix->subparti_type != 0, spk,
                                            [ix](auto... a) { clip_subpartitions(ix, a...); });
  for (int p = 0; p < pn; ++p) {
    if (!parts[(size_t)p]) continue;
    for (int sp = 0; sp < spn; ++sp) {
      if (!subs[(size_t)sp]) continue;
      // Ranges are the innermost loop, so one piece can reach fn several times, once for each
      // range that picks it. A caller that needs distinct pieces has to sort that out itself, as
      // run does.
      for (int32_t r = 0; r < s->key_num; ++r) {
        TabletTab lets;
        // Releases the piece list at the end of every round, also when pick_btlets or fn leaves by
        // an exception.
        struct Free {
          TabletTab &t;
          ~Free() { t.release(); }
        } free_lets{lets};
        // Partition and sub-partition make one flat number: with 4 sub-partitions each, partition
        // 2 and sub-partition 3 give 2 * 4 + 3 = 11.
        pick_btlets(ix, p * spn + sp, &s->lows[r], &s->highs[r], mode, lets);
        fn(lets, r);
      }
    }
  }
}

}  // namespace

int32_t bt_rand_start(int64_t count) {
  // Shared by every thread without a lock: interleaved updates only change
  // which start is drawn.
  std::atomic_ref<uint32_t> seed(rand_seed);
  uint32_t s1 = seed.load(std::memory_order_relaxed) * 1103515245u + 12345u;
  uint32_t s2 = s1 * 1103515245u + 12345u;
  seed.store(s2, std::memory_order_relaxed);
  uint32_t r = rotl16(s2) + rotl16(s1);
  // The result is never 0, since a rand_start of 0 means no random start. For a count of 1025 the
  // remainder is 0 to 1022 and the result 1 to 1023. A count of 2 would divide by zero.
  return (int32_t)(r % (uint32_t)(count - 2) + 1);
}

BtIdxScan::BtIdxScan(MemCtx *, Index *ix, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num,
                     IKey **sp_low, IKey **sp_high, int32_t sp_num, IKey **k_low, IKey **k_high, int32_t k_num,
                     Eval *ix_flt, Eval *flt, Eval *local_flt, bool for_upd, bool major, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, for_upd, !(for_upd || major)) {
  setup(ix, tgts, tgt_num, k_low, k_high, k_num, ix_flt, flt, local_flt, for_upd, major, step, side);
  set_parti_ranges(p_low, p_high, p_num, sp_low, sp_high, sp_num);
}

BtIdxScan::BtIdxScan(MemCtx *, Index *ix, Eval **tgts, int32_t tgt_num, IKey **k_low, IKey **k_high, int32_t k_num,
                     Eval *ix_flt, Eval *flt, Eval *local_flt, bool for_upd, bool major)
    : unit(tgts, tgt_num, flt, for_upd, !(for_upd || major)) {
  setup(ix, tgts, tgt_num, k_low, k_high, k_num, ix_flt, flt, local_flt, for_upd, major, 0, 0);
  // Makes init_scan_key pass no source character set, so key text goes into the search
  // unconverted.
  same_cs = true;
}

BtIdxScan::BtIdxScan(MemCtx *, int32_t db, int32_t tab, int32_t idx, Eval **tgts, int32_t tgt_num, IKey **p_low,
                     IKey **p_high, int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, IKey **k_low,
                     IKey **k_high, int32_t k_num, Eval *ix_flt, Eval *flt, Eval *local_flt, bool major,
                     uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, false, !major) {
  set_common(T_BtIdxScan, tgts, tgt_num, flt, step, side, sizeof(State));
  major_copy = major ? 1 : 0;
  plain_read = unit.plain_read = !major;
  // No record of this node yet: init opens table and index by the ids.
  db_id = db;
  tab_id = tab;
  idx_id = idx;
  local_filter = local_flt;
  range_num = k_num;
  lows = k_low;
  highs = k_high;
  idx_filter = ix_flt;
  // Only the first column of the first range is looked at. The counts are tested before the
  // bounds, so an empty range list or a bound without values is not read and leaves the flag 0.
  unbounded = k_num > 0 && k_low[0]->num > 0 && k_low[0]->vals()[0] == IKEY_BELOW && k_high[0]->num > 0 &&
              k_high[0]->vals()[0] == IKEY_ABOVE;
  set_parti_ranges(p_low, p_high, p_num, sp_low, sp_high, sp_num);
}

void BtIdxScan::setup(Index *ix, Eval **tgts, int32_t tgt_num, IKey **k_low, IKey **k_high, int32_t k_num,
                      Eval *ix_flt, Eval *flt, Eval *local_flt, bool for_upd, bool major, uint16_t step,
                      uint8_t side) {
  set_common(T_BtIdxScan, tgts, tgt_num, flt, step, side, sizeof(State));
  for_update = for_upd ? 1 : 0;
  major_copy = major ? 1 : 0;
  plain_read = unit.plain_read = !(for_upd || major);
  db_id = ix->db_id;
  tab_id = ix->table_id;
  idx_id = ix->index_id;
  // A temporary table's records belong to its session: found by ids then.
  if (ix->temp_type == TEMP_NONE) {
    // With both pointers set, init skips the lookup by ids. In the other branch they stay null,
    // which is what sends init to open_table.
    index = ix;
    table = ix->table;
  } else {
    temp_tab = 1;
  }
  local_filter = local_flt;
  range_num = k_num;
  lows = k_low;
  highs = k_high;
  idx_filter = ix_flt;
  unbounded = k_num > 0 && k_low[0]->num > 0 && k_low[0]->vals()[0] == IKEY_BELOW &&
              k_high[0]->num > 0 && k_high[0]->vals()[0] == IKEY_ABOVE;
}

void BtIdxScan::init(char *frame) {
  // Zeroing gives null key arrays, a null ent_mem and a key_num of 0, which the release helpers
  // rely on when the first begin calls them before anything was allocated.
  memset(frame + state_off, 0, sizeof(ScanHead) + sizeof(State));
  unit.init(frame);
  // The cells are the unit's own, borrowed here so that readers of this scan see the rows the unit
  // fetches. clean drops the pointer again.
  head(frame)->cells = unit.head(frame)->cells;
  State *s = st(frame);
  s->tab = table;
  s->idx = index;
  if (!s->tab) {
    // A temporary table: the running session's own, by its ids.
    s->tab = open_table(db_id, tab_id, LOCK_NONE);
    if (!s->tab) zm_raise(ERROR, E_TAB_GONE);
    // Empty slots in the index array are skipped. If no id matches, s->idx stays as it was and the
    // check below raises.
    for (int32_t i = 0; i < s->tab->idx_num; ++i)
      if (s->tab->indexes[i] && s->tab->indexes[i]->index_id == idx_id) s->idx = s->tab->indexes[i];
  }
  // Also covers an index pointer kept from construction: its id must still be the one recorded in
  // idx_id.
  if (!s->idx || s->idx->index_id != idx_id) zm_raise(ERROR, E_IDX_GONE);
}

// Bit 0 stands for a plain read, bit 1 for slow_modify on the table or the index. A plain read of
// a slow_modify table gives 3, a read for update without it 0. Picking pieces and GPos2LPos must
// get the same value, so collect_rowpos computes it once.
int BtIdxScan::copy_mode(const State *s) const {
  int mode = plain_read ? 1 : 0;
  if ((s->tab && s->tab->slow_modify) || (s->idx && s->idx->slow_modify)) mode |= 2;
  return mode;
}

// May be called repeatedly: the release leaves both arrays null, and key_num goes back to 0 with
// them.
void BtIdxScan::free_keys(State *s) {
  bt_release_ranges(s->lows, s->highs, s->key_num);
  s->key_num = 0;
}

void BtIdxScan::free_ents(State *s) {
  // The array lies inside ent_mem, so the pointer is dropped before the context goes. The unit may
  // hold the same pointer, which is why stop and clean reset its entries first.
  s->ents = nullptr;
  if (!s->ent_mem) return;
  s->ent_mem->clear(s->ent_mem);
  mc_free(mc_owner(s->ent_mem), s->ent_mem);
  s->ent_mem = nullptr;
}

void BtIdxScan::keep_entries(State *s, XVector1K &found, std::vector<const uint8_t *> &rows, RowPosTab &g) {
  struct Ent {
    int64_t pos;
    const uint8_t *row;
  };
  std::vector<Ent> v;
  v.reserve((size_t)found.size());
  // Positions of global store 0 name no row (GPos2LPos drops them too).
  for (int64_t i = 0; i < found.size(); ++i)
    if ((uint64_t)found[i] >> 32 != 0) v.push_back(Ent{found[i], (size_t)i < rows.size() ? rows[(size_t)i] : nullptr});
  const BtIdx *bt = s->idx->bt_idx;
  // Entries without a row never compare equal, so each forms a run of its own and is kept even if
  // its position repeats.
  auto same_key = [&](const Ent &a, const Ent &b) {
    return a.row && b.row && bt &&
           bt_key_cmp(bt_leaf_key(a.row), bt_leaf_key(b.row), bt->types, bt->def.field_num) == 0;
  };
  // Entries of one key lie together in index order: a position named
  // twice under one key is met within that run.
  size_t out = 0;
  // Each run of one key is sorted by position and written back without repeats. Positions 9, 4, 9
  // under one key followed by 4 under the next become 4, 9, 4: the last 4 stays because its key
  // differs. Writing in place is sound since out never passes i.
  for (size_t a = 0; a < v.size();) {
    size_t b = a + 1;
    while (b < v.size() && same_key(v[a], v[b])) ++b;
    std::sort(v.begin() + (ptrdiff_t)a, v.begin() + (ptrdiff_t)b,
              [](const Ent &x, const Ent &y) { return x.pos < y.pos; });
    for (size_t i = a; i < b; ++i)
      if (i == a || v[i].pos != v[i - 1].pos) v[out++] = v[i];
    a = b;
  }
  v.resize(out);
  // One slot more than needed, so an empty list does not ask for zero bytes.
  s->ents = (const uint8_t **)mc_alloc(s->ent_mem, (uint32_t)(sizeof(uint8_t *) * (v.size() + 1)));
  for (size_t i = 0; i < v.size(); ++i) {
    g.push_back(v[i].pos);
    s->ents[i] = v[i].row;
  }
}

void BtIdxScan::init_scan_key(char *frame) {
  State *s = st(frame);
  // A rescan comes here without a stop in between, so the keys of the previous pass are released
  // first.
  free_keys(s);
  Index *ix = s->idx;
  MemCtx *mem = curr_mem();
  s->lows = (Key *)mc_alloc0(mem, (uint32_t)(sizeof(Key) * (size_t)(range_num + 1)));
  s->highs = (Key *)mc_alloc0(mem, (uint32_t)(sizeof(Key) * (size_t)(range_num + 1)));
  const CharSet *from = same_cs ? nullptr : curr_thd->client_cs;
  for (int32_t r = 0; r < range_num; ++r) {
    bt_eval_range(ix, s->tab, lows[r], highs[r], s->lows[r], s->highs[r], from, frame);
    // Raised only after the range is complete, so free_keys visits finished ranges only.
    ++s->key_num;
  }
}

void BtIdxScan::collect_rowpos(char *frame) {
  State *s = st(frame);
  Index *ix = s->idx;
  int mode = copy_mode(s);
  XVector1K found;
  // Frees the index rows of an earlier pass before a new ent_mem replaces the pointer.
  free_ents(s);
  std::vector<const uint8_t *> rows;
  KeepRows keep{};
  {
    // The lock covers picking the pieces and searching them. It ends with this block, before
    // positions are converted, and also when a search raises.
    BtPartiLock plock(s->tab, db_id, tab_id);
    IdxFilterArg arg{idx_filter, frame};
    BtFilter flt{bt_idx_row_passes, &arg};
    if (keep_order) {
      s->ent_mem = create_link_mem(curr_mem(), false);
      keep = KeepRows{idx_filter ? &arg : nullptr, s->ent_mem, &rows};
    }
    BtFilter kflt{keep_index_row, &keep};
    // keep_index_row applies the index filter itself, so exactly one callback is passed; without
    // index order and without a filter there is none.
    const BtFilter *use = keep_order ? &kflt : idx_filter ? &flt : nullptr;
    // Only the index partitions the partition restraints can touch.
    each_picked_btlets(this, frame, s, mode, [&](TabletTab &lets, int32_t r) {
      for (int64_t i = 0; i < lets.size(); ++i) {
        if (lets[i].node != (uint16_t)my_node_id) {
          // The index filter travels with the request. Row copies are asked for only in index
          // order, and then go into the same context as the local ones.
          rpc_get_bt_rowposs(lets[i].node, lets[i].store_no, &s->lows[r], &s->highs[r], ix->key_num, idx_filter,
                             frame, found, keep_order ? s->ent_mem : nullptr, keep_order ? &rows : nullptr);
        } else {
          Store *sto = get_store(lets[i].store_no);
          if (!sto) zm_raise(SYSEX, 847);
          btlet_get_rowposs(sto, &s->lows[r], &s->highs[r], ix->key_num, use, found);
        }
        // Checked after each piece, so a cancel does not wait for the whole collection.
        check_cancel(frame);
      }
    });
  }
  RowPosTab g;
  if (keep_order) {
    keep_entries(s, found, rows, g);
  } else {
    for (int64_t i = 0; i < found.size(); ++i) g.push_back(found[i]);
  }
  bool ordered = keep_order != 0;
  s->lpos.release();
  // The two !ordered flags ask for sorting and removal of repeats. In index order both are off,
  // since either would break the match between lpos and ents.
  s->lpos = GPos2LPos(g, mode, true, !ordered, !ordered, 0);
  // Without index order s->ents is null here, which also clears entries set by an earlier pass.
  unit.set_entries(frame, s->ents, s->idx->bt_idx);
}

// A group is a run of neighbouring positions on one node, for update also in one store. It stops
// short of rand_start, so after wrapping it cannot run into positions already read. With
// rand_start 0 that test never holds, as last + 1 is at least 1.
void BtIdxScan::start_group(char *frame, int32_t first) {
  State *s = st(frame);
  const LPosTab &v = s->lpos;
  LPos f = v[first];
  int32_t last = first;
  while (last + 1 < v.size() && last + 1 != s->rand_start && v[last + 1].node() == f.node() &&
         (!for_update || v[last + 1].store_no() == f.store_no()))
    ++last;
  unit.set_group(frame, v, first, last);
}

void BtIdxScan::start_first_group(char *frame) {
  State *s = st(frame);
  s->rand_start = 0;
  // Reads for update and index order start at the front: a start in the middle would break the
  // order they are read in.
  if (!for_update && !keep_order && s->lpos.size() > kNoRandomUpTo) s->rand_start = bt_rand_start(s->lpos.size());
  start_group(frame, s->rand_start);
}

bool BtIdxScan::begin(char *frame) {
  State *s = st(frame);
  // A join begins its inner input again for every outer row.
  head(frame)->rows = 0;
  head(frame)->no_rows = 0;
  s->done = 0;
  // Returns true without starting the unit. With no positions in the state, next then answers
  // false until a probe batch supplies some.
  if (unbounded || s->parent_driven) return true;
  // Tested before any key is evaluated, so a constant condition that fails costs no index search.
  if (const_filter_fails(frame)) {
    s->done = 1;
    return false;
  }
  init_scan_key(frame);
  collect_rowpos(frame);
  if (s->lpos.size() == 0) {
    s->done = 1;
    head(frame)->no_rows = 1;
    return false;
  }
  start_first_group(frame);
  return unit.begin(frame);
}

bool BtIdxScan::next(char *frame) {
  State *s = st(frame);
  if (s->done || head(frame)->no_rows) return false;
  check_cancel(frame);
  ++head(frame)->rows;
  if (s->lpos.size() == 0) return false;  // begun without positions (probe-driven)
  for (;;) {
    if (unit.next(frame)) {
      head(frame)->cells = unit.head(frame)->cells;
      // A row the local filter refuses is skipped, and the loop asks the unit for the next one in
      // the same group.
      if (cond_passes(local_filter, frame)) return true;
      continue;
    }
    unit.stop(frame);
    // Read after unit.stop, so that call has to leave the group's last index in place.
    int32_t last = unit.st(frame)->last;
    int32_t n = (int32_t)s->lpos.size();
    int32_t first;
    if (s->rand_start == 0) {
      if (last + 1 >= n) {
        s->done = 1;
        return false;
      }
      first = last + 1;
    } else {
      // Wraps at the end of the list. With 2000 positions on one node and rand_start 700, the
      // first group is 700 to 1999, then 2000 % 2000 = 0 starts the group 0 to 699, and 700 equals
      // rand_start, which ends the pass.
      first = (last + 1) % n;
      if (first == s->rand_start) {
        s->done = 1;
        return false;
      }
    }
    start_group(frame, first);
    if (!unit.begin(frame)) {
      s->done = 1;
      return false;
    }
  }
}

// Only the unit pauses; keys, positions and index rows stay held for going on.
void BtIdxScan::pause(char *frame) { unit.pause(frame); }

void BtIdxScan::stop(char *frame) {
  unit.stop(frame);
  State *s = st(frame);
  free_keys(s);
  // Must come before free_ents, or the unit would keep pointers into freed memory.
  unit.set_entries(frame, nullptr, nullptr);
  free_ents(s);
  s->lpos.release();
  s->parent_driven = 0;
}

void BtIdxScan::clean(char *frame) {
  State *s = st(frame);
  free_keys(s);
  unit.set_entries(frame, nullptr, nullptr);
  free_ents(s);
  s->lpos.release();
  unit.clean(frame);
  head(frame)->cells = nullptr;
  // Without table and index the state is unusable until init runs again.
  st(frame)->tab = nullptr;
  st(frame)->idx = nullptr;
}

// --- Stages ------------------------------------------------------------------------

bool BtIdxScan::stage_fits() const {
  // Looks at the plan alone. run adds what only the frame and the call can tell: parent_driven,
  // the destination count and the opened table and index.
  return !keep_order && !for_update && !temp_tab && !local_filter && target_num > 0 && !unbounded;
}

// Builds the fetch stages first and then the position stages that send to them. Returns the number
// of fetch stages, one per destination.
int BtIdxScan::run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                   int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *) {
  State *s = st(frame);
  if (!stage_fits() || s->parent_driven || dest_num <= 0 || !s->tab || !s->idx)
    zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  Index *ix = s->idx;
  init_scan_key(frame);
  // The ranges are handed to every position stage below, so they are released only on leaving run,
  // by return or by exception.
  struct FreeKeys {
    State *s;
    ~FreeKeys() { bt_release_ranges(s->lows, s->highs, s->key_num), s->key_num = 0; }
  } free_keys_at_end{s};
  int mode = copy_mode(s);
  // The picked pieces by the node of the copy each is read from.
  std::vector<uint16_t> nodes;
  std::vector<std::vector<uint32_t>> by_node;
  {
    BtPartiLock plock(s->tab, db_id, tab_id);
    each_picked_btlets(this, frame, s, mode, [&](TabletTab &lets, int32_t) {
      for (int64_t i = 0; i < lets.size(); ++i) {
        // k equals nodes.size() when the node is new. nodes and by_node grow together, so one
        // subscript serves both.
        size_t k = (size_t)(std::find(nodes.begin(), nodes.end(), lets[i].node) - nodes.begin());
        if (k == nodes.size()) {
          nodes.push_back(lets[i].node);
          by_node.emplace_back();
        }
        std::vector<uint32_t> &v = by_node[k];
        // Each position stage searches all ranges in every store it is given, so a store picked by
        // two ranges must be listed once, or its positions would be sent twice.
        if (std::find(v.begin(), v.end(), lets[i].store_no) == v.end()) v.push_back(lets[i].store_no);
      }
    });
  }
  const uint16_t fetch_step = (uint16_t)(step_no + 1);
  const uint16_t me = (uint16_t)my_node_id;
  PE to = consumer ? *consumer : PE{me, 0, 0};
  // Any input side other than 2 is sent as 1.
  uint16_t aim_input = input_side == 2 ? 2 : 1;
  // dist_opt is taken as the number of distribution keys, and only when keys are given.
  int keyn = dist_keys ? dist_opt : 0;
  // A scan whose ranges pick no piece still gives each fetch stage one
  // sender that ends at once.
  int src_num = nodes.empty() ? 1 : (int)nodes.size();
  for (int i = 0; i < dest_num; ++i) {
    PE pe = dests[i];
    if (pe.node == me) {
      EjHead h = ej_head_of(query_id, fetch_step, (uint16_t)consumer_step, aim_input, (uint8_t)dist_kind, dest_num,
                            dests, to, keyn, dist_keys, target_num, targets, filter);
      h.lpu = pe.lpu;
      bt_scan_ej_local(frame, h, nullptr, db_id, tab_id, idx_id, src_num, stages);
      continue;
    }
    // Listed before the call: a failure on the way cancels what it built.
    stages->add(EjeNode{pe.node, fetch_step, pe.lpu});
    rfc_cre_bt_scan_ej(frame, pe, query_id, fetch_step, (uint16_t)consumer_step, aim_input, (uint8_t)dist_kind,
                       dest_num, dests, to, keyn, dist_keys, target_num, targets, filter, nullptr, db_id, tab_id,
                       idx_id, src_num);
  }
  // Supplies the single sender promised by src_num: a stage on this node with an empty store list.
  if (nodes.empty()) {
    nodes.push_back(me);
    by_node.emplace_back();
  }
  for (size_t k = 0; k < nodes.size(); ++k) {
    const std::vector<uint32_t> &v = by_node[k];
    if (nodes[k] == me) {
      // Position stages carry no targets, row filter or distribution keys; those went to the fetch
      // stages. They do get the index filter, together with the ranges.
      EjHead h = ej_head_of(query_id, step_no, fetch_step, 1, 0, dest_num, dests, to, 0, nullptr, 0, nullptr,
                            nullptr);
      h.lpu = 0;
      bt_rpos_ej_local(frame, h, ix->key_num, s->key_num, s->lows, s->highs, idx_filter, v.data(), (int)v.size(),
                       stages);
      continue;
    }
    stages->add(EjeNode{nodes[k], step_no, 0});
    int got = rpc_cre_bt_rpos_ej(frame, nodes[k], query_id, step_no, fetch_step, 1, 0, dest_num, dests, to, 0,
                                 nullptr, 0, nullptr, nullptr, idx_id, ix->key_num, s->key_num, s->lows, s->highs,
                                 idx_filter, v.data(), (int)v.size());
    // Any answer but 1 fails the run. The stage was listed beforehand, so the caller's list
    // already names it.
    if (got != 1) zm_raise(ERROR, ERR_EJ_BAD_ANSWER);
  }
  return dest_num;
}

// BmpIdxScan: a condition tree over bitmap indexes to positions to rows.
#include "exec/scan/bmp_idx_scan.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "catalog/parti/parti_prune.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "exec/scan/bt_key.h"
#include "exec/scan/bt_pick.h"
#include "exec/scan/idx_rowpos_rpc.h"
#include "exec/scan/pos_groups.h"
#include "runtime/sys_state.h"
#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_idx.h"
#include "storage/btree/bt_search.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"

namespace {

// Turns a condition tree over bitmap indexes into table rows. begin evaluates the tree
// recursively, with leaves gathering row positions from local and remote bitmap pieces, converts
// the result to local positions and hands the first group to the embedded unit; next then works
// through the groups and applies the extra filters to the rows found. The scan and the unit share
// one array of target cells, which belongs to the unit, so init must run the unit before borrowing
// the array. Position tables are released by hand, which is why the recursion needs guards.
constexpr int E_BMP_TAB_GONE = 1126;
constexpr int E_BMP_IDX_GONE = 1127;

Index *bmp_index_by_id(Table *tab, int32_t id) {
  for (int32_t i = 0; tab && i < tab->idx_num; ++i)
    if (tab->indexes[i] && tab->indexes[i]->index_id == id) return tab->indexes[i];
  return nullptr;
}

// One flag per (sub-)partition the run's restrictions can touch; all of
// them without restrictions.
template <typename Clip>
std::vector<uint8_t> bmp_touched(int32_t count, bool prune, const PartiKeys &k, Clip clip) {
  if (!prune || k.num <= 0) return std::vector<uint8_t>((size_t)count, 1);
  // The clip callback marks one bit per slot, lowest bit first, and the result widens this to one
  // byte per slot. Ten partitions need (10 + 7) / 8 = 2 bytes, and partition 9 is bit 1 of byte 1.
  std::vector<uint8_t> map((size_t)(count + 7) / 8, 0), out((size_t)count, 0);
  clip(k.lows, k.highs, k.num, map.data());
  for (int32_t i = 0; i < count; ++i) out[(size_t)i] = map[(size_t)i / 8] >> (i % 8) & 1;
  return out;
}

// Releases a position table when an exception leaves the scope, unless keep was set. It holds a
// reference, so it follows the variable when a merge assigns a new table to it.
struct RowPosGuard {
  RowPosTab &v;
  bool keep = false;
  ~RowPosGuard() {
    if (!keep) v.release();
  }
};

}  // namespace

BmpIdxScan::BmpIdxScan(MemCtx *, Table *tab, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high,
                       int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, BmpCond *tree, Eval *flt,
                       Eval *flt2, bool for_upd, bool major, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, for_upd, !(for_upd || major)) {
  db_id = tab->db_id;
  tab_id = tab->obj_id;
  // A temporary table's records belong to its session: found by ids then.
  if (tab->temp_type == TEMP_NONE) table = tab;
  setup(tgts, tgt_num, p_low, p_high, p_num, sp_low, sp_high, sp_num, tree, flt, flt2, for_upd, major, step, side);
}

BmpIdxScan::BmpIdxScan(MemCtx *, int32_t db, int32_t tab, Eval **tgts, int32_t tgt_num, IKey **p_low,
                       IKey **p_high, int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, BmpCond *tree,
                       Eval *flt, Eval *flt2, bool for_upd, bool major, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, for_upd, !(for_upd || major)) {
  db_id = db;
  tab_id = tab;
  setup(tgts, tgt_num, p_low, p_high, p_num, sp_low, sp_high, sp_num, tree, flt, flt2, for_upd, major, step, side);
}

void BmpIdxScan::setup(Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num, IKey **sp_low,
                       IKey **sp_high, int32_t sp_num, BmpCond *tree, Eval *flt, Eval *flt2, bool for_upd,
                       bool major, uint16_t step, uint8_t side) {
  set_common(T_BmpIdxScan, tgts, tgt_num, flt, step, side, sizeof(State));
  for_update = for_upd ? 1 : 0;
  major_copy = major ? 1 : 0;
  // Plain reading is off for both update and major-copy scans. The scan and the unit must agree on
  // it, because begin passes the scan's flag to the position conversion while the unit reads the
  // rows.
  plain_read = unit.plain_read = !(for_upd || major);
  set_parti_ranges(p_low, p_high, p_num, sp_low, sp_high, sp_num);
  cond = tree;
  second_filter = flt2;
}

void BmpIdxScan::init(char *frame) {
  // init_state is not used here because it would allocate a second cell array; the cells come from
  // the unit instead.
  memset(frame + state_off, 0, sizeof(ScanHead) + sizeof(State));
  unit.init(frame);
  head(frame)->cells = unit.head(frame)->cells;
  st(frame)->tab = table ? table : open_table(db_id, tab_id, LOCK_NONE);
  if (!st(frame)->tab) zm_raise(ERROR, E_BMP_TAB_GONE);
}

RowPosTab BmpIdxScan::collect_leaf(char *frame, const BmpKeyRange *leaf) {
  Table *tab = st(frame)->tab;
  Index *ix = leaf->index ? leaf->index : bmp_index_by_id(tab, leaf->index_id);
  // The kind is checked as well as the presence, since the leaf's index must have a bitmap
  // structure behind it before bmp_idx_of is applied.
  if (!ix || ix->index_type != IDX_BITMAP || !ix->bt_idx) zm_raise(ERROR, E_BMP_IDX_GONE);
  BmpIdx *b = bmp_idx_of(ix->bt_idx);
  Key lo{}, hi{};
  // Frees both bounds on every way out, including an error or a cancel in the middle of the loops.
  // It is set up before the range is evaluated, so a failure there is covered too.
  struct Keys {
    Key &lo, &hi;
    ~Keys() {
      bt_release_key(lo);
      bt_release_key(hi);
    }
  } keys{lo, hi};
  bt_eval_range(ix, tab, leaf->low, leaf->high, lo, hi, curr_thd->client_cs, frame);
  // An index without partitions counts as one slot at that level, so the loops below still run
  // once.
  int pn = ix->parti_num > 0 ? ix->parti_num : 1, spn = ix->subparti_num > 0 ? ix->subparti_num : 1;
  // The table's restrictions say which slots of a local index can hold
  // rows; a global index's slots follow its own scheme and are all read.
  PartiKeys pk{}, spk{};
  init_parti_keys(this, frame, pk, spk);
  bool local = ix->is_local && ix->parti_type != 0;
  std::vector<uint8_t> parts =
      bmp_touched(pn, local, pk, [tab](auto... a) { clip_partitions(tab, a...); });
  std::vector<uint8_t> subs = bmp_touched(spn, local && ix->subparti_type != 0, spk,
                                          [tab](auto... a) { clip_subpartitions(tab, a...); });
  XVector1K found;
  for (int p = 0; p < pn; ++p) {
    if (!parts[(size_t)p]) continue;
    for (int sp = 0; sp < spn; ++sp) {
      if (!subs[(size_t)sp]) continue;
      // Slots are numbered partition by partition: with 4 subpartitions each, partition 2 and
      // subpartition 3 give slot 2 * 4 + 3 = 11.
      std::vector<BmpTablet> lets = pick_bmplets(b, p * spn + sp, &lo, &hi);
      for (const BmpTablet &t : lets) {
        if (t.node != (uint16_t)my_node_id) {
          // Remote positions go into the same vector as local ones, so the sort below treats both
          // alike.
          rpc_get_bmp_rowposs(t.node, t.store_no, &lo, &hi, ix->key_num, found);
          check_cancel(frame);
          continue;
        }
        Store *sto = get_store(t.store_no);
        if (!sto) zm_raise(SYSEX, 847);
        bmplet_get_rowposs(sto, &lo, &hi, ix->key_num, &found);
        check_cancel(frame);
      }
    }
  }
  RowPosTab out;
  for (int64_t i = 0; i < found.size(); ++i) out.push_back(found[i]);
  // Positions arrive piece by piece, in no overall order. A row can also appear twice, for
  // instance when a rolled-back key change left its bit under another key of the range. Sorting
  // and removing duplicates gives the form collect_rowpos promises for each node.
  sort_rowpos_tab(out);
  distinct_rowpos_tab(out);
  return out;
}

RowPosTab BmpIdxScan::collect_rowpos(char *frame, const BmpCond *node) {
  if (!node) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (node->tag == T_BmpKeyRange) return collect_leaf(frame, (const BmpKeyRange *)node);
  if (node->tag != T_BmpKeySet) zm_raise(ERROR, ERR_NO_SUPPORT);
  auto *set = (const BmpKeySet *)node;
  // A child list takes precedence: op, left and right are then not looked at. Three children are
  // merged as (c0 with c1), then with c2.
  if (set->child_num > 0) {
    RowPosTab acc = collect_rowpos(frame, set->children[0]);
    RowPosGuard g{acc};
    for (int32_t i = 1; i < set->child_num; ++i) {
      RowPosTab more = collect_rowpos(frame, set->children[i]);
      acc = merge_rowpos_tab(acc, more);
    }
    g.keep = true;
    return acc;
  }
  RowPosTab l = collect_rowpos(frame, set->left);
  RowPosGuard gl{l};
  RowPosTab r = collect_rowpos(frame, set->right);
  // The right side has been read without error, so from here l is either handed to a set function
  // or returned, and the guard must no longer release it.
  gl.keep = true;
  // With l = {3, 5, 9} and r = {5, 7}, '|' gives {3, 5, 7, 9}, '&' gives {5}, and any other
  // operator returns l unchanged.
  if (set->op == '|') return merge_rowpos_tab(l, r);
  if (set->op == '&') return intersect_rowpos_tab(l, r);
  // A bit left by a rolled-back insert may name a row that does not hold
  // the right side's key: subtracting would lose it. The filter, which
  // keeps the negated condition, drops the right side's rows.
  r.release();
  return l;
}

void BmpIdxScan::start_group(char *frame, int32_t first) {
  const LPosTab &v = st(frame)->lpos;
  LPos f = v[first];
  int32_t last = first;
  bool by_store = for_update || major_copy;
  // Extends the group over neighbours only, so first must be a valid index. For node/store pairs
  // 1/4, 1/4, 1/5, 2/1 the groups are 0-2 and 3, or 0-1, 2 and 3 when the store counts as well.
  while (last + 1 < v.size() && v[last + 1].node() == f.node() &&
         (!by_store || v[last + 1].store_no() == f.store_no()))
    ++last;
  unit.set_group(frame, v, first, last);
}

bool BmpIdxScan::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  head(frame)->no_rows = 0;
  s->calls = 0;
  // Cleared on every begin: a join begins its inner side again for each
  // outer row, and an empty pass must not hide the next one's rows.
  s->done = 0;
  if (const_filter_fails(frame)) {
    s->done = 1;
    return false;
  }
  // Positions of the previous pass are dropped before new ones are collected, as begin may run
  // many times between init and clean.
  s->lpos.release();
  RowPosTab g;
  {
    // The inner block ends the lock once the positions are collected, so it is not held during
    // conversion and row fetching.
    BtPartiLock plock(s->tab, db_id, tab_id);
    g = collect_rowpos(frame, cond);
  }
  if (g.size() == 0) {
    g.release();
    s->done = 1;
    head(frame)->no_rows = 1;
    return false;
  }
  // Two independent bits: a plain read of a slow_modify table gives 1 | 2 = 3, while an update
  // scan of the same table gives 2.
  int mode = (plain_read ? 1 : 0) | (s->tab->slow_modify ? 2 : 0);
  s->lpos = GPos2LPos(g, mode, true, true, true, 0);
  // Tested again because the conversion may leave nothing even when g held positions, and
  // start_group reads element 0 without a check.
  if (s->lpos.size() == 0) {
    s->done = 1;
    head(frame)->no_rows = 1;
    return false;
  }
  start_group(frame, 0);
  return unit.begin(frame);
}

bool BmpIdxScan::next(char *frame) {
  State *s = st(frame);
  // A finished or empty pass returns before the counters move, so further calls do not add to the
  // row count.
  if (s->done || head(frame)->no_rows) return false;
  check_cancel(frame);
  ++s->calls;
  ++head(frame)->rows;
  return next_in_pos_groups(
      unit, frame, head(frame), s->done, (int64_t)s->lpos.size(), [&](int32_t first) { start_group(frame, first); },
      [&](char *f) {
        UIdxScan::State *u = unit.st(f);
        // A group read on another node does not step the local cursor.
        s->row_pos = u->cur >= u->first && u->cur <= u->last ? (int64_t)u->pos[u->cur].v : 0;
        // An absent filter passes, and the second one is evaluated only when the local filter has
        // accepted the row.
        return cond_passes(local_filter, f) && (!second_filter || cond_passes(second_filter, f));
      });
}

void BmpIdxScan::pause(char *frame) { unit.pause(frame); }

void BmpIdxScan::stop(char *frame) {
  unit.stop(frame);
  st(frame)->lpos.release();
}

void BmpIdxScan::clean(char *frame) {
  st(frame)->lpos.release();
  unit.clean(frame);
  // The array belongs to the unit, so only the borrowed pointer is cleared here; calling
  // free_cells on this scan as well would release it twice.
  head(frame)->cells = nullptr;
  st(frame)->tab = nullptr;
}

int BmpIdxScan::run(char *, uint64_t, int, PE *, unsigned, PE *, int, int, Eval **, EjeList *, EjeList *) {
  // The index-scan stages on other nodes come with the distributed stages.
  zm_raise(ERROR, ERR_NO_SUPPORT);
  return 0;
}

// BtUniScan: lookups to positions, merged in batches, fetched by group.
#include "exec/scan/bt_uni_scan.h"

#include "exec/stages/ej_collector.h"
#include "exec/stages/scan_calls.h"
#include <cstring>

#include "base/err.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "exec/scan/bt_key.h"
#include "exec/scan/bt_pick.h"
#include "exec/scan/pos_groups.h"
#include "exec/scan/scan_rpc.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_search.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"

namespace {

constexpr int E_UNI_TAB_GONE = 1126;
constexpr int E_UNI_IDX_GONE = 1127;
// A threshold tested after each lookup, not a cap: 1999 gathered positions plus a lookup that
// finds 5000 are flushed as one batch of 6999.
constexpr int64_t kBatch = 2000;

// Returns null for a null table or an unknown id. Empty slots in the index array are skipped.
Index *index_by_id(Table *tab, int32_t id) {
  for (int32_t i = 0; tab && i < tab->idx_num; ++i)
    if (tab->indexes[i] && tab->indexes[i]->index_id == id) return tab->indexes[i];
  return nullptr;
}

}  // namespace

BtUniScan::BtUniScan(MemCtx *, Table *tab, Eval **tgts, int32_t tgt_num, IdxKeyRange *lks, int32_t lk_num,
                     Eval *flt, Eval *local_flt, bool for_upd, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, for_upd, !for_upd) {
  set_common(T_BtUniScan, tgts, tgt_num, flt, step, side, sizeof(State));
  for_update = for_upd ? 1 : 0;
  plain_read = unit.plain_read = !for_upd;
  db_id = tab->db_id;
  tab_id = tab->obj_id;
  // A temporary table leaves `table` null, and init opens it by its ids instead.
  if (tab->temp_type == TEMP_NONE) table = tab;
  local_filter = local_flt;
  lookups = lks;
  lookup_num = lk_num;
}

void BtUniScan::init(char *frame) {
  // Zeroing also leaves lpos without pages, which collect_rowpos uses to recognise the first
  // batch.
  memset(frame + state_off, 0, sizeof(ScanHead) + sizeof(State));
  unit.init(frame);
  // The scan shares the unit's cells and does not own them, so clean only clears this pointer.
  head(frame)->cells = unit.head(frame)->cells;
  // A temporary table: the running session's own, by its ids.
  st(frame)->tab = table ? table : open_table(db_id, tab_id, LOCK_NONE);
  if (!st(frame)->tab) zm_raise(ERROR, E_UNI_TAB_GONE);
}

// Runs every lookup over every partition slot and leaves the merged positions in the state's lpos.
// Callers release the old list first, or the new positions would be merged into it.
void BtUniScan::collect_rowpos(char *frame) {
  State *s = st(frame);
  int mode = (plain_read ? 1 : 0) | (s->tab->slow_modify ? 2 : 0);
  RowPosTab g;
  bool merged = false;
  struct Free {
    RowPosTab &g;
    ~Free() { g.release(); }
  } free_g{g};
  // Converts the gathered positions and merges them into the list.
  auto flush = [&]() {
    LPosTab b = GPos2LPos(g, mode, true, false, true, 0);
    g = RowPosTab{};
    // The first batch becomes the list as it stands. Later ones are merged in.
    if (s->lpos.size() == 0 && !merged && s->lpos.pages == nullptr) {
      s->lpos = b;
      return;
    }
    s->lpos = merge_lpos_tab(s->lpos, b);
    merged = true;
  };
  // Held until the function returns, so no partition is added between one lookup's slots and the
  // next, remote calls included.
  BtPartiLock plock(s->tab, db_id, tab_id);
  for (int32_t l = 0; l < lookup_num; ++l) {
    IdxKeyRange &lk = lookups[l];
    Index *ix = lk.index ? lk.index : index_by_id(s->tab, lk.index_id);
    if (!ix) zm_raise(ERROR, E_UNI_IDX_GONE);
    if (ix->slow_modify) mode |= 2;
    Key lo{}, hi{};
    // The guard exists before the range is evaluated, so a raise there still releases what the
    // keys hold.
    struct Keys {
      Key &lo, &hi;
      ~Keys() {
        bt_release_key(lo);
        bt_release_key(hi);
      }
    } keys{lo, hi};
    bt_eval_range(ix, s->tab, lk.low, lk.high, lo, hi, curr_thd->client_cs, nullptr);
    int pn = ix->parti_num > 0 ? ix->parti_num : 1, spn = ix->subparti_num > 0 ? ix->subparti_num : 1;
    XVector1K found;
    // Slots count sub-partitions within partitions: with 4 partitions of 3, slot 7 is partition 2,
    // sub-partition 1. This form of pick_btlets takes and releases the stripe lock itself, so the
    // searches below run without it.
    for (int slot = 0; slot < pn * spn; ++slot) {
      TabletTab lets;
      struct FreeLets {
        TabletTab &t;
        ~FreeLets() { t.release(); }
      } free_lets{lets};
      pick_btlets(ix, slot, &lo, &hi, mode, lets);
      for (int64_t i = 0; i < lets.size(); ++i) {
        if (lets[i].node != (uint16_t)my_node_id) {
          rpc_get_bt_rowposs(lets[i].node, lets[i].store_no, &lo, &hi, ix->key_num, nullptr, frame, found);
        } else {
          Store *sto = get_store(lets[i].store_no);
          if (!sto) zm_raise(SYSEX, 847);
          btlet_get_rowposs(sto, &lo, &hi, ix->key_num, nullptr, found);
        }
        check_cancel(frame);
      }
    }
    for (int64_t i = 0; i < found.size(); ++i) g.push_back(found[i]);
    if (g.size() >= kBatch) flush();
  }
  if (g.size() > 0) flush();
  // A row that matches two lookups is in the list twice. With a single batch no merge has run, so
  // the repeats are removed here.
  if (!merged && s->lpos.size() > 1) distinct_lpos_tab(s->lpos);
}

// A group is a run of neighbouring positions on one node, and for update also in one store. Stores
// 5 and 6 on node 1, then 7 on node 2, make two groups for reading and three for update. `first`
// must be a valid index.
void BtUniScan::start_group(char *frame, int32_t first) {
  const LPosTab &v = st(frame)->lpos;
  LPos f = v[first];
  int32_t last = first;
  while (last + 1 < v.size() && v[last + 1].node() == f.node() &&
         (!for_update || v[last + 1].store_no() == f.store_no()))
    ++last;
  unit.set_group(frame, v, first, last);
}

bool BtUniScan::begin(char *frame) {
  State *s = st(frame);
  // A join begins its inner input again for every outer row.
  head(frame)->rows = 0;
  head(frame)->no_rows = 0;
  s->done = 0;
  if (const_filter_fails(frame)) {
    s->done = 1;
    return false;
  }
  s->lpos.release();
  collect_rowpos(frame);
  if (s->lpos.size() == 0) {
    s->done = 1;
    head(frame)->no_rows = 1;
    return false;
  }
  start_group(frame, 0);
  return unit.begin(frame);
}

bool BtUniScan::next(char *frame) {
  State *s = st(frame);
  if (s->done || head(frame)->no_rows) return false;
  check_cancel(frame);
  ++head(frame)->rows;
  // Moves on to the next group through start_group when one is used up. local_filter is tested
  // here, on the frame of the running scan, which is why stage_fits turns such a scan down.
  return next_in_pos_groups(
      unit, frame, head(frame), s->done, (int64_t)s->lpos.size(), [&](int32_t first) { start_group(frame, first); },
      [&](char *f) { return cond_passes(local_filter, f); });
}

void BtUniScan::pause(char *frame) { unit.pause(frame); }

// Keeps the table pointer, so begin can run again. After clean the pointer is null and init must
// come first.
void BtUniScan::stop(char *frame) {
  unit.stop(frame);
  st(frame)->lpos.release();
}

void BtUniScan::clean(char *frame) {
  st(frame)->lpos.release();
  unit.clean(frame);
  head(frame)->cells = nullptr;
  st(frame)->tab = nullptr;
}

// --- Stages ------------------------------------------------------------------------

bool BtUniScan::stage_fits() const { return !for_update && !local_filter && target_num > 0; }

// Collects the positions on this node and hands them to ej_make_idxscans, in place of fetching
// through the unit.
int BtUniScan::run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                 int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *) {
  if (!stage_fits()) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  State *s = st(frame);
  s->lpos.release();
  collect_rowpos(frame);
  // The positions are needed only while the stages are made, and are released on return or error.
  struct Free {
    State *s;
    ~Free() { s->lpos.release(); }
  } free_pos{s};
  // Without a consumer, the target is this node with its other fields zero.
  PE to = consumer ? *consumer : PE{(uint16_t)my_node_id, 0, 0};
  return ej_make_idxscans(frame, s->lpos, query_id, step_no, (uint16_t)consumer_step, input_side == 2 ? 2 : 1,
                          (uint8_t)dist_kind, dest_num, dests, to, dist_keys ? dist_opt : 0, dist_keys, target_num,
                          targets, filter, stages);
}

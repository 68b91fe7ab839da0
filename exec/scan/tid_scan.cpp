// TidScan: row ids to local positions, fetched group by group.
#include "exec/scan/tid_scan.h"

#include "exec/stages/ej_collector.h"
#include "exec/stages/scan_calls.h"
#include "runtime/sys_state.h"
#include <cstring>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/table/table.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"

TidScan::TidScan(MemCtx *mem, Table *tab, Eval **tgts, int32_t tgt_num, Eval **ids, int32_t id_num, Eval *flt,
                 Eval *local_flt, bool for_upd, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, for_upd, !for_upd) {
  set_common(T_TidScan, tgts, tgt_num, flt, step, side, sizeof(State));
  for_update = for_upd ? 1 : 0;
  plain_read = unit.plain_read = !for_upd;
  table = tab;
  db_id = tab->db_id;
  tab_id = tab->obj_id;
  local_filter = local_flt;
  // The row ids live as long as the plan: their pages come from its
  // context, put back however the loop ends.
  struct MemSwap {
    MemCtx *saved;
    explicit MemSwap(MemCtx *m) : saved(curr_thd->curr_mem) { curr_thd->curr_mem = m; }
    ~MemSwap() { curr_thd->curr_mem = saved; }
  } swap(mem);
  for (int32_t i = 0; i < id_num; ++i) {
    if (ids[i]->kind != EV_CONST) {
      if (!dyn_ids) dyn_ids = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * id_num));
      dyn_ids[dyn_num++] = ids[i];
      continue;
    }
    const ZMVar *v = &((EvConst *)ids[i])->val;
    if (var_is_null(v) || var_len(v) < 8) continue;
    int64_t pos;
    memcpy(&pos, var_ptr(v), 8);
    rowids.push_back(pos);
  }
  sort_rowpos_tab(rowids);
  distinct_rowpos_tab(rowids);
}

TidScan::TidScan(MemCtx *, int32_t db, int32_t tab, Eval **tgts, int32_t tgt_num, const RowPosTab &pos, Eval *flt,
                 Eval *local_flt, bool major, uint16_t step, uint8_t side)
    : unit(tgts, tgt_num, flt, false, !major) {
  set_common(T_TidScan, tgts, tgt_num, flt, step, side, sizeof(State));
  major_copy = major ? 1 : 0;
  plain_read = unit.plain_read = !major;
  db_id = db;
  tab_id = tab;
  local_filter = local_flt;
  // Each begin sorts and drops duplicates again while it maps them.
  rowids = pos;
}

void TidScan::init(char *frame) {
  memset(frame + state_off, 0, sizeof(ScanHead) + sizeof(State));
  unit.init(frame);
  head(frame)->cells = unit.head(frame)->cells;
}

// The group from `first`: the run of positions on its node (for update,
// of its store too).
bool TidScan::start_group(char *frame, int32_t first) {
  const LPosTab &v = st(frame)->lpos;
  LPos f = v[first];
  int32_t last = first;
  while (last + 1 < v.size() && v[last + 1].node() == f.node() &&
         (!for_update || v[last + 1].store_no() == f.store_no()))
    ++last;
  unit.set_group(frame, v, first, last);
  return unit.begin(frame);
}

// This pass's positions: the constant row ids, and the others as they
// evaluate now (a NULL or a value too short names no row).
LPosTab TidScan::local_positions(char *frame) {
  uint64_t key = (uint64_t)(uint32_t)db_id << 32 | (uint32_t)tab_id;
  if (dyn_num == 0) return GPos2LPos(rowids, 0, false, true, true, key);
  RowPosTab all;
  struct Release {
    RowPosTab &t;
    ~Release() { t.release(); }
  } release{all};
  for (int64_t i = 0; i < rowids.size(); ++i) all.push_back(rowids[i]);
  for (int32_t i = 0; i < dyn_num; ++i) {
    ZMVar v{};
    compute_expr(dyn_ids[i], &v, frame);
    if (!var_is_null(&v) && var_len(&v) >= 8) {
      int64_t pos;
      memcpy(&pos, var_ptr(&v), 8);
      all.push_back(pos);
    }
    var_release(&v);
  }
  return GPos2LPos(all, 0, false, true, true, key);
}

bool TidScan::begin(char *frame) {
  State *s = st(frame);
  // A join begins its inner input again for every outer row: the end of
  // the last pass must not end this one.
  head(frame)->rows = 0;
  s->done = 0;
  if (const_filter_fails(frame)) {
    s->done = 1;
    return false;
  }
  s->lpos.release();
  s->lpos = local_positions(frame);
  if (s->lpos.size() == 0) {
    s->done = 1;
    return false;
  }
  return start_group(frame, 0);
}

bool TidScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  ++head(frame)->rows;
  check_cancel(frame);
  for (;;) {
    if (unit.next(frame)) {
      head(frame)->cells = unit.head(frame)->cells;
      if (cond_passes(local_filter, frame)) return true;
      continue;
    }
    unit.stop(frame);
    int32_t last = unit.st(frame)->last;
    if (last + 1 >= s->lpos.size()) {
      s->done = 1;
      return false;
    }
    start_group(frame, last + 1);
  }
}

void TidScan::pause(char *frame) { unit.pause(frame); }
void TidScan::stop(char *frame) { unit.stop(frame); }

void TidScan::clean(char *frame) {
  unit.clean(frame);
  head(frame)->cells = nullptr;
  st(frame)->lpos.release();
}

// --- Stages ------------------------------------------------------------------------

bool TidScan::stage_fits() const { return !for_update && !local_filter && target_num > 0; }

int TidScan::run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                 int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *) {
  if (!stage_fits()) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  State *s = st(frame);
  s->lpos.release();
  s->lpos = local_positions(frame);
  struct Free {
    State *s;
    ~Free() { s->lpos.release(); }
  } free_pos{s};
  PE to = consumer ? *consumer : PE{(uint16_t)my_node_id, 0, 0};
  return ej_make_idxscans(frame, s->lpos, query_id, step_no, (uint16_t)consumer_step, input_side == 2 ? 2 : 1,
                          (uint8_t)dist_kind, dest_num, dests, to, dist_keys ? dist_opt : 0, dist_keys, target_num,
                          targets, filter, stages);
}

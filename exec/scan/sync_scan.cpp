// SyncScan: every store of every (sub-)partition, major copies, for the
// window unit.
#include "exec/scan/sync_scan.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "exec/expr/eval.h"
#include "exec/scan/parti_walk.h"
#include "exec/scan/scan_cols.h"

SyncScan::SyncScan(MemCtx *mem, Table *tab, const SyncCtl &ctl)
    : unit(nullptr, 0, ctl.low, ctl.high), win(ctl) {
  int32_t n = 1;
  for (int32_t i = 0; i < tab->field_num; ++i) n += tab->fields[i].deleted ? 0 : 1;
  Eval **tgts = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)n));
  int32_t k = 0;
  tgts[k++] = scan_field(mem, tab, COL_ROWPOS);
  for (int32_t i = 0; i < tab->field_num; ++i)
    if (!tab->fields[i].deleted) tgts[k++] = scan_field(mem, tab, i);
  unit.targets = tgts;
  unit.target_num = n;
  // No kind tag of its own is fixed: it carries its unit's.
  set_common(T_USyncScan, tgts, n, nullptr, 0, 0, sizeof(State));
  plain_read = 1;
  table = tab;
  db_id = tab->db_id;
  tab_id = tab->obj_id;
}

void SyncScan::init(char *frame) {
  memset(frame + state_off, 0, sizeof(ScanHead) + sizeof(State));
  unit.low = win.low;
  unit.high = win.high;
  unit.init(frame);
  head(frame)->cells = unit.head(frame)->cells;
  st(frame)->tab = scan_open_table(this);
}

// The walk's next store begun in the unit; false, the scan done, when
// none is left.
bool SyncScan::next_store(char *frame) {
  State *s = st(frame);
  if (!walk_next_chain(s->tab, -1, s->parti, s->subparti, s->gsto)) {
    s->done = 1;
    return false;
  }
  USyncScan::State *u = unit.st(frame);
  uint32_t split = 0;
  get_major_info(s->gsto, u->node, u->store_no, split);
  return unit.begin(frame);
}

bool SyncScan::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  s->done = 0;
  s->gsto = (uint32_t)-1;
  s->parti = -1;
  s->subparti = 0;
  return next_store(frame);
}

bool SyncScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  check_cancel(frame);
  for (;;) {
    if (unit.next(frame)) {
      // The WHERE of SELECT FOR SNAPSHOT, over the row the unit published.
      if (!filter_passes(frame)) continue;
      ++head(frame)->rows;
      head(frame)->cells = unit.head(frame)->cells;
      return true;
    }
    unit.stop(frame);
    if (!next_store(frame)) return false;
  }
}

bool SyncScan::isdel(char *frame) { return unit.st(frame)->deleted != 0; }

void SyncScan::pause(char *frame) { unit.pause(frame); }

void SyncScan::stop(char *frame) { unit.stop(frame); }

void SyncScan::clean(char *frame) {
  unit.clean(frame);
  head(frame)->cells = nullptr;
  st(frame)->tab = nullptr;
}

// SyncScan: every store of every (sub-)partition, major copies, for the
// window unit.
#include "exec/scan/sync_scan.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "exec/expr/eval.h"
#include "exec/scan/scan_cols.h"

namespace {

constexpr int kSyncTableGone = 1126;

}  // namespace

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
  Table *t = table;
  if (!t) {
    t = open_table(db_id, tab_id, LOCK_NONE);
    if (!t) zm_raise(ERROR, kSyncTableGone);
  }
  st(frame)->tab = t;
}

bool SyncScan::start_unit(char *frame) {
  USyncScan::State *u = unit.st(frame);
  uint32_t split = 0;
  get_major_info(st(frame)->gsto, u->node, u->store_no, split);
  return unit.begin(frame);
}

// The chain's next store, else the head of the next (sub-)partition that
// has one.
bool SyncScan::next_slot(char *frame) {
  State *s = st(frame);
  Table *t = s->tab;
  if (s->gsto != (uint32_t)-1) {
    uint32_t n = get_next_gstore(s->gsto);
    if (n != 0) {
      s->gsto = n;
      return true;
    }
  }
  int32_t pnum = t->parti_num > 0 ? t->parti_num : 1;
  int32_t snum = t->subparti_num > 0 ? t->subparti_num : 1;
  for (;;) {
    if (s->parti < 0) {
      s->parti = 0;
      s->subparti = 0;
    } else if (s->subparti + 1 < snum) {
      ++s->subparti;
    } else if (s->parti + 1 < pnum) {
      ++s->parti;
      s->subparti = 0;
    } else {
      return false;
    }
    uint32_t head_no = t->gsto_nos ? t->gsto_nos[s->parti * snum + s->subparti] : t->gsto_no;
    if (head_no == 0) continue;
    s->gsto = head_no;
    return true;
  }
}

bool SyncScan::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  s->done = 0;
  s->gsto = (uint32_t)-1;
  s->parti = -1;
  s->subparti = 0;
  if (!s->tab->gsto_nos && s->tab->gsto_no == 0) {
    s->done = 1;
    return false;
  }
  if (!next_slot(frame)) {
    s->done = 1;
    return false;
  }
  return start_unit(frame);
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
    if (!next_slot(frame)) {
      s->done = 1;
      return false;
    }
    start_unit(frame);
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

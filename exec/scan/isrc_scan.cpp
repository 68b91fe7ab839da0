// ISrcScan: the partitions and chains of a table for UISrcScan.
#include "exec/scan/isrc_scan.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "exec/expr/eval.h"
#include "exec/scan/parti_walk.h"
#include "exec/scan/scan_cols.h"

namespace {

// Supplies an index build with heap rows by running one embedded unit over store after store.
// begin resets the walk position and next_store asks walk_next_chain for a chain, resolves its
// major copy and begins the unit there; next drains the unit, stops it and goes on to the
// following store. The scan owns no cells of its own: init and each returned row point its head at
// the unit's, so the unit must be initialised first.
Eval **index_targets(Table *tab, Index *idx, int32_t &n) {
  MemCtx *mem = curr_mem();
  // An index with one partition key, no sub-partition key and two key columns gives n = 4: the
  // position in cell 0, the partition key in 1, the keys in 2 and 3.
  n = 1 + idx->parti_key_num + idx->subparti_key_num + idx->key_num;
  Eval **t = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)n));
  int32_t k = 0;
  t[k++] = scan_field(mem, tab, COL_ROWPOS);
  for (int32_t i = 0; i < idx->parti_key_num; ++i) t[k++] = scan_field(mem, tab, idx->parti_keys[i]);
  for (int32_t i = 0; i < idx->subparti_key_num; ++i) t[k++] = scan_field(mem, tab, idx->subparti_keys[i]);
  for (int32_t i = 0; i < idx->key_num; ++i) t[k++] = scan_field(mem, tab, idx->key_cols[i]);
  return t;
}

}  // namespace

ISrcScan::ISrcScan(Table *tab, Eval **tgts, int32_t tgt_num, int32_t start)
    : unit(tgts, tgt_num, nullptr), start_parti(start) {
  set_common(T_ISrcScan, tgts, tgt_num, nullptr, 0, 0, sizeof(State));
  plain_read = 1;
  table = tab;
  db_id = tab->db_id;
  tab_id = tab->obj_id;
}

ISrcScan::ISrcScan(Table *tab, Index *idx, int32_t start) : ISrcScan(tab, nullptr, 0, start) {
  int32_t n = 0;
  Eval **t = index_targets(tab, idx, n);
  // The delegated constructor ran with no targets, so scan and unit are both pointed at the same
  // array and count here, before init.
  targets = unit.targets = t;
  target_num = unit.target_num = n;
}

void ISrcScan::init(char *frame) {
  memset(frame + state_off, 0, sizeof(ScanHead) + sizeof(State));
  unit.init(frame);
  head(frame)->cells = unit.head(frame)->cells;
  st(frame)->tab = scan_open_table(this);
}

// The walk's next store begun in the unit; false, the scan done, when
// none is left.
bool ISrcScan::next_store(char *frame) {
  State *s = st(frame);
  if (!walk_next_chain(s->tab, start_parti, s->parti, s->subparti, s->gsto)) {
    s->done = 1;
    return false;
  }
  uint16_t node = 0;
  uint32_t store_no = 0, split = 0;
  get_major_info(s->gsto, node, store_no, split);
  unit.set_store(frame, node, store_no);
  return unit.begin(frame);
}

bool ISrcScan::begin(char *frame) {
  State *s = st(frame);
  s->done = 0;
  s->gsto = (uint32_t)-1;
  s->parti = -1;
  s->subparti = 0;
  return next_store(frame);
}

bool ISrcScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  check_cancel(frame);
  for (;;) {
    // A store without rows fails here at once and the loop moves on, so the caller does not see a
    // false for it.
    if (unit.next(frame)) {
      head(frame)->cells = unit.head(frame)->cells;
      ++head(frame)->rows;
      UISrcScan::State *u = unit.st(frame);
      s->row_word = u->row_word;
      s->row_byte = u->row_byte;
      return true;
    }
    unit.stop(frame);
    if (!next_store(frame)) return false;
  }
}

void ISrcScan::pause(char *frame) { unit.pause(frame); }

void ISrcScan::stop(char *frame) { unit.stop(frame); }

void ISrcScan::clean(char *frame) {
  unit.clean(frame);
  head(frame)->cells = nullptr;
  st(frame)->tab = nullptr;
}

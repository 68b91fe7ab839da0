// SRowScan: the walk over partitions and chains for USRowScan, always on
// the major copy.
#include "exec/scan/srow_scan.h"

#include <cstring>

#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"

SRowScan::SRowScan(Table *tab) {
  set_common(T_SRowScan, nullptr, 0, nullptr, 0, 0, sizeof(State));
  plain_read = unit.plain_read = 1;
  table = tab;
  db_id = tab->db_id;
  tab_id = tab->obj_id;
}

void SRowScan::init(char *frame) {
  // Only this scan's own head and state are cleared here, so the table pointer must be set in the
  // walk after this, or it would be wiped.
  memset(frame + state_off, 0, sizeof(ScanHead) + sizeof(State));
  unit.init(frame);
  st(frame)->w.tab = scan_fix_table(this);
}

bool SRowScan::start_unit(char *frame) {
  PartiWalk &w = st(frame)->w;
  USRowScan::State *u = unit.st(frame);
  uint32_t split = 0;
  // Node and store number go straight into the unit's state, which has to name the store before
  // the unit begins.
  get_major_info(w.gsto, u->node, u->store_no, split);
  return unit.begin(frame);
}

bool SRowScan::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  // Clearing the mark lets a scan that ran to its end be begun again.
  s->done = 0;
  walk_reset(s->w);
  WalkFilter f;
  if (!walk_next_parti(s->w, f) || !walk_start(s->w, f, [&] { return start_unit(frame); })) {
    s->done = 1;
    return false;
  }
  return true;
}

bool SRowScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  check_cancel(frame);
  // Counted per call, before a row is found: three rows read to the end leave 4.
  ++head(frame)->rows;
  for (;;) {
    if (unit.next(frame)) return true;
    // The finished store is let go before start_unit overwrites the unit's node and store number.
    unit.stop(frame);
    WalkFilter f;
    if (!walk_next_gstore(s->w, f) || !walk_start(s->w, f, [&] { return start_unit(frame); })) {
      s->done = 1;
      return false;
    }
    check_cancel(frame);
  }
}

void SRowScan::pause(char *frame) { unit.pause(frame); }

void SRowScan::stop(char *frame) { unit.stop(frame); }

void SRowScan::clean(char *frame) {
  unit.clean(frame);
  st(frame)->w.tab = nullptr;
}

/*
 * Runs a scan over a heap table and hands its rows, through one reused record, to a callback that
 * can end the walk. The two checks at the end are small callbacks over that walk, with their state
 * passed through `ctx`: one tests rows against a named constraint, the other stops at the first
 * NULL in a column.
 */
#include "stmt/ddl/row_walk.h"

#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/cons/cons.h"
#include "catalog/cons/cons_check.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/table.h"
#include "exec/exec_thd.h"
#include "exec/scan/srow_scan.h"
#include "storage/heap/row_image.h"

DdlOwnCounters::DdlOwnCounters(ExecThd *ex) : ex_(ex), frame_len_(ex->frame_len), step_no_(ex->step_no) {
  ex->frame_len = 0;
}

DdlOwnCounters::~DdlOwnCounters() {
  ex_->frame_len = frame_len_;
  ex_->step_no = step_no_;
}

void ddl_point_cells(const uint8_t *srow, Record &rec) {
  int n = srow_col_num(srow);
  for (int i = 0; i < rec.col_num; ++i) {
    ZMVar &v = rec.vals[i];
    // Reset first because the walk reuses the cells: with 5 cells and a stored row of 3 columns,
    // cells 3 and 4 would otherwise still point into the previous row.
    v = ZMVar{};
    const uint8_t *p = nullptr;
    int len = 0;
    if (i >= n || !srow_field(srow, i, &p, &len)) continue;
    v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
    v.data.ptr = (void *)p;
  }
}

void ddl_walk_rows(Table *tab, RowWalkFn fn, void *ctx) {
  if (tab->table_type != TAB_HEAP) zm_raise(ERROR, ERR_NO_SUPPORT);
  ExecThd *ex = exec_thd();
  MemCtx *mem = curr_mem();
  SRowScan *scan;
  char *frame;
  {
    DdlOwnCounters own(ex);
    scan = new (mem) SRowScan(tab);
    // Sized inside the block, while frame_len counts this scan alone; the caller's value returns
    // when the block ends.
    frame = exec_new_frame(mem, ex->frame_len);
  }
  std::vector<ZMVar> cells((size_t)tab->field_num, ZMVar{});
  Record rec{(uint16_t)tab->field_num, cells.data()};
  try {
    scan_each_row(scan, frame, [&] {
      // The check may read indexes and other tables: the block is let
      // go, the row copied out and published again.
      scan->pause(frame);
      ddl_point_cells(ex->cur_row, rec);
      // Only the local read publishes the row's position.
      int64_t pos = scan->unit.st(frame)->pipe ? -1 : (int64_t)ex->row_pos;
      return fn(ctx, &rec, pos);
    });
  } catch (...) {
    // The callback may raise, so the published row is cleared on this path too before the error
    // goes on.
    exec_clear_row_ctx(ex);
    throw;
  }
  exec_clear_row_ctx(ex);
}

namespace {

struct ConsRowWalk {
  Table *tab;
  Constraint *cons;
};

bool check_stored(void *ctx, Record *rec, int64_t pos) {
  auto *w = (ConsRowWalk *)ctx;
  cons_check_stored_row(w->tab, w->cons, rec, pos);
  return true;
}

struct NullColWalk {
  int32_t col;
  bool found;
};

bool null_in_col(void *ctx, Record *rec, int64_t) {
  auto *w = (NullColWalk *)ctx;
  // The column number indexes the cells directly, so it counts from 0.
  if (var_is_null(&rec->vals[w->col])) w->found = true;
  return !w->found;
}

}  // namespace

void ddl_check_cons_rows(Table *tab, const char *name) {
  const ConsList *l = cons_list(tab);
  for (int32_t i = 0; l != nullptr && i < l->n; ++i) {
    Constraint *c = l->items[i];
    // Another table's foreign key on this one is that table's to check.
    if (c->name == nullptr || c->kind == CONS_FKEY || !cata_name_eq(c->name, name)) continue;
    ConsRowWalk w{tab, c};
    ddl_walk_rows(tab, check_stored, &w);
  }
}

bool ddl_any_null(Table *tab, int32_t col_no) {
  NullColWalk w{col_no, false};
  ddl_walk_rows(tab, null_in_col, &w);
  return w.found;
}

// The executor's per-thread record: creation and the planning counters.
#include "exec/exec_thd.h"

#include <cstring>

#include "base/mem_ctx.h"

ExecThd *exec_thd_make(Thd *thd) {
  auto *ex = (ExecThd *)top_mem_alloc(sizeof(ExecThd));
  if (!ex) raise_mem_err(64);
  memset(ex, 0, sizeof *ex);
  thd->exec = ex;
  return ex;
}

void exec_clear_row_ctx(ExecThd *ex) {
  // Saved across the memset, which zeroes every other field of the record, dml_node and into_ctl
  // included.
  uint32_t frame_len = ex->frame_len;
  uint16_t step_no = ex->step_no;
  memset(ex, 0, sizeof *ex);
  ex->frame_len = frame_len;
  ex->step_no = step_no;
}

void exec_reset_planning(ExecThd *ex) {
  ex->frame_len = 0;
  ex->step_no = 0;
  ex->sel_no = 0;
  ex->join_col_no = 0;
}

int32_t exec_reserve_frame(uint32_t size) {
  ExecThd *ex = exec_thd();
  // Offset and size both round up to multiples of 8: from frame_len 13, size 5 returns 16 and
  // leaves frame_len 24.
  uint32_t off = (ex->frame_len + 7u) & ~7u;
  ex->frame_len = off + ((size + 7u) & ~7u);
  return (int32_t)off;
}

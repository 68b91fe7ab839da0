// COUNT(*) over a whole table (tab_count.h).
#include "exec/scan/tab_count.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_row_num.h"
#include "catalog/table/table.h"
#include "exec/exec_thd.h"
#include "exec/scan.h"
#include "exec/scan/seq_scan.h"
#include "storage/txn/lock.h"

namespace {

constexpr int E_TAB_NO_EXIST = 191;

// The visible rows of the table, counted by a scan of its own: the
// statement's row context and planning counters are put back however it
// ends.
int64_t scan_row_count(Table *t) {
  ExecThd *ex = exec_thd();
  struct PutBack {
    ExecThd *ex;
    ExecThd saved;
    ~PutBack() { *ex = saved; }
  } put{ex, *ex};
  MemCtx *mem = curr_mem();
  ex->frame_len = 0;
  auto *scan = new (mem) SeqScan(t, nullptr, 0, nullptr, nullptr, false, false);
  char *frame = exec_new_frame(mem, ex->frame_len);
  int64_t n = 0;
  scan_each_row(scan, frame, [&] { return ++n, true; });
  return n;
}

}  // namespace

int64_t tab_count_star(int32_t db, int32_t tab_id, bool exact) {
  Table *t = open_table(db, tab_id, LOCK_NONE);
  if (!t) zm_raise(ERROR, E_TAB_NO_EXIST, "");
  int64_t n = 0;
  if (exact && get_snapshot_table_row_num(t, n)) return n;
  if (exact) return scan_row_count(t);
  return get_table_row_num(t, false, true);
}

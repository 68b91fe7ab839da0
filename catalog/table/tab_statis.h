// Keeping the row counts of open tables current: the statistics sums of a
// table (change counter and rows of its stores), and the system job that,
// every TAB_STATIS_JOB_SECS, makes each open table's counted rows its row
// count and redoes the key estimates that follow from it.
//
// Between the counts, the row operations move `row_num` by every row they
// store or delete (add_table_rows), so the planner sees a table filled or
// emptied since it was opened. That running figure takes in changes not
// yet committed, and keeps those a rollback takes back, until the next
// count replaces it: an estimate, as the planner reads it.
//
// `row_num` of an open table is read by planning threads while the job
// and the row operations of other sessions write it, so every access goes
// through table_rows / set_table_rows / add_table_rows (relaxed: a count,
// nothing published behind it). The same holds for the repeat estimates
// of compute_field_repeat (tab_row_num.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "catalog/table/table.h"

inline constexpr int TAB_STATIS_JOB_SECS = 600;

inline int64_t table_rows(const Table *t) {
  return std::atomic_ref<int64_t>(const_cast<Table *>(t)->row_num).load(std::memory_order_relaxed);
}
inline void set_table_rows(Table *t, int64_t n) {
  std::atomic_ref<int64_t>(t->row_num).store(n, std::memory_order_relaxed);
}
// Moves the count by `delta`, never below 0 (a delete of rows counted
// before the table was opened, or counted away by a rollback).
inline void add_table_rows(Table *t, int64_t delta) {
  if (delta == 0) return;
  std::atomic_ref<int64_t> n(t->row_num);
  int64_t cur = n.load(std::memory_order_relaxed);
  while (!n.compare_exchange_weak(cur, cur + delta < 0 ? 0 : cur + delta, std::memory_order_relaxed)) {
  }
}

// Adds the table's sums (every store of every partition chain whose major
// copy is here) to both arguments, and sets its per-partition counts.
// A store whose major copy lives on another node needs the counting pipe
// call, not built: 245, as for get_table_row_num.
void get_table_statis_info(Table *tab, uint64_t &changes, uint64_t &rows);

// What one open table reports to the statistics registry (pipe code 58,
// 40 bytes in this order); counters 0 for a table no longer cached.
struct TabStatisReport {
  int32_t db_id, tab_id;
  uint64_t changes, rows;
  int32_t policy, period, threshold, level;
};

// The refresh of one open table: counted rows become its row count and the
// key estimates are redone; `out` (when given) gets its settings and sums.
// False when the table is no longer cached, or its lock (IS) is not granted
// at once: the job never waits for a DDL.
bool refresh_table_statis(int32_t db, int32_t table_id, TabStatisReport *out = nullptr);

// The reports, over pipe code 58 to the acting master; an error drops them.
void send_tables_statis(const std::vector<TabStatisReport> &recs);

// The system job (its argument is not used): every open table, one after
// another; an error skips the rest of that table only. Each table's lock
// goes with the thread's transaction locks after it. Then every table's
// report goes to the statistics registry.
void recompute_tables_statis_info(void *);

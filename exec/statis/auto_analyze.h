// Automatic analysis of a table: the statistics of many columns from one
// sampled pass of the nodes over the table's stores (pipe code 55), sized
// to the cluster's memory, in a transaction of its own; MAX_VAL, MIN_VAL,
// REPET_RATE and DISPERSION written to SYS_COLUMNS, notice 36 sent and
// the table's statistics reloaded.
//
// Columns: in column order, every one that is a key column of a B-tree
// index, or has ANA_FLAG 1, or (column mode 2) is a number or a date/time
// (type ids 3 to 14); never one with ANA_FLAG above 1, nor, unless the
// table's changes passed its threshold (`b_threshold`), one that already
// has a MAX_VAL. The type must have a sort compare.
//
// Sampling: a table of over 4,194,304 rows by whole blocks, else by rows,
// at an interval of at most 2 up to 131,071 rows. Block sampling with
// `auto_adj` raises the interval (up to 20) while the buffer budget Q is
// below 8 blocks per tablet per interval. The columns go in batches whose
// sampled bytes (rows / interval × summed widths) stay within the work
// budget P; each batch is one pass of the nodes. A failed batch is traced
// ("ANALYZE_ERR") and skipped, the others are kept.
//
// Nothing raised leaves auto_analyze_table: a failure is traced
// ("ANALYZE_ERR"), the transaction rolled back, and "AnaTab" "...  analyze
// completed" is written on every path.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "exec/scan/rowpos.h"

struct Table;

inline constexpr int64_t ANA_BLOCK_SAMPLE_ROWS = 4194304;  // above: block sampling
inline constexpr int64_t ANA_SMALL_TABLE_ROWS = 131071;    // up to: interval at most 2

// The interval clamped to 1..100.
int ana_clamp_interval(int interval);

// Sampling mode (1 rows, 2 blocks) and the interval of a table of `rows`
// rows over `tablets` tablets, buffer budget `q_mb`.
struct AnaSampling {
  int mode;
  int interval;
};
AnaSampling ana_sampling(int64_t rows, int interval, bool auto_adj, int64_t tablets, int64_t q_mb);

// Budgets in megabytes: P (work: system_sga_mem × live storage nodes ×
// 0.5) and Q (buffers: data_buff_mem × live storage nodes × 0.7).
int64_t ana_work_budget();
int64_t ana_buffer_budget();

// Batches (first column index, count) of columns of `widths` bytes for
// `sampled` rows within `p_mb`: a column that alone passes the budget is a
// batch of its own.
std::vector<std::pair<int, int>> ana_batches(const std::vector<int64_t> &widths, int64_t sampled, int64_t p_mb);

// Bytes one sampled value of column `col` takes.
int64_t ana_col_width(const Table *tab, int col);

// The columns the analysis chooses (see above).
std::vector<int> ana_choose_columns(Table *tab, int col_mode, bool b_threshold);

void auto_analyze_table(int db_id, int tab_id, int col_mode, int interval, bool auto_adj, bool b_threshold);
// One batch: `n` columns `cols` over every tablet (sorted by node), one
// pipe per node; errors end the batch only.
void auto_analyze_columns(Table *tab, TabletTab &tablets, int n, const int *cols, int interval, int mode);

// The pipe receivers of codes 55 and 56 and the analyses behind the
// statistics thread's door (catalog/statis/statis_ana_if.h); start-up.
void install_auto_analyze();

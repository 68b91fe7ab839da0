// What the optimizer reads of the catalog's table record: row count,
// column statistics, label policy and unique keys, read in this one file
// so the optimizer's dependence on the table record stays in one place.
#pragma once

#include <cstdint>

struct Table;
struct ZMVar;

struct ColStats {
  int32_t type_id;
  int32_t len;
  double repet_rate;
  double dispersion;
  const ZMVar *min_val;     // null when not collected
  const ZMVar *max_val;
  const void *prefix_tab;   // LIKE-prefix rates: i32 count in 8 bytes, then doubles
};

int64_t tab_row_num(const Table *t);
// False for a column the table does not have.
bool tab_col_stats(const Table *t, int col, ColStats *out);
int32_t tab_label_policy(const Table *t);
// Whether column col holds the row's security label.
bool tab_label_col(const Table *t, int col);
// The collation number the table's texts are stored under.
uint32_t tab_charset_id(const Table *t);
struct Index;
const char *idx_name(const Index *ix);
int32_t tab_org(const Table *t);
int32_t tab_parti_num(const Table *t);
int32_t tab_subparti_num(const Table *t);

struct Key;
// The key ranges a scan's restraints give one level of the partitioning,
// for the visited-row estimate: n low and high Keys (clip_partitions'
// form, every Key of one list as wide as the level's key); `all` when the
// level is not restrained; `unresolved` restraints that wait for parameter
// values, each counted as one average partition.
struct PartiClipRanges {
  const Key *lows = nullptr;
  const Key *highs = nullptr;
  int32_t n = 0;
  bool all = true;
  int32_t unresolved = 0;
};
// The rows of the (partition, sub-partition) cells the ranges select. The
// per-cell counts are those of the last count (table open, the statistics
// job) while the table's own count follows every row: the selected cells'
// share of the last count is applied to the current count (an even share
// per cell when nothing was counted). Read under the table's interval-
// partition lock (S) while its partitions can be added to.
double tab_parti_visit_rows(const Table *t, const PartiClipRanges &parti, const PartiClipRanges &sub);
int tab_idx_num(const Table *t);
Index *tab_idx(const Table *t, int i);
// The primary key holding an index-organised table's rows, else null.
Index *tab_iot_idx(const Table *t);

// An index as the key choice reads it.
struct IdxInfo {
  int32_t kind;             // 0 B-tree, 1 R-tree, 2 full-text, 3 bitmap
  bool usable;
  bool unique;              // unique or primary
  bool primary;             // the primary key's
  int32_t index_id;
  int32_t key_num;
  const Table *table;
  int32_t parti_num;        // partitions of its own or its table's scheme
  int32_t subparti_num;
};
bool idx_info(const Index *ix, IdxInfo *out);
// The table column of key column i; -1 for an expression key.
int32_t idx_key_col(const Index *ix, int i);
// The type id of key column i.
int32_t idx_key_type(const Index *ix, int i);
// Whether a usable unique or primary index's key columns include all of
// cols[0..n).
bool tab_unique_covers(const Table *t, const int32_t *cols, int n);

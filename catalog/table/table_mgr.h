// The table manager: the ring of opened tables, column lookup by name
// (with the pseudo columns), index lookup by id and by name, the sorted
// name table of wide system tables and column renames.
//
// Names compare under the catalog name rule (cata_name_eq); where an
// order is needed the bytes compare as signed 8-bit values after the same
// folding, so multi-byte names sort before every ASCII name and a prefix
// sorts first.
//
// Locks: `tables_lock` guards only the ring links (add, unlink, walks);
// lookups take none, since they read an open, stable record.
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "catalog/table/pseudo_cols.h"
#include "catalog/table/table.h"

extern Mutex tables_lock;
extern Mutex build_modify_lock;
// Ring head; new tables enter at the front.
extern Table opened_tables GUARDED_BY(tables_lock);

void init_table_mgr();
void add_opened_table(Table *tab);
// Unlinks the table when it is on the ring (checked under the lock).
void remove_opened_table(Table *tab);
// Whether the table is on the ring (for tests and the closing road).
bool is_opened_table(const Table *tab);

// Catalog order of two names (<0, 0, >0); a null name sorts last.
int cata_name_cmp(const char *a, const char *b);

Index *get_index(Table *tab, int32_t index_id);
Index *get_index(Table *tab, const char *name);
int32_t get_field_no(const Table *tab, const char *name);
void build_name2fno_tab(Table *tab);
void change_col_name(Table *tab, int32_t col_no, const char *name);

// Sorts a[start..end] by name. `turn` (shared by the whole sort) picks the
// pivot at one half, three quarters, one quarter, one half... of each
// range, so runs already in order do not degrade every partition.
template <typename T>
void QuickSort(T *a, int start, int end, int &turn) {
  while (start < end) {
    const char *pivot = a[start + (turn * (end - start)) / 4].name;
    turn = turn > 2 ? 1 : turn + 1;
    int i = start, j = end;
    for (;;) {
      while (i < end && a[i].name != nullptr && cata_name_cmp(a[i].name, pivot) < 0) ++i;
      while (j > start && (a[j].name == nullptr || cata_name_cmp(a[j].name, pivot) > 0)) --j;
      if (j < i) break;
      T t = a[i];
      a[i] = a[j];
      a[j] = t;
      --j;
      ++i;
      if (j <= i) break;
    }
    if (start < j) QuickSort(a, start, j, turn);
    start = i;
  }
}

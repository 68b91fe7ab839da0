// Interval partitions of a range-partitioned table (`auto_parti_type` not
// 0): partitions 0..auto_parti_no are declared, every later one is added
// when a row needs it, one interval wide, named "EXT_PART_<day | epoch
// seconds>" with the bound text 'YYYY-MM-DD' (DATE) or
// 'YYYY-MM-DD HH24:MI:SS.FFF' (DATETIME).
//
// chk_ext_part(tab, n, key): the interval hook of range routing, given the
// partition range routing found (n, -1 beyond the last) and the row's key:
//   1. n in 0..auto_parti_no (a declared partition): n;
//   2. the first key value NULL: error 1142;
//   3. a table with sub-partitions, or a first key column that is not
//      DATE or DATETIME, has no interval rule here: error 245;
//   4. n an automatic partition whose interval holds the key: n;
//   5. otherwise the caller's S mode of the partition-extension lock
//      becomes X, the partition is added (unless another session did),
//      S is taken again and the row routed once more. Bounded rounds;
//      1142 when no partition takes the row after them.
// The caller holds the lock in S mode, and holds it in S mode on return.
//
// extend_table_parti(tab, p, key): adds the partition at p (-1: after the
// last) whose bound is the first whole interval above the key, counted
// from the bound of the partition before; the catalog rows (renumbering
// the later partitions, the new SYS_PARTIS row with its store, a SYS_LOBS
// row and store per large-object column, a piece list per local index,
// PARTI_NUM)
// in an autonomous transaction, then on_extend_parti. Its position, or -1
// when the step would reach the next partition's bound (no gap).
//
// on_extend_parti(tab, p, old_num, name, bound, gsto): this node's cached
// table grows by the partition (arrays rebuilt in the table's memory, the
// count stored last); a table whose count is no longer old_num is left as
// it is ("on_extend_parti" trace). Callers hold the lock in X mode.
#pragma once

#include <cstdint>

struct Table;
struct Key;

int32_t chk_ext_part(Table *tab, int32_t n, const Key *key);
int32_t extend_table_parti(Table *tab, int32_t p, const Key *key);
void on_extend_parti(Table *tab, int32_t p, int32_t old_num, const char *name, int64_t bound, uint32_t gsto);

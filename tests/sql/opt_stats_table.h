// A catalog table record with statistics for the optimizer tests; made in
// a file of its own because the record's header and the parse-node
// catalogue both name an `IdxParti`.
#pragma once

#include <cstdint>

struct MemCtx;
struct Table;

// Four INT columns but a CHAR(10) third; column 0 carries REPET_RATE and
// DISPERSION as given.
Table *opt_stats_table(MemCtx *ctx, int64_t rows, double repet, double dispersion);
// MIN_VAL and MAX_VAL of INT column `col`.
void opt_stats_min_max(Table *t, int col, int32_t min, int32_t max);
// Adds a usable one-column B-tree index on column `col` (a primary key's
// with `primary`).
void opt_stats_index(MemCtx *ctx, Table *t, const char *name, int col, bool unique, bool primary = false);
// Adds a usable one-column bitmap index on column `col`.
void opt_stats_bitmap_index(MemCtx *ctx, Table *t, const char *name, int col);
// Adds a usable two-column unique B-tree index on (col0, col1), a primary
// key's with `primary`.
void opt_stats_index2(MemCtx *ctx, Table *t, const char *name, int col0, int col1, bool primary);
// Adds a usable one-column B-tree index whose key is the analysed
// expression `expr` of type id `tid`.
void opt_stats_expr_index(MemCtx *ctx, Table *t, const char *name, void *expr, int tid);
// The collation number the table's texts are stored under.
void opt_stats_charset(Table *t, uint32_t id);

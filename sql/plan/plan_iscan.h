// Index scans of a base table's path (plan_iscan.cpp): the optimizer's key
// bounds (`BKey`, key lists) turned into the IKey ranges of a B-tree range
// scan, the index filter over index columns, the keep-index-order flag,
// and the lookups of a union scan over several indexes; an index-organised
// table's key ranges and partition ranges for its index scan; a bitmap
// key tree as the condition tree of a bitmap scan. R-tree and full-text
// scans are refused with 245 until their operators exist; an unknown scan
// method raises 26.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"

class Scan;
class TabScan;
struct Eval;
struct List;
struct MemCtx;
struct ScanPath;
struct Index;
struct IKey;
struct BmpCond;

// Called by plan_table_scan for a path with an index or keys. Uses two
// step numbers.
Scan *plan_index_scan(MemCtx *ctx, Query *q, ScanPath *path, uint16_t &step, uint8_t input);
// The ranges of `keys` (null, a BKey or a key list) over ix's key columns:
// their count, the low and high IKey arrays through the out-parameters.
int plan_btree_scan_keys(MemCtx *ctx, Index *ix, void *keys, IKey ***lows, IKey ***highs);
// A bitmap key tree (a BKey, a key-list node of them, an operator node)
// as key-range leaves and set nodes in ctx; bounds compiled, one slot per
// bound key column.
BmpCond *plan_bmp_scan_set(MemCtx *ctx, void *keys);
// The conjuncts of `filter` an index row can answer, over ExprIndexCol
// nodes (221), for key columns past the leading bound ones; only columns
// of `rel` count. Null when none.
Expr *pick_idx_filter(Query *q, RTable *rel, Index *ix, void *keys, Expr *filter);
// Whether the single range of `keys` delivers rows in the ORDER BY's order.
bool plan_keeps_index_order(Query *q, RTable *rel, Index *ix, void *keys);

// What an index scan of a path reads and tests: the conjuncts its storage
// side cannot test split off (`local`), the rest compiled (`flt`), and the
// targets (the path's output columns, then the local filter's) compiled.
struct IdxScanCols {
  Expr *rest = nullptr;
  Expr *local = nullptr;
  Eval *flt = nullptr;
  List *cols = nullptr;
  int32_t n = 0;
  Eval **tgts = nullptr;
};
IdxScanCols plan_idx_scan_cols(MemCtx *ctx, Query *q, ScanPath *path);
// The scan bound to its columns and made the relation's, its local filter
// compiled, and the path's filter given back both parts.
void plan_idx_scan_done(MemCtx *ctx, TabScan *scan, RTable *rel, const IdxScanCols &c, Expr *&path_filter);

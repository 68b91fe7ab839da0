// The planned R-tree key (plan_rtscan.h).
#include "sql/plan/plan_rtscan.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/table.h"
#include "exec/scan/rt_idx_scan.h"
#include "exec/scan/rt_key.h"
#include "sql/opt/path.h"
#include "sql/opt/rt_scan_key.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_iscan.h"
#include "sql/plan/plan_parti.h"

// Turns the key of an R-tree path into a scan over one heap table. plan_rtree_scan refuses other
// index types and table organisations, takes partition and subpartition ranges from the path's
// filter, plans the key and builds the scan. plan_rtscan_key copies the key tree recursively into
// ctx: a node with both children gets no expression, while one lacking either is a leaf whose
// value is compiled. A null key gives null.
RKey *plan_rtscan_key(MemCtx *ctx, const RtPathKey *k) {
  if (!k) return nullptr;
  auto *out = (RKey *)mc_alloc0(ctx, sizeof(RKey));
  out->type = k->code;
  if (k->left && k->right) {
    out->left = plan_rtscan_key(ctx, k->left);
    out->right = plan_rtscan_key(ctx, k->right);
  } else {
    out->expr = plan_expr(ctx, k->value);
  }
  return out;
}

// Method 1. No path is made with it while R-tree indexes stay empty
// (sql/opt/rt_scan_key.h).
Scan *plan_rtree_scan(MemCtx *ctx, Query *q, ScanPath *p, uint16_t &step, uint8_t input) {
  RTable *rel = p->rel;
  auto *ix = (Index *)p->index;
  // The path's key is an R-tree key only over an R-tree index.
  if (!ix || ix->index_type != IDX_RTREE || rel->table->org != ORG_HEAP) zm_raise(ERROR, ERR_NO_SUPPORT);
  PartiRanges pr = plan_index_parti_ranges(ctx, rel, p->filter, ix);
  PartiRanges spr = plan_index_subparti_ranges(ctx, rel, p->filter, ix);
  IdxScanCols c = plan_idx_scan_cols(ctx, q, p);
  RKey *k = plan_rtscan_key(ctx, (const RtPathKey *)p->keys);
  // step is the caller's counter, passed by reference: if it stands at 4, this scan becomes step 5
  // and the caller numbers on from there.
  uint16_t s = ++step;
  auto *scan = new (ctx) RtIdxScan(ctx, ix, c.tgts, c.n, pr.lows, pr.highs, pr.num, spr.lows, spr.highs, spr.num, k,
                                   c.flt, nullptr, rel->is_target != 0, s, input);
  plan_idx_scan_done(ctx, scan, rel, c, p->filter);
  scan->path = p;
  return scan;
}


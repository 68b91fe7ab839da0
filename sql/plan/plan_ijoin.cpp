// Index join planning: the other input is planned first (it drives), then
// the probed table as a B-tree scan over the join's index with every
// range open, which collects nothing itself; the probe values are the
// compiled low bounds of the leading bound key columns, the hash columns
// the two sides' key expressions.
#include "sql/plan/plan_ijoin.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/table.h"
#include "exec/expr/eval.h"
#include "exec/ops/index_join.h"
#include "exec/scan.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/parti_keys.h"
#include "sql/analyze/analyze.h"
#include "sql/opt/bkey.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_iscan.h"
#include "sql/plan/plan_int.h"

namespace {

// The probed table's B-tree scan: one range open on both sides over the
// index's key columns, the table's filter kept (and the part its index
// rows answer as the index filter). Uses two step numbers.
Scan *plan_probed_scan(MemCtx *ctx, Query *q, ScanPath *p, uint16_t &step, uint8_t input) {
  RTable *rel = p->rel;
  CataTable *t = rel->table;
  auto *ix = (Index *)p->index;
  // A session's temporary table and index-organised tables have no such
  // scan yet.
  if (!t->handle || t->org != ORG_HEAP || !ix) zm_raise(ERROR, ERR_NO_SUPPORT);
  IdxScanCols c = plan_idx_scan_cols(ctx, q, p);
  int kc = ix->key_num > 0 ? ix->key_num : 1;
  auto *lo = (IKey *)mc_alloc0(ctx, (uint32_t)(sizeof(IKey) + sizeof(Eval *) * (size_t)(kc + 1)));
  auto *hi = (IKey *)mc_alloc0(ctx, (uint32_t)(sizeof(IKey) + sizeof(Eval *) * (size_t)(kc + 1)));
  lo->num = hi->num = kc;
  for (int i = 0; i < kc; ++i) {
    lo->vals()[i] = IKEY_BELOW;
    hi->vals()[i] = IKEY_ABOVE;
  }
  auto **lows = (IKey **)mc_alloc0(ctx, sizeof(IKey *) * 2);
  auto **highs = (IKey **)mc_alloc0(ctx, sizeof(IKey *) * 2);
  lows[0] = lo;
  highs[0] = hi;
  Eval *xf = plan_expr(ctx, pick_idx_filter(q, rel, ix, nullptr, c.rest));
  uint16_t s = ++step;
  auto *scan = new (ctx) BtIdxScan(ctx, ix, c.tgts, c.n, nullptr, nullptr, 0, nullptr, nullptr, 0, lows, highs, 1, xf,
                                   c.flt, nullptr, rel->is_target != 0, false, s, input);
  ++step;
  plan_idx_scan_done(ctx, scan, rel, c, p->filter);
  if (plan_in_dml(q)) plan_plain_read(scan, 0);
  plan_row_lock_wait(scan, q);
  return scan;
}

Eval **compile_list(MemCtx *ctx, List *l, int32_t n) {
  auto **out = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (size_t)(n + 1)));
  int32_t i = 0;
  for (List *c = l; c && i < n; c = c->next) out[i++] = plan_expr(ctx, (Expr *)lfirst(c));
  return out;
}

}  // namespace

Scan *plan_index_join(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input) {
  auto *j = (JoinPath *)path;
  // The optimizer states index joins as inner or right (the driving input
  // kept); any other kind has no operator.
  if (j->jtype != JOIN_INNER && j->jtype != JOIN_RIGHT) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (j->jtype == JOIN_INNER && j->filter) {
    j->join_cond = plan_and_expr(j->join_cond, j->filter);
    j->filter = nullptr;
  }
  if (!j->second || j->second->tag != T_ScanPath) zm_raise(ERROR, ERR_NO_SUPPORT);
  auto *probed_path = (ScanPath *)j->second;
  auto *key = (BKey *)j->fifth;
  probed_path->keys = nullptr;
  probed_path->parti_restr = nullptr;
  probed_path->subparti_restr = nullptr;
  probed_path->method = SCAN_PLAIN;
  probed_path->index = (Index *)j->fourth;
  Scan *other = plan_path(ctx, q, j->third, step, 2);
  if (!other) zm_raise(ERROR, ERR_NO_SUPPORT);
  Scan *probed = plan_probed_scan(ctx, q, probed_path, step, 1);
  int32_t n = 0;
  for (List *o = j->outer_keys, *i = j->inner_keys; o && i; o = o->next, i = i->next) ++n;
  Eval **ikeys = compile_list(ctx, j->inner_keys, n);
  Eval **okeys = compile_list(ctx, j->outer_keys, n);
  int32_t k = key ? key->count : 0;
  if (k < 1) zm_raise(ERROR, ERR_NO_SUPPORT);
  auto **probes = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (size_t)(k + 1)));
  for (int32_t i = 0; i < k; ++i) probes[i] = plan_expr(ctx, key->bounds[i].low);
  Eval *cond = plan_expr(ctx, j->join_cond);
  Eval *flt = plan_expr(ctx, j->filter);
  int32_t t = 0;
  Eval **tgts = plan_expr_list(ctx, j->out_cols, &t);
  uint16_t s = ++step;
  auto *ij = new (ctx) IndexJoin(ctx, t, tgts, (BtIdxScan *)probed, other, k, probes, n, ikeys, okeys, cond, flt,
                                 j->jtype, s, input);
  plan_rebind(ctx, ij, j->out_cols);
  ij->path = path;
  return ij;
}

/*
 * Turns optimizer restraints into scan bounds: restraint i becomes the low and high keys at
 * position i of two parallel arrays. The index variants first pick restraints from the relation's
 * filter, then take the same path. A result with num 0 means no pruning.
 */
#include "sql/plan/plan_parti.h"

#include <vector>

#include "catalog/table/table.h"
#include "exec/scan/parti_keys.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/opt/parti_restr.h"
#include "sql/plan/plan.h"

namespace {

// Slots without a bound keep the open marker of their side. With 3 slots and a single bound, low 5
// and no high, the low key is (5, IKEY_BELOW, IKEY_BELOW) and the high key is IKEY_ABOVE
// throughout.
IKey *restr_ikey(MemCtx *ctx, const PartiRestr *r, bool low) {
  std::vector<Eval *> vals((size_t)r->slots, low ? IKEY_BELOW : IKEY_ABOVE);
  for (int32_t i = 0; i < r->count; ++i) {
    Expr *e = low ? r->bounds[i].low : r->bounds[i].high;
    if (e) vals[(size_t)i] = plan_expr(ctx, e);
  }
  return make_ikey(ctx, (int32_t)vals.size(), vals.data());
}

}  // namespace

PartiRanges plan_parti_ranges(MemCtx *ctx, List *restr) {
  PartiRanges out;
  int32_t n = length(restr);
  if (n == 0) return out;
  // Checked before anything is allocated: one restraint without bounds, or wider than
  // IKEY_MAX_VALS, gives up pruning for the whole list.
  for (List *c = restr; c; c = c->next) {
    auto *r = (const PartiRestr *)lfirst(c);
    // An unbound restraint reads every partition.
    if (r->count < 1 || r->slots > IKEY_MAX_VALS) return out;
  }
  out.lows = (IKey **)mc_alloc0(ctx, (uint32_t)(sizeof(IKey *) * (size_t)n));
  out.highs = (IKey **)mc_alloc0(ctx, (uint32_t)(sizeof(IKey *) * (size_t)n));
  int32_t i = 0;
  for (List *c = restr; c; c = c->next, ++i) {
    auto *r = (const PartiRestr *)lfirst(c);
    out.lows[i] = restr_ikey(ctx, r, true);
    out.highs[i] = restr_ikey(ctx, r, false);
  }
  out.num = n;
  return out;
}

PartiRanges plan_index_parti_ranges(MemCtx *ctx, RTable *rel, Expr *filter, const Index *ix) {
  if (!rel || !ix || ix->parti_type == 0) return PartiRanges{};
  return plan_parti_ranges(ctx, pick_parti_restrains(rel, ix, filter));
}

PartiRanges plan_index_subparti_ranges(MemCtx *ctx, RTable *rel, Expr *filter, const Index *ix) {
  if (!rel || !ix || ix->subparti_type == 0) return PartiRanges{};
  return plan_parti_ranges(ctx, pick_subparti_restrains(rel, ix, filter));
}

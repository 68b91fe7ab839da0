// plan_path: one operator per node of a path tree, by path kind, with the
// path's estimates copied onto it; and the re-binding of column
// references to an operator's output.
#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_ijoin.h"
#include "sql/plan/plan_int.h"
#include "sql/plan/plan_link.h"
#include "sql/plan/plan_link_op.h"

namespace {

constexpr int E_PATH_TOO_DEEP = 1217;

// The block's count of plan_path calls in progress, put back however the
// call ends.
class PathDepth {
 public:
  explicit PathDepth(Query *q) : q_(q) {
    if (++q_->depth > PLAN_MAX_PATH_DEPTH) {
      --q_->depth;
      zm_raise(ERROR, E_PATH_TOO_DEEP, PLAN_MAX_PATH_DEPTH);
    }
  }
  ~PathDepth() { --q_->depth; }
  PathDepth(const PathDepth &) = delete;
  PathDepth &operator=(const PathDepth &) = delete;

 private:
  Query *q_;
};

}  // namespace

void plan_rebind(MemCtx *ctx, Scan *s, List *exprs) {
  int32_t i = 0;
  for (List *c = exprs; c; c = c->next, ++i) {
    auto *e = (Expr *)lfirst(c);
    e->eval = make_scan_data(ctx, s, i, tid_of_expr(e));
  }
}

void plan_set_estimates(Scan *s, const Path *p) {
  if (p->startup_cost != 0 || p->run_cost != 0) s->est_cost = p->startup_cost + p->run_cost;
  if (p->rows != 0) s->est_rows = p->rows;
}

Scan *plan_path(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input) {
  PathDepth depth(q);
  Scan *s = nullptr;
  switch ((int)path->tag) {
    case T_ScanPath: s = plan_table_scan(ctx, q, (ScanPath *)path, step, input); break;
    case T_SetOpPath: s = plan_setop(ctx, q, (SetOpPath *)path, step, input); break;
    case T_WithRefPath: s = plan_with_scan(ctx, q, (WithRefPath *)path, step, input); break;
    case T_SubQryPath: s = plan_sub_qry(ctx, q, (SubQryPath *)path, step, input); break;
    case T_NestJoinPath: s = plan_nest_join(ctx, q, path, step, input); break;
    case T_HashJoinPath: s = plan_hash_join(ctx, q, path, step, input); break;
    case T_JoinRelPath: s = plan_sub_join(ctx, q, path, step, input); break;
    case T_HashLinkPath: s = plan_hash_link(ctx, q, path, step, input); break;
    case T_IdxLinkPath: s = plan_index_link(ctx, q, path, step, input); break;
    case T_IdxJoinPath: s = plan_index_join(ctx, q, path, step, input); break;
    default: return nullptr;
  }
  if (s) {
    plan_set_estimates(s, path);
    // Sequential scans keep their path (the index scans set it themselves).
    if (s->tag == T_SeqScan || s->tag == T_IotSeqScan) s->path = path;
  }
  return s;
}

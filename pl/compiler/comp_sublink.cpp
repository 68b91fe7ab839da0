// Sub-queries in expressions: analysed with the routine's variables as
// statement parameters, planned once, and run by SUB_LINK with those
// values pushed before it. A type-only compilation only analyses.
#include <string>

#include "base/err.h"
#include "base/thd.h"
#include "exec/exec_thd.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/query_nodes.h"
#include "sql/plan/plan.h"

namespace {

constexpr int kProcQuery = 200;  // the analysis record of procedural context

// The planner's state-area counter of the session, put back on every exit.
class FrameLenScope {
 public:
  explicit FrameLenScope(ExecThd *ex) : ex_(ex), saved_(ex->frame_len) { ex->frame_len = 0; }
  ~FrameLenScope() { ex_->frame_len = saved_; }
  uint32_t used() const { return ex_->frame_len; }
  FrameLenScope(const FrameLenScope &) = delete;
  FrameLenScope &operator=(const FrameLenScope &) = delete;

 private:
  ExecThd *ex_;
  uint32_t saved_;
};

}  // namespace

PlDType compile_sublink(Compiler *c, Node *node) {
  Query *q = make_query(kProcQuery, nullptr, 0);
  q->level = q;
  Expr *e = nullptr;
  try {
    e = parse_expr(q, node);
  } catch (ZMEx &x) {
    if (x.level > ERROR) throw;
    add_caught_error(CE_ANALYSE);
    return PlDType{};
  }
  if (!e) {
    add_parse_error(ERR_EXPR);
    return PlDType{};
  }
  if (c->dry_run) return PlDType{0, e->type, e->prec, false};
  if (e->tag == T_ExprSubLink) {
    MemCtx *mem = unit_mem(c);
    if (AuthChk *auth = collect_access_auth(mem, ((ExprSubLink *)e)->sub))
      c->depends = mc_lappend(mem, c->depends, auth);
  }
  int32_t n = compile_sql_params(c, q->pl_vars, 0);
  if (n != length(q->pl_vars)) return PlDType{};
  Eval *ev = nullptr;
  uint32_t size = 0;
  {
    FrameLenScope frame(exec_thd());
    // The plan lives as long as the compiled code that points at it.
    ev = plan_expr(unit_mem(c), e);
    size = frame.used();
  }
  emit_word(c, OP_SUB_LINK);
  emit_ptr(c, ev);
  emit_word(c, e->type ? e->type->type_id : 0);
  emit_word(c, n);
  emit_word(c, (int32_t)size);
  return PlDType{0, e->type, e->prec, false};
}

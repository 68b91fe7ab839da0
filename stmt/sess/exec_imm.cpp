#include "stmt/sess/exec_imm.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "stmt/dispatch/run_command.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/query_nodes.h"
#include "sql/plan/plan.h"
#include "text/charset.h"
#include "types/zm_var.h"

namespace {

// The planner's frame counter from 0 for the text expression, put back
// on every exit.
class ImmFrameCount {
 public:
  ImmFrameCount() : ex_(exec_thd()), saved_(ex_->frame_len) { ex_->frame_len = 0; }
  ~ImmFrameCount() { ex_->frame_len = saved_; }
  ImmFrameCount(const ImmFrameCount &) = delete;
  ImmFrameCount &operator=(const ImmFrameCount &) = delete;
  uint32_t len() const { return ex_->frame_len; }

 private:
  ExecThd *ex_;
  uint32_t saved_;
};

struct VarGuard {
  ZMVar v{};
  ~VarGuard() { var_release(&v); }
};

}  // namespace

void dml_immediate_exec(ExecuteStmt *stmt) {
  Thd *thd = curr_thd;
  MemCtx *mem = curr_mem();
  Query *q = make_query(QK_SELECT, nullptr, 0);
  Expr *e = parse_expr(q, stmt->sql_expr);
  if (e == nullptr) return;
  Eval *ev = nullptr;
  uint32_t frame_len = 0;
  {
    ImmFrameCount fc;
    ev = plan_expr(mem, e);
    frame_len = fc.len();
  }
  if (ev == nullptr) return;
  char *frame = exec_new_frame(mem, frame_len + 8);
  VarGuard val;
  compute_expr(ev, &val.v, frame);
  if (var_is_null(&val.v)) return;
  const CharSet *from = thd->db_cs ? thd->db_cs : &zm_charset_utf8_general_ci;
  int len = 0;
  char *text = strconv(mem, from, &zm_charset_utf8_general_ci, var_ptr(&val.v), (int)var_len(&val.v), &len);
  // exec_sql puts the caller's statement text back when it returns.
  if (!exec_sql(text, 0)) zm_raise0();
}

void dml_execute_stmt(ExecuteStmt *stmt) {
  if (stmt->sql_expr != nullptr) return dml_immediate_exec(stmt);
  if (stmt->target == nullptr) return;
  // Procedures and functions are called through the stored-program
  // runtime, which this server does not have yet.
  zm_raise(ERROR, ERR_NO_SUPPORT);
}

#include "stmt/ddl/cons_expr.h"

#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/cons/cons_expr_if.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_fields.h"
#include "catalog/table/table.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "sql/analyze/analyze.h"
#include "stmt/ddl/cons_depend.h"
#include "stmt/ddl/idx_func.h"
#include "sql/nodes/list.h"
#include "sql/nodes/print.h"
#include "sql/plan/plan.h"
#include "storage/heap/row_image.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

constexpr int ERR_SUBQUERY = 1283;
constexpr int ERR_DEFAULT_PARAM = 1271, ERR_DEFAULT_TYPE = 406, ERR_DEFAULT_VALUE = 407;

// A compiled expression with the frame it needs and the columns it reads.
struct Compiled {
  Eval *ev;
  Expr *expr;  // the analysed form, for planners that compile it again
  uint32_t frame_len;
  int32_t col_num;
  int32_t *cols;
};

// The planner's frame counter from 0 for one expression, put back after.
class FrameCount {
 public:
  FrameCount() : ex_(exec_thd()), saved_(ex_->frame_len) { ex_->frame_len = 0; }
  ~FrameCount() { ex_->frame_len = saved_; }
  FrameCount(const FrameCount &) = delete;
  FrameCount &operator=(const FrameCount &) = delete;
  uint32_t len() const { return ex_->frame_len; }

 private:
  ExecThd *ex_;
  uint32_t saved_;
};

// The thread's current memory context for one analysis, put back after.
class DefaultMemScope {
 public:
  explicit DefaultMemScope(MemCtx *m) : saved_(curr_thd->curr_mem) { curr_thd->curr_mem = m; }
  ~DefaultMemScope() { curr_thd->curr_mem = saved_; }
  DefaultMemScope(const DefaultMemScope &) = delete;
  DefaultMemScope &operator=(const DefaultMemScope &) = delete;

 private:
  MemCtx *saved_;
};

int collect_col(Expr *e, void *out, void *) {
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->col_no >= 0)
    ((std::vector<int32_t> *)out)->push_back(((ExprAttr *)e)->col_no);
  return 1;  // go on into the operands
}

Compiled *compile(MemCtx *mem, Expr *e) {
  std::vector<int32_t> cols;
  traver_expr(e, collect_col, &cols, nullptr);
  auto *c = (Compiled *)mc_alloc0(mem, sizeof(Compiled));
  FrameCount fc;
  c->ev = plan_expr(mem, e);
  c->expr = e;
  c->frame_len = fc.len();
  c->col_num = (int32_t)cols.size();
  if (!cols.empty()) {
    c->cols = (int32_t *)mc_alloc(mem, (uint32_t)(sizeof(int32_t) * cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) c->cols[i] = cols[i];
  }
  return c;
}

Query *analyse_select(const std::string &sql) {
  List *stmts = parse_str(sql.c_str(), false, 0);
  if (stmts == nullptr || !is_a((Node *)lfirst(stmts), T_SelectStmt)) return nullptr;
  return parse_select(nullptr, (Node *)lfirst(stmts), 0, nullptr);
}

void *parse_check_val(MemCtx *mem, Table *tab, const char *text) {
  std::string sql = "SELECT 0 FROM ";
  {
    tab_rows::FieldText schema(get_schema_name(tab->db_id, tab->schema_id));
    if (schema.p != nullptr) {
      tab_rows::append_std_name(sql, schema.c_str());
      sql += '.';
    }
  }
  tab_rows::append_std_name(sql, tab->name);
  sql += " WHERE ";
  sql += text;
  sql += ';';
  TabTextScope own(tab);
  try {
    Query *q = analyse_select(sql);
    if (q == nullptr || q->where == nullptr || q->params != nullptr || q->sublinks != nullptr) return nullptr;
    if (q->where->type == nullptr || q->where->type->type_id != TID_BOOL) return nullptr;
    return compile(mem, q->where);
  } catch (ZMEx1 &) {
    // A condition that does not analyse is a constraint that does not
    // compile: its descriptor refuses changes (1246).
    clear_error();
    return nullptr;
  }
}

int32_t check_cols(void *eval, int32_t *out, int32_t cap) {
  auto *c = (Compiled *)eval;
  for (int32_t i = 0; i < c->col_num && i < cap; ++i) out[i] = c->cols[i];
  return c->col_num;
}

// Evaluates with `row` as the current record; the value is the caller's.
void eval_on(Compiled *c, Record *row, ZMVar *res) {
  ExecThd *ex = exec_thd();
  const uint8_t *row0 = ex->cur_row;
  Record *rec0 = ex->cur_rec;
  ex->cur_row = nullptr;
  ex->cur_rec = row;
  char *frame = c->frame_len ? exec_new_frame(curr_mem(), c->frame_len) : nullptr;
  try {
    compute_expr(c->ev, res, frame);
  } catch (...) {
    ex->cur_row = row0;
    ex->cur_rec = rec0;
    throw;
  }
  ex->cur_row = row0;
  ex->cur_rec = rec0;
}

int eval_cond(void *eval, Table *, Record *row) {
  ZMVar v{};
  eval_on((Compiled *)eval, row, &v);
  int r = var_is_null(&v) ? -1 : (var_ptr(&v)[0] != 0 ? 1 : 0);
  var_release(&v);
  return r;
}

void compute_default(void *eval, ZMVar *cell) {
  ZMVar v{};
  eval_on((Compiled *)eval, nullptr, &v);
  var_release(cell);
  // The value may point into the compiled constants: the cell owns a copy.
  var_copy(cell, &v);
  var_release(&v);
}

void *parse_default_val(MemCtx *mem, const char *text, TType *type, int32_t scale) {
  std::string sql = "SELECT ";
  sql += text;
  sql += ';';
  // Analysed in the table's memory: planners compile the analysed form
  // again (UPDATE ... SET col = DEFAULT, reads of rows older than the
  // column) for as long as the table is open.
  DefaultMemScope in_table(mem);
  Query *q = analyse_select(sql);
  if (q == nullptr || q->targets == nullptr) return nullptr;
  if (q->sublinks != nullptr) zm_raise(ERROR, ERR_SUBQUERY);
  auto *e = (Expr *)lfirst(q->targets);
  if (type != nullptr) e = cast_expr(e, type, scale);
  return compile(mem, e);
}

// The condition is parsed as the WHERE of a query on DUAL; a text that
// does not parse passes its error (90) on.
std::string rename_check_col(const char *text, const char *o, const char *w) {
  std::string sql = "select 0 from dual where ";
  sql += text;
  sql += ';';
  List *stmts = parse_str(sql.c_str(), false, 0);
  if (stmts == nullptr || !is_a((Node *)lfirst(stmts), T_SelectStmt)) zm_raise(ERROR, 90);
  Node *where = ((SelectStmt *)lfirst(stmts))->where;
  chg_ident_name(where, o, w);
  return strof(where);
}

}  // namespace

Expr *default_expr_of(void *compiled) { return compiled ? ((Compiled *)compiled)->expr : nullptr; }

Eval *check_eval_of(void *compiled) { return compiled ? ((Compiled *)compiled)->ev : nullptr; }

Expr *check_default_expr(int32_t db, Typenam *type, Node *def) {
  if (def == nullptr) return nullptr;
  // No relation in reach: a default names no column.
  Query *q = make_query(QK_SELECT, nullptr, 0);
  q->level = q;
  q->read_only = 1;
  q->phase = PH_TARGETS;
  Expr *e = parse_expr(q, def);
  if (q->params != nullptr) zm_raise(ERROR, ERR_DEFAULT_PARAM);
  char *text = strof(def);
  DType dt = parse_typenam(db, type, nullptr);
  if (dt.type == nullptr) zm_raise(ERROR, ERR_DEFAULT_TYPE, type->name ? type->name : "");
  if (e->type != nullptr && e->type->type_id != dt.type->type_id &&
      !can_convert(e->type->type_id, -1, dt.type->type_id, -1))
    zm_raise(ERROR, ERR_DEFAULT_VALUE, text);
  if (e->tag == T_ExprConst) {
    void *c = parse_default_val(curr_mem(), text, dt.type, dt.word);
    if (c == nullptr) zm_raise(ERROR, ERR_DEFAULT_VALUE, text);
    ZMVar v{};
    compute_default(c, &v);
    bool null = var_is_null(&v);
    var_release(&v);
    if (null) zm_raise(ERROR, ERR_DEFAULT_VALUE, text);
  }
  return e;
}

void fill_cons_expr_doors() {
  ConsExprIf c{};
  c.parse_check_val = parse_check_val;
  c.check_cols = check_cols;
  c.eval_cond = eval_cond;
  c.compute_default = compute_default;
  c.default_expr = [](void *compiled) -> void * { return default_expr_of(compiled); };
  c.rename_check_col = rename_check_col;
  set_cons_expr_if(c);
  TabFieldIf f{};
  f.parse_default_val = parse_default_val;
  set_tab_field_if(f);
  fill_cons_depend_doors();
  fill_idx_func_doors();
}

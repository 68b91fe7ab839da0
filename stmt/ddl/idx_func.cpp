#include "stmt/ddl/idx_func.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/core/cache_obj.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/idx_def.h"
#include "catalog/table/table.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/nodes/print.h"
#include "sql/plan/plan.h"
#include "storage/btree/idx_row.h"
#include "types/ttype.h"

namespace {

constexpr int ERR_NOT_FUNC = 1052, ERR_BAD_ARG = 1053, ERR_NO_COL = 1054, ERR_MANY_COLS = 1055;
constexpr int ERR_NO_CMP = 237;
constexpr int MAX_REF_COLS = 8;

// What an entry's `eval` points at.
struct FuncKey {
  Eval *ev;
  uint32_t frame_len;
  char *text;  // the entry's KEYS text
};

// The thread's current memory context for one analysis, put back after.
class FkMemScope {
 public:
  explicit FkMemScope(MemCtx *m) : saved_(curr_thd->curr_mem) { curr_thd->curr_mem = m; }
  ~FkMemScope() { curr_thd->curr_mem = saved_; }
  FkMemScope(const FkMemScope &) = delete;
  FkMemScope &operator=(const FkMemScope &) = delete;

 private:
  MemCtx *saved_;
};

// The planner's frame counter from 0 for one expression, put back after.
class FkFrameCount {
 public:
  FkFrameCount() : ex_(exec_thd()), saved_(ex_->frame_len) { ex_->frame_len = 0; }
  ~FkFrameCount() { ex_->frame_len = saved_; }
  FkFrameCount(const FkFrameCount &) = delete;
  FkFrameCount &operator=(const FkFrameCount &) = delete;
  uint32_t len() const { return ex_->frame_len; }

 private:
  ExecThd *ex_;
  uint32_t saved_;
};

// The element as SQL: the function's name quoted part by part, then its
// arguments as the printer writes them.
std::string elem_text(const IdxElem &e) {
  std::string s;
  tab_rows::append_std_name(s, e.name ? e.name : "");
  s += '(';
  for (List *l = (List *)e.func; l; l = l->next) {
    if (l != (List *)e.func) s += ',';
    char *a = strof(lfirst(l));
    s += a;
    mc_free(curr_mem(), a);
  }
  return s + ')';
}

int fk_find_col(Expr *e, void *found, void *) {
  if (e->tag == T_ExprAttr) *(bool *)found = true;
  return 1;
}

bool reads_col(Expr *e) {
  bool found = false;
  traver_expr(e, (ExprVisitFn)fk_find_col, &found, nullptr);
  return found;
}

// One analysed call with the texts of its written arguments.
struct FkAnalysed {
  Expr *call = nullptr;
  std::vector<std::string> arg_texts;
  std::string text;
};

// Analyses `text` as the only target over the table; the nodes live in the
// current memory context.
FkAnalysed analyse_call(Table *tab, const std::string &text) {
  std::string sql = "SELECT ";
  sql += text;
  sql += " FROM ";
  {
    tab_rows::FieldText schema(get_schema_name(tab->db_id, tab->schema_id));
    if (schema.p != nullptr && tab->temp_type == TEMP_NONE) {
      tab_rows::append_std_name(sql, schema.c_str());
      sql += '.';
    }
  }
  tab_rows::append_std_name(sql, tab->name);
  sql += ';';
  FkAnalysed out;
  out.text = text;
  TabTextScope own(tab);
  List *stmts = parse_str(sql.c_str(), false, 0);
  if (stmts == nullptr || stmts->next != nullptr || !is_a((Node *)lfirst(stmts), T_SelectStmt))
    zm_raise(ERROR, ERR_NOT_FUNC, text.c_str());
  auto *sel = (SelectStmt *)lfirst(stmts);
  if (sel->targets == nullptr || sel->targets->next != nullptr) zm_raise(ERROR, ERR_NOT_FUNC, text.c_str());
  auto *ti = (TargetItem *)lfirst(sel->targets);
  // The written arguments, for the messages: the call part of the name chain.
  if (ti->val != nullptr && is_a(ti->val, T_Ident)) {
    for (auto *p = (Ident *)ti->val; p; p = (Ident *)p->next)
      if (p->kind == 5)
        for (List *l = p->args; l; l = l->next) {
          char *a = strof(lfirst(l));
          out.arg_texts.emplace_back(a);
          mc_free(curr_mem(), a);
        }
  }
  Query *q = parse_select(nullptr, (Node *)sel, 0, nullptr);
  if (q == nullptr || q->targets == nullptr || q->params != nullptr || q->sublinks != nullptr)
    zm_raise(ERROR, ERR_NOT_FUNC, text.c_str());
  if (q->aggrs != nullptr) zm_raise(ERROR, ERR_NOT_FUNC, text.c_str());
  auto *e = (Expr *)lfirst(q->targets);
  if (e == nullptr || e->type == nullptr) zm_raise(ERROR, ERR_NOT_FUNC, text.c_str());
  if (e->tag != T_ExprCall) {
    // A call over constants alone is folded into a constant by the
    // analysis: it has no column argument.
    if (!reads_col(e) && q->aggrs == nullptr) zm_raise(ERROR, ERR_NO_COL);
    zm_raise(ERROR, ERR_NOT_FUNC, text.c_str());
  }
  out.call = e;
  return out;
}

// The column an argument reads (itself, or under a cast); `plain` when it
// reads none and adds nothing: a constant, or a cast of constants. A cast
// hiding a computed column would leave that column out of the columns an
// update must recompute the key for.
ExprAttr *arg_col(Expr *a, bool &plain) {
  plain = false;
  if (a->tag == T_ExprAttr) return (ExprAttr *)a;
  if (a->tag == T_ExprCast) {
    Expr *in = ((ExprCast *)a)->arg;
    if (in != nullptr && in->tag == T_ExprAttr) return (ExprAttr *)in;
    plain = in == nullptr || !reads_col(in);
    return nullptr;
  }
  plain = a->tag == T_ExprConst;
  return nullptr;
}

// Column references read the stored bytes as they are: the key is the
// same whether it is computed from a record or from the stored row.
int fk_table_cs(Expr *e, void *, void *) {
  if (e->tag == T_ExprAttr) ((ExprAttr *)e)->sess_cs = ((ExprAttr *)e)->db_cs;
  return 1;
}

IdxKey compile_entry(MemCtx *mem, Table *tab, const std::string &text) {
  FkMemScope in_index(mem);
  FkAnalysed an = analyse_call(tab, text);
  auto *call = (ExprCall *)an.call;
  IdxKey k{};
  int i = 0;
  for (List *l = call->args; l; l = l->next, ++i) {
    if (k.ref_num >= MAX_REF_COLS) zm_raise(ERROR, ERR_MANY_COLS);
    auto *a = (Expr *)lfirst(l);
    bool other = false;
    ExprAttr *c = a ? arg_col(a, other) : nullptr;
    if (c != nullptr && c->col_no >= 0 && c->col_no < tab->field_num) {
      k.ref_fields[k.ref_num++] = (int16_t)c->col_no;
      continue;
    }
    if (c == nullptr && other) continue;
    const char *at = (size_t)i < an.arg_texts.size() ? an.arg_texts[(size_t)i].c_str() : text.c_str();
    zm_raise(ERROR, ERR_BAD_ARG, at);
  }
  if (k.ref_num == 0) zm_raise(ERROR, ERR_NO_COL);
  traver_expr(an.call, (ExprVisitFn)fk_table_cs, nullptr, nullptr);
  TType *t = an.call->type;
  k.field_no = 0;
  k.type_id = t->type_id;
  k.cmp_func = t->cmp_func;
  if (k.cmp_func == nullptr) zm_raise(ERROR, ERR_NO_CMP, text.c_str(), t->type_id);
  k.expr = an.call;
  auto *fk = (FuncKey *)mc_alloc0(mem, sizeof(FuncKey));
  {
    FkFrameCount fc;
    fk->ev = plan_expr(mem, an.call);
    fk->frame_len = fc.len();
  }
  fk->text = mc_strdup(mem, text.c_str());
  k.eval = fk;
  return k;
}

IdxKey parse_func_idx_elem(MemCtx *mem, Table *tab, const IdxElem &e) { return compile_entry(mem, tab, elem_text(e)); }

TType *get_func_idx_type(Table *tab, const IdxElem &e) { return analyse_call(tab, elem_text(e)).call->type; }

char *func_key_text(const IdxKey &k) {
  auto *fk = (const FuncKey *)k.eval;
  return mc_strdup(curr_mem(), fk != nullptr && fk->text != nullptr ? fk->text : "");
}

IdxKey parse_func_key_text(MemCtx *mem, Table *tab, const char *text) {
  return compile_entry(mem, tab, text ? text : "");
}

// Only the arguments are renamed: the function's own name is no column.
char *rename_func_key(const char *text, const char *o, const char *w) {
  std::string sql = "SELECT ";
  sql += text;
  sql += " FROM dual;";
  List *stmts = parse_str(sql.c_str(), false, 0);
  if (stmts == nullptr || !is_a((Node *)lfirst(stmts), T_SelectStmt)) zm_raise(ERROR, ERR_NOT_FUNC, text);
  auto *sel = (SelectStmt *)lfirst(stmts);
  Node *val = sel->targets ? ((TargetItem *)lfirst(sel->targets))->val : nullptr;
  if (val == nullptr || !is_a(val, T_Ident)) zm_raise(ERROR, ERR_NOT_FUNC, text);
  for (auto *p = (Ident *)val; p; p = (Ident *)p->next)
    if (p->kind == 5)
      for (List *l = p->args; l; l = l->next) chg_ident_name((Node *)lfirst(l), o, w);
  return strof(val);
}

// The key column's value with the row under evaluation being `rec` or the
// stored row `srow`; the thread's row slots are put back on every way out.
void eval_func_key(void *eval, ZMVar *out, Record *rec, const uint8_t *srow) {
  auto *fk = (const FuncKey *)eval;
  ExecThd *ex = exec_thd();
  struct Slots {
    ExecThd *ex;
    const uint8_t *row;
    Record *rec;
    MemCtx *mc;
    char *frame;
    ~Slots() {
      ex->cur_row = row;
      ex->cur_rec = rec;
      if (frame) mc_free(mc, frame);
    }
  } keep{ex, ex->cur_row, ex->cur_rec, curr_mem(), nullptr};
  ex->cur_row = rec ? nullptr : srow;
  ex->cur_rec = rec;
  if (fk->frame_len) keep.frame = exec_new_frame(keep.mc, fk->frame_len);
  compute_expr(fk->ev, out, keep.frame);
}

}  // namespace

Eval *func_key_expr(const void *eval) { return eval ? ((const FuncKey *)eval)->ev : nullptr; }

void fill_idx_func_doors() {
  IdxFuncIf f{};
  f.parse_func_idx_elem = parse_func_idx_elem;
  f.get_func_idx_type = get_func_idx_type;
  f.func_key_text = func_key_text;
  f.parse_func_key_text = parse_func_key_text;
  f.rename_func_key = rename_func_key;
  set_idx_func_if(f);
  set_idx_expr_if(IdxExprIf{eval_func_key});
}

TabTextScope::TabTextScope(Table *tab) : tab_(tab), saved_db_(curr_thd->db_id) {
  curr_thd->db_id = tab->db_id;
  cata_open_push(tab);
}

TabTextScope::~TabTextScope() {
  cata_open_pop(tab_);
  curr_thd->db_id = saved_db_;
}

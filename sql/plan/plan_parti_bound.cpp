// The partitioning door's bound evaluation (catalog/parti/parti_if.h): a
// bound text of constant expressions analysed, cast to the key columns'
// types, computed once and copied into the Key.
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/parti/parti_if.h"
#include "catalog/parti/parti_key.h"
#include "catalog/table/table.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/plan/plan.h"

namespace {

// "SELECT <text> FROM DUAL": one statement, its select list cast to the
// key columns' types and computed once; fewer expressions fill fewer slots.
void eval_bound(const Table *tab, MemCtx *mem, const int32_t *cols, int32_t n, Key *key, const char *text,
                bool with_scale) {
  std::string sql = "SELECT ";
  sql += text;
  sql += " FROM DUAL";
  List *stmts = parse_str(sql.c_str(), false, 0);
  if (stmts == nullptr || stmts->next != nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  Query *q = parse_select(nullptr, (Node *)stmts->data.ptr, 0, nullptr);
  int32_t i = 0;
  for (List *c = q != nullptr ? q->targets : nullptr; c != nullptr && i < n; c = c->next, ++i) {
    const FieldInfo &f = tab->fields[cols[i]];
    Expr *e = cast_expr((Expr *)c->data.ptr, f.type, with_scale ? f.scale : 0);
    ZMVar v{};
    compute_expr_once(mem, e, &v);
    KeyEntry &k = key->ent[i];
    k.type_id = f.type_id;
    k.bound = 0;
    if (var_is_null(&v))
      var_set_null(&k.val);
    else
      mcSetData(mem, &k.val, var_ptr(&v), var_len(&v));
    var_release(&v);
  }
}

}  // namespace

void fill_parti_bound_door() {
  PartiIf p{};
  p.eval_bound = eval_bound;
  set_parti_if(p);
}

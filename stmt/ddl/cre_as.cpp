// CREATE TABLE ... AS SELECT (cre_as.h).
#include "stmt/ddl/cre_as.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "sql/plan/plan_node.h"
#include "stmt/ddl/cre_table.h"
#include "sql/nodes/list.h"
#include "sql/nodes/query_nodes.h"
#include "storage/txn/trans_life.h"
#include "types/ttype.h"

namespace {

constexpr int ERR_AS_TYPE = 820;
constexpr int32_t AS_MAX_NUM_PREC = 38;
// Precision 38 in the high 16 bits and 6 in the low ones: 38 * 65536 + 6 = 2490374.
constexpr int32_t AS_NUM_WORD = AS_MAX_NUM_PREC << 16 | 6;
constexpr int32_t AS_LAST_BUILTIN = 47;
constexpr int32_t AS_REF_CURSOR = 1008;
constexpr int32_t AS_FIRST_UDT = 1014;

// "T.A" gives "A", "S.T.A" gives "A"; "x%T.A" first loses "x%".
const char *as_col_name(const char *name) {
  // The result points into the given string, so the caller copies it.
  if (const char *pct = strrchr(name, '%')) name = pct + 1;
  const char *dot = strchr(name, '.');
  if (!dot) return name;
  const char *dot2 = strchr(dot + 1, '.');
  return (dot2 ? dot2 : dot) + 1;
}

Typenam *as_type(const Target &t, const char *table) {
  TType *ty = nullptr;
  // Ids from 48 to 1013, except 1008, get no type here and end in error 820.
  if (t.type_id <= AS_LAST_BUILTIN || t.type_id == AS_REF_CURSOR || t.type_id >= AS_FIRST_UDT)
    ty = get_type_by_id(t.type_id);
  // Object targets (1001, 1004, 1005) need the expression's own type,
  // which the user-defined types layer describes: not found until then.
  if (!ty) zm_raise(ERROR, ERR_AS_TYPE, table);
  auto *tn = make_node<Typenam>();
  tn->resolved_type = ty;
  tn->type_id = ty->type_id;
  tn->name = mc_strdup(curr_mem(), ty->name);
  tn->typmod = t.prec;
  // A negative precision word, or one whose precision exceeds 38, such as 40 << 16 | 2, is
  // replaced by the default word.
  if (ty->type_id == TID_NUM && (t.prec < 0 || (t.prec >> 16) > AS_MAX_NUM_PREC)) tn->typmod = AS_NUM_WORD;
  if (ty->type_id == TID_CHAR) tn->varying = t.prec < 0 || (t.flags & TGT_VARYING) != 0;
  return tn;
}

}  // namespace

CreateTabStmt *make_as_table_stmt(const SelectNode *plan) {
  auto *stmt = make_node<CreateTabStmt>();
  stmt->rel_name = mc_strdup(curr_mem(), plan->into_table);
  // The IF NOT EXISTS bit shares the option word with the other flags; it is masked out because
  // the statement has its own field for it.
  stmt->flags = plan->into_opt & ~INTO_IF_NOT_EXISTS;
  stmt->if_not_exists = (plan->into_opt & INTO_IF_NOT_EXISTS) != 0;
  stmt->on_commit = -1;
  for (int i = 0; i < plan->target_num; ++i) {
    const Target &t = plan->targets[i];
    auto *col = make_node<ColumnSpec>();
    col->col_name = mc_strdup(curr_mem(), as_col_name(t.name ? t.name : ""));
    col->type_name = (Node *)as_type(t, plan->into_table);
    stmt->elements = lappend(stmt->elements, col);
  }
  return stmt;
}

bool ddl_create_as_table(const SelectNode *plan) {
  CreateTabStmt *stmt = make_as_table_stmt(plan);
  // The callback receives a single pointer, so the statement and the result travel together in
  // this local struct. The result is read after the call returns and stays false unless
  // ddl_create_table_made returns true.
  struct Made {
    CreateTabStmt *stmt;
    bool made;
  } m{stmt, false};
  run_autonomous_trans([](void *a) { ((Made *)a)->made = ddl_create_table_made(((Made *)a)->stmt); }, &m);
  return m.made;
}

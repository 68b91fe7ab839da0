/*
 * Finds the objects that a table's CHECK conditions and column defaults use and registers them as
 * dependencies of the table. Each text is wrapped in a SELECT and analysed, then the access tree
 * of the resulting expression is collected and handed to the catalog. The catalog reaches the two
 * analyses through function pointers, so fill_cons_depend_doors has to run before the first
 * condition or default is registered.
 */
#include "stmt/ddl/cons_depend.h"

#include <cstddef>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/core/cache_obj.h"
#include "catalog/depend/depend_items.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "sql/analyze/analyze.h"
#include "stmt/ddl/ddl_codes.h"
#include "sql/nodes/list.h"
#include "sql/plan/plan.h"

// The catalog walks the planner's rights tree as it is.
static_assert(sizeof(DependNode) == sizeof(AuthChk));
// reg_expr_depends casts an AuthChk tree to DependNode without copying it, so these fields must
// keep the same offsets in both structs; a mismatch stops the build.
static_assert(offsetof(DependNode, left) == offsetof(AuthChk, left) &&
              offsetof(DependNode, right) == offsetof(AuthChk, right) &&
              offsetof(DependNode, obj_id) == offsetof(AuthChk, obj_id) &&
              offsetof(DependNode, owner_id) == offsetof(AuthChk, owner_id) &&
              offsetof(DependNode, obj_kind) == offsetof(AuthChk, obj_kind));
static_assert(DEPEND_AND == AUTH_AND && DEPEND_OR == AUTH_OR);

namespace {

// The parse node's kind of a CHECK constraint.
constexpr int32_t CD_CONS_CHECK = 4;

void reg_expr_depends(int db, int owner, int table_id, Expr *e) {
  if (e == nullptr) return;
  AuthChk *tree = collect_expr_auth(curr_mem(), e, 0);
  reg_proc_depend_items(db, reinterpret_cast<const DependNode *>(tree), OBJ_TYPE_TABLE, owner, table_id);
}

// Null means the text held no statement. Several statements, or one that is not a SELECT, raise
// 90, and analysis errors pass on to the caller.
Query *analyse_text(const std::string &sql) {
  List *stmts = parse_str(sql.c_str(), false, 0);
  if (stmts == nullptr) return nullptr;
  if (stmts->next != nullptr || !is_a((Node *)lfirst(stmts), T_SelectStmt)) zm_raise(ERROR, 90);
  return parse_select(nullptr, (Node *)lfirst(stmts), 0, nullptr);
}

// The table as the analysis of its own condition needs it: the cached
// record, else opened here and closed again on every exit.
class TableFor {
 public:
  TableFor(int db, int table_id) {
    auto *o = (ZMDBObj *)cache_get_obj(db, table_id);
    // A cached record is only borrowed: opened_ stays false for it, so the destructor closes just
    // a table that was opened here. A cached object of another type falls through to open_table.
    if (o != nullptr && o->obj_type == OBJ_TYPE_TABLE) {
      tab_ = (Table *)o;
      return;
    }
    tab_ = open_table(db, table_id, LOCK_X);
    opened_ = tab_ != nullptr;
  }
  ~TableFor() {
    if (opened_) close_table(tab_, false);
  }
  TableFor(const TableFor &) = delete;
  TableFor &operator=(const TableFor &) = delete;
  Table *get() const { return tab_; }

 private:
  Table *tab_ = nullptr;
  bool opened_ = false;
};

void chk_depend(int db, int table_id, const char *condition) {
  if (condition == nullptr || *condition == 0) return;
  TableFor t(db, table_id);
  Table *tab = t.get();
  // An id that names no table has no condition to follow.
  if (tab == nullptr) return;
  std::string sql = "SELECT 0 FROM ";
  {
    tab_rows::FieldText schema(get_schema_name(db, tab->schema_id));
    if (schema.p != nullptr) {
      tab_rows::append_std_name(sql, schema.c_str());
      sql += '.';
    }
  }
  tab_rows::append_std_name(sql, tab->name);
  sql += " WHERE ";
  sql += condition;
  sql += ';';
  int32_t owner = tab->user_id;
  DdlAsOwner as(tab->schema_id, owner);
  Query *q = analyse_text(sql);
  if (q != nullptr) reg_expr_depends(db, owner, table_id, q->where);
}

void def_depend(int db, int owner, int table_id, const char *expression) {
  if (expression == nullptr || *expression == 0) return;
  std::string sql = "SELECT ";
  sql += expression;
  sql += ';';
  // Names in the default resolve as when the table's columns compile it.
  ObjInfo oi = get_obj_info(db, table_id);
  // An id without an object entry falls back to the thread's current schema. The guard is a named
  // local so that it lasts through the analysis below.
  DdlAsOwner as(oi.obj_id != 0 ? (int32_t)oi.schema_id : curr_thd->schema_id, owner);
  Query *q = analyse_text(sql);
  if (q == nullptr || q->targets == nullptr) return;
  reg_expr_depends(db, owner, table_id, (Expr *)lfirst(q->targets));
}

}  // namespace

void reg_constraint_depend(int32_t db, int32_t table_id, List *constraints) {
  for (List *l = constraints; l; l = l->next) {
    if (!is_a(lfirst(l), T_ConstraintDef)) continue;
    auto *c = (ConstraintDef *)lfirst(l);
    // The cooked text has to be set by now; for a new table process_table_elements does that.
    if (c->contype == CD_CONS_CHECK) reg_chk_constraint_depend(db, table_id, c->cooked);
  }
}

void fill_cons_depend_doors() {
  DependTextIf f{};
  f.reg_chk_constraint_depend = chk_depend;
  f.reg_def_constraint_depend = def_depend;
  set_depend_text_if(f);
}

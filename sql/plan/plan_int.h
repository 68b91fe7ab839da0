// Internal helpers of the planner (sql/plan/ only): the frame guard every
// node builder uses, name comparison, and the door calls with their
// closed-door error.
#pragma once

#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "exec/exec_thd.h"
#include "sql/analyze/cata_door.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_door.h"

// Saves the thread's frame length and DML node under construction, sets
// the frame length to 0 and the node to `node`, and puts both back when the scope ends, also when
// an error passes: a failed plan leaves the enclosing one's counters as
// they were. `finish` reads the final frame length for the node.
class PlanFrame {
 public:
  // `shared`: the node runs in the frame being numbered (an INTO clause
  // of a multi-table INSERT in its source's), so its state goes after
  // what is already reserved instead of from 0.
  explicit PlanFrame(DMLNode *node, bool shared = false) : ex_(exec_thd()) {
    saved_len_ = ex_->frame_len;
    saved_node_ = ex_->dml_node;
    if (!shared) ex_->frame_len = 0;
    // A frame of its own (node null: an expression computed once) is no
    // part of the enclosing node's: nothing planned here is recorded there.
    ex_->dml_node = node;
  }
  ~PlanFrame() {
    ex_->frame_len = saved_len_;
    ex_->dml_node = saved_node_;
  }
  PlanFrame(const PlanFrame &) = delete;
  PlanFrame &operator=(const PlanFrame &) = delete;
  // Stores the frame size in the node and clears the current DML node.
  void finish(DMLNode *node) {
    node->frame_len = (int32_t)ex_->frame_len;
    ex_->dml_node = nullptr;
  }

 private:
  ExecThd *ex_;
  uint32_t saved_len_;
  void *saved_node_;
};

// The operands the analysis walkers give to no callback: a constructor's
// arguments and a member access's object and index. They read columns
// like any other operand, so the rights walks visit them themselves;
// true when e is such a node.
template <class F>
bool hidden_operands(Expr *e, F f) {
  if (e->tag == T_ExprConstructor) {
    for (List *c = ((ExprConstructor *)e)->args; c; c = c->next) f((Expr *)lfirst(c));
    return true;
  }
  if (e->tag >= T_ExprMemberObj && e->tag <= T_ExprMemberCur) {
    f(((ExprMember *)e)->base);
    return true;
  }
  if (e->tag >= T_ExprElemNTab && e->tag <= T_ExprElemCVarray) {
    f(((ExprElem *)e)->base);
    f(((ExprElem *)e)->index);
    return true;
  }
  return false;
}

// Names compare byte for byte, or without ASCII case when g_cata_caps.
inline bool plan_name_eq(const char *a, const char *b) {
  if (!a || !b) return false;
  return g_cata_caps ? astricmp(a, b) == 0 : strcmp(a, b) == 0;
}

inline int tid_of_expr(const Expr *e) { return e && e->type ? e->type->type_id : 0; }

// A new plan memory under the caller's context.
MemCtx *plan_new_mem(MemCtx *ctx);

// The column reference of (rel, idx) in q's column-reference list; made
// and added there when missing.
Expr *plan_find_attr(Query *q, Relation *rel, int32_t idx);
// Appends e to q's target list unless it is there.
void plan_add_target(Query *q, Expr *e);
// Finishes a DML node's RETURNING columns.
void plan_returning(DMLNode *n, Query *q);
// The table behind a base-table relation.
// The row images a trigger sees are whole: a table with triggers has
// every old column read.
inline bool rel_has_triggers(const CataTable *t) { return t && t->has_triggers; }
inline CataTable *rel_table(Relation *r) { return r && r->tag == T_RTable ? ((RTable *)r)->table : nullptr; }
// The object id a column right is kept under: the table's id times 1024
// plus the column, in 32 bits; temporary tables' ids lie high, so the
// product wraps (defined here through unsigned arithmetic).
inline int32_t column_auth_id(int32_t obj_id, int32_t col) { return (int32_t)((uint32_t)obj_id * 1024u + (uint32_t)col); }
// Sets the node's table or, for a temporary table, its ids.
template <class N>
void plan_set_table(N *n, CataTable *t) {
  if (!t) return;
  if (t->temp_kind) {
    n->db_id = t->db_id;
    n->tab_id = t->obj_id;
  } else {
    n->table = (Table *)t->handle;
  }
}
// Marker of a new value the planner supplies (serial, update time, row
// version, SET col = DEFAULT).
inline Expr *const PLAN_SUPPLIED = (Expr *)(intptr_t)-1;

// UPDATE's SET items split by changed table (UpdateInfo, plan_update.cpp),
// and the groups planned into UpdTargets in ctx.
// WITH CHECK OPTION conditions are compiled into `check_ctx` (null: the
// current context), which must live as long as the plan.
// view_bases: receives each view changed through and its table, checked
// after the merge; null (MERGE) checks them at once.
List *split_update_items(Query *q, MemCtx *check_ctx = nullptr, List **view_bases = nullptr);
List *plan_update_groups(MemCtx *ctx, List *groups);
Eval *make_serial_func(MemCtx *ctx, CataTable *t, int32_t col);
// VALUES rows of an insert into table t, arrays and values in ctx.
void plan_insert_values(MemCtx *ctx, InsertNode *n, CataTable *t, List *names, List *rows);
// The result-column name of a column reference ("T.A", "T.B%X", the
// schema form when the session asks for it); `n` numbers EXPRn names.
char *plan_attr_name(MemCtx *ctx, ExprAttr *a, int &n);

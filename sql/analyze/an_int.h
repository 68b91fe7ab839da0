// Internal helpers of query analysis: the statement position, name
// comparison under the case rule, node makers and the pending error.
// Only sql/analyze/ includes this header.
#pragma once

#include <cstring>
#include <exception>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "sql/analyze/an_door.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"

// Saves the thread's statement position and restores it at scope end;
// `set` copies a parse node's four position words in, so that an error
// raised meanwhile names the innermost node. While an error unwinds the
// position is left alone: the error reply reads it after the unwinding.
class PosGuard {
 public:
  PosGuard() : unwinding_(std::uncaught_exceptions()) {
    Thd *t = curr_thd;
    saved_[0] = t->err_start_pos;
    saved_[1] = t->err_end_pos;
    saved_[2] = t->err_start_loc;
    saved_[3] = t->err_end_loc;
  }
  ~PosGuard() {
    if (std::uncaught_exceptions() > unwinding_) return;
    Thd *t = curr_thd;
    t->err_start_pos = saved_[0];
    t->err_end_pos = saved_[1];
    t->err_start_loc = saved_[2];
    t->err_end_loc = saved_[3];
  }
  PosGuard(const PosGuard &) = delete;
  PosGuard &operator=(const PosGuard &) = delete;
  static void set(const void *node);
  static void clear();

 private:
  int unwinding_;
  int32_t saved_[4];
};

// Whether the expression being analysed sits where UNKNOWN acts as FALSE:
// a condition (WHERE, HAVING, ON, CONNECT BY, START WITH, a WHEN) or an
// AND/OR operand of one, in the same query block. Only there may a
// correlated IN become EXISTS: as a value (a select-list boolean, under
// NOT, IS NULL, a comparison, an argument) EXISTS would show FALSE where
// IN is UNKNOWN. parse_expr clears the mark for the operands of any other
// node; parse_select and parse_sublink clear it for a whole block.
struct CondPos {
  static bool &on() {
    thread_local bool v = false;
    return v;
  }
  explicit CondPos(bool v) : saved_(on()) { on() = v; }
  ~CondPos() { on() = saved_; }
  CondPos(const CondPos &) = delete;
  CondPos &operator=(const CondPos &) = delete;

 private:
  bool saved_;
};

// parse_expr of a condition: the node is at a condition position.
inline Expr *parse_cond(Query *q, Node *n) {
  CondPos at(true);
  return parse_expr(q, n);
}

// Names compare byte for byte, or without ASCII case when g_cata_caps.
inline bool an_name_eq(const char *a, const char *b) {
  if (!a || !b) return false;
  return g_cata_caps ? astricmp(a, b) == 0 : strcmp(a, b) == 0;
}
inline bool an_nonempty(const char *s) { return s && s[0]; }

template <class T>
inline T *new_expr(NodeTag tag) {
  return (T *)newNode(sizeof(T), tag);
}

// The pending error: a level-2+ error recorded on the thread without a
// throw (set_error). clear_pending drops one; raise_pending re-throws it.
inline bool has_pending() { return curr_thd->err_level >= USEREX && curr_thd->err_no; }
inline void clear_pending() {
  if (has_pending()) clear_raised_error();
}

// The type and precision of an expression, for messages.
inline const char *type_name_of(const Expr *e) {
  return e && e->type && e->type->name ? e->type->name : "";
}
inline int tid_of(const Expr *e) { return e && e->type ? e->type->type_id : 0; }
inline bool is_untyped_param(const Expr *e) {
  return e && e->tag == T_ExprParam && (!e->type || e->type->type_id == TID_NULL);
}
// True when the current request carries bound values in exactly one row.
inline bool one_param_row() { return curr_thd->params && curr_thd->param_num > 0 && curr_thd->param_rows == 1; }

// Sets the no-plan-reuse flag on q and every outer query.
inline void set_no_reuse(Query *q) {
  for (; q; q = q->outer) q->no_plan_reuse = 1;
}

// Text after the last '.' of a name.
inline const char *last_part(const char *name) {
  if (!name) return "";
  const char *d = strrchr(name, '.');
  return d ? d + 1 : name;
}

// Adds a node to the query's shared-expression list.
inline void add_shared(Query *q, Expr *e) {
  if (q) q->shared = lappend(q->shared, e);
}

// Registers an audit action on an object: at once for a client statement
// of a running server, or kept on the outermost query for the plan of a
// statement being compiled (an_from.cpp).
void audit_object(Query *q, int action, int32_t db, int32_t schema, int32_t obj, const char *name,
                  int obj_kind, int stmt_kind);

// Whether `col`'s type holds constant `c` exactly: false only for a number
// an integer-typed `col` cannot hold (2.5, 3000000000 for INTEGER).
bool const_held_exactly(const Expr *c, const Expr *col);
// A constant compared with `col`, brought to its type when held exactly,
// else returned unchanged so the comparison unifies the types (an_const.cpp).
Expr *cast_const_to_col(Query *q, Expr *c, const Expr *col, int32_t prec);
// Operand value equality of the reuse rule (an_oper.cpp).
bool const_equals(const Expr *a, const Expr *b);
// The outer-join marker form of parse_oper (an_ojoin.cpp).
Expr *parse_ora_join(Query *q, A_Expr *n);
// New relation column item.
RelCol *make_rel_col(TType *type, int32_t prec, const char *name, const char *disp, Expr *expr,
                     Expr *orig);
// Builds the output columns of a relation from column references (an_from.cpp).
Expr *find_or_make_attr(Query *q, Relation *rel, int32_t idx, bool at_head);
// The top-N flag: a sort that keeps only the LIMIT first rows needs both
// ORDER BY and LIMIT (an_select.cpp).
void set_top_n(Query *q, const SelectStmt *s);
// A LIMIT or OFFSET count: literal, or a parameter's bound value (0 while
// unbound, the plan then not kept); `absent` when n is null (an_select.cpp).
int32_t limit_value(Query *q, Node *n, int32_t absent);

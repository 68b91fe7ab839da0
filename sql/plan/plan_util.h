// Expression helpers the optimizer and the plan builders share:
// operand reordering by evaluation cost, the relation an expression
// depends on, correlation tests of sub-queries, column references followed
// through sub-queries and joins, redirection of references when a
// sub-query or join is merged into its parent, and the rewrite of
// col + k op v into col op v - k for index key selection.
//
//   adjust_expr                     costs, cheaper AND/OR operand first  expr_cost.cpp
//   adjust_path_expr, is_path_expr  the same over a path tree            expr_path.cpp
//   get_depended_relation           the one relation of an expression    expr_depend.cpp
//   check_above_depend(_setop)      0 / 1 / 2 correlation of a block
//   get_under_attr                  base column under a join/sub-query
//   pick_expr_fields, expand_and_expr
//   redir_expr_to(_join_inner)      merge rewrites                        expr_redir.cpp
//   convert_rela_expr               arithmetic moved to the value side
//   get_max_const, make_max_expr    the tighter of two bounds            expr_minmax.cpp
//
// Nodes made here come from the current memory context; rewrites change
// the analysed tree in place. No locks: planning runs on one thread.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"
#include "types/ttype.h"

// Cost table of adjust_expr.
enum : int {
  XCOST_NONE = 0,
  XCOST_CONST = 1,
  XCOST_PARAM = 2,
  XCOST_NOT = 2,
  XCOST_CAST = 1,
  XCOST_MAX2 = 4,
  XCOST_COLUMN = 5,
  XCOST_IS_NULL = 5,
  XCOST_OPER = 5,
  XCOST_BETWEEN = 5,
  XCOST_CALL = 30,
  XCOST_OTHER = 50,
  XCOST_CASE = 100,
  XCOST_STORED_CALL = 500,
  XCOST_SUBLINK = 1000,
};

// The evaluation cost of e; every AND and OR in it gets its cheaper
// operand first (equal costs keep their order).
int adjust_expr(Expr *e);

struct Path;
// adjust_expr over the join condition and filter of every node of a path
// tree (inputs first).
void adjust_path_expr(Path *p);
// Whether path node p can evaluate e: constants and parameters anywhere,
// else e must read exactly the node's relation (joins: either input).
bool is_path_expr(Path *p, Expr *e);

// The one relation every column reference of e belongs to; null when e
// has none or references two.
Relation *get_depended_relation(Expr *e);
int8_t get_expr_ref_relation(Expr *e, void *found, void *);

// 0: sub refers to nothing of outer or above it; 1: it refers to outer
// itself; 2: to a block above outer, or a sub-query inside it refers up.
int check_above_depend(Query *sub, Query *outer);
int check_above_depend_setop(RSetOp *s, Query *outer);

// The base-table column reference under column `col` of a join or
// sub-query relation, followed through nested ones; null when the column
// is an expression or the relation is of another kind.
Expr *get_under_attr(Relation *r, int32_t col);

// Walk callback (traver_expr): column references of q (or of no level)
// appended to *out once.
int pick_expr_fields(Expr *e, void *q, void *out);
// The conjuncts of a tree of ANDs, left to right.
List *expand_and_expr(Expr *e);

// A column reference of `rel` (a sub-query or join merged into q) replaced
// by the expression under it; anything else returned unchanged. 220 for a
// pseudo column of such a relation.
Expr *redir_expr_to(Expr *e, Query *q, Relation *rel);
// A column reference of join j replaced by the join column's expression,
// which takes over the reference's target mark.
Expr *redir_expr_to_join_inner(Expr *e, Query *q, Relation *j);

// col + k op v (side 1 looks at the left operand, else the right) becomes
// col op v - k, col - k op v becomes col op v + k, mirrored on the right.
// Left unchanged when the new operand types have no such comparison.
ExprOp *convert_rela_expr(ExprOp *cmp, int side);

// The greater (max) or smaller (min) of two constants of one type by its
// compare function; a NULL constant (or none) gives the other one.
Expr *get_max_const(CmpFunc cmp, Expr *a, Expr *b);
Expr *get_min_const(CmpFunc cmp, Expr *a, Expr *b);
// The same decided when the statement runs (ExprMax2 / ExprMin2 of a's
// type), for bounds that are not both constants.
Expr *make_max_expr(CmpFunc cmp, Expr *a, Expr *b);
Expr *make_min_expr(CmpFunc cmp, Expr *a, Expr *b);

// The entries of the planner's seam (plan_door.h) these helpers answer,
// set to their functions in `d`.
struct PlanDoor;
void plan_util_seam_defaults(PlanDoor &d);

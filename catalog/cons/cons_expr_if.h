// What constraints need from the expression layers above the catalog:
// compiling a check condition over a table's columns, the columns it
// reads, evaluating it on a row, and computing a compiled column default.
// Filled at start-up by `set_cons_expr_if`; a null member keeps its
// default. Without a compiler every check condition counts as not
// compiled (its constraint refuses changes with 1246); evaluating raises
// 245.
#pragma once

#include <cstdint>
#include <string>

struct Table;
struct MemCtx;
struct Record;
struct ZMVar;

// Filled by: stmt/ddl/cons_expr.cpp `fill_cons_expr_doors` (every slot).
struct ConsExprIf {
  // The boolean condition `text` over the table's columns compiled into
  // `mem`, or null when it does not compile (or is not boolean).
  void *(*parse_check_val)(MemCtx *mem, Table *tab, const char *text);
  // The column numbers the compiled condition reads, at most `cap` into
  // `out`; their count.
  int32_t (*check_cols)(void *eval, int32_t *out, int32_t cap);
  // 1 true, 0 false, -1 NULL, with the row as the NEW row.
  int (*eval_cond)(void *eval, Table *tab, Record *row);
  // A compiled default computed into the cell.
  void (*compute_default)(void *eval, ZMVar *cell);
  // The analysed expression a compiled default was made from (the
  // planners compile it again), or null.
  void *(*default_expr)(void *eval);
  // A check condition's text with the column `o` renamed `w`.
  std::string (*rename_check_col)(const char *text, const char *o, const char *w);
};

void set_cons_expr_if(const ConsExprIf &f);
void reset_cons_expr_if();
const ConsExprIf &cons_expr_if();
// The table as reset_cons_expr_if leaves it (the start-up check compares).
ConsExprIf cons_expr_if_defaults();
// A compiler was filled in: a condition that does not compile is the
// condition's fault, not a missing layer's.
bool cons_expr_ready();

// The statement dispatcher of routine bodies: one row per statement kind,
// with its compiler and whether the statement takes a source-map entry of
// its own (statements that say no register their parts themselves:
// conditions, loop headers). Kinds without a row are other SQL (DDL,
// GRANT, ...), compiled as dynamic text.
//
// A row without a handler is a kind whose compiler lands later: the
// statement records 245 at its position and emits nothing.
#include <algorithm>
#include <iterator>

#include "base/err.h"
#include "pl/compiler/comp_int.h"

namespace {

using StmtFn = void (*)(Compiler *c, Node *stmt);

// Transaction control: no source-map entry of its own.
void trans_stmt(Compiler *c, Node *stmt) {
  if (c->in_trigger) zm_raise(ERROR, ERR_TRIG_NO_DDL);
  auto *t = (TransactionStmt *)stmt;
  switch (t->kind) {
    case 6: emit_op(c, OP_TRANS_BEGIN); break;
    case 7: emit_op(c, OP_TRANS_COMMIT); break;
    case 8:
      if (t->savepoint)
        emit_op(c, OP_TRANS_RB_TO, {make_const_utfstr(c, t->savepoint, 0)});
      else
        emit_op(c, OP_TRANS_ABORT);
      break;
    case 9: emit_op(c, OP_TRANS_SAVEPOINT, {make_const_utfstr(c, t->savepoint ? t->savepoint : "", 0)}); break;
    default: break;
  }
}

void create_table_stmt(Compiler *c, Node *) {
  if (c->in_trigger) zm_raise(ERROR, ERR_TRIG_NO_DDL);
  add_parse_error(ERR_NO_SUPPORT);
}

void null_stmt(Compiler *, Node *) {}

void execute_stmt(Compiler *c, Node *stmt) { compile_execute(c, (ExecuteStmt *)stmt); }

void vardef_stmt(Compiler *c, Node *stmt) { compile_vardef(c, (VarDef *)stmt); }

void vardef_list_stmt(Compiler *c, Node *stmt) {
  for (List *l = ((VarDefList *)stmt)->defs; l; l = l->next) compile_vardef(c, (VarDef *)lfirst(l));
}

void ifelse_stmt(Compiler *c, Node *stmt) { compile_ifelse(c, (IfElseStmt *)stmt); }

void case_stmt(Compiler *c, Node *stmt) { compile_case_stmt(c, (CaseStmt *)stmt); }

void assign_stmt(Compiler *c, Node *stmt) { compile_varassign(c, (VarAssign *)stmt); }

struct StmtRow {
  NodeTag tag;
  StmtFn handler;  // null: the kind's compiler lands later
  bool registered;
};

// By tag. The comment names the compiler a row without one waits for.
constexpr StmtRow kStmtRows[] = {
    {T_InsertStmt, nullptr, true},          // compile_dmlstmt
    {T_MergeIntoStmt, nullptr, true},       // compile_dmlstmt
    {T_DeleteStmt, nullptr, true},          // compile_dmlstmt
    {T_UpdateStmt, nullptr, true},          // compile_dmlstmt
    {T_SelectStmt, nullptr, true},          // compile_select (SELECT ... INTO)
    {T_OpenCursorStmt, nullptr, true},      // compile_open_cursor
    {T_CloseCursorStmt, nullptr, true},     // compile_close_cursor
    {T_CreateTabStmt, create_table_stmt, false},
    {T_FetchStmt, nullptr, true},           // compile_fetch
    {T_TransactionStmt, trans_stmt, false},
    {T_VarDef, vardef_stmt, false},
    {T_VarDefList, vardef_list_stmt, false},
    {T_CursorDef, nullptr, false},          // compile_cursordef
    {T_LabelStmt, nullptr, false},          // compile_label
    {T_StmtBlock, nullptr, false},          // compile_stmt_block
    {T_VarAssign, assign_stmt, true},
    {T_IfElseStmt, ifelse_stmt, false},
    {T_LoopStmt, nullptr, false},           // compile_loop
    {T_ForStmt, nullptr, false},            // compile_for
    {T_ForallStmt, nullptr, false},         // compile_forall
    {T_ExceptionDef, nullptr, false},       // compile_exception_def (in blocks)
    {T_ThrowStmt, nullptr, true},           // compile_throw
    {T_CaseStmt, case_stmt, false},
    {T_GotoStmt, nullptr, true},            // compile_goto
    {T_BreakStmt, nullptr, true},           // compile_break
    {T_ReturnStmt, nullptr, true},          // compile_return
    {T_ContinueStmt, nullptr, true},        // compile_continue
    {T_ExecuteStmt, execute_stmt, true},
    {T_NullStmt, null_stmt, true},
};
static_assert(std::is_sorted(std::begin(kStmtRows), std::end(kStmtRows),
                             [](const StmtRow &a, const StmtRow &b) { return a.tag < b.tag; }));

// Other SQL: compile_sql, registered.
constexpr StmtRow kOtherSql = {T_Invalid, nullptr, true};

const StmtRow &stmt_row(NodeTag tag) {
  const StmtRow *row = std::lower_bound(std::begin(kStmtRows), std::end(kStmtRows), tag,
                                        [](const StmtRow &r, NodeTag t) { return r.tag < t; });
  return row != std::end(kStmtRows) && row->tag == tag ? *row : kOtherSql;
}

}  // namespace

void give_loop_label(Node *stmt) {
  if (!is_a(stmt, T_LabelStmt)) return;
  auto *lab = (LabelStmt *)stmt;
  Node *loop = lab->stmt;
  if (is_a(loop, T_LoopStmt))
    ((LoopStmt *)loop)->label = lab->label;
  else if (is_a(loop, T_ForStmt))
    ((ForStmt *)loop)->label = lab->label;
  else if (is_a(loop, T_ForallStmt))
    ((ForallStmt *)loop)->x_text = lab->label;
}

void compile_stmt_list(Compiler *c, List *stmts) {
  for (List *l = stmts; l; l = l->next) {
    give_loop_label((Node *)lfirst(l));
    compile_stmt(c, (Node *)lfirst(l));
  }
}

void compile_stmt(Compiler *c, Node *stmt) {
  set_src_pos(stmt);
  int32_t first = c->code_count;
  const StmtRow &row = stmt_row(node_tag(stmt));
  if (row.handler == nullptr) {
    add_parse_error(ERR_NO_SUPPORT);
  } else {
    row.handler(c, stmt);
    if (row.registered) reg_stmt_info(c, first, stmt);
  }
  clear_src_pos();
}

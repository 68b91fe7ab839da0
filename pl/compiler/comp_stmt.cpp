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
#include "pl/compiler/comp_stmts.h"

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

void create_table_stmt(Compiler *c, Node *stmt) {
  if (c->in_trigger) zm_raise(ERROR, ERR_TRIG_NO_DDL);
  compile_create_table(c, (CreateTabStmt *)stmt);
}

template <class S, void (*F)(Compiler *, S *)>
void typed(Compiler *c, Node *stmt) {
  F(c, (S *)stmt);
}

void decl_stmt(Compiler *c, Node *stmt) { compile_block_decl(c, stmt); }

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
    {T_InsertStmt, compile_dmlstmt, true},
    {T_MergeIntoStmt, compile_dmlstmt, true},
    {T_DeleteStmt, compile_dmlstmt, true},
    {T_UpdateStmt, compile_dmlstmt, true},
    {T_SelectStmt, typed<SelectStmt, compile_select>, true},
    {T_OpenCursorStmt, typed<OpenCursorStmt, compile_open_cursor>, true},
    {T_CloseCursorStmt, typed<CloseCursorStmt, compile_close_cursor>, true},
    {T_CreateTabStmt, create_table_stmt, false},
    {T_FetchStmt, typed<FetchStmt, compile_fetch>, true},
    {T_TransactionStmt, trans_stmt, false},
    {T_VarDef, vardef_stmt, false},
    {T_PragmaDef, decl_stmt, false},
    {T_VarDefList, vardef_list_stmt, false},
    {T_TypeDef, decl_stmt, false},
    {T_CursorDef, decl_stmt, false},
    {T_LabelStmt, typed<LabelStmt, compile_label>, false},
    {T_StmtBlock, compile_stmt_block, false},
    {T_VarAssign, assign_stmt, true},
    {T_IfElseStmt, ifelse_stmt, false},
    {T_LoopStmt, typed<LoopStmt, compile_loop>, false},
    {T_ForStmt, typed<ForStmt, compile_for>, false},
    {T_ForallStmt, typed<ForallStmt, compile_forall>, false},
    {T_ExceptionDef, decl_stmt, false},
    {T_ThrowStmt, typed<ThrowStmt, compile_throw>, true},
    {T_CaseStmt, case_stmt, false},
    {T_GotoStmt, typed<GotoStmt, compile_goto>, true},
    {T_BreakStmt, typed<BreakStmt, compile_break>, true},
    {T_ReturnStmt, typed<ReturnStmt, compile_return>, true},
    {T_ContinueStmt, typed<ContinueStmt, compile_continue>, true},
    {T_ExecuteStmt, execute_stmt, true},
    {T_NullStmt, null_stmt, true},
};
static_assert(std::is_sorted(std::begin(kStmtRows), std::end(kStmtRows),
                             [](const StmtRow &a, const StmtRow &b) { return a.tag < b.tag; }));

// Other SQL: compile_sql, registered.
constexpr StmtRow kOtherSql = {T_Invalid, compile_sql, true};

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

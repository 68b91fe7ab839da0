// IF and CASE statements: each branch's condition jumps to its body or to
// the next branch; each body but the last ends in a GOTO to the end of the
// statement, patched once the end is known. Every branch is a scope of its
// own.
#include <cstdio>

#include "base/mem_ctx.h"
#include "pl/compiler/comp_int.h"
#include "types/ttype.h"

namespace {

// The statements of one branch in a scope of their own; `scope` is the
// node that opens it. The scope's variables are registered from `start`.
void branch_body(Compiler *c, Node *scope, List *stmts, int32_t start) {
  SmartSp guard(c);
  push_scope(c, scope);
  compile_stmt_list(c, stmts);
  reg_local_var_info(c, start, c->scope_vars[c->scope_depth - 1]);
}

// WHEN/ELSIF c THEN s: the condition (registered at `at`'s source), the body
// and the exit GOTO, whose slot joins `exits`. A failed condition still
// compiles the body, so its errors are reported too.
void cond_branch(Compiler *c, Node *cond, const Node *at, Node *scope, List *stmts, List **exits) {
  int32_t p = c->code_count;
  List *wb = compile_cond(c, cond);
  reg_stmt_info(c, p, at);
  int32_t body = c->code_count;
  branch_body(c, scope, stmts, body);
  emit_op(c, OP_GOTO, {0, 0});
  *exits = add_write_back(*exits, nullptr, WB_JUMP, c->code_count - 2);
  for (List *l = wb; l; l = l->next) write_back_cond(c, (WriteBack *)lfirst(l), body, c->code_count);
}

void patch_exits(Compiler *c, List *exits) {
  for (List *l = exits; l; l = l->next) patch_word(c, ((WriteBack *)lfirst(l))->slot, c->code_count);
}

// The hidden read-only variable a simple CASE keeps its selector in.
VarDef *case_arg_var(Compiler *c, Node *selector, const PlDType &d) {
  char name[40];
  snprintf(name, sizeof name, "CaseArg%p", (void *)selector);
  auto *tn = make_node<Typenam>();
  tn->type_id = d.type->type_id;
  tn->resolved_type = d.type;
  tn->typmod = -1;
  auto *v = make_node<VarDef>();
  v->var_name = mc_strdup(curr_mem(), name);
  v->is_constant = true;
  v->type = (Node *)tn;
  v->x_int = proc_state(nearest_routine(c))->next_slot++;
  int32_t top = c->scope_depth - 1;
  c->scope_vars[top] = lappend(c->scope_vars[top], v);
  return v;
}

Node *hidden_ref(const VarDef *v) {
  auto *id = make_node<Ident>();
  id->name = v->var_name;
  return (Node *)id;
}

Node *equality(Node *l, Node *r) {
  auto *a = make_node<A_Expr>();
  a->kind = 0;
  a->op_name = (char *)"=";
  a->lexpr = l;
  a->rexpr = r;
  return (Node *)a;
}

}  // namespace

void compile_ifelse(Compiler *c, IfElseStmt *stmt) {
  List *exits = nullptr;
  cond_branch(c, stmt->cond, stmt->cond, (Node *)stmt, stmt->then_stmts, &exits);
  for (List *l = stmt->elsifs; l; l = l->next) {
    auto *e = (ElsIfItem *)lfirst(l);
    cond_branch(c, e->cond, e->cond, (Node *)e, e->stmts, &exits);
  }
  if (stmt->else_stmts) branch_body(c, (Node *)stmt, stmt->else_stmts, c->code_count);
  patch_exits(c, exits);
}

void compile_case_stmt(Compiler *c, CaseStmt *stmt) {
  VarDef *hidden = nullptr;
  if (stmt->arg) {
    PlDType d = compile_expr(c, stmt->arg);
    if (!d.type) return;
    hidden = case_arg_var(c, stmt->arg, d);
    emit_op(c, OP_STO, {hidden->x_int});
  }
  List *exits = nullptr;
  for (List *l = stmt->whens; l; l = l->next) {
    auto *w = (CaseWhenItem *)lfirst(l);
    Node *cond = hidden ? equality(hidden_ref(hidden), w->cond) : w->cond;
    cond_branch(c, cond, w->cond, (Node *)w, w->stmts, &exits);
  }
  if (stmt->else_stmts) branch_body(c, (Node *)stmt, stmt->else_stmts, c->code_count);
  patch_exits(c, exits);
}

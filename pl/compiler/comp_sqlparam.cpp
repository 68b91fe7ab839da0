// PL names inside embedded SQL: the analyser asks, through its door, for a
// name it found no column or routine for. A variable or parameter of the
// routine being compiled becomes a statement parameter, numbered by its
// place on the outermost query's list of PL values; the same text written
// twice is one parameter. The identifier is marked, so the statement's
// text printed afterwards names the parameter instead of the variable.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "sql/nodes/print.h"
#include "sql/nodes/query_nodes.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kBindPart = 6;  // :name

Compiler *current_compiler() { return curr_thd ? (Compiler *)curr_thd->compiler : nullptr; }

Query *outermost(Query *q) {
  while (q->outer) q = q->outer;
  return q;
}

// The identifier's SQL text as written, without a parameter mark.
char *plain_text(Ident *id) {
  bool was = id->is_param;
  id->is_param = false;
  char *text = strof(id);
  id->is_param = was;
  return text;
}

void mark_param(Ident *id, const ExprParam *p) {
  id->is_param = true;
  id->param_no = p->no;
  id->param_type = p->type ? p->type->type_id : 0;
}

// Whether the name stands for something of the routine: a variable or
// parameter, or :name of one of its formal parameters (a trigger's rows).
bool names_pl_value(Compiler *c, const Ident *id) {
  if (!id->name) return false;
  if (id->kind == kBindPart) return get_fparam_dtype(c, id->name).type != nullptr;
  return get_var_dtype(c, id->name).type != nullptr;
}

}  // namespace

int compile_state() {
  Compiler *c = current_compiler();
  if (!c) return 0;
  return c->in_trigger ? 3 : 1;
}

Expr *parse_plsql_param(Query *q, Ident *id) {
  Compiler *c = current_compiler();
  if (!c || !q || !id || !names_pl_value(c, id)) return nullptr;
  Query *top = outermost(q);
  char *text = plain_text(id);
  for (List *l = top->pl_vars; l; l = l->next) {
    auto *p = (ExprParam *)lfirst(l);
    auto *held = (Ident *)p->holder;
    if (held == id || pl_name_eq(plain_text(held), text)) {
      mark_param(id, p);
      return p;
    }
  }
  bool was = id->is_param;
  id->is_param = false;
  PlDType d = get_expr_dtype(c, (Node *)id);
  id->is_param = was;
  if (!d.type) return nullptr;
  auto *p = (ExprParam *)mc_alloc0(curr_mem(), sizeof(ExprParam));
  p->tag = T_ExprParam;
  p->name = id->name;
  // Operators and casts know a system type by its shared record, not by a
  // copy a declaration made.
  TType *shared = d.type->tag == 0 ? get_type_by_id(d.type->type_id) : nullptr;
  p->type = shared ? shared : d.type;
  p->prec = d.prec;
  p->holder = (Node *)id;
  p->no = length(top->pl_vars);
  mark_param(id, p);
  top->pl_vars = lappend(top->pl_vars, p);
  return p;
}

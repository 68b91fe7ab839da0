// Node makers of the procedural-language rules (gram.y section 7):
// packages, object types, routines, blocks, loops and calls, with the
// end-name, AUTHID and cursor-loop checks. Errors are recorded with
// add_parse_error and the node is built either way.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/err.h"
#include "sql/parser/parse_actions.h"

namespace {

// «END p» matches "S.P": the end name equals the tail of the defined name,
// ASCII case ignored. A missing end name always matches.
bool end_name_matches(const char *name, const char *end) {
  if (!end) return true;
  size_t n = strlen(end), len = name ? strlen(name) : 0;
  if (n > len) return false;
  return strncasecmp(name + len - n, end, n) == 0;
}

}  // namespace

int authid_word(const char *word) {
  if (strcasecmp(word, "CURRENT_USER") == 0) return 2;
  if (strcasecmp(word, "DEFINER") == 0) return 1;
  add_parse_error(987);
  return 0;
}

int abs_err_no(int n) { return n == INT32_MIN ? INT32_MAX : std::abs(n); }

Node *make_drop_kind(int obj_type, char *name, int behavior) {
  auto *n = make_node<DropStmt>();
  n->obj_type = obj_type;
  n->name = name;
  n->behavior = behavior;
  return (Node *)n;
}

Node *make_pack_body(int replace, char *name, List *var_defs, List *procs, List *inits,
                     List *exceptions, char *end_name, const PSQL_YYLTYPE &loc) {
  if (!end_name_matches(name, end_name)) {
    set_err_pos(loc);
    add_parse_error(575, name, end_name);
  }
  auto *n = make_node<PackBody>();
  n->replace = replace;
  n->pack_name = name;
  n->var_defs = var_defs;
  n->procs = procs;
  n->init_stmts = inits;
  n->exceptions = exceptions;
  return (Node *)n;
}

Node *make_udt(int replace, char *name, int authid, char *comment, int type_id) {
  auto *n = make_node<UdtDecl>();
  n->replace = replace;
  n->type_name = name;
  n->authid = authid;
  n->comment = comment;
  n->type_id = type_id;
  return (Node *)n;
}

Node *set_method_kind(Node *proc, int kind) {
  if (proc->tag == ProcDecl::kTag)
    ((ProcDecl *)proc)->method_kind = kind;
  else if (proc->tag == ProcDef::kTag)
    ((ProcDef *)proc)->method_kind = kind;
  return proc;
}

Node *make_alter_domain(char *domain, int action) {
  auto *n = make_node<AlterDomainStmt>();
  n->domain_name = domain;
  n->action = action;
  return (Node *)n;
}

Node *make_alter_domain_check(char *domain, char *name, Node *check, int behavior) {
  auto *c = make_node<ConstraintDef>();
  c->contype = 4;
  c->check_expr = check;
  c->enabled = 1;
  c->name = name;
  auto *n = (AlterDomainStmt *)make_alter_domain(domain, 5);
  n->name = name;
  n->constraint = (Node *)c;
  n->behavior = behavior;
  return (Node *)n;
}

Node *make_create_proc(int replace, Node *proc) {
  auto *n = make_node<CreProcedureStmt>();
  n->replace = replace;
  n->language = pstrdup("PLSQL");
  n->proc = proc;
  return (Node *)n;
}

Node *make_proc_decl(char *name, List *args, Node *ret_type, int authid, int method_kind) {
  auto *n = make_node<ProcDecl>();
  n->name = name;
  n->args = args;
  n->ret_type = ret_type;
  n->authid = authid;
  n->method_kind = method_kind;
  return (Node *)n;
}

namespace {

ProcDef *proc_from_decl(Node *decl, char *comment) {
  auto *d = (ProcDecl *)decl;
  auto *n = make_node<ProcDef>();
  n->name = d->name;
  n->args = d->args;
  n->ret_type = d->ret_type;
  n->authid = d->authid;
  n->comment = comment;
  return n;
}

}  // namespace

Node *make_ext_proc(Node *decl, char *comment, char *language, char *ext_name, char *lib_name,
                    int with_context, List *oci_params) {
  ProcDef *n = proc_from_decl(decl, comment);
  n->language = language;
  n->ext_name = ext_name;
  n->lib_name = lib_name;
  n->with_context = with_context;
  n->oci_params = oci_params;
  return (Node *)n;
}

Node *make_proc_def(Node *decl, char *comment, List *var_defs, Node *block, char *end_name,
                    const PSQL_YYLTYPE &loc) {
  ProcDef *n = proc_from_decl(decl, comment);
  auto *b = (StmtBlock *)block;
  n->var_defs = var_defs;
  n->body = b->stmts;
  n->exceptions = b->exceptions;
  b->exceptions = nullptr;
  if (!end_name_matches(n->name, end_name)) {
    set_err_pos(loc);
    add_parse_error(576, n->name, end_name);
  }
  return (Node *)n;
}

Node *make_oci_param(char *name, int kind, Node *type) {
  auto *n = make_node<OciParam>();
  n->name = name;
  n->kind = kind;
  n->type = type;
  return (Node *)n;
}

Node *make_anony(List *var_defs, Node *block) {
  auto *b = (StmtBlock *)block;
  auto *n = make_node<ProcDef>();
  n->var_defs = var_defs;
  n->body = b->stmts;
  n->exceptions = b->exceptions;
  b->exceptions = nullptr;
  return (Node *)n;
}

Node *make_pragma_exc_init(char *keyword, char *exc_name, int err_no) {
  auto *h = make_node<ExceptionHandler>();
  h->exc_name = exc_name;
  h->err_no = abs_err_no(err_no);
  auto *n = make_node<PragmaDef>();
  n->name = keyword;
  n->args = lappend(nullptr, h);
  return (Node *)n;
}

Node *make_cursor_def(char *name, List *params, Node *query, int parallel, int wait) {
  auto *n = make_node<CursorDef>();
  n->cursor_name = name;
  n->declared = 1;
  n->params = params;
  n->query = query;
  if (query) {
    ((ParseNode *)query)->parallel = parallel;
    if (query->tag == SelectStmt::kTag) ((SelectStmt *)query)->wait = wait;
  }
  return (Node *)n;
}

Node *make_for_range(char *var, int reverse, Node *low, Node *high, List *stmts) {
  auto *n = make_node<ForStmt>();
  n->var_name = var;
  n->reverse = reverse;
  n->low = low;
  n->high = high;
  n->stmts = stmts;
  return (Node *)n;
}

Node *make_for_cursor(char *var, Node *cursor, List *stmts, const PSQL_YYLTYPE &cursor_loc) {
  auto *n = make_node<ForStmt>();
  n->var_name = var;
  n->is_cursor = 1;
  n->stmts = stmts;
  auto *id = (Ident *)cursor;
  if (cursor->tag == Ident::kTag) {
    n->cursor_name = id->name;
    auto *part = (Ident *)id->next;
    if (part && part->kind == 5) {
      n->cursor_args = part->args;
    } else if (part) {
      set_err_pos(cursor_loc);
      add_parse_error(577);
    }
  } else {
    // A host parameter or a rewritten call is no cursor name.
    set_err_pos(cursor_loc);
    add_parse_error(577);
  }
  return (Node *)n;
}

Node *make_forall(char *var, Node *indices_of, Node *values_of, Node *low, Node *high,
                  Node *stmt) {
  auto *n = make_node<ForallStmt>();
  n->var_name = var;
  n->indices_of = indices_of;
  n->values_of = values_of;
  n->low = low;
  n->high = high;
  n->stmt = stmt;
  return (Node *)n;
}

Node *make_throw(char *exc_name, Node *expr) {
  auto *n = make_node<ThrowStmt>();
  n->exc_name = exc_name;
  n->expr = expr;
  return (Node *)n;
}

Node *make_break(char *label, Node *cond) {
  auto *n = make_node<BreakStmt>();
  n->label = label;
  n->cond = cond;
  return (Node *)n;
}

Node *make_exe_prepare(char *name, List *args, char *cursor_name, int return_count) {
  auto *n = make_node<ExePrepareStmt>();
  n->name = name;
  n->args = args;
  n->cursor_name = cursor_name;
  n->return_count = return_count;
  return (Node *)n;
}

Node *make_execute(Node *target, int limit) {
  auto *n = make_node<ExecuteStmt>();
  n->target = target;
  n->limit = limit;
  return (Node *)n;
}

Node *make_exec_immediate(Node *sql_expr, List *using_, int returning, List *into, int limit) {
  auto *n = make_node<ExecuteStmt>();
  n->sql_expr = sql_expr;
  n->using_ = using_;
  n->returning = returning;
  n->into = into;
  n->limit = limit;
  return (Node *)n;
}

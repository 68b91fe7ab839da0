// Routine compilation: the top routine of a compilation and, after its
// whole code, each nested routine, depth first. A routine is laid out as
//
//   entry:  0 0                      header: exception table, sub-procedure table
//           ADJ_SP locals args
//           declarations             variable initialisations
//           [ATRAN_BEGIN]            autonomous routines
//           statements
//           [CONST_UTFSTR 'DROP TABLE "t";' DYNA_UTFSQL]   local temporary tables
//           [TRANS_COMMIT ATRAN_POP] RET_NULL | RET_SELF  frames
//           END_CODE_SEGMENT
//           [exception table, handlers, the epilogue again]
//           [sub-procedure table, then the nested routines]
//
// A LANGUAGE "C" routine is a stub over a built-in handler instead:
// ADJ_SP 0 n, SYS_CALL, its return, and no end marker.
#include <cstring>
#include <strings.h>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "base/xstring.h"
#include "catalog/table/tab_temp.h"
#include "pl/builtins/bldin_func.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "sql/nodes/print.h"
#include "sql/nodes/query_nodes.h"
#include "sql/plan/plan.h"
#include "stmt/ddl/cons_expr.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kConstructor = 1;

bool lang_is(const char *lang, const char *name) { return strcasecmp(lang, name) == 0; }

const char *routine_name(const ProcDef *def) { return def->name ? def->name : ""; }

// 679 at the later of two parameters of one name: the routine ends there.
bool duplicate_params(const ProcDef *def) {
  for (List *a = def->args; a; a = a->next) {
    auto *x = (FuncArg *)lfirst(a);
    for (List *b = a->next; b; b = b->next) {
      auto *y = (FuncArg *)lfirst(b);
      if (!x->name || !y->name || !pl_name_eq(x->name, y->name)) continue;
      set_src_pos(y);
      add_parse_error(CE_DUP_PARAM, routine_name(def));
      return true;
    }
  }
  return false;
}

// A default that names something (a sequence's NEXTVAL, say) is checked
// against the parameter's type; the rights a NEXTVAL needs at run time
// join the dependency list.
void check_param_defaults(Compiler *c, const ProcDef *def) {
  for (List *l = def->args; l; l = l->next) {
    auto *a = (FuncArg *)lfirst(l);
    if (!is_a(a->default_expr, T_Ident) || !a->type) continue;
    set_src_pos(a);
    Expr *e = check_default_expr(curr_thd->db_id, (Typenam *)a->type, a->default_expr);
    if (!e || e->tag != T_ExprCall || !((ExprCall *)e)->fname || strcmp(((ExprCall *)e)->fname, "NEXTVAL") != 0)
      continue;
    MemCtx *mem = c->mem_ctx ? c->mem_ctx : &curr_thd->own_mem;
    if (AuthChk *auth = collect_expr_auth(mem, e, 0)) c->depends = mc_lappend(mem, c->depends, auth);
  }
}

int32_t compile_params(Compiler *c, const ProcDef *def, bool top) {
  int32_t argc = 0;
  for (List *l = def->args; l; l = l->next) {
    auto *a = (FuncArg *)lfirst(l);
    set_src_pos(a);
    argc += compile_proc_arg(c, a);
    if (top && a->type) add_udt_depend_item(c, (TType *)((Typenam *)a->type)->resolved_type, 0);
  }
  return argc;
}

void register_routine_vars(Compiler *c, ProcDef *def, const ProcState *st) {
  reg_proc_para_info(c, st->entry, def);
  reg_local_var_info(c, st->entry, c->scope_vars[c->scope_depth - 1]);
}

// The stub of a routine declared LANGUAGE "C" NAME handler.
void compile_external(Compiler *c, ProcDef *def, const ProcState *st, int32_t argc) {
  if (def->lib_name) {
    add_parse_error(CE_EXT_LIBRARY);
    return;
  }
  BldinFunc f = def->ext_name ? find_buildin_func(def->ext_name) : nullptr;
  if (f == nullptr) {
    add_parse_error(CE_NO_BUILDIN, def->ext_name ? def->ext_name : "");
    return;
  }
  auto *ret = (Typenam *)def->ret_type;
  emit_op(c, OP_ADJ_SP, {0, argc});
  emit_word(c, OP_SYS_CALL);
  emit_ptr(c, reinterpret_cast<const void *>(f));
  emit_word(c, argc);
  emit_word(c, ret ? ret->type_id : TID_NULL);
  int32_t op = def->method_kind == kConstructor ? OP_RET_SELF : ret ? OP_RET : OP_RET_NULL;
  emit_op(c, op, {c->frame_depth + 1});
  register_routine_vars(c, def, st);
}

// The nested routines of the body: numbered in order, compiled after the
// parent's code. A nameless one cannot be called and is refused (1239).
void collect_nested(Compiler *c, ProcDef *def, ProcState *st, bool top) {
  for (List *l = def->body; l; l = l->next) {
    if (!is_a(lfirst(l), T_ProcDef)) continue;
    auto *n = (ProcDef *)lfirst(l);
    if (top && !n->name) {
      set_src_pos(n);
      zm_raise(ERROR, ERR_FUNC_10116);
    }
    st->nested = lappend(st->nested, n);
    ProcState *ns = attach_proc_state(c, n);
    ns->parent = def;
    ns->routine_no = ++c->subproc_count;
  }
}

// Declarations in order. The declaration list leaves the node: what it
// declares lives in the scope from here on.
void compile_decls(Compiler *c, ProcDef *def, bool top) {
  List *decls = def->var_defs;
  def->var_defs = nullptr;
  for (List *l = decls; l; l = l->next) {
    auto *d = (Node *)lfirst(l);
    set_src_pos(d);
    switch (node_tag(d)) {
      case T_PragmaDef: compile_pragma(c, def, (PragmaDef *)d, top); break;
      case T_ExceptionDef: compile_exception_def(c, (ExceptionDef *)d); break;
      case T_VarDef: compile_vardef(c, (VarDef *)d); break;
      case T_VarDefList:
        for (List *v = ((VarDefList *)d)->defs; v; v = v->next) compile_vardef(c, (VarDef *)lfirst(v));
        break;
      case T_TypeDef: compile_typedef(c, (TypeDef *)d, nullptr); break;
      case T_CursorDef: compile_cursordef(c, (CursorDef *)d); break;
      default: break;
    }
    clear_src_pos();
  }
}

void compile_body(Compiler *c, ProcDef *def) {
  for (List *l = def->body; l; l = l->next) {
    auto *s = (Node *)lfirst(l);
    if (is_a(s, T_ProcDef)) {
      // Compiled after the parent; its return type is known before, for
      // the calls that the parent's code makes.
      auto *n = (ProcDef *)s;
      if (n->ret_type) {
        set_src_pos(n);
        compile_typenam(c, (Typenam *)n->ret_type);
        clear_src_pos();
      }
      continue;
    }
    give_loop_label(s);
    compile_stmt(c, s);
  }
}

// Local temporary tables that the routine's CREATE TABLE made: off the
// session's list now, and those made to be dropped are dropped when the
// routine ends normally. The name goes through the printer's quoting, so
// no name can change the statement.
void drop_temp_tables(Compiler *c, ProcDef *def, ProcState *st, bool top) {
  if (top && def->name && c->local_temp_tabs) zm_raise(ERROR, ERR_NOT_USE_LOCAL_TAB, (char *)lfirst(c->local_temp_tabs));
  for (List *l = st->temp_tabs; l; l = l->next) {
    auto *t = (RoutineTempTab *)lfirst(l);
    drop_temp_table_desc(t->table);
    t->table = nullptr;
    if (!t->drop_at_end) continue;
    XString sql;
    sql += "DROP TABLE ";
    std_name(t->name, sql);
    sql += ";";
    char *text = sql.copy_out();
    int32_t off = make_const_utfstr(c, text, (int32_t)sql.length());
    mc_free(mc_owner(text), text);
    emit_op(c, OP_CONST_UTFSTR, {off});
    emit_op(c, OP_DYNA_UTFSQL);
  }
  freeList(st->temp_tabs);
  st->temp_tabs = nullptr;
}

void emit_epilogue(Compiler *c, const ProcDef *def, const ProcState *st) {
  if (st->autonomous) {
    emit_op(c, OP_TRANS_COMMIT);
    emit_op(c, OP_ATRAN_POP);
  }
  emit_op(c, def->method_kind == kConstructor ? OP_RET_SELF : OP_RET_NULL, {c->frame_depth + 1});
  emit_op(c, OP_END_CODE_SEGMENT);
}

// The sub-procedure table, then each nested routine right after it; the
// parent's pending LCALLs of a routine get its entry once it is compiled.
void compile_nested(Compiler *c, ProcState *st) {
  c->code[st->entry + 1] = c->code_count;
  emit_word(c, length(st->nested));
  int32_t tab = c->code_count;
  for (List *l = st->nested; l; l = l->next) {
    auto *n = (ProcDef *)lfirst(l);
    emit_word(c, proc_state(n)->routine_no);
    emit_word(c, make_const_str(c, routine_name(n)));
    emit_word(c, 0);
  }
  int32_t i = 0;
  for (List *l = st->nested; l; l = l->next, ++i) {
    auto *n = (ProcDef *)lfirst(l);
    compile_sub_procedure(c, n);
    int32_t entry = proc_state(n)->entry;
    c->code[tab + 3 * i + 2] = entry;
    for (List *f = st->fixups; f; f = f->next) {
      auto *wb = (WriteBack *)lfirst(f);
      if (wb->target == n) patch_word(c, wb->slot, entry);
    }
  }
}

void compile_routine(Compiler *c, ProcDef *def, bool top) {
  if (top)
    for (List *&vars : c->scope_vars) vars = nullptr;
  SmartSp scope(c);
  push_scope(c, (Node *)def);
  ProcState *st = proc_state(def) ? proc_state(def) : attach_proc_state(c, def);
  set_src_pos(def);
  st->entry = c->code_count;
  emit_word(c, 0);
  emit_word(c, 0);
  if (top && def->ret_type)
    if (Typenam *t = compile_typenam(c, (Typenam *)def->ret_type)) add_udt_depend_item(c, (TType *)t->resolved_type, 0);
  if (duplicate_params(def)) {
    clear_src_pos();
    return;
  }
  if (top) check_param_defaults(c, def);
  int32_t argc = compile_params(c, def, top);
  set_src_pos(def);
  if (def->language && !lang_is(def->language, "PLSQL") && !lang_is(def->language, "TSQL")) {
    if (top && lang_is(def->language, "C"))
      compile_external(c, def, st, argc);
    else
      add_parse_error(CE_LANGUAGE, def->language);
    clear_src_pos();
    return;
  }
  collect_nested(c, def, st, top);
  emit_op(c, OP_ADJ_SP, {0, argc});
  int32_t locals = c->code_count - 2;
  compile_decls(c, def, top);
  if (st->autonomous) emit_op(c, OP_ATRAN_BEGIN);
  compile_body(c, def);
  set_src_pos(def);
  drop_temp_tables(c, def, st, top);
  c->code[locals] = st->next_slot - argc;
  emit_epilogue(c, def, st);
  if (def->exceptions) {
    c->code[st->entry] = c->code_count;
    compile_exception(c, def->exceptions);
    set_src_pos(def);
    emit_epilogue(c, def, st);
  }
  c->code[locals] = st->next_slot - argc;
  register_routine_vars(c, def, st);
  if (st->nested) compile_nested(c, st);
  clear_src_pos();
}

}  // namespace

void compile_procedure(Compiler *c, ProcDef *def) { compile_routine(c, def, true); }

void compile_sub_procedure(Compiler *c, ProcDef *def) { compile_routine(c, def, false); }

int32_t compile_proc_arg(Compiler *c, FuncArg *arg) {
  ProcDef *r = nearest_routine(c);
  if (!arg->type) {
    add_parse_error(CE_PARAM_TYPE, arg->name ? arg->name : "");
    return 1;
  }
  if (compile_typenam(c, (Typenam *)arg->type) && r) arg->x_int = proc_state(r)->next_slot++;
  return 1;
}

// Control flow: statement blocks with their exception frames, LOOP and
// WHILE, numeric and cursor FOR, EXIT, CONTINUE, labels, GOTO and RETURN.
//
// Every backward jump of a loop is a REP, so the interpreter can count a
// loop's passes. A jump out of blocks carries the number of exception
// frames it leaves as its second operand. Forward jumps are emitted with 0
// and patched when the target is reached: a loop's EXITs (and a numeric
// FOR's CONTINUEs) wait on the loop node's list, GOTOs on the routine's
// fixups.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "sql/nodes/print.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kCtorMethod = 1;
// The kind of a numeric FOR's pending CONTINUE on the loop's list, beside
// its EXITs (WB_JUMP).
constexpr int32_t kWbContinue = 2;

// A loop's start, frame depth and pending-jump list, whatever its node.
struct LoopFields {
  int32_t *start;
  int32_t *frames;
  List **pending;
};

LoopFields loop_fields(Node *n) {
  switch (node_tag(n)) {
    case T_LoopStmt: {
      auto *s = (LoopStmt *)n;
      return {&s->x_int1, &s->x_int2, &s->x_list};
    }
    case T_ForStmt: {
      auto *s = (ForStmt *)n;
      return {&s->x_int1, &s->x_int2, &s->x_list};
    }
    default: {
      auto *s = (ForallStmt *)n;
      return {&s->x_int1, &s->x_int2, &s->x_list};
    }
  }
}

bool is_loop(const Node *n) { return is_a(n, T_LoopStmt) || is_a(n, T_ForStmt) || is_a(n, T_ForallStmt); }

// The loop an EXIT or CONTINUE leaves: the innermost one with the label,
// else the innermost one.
Node *target_loop(Compiler *c, const char *label) {
  if (label) return get_label_loop(c, label);
  for (int32_t i = c->scope_depth - 1; i >= 0; --i)
    if (is_loop(c->scopes[i])) return c->scopes[i];
  return nullptr;
}

void patch_pending(Compiler *c, List *pending, int32_t kind, int32_t target) {
  for (List *l = pending; l; l = l->next) {
    auto *wb = (WriteBack *)lfirst(l);
    if (wb->kind == kind) patch_word(c, wb->slot, target);
  }
}

// A hidden-free, read-only variable of the loop's scope.
VarDef *declare_loop_var(Compiler *c, const char *name, TType *type) {
  auto *tn = make_node<Typenam>();
  tn->type_id = type ? type->type_id : 0;
  tn->resolved_type = type;
  tn->typmod = -1;
  auto *v = make_node<VarDef>();
  v->var_name = const_cast<char *>(text_or_empty(name));
  v->is_constant = true;
  v->type = (Node *)tn;
  v->x_int = proc_state(nearest_routine(c))->next_slot++;
  int32_t top = c->scope_depth - 1;
  c->scope_vars[top] = lappend(c->scope_vars[top], v);
  return v;
}

// A bound's value converted to the loop type; `err` at the bound's own
// position when it cannot be.
bool loop_bound(Compiler *c, Node *bound, TType *type, int32_t err) {
  PlDType d = compile_expr(c, bound);
  if (!d.type) return false;
  if (try_type_convert(c, d, PlDType{0, type, -1, false})) return true;
  SrcPosSave saved;
  set_src_pos(bound);
  add_parse_error(err);
  return false;
}

// The loop variable's type from the bounds' common type: INTEGER up to
// SMALLINT, INTEGER and BIGINT as they are, BIGINT for everything wider.
TType *for_var_type(const TType *common) {
  int32_t id = common->type_id;
  if (id <= TID_I2) return SysTypeI4;
  if (id == TID_I4 || id == TID_I8) return const_cast<TType *>(common);
  return SysTypeI8;
}

void compile_numeric_for(Compiler *c, ForStmt *s) {
  PlDType lo = get_expr_dtype(c, s->low), hi = get_expr_dtype(c, s->high);
  TType *common = lo.type && hi.type ? get_common_type(lo.type, hi.type) : nullptr;
  if (!common) {
    SrcPosSave saved;
    set_src_pos(lo.type ? s->high : s->low);
    add_parse_error(lo.type ? CE_FOR_HIGH : CE_FOR_LOW);
    return;
  }
  TType *type = for_var_type(common);
  bool wide = type->type_id == TID_I8;
  VarDef *v = declare_loop_var(c, s->var_name, type);
  int32_t var = v->x_int;
  if (!loop_bound(c, s->low, type, CE_FOR_LOW)) return;
  emit_op(c, OP_STO, {var});
  if (!loop_bound(c, s->high, type, CE_FOR_HIGH)) return;
  int32_t hidden = proc_state(nearest_routine(c))->next_slot++;
  emit_op(c, OP_STO, {hidden});
  int32_t start = c->code_count;
  s->x_int1 = start;
  emit_op(c, OP_LOAD_VAR, {hidden});
  emit_op(c, OP_LOAD_VAR, {var});
  int32_t cmp = s->reverse ? (wide ? OP_CMPJLEL : OP_CMPJLEI) : (wide ? OP_CMPJGEL : OP_CMPJGEI);
  emit_op(c, cmp, {0, 0});
  int32_t exit_slot = c->code_count - 1;
  patch_word(c, exit_slot - 1, c->code_count);
  reg_stmt_info(c, start, (const Node *)s);
  compile_stmt_list(c, s->stmts);
  patch_pending(c, s->x_list, kWbContinue, c->code_count);
  int32_t step = s->reverse ? (wide ? OP_DEC_L : OP_DEC_I) : (wide ? OP_INC_L : OP_INC_I);
  emit_op(c, step, {var});
  emit_op(c, OP_REP, {start});
  patch_word(c, exit_slot, c->code_count);
  patch_pending(c, s->x_list, WB_JUMP, c->code_count);
  reg_local_var_info(c, start, c->scope_vars[c->scope_depth - 1]);
}

// The cursor a FOR loop walks: a declared one, or the loop's own query
// in a hidden slot. Pushes the values to bind; false after an error.
bool for_cursor(Compiler *c, ForStmt *s, VarDef *rec, int32_t *cursor) {
  int32_t sql = 0, n = 0;
  TType *row = nullptr;
  if (s->query) {
    *cursor = take_stmt_slot(c);
    List *refs = nullptr;
    row = compile_cursor(c, nullptr, nullptr, s->query, &refs);
    if (!row) return false;
    char *text = strof(s->query);
    sql = make_const_sql(c, text, (int32_t)strlen(text));
    n = compile_sql_params(c, refs, 0);
  } else {
    Node *d = s->cursor_name ? get_var_node(c, s->cursor_name) : nullptr;
    if (!d) {
      add_parse_error(CE_VAR_UNDEFINED, text_or_empty(s->cursor_name));
      return false;
    }
    if (!is_a(d, T_CursorDef)) {
      add_parse_error(CE_NOT_CURSOR, s->cursor_name);
      return false;
    }
    auto *def = (CursorDef *)d;
    CursorComp *cc = cursor_comp(def);
    if (!cc || !cc->sql || !cc->row) {
      add_parse_error(ERR_CURSOR_NO_EXIST, s->cursor_name);
      return false;
    }
    *cursor = def->x_int;
    sql = cc->sql;
    row = cc->row;
    // The arguments first, as OPEN pushes them: the query's own PL values
    // are numbered after the cursor's parameters.
    if (!compile_cursor_args(c, def, s->cursor_args, &n)) return false;
    n += compile_sql_params(c, cc->refs, n);
  }
  ((Typenam *)rec->type)->resolved_type = row;
  ((Typenam *)rec->type)->type_id = row->type_id;
  emit_op(c, OP_CONST_CURSOR, {-1, sql, *cursor, n});
  return true;
}

void compile_cursor_for(Compiler *c, ForStmt *s) {
  VarDef *rec = declare_loop_var(c, s->var_name, nullptr);
  int32_t cursor = 0;
  if (!for_cursor(c, s, rec, &cursor)) return;
  int32_t start = c->code_count;
  s->x_int1 = start;
  emit_op(c, OP_CURSOR_NEXT, {cursor});
  emit_op(c, OP_JZ, {0});
  int32_t exit_slot = c->code_count - 1;
  emit_op(c, OP_LOAD_VAR, {cursor});
  emit_op(c, OP_STO, {rec->x_int});
  reg_stmt_info(c, start, (const Node *)s);
  compile_stmt_list(c, s->stmts);
  emit_op(c, OP_REP, {start});
  patch_word(c, exit_slot, c->code_count);
  patch_pending(c, s->x_list, WB_JUMP, c->code_count);
  emit_op(c, OP_CLOSE_CURSOR, {cursor});
  reg_local_var_info(c, start, c->scope_vars[c->scope_depth - 1]);
}

// RETURN's instruction, the autonomous transaction committed first.
void emit_return(Compiler *c, const ProcState *st, int32_t op) {
  if (st->autonomous) {
    emit_op(c, OP_TRANS_COMMIT);
    emit_op(c, OP_ATRAN_POP);
  }
  emit_op(c, op, {c->frame_depth + 1});
}

// The returned value as `type`: a literal converted here, else converted
// at run time; `err` names the routine when it cannot be.
bool return_value(Compiler *c, Node *value, const PlDType &target, int32_t err, const char *routine) {
  if (Node *k = const_value(value)) return compile_const_as(c, k, target);
  PlDType d = compile_expr(c, value);
  if (!d.type) return false;
  if (try_type_convert(c, d, target)) return true;
  add_parse_error(err, routine);
  return false;
}

}  // namespace

bool compile_block_decl(Compiler *c, Node *decl) {
  switch (node_tag(decl)) {
    case T_VarDef: compile_vardef(c, (VarDef *)decl); return true;
    case T_VarDefList:
      for (List *v = ((VarDefList *)decl)->defs; v; v = v->next) compile_vardef(c, (VarDef *)lfirst(v));
      return true;
    case T_CursorDef: compile_cursordef(c, (CursorDef *)decl); return true;
    case T_ExceptionDef: compile_exception_def(c, (ExceptionDef *)decl); return true;
    case T_TypeDef: compile_typedef(c, (TypeDef *)decl, nullptr); return true;
    default: return false;
  }
}

void compile_stmt_block(Compiler *c, Node *node) {
  auto *b = (StmtBlock *)node;
  SmartSp guard(c);
  push_scope(c, node);
  b->x_int1 = c->frame_depth;
  int32_t frame = c->code_count;
  emit_op(c, OP_PUSH_FRAME, {0});
  ProcDef *routine = nearest_routine(c);
  for (List *l = b->stmts; l; l = l->next) {
    auto *s = (Node *)lfirst(l);
    if (is_a(s, T_ProcDef)) {
      // Compiled after the routine's own code, as the routine's own nested
      // routines are.
      ProcState *st = proc_state(routine);
      ProcState *ns = attach_proc_state(c, (ProcDef *)s);
      ns->parent = routine;
      ns->routine_no = ++c->subproc_count;
      st->nested = lappend(st->nested, s);
      continue;
    }
    give_loop_label(s);
    compile_stmt(c, s);
  }
  if (b->exceptions) {
    emit_op(c, OP_GOTO, {0, 0});
    int32_t over = c->code_count - 2;
    c->code[frame + 1] = c->code_count;
    compile_exception(c, b->exceptions);
    patch_word(c, over, c->code_count);
  }
  emit_op(c, OP_POP_FRAME);
  reg_local_var_info(c, frame + 2, c->scope_vars[c->scope_depth - 1]);
}

void compile_loop(Compiler *c, LoopStmt *s) {
  SmartSp guard(c);
  int32_t start = c->code_count;
  s->x_int1 = start;
  s->x_int2 = c->frame_depth;
  push_scope(c, (Node *)s);
  List *cond = nullptr;
  if (s->cond) {
    cond = compile_cond(c, s->cond);
    reg_stmt_info(c, start, (const Node *)s);
  }
  int32_t body = c->code_count;
  compile_stmt_list(c, s->stmts);
  emit_op(c, OP_REP, {start});
  int32_t end = c->code_count;
  for (List *l = cond; l; l = l->next) write_back_cond(c, (WriteBack *)lfirst(l), body, end);
  patch_pending(c, s->x_list, WB_JUMP, end);
  reg_local_var_info(c, start, c->scope_vars[c->scope_depth - 1]);
}

void compile_for(Compiler *c, ForStmt *s) {
  SmartSp guard(c);
  push_scope(c, (Node *)s);
  s->x_int2 = c->frame_depth;
  if (s->is_cursor || s->query)
    compile_cursor_for(c, s);
  else
    compile_numeric_for(c, s);
}

void compile_break(Compiler *c, BreakStmt *s) {
  List *cond = nullptr;
  if (s->cond && !(cond = compile_cond(c, s->cond))) return;
  int32_t at = c->code_count;
  Node *loop = target_loop(c, s->label);
  if (!loop) {
    add_parse_error(CE_NO_EXIT_LOOP, text_or_empty(s->label));
    return;
  }
  if (!is_a(loop, T_ForallStmt)) {
    LoopFields f = loop_fields(loop);
    *f.pending = add_write_back(*f.pending, nullptr, WB_JUMP, at + 1);
    emit_op(c, OP_GOTO, {0, c->frame_depth - *f.frames});
  }
  for (List *l = cond; l; l = l->next) write_back_cond(c, (WriteBack *)lfirst(l), at, c->code_count);
}

void compile_continue(Compiler *c, ContinueStmt *s) {
  Node *loop = target_loop(c, s->label);
  if (!loop) {
    add_parse_error(CE_NO_CONT_LOOP, text_or_empty(s->label));
    return;
  }
  if (is_a(loop, T_ForallStmt)) return;
  LoopFields f = loop_fields(loop);
  int32_t frames = c->frame_depth - *f.frames;
  auto *fs = is_a(loop, T_ForStmt) ? (ForStmt *)loop : nullptr;
  if (fs && !fs->is_cursor && !fs->query) {
    *f.pending = add_write_back(*f.pending, nullptr, kWbContinue, c->code_count + 1);
    emit_op(c, OP_GOTO, {0, frames});
    return;
  }
  emit_op(c, OP_GOTO, {*f.start, frames});
}

void compile_label(Compiler *c, LabelStmt *s) {
  s->x_int1 = c->code_count;
  s->x_int2 = c->frame_depth;
  for (List *l = proc_state(nearest_routine(c))->fixups; l; l = l->next) {
    auto *wb = (WriteBack *)lfirst(l);
    if (wb->target == s) patch_word(c, wb->slot, c->code_count);
  }
  if (s->stmt) compile_stmt(c, s->stmt);
}

void compile_goto(Compiler *c, GotoStmt *s) {
  int32_t frames = 0;
  LabelStmt *lab = s->label ? get_label(c, s->label, &frames) : nullptr;
  if (!lab) {
    add_parse_error(CE_NO_LABEL, text_or_empty(s->label));
    return;
  }
  // Code position 0 is a routine's header, never a label's.
  if (lab->x_int1 > 0) {
    emit_op(c, OP_GOTO, {lab->x_int1, frames});
    return;
  }
  ProcState *st = proc_state(nearest_routine(c));
  st->fixups = add_write_back(st->fixups, lab, WB_JUMP, c->code_count + 1);
  emit_op(c, OP_GOTO, {0, frames});
}

void compile_return(Compiler *c, ReturnStmt *s) {
  ProcDef *r = nearest_routine(c);
  const ProcState *st = proc_state(r);
  const char *name = text_or_empty(r->name);
  Node *value = s->expr;
  if (r->method_kind == kCtorMethod) {
    auto *id = (Ident *)value;
    bool self = !value || (is_a(value, T_Ident) && !id->next && !id->args && id->name && pl_name_eq(id->name, "SELF"));
    if (!self) {
      add_parse_error(CE_CTOR_RETURN);
      return;
    }
    emit_return(c, st, OP_RET_SELF);
    return;
  }
  if (auto *ret = (Typenam *)r->ret_type) {
    if (!value) {
      if (!routine_is_tsql(c)) {
        add_parse_error(CE_FUNC_NO_VALUE, name);
        return;
      }
      emit_return(c, st, OP_RET_NULL);
      return;
    }
    if (!return_value(c, value, PlDType{0, typenam_type(ret), ret->typmod, false}, CE_FUNC_RETURN, name)) return;
    emit_return(c, st, OP_RET);
    return;
  }
  if (!value) {
    emit_return(c, st, OP_RET_NULL);
    return;
  }
  if (!return_value(c, value, PlDType{0, SysTypeI8, -1, false}, CE_PROC_RETURN, name)) return;
  emit_return(c, st, OP_RET);
}

// Variable declarations: a routine's (or block's) variables take the
// routine's next slot and are initialised by kind; package variables keep
// the slot the package compiler gave them. An initial value is a literal
// converted at compile time, or an expression converted at run time,
// stored with the variable's own store.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/compiler/comp_int.h"
#include "sql/analyze/prog_door.h"
#include "types/ttype.h"

namespace {

bool is_bare_null(const Node *v) { return is_a(v, T_ConstExpr) && ((const ConstExpr *)v)->val.tag == T_Null; }

void init_by_kind(Compiler *c, int32_t slot, TType *t, bool rec_row) {
  switch (t->type_id) {
    case TID_OBJECT: compile_init_obj(c, slot, t); break;
    case TID_RECORD: compile_init_rec(c, slot, (TRecordType *)t); break;
    case TID_RECORD_LIKE2:
      if (rec_row) compile_init_rec(c, slot, (TRecordType *)t);
      break;
    case TID_NTABLE: emit_op(c, OP_INIT_TAB, {slot, ((TTableType *)t)->elem ? ((TTableType *)t)->elem->type_id : 0}); break;
    case TID_ITABLE: {
      auto *tab = (TTableType *)t;
      emit_op(c, OP_INIT_ITAB, {slot, tab->elem ? tab->elem->type_id : 0, tab->key_word});
      break;
    }
    case TID_VARRAY: {
      auto *v = (TVarrayType *)t;
      emit_op(c, OP_INIT_VARRAY, {slot, v->limit, v->elem ? v->elem->type_id : 0});
      break;
    }
    default: break;
  }
}

// The initial value into `slot` and its source-map entry.
void init_value(Compiler *c, VarDef *def, int32_t slot, TType *t, int32_t prec) {
  Node *v = def->default_expr;
  if (!v || is_bare_null(v)) return;
  int32_t first = c->code_count;
  PlDType target{slot, t, prec, false};
  // A signed literal counts as a constant, so -1.2 into a TINYINT is -2.
  if (Node *k = const_value(v)) {
    compile_const_as(c, k, target);
  } else {
    PlDType got = compile_expr(c, v);
    if (!got.type) return;
    if (!compile_type_convert(c, got, target)) {
      add_parse_error(CE_VAR_INIT, def->var_name);
      return;
    }
  }
  make_sto_var(c, slot, t->type_id, prec, LV_VAR);
  reg_stmt_info(c, first, (const Node *)def);
}

// The members' constant defaults: LOAD_VAR slot, the constant, the set.
void init_members(Compiler *c, int32_t slot, const TMember *m, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    auto *d = (Node *)m[i].def_expr;
    if (!d) continue;
    if (!is_a(d, T_ConstExpr)) {
      add_parse_error(CE_DEFAULT_CONST, m[i].name ? m[i].name : "");
      continue;
    }
    emit_op(c, OP_LOAD_VAR, {slot});
    compile_const_as(c, d, PlDType{0, m[i].type, m[i].prec, false});
    emit_op(c, OP_SET_REC_MEMBER, {i});
  }
}

}  // namespace

int32_t compile_vardef(Compiler *c, VarDef *def) {
  if (is_defined_var(c, def->var_name)) {
    add_parse_error(CE_DUP_VAR, def->var_name);
    return 1;
  }
  int32_t top = c->scope_depth - 1;
  c->scope_vars[top] = lappend(c->scope_vars[top], def);
  auto *tn = (Typenam *)def->type;
  if (!tn || !compile_typenam(c, tn)) {
    SrcPosSave saved;
    set_src_pos(def);
    add_parse_error(CE_VAR_TYPE, def->var_name);
    return 1;
  }
  TType *t = typenam_type(tn);
  if (t->type_id == TID_REFCUR) {
    // Each REF CURSOR variable has its own cursor descriptor.
    auto *own = (TCursorType *)mc_alloc(unit_mem(c), sizeof(TCursorType));
    *own = *(TCursorType *)t;
    tn->resolved_type = own;
    t = own;
  }
  tn->type_id = t->type_id;
  ProcState *st = proc_state(nearest_routine(c));
  int32_t slot = st->next_slot++;
  def->x_int = slot;
  init_by_kind(c, slot, t, true);
  add_udt_depend_item(c, t, 0);
  init_value(c, def, slot, t, typenam_prec(tn));
  return 1;
}

int32_t compile_pack_vardef(Compiler *c, VarDef *def) {
  for (List *l = c->pack_decls; l; l = l->next) {
    auto *d = (Node *)lfirst(l);
    if (is_a(d, T_VarDef) && pl_name_eq(((VarDef *)d)->var_name, def->var_name)) {
      add_parse_error(CE_DUP_VAR, def->var_name);
      return 1;
    }
  }
  auto *tn = (Typenam *)def->type;
  if (!tn || !compile_typenam(c, tn)) {
    add_parse_error(CE_VAR_TYPE, def->var_name);
    return 1;
  }
  c->pack_decls = lappend(c->pack_decls, def);
  TType *t = typenam_type(tn);
  tn->type_id = t->type_id;
  init_by_kind(c, def->x_int, t, false);
  init_value(c, def, def->x_int, t, typenam_prec(tn));
  return 1;
}

void compile_init_obj(Compiler *c, int32_t slot, TType *obj) {
  // The attribute count is the stored-program layer's; the door gives no
  // attribute defaults, so there is nothing to set after the INIT_OBJECT
  // until object types land.
  emit_op(c, OP_INIT_OBJECT, {slot, g_prog_door.udt_attr_num(obj)});
}

void compile_init_rec(Compiler *c, int32_t slot, TRecordType *rec) {
  emit_op(c, OP_INIT_REC, {slot, rec->member_num});
  init_members(c, slot, rec->members, rec->member_num);
}

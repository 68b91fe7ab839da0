// EXECUTE IMMEDIATE: the text, the USING values each with its type word,
// and for each INTO target its reference and descriptor words; then one
// instruction that says where the results go: nowhere (DYNA_SQL), into
// variables or a record, or BULK COLLECT into collections. Its last word
// is always the number of USING values.
#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "types/ttype.h"

namespace {

void const_i(Compiler *c, int32_t v) { emit_op(c, OP_CONST_I, {v}); }

// The collection targets of BULK COLLECT: reference, collection type id,
// then the element's words.
void bulk_into(Compiler *c, ExecuteStmt *s, int32_t u) {
  int32_t k = length(s->into);
  for (List *l = s->into; l; l = l->next) {
    auto *t = (Ident *)lfirst(l);
    PlDType d = push_target_ref(c, t);
    if (!d.type) {
      // One target ends silently: compile_lvar said why.
      if (k > 1) add_parse_error(CE_NOT_COLL, node_text(t));
      return;
    }
    TType *elem = nullptr;
    int32_t prec = -1;
    if (!bulk_elem(t, d.type, &elem, &prec)) return;
    const_i(c, d.type->type_id);
    if (k == 1 && is_record_type(elem)) {
      int32_t fields = push_field_words(c, elem);
      emit_op(c, OP_DYNSQL_BULK_REC, {fields, s->limit, u});
      return;
    }
    const_i(c, elem ? elem->type_id : 0);
    const_i(c, prec);
  }
  emit_op(c, OP_DYNSQL_BULK, {k, s->limit, u});
}

void rows_into(Compiler *c, ExecuteStmt *s, int32_t u) {
  int32_t k = length(s->into);
  for (List *l = s->into; l; l = l->next) {
    PlDType d = push_target_ref(c, (Ident *)lfirst(l));
    if (!d.type) return;
    if (k == 1 && d.type->type_id == TID_RECORD) {
      int32_t fields = push_field_words(c, d.type);
      emit_op(c, OP_DYNSQL_INTO_REC, {fields, u});
      return;
    }
    const_i(c, d.type->type_id);
    const_i(c, d.prec);
  }
  emit_op(c, OP_DYNSQL_INTO, {k, u});
}

}  // namespace

void compile_immediate_execute(Compiler *c, ExecuteStmt *s) {
  PlDType text = compile_expr(c, s->sql_expr);
  if (!text.type) return;
  if (text.type->type_id != TID_CHAR) {
    add_parse_error(CE_DYN_SQL_TYPE);
    return;
  }
  int32_t u = 0;
  for (List *l = s->using_; l; l = l->next) {
    PlDType d = compile_expr(c, (Node *)lfirst(l));
    if (!d.type) return;
    compile_param_type(c, d.type, u++);
  }
  if (!s->into)
    emit_op(c, OP_DYNA_SQL, {u});
  else if (s->returning)
    bulk_into(c, s, u);
  else
    rows_into(c, s, u);
}

// INTO targets of embedded SQL: each target's reference and the words that
// describe where the row goes, then the one instruction that executes the
// prepared statement and stores its result: a row into variables or a
// record, or BULK COLLECT into collections. When the statement's result
// columns are known they are checked against the targets here.
#include <vector>

#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "sql/nodes/query_nodes.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

// Compiles the INTO part of a statement whose bind values are already on the stack. For each
// target it pushes a reference and then constant words with the types and precisions to store, and
// ends with one executing instruction that carries the slot, the number of targets or fields, and
// the number of binds. A single record target takes a whole row, and a single collection of
// records takes whole rows in bulk. Column checks run only when the column list is known, and a
// failed check records an error and returns false before the executing instruction is emitted.
struct ColType {
  TType *type;
};

// The result columns' types; empty when not known.
std::vector<ColType> col_types(List *cols) {
  std::vector<ColType> v;
  for (List *l = cols; l; l = l->next) v.push_back(ColType{((Expr *)lfirst(l))->type});
  return v;
}

// A type missing on either side counts as convertible, so an unresolved column does not cause an
// error here.
bool col_converts(const TType *from, const TType *to) { return !from || !to || can_convert(from, to) != 0; }

// A plain cast without a test: callers check is_record_type first.
const TRecordType *as_record(const TType *t) { return (const TRecordType *)t; }

// Whether the columns convert to the record's fields, one by one.
bool row_fits_record(const std::vector<ColType> &cols, const TType *rec) {
  const TRecordType *r = as_record(rec);
  // Equal counts are required before the loop, which indexes both arrays by the same number.
  if ((int32_t)cols.size() != r->member_num) return false;
  for (int32_t i = 0; i < r->member_num; ++i)
    if (!col_converts(cols[(size_t)i].type, r->members[i].type)) return false;
  return true;
}

// Two stack words, type id then precision; a missing type is written as 0.
void push_type_words(Compiler *c, const TType *t, int32_t prec) {
  emit_op(c, OP_CONST_I, {t ? t->type_id : 0});
  emit_op(c, OP_CONST_I, {prec});
}

bool into_rows(Compiler *c, int32_t slot, const std::vector<ColType> &cols, bool known, List *targets, int32_t n) {
  int32_t k = length(targets);
  if (k == 1) {
    auto *t = (Ident *)lfirst(targets);
    PlDType d = push_target_ref(c, t);
    if (!d.type) return false;
    // A lone record target is spread over its fields. Three columns into a record of three fields
    // push one reference and three pairs of type words, then EXE_DML_REC with a field count of 3.
    if (is_record_type(d.type)) {
      if (known && !row_fits_record(cols, d.type)) {
        add_parse_error(CE_INTO_CONV);
        return false;
      }
      int32_t fields = push_field_words(c, d.type);
      emit_op(c, OP_EXE_DML_REC, {slot, fields, n});
      return true;
    }
    // A lone target that is no record takes exactly one column.
    if (known && (cols.size() != 1 || !col_converts(cols[0].type, d.type))) {
      add_parse_error(CE_INTO_CONV);
      return false;
    }
    push_type_words(c, d.type, d.prec);
    emit_op(c, OP_EXE_DML_INTO, {slot, 1, n});
    return true;
  }
  // Besides reporting the mismatch, this keeps cols[i] in range in the loop below, which walks the
  // targets.
  if (known && (int32_t)cols.size() != k) {
    add_parse_error(CE_INTO_COUNT);
    return false;
  }
  int32_t i = 0;
  for (List *l = targets; l; l = l->next, ++i) {
    auto *t = (Ident *)lfirst(l);
    PlDType d = push_target_ref(c, t);
    if (!d.type) return false;
    if (known && !col_converts(cols[(size_t)i].type, d.type)) {
      add_parse_error(CE_FETCH_CONV, node_text(t));
      return false;
    }
    push_type_words(c, d.type, d.prec);
  }
  emit_op(c, OP_EXE_DML_INTO, {slot, k, n});
  return true;
}

bool into_bulk(Compiler *c, int32_t slot, const std::vector<ColType> &cols, bool known, List *targets, int32_t n) {
  int32_t k = length(targets);
  // A single target is left out of this count check, because it may be a collection of records
  // that takes several columns. Three columns into one such collection can fit, while three
  // columns into two collections fail here.
  if (k > 1 && known && (int32_t)cols.size() != k) {
    add_parse_error(CE_INTO_COUNT);
    return false;
  }
  int32_t i = 0;
  for (List *l = targets; l; l = l->next, ++i) {
    auto *t = (Ident *)lfirst(l);
    PlDType d = push_target_ref(c, t);
    if (!d.type) return false;
    TType *elem = nullptr;
    int32_t prec = -1;
    if (!bulk_elem(t, d.type, &elem, &prec)) return false;
    if (k == 1 && is_record_type(elem)) {
      if (known && !row_fits_record(cols, elem)) {
        add_parse_error(CE_INTO_CONV);
        return false;
      }
      // The collection's own type id goes between the reference and the field words; the row form
      // has no such word.
      emit_op(c, OP_CONST_I, {d.type->type_id});
      int32_t fields = push_field_words(c, elem);
      emit_op(c, OP_EXE_DML_BULK_REC, {slot, fields, n});
      return true;
    }
    // With one target the column count is tested here, before cols[0] is read; with more, the
    // check at the top has already matched the counts.
    bool fits = !known || (k == 1 ? cols.size() == 1 && col_converts(cols[0].type, elem)
                                  : col_converts(cols[(size_t)i].type, elem));
    if (!fits) {
      add_parse_error(CE_BULK_ELEM);
      return false;
    }
    // Each target leaves, in this order, its reference, the collection's type id, the element's
    // type id and the element's precision.
    emit_op(c, OP_CONST_I, {d.type->type_id});
    push_type_words(c, elem, prec);
  }
  emit_op(c, OP_EXE_DML_BULK, {slot, k, n});
  return true;
}

}  // namespace

bool is_record_type(const TType *t) { return t && (t->type_id == TID_RECORD || t->type_id == TID_RECORD_LIKE2); }

// Any container or subscript the target needs is pushed by compile_lvar, and make_lvar_addr then
// turns it into a reference. On an error the returned type is null and no reference is made.
PlDType push_target_ref(Compiler *c, Ident *target) {
  int32_t kind = LV_VAR;
  PlDType d = compile_lvar(c, target, &kind);
  if (!d.type) return d;
  make_lvar_addr(c, d.pos, kind);
  return d;
}

// The element type and precision are written only on success. A row number has to serve as the
// key, so an index-by table is accepted only with an I4 key.
bool bulk_elem(Ident *target, const TType *coll, TType **elem, int32_t *prec) {
  int32_t id = coll ? coll->type_id : 0;
  if (id != TID_VARRAY && id != TID_NTABLE && id != TID_ITABLE) {
    add_parse_error(CE_NOT_COLL, node_text(target));
    return false;
  }
  if (id == TID_VARRAY) {
    auto *v = (const TVarrayType *)coll;
    *elem = v->elem;
    *prec = v->elem_prec;
    return true;
  }
  auto *t = (const TTableType *)coll;
  if (id == TID_ITABLE && t->key_word != TID_I4) {
    add_parse_error(CE_ITAB_KEY_INT, node_text(target));
    return false;
  }
  *elem = t->elem;
  *prec = t->elem_prec;
  return true;
}

// The returned field count must go into the executing instruction, as it tells how many pairs were
// pushed.
int32_t push_field_words(Compiler *c, const TType *rec) {
  const TRecordType *r = as_record(rec);
  for (int32_t i = 0; i < r->member_num; ++i) push_type_words(c, r->members[i].type, r->members[i].prec);
  return r->member_num;
}

bool compile_into(Compiler *c, int32_t slot, List *cols, List *targets, bool bulk, int32_t n) {
  std::vector<ColType> types = col_types(cols);
  // A null list means that the columns are unknown, as for dynamic SQL, not that there are none.
  bool known = cols != nullptr;
  return bulk ? into_bulk(c, slot, types, known, targets, n) : into_rows(c, slot, types, known, targets, n);
}

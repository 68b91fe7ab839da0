// Default construction of records, objects and collections from a list of
// values (a type's name called like a function), the values of subscripts
// and constructor arguments, and the lookup of the compilation's own types.
#include <cstring>
#include <strings.h>

#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "sql/analyze/prog_door.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kErrRecCount = 738, kErrRecField = 739;
constexpr int32_t kErrObjCount = 743, kErrObjAttr = 744;
constexpr int32_t kErrTabElem = 745, kErrVarrayCount = 746, kErrVarrayElem = 747;
constexpr int32_t kErrNamedSubscript = 1080;
constexpr int32_t kDependConstruct = 4;

const char *cname(const TType *t) { return t && t->name ? t->name : ""; }

// The type id a constructor writes for a slot: a user-defined type's own
// id for objects, varrays and nested tables, else the type id.
int32_t slot_type_id(const TType *t) {
  // An unresolved type gives 0. A nested table with udt_id 7001 gives 7001, the same table with
  // udt_id 0 gives TID_NTABLE, and a record gives its plain type id.
  if (!t) return 0;
  int32_t id = t->type_id;
  if ((id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE) && t->udt_id) return t->udt_id;
  return id;
}

}  // namespace

// Unwraps a positional RParam and compiles what it holds. A named one is refused, and the PlDType
// without a type is how callers learn of the failure.
PlDType compile_param_expr(Compiler *c, Node *arg) {
  if (is_a(arg, T_RParam)) {
    auto *r = (RParam *)arg;
    if (r->name) {
      add_parse_error(kErrNamedSubscript, node_text(r->expr));
      return PlDType{};
    }
    arg = r->expr;
  }
  return compile_expr(c, arg);
}

// Returns the first composite type whose name matches without regard to case, as the list's own
// pointer and not a copy. Other kinds of type in the list are passed over.
TType *get_compiled_udt(Compiler *c, const char *name) {
  for (List *l = c->local_types; l; l = l->next) {
    auto *t = (TType *)lfirst(l);
    int32_t id = t->type_id;
    bool composite = id == TID_OBJECT || id == TID_RECORD || id == TID_VARRAY || id == TID_NTABLE || id == TID_ITABLE;
    if (composite && t->name && strcasecmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

PlDType compile_default_construct(Compiler *c, TType *type, List *args, Node *name) {
  add_udt_depend_item(c, type, kDependConstruct);
  int32_t n = length(args);
  int32_t id = type->type_id;
  // The loop below indexes members by argument position, so the count must match exactly before it
  // starts.
  if (id == TID_RECORD && n != ((TRecordType *)type)->member_num) {
    add_parse_error(kErrRecCount);
    return PlDType{};
  }
  if (id == TID_OBJECT && n != g_prog_door.udt_attr_num(type)) {
    add_parse_error(kErrObjCount);
    return PlDType{};
  }
  // The limit is an upper bound: a VARRAY of limit 5 takes from 0 to 5 values.
  if (id == TID_VARRAY && n > ((TVarrayType *)type)->limit) {
    add_parse_error(kErrVarrayCount);
    return PlDType{};
  }
  if (id != TID_RECORD && id != TID_OBJECT && id != TID_VARRAY && id != TID_NTABLE && id != TID_ITABLE) {
    add_parse_error(EXPR_ERR, node_text(name));
    return PlDType{};
  }
  int32_t i = 0;
  for (List *l = args; l; l = l->next, ++i) {
    // Records and objects have a target type for each position; the collections use one element
    // type for all values.
    PlDType to{};
    if (id == TID_RECORD) {
      const TMember &m = ((TRecordType *)type)->members[i];
      to = PlDType{0, m.type, m.prec, false};
    } else if (id == TID_OBJECT) {
      to = PlDType{0, g_prog_door.udt_attr_type(type, i), -1, false};
    } else if (id == TID_VARRAY) {
      to = PlDType{0, ((TVarrayType *)type)->elem, ((TVarrayType *)type)->elem_prec, false};
    } else {
      to = PlDType{0, ((TTableType *)type)->elem, ((TTableType *)type)->elem_prec, false};
    }
    PlDType d = compile_param_expr(c, (Node *)lfirst(l));
    if (!d.type) {
      if (id != TID_RECORD && id != TID_OBJECT) add_parse_error(EXPR_ERR, node_text(lfirst(l)));
      return PlDType{};
    }
    // The conversion is emitted directly after its value, before the next argument is compiled, so
    // it applies to the value just pushed.
    if (to.type && try_type_convert(c, d, to)) continue;
    if (id == TID_RECORD)
      add_parse_error(kErrRecField, cname(type), ((TRecordType *)type)->members[i].name);
    else if (id == TID_OBJECT)
      add_parse_error(kErrObjAttr, cname(type), "");
    else
      add_parse_error(id == TID_VARRAY ? kErrVarrayElem : kErrTabElem, cname(d.type), cname(type), cname(to.type));
    return PlDType{};
  }
  switch (id) {
    case TID_OBJECT: {
      // Attribute types can differ, so their ids are pushed after all the values, in attribute
      // order. Two attributes give value 0, value 1, id 0, id 1, then the build with operand 2.
      // Collections need just one element id, carried as an operand.
      for (int32_t k = 0; k < n; ++k) emit_op(c, OP_CONST_I, {slot_type_id(g_prog_door.udt_attr_type(type, k))});
      emit_op(c, OP_BUILD_OBJCET, {n});
      break;
    }
    case TID_RECORD: emit_op(c, OP_BUILD_REC, {n}); break;
    case TID_NTABLE: emit_op(c, OP_BUILD_TAB, {n, slot_type_id(((TTableType *)type)->elem)}); break;
    case TID_ITABLE:
      emit_op(c, OP_BUILD_ITAB, {n, slot_type_id(((TTableType *)type)->elem), ((TTableType *)type)->key_word});
      break;
    case TID_VARRAY:
      // Here the limit comes before the count, unlike the other builds: limit 5 with 2 values
      // gives 5, 2, element id.
      emit_op(c, OP_BUILD_VARRAY, {((TVarrayType *)type)->limit, n, slot_type_id(((TVarrayType *)type)->elem)});
      break;
    default: break;
  }
  return PlDType{0, type, -1, false};
}

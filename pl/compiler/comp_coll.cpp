// Members of collections after their value: subscripts (v(i)) and the
// methods of nested tables, index-by tables and varrays. Each method row
// gives its instruction for no, one and two arguments (0: that form is
// refused) and what it leaves.
#include <strings.h>

#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "sql/analyze/prog_door.h"
#include "types/ttype.h"

namespace {

// Kind of an Ident part that carries a parenthesised argument list. A subscript v(i) arrives as
// such a part itself, while a method's arguments arrive as the part after its name.
constexpr int32_t kArgsPart = 5;
constexpr int32_t kErrMethodArgs = 1256;
constexpr int32_t kErrKeyConvert = 735;

// R_INT and R_BOOL map to fixed types. R_KEY is resolved against the collection's own key type,
// and R_NONE marks a method that leaves no value.
enum Result { R_INT, R_KEY, R_BOOL, R_NONE };
// EXTEND picks its row by the element: plain, record, object.
enum Extend { X_NO, X_TAB, X_VARRAY };

struct MethodRow {
  const char *name;
  int32_t ops[3];  // by argument count
  Result result;
  Extend extend;
};

// A 0 refuses that argument count: v.NEXT(3) picks ops[1], OP_TAB_NEXT, but a bare v.NEXT picks
// ops[0], which is 0, and is an error.
constexpr MethodRow kTabMethods[] = {
    {"COUNT", {OP_TAB_COUNT, 0, 0}, R_INT, X_NO},
    {"FIRST", {OP_TAB_FIRST, 0, 0}, R_INT, X_NO},
    {"LAST", {OP_TAB_LAST, 0, 0}, R_INT, X_NO},
    {"NEXT", {0, OP_TAB_NEXT, 0}, R_INT, X_NO},
    {"PRIOR", {0, OP_TAB_PREV, 0}, R_INT, X_NO},
    {"DELETE", {OP_DEL_TAB_MEMBER, OP_DEL_TAB_MEMBER1, OP_DEL_TAB_MEMBER2}, R_NONE, X_NO},
    {"EXIST", {0, OP_TAB_MEMBER_EXIST, 0}, R_BOOL, X_NO},
    {"EXISTS", {0, OP_TAB_MEMBER_EXIST, 0}, R_BOOL, X_NO},
    {"EXTEND", {OP_APPEND_TAB, OP_APPEND_TAB_N, OP_APPEND_TAB_N_COPY}, R_NONE, X_TAB},
    {"LIMIT", {OP_TAB_LIMIT, 0, 0}, R_INT, X_NO},
    {"TRIM", {OP_TRIM_TAB, OP_TRIM_TAB_N, 0}, R_NONE, X_NO},
};

// DELETE has only the form without arguments here, so v.DELETE(2) on a varray ends in 1256
// although a nested table accepts it.
constexpr MethodRow kVarrayMethods[] = {
    {"COUNT", {OP_VARRAY_COUNT, 0, 0}, R_INT, X_NO},
    {"FIRST", {OP_VARRAY_FIRST, 0, 0}, R_INT, X_NO},
    {"LAST", {OP_VARRAY_LAST, 0, 0}, R_INT, X_NO},
    {"NEXT", {0, OP_VARRAY_NEXT, 0}, R_INT, X_NO},
    {"PRIOR", {0, OP_VARRAY_PREV, 0}, R_INT, X_NO},
    {"DELETE", {OP_DEL_VARRAY_MEMBER, 0, 0}, R_NONE, X_NO},
    {"EXIST", {0, OP_VARRAY_MEMBER_EXIST, 0}, R_BOOL, X_NO},
    {"EXISTS", {0, OP_VARRAY_MEMBER_EXIST, 0}, R_BOOL, X_NO},
    {"EXTEND", {OP_APPEND_VARRAY, OP_APPEND_VARRAY_N, OP_APPEND_VARRAY_N_COPY}, R_NONE, X_VARRAY},
    {"LIMIT", {OP_VARRAY_LIMIT, 0, 0}, R_INT, X_NO},
    {"TRIM", {OP_TRIM_VARRAY, OP_TRIM_VARRAY_N, 0}, R_NONE, X_NO},
};

// FIRST, LAST, NEXT and PRIOR answer in the key type, not INTEGER. EXTEND and TRIM have no row, so
// for index-by tables they fail as unknown names.
constexpr MethodRow kItabMethods[] = {
    {"COUNT", {OP_ITAB_COUNT, 0, 0}, R_INT, X_NO},
    {"LIMIT", {OP_ITAB_LIMIT, 0, 0}, R_INT, X_NO},
    {"FIRST", {OP_ITAB_FIRST, 0, 0}, R_KEY, X_NO},
    {"LAST", {OP_ITAB_LAST, 0, 0}, R_KEY, X_NO},
    {"NEXT", {0, OP_ITAB_NEXT, 0}, R_KEY, X_NO},
    {"PRIOR", {0, OP_ITAB_PREV, 0}, R_KEY, X_NO},
    {"DELETE", {OP_DEL_ITAB_MEMBER, OP_DEL_ITAB_MEMBER1, OP_DEL_ITAB_MEMBER2}, R_NONE, X_NO},
    {"EXIST", {0, OP_ITAB_MEMBER_EXIST, 0}, R_BOOL, X_NO},
    {"EXISTS", {0, OP_ITAB_MEMBER_EXIST, 0}, R_BOOL, X_NO},
};

// EXTEND of a record element and of an object element, by argument count;
// the element's field or attribute count follows the opcode.
constexpr int32_t kTabExtendRec[3] = {OP_APPEND_TAB_R, OP_APPEND_TAB_NR, OP_APPEND_TAB_NR_COPY};
constexpr int32_t kTabExtendObj[3] = {OP_APPEND_TAB_OBJ, OP_APPEND_TAB_NOBJ, OP_APPEND_TAB_NOBJ_COPY};
constexpr int32_t kVarrExtendRec[3] = {OP_APPEND_VARRAY_R, OP_APPEND_VARRAY_NR, OP_APPEND_VARRAY_NR_COPY};
constexpr int32_t kVarrExtendObj[3] = {OP_APPEND_VARRAY_OBJ, OP_APPEND_VARRAY_NOBJ, OP_APPEND_VARRAY_NOBJ_COPY};

// N is deduced from the array, so a row can be added to a table without touching the lookup.
template <size_t N>
const MethodRow *find_method(const MethodRow (&rows)[N], const char *name) {
  for (const MethodRow &r : rows)
    if (pl_name_eq(r.name, name)) return &r;
  return nullptr;
}

const char *kname(const TType *t) { return t && t->name ? t->name : ""; }

// Varrays have their own type struct; nested and index-by tables share TTableType. The type id
// must be tested before the cast, and *prec is set on both paths.
TType *elem_of(const TType *coll, int32_t *prec) {
  if (coll->type_id == TID_VARRAY) {
    *prec = ((const TVarrayType *)coll)->elem_prec;
    return ((const TVarrayType *)coll)->elem;
  }
  *prec = ((const TTableType *)coll)->elem_prec;
  return ((const TTableType *)coll)->elem;
}

TType *key_of(const TType *itab) { return get_type_by_id(((const TTableType *)itab)->key_word); }

// One argument converted to INTEGER (the positional kinds) or to the key
// type (index-by tables); false after 75 or 735.
bool index_arg(Compiler *c, Node *arg, const TType *coll) {
  bool itab = coll->type_id == TID_ITABLE;
  // The key type may come back null; the test of to.type below turns that into 735 instead of a
  // conversion to no type.
  PlDType to{0, itab ? key_of(coll) : SysTypeI4, -1, false};
  PlDType d = compile_param_expr(c, arg);
  if (!d.type) return false;
  if (to.type && try_type_convert(c, d, to)) return true;
  if (itab)
    add_parse_error(kErrKeyConvert, node_text(arg));
  else
    add_parse_error(ERR_TYPE_CONVER, kname(d.type), "INTEGER");
  return false;
}

// v(i): the element, then the parts after it.
PlDType subscript(Compiler *c, Ident *part, TType *coll) {
  if (length(part->args) != 1) {
    add_parse_error(EXPR_ERR, node_text(part));
    return PlDType{};
  }
  // The index is compiled before the element fetch is emitted, so its code runs first.
  if (!index_arg(c, (Node *)lfirst(part->args), coll)) return PlDType{};
  int32_t prec = -1;
  TType *elem = elem_of(coll, &prec);
  compile_get_udt_member(c, elem, coll->type_id, 0);
  // The element's precision matters only when the name ends here. With more parts, as in v(i).f,
  // compile_member decides the resulting type.
  if (!part->next) return PlDType{0, elem, prec, false};
  return compile_member(c, (Ident *)part->next, elem);
}

// The count operand of an EXTEND of record or object elements; 0 when
// the element is neither, and `row` is then the plain row.
const int32_t *extend_row(const TType *coll, Extend x, int32_t *count) {
  int32_t prec;
  TType *elem = elem_of(coll, &prec);
  // A missing element type gets id 0 and falls through to the plain row.
  int32_t id = elem ? elem->type_id : 0;
  if (id == TID_RECORD) {
    *count = ((TRecordType *)elem)->member_num;
    return x == X_TAB ? kTabExtendRec : kVarrExtendRec;
  }
  if (id == TID_OBJECT) {
    *count = g_prog_door.udt_attr_num(elem);
    return x == X_TAB ? kTabExtendObj : kVarrExtendObj;
  }
  // *count is left untouched on this path, so the caller must initialise it.
  return nullptr;
}

}  // namespace

PlDType compile_coll_member(Compiler *c, Ident *part, TType *coll) {
  if (part->kind == kArgsPart) return subscript(c, part, coll);
  bool itab = coll->type_id == TID_ITABLE;
  const MethodRow *row = part->name == nullptr ? nullptr
                         : itab                  ? find_method(kItabMethods, part->name)
                         : coll->type_id == TID_VARRAY ? find_method(kVarrayMethods, part->name)
                                                       : find_method(kTabMethods, part->name);
  if (!row) {
    add_parse_error(EXPR_ERR, node_text(part));
    return PlDType{};
  }
  auto *argp = (Ident *)part->next;
  List *args = nullptr;
  if (argp && argp->kind == kArgsPart) {
    args = argp->args;
    argp = (Ident *)argp->next;
  }
  // A method's value ends the name.
  if (argp) {
    add_parse_error(EXPR_ERR, node_text(part));
    return PlDType{};
  }
  int32_t n = length(args);
  // The bound keeps n inside ops[3]; three or more arguments become 0 and are refused like any
  // unsupported form. This happens before any argument is compiled, so a refused call emits
  // nothing.
  int32_t op = n <= 2 ? row->ops[n] : 0;
  if (op == 0) {
    if (itab)
      add_parse_error(EXPR_ERR, node_text(part));
    else
      add_parse_error(kErrMethodArgs, row->name);
    return PlDType{};
  }
  // Arguments are compiled left to right, each converted like a subscript, so the counts of EXTEND
  // and TRIM also become INTEGER.
  for (List *l = args; l; l = l->next)
    if (!index_arg(c, (Node *)lfirst(l), coll)) return PlDType{};
  int32_t count = 0;
  // Indexing ext[n] stays in range because a nonzero op already proved n is 0 to 2. For example,
  // v.EXTEND(3) on a nested table whose record element has 4 fields emits OP_APPEND_TAB_NR with
  // operand 4.
  const int32_t *ext = row->extend != X_NO ? extend_row(coll, row->extend, &count) : nullptr;
  if (ext)
    emit_op(c, ext[n], {count});
  else if (op == OP_APPEND_VARRAY_N_COPY)
    emit_op(c, op, {0});
  else
    emit_op(c, op);
  switch (row->result) {
    case R_INT: return PlDType{0, SysTypeI4, -1, false};
    case R_BOOL: return PlDType{0, SysTypeBool, -1, false};
    case R_KEY: return PlDType{0, key_of(coll), -1, false};
    case R_NONE: break;
  }
  // The type is SysTypeNull rather than null because a null type means failure to callers;
  // PL_NO_VALUE tells them that nothing was left.
  return PlDType{PL_NO_VALUE, SysTypeNull, -1, true};
}

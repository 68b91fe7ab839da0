// The expression dispatcher: each expression kind to its compiler. The
// code of an expression leaves exactly one value on the stack; an empty
// type means a compile error was recorded and the caller stops.
//
// Kinds whose compilers land later (sub-queries, qualified names, members
// of collections and objects) record 245 at the expression's position.
#include "base/err.h"
#include "exec/exec_thd.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "pl/objects/udt_obj.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kOpNamed = 0;
constexpr int32_t kCallPart = 5;  // an Ident part holding a call's arguments

constexpr int32_t kBindMarker = 6;  // :name or :n
constexpr int32_t kErrBindMember = 729, kErrBindName = 730, kErrBindNo = 731;

PlDType not_yet(const Node *expr);

// Whether the outermost routine of the compilation has a name: a stored
// procedure, function or trigger, not an anonymous block.
bool in_stored_routine(Compiler *c) {
  ProcDef *r = nearest_routine(c);
  while (r && proc_state(r) && proc_state(r)->parent) r = proc_state(r)->parent;
  return r && r->name;
}

// :name of a routine's formal parameter (a trigger's NEW and OLD rows),
// with its members; else a bind parameter of the client's request.
PlDType bind_value(Compiler *c, Ident *id) {
  auto *next = (Ident *)id->next;
  PlDType f = id->name ? get_fparam_dtype(c, id->name) : PlDType{};
  if (f.type) {
    emit_op(c, OP_LOAD_VAR, {f.pos});
    if (!next) return PlDType{f.pos, f.type, -1, f.read_only};
    return compile_member(c, next, f.type);
  }
  if (next) {
    add_parse_error(kErrBindMember);
    return PlDType{};
  }
  // Stored code is compiled again at every load, under whatever request
  // loads it: only an anonymous block reads its own request's values.
  if (in_stored_routine(c)) {
    if (id->name) add_parse_error(kErrBindName, id->name);
    else add_parse_error(kErrBindNo, id->param_no);
    return PlDType{};
  }
  auto *params = (const ParamEntry *)c->req_params;
  int32_t n = c->req_param_num, index = -1;
  if (id->name) {
    for (int32_t i = 0; i < n && index < 0; ++i)
      if (params[i].name && pl_name_eq(params[i].name, id->name)) index = i;
    if (index < 0) {
      add_parse_error(kErrBindName, id->name);
      return PlDType{};
    }
  } else if (id->param_no < 1 || id->param_no > n) {
    add_parse_error(kErrBindNo, id->param_no);
    return PlDType{};
  } else {
    index = id->param_no - 1;
  }
  SrcPosSave saved;
  set_src_pos(id);
  return compile_qry_param(c, &params[index]);
}

PlDType not_yet(const Node *expr) {
  SrcPosSave saved;
  set_src_pos(expr);
  add_parse_error(ERR_NO_SUPPORT);
  return PlDType{};
}

}  // namespace

// A name's value: a method that leaves none is refused (309).
PlDType compile_value_ident(Compiler *c, Node *node);

PlDType compile_expr(Compiler *c, Node *expr) {
  if (is_a(expr, T_RParam)) expr = ((RParam *)expr)->expr;
  switch (node_tag(expr)) {
    case T_A_Expr:
      if (((A_Expr *)expr)->kind == kOpNamed) return compile_oper(c, expr);
      add_parse_error(CE_EXPR_USE);
      return PlDType{};
    case T_ConstExpr: return compile_const(c, expr);
    case T_Ident: return compile_value_ident(c, expr);
    case T_TargetItem: return compile_expr(c, ((TargetItem *)expr)->val);
    case T_InList:
    case T_LeastExpr:
    case T_GreatestExpr:
    case T_CastExpr:
    case T_CaseNode:
    case T_NvlExpr:
    case T_BetweenExpr: return compile_cond_expr(c, expr);
    case T_CursorAttr: return compile_ident_attr(c, expr);
    case T_SubqueryExpr: return compile_sublink(c, expr);
    default: add_parse_error(CE_EXPR_USE, node_text(expr)); return PlDType{};
  }
}

PlDType compile_ident(Compiler *c, Node *node) {
  auto *id = (Ident *)node;
  if (id->kind == kBindMarker) return bind_value(c, id);
  // A name the SQL analyser marked as a statement parameter is still the
  // routine's own value here.
  if (id->args || !id->name) return not_yet(node);
  auto *next = (Ident *)id->next;
  PlDType v = get_var_dtype(c, id->name);
  if (v.type) {
    emit_op(c, OP_LOAD_VAR, {v.pos});
    if (!next) return PlDType{v.pos, v.type, -1, v.read_only};
    return compile_member(c, next, v.type);
  }
  // Inside a member of an object type, an attribute of SELF.
  if (c->udt && !id->args && (!next || next->kind != kCallPart)) {
    PlDType self = get_var_dtype(c, "SELF");
    int32_t no = 0, prec = 0;
    TType *at = nullptr;
    if (self.type && get_member_var_info(udt_info(self.type), id->name, &no, &at, &prec)) {
      emit_op(c, OP_LOAD_OBJ, {0});
      compile_get_udt_member(c, at, LV_OBJ_ATTR, no);
      if (!next) return PlDType{no, at, prec, false};
      return compile_member(c, next, at);
    }
  }
  if (next && (next->kind != kCallPart || next->next)) return compile_qualified(c, id);
  bool found = false;
  PlDType d = compile_routine_call(c, id, found);
  if (!found) return not_yet(node);
  // Also a procedure, which has no value to use (after an argument's own
  // error this one, at the same position, is not kept).
  if (!d.type) add_parse_error(EXPR_ERR, node_text(node));
  return d;
}

PlDType compile_value_ident(Compiler *c, Node *node) {
  PlDType d = compile_ident(c, node);
  if (d.type && d.pos == PL_NO_VALUE) {
    add_parse_error(EXPR_ERR, node_text(node));
    return PlDType{};
  }
  return d;
}

PlDType compile_member(Compiler *c, Ident *part, TType *type) {
  if (!part) return PlDType{0, type, -1, false};
  int32_t id = type ? type->type_id : 0;
  if (id == TID_VARRAY || id == TID_NTABLE || id == TID_ITABLE) return compile_coll_member(c, part, type);
  if (id == TID_OBJECT) return compile_obj_member(c, part, type);
  if (id != TID_RECORD && id != TID_RECORD_LIKE2) {
    add_parse_error(EXPR_ERR, node_text(part));
    return PlDType{};
  }
  auto *rec = (TRecordType *)type;
  if (!part->name || part->kind == kCallPart) {
    add_parse_error(EXPR_ERR, node_text(part));
    return PlDType{};
  }
  if (rec->member_num == 0) {
    add_parse_error(CE_NO_FIELDS);
    return PlDType{};
  }
  PlDType f = get_field_dtype(rec, part->name);
  if (!f.type) {
    add_parse_error(CE_NO_FIELD, type->name ? type->name : "", part->name);
    return PlDType{};
  }
  compile_get_udt_member(c, f.type, LV_REC_FIELD, f.pos);
  if (!part->next) return PlDType{0, f.type, f.prec, false};
  return compile_member(c, (Ident *)part->next, f.type);
}

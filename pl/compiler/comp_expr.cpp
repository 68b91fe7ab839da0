// The expression dispatcher: each expression kind to its compiler. The
// code of an expression leaves exactly one value on the stack; an empty
// type means a compile error was recorded and the caller stops.
//
// Kinds whose compilers land later (cursor attributes, sub-queries, calls,
// member paths) record 245 at the expression's position.
#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kOpNamed = 0;

PlDType not_yet(const Node *expr) {
  SrcPosSave saved;
  set_src_pos(expr);
  add_parse_error(ERR_NO_SUPPORT);
  return PlDType{};
}

}  // namespace

PlDType compile_expr(Compiler *c, Node *expr) {
  if (is_a(expr, T_RParam)) expr = ((RParam *)expr)->expr;
  switch (node_tag(expr)) {
    case T_A_Expr:
      if (((A_Expr *)expr)->kind == kOpNamed) return compile_oper(c, expr);
      add_parse_error(CE_EXPR_USE);
      return PlDType{};
    case T_ConstExpr: return compile_const(c, expr);
    case T_Ident: return compile_ident(c, expr);
    case T_TargetItem: return compile_expr(c, ((TargetItem *)expr)->val);
    case T_InList:
    case T_LeastExpr:
    case T_GreatestExpr:
    case T_CastExpr:
    case T_CaseNode:
    case T_NvlExpr:
    case T_BetweenExpr: return compile_cond_expr(c, expr);
    case T_CursorAttr:
    case T_SubqueryExpr: return not_yet(expr);
    default: add_parse_error(CE_EXPR_USE, node_text(expr)); return PlDType{};
  }
}

PlDType compile_ident(Compiler *c, Node *node) {
  auto *id = (Ident *)node;
  if (id->is_param || id->next || id->args || !id->name) return not_yet(node);
  PlDType d = get_var_dtype(c, id->name);
  if (!d.type) return not_yet(node);
  emit_op(c, OP_LOAD_VAR, {d.pos});
  return PlDType{d.pos, d.type, -1, d.read_only};
}

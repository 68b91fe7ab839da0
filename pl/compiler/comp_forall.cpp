// FORALL: one DML statement (or EXECUTE IMMEDIATE text, or EXECUTE of a
// procedure) run for every index of a range, for the existing indices of a
// collection (INDICES OF [BETWEEN]) or for the values a collection holds
// (VALUES OF). The statement is prepared once before the loop and freed
// after it; each pass binds its values from the current index.
//
//   head; S: test (exits to E); body (bind, execute); step; GOTO S; E:
//   [FREE_DML]
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/print.h"
#include "sql/nodes/query_nodes.h"
#include "types/ttype.h"

namespace {

// Compiles a FORALL into a head, a test, a body that binds and executes, a step and a jump back.
// The index variable is declared before the statement is compiled, so the statement can name it,
// and the statement is prepared ahead of the loop start. The three loop forms differ only in head,
// test and step. Between them they share the start address, the word that holds the exit address,
// and the statement slot, whose negative values mean an error or a procedure call. Any error is
// recorded and ends the compilation of the statement early, while the scope guard undoes the
// pushed scope.
constexpr int32_t kNoSlot = -1, kProcCall = -2;

// Takes the next slot of the innermost routine and adds the variable to the top scope's list. The
// FORALL's scope must therefore be pushed first, or the index would land in the enclosing scope
// and outlive the loop.
VarDef *declare_index(Compiler *c, const char *name, TType *type) {
  auto *tn = make_node<Typenam>();
  tn->type_id = type->type_id;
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

// The FIRST, FIRST_AT and NEXT instructions of a collection kind.
struct CollOps {
  int32_t first, first_at, next;
};

// Any other kind gets the nested table's instructions. The range form passes 0 and so gets them
// too, but it never emits one.
CollOps coll_ops(int32_t kind) {
  if (kind == TID_ITABLE) return {OP_ITAB_FIRST, OP_ITAB_FIRST_AT, OP_ITAB_NEXT};
  if (kind == TID_VARRAY) return {OP_VARRAY_FIRST, OP_VARRAY_FIRST_AT, OP_VARRAY_NEXT};
  return {OP_TAB_FIRST, OP_TAB_FIRST_AT, OP_TAB_NEXT};
}

int32_t elem_container(int32_t kind) {
  if (kind == TID_ITABLE) return LV_ITAB_ELEM;
  if (kind == TID_VARRAY) return LV_VARRAY_ELEM;
  return LV_TAB_ELEM;
}

// CMPJLE of the index type; 0 when there is none (767).
int32_t cmpjle_of(int32_t id) {
  // Date parts and intervals share the comparison of the integer width they are grouped with here:
  // TID_Y to TID_MI compare like I4, TID_D2S to TID_S like I8.
  switch (id) {
    case TID_I4:
    case TID_DATE:
    case TID_TIME: return OP_CMPJLEI;
    case TID_I8:
    case TID_DT: return OP_CMPJLEL;
    case TID_NUM: return OP_CMPJLEN;
    case TID_R4: return OP_CMPJLEF;
    case TID_R8: return OP_CMPJLED;
    case TID_CHAR: return OP_CMPJLES;
    default:
      if (id >= TID_Y && id <= TID_MI) return OP_CMPJLEI;
      if (id >= TID_D2S && id <= TID_S) return OP_CMPJLEL;
      return 0;
  }
}

// The collection of INDICES OF or VALUES OF: one name, a variable, a
// collection (768, 763, 764).
bool forall_coll(Compiler *c, Node *node, PlDType *coll) {
  auto *id = (Ident *)node;
  if (!is_a(node, T_Ident) || !id->name || id->next || id->args) {
    add_parse_error(CE_FORALL_COLL_NAME, node_text(node));
    return false;
  }
  *coll = get_var_dtype(c, id->name);
  if (!coll->type) {
    add_parse_error(CE_FORALL_NO_COLL, id->name);
    return false;
  }
  int32_t k = coll->type->type_id;
  if (k != TID_VARRAY && k != TID_NTABLE && k != TID_ITABLE) {
    add_parse_error(CE_FORALL_NOT_COLL, id->name);
    return false;
  }
  return true;
}

TType *coll_elem(const TType *coll) {
  if (coll->type_id == TID_VARRAY) return ((const TVarrayType *)coll)->elem;
  return ((const TTableType *)coll)->elem;
}

// A bound converted to `type`; `err` with the bound's text when it cannot
// be (0: error 75 with both types).
bool forall_bound(Compiler *c, Node *bound, TType *type, int32_t err) {
  // The bound's value stays on the stack, converted, for the instruction that the caller emits
  // next. A bound that does not compile returns without a further message.
  PlDType d = compile_expr(c, bound);
  if (!d.type) return false;
  if (try_type_convert(c, d, PlDType{0, type, -1, false})) return true;
  if (err)
    add_parse_error(err, node_text(bound));
  else
    add_parse_error(ERR_TYPE_CONVER, text_or_empty(d.type->name), text_or_empty(type->name));
  return false;
}

// The values bound on each pass, each with its type word; their count,
// -1 after an error.
int32_t bind_values(Compiler *c, List *binds) {
  // Values are pushed in list order, so the n-th one matches the parameter number n given in
  // compile_forall_dml.
  int32_t n = 0;
  for (List *l = binds; l; l = l->next, ++n) {
    auto *e = (Node *)lfirst(l);
    auto *id = is_a(e, T_Ident) ? (Ident *)e : nullptr;
    bool marked = id && id->is_param;
    // The name was marked as a parameter for the statement's text. Here its value is wanted, so
    // the mark is lifted while the expression compiles and set back before the error test, which
    // keeps the node unchanged on both paths.
    if (marked) id->is_param = false;
    PlDType d = compile_expr(c, e);
    if (marked) id->is_param = true;
    if (!d.type) return -1;
    compile_param_type(c, d.type, n);
  }
  return n;
}

Query *analyse_forall_dml(Node *stmt) {
  switch (node_tag(stmt)) {
    case T_UpdateStmt: return parse_update(stmt, 0, nullptr);
    case T_InsertStmt: return parse_insert(stmt, 0, nullptr);
    default: return parse_delete(stmt, 0, nullptr);
  }
}

}  // namespace

// Emits the preparing instruction and returns its statement slot, kProcCall when each pass must
// run a procedure instead, or kNoSlot after a recorded error. The lists and `bulk` tell the caller
// what to bind and where results go; they are filled only when a statement is prepared.
int32_t compile_forall_dml(Compiler *c, Node *stmt, List *&binds, List *&cols, List *&targets, bool &bulk) {
  switch (node_tag(stmt)) {
    case T_ExecuteStmt: {
      auto *e = (ExecuteStmt *)stmt;
      if (!e->sql_expr) return e->target ? kProcCall : 0;
      PlDType t = compile_expr(c, e->sql_expr);
      if (!t.type) return kNoSlot;
      if (t.type->type_id != TID_CHAR) {
        add_parse_error(CE_FORALL_DYN_TYPE, node_text(e->sql_expr));
        return kNoSlot;
      }
      binds = e->using_;
      // The columns of dynamic text are not known at compile time; a null list makes compile_into
      // skip its column checks.
      cols = nullptr;
      targets = e->into;
      bulk = e->returning;
      int32_t slot = take_stmt_slot(c);
      emit_op(c, OP_DYNA_DML, {slot});
      return slot;
    }
    case T_UpdateStmt:
    case T_InsertStmt:
    case T_DeleteStmt: {
      Query *q = nullptr;
      try {
        q = analyse_forall_dml(stmt);
        note_sql_uses(c, q);
      } catch (ZMEx &x) {
        // Only errors up to level ERROR become compile errors; anything more severe goes on
        // unwinding.
        if (x.level > ERROR) throw;
        add_caught_error(CE_ANALYSE);
        return kNoSlot;
      }
      int32_t i = 0;
      binds = nullptr;
      for (List *l = q->pl_vars; l; l = l->next, ++i) {
        auto *p = (ExprParam *)lfirst(l);
        auto *id = (Ident *)p->holder;
        // Each variable found by the analysis gets its position as parameter number, from 0. This
        // must come before strof, so that the text is printed from nodes already marked as
        // parameters.
        p->no = i;
        id->param_no = i;
        id->is_param = true;
        binds = lappend(binds, id);
      }
      cols = q->returning;
      targets = q->into;
      bulk = q->bulk;
      char *text = strof(stmt);
      int32_t sql = make_const_sql(c, text, (int32_t)strlen(text));
      int32_t slot = take_stmt_slot(c);
      emit_op(c, OP_CONST_DML, {sql, slot});
      return slot;
    }
    default: add_parse_error(CE_FORALL); return kNoSlot;
  }
}

void compile_forall(Compiler *c, ForallStmt *s) {
  // Made before push_scope, so every early return below also pops the FORALL's scope.
  SmartSp guard(c);
  push_scope(c, (Node *)s);
  s->x_int2 = c->frame_depth;
  Node *coll_node = s->indices_of ? s->indices_of : s->values_of;
  bool range = !coll_node;
  if (range && (!s->low || !s->high)) {
    add_parse_error(CE_FORALL);
    return;
  }
  PlDType coll{};
  TType *index_type = SysTypeI4;
  if (!range) {
    if (!forall_coll(c, coll_node, &coll)) return;
    if (s->values_of) {
      TType *elem = coll_elem(coll.type);
      // The elements become the index itself, so VALUES OF takes only I4 elements.
      if (!elem || elem->type_id != TID_I4) {
        add_parse_error(CE_FORALL_VALUES, ((Ident *)coll_node)->name);
        return;
      }
      index_type = elem;
    } else if (coll.type->type_id == TID_ITABLE) {
      // INDICES OF over an index-by table runs over its keys, so the index takes the key's type.
      // Other collections keep I4.
      index_type = get_type_by_id(((TTableType *)coll.type)->key_word);
      if (!index_type) index_type = SysTypeI4;
    }
  }
  int32_t var = declare_index(c, s->var_name, index_type)->x_int;
  List *binds = nullptr, *cols = nullptr, *targets = nullptr;
  bool bulk = false;
  int32_t slot = compile_forall_dml(c, s->stmt, binds, cols, targets, bulk);
  if (slot == kNoSlot) return;
  CollOps ops = coll_ops(coll.type ? coll.type->type_id : 0);
  int32_t hidden = 0, exit_slot = 0, start = 0;
  if (range) {
    if (!forall_bound(c, s->low, SysTypeI4, 0)) return;
    emit_op(c, OP_STO, {var});
    // The low bound is evaluated once, before this address. The high bound lies after it and is
    // evaluated again on every pass.
    start = c->code_count;
    if (!forall_bound(c, s->high, SysTypeI4, 0)) return;
    emit_op(c, OP_LOAD_VAR, {var});
    // The test is high >= index. For 1..3 the body runs with 1, 2 and 3, then 3 >= 4 fails; for
    // 5..3 it never runs.
    emit_op(c, OP_CMPJGEI, {0, 0});
    // The first operand is the target when the test holds, the second the exit. If the instruction
    // ends with code_count at 40, word 38 gets 40, the body's start, and word 39 stays 0 until the
    // end of the loop is known.
    exit_slot = c->code_count - 1;
    patch_word(c, exit_slot - 1, c->code_count);
  } else if (s->indices_of) {
    emit_op(c, OP_LOAD_VAR, {coll.pos});
    if (s->low) {
      if (!forall_bound(c, s->low, index_type, CE_FORALL_LOW)) return;
      emit_op(c, ops.first_at);
    } else {
      emit_op(c, ops.first);
    }
    emit_op(c, OP_STO, {var});
    start = c->code_count;
    emit_op(c, OP_LOAD_VAR, {var});
    if (s->high) {
      int32_t cmp = cmpjle_of(index_type->type_id);
      if (!cmp) {
        add_parse_error(CE_FORALL_IDX_TYPE, index_type->type_id);
        return;
      }
      if (!forall_bound(c, s->high, index_type, CE_FORALL_HIGH)) return;
      emit_op(c, cmp, {0, 0});
      exit_slot = c->code_count - 1;
      patch_word(c, exit_slot - 1, c->code_count);
    } else {
      emit_op(c, OP_IF_NULL, {0, 0});
      // Here the operands are the other way round: the first is taken on null and is the exit, the
      // second leads to the body. With code_count at 40, word 38 waits for the exit and word 39
      // gets 40.
      exit_slot = c->code_count - 2;
      patch_word(c, exit_slot + 1, c->code_count);
    }
  } else {
    // VALUES OF needs two variables: the hidden one walks the collection's indices, while the
    // declared index receives the element found there.
    hidden = proc_state(nearest_routine(c))->next_slot++;
    emit_op(c, OP_LOAD_VAR, {coll.pos});
    emit_op(c, ops.first);
    emit_op(c, OP_STO, {hidden});
    start = c->code_count;
    emit_op(c, OP_LOAD_VAR, {hidden});
    emit_op(c, OP_IF_NULL, {0, 0});
    exit_slot = c->code_count - 2;
    patch_word(c, exit_slot + 1, c->code_count);
    emit_op(c, OP_LOAD_VAR, {coll.pos});
    emit_op(c, OP_LOAD_VAR, {hidden});
    compile_get_udt_member(c, index_type, elem_container(coll.type->type_id), 0);
    emit_op(c, OP_STO, {var});
  }
  s->x_int1 = start;
  int32_t body = c->code_count;
  if (slot == kProcCall) {
    compile_execute(c, (ExecuteStmt *)s->stmt);
  } else {
    // The binds go on the stack before the target references that compile_into pushes, and n tells
    // the executing instruction how many there are.
    int32_t n = bind_values(c, binds);
    if (n < 0) return;
    if (targets) {
      if (!compile_into(c, slot, cols, targets, bulk, n)) return;
    } else {
      emit_op(c, OP_EXE_DML, {slot, n});
    }
  }
  reg_stmt_info(c, body, (const Node *)s);
  if (range) {
    emit_op(c, OP_INC_I, {var});
  } else {
    // The step must advance the position in the collection, which for VALUES OF is the hidden
    // slot; the declared index holds an element there.
    int32_t cursor = s->values_of ? hidden : var;
    emit_op(c, OP_LOAD_VAR, {coll.pos});
    emit_op(c, OP_LOAD_VAR, {cursor});
    emit_op(c, ops.next);
    emit_op(c, OP_STO, {cursor});
  }
  emit_op(c, OP_GOTO, {start, 0});
  // The exit lands on FREE_DML when a statement was prepared, so a loop without a single pass
  // frees it as well. A procedure call has a negative slot and nothing to free.
  patch_word(c, exit_slot, c->code_count);
  if (slot >= 0) emit_op(c, OP_FREE_DML, {slot});
  // Must run before the guard goes out of scope, since the guard frees this scope's declaration
  // list.
  reg_local_var_info(c, start, c->scope_vars[c->scope_depth - 1]);
}

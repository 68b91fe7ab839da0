// EXTEND instructions of nested tables and varrays: one, n, or n copies of
// element i appended, for plain, record and object elements. The
// collection cell is left NULL; the count and subscript cells are dropped.
// The checks here (1258, 73, 1042) go through the exception dispatch; the
// routines' own errors (810, 806, 807) leave the interpreter.
#include "base/err.h"
#include "pl/runtime/interp.h"
#include "pl/values/pls_append.h"

namespace {

enum Fill { PLAIN, REC, OBJ };

// One instruction's shape: the collection kind, the filler, whether a
// count and a source subscript follow the collection on the stack, and
// whether an operand word (field or member count) follows the opcode.
template <int32_t K, Fill F, bool COUNT, bool COPY, bool WORD>
void append(Interp &in) {
  int32_t f = WORD ? op_word(in) : 0;
  int32_t ops = 1 + (COUNT ? 1 : 0) + (COPY ? 1 : 0);
  ZMVar *c = &in.stack[in.top - ops];
  ZMVar *nc = COUNT ? c + 1 : nullptr, *ic = COPY ? c + 2 : nullptr;
  auto drop = [&] {
    for (int32_t k = in.top - 1; k > in.top - ops; --k) pls_release(&in.stack[k]);
    in.top -= ops - 1;
  };
  if (var_is_null(c) || (nc && var_is_null(nc))) {
    drop();
    *c = ZMVar{};
    return;
  }
  PlsObj *o = cell_obj(c);
  if (!o || pls_kind(o) != K) {
    drop();
    return pl_fail(in, ERROR, ERR_FUNC_10119);
  }
  bool g = (c->cap & CF_GLOBAL) != 0;
  int32_t n = nc ? nc->data.i4 : 1;
  int32_t i = ic ? ic->data.i4 : 0;
  drop();
  if (n < 0) return pl_fail(in, ERROR, ERR_DATA_LEN, n);
  if constexpr (K == PLS_VARRAY) {
    auto *v = (PlsVarray *)o;
    if (COUNT && n > v->limit - v->extent) return pl_fail(in, ERROR, PLS_ERR_SUBSCRIPT, n);
    if (COPY && (i < 1 || i > v->extent)) return pl_fail(in, ERROR, PLS_ERR_SUBSCRIPT, i);
    if (COPY)
      F == REC   ? varray_append_r_copy(v, f, n, i, g)
      : F == OBJ ? varray_append_obj_copy(v, f, n, i, g)
                 : varray_append_copy(v, n, i, g);
    else
      F == REC ? varray_append_r(v, f, n, g) : F == OBJ ? varray_append_obj(v, f, n, g) : varray_append(v, n, g);
  } else {
    auto *t = (PlsTab *)o;
    if (COPY && (i < 1 || i > t->extent)) return pl_fail(in, ERROR, PLS_ERR_SUBSCRIPT, i);
    if (COPY)
      F == REC   ? tab_append_r_copy(t, f, n, i, g)
      : F == OBJ ? tab_append_obj_copy(t, f, n, i, g)
                 : tab_append_copy(t, n, i, g);
    else
      F == REC ? tab_append_r(t, f, n, g) : F == OBJ ? tab_append_obj(t, f, n, g) : tab_append(t, n, g);
  }
  *c = ZMVar{};
  if (in.top >= g_func_stack_size - 1) pl_stack_full(in);
}

}  // namespace

void reg_append_ops(OpTab &t) {
  t.fn[OP_APPEND_TAB] = append<PLS_TAB, PLAIN, false, false, false>;
  t.fn[OP_APPEND_TAB_R] = append<PLS_TAB, REC, false, false, true>;
  t.fn[OP_APPEND_TAB_OBJ] = append<PLS_TAB, OBJ, false, false, true>;
  t.fn[OP_APPEND_TAB_N] = append<PLS_TAB, PLAIN, true, false, false>;
  t.fn[OP_APPEND_TAB_NR] = append<PLS_TAB, REC, true, false, true>;
  t.fn[OP_APPEND_TAB_NOBJ] = append<PLS_TAB, OBJ, true, false, true>;
  t.fn[OP_APPEND_TAB_N_COPY] = append<PLS_TAB, PLAIN, true, true, false>;
  t.fn[OP_APPEND_TAB_NR_COPY] = append<PLS_TAB, REC, true, true, true>;
  t.fn[OP_APPEND_TAB_NOBJ_COPY] = append<PLS_TAB, OBJ, true, true, true>;
  t.fn[OP_APPEND_VARRAY] = append<PLS_VARRAY, PLAIN, false, false, false>;
  t.fn[OP_APPEND_VARRAY_R] = append<PLS_VARRAY, REC, false, false, true>;
  t.fn[OP_APPEND_VARRAY_OBJ] = append<PLS_VARRAY, OBJ, false, false, true>;
  t.fn[OP_APPEND_VARRAY_N] = append<PLS_VARRAY, PLAIN, true, false, false>;
  t.fn[OP_APPEND_VARRAY_NR] = append<PLS_VARRAY, REC, true, false, true>;
  t.fn[OP_APPEND_VARRAY_NOBJ] = append<PLS_VARRAY, OBJ, true, false, true>;
  // One operand word that is not used.
  t.fn[OP_APPEND_VARRAY_N_COPY] = append<PLS_VARRAY, PLAIN, true, true, true>;
  t.fn[OP_APPEND_VARRAY_NR_COPY] = append<PLS_VARRAY, REC, true, true, true>;
  t.fn[OP_APPEND_VARRAY_NOBJ_COPY] = append<PLS_VARRAY, OBJ, true, true, true>;
}

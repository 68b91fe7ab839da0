// EXTEND instructions of varrays and nested tables. The collection cell is
// the lowest operand and is left NULL; the count and subscript cells above
// it are dropped. A NULL collection (or a NULL count) appends nothing; a
// cell that holds no collection is 1258. The checks made here (1258, 73
// for a negative count, 1042 for a count past a varray's free slots or a
// subscript outside the extent) go to the exception dispatch; what the
// routines raise (810, 806, 807, memory) leaves the routine.
#include <cstring>

#include "base/err.h"
#include "pl/runtime/interp.h"
#include "pl/values/coll_append.h"

namespace {

constexpr int kSubscriptOut = 1042;

enum AppFill { APP_NULL, APP_REC, APP_OBJ };

struct AppArgs {
  ZMVar *coll;
  int32_t f;  // field or member count
  int32_t n;
  int32_t i;
  bool global;
};

// Reads the operands of a form with `cells` stack cells above the
// collection; false when the instruction is over (nothing to append, or
// an error dispatched).
bool app_operands(Interp &in, int32_t cells, bool has_f, AppArgs &a) {
  a.f = has_f ? op_word(in) : 0;
  a.coll = &in.stack[in.top - 1 - cells];
  ZMVar *n = cells >= 1 ? a.coll + 1 : nullptr, *i = cells >= 2 ? a.coll + 2 : nullptr;
  in.top -= cells;
  if (var_is_null(a.coll) || (n && var_is_null(n))) {
    memset((void *)a.coll, 0, sizeof *a.coll);
    if (in.top >= g_func_stack_size - 1) pl_stack_full(in);
    return false;
  }
  if (!(a.coll->len & (VF_OBJECT | VF_OUT_OF_LINE)) || !a.coll->data.ptr) {
    pl_fail(in, ERROR, ERR_FUNC_10119);
    return false;
  }
  a.global = (a.coll->cap & CF_GLOBAL) != 0;
  a.n = n ? n->data.i4 : 1;
  a.i = i ? i->data.i4 : 0;
  if (a.n < 0) {
    pl_fail(in, ERROR, ERR_DATA_LEN, a.n);
    return false;
  }
  return true;
}

void app_done(Interp &in, ZMVar *coll) {
  memset((void *)coll, 0, sizeof *coll);
  if (in.top >= g_func_stack_size - 1) pl_stack_full(in);
}

template <AppFill Fill, int32_t Cells>
void append_tab_op(Interp &in) {
  AppArgs a;
  if (!app_operands(in, Cells, Fill != APP_NULL, a)) return;
  auto *t = (PlsTab *)a.coll->data.ptr;
  if (Cells == 2 && (a.i < 1 || a.i > t->extent)) return pl_fail(in, ERROR, kSubscriptOut, a.i);
  if (Cells == 2) {
    if (Fill == APP_NULL) tab_append_copy(t, a.n, a.i, a.global);
    if (Fill == APP_REC) tab_append_r_copy(t, a.f, a.n, a.i, a.global);
    if (Fill == APP_OBJ) tab_append_obj_copy(t, a.f, a.n, a.i, a.global);
  } else {
    if (Fill == APP_NULL) tab_append(t, a.n, a.global);
    if (Fill == APP_REC) tab_append_r(t, a.f, a.n, a.global);
    if (Fill == APP_OBJ) tab_append_obj(t, a.f, a.n, a.global);
  }
  app_done(in, a.coll);
}

// The copy form without fill carries one word the compiler writes as 0.
template <AppFill Fill, int32_t Cells, bool Word>
void append_varray_op(Interp &in) {
  AppArgs a;
  if (!app_operands(in, Cells, Word, a)) return;
  auto *v = (PlsVarray *)a.coll->data.ptr;
  if (Cells >= 1 && a.n > v->limit - v->extent) return pl_fail(in, ERROR, kSubscriptOut, a.n);
  if (Cells == 2 && (a.i < 1 || a.i > v->extent)) return pl_fail(in, ERROR, kSubscriptOut, a.i);
  if (Cells == 2) {
    if (Fill == APP_NULL) varray_append_copy(v, a.n, a.i, a.global);
    if (Fill == APP_REC) varray_append_r_copy(v, a.f, a.n, a.i, a.global);
    if (Fill == APP_OBJ) varray_append_obj_copy(v, a.f, a.n, a.i, a.global);
  } else {
    if (Fill == APP_NULL) varray_append(v, a.n, a.global);
    if (Fill == APP_REC) varray_append_r(v, a.f, a.n, a.global);
    if (Fill == APP_OBJ) varray_append_obj(v, a.f, a.n, a.global);
  }
  app_done(in, a.coll);
}

}  // namespace

void reg_append_ops(OpTab &t) {
  t.fn[OP_APPEND_TAB] = append_tab_op<APP_NULL, 0>;
  t.fn[OP_APPEND_TAB_R] = append_tab_op<APP_REC, 0>;
  t.fn[OP_APPEND_TAB_OBJ] = append_tab_op<APP_OBJ, 0>;
  t.fn[OP_APPEND_TAB_N] = append_tab_op<APP_NULL, 1>;
  t.fn[OP_APPEND_TAB_NR] = append_tab_op<APP_REC, 1>;
  t.fn[OP_APPEND_TAB_NOBJ] = append_tab_op<APP_OBJ, 1>;
  t.fn[OP_APPEND_TAB_N_COPY] = append_tab_op<APP_NULL, 2>;
  t.fn[OP_APPEND_TAB_NR_COPY] = append_tab_op<APP_REC, 2>;
  t.fn[OP_APPEND_TAB_NOBJ_COPY] = append_tab_op<APP_OBJ, 2>;
  t.fn[OP_APPEND_VARRAY] = append_varray_op<APP_NULL, 0, false>;
  t.fn[OP_APPEND_VARRAY_R] = append_varray_op<APP_REC, 0, true>;
  t.fn[OP_APPEND_VARRAY_OBJ] = append_varray_op<APP_OBJ, 0, true>;
  t.fn[OP_APPEND_VARRAY_N] = append_varray_op<APP_NULL, 1, false>;
  t.fn[OP_APPEND_VARRAY_NR] = append_varray_op<APP_REC, 1, true>;
  t.fn[OP_APPEND_VARRAY_NOBJ] = append_varray_op<APP_OBJ, 1, true>;
  t.fn[OP_APPEND_VARRAY_N_COPY] = append_varray_op<APP_NULL, 2, true>;
  t.fn[OP_APPEND_VARRAY_NR_COPY] = append_varray_op<APP_REC, 2, true>;
  t.fn[OP_APPEND_VARRAY_NOBJ_COPY] = append_varray_op<APP_OBJ, 2, true>;
}

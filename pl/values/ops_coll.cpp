// Nested-table and varray instructions: COUNT, LIMIT, navigation, EXISTS,
// element reads, assignments and addresses, DELETE and TRIM. A result
// replaces the collection's stack cell. Errors found here (1258, 1042, 73)
// go through the exception dispatch; those the routines raise (806, 807,
// TRIM's 1042 on an empty collection, the member checks) leave the
// interpreter.
#include "base/err.h"
#include "pl/runtime/interp.h"
#include "pl/values/pls_coll.h"
#include "pl/values/udt_value.h"

namespace {

// The collection of kind `kind` a stack cell holds, or null.
void *coll_of(const ZMVar *c, int32_t kind) {
  PlsObj *o = cell_obj(c);
  return o && o->kind == kind ? o : nullptr;
}

// Reads the collection operand: false (after the dispatch for a non-NULL
// cell holding none, or with *null set for a NULL one).
template <class T>
bool operand(Interp &in, ZMVar *c, int32_t kind, T **out, bool *null) {
  *null = var_is_null(c);
  if (*null) return false;
  *out = (T *)coll_of(c, kind);
  if (*out) return true;
  pl_fail(in, ERROR, ERR_FUNC_10119);
  return false;
}

int32_t sub_of(const ZMVar *c) { return var_get<int32_t>(c); }
int32_t mode_of(const ZMVar *c) { return (c->cap & CF_GLOBAL) ? PLACE_GLOBAL : PLACE_SESSION; }

ZMVar *top_cell(Interp &in) { return &in.stack[in.top - 1]; }

// ---- COUNT and LIMIT ----

void tab_count(Interp &in) {
  ZMVar *c = top_cell(in);
  auto *t = (PlsTab *)coll_of(c, PLS_TAB);
  if (!t) return pl_fail(in, ERROR, ERR_FUNC_10119);  // a NULL table too
  set_int_result(c, t->count);
}

void varray_count(Interp &in) {
  ZMVar *c = top_cell(in);
  PlsVarray *v;
  bool null;
  if (!operand(in, c, PLS_VARRAY, &v, &null)) return;
  set_int_result(c, v->count);
}

void tab_limit(Interp &in) {
  ZMVar *c = top_cell(in);
  *c = ZMVar{};
}

void varray_limit(Interp &in) {
  ZMVar *c = top_cell(in);
  auto *v = var_is_null(c) ? nullptr : (PlsVarray *)coll_of(c, PLS_VARRAY);
  if (!v) return set_null_result(c);
  set_int_result(c, v->limit);
}

// ---- navigation ----

template <class T, int32_t K, void (*F)(T *, ZMVar *)>
void nav0(Interp &in) {
  ZMVar *c = top_cell(in);
  T *x;
  bool null;
  if (!operand(in, c, K, &x, &null)) {
    if (null) set_null_result(c);
    return;
  }
  ZMVar r{};
  F(x, &r);
  pls_release(c);
  *c = r;
}

template <class T, int32_t K, void (*F)(T *, int32_t, ZMVar *)>
void nav1(Interp &in) {
  ZMVar *i = pop_cell(in), *c = top_cell(in);
  T *x;
  bool null;
  bool ok = operand(in, c, K, &x, &null);
  if (!ok && !null) {
    pls_release(i);
    return;
  }
  ZMVar r{};
  if (ok && !var_is_null(i)) F(x, sub_of(i), &r);
  pls_release(i);
  pls_release(c);
  *c = r;
}

template <class T, int32_t K, void (*F)(T *, const ZMVar *, ZMVar *)>
void nav_at(Interp &in) {
  ZMVar *s = pop_cell(in), *c = top_cell(in);
  T *x;
  bool null;
  bool ok = operand(in, c, K, &x, &null);
  if (!ok && !null) {
    pls_release(s);
    return;
  }
  ZMVar r{};
  if (ok) F(x, s, &r);
  pls_release(s);
  pls_release(c);
  *c = r;
}

// EXISTS: FALSE for anything that is no collection or no subscript.
template <class T, int32_t K, bool (*F)(T *, int32_t)>
void exist(Interp &in) {
  ZMVar *i = pop_cell(in), *c = top_cell(in);
  T *x = var_is_null(c) ? nullptr : (T *)coll_of(c, K);
  bool yes = x && !var_is_null(i) && F(x, sub_of(i));
  pls_release(i);
  pls_release(c);
  var_set_bool(c, yes ? 1 : 0);
}

// ---- elements ----

// The element of collection cell c at subscript cell i, or null after the
// dispatch or for a NULL operand (then c is NULL).
template <class T, int32_t K>
ZMVar *element_slot(Interp &in, ZMVar *c, ZMVar *i, T **coll) {
  bool null;
  if (var_is_null(c) || var_is_null(i)) {
    pls_release(i);
    pls_release(c);
    return nullptr;
  }
  if (!operand(in, c, K, coll, &null)) {
    pls_release(i);
    return nullptr;
  }
  int32_t s = sub_of(i);
  pls_release(i);
  if (s < 1 || s > (*coll)->extent) {
    pl_fail(in, ERROR, PLS_ERR_SUBSCRIPT, s);
    return nullptr;
  }
  if constexpr (K == PLS_TAB) return nth_tab_member(*coll, s);
  if constexpr (K == PLS_VARRAY) return varray_slot(*coll, s);
}

template <class T, int32_t K>
void get_member(Interp &in) {
  ZMVar *i = pop_cell(in), *c = top_cell(in);
  T *coll;
  ZMVar *s = element_slot<T, K>(in, c, i, &coll);
  if (!s) return;
  if (c->cap & CF_OWNS_OBJECT) {
    // A temporary collection (a function result indexed at once): the
    // element gets storage of its own, so the collection can go now.
    ZMVar e{};
    if (!(s->cap & CF_DELETED)) pls_copy_cell(curr_mem(), &e, s);
    e.cap &= ~CF_GLOBAL;
    pls_release(c);
    *c = e;
    return;
  }
  if (K == PLS_VARRAY && (s->cap & CF_DELETED)) {
    set_null_result(c);  // a deleted varray element reads NULL
    return;
  }
  if constexpr (K == PLS_TAB) {
    pls_release(c);
  }
  pls_share(c, s);
}

template <class T, int32_t K>
void get_member_ptr(Interp &in) {
  ZMVar *i = pop_cell(in), *c = top_cell(in);
  T *coll;
  ZMVar *s = element_slot<T, K>(in, c, i, &coll);
  if (!s) return;
  s->cap = (s->cap & ~CF_GLOBAL) | (c->cap & CF_GLOBAL);
  pls_release(c);
  c->len = VF_NOT_NULL | VF_OUT_OF_LINE;
  c->data.ptr = s;
}

template <class T, int32_t K, void (*SET)(T *, int32_t, ZMVar *, int32_t)>
void set_member(Interp &in) {
  int32_t w = op_word(in);
  ZMVar *v = pop_cell(in), *i = pop_cell(in), *c = pop_cell(in);
  bool null;
  T *coll = nullptr;
  if (var_is_null(c)) {
    // Storing into a NULL collection is refused: the value would be lost.
    pls_release(v);
    pls_release(i);
    pls_release(c);
    return pl_fail(in, ERROR, ERR_FUNC_10119);
  }
  if (var_is_null(i) || !operand(in, c, K, &coll, &null)) {
    pls_release(v);
    pls_release(i);
    return;
  }
  int32_t s = sub_of(i);
  pls_release(i);
  if (s < 1 || s > coll->extent) {
    pls_release(v);
    return pl_fail(in, ERROR, PLS_ERR_SUBSCRIPT, s);
  }
  if (!var_is_null(v)) check_udt_member(v, coll->elem_type, w);
  SET(coll, s, v, mode_of(c));
  pls_release(v);
  *c = ZMVar{};  // a load's copy: it owns nothing
}

// ---- DELETE and TRIM ----

// The collection cell is left NULL in place, not released.
void leave_empty(ZMVar *c) { *c = ZMVar{}; }

void del_tab(Interp &in) {
  ZMVar *c = top_cell(in);
  PlsTab *t;
  bool null;
  if (operand(in, c, PLS_TAB, &t, &null)) del_tab_member(t, 1, t->extent);
  if (null || t) leave_empty(c);
}

void del_tab1(Interp &in) {
  ZMVar *i = pop_cell(in), *c = top_cell(in);
  PlsTab *t = nullptr;
  bool null;
  if (operand(in, c, PLS_TAB, &t, &null) && !var_is_null(i)) del_tab_member1(t, sub_of(i));
  pls_release(i);
  if (null || t) leave_empty(c);
}

void del_tab2(Interp &in) {
  ZMVar *hi = pop_cell(in), *lo = pop_cell(in), *c = top_cell(in);
  PlsTab *t = nullptr;
  bool null;
  if (operand(in, c, PLS_TAB, &t, &null) && !var_is_null(lo) && !var_is_null(hi))
    del_tab_member(t, sub_of(lo), sub_of(hi));
  pls_release(hi);
  pls_release(lo);
  if (null || t) leave_empty(c);
}

void del_varray(Interp &in) {
  ZMVar *c = top_cell(in);
  auto *v = var_is_null(c) ? nullptr : (PlsVarray *)coll_of(c, PLS_VARRAY);
  if (v) del_varray_member(v);
  leave_empty(c);
}

void trim_tab(Interp &in) {
  ZMVar *c = top_cell(in);
  auto *t = var_is_null(c) ? nullptr : (PlsTab *)coll_of(c, PLS_TAB);
  if (t) tab_trim(t, 1);
  leave_empty(c);
}

void trim_varray(Interp &in) {
  ZMVar *c = top_cell(in);
  PlsVarray *v;
  bool null;
  if (!operand(in, c, PLS_VARRAY, &v, &null)) {
    if (null) leave_empty(c);
    return;
  }
  varray_trim(v, 1);
  leave_empty(c);
}

template <class T, int32_t K, void (*TRIM)(T *, int32_t)>
void trim_n(Interp &in) {
  ZMVar *n = pop_cell(in), *c = top_cell(in);
  T *x;
  bool null;
  if (!operand(in, c, K, &x, &null) || var_is_null(n)) {
    pls_release(n);
    if (null || var_is_null(n)) leave_empty(c);
    return;
  }
  int32_t k = sub_of(n);
  pls_release(n);
  if (k < 0) return pl_fail(in, ERROR, ERR_DATA_LEN, k);
  if (k > x->extent) return pl_fail(in, ERROR, PLS_ERR_SUBSCRIPT, k);
  TRIM(x, k);
  leave_empty(c);
}

}  // namespace

void reg_coll_ops(OpTab &t) {
  t.fn[OP_TAB_COUNT] = tab_count;
  t.fn[OP_VARRAY_COUNT] = varray_count;
  t.fn[OP_TAB_LIMIT] = tab_limit;
  t.fn[OP_VARRAY_LIMIT] = varray_limit;
  t.fn[OP_TAB_FIRST] = nav0<PlsTab, PLS_TAB, tab_first>;
  t.fn[OP_VARRAY_FIRST] = nav0<PlsVarray, PLS_VARRAY, varray_first>;
  t.fn[OP_TAB_LAST] = nav0<PlsTab, PLS_TAB, tab_last>;
  t.fn[OP_VARRAY_LAST] = nav0<PlsVarray, PLS_VARRAY, varray_last>;
  t.fn[OP_TAB_FIRST_AT] = nav_at<PlsTab, PLS_TAB, tab_first_at>;
  t.fn[OP_VARRAY_FIRST_AT] = nav_at<PlsVarray, PLS_VARRAY, varray_first_at>;
  t.fn[OP_TAB_NEXT] = nav1<PlsTab, PLS_TAB, tab_next>;
  t.fn[OP_VARRAY_NEXT] = nav1<PlsVarray, PLS_VARRAY, varray_next>;
  t.fn[OP_TAB_PREV] = nav1<PlsTab, PLS_TAB, tab_prev>;
  t.fn[OP_VARRAY_PREV] = nav1<PlsVarray, PLS_VARRAY, varray_prev>;
  t.fn[OP_TAB_MEMBER_EXIST] = exist<PlsTab, PLS_TAB, tab_member_exist>;
  t.fn[OP_VARRAY_MEMBER_EXIST] = exist<PlsVarray, PLS_VARRAY, varray_member_exist>;
  t.fn[OP_GET_TAB_MEMBER] = get_member<PlsTab, PLS_TAB>;
  t.fn[OP_GET_VARRAY_MEMBER] = get_member<PlsVarray, PLS_VARRAY>;
  t.fn[OP_GET_TAB_MEMBER_PTR] = get_member_ptr<PlsTab, PLS_TAB>;
  t.fn[OP_GET_VARRAY_MEMBER_PTR] = get_member_ptr<PlsVarray, PLS_VARRAY>;
  t.fn[OP_SET_TAB_MEMBER] = set_member<PlsTab, PLS_TAB, set_tab_member>;
  t.fn[OP_SET_VARRAY_MEMBER] = set_member<PlsVarray, PLS_VARRAY, set_varray_member>;
  t.fn[OP_DEL_TAB_MEMBER] = del_tab;
  t.fn[OP_DEL_TAB_MEMBER1] = del_tab1;
  t.fn[OP_DEL_TAB_MEMBER2] = del_tab2;
  t.fn[OP_DEL_VARRAY_MEMBER] = del_varray;
  t.fn[OP_TRIM_TAB] = trim_tab;
  t.fn[OP_TRIM_VARRAY] = trim_varray;
  t.fn[OP_TRIM_TAB_N] = trim_n<PlsTab, PLS_TAB, tab_trim>;
  t.fn[OP_TRIM_VARRAY_N] = trim_n<PlsVarray, PLS_VARRAY, varray_trim>;
}

// Index-by table instructions: creation (INIT_ITAB, BUILD_ITAB, a table
// field reached by reference), the methods, member reads by key and
// assignment. A result replaces the table cell (the lowest operand); the
// cells above it are dropped. An unusable table cell or a NULL key makes
// the result NULL and calls nothing: no instruction here raises 1258. The
// table cell's global-memory flag is the mode passed to the routines, so
// what is made inside a package variable's table lives in proc_gmem.
#include <cstring>

#include "base/err.h"
#include "pl/runtime/interp.h"
#include "pl/values/pls_itab.h"

namespace {

bool itab_usable(const ZMVar *c) {
  return !var_is_null(c) && (c->len & (VF_OBJECT | VF_OUT_OF_LINE)) && c->data.ptr;
}
PlsITab *itab_of(const ZMVar *c) { return (PlsITab *)c->data.ptr; }
bool itab_global(const ZMVar *c) { return (c->cap & CF_GLOBAL) != 0; }
// NULL without releasing: the cell is a view of the variable's table.
void itab_zero(ZMVar *c) { memset((void *)c, 0, sizeof *c); }

// The table cell a variable holds: a new empty table it owns.
void itab_hold(ZMVar *v, PlsITab *t, bool global) {
  itab_zero(v);
  v->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8;
  v->cap = CF_OWNS_OBJECT | (global ? CF_GLOBAL : 0);
  v->data.ptr = t;
}

// Ends like a push: the stack must keep room for one more cell.
void itab_room(Interp &in) {
  if (in.top >= g_func_stack_size - 1) pl_stack_full(in);
}

void init_itab(Interp &in) {
  int32_t a = op_word(in), m = op_word(in), k = op_word(in);
  ZMVar *v = pl_var(in, a);
  bool global = a >= PL_PACK_VAR_BASE;
  itab_hold(v, make_pls_itab(k, global, m), global);
}

void build_itab(Interp &in) {
  int32_t n = op_word(in), m = op_word(in), k = op_word(in);
  PlsITab *t = make_pls_itab(k, false, m);
  int32_t from = in.top - n;
  for (int32_t i = from; i < in.top; ++i) append_itab_with_data(t, &in.stack[i], false);
  for (int32_t i = from; i < in.top; ++i) var_release(&in.stack[i]);
  in.top = from;
  itab_hold(push_slot(in), t, false);
  pl_pushed(in);
}

void get_udt_itab_member(Interp &in) {
  int32_t m = op_word(in), k = op_word(in);
  ZMVar *r = &in.stack[in.top - 1];
  if (var_is_null(r) || !(r->len & VF_REF)) return itab_zero(r);
  ZMVar *f = r->data.ref;
  if (var_is_null(f)) {
    bool g = itab_global(f);
    var_release(f);
    itab_hold(f, make_pls_itab(k, g, m), g);
  }
  r->len = f->len;
  r->data = f->data;
  r->cap = f->cap & ~VAR_CAP_MASK & ~CF_OWNS_OBJECT;
  r->buf = nullptr;
}

void itab_count(Interp &in) {
  ZMVar *c = &in.stack[in.top - 1];
  bool ok = (c->len & (VF_OBJECT | VF_OUT_OF_LINE)) && c->data.ptr;
  int32_t n = ok ? itab_of(c)->count : 0;
  var_release(c);
  if (ok) var_set_scalar<int32_t>(c, n);
}

void itab_limit(Interp &in) { itab_zero(&in.stack[in.top - 1]); }

void itab_first_op(Interp &in) {
  ZMVar *c = &in.stack[in.top - 1];
  if (!itab_usable(c)) return itab_zero(c);
  itab_first(itab_of(c), c);
}

void itab_last_op(Interp &in) {
  ZMVar *c = &in.stack[in.top - 1];
  if (!itab_usable(c)) return itab_zero(c);
  itab_last(itab_of(c), c);
}

// [t, k] -> [result] for the routines f(table, key, result); `test_key`
// false leaves a NULL key to the routine.
template <void (*F)(PlsITab *, const ZMVar *, ZMVar *), bool TestKey>
void itab_keyed(Interp &in) {
  ZMVar *c = &in.stack[in.top - 2], *k = &in.stack[in.top - 1];
  --in.top;
  if (!itab_usable(c) || (TestKey && var_is_null(k))) return itab_zero(c);
  F(itab_of(c), k, c);
}

void itab_exist_op(Interp &in) {
  ZMVar *c = &in.stack[in.top - 2], *k = &in.stack[in.top - 1];
  --in.top;
  bool yes = itab_usable(c) && !var_is_null(k) && itab_member_exist(itab_of(c), k);
  var_release(c);
  var_set_bool(c, yes ? 1 : 0);
}

void del_itab_all(Interp &in) {
  ZMVar *c = &in.stack[in.top - 1];
  if (itab_usable(c)) del_itab_member(itab_of(c), nullptr, nullptr);
  itab_zero(c);
  itab_room(in);
}

void del_itab_one(Interp &in) {
  ZMVar *c = &in.stack[in.top - 2], *k = &in.stack[in.top - 1];
  --in.top;
  if (itab_usable(c) && !var_is_null(k)) del_itab_member(itab_of(c), k, nullptr);
  itab_zero(c);
  itab_room(in);
}

void del_itab_range(Interp &in) {
  ZMVar *c = &in.stack[in.top - 3], *lo = &in.stack[in.top - 2], *hi = &in.stack[in.top - 1];
  in.top -= 2;
  if (itab_usable(c) && !var_is_null(lo) && !var_is_null(hi)) del_itab_member(itab_of(c), lo, hi);
  itab_zero(c);
  itab_room(in);
}

void get_itab_member_ptr(Interp &in) {
  ZMVar *c = &in.stack[in.top - 2], *k = &in.stack[in.top - 1];
  --in.top;
  if (!itab_usable(c) || var_is_null(k)) return itab_zero(c);
  get_itab_member_addr(itab_of(c), k, c, itab_global(c));
}

// [t, k] -> [the member's composite], made when missing or NULL; `reach`
// gets the table, the mode, the operand words read first, the key and the
// result cell.
template <int Words, class Reach>
void itab_composite_op(Interp &in, Reach reach) {
  int32_t w[2] = {0, 0};
  for (int i = 0; i < Words; ++i) w[i] = op_word(in);
  ZMVar *c = &in.stack[in.top - 2], *k = &in.stack[in.top - 1];
  --in.top;
  if (!itab_usable(c) || var_is_null(k)) return itab_zero(c);
  reach(itab_of(c), itab_global(c), w, k, c);
}

void get_itab_rec_member_op(Interp &in) {
  itab_composite_op<1>(in, [](PlsITab *t, bool g, const int32_t *w, const ZMVar *k, ZMVar *r) {
    get_itab_rec_member(t, g, w[0], k, r);
  });
}
void get_itab_obj_member_op(Interp &in) {
  itab_composite_op<1>(in, [](PlsITab *t, bool g, const int32_t *w, const ZMVar *k, ZMVar *r) {
    get_itab_obj_member(t, g, w[0], k, r);
  });
}
void get_itab_varray_member_op(Interp &in) {
  itab_composite_op<2>(in, [](PlsITab *t, bool g, const int32_t *w, const ZMVar *k, ZMVar *r) {
    get_itab_varr_member(t, g, w[0], w[1], k, r);
  });
}
void get_itab_tab_member_op(Interp &in) {
  itab_composite_op<1>(in, [](PlsITab *t, bool g, const int32_t *w, const ZMVar *k, ZMVar *r) {
    get_itab_tab_member(t, g, w[0], k, r);
  });
}
// MEMBER_TID(m) KEY_TID(k): the key type is passed first.
void get_itab_itab_member_op(Interp &in) {
  itab_composite_op<2>(in, [](PlsITab *t, bool g, const int32_t *w, const ZMVar *k, ZMVar *r) {
    get_itab_itab_member(t, g, w[1], w[0], k, r);
  });
}

void set_itab_member_op(Interp &in) {
  ZMVar *c = &in.stack[in.top - 3], *k = &in.stack[in.top - 2], *v = &in.stack[in.top - 1];
  in.top -= 3;
  if (itab_usable(c) && !var_is_null(k))
    set_itab_member(itab_of(c), k, v, itab_global(c) ? ITAB_GLOBAL : ITAB_SESSION_MOVE);
  // What the member did not take goes with the operands.
  var_release(v);
  var_release(k);
  itab_zero(c);
}

}  // namespace

void reg_itab_ops(OpTab &t) {
  t.fn[OP_INIT_ITAB] = init_itab;
  t.fn[OP_BUILD_ITAB] = build_itab;
  t.fn[OP_GET_UDT_ITAB_MEMBER] = get_udt_itab_member;
  t.fn[OP_ITAB_COUNT] = itab_count;
  t.fn[OP_ITAB_LIMIT] = itab_limit;
  t.fn[OP_ITAB_FIRST] = itab_first_op;
  t.fn[OP_ITAB_LAST] = itab_last_op;
  t.fn[OP_ITAB_FIRST_AT] = itab_keyed<itab_first_at, false>;
  t.fn[OP_ITAB_NEXT] = itab_keyed<itab_next, true>;
  t.fn[OP_ITAB_PREV] = itab_keyed<itab_prev, true>;
  t.fn[OP_ITAB_MEMBER_EXIST] = itab_exist_op;
  t.fn[OP_DEL_ITAB_MEMBER] = del_itab_all;
  t.fn[OP_DEL_ITAB_MEMBER1] = del_itab_one;
  t.fn[OP_DEL_ITAB_MEMBER2] = del_itab_range;
  t.fn[OP_GET_ITAB_MEMBER] = itab_keyed<get_itab_member, true>;
  t.fn[OP_GET_ITAB_UDT_MEMBER] = itab_keyed<get_itab_udt_member, true>;
  t.fn[OP_GET_ITAB_MEMBER_PTR] = get_itab_member_ptr;
  t.fn[OP_GET_ITAB_REC_MEMBER] = get_itab_rec_member_op;
  t.fn[OP_GET_ITAB_OBJ_MEMBER] = get_itab_obj_member_op;
  t.fn[OP_GET_ITAB_VARRAY_MEMBER] = get_itab_varray_member_op;
  t.fn[OP_GET_ITAB_TAB_MEMBER] = get_itab_tab_member_op;
  t.fn[OP_GET_ITAB_ITAB_MEMBER] = get_itab_itab_member_op;
  t.fn[OP_SET_ITAB_MEMBER] = set_itab_member_op;
}

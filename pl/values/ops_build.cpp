// Construction instructions: INIT gives a declared composite variable its
// empty value, BUILD makes a value of the constructor arguments on the
// stack, NEW_REC and NEW_OBJECT push an empty one. Arguments the stack
// cells own are moved into the new value, the others copied.
#include "base/err.h"
#include "pl/runtime/interp.h"
#include "pl/values/pls_obj.h"

namespace {

// The variable's cell as found (a reference in it is not followed); what
// it held is released first, so a declaration run again in a loop does not
// leak the previous value.
ZMVar *init_target(Interp &in, int32_t v, bool *global) {
  ZMVar *c = pl_var_cell(in, v);
  *global = v >= PL_PACK_VAR_BASE;
  pls_release(c);
  return c;
}

void init_tab(Interp &in) {
  int32_t v = op_word(in), elem = op_word(in);
  bool g;
  ZMVar *c = init_target(in, v, &g);
  set_obj_cell(c, make_pls_tab(-1, g, elem), g);
}

void init_rec(Interp &in) {
  int32_t v = op_word(in), n = op_word(in);
  bool g;
  ZMVar *c = init_target(in, v, &g);
  set_obj_cell(c, make_record(n, g), g);
}

void init_object(Interp &in) {
  int32_t v = op_word(in), n = op_word(in);
  bool g;
  ZMVar *c = init_target(in, v, &g);
  set_obj_cell(c, make_pls_object(n, g), g);
}

void init_varray(Interp &in) {
  int32_t v = op_word(in), limit = op_word(in), elem = op_word(in);
  bool g;
  ZMVar *c = init_target(in, v, &g);
  set_obj_cell(c, make_pls_varray(limit, g, elem), g);
}

// The value made replaces the first argument's cell, which becomes the top;
// with no arguments that is a new cell, pushed.
void place_result(Interp &in, int32_t first, void *obj) {
  free_cells(in, first, in.top);
  in.top = first;
  set_obj_cell(push_slot(in), obj, false);
  pl_pushed(in);
}

void build_tab(Interp &in) {
  int32_t n = op_word(in), elem = op_word(in);
  int32_t first = in.top - n;
  PlsTab *t = make_pls_tab(-1, false, elem);
  tab_append(t, n, false);
  for (int32_t i = 0; i < n; ++i) pls_store(tab_slot(t, i + 1), &in.stack[first + i], PLACE_SESSION);
  place_result(in, first, t);
}

void build_rec(Interp &in) {
  int32_t n = op_word(in);
  int32_t first = in.top - n;
  Record *r = make_record(n, false);
  for (int32_t i = 0; i < n; ++i) pls_store(&r->vals[i], &in.stack[first + i], PLACE_SESSION);
  place_result(in, first, r);
}

void build_object(Interp &in) {
  int32_t n = op_word(in);
  int32_t first = in.top - 2 * n;
  PlsObject *o = make_pls_object(n, false);
  for (int32_t i = 0; i < n; ++i) {
    *o->types[i] = in.stack[first + n + i].data.i4;
    pls_store(o->members[i], &in.stack[first + i], PLACE_SESSION);
  }
  place_result(in, first, o);
}

void build_varray(Interp &in) {
  int32_t limit = op_word(in), n = op_word(in), elem = op_word(in);
  int32_t first = in.top - n;
  // Refused before anything is made, so nothing is left behind.
  if (limit >= 0 && n > limit) pl_raise(in, PLS_ERR_ARR_FULL);
  PlsVarray *v = make_pls_varray(limit, false, elem);
  varray_append(v, n, false);
  for (int32_t i = 0; i < n; ++i) pls_store(varray_slot(v, i + 1), &in.stack[first + i], PLACE_SESSION);
  place_result(in, first, v);
}

void new_rec(Interp &in) {
  int32_t n = op_word(in);
  set_obj_cell(push_slot(in), make_record(n, false), false);
  pl_pushed(in);
}

void new_object(Interp &in) {
  int32_t n = op_word(in);
  set_obj_cell(push_slot(in), make_pls_object(n, false), false);
  pl_pushed(in);
}

}  // namespace

void reg_build_ops(OpTab &t) {
  t.fn[OP_INIT_TAB] = init_tab;
  t.fn[OP_INIT_REC] = init_rec;
  t.fn[OP_INIT_OBJECT] = init_object;
  t.fn[OP_INIT_VARRAY] = init_varray;
  t.fn[OP_BUILD_TAB] = build_tab;
  t.fn[OP_BUILD_REC] = build_rec;
  t.fn[OP_BUILD_OBJCET] = build_object;
  t.fn[OP_BUILD_VARRAY] = build_varray;
  t.fn[OP_NEW_REC] = new_rec;
  t.fn[OP_NEW_OBJ] = new_object;
}

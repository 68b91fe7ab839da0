// Comparisons that leave a three-valued BOOLEAN (1, 0, -1 when an operand
// is NULL), and MIN and MAX, the steps of LEAST and GREATEST.
#include <cstring>

#include "pl/runtime/interp.h"
#include "pl/runtime/pl_obj.h"
#include "text/charset.h"
#include "types/decimal.h"
#include "types/str_type.h"

namespace {

// The boolean written over L's 24 bytes; the stack has shrunk by one.
inline void put_cmp_bool(Interp &in, ZMVar *l, int byte) {
  memset((void *)l, 0, sizeof *l);
  if (byte < 0)
    var_set_unknown(l);
  else
    var_set_bool(l, byte);
  if (in.top >= g_func_stack_size - 1) [[unlikely]]
    pl_stack_full(in);
}

template <class T, PlRel R>
void cmp_scalar(Interp &in) {
  ZMVar *r = pop_cell(in);
  ZMVar *l = r - 1;
  int b = var_is_null(l) || var_is_null(r) ? -1 : pl_holds<R>(cell_word<T>(l), cell_word<T>(r));
  put_cmp_bool(in, l, b);
}

int num_cmp3(const ZMVar *a, const ZMVar *b) {
  return numeric_cmp(var_ptr(a), (int)var_len(a), var_ptr(b), (int)var_len(b));
}
int str_cmp3(const ZMVar *a, const ZMVar *b) { return pl_text_cmp(var_ptr(a), var_len(a), var_ptr(b), var_len(b)); }

// NUMERIC and CHAR: the operands are freed, the sign of the three-way
// compare tested.
template <int (*C)(const ZMVar *, const ZMVar *), PlRel R>
void cmp_called(Interp &in) {
  ZMVar *r = pop_cell(in);
  ZMVar *l = r - 1;
  int b = var_is_null(l) || var_is_null(r) ? -1 : pl_holds<R>(C(l, r), 0);
  pl_release(l);
  pl_release(r);
  put_cmp_bool(in, l, b);
}

// MIN takes R when R < L, MAX when R > L: ties and NaN pairs keep L.
template <class T, bool Max>
void minmax_scalar(Interp &in) {
  ZMVar *r = pop_cell(in);
  ZMVar *l = r - 1;
  if (var_is_null(l) || var_is_null(r)) {
    l->len &= ~(VF_NOT_NULL | VAR_LEN_MASK);
    l->data.u64 = 0;
    return;
  }
  T a = cell_word<T>(l), b = cell_word<T>(r);
  if (Max ? b > a : b < a) {
    l->data.u64 = 0;
    memcpy(l->data.b, &b, sizeof b);
    l->len = (l->len & ~(VF_OUT_OF_LINE | VAR_LEN_MASK)) | VF_NOT_NULL | (uint32_t)sizeof b;
  }
}

// NUMERIC and CHAR: the value kept is moved, never copied.
template <int (*C)(const ZMVar *, const ZMVar *), bool Max>
void minmax_called(Interp &in) {
  ZMVar *r = pop_cell(in);
  ZMVar *l = r - 1;
  if (var_is_null(l) || var_is_null(r)) {
    pl_release(l);
    pl_release(r);
    return;
  }
  int c = C(r, l);
  if (Max ? c > 0 : c < 0) {
    pl_release(l);
    *l = *r;
    r->buf = nullptr;
    r->cap = 0;
  } else {
    pl_release(r);
  }
}

}  // namespace

int pl_text_cmp(const char *a, uint32_t la, const char *b, uint32_t lb) {
  const CharSet *cs = str_sess_cs();
  return cs->collation_handler->strnncoll(cs, a, la, b, lb, false);
}

void reg_cmp_ops(OpTab &t) {
#define PL_CMP_ROW(rel, R)                                  \
  t.fn[OP_CMP##rel##I] = cmp_scalar<int32_t, PlRel::R>;       \
  t.fn[OP_CMP##rel##L] = cmp_scalar<int64_t, PlRel::R>;       \
  t.fn[OP_CMP##rel##F] = cmp_scalar<float, PlRel::R>;         \
  t.fn[OP_CMP##rel##D] = cmp_scalar<double, PlRel::R>;        \
  t.fn[OP_CMP##rel##N] = cmp_called<num_cmp3, PlRel::R>;          \
  t.fn[OP_CMP##rel##S] = cmp_called<str_cmp3, PlRel::R>;
  PL_CMP_ROW(G, G)
  PL_CMP_ROW(L, L)
  PL_CMP_ROW(E, E)
  PL_CMP_ROW(NE, NE)
  PL_CMP_ROW(GE, GE)
  PL_CMP_ROW(LE, LE)
#undef PL_CMP_ROW
  t.fn[OP_MIN_I1] = minmax_scalar<int8_t, false>;
  t.fn[OP_MIN_I2] = minmax_scalar<int16_t, false>;
  t.fn[OP_MIN_I] = minmax_scalar<int32_t, false>;
  t.fn[OP_MIN_L] = minmax_scalar<int64_t, false>;
  t.fn[OP_MIN_F] = minmax_scalar<float, false>;
  t.fn[OP_MIN_D] = minmax_scalar<double, false>;
  t.fn[OP_MIN_NUM] = minmax_called<num_cmp3, false>;
  t.fn[OP_MIN_STR] = minmax_called<str_cmp3, false>;
  t.fn[OP_MAX_I1] = minmax_scalar<int8_t, true>;
  t.fn[OP_MAX_I2] = minmax_scalar<int16_t, true>;
  t.fn[OP_MAX_I] = minmax_scalar<int32_t, true>;
  t.fn[OP_MAX_L] = minmax_scalar<int64_t, true>;
  t.fn[OP_MAX_F] = minmax_scalar<float, true>;
  t.fn[OP_MAX_D] = minmax_scalar<double, true>;
  t.fn[OP_MAX_NUM] = minmax_called<num_cmp3, true>;
  t.fn[OP_MAX_STR] = minmax_called<str_cmp3, true>;
}

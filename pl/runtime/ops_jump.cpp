// Compare-and-jump and the conditional branches: each compare-and-jump pops
// two values of one type family and continues at T when both are not NULL
// and the relation holds, else at E; JTRUE branches on a boolean, JZ on the
// end-of-fetch flag.
#include <cstring>

#include "pl/runtime/interp.h"
#include "pl/runtime/pl_obj.h"
#include "pl/values/udt_value.h"
#include "types/decimal.h"
#include "types/dtz_type.h"
#include "types/lob_type.h"
#include "types/time_type.h"

namespace {

constexpr int kTzLen = 6, kDtzLen = 10, kGuidLen = 16;

// BOOLEAN, the integers and the floating types: the data words compared
// in place, the cells dropped without a release (they own nothing).
template <class T, PlRel R>
void cmpj_scalar(Interp &in) {
  int32_t t = in.code[in.ip], e = in.code[in.ip + 1];
  in.top -= 2;
  const ZMVar *l = &in.stack[in.top], *r = l + 1;
  in.ip = !var_is_null(l) && !var_is_null(r) && pl_holds<R>(cell_word<T>(l), cell_word<T>(r)) ? t : e;
}

// The families compared by a routine: both cells are released afterwards,
// after a NULL too. The compare runs while the cells are still on the
// stack, so an error it raises leaves them to the exit.
template <int (*C)(const ZMVar *, const ZMVar *), PlRel R>
void cmpj_called(Interp &in) {
  int32_t t = in.code[in.ip], e = in.code[in.ip + 1];
  ZMVar *l = &in.stack[in.top - 2], *r = l + 1;
  bool take = !var_is_null(l) && !var_is_null(r) && pl_holds<R>(C(l, r), 0);
  in.ip = take ? t : e;
  pl_release(l);
  pl_release(r);
  in.top -= 2;
}

int num_jcmp(const ZMVar *a, const ZMVar *b) {
  return numeric_cmp(var_ptr(a), (int)var_len(a), var_ptr(b), (int)var_len(b));
}

// Trailing zero bytes do not count here (they do for CMP*S).
int str_jcmp(const ZMVar *a, const ZMVar *b) {
  const char *x = var_ptr(a), *y = var_ptr(b);
  uint32_t la = var_len(a), lb = var_len(b);
  while (la > 0 && x[la - 1] == 0) --la;
  while (lb > 0 && y[lb - 1] == 0) --lb;
  return pl_text_cmp(x, la, y, lb);
}

int tz_jcmp(const ZMVar *a, const ZMVar *b) { return timez_cmp(var_ptr(a), kTzLen, var_ptr(b), kTzLen); }
int dtz_jcmp(const ZMVar *a, const ZMVar *b) { return datetimez_cmp(var_ptr(a), kDtzLen, var_ptr(b), kDtzLen); }

// 0 when equal, else 1 (only E and NE exist for these).
int lob_jcmp(const ZMVar *a, const ZMVar *b) {
  ZMVar two[2] = {*a, *b};
  ZMVar res{};
  lob_equ(two, &res);
  return !var_is_null(&res) && res.data.b[0] == 1 ? 0 : 1;
}

int guid_jcmp(const ZMVar *a, const ZMVar *b) {
  return var_len(a) == kGuidLen && var_len(b) == kGuidLen && memcmp(var_ptr(a), var_ptr(b), kGuidLen) == 0 ? 0 : 1;
}

// Equal only on 0: an image that cannot be read (-2) takes E for both
// members. The cells are released like the called families': a value a
// function returned is owned by its stack cell, and dropping it would
// leak; a loaded copy owns nothing and is only zeroed.
template <bool Equal>
void cmpj_udt(Interp &in) {
  int32_t t = in.code[in.ip], e = in.code[in.ip + 1];
  ZMVar *l = &in.stack[in.top - 2], *r = l + 1;
  bool take = false;
  if (!var_is_null(l) && !var_is_null(r)) {
    int c = udt_cell_cmp(l, r);
    take = c != -2 && (c == 0) == Equal;
  }
  in.ip = take ? t : e;
  pl_release(l);
  pl_release(r);
  in.top -= 2;
}

// Only a positive byte is TRUE; the NOT NULL flag is not consulted (a
// NULL's data word is zero).
void jtrue(Interp &in) {
  int32_t t = in.code[in.ip], e = in.code[in.ip + 1];
  const ZMVar *c = pop_cell(in);
  in.ip = (int8_t)c->data.b[0] > 0 ? t : e;
}

void jz(Interp &in) {
  int32_t t = in.code[in.ip];
  in.ip = in.fetch_end ? t : in.ip + 1;
}

}  // namespace

void reg_jump_ops(OpTab &t) {
  t.fn[OP_JTRUE] = jtrue;
  t.fn[OP_JZ] = jz;
#define PL_CMPJ_ROW(rel, R)                                  \
  t.fn[OP_CMPJ##rel##I1] = cmpj_scalar<int8_t, PlRel::R>;    \
  t.fn[OP_CMPJ##rel##I2] = cmpj_scalar<int16_t, PlRel::R>;   \
  t.fn[OP_CMPJ##rel##I] = cmpj_scalar<int32_t, PlRel::R>;    \
  t.fn[OP_CMPJ##rel##L] = cmpj_scalar<int64_t, PlRel::R>;    \
  t.fn[OP_CMPJ##rel##F] = cmpj_scalar<float, PlRel::R>;      \
  t.fn[OP_CMPJ##rel##D] = cmpj_scalar<double, PlRel::R>;     \
  t.fn[OP_CMPJ##rel##N] = cmpj_called<num_jcmp, PlRel::R>;   \
  t.fn[OP_CMPJ##rel##S] = cmpj_called<str_jcmp, PlRel::R>;   \
  t.fn[OP_CMPJ##rel##TZ] = cmpj_called<tz_jcmp, PlRel::R>;   \
  t.fn[OP_CMPJ##rel##DTZ] = cmpj_called<dtz_jcmp, PlRel::R>;
  PL_CMPJ_ROW(G, G)
  PL_CMPJ_ROW(L, L)
  PL_CMPJ_ROW(E, E)
  PL_CMPJ_ROW(NE, NE)
  PL_CMPJ_ROW(GE, GE)
  PL_CMPJ_ROW(LE, LE)
#undef PL_CMPJ_ROW
  t.fn[OP_CMPJEB] = cmpj_scalar<int8_t, PlRel::E>;
  t.fn[OP_CMPJNEB] = cmpj_scalar<int8_t, PlRel::NE>;
  t.fn[OP_CMPJELOB] = cmpj_called<lob_jcmp, PlRel::E>;
  t.fn[OP_CMPJNELOB] = cmpj_called<lob_jcmp, PlRel::NE>;
  t.fn[OP_CMPJEGUID] = cmpj_called<guid_jcmp, PlRel::E>;
  t.fn[OP_CMPJNEGUID] = cmpj_called<guid_jcmp, PlRel::NE>;
  t.fn[OP_CMPJEUDT] = cmpj_udt<true>;
  t.fn[OP_CMPJNEUDT] = cmpj_udt<false>;
}

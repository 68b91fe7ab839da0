// The SQL functions on NUMERIC (numeric_type.h): ABS, SIGN, ROUND, TRUNC,
// FLOOR, CEIL/CEILING, BITAND/BIT_AND and TO_NUMBER. MOD shares the %
// operator's routine (numeric_ops.cpp).
//
// The rounding functions keep the operand's scale: the dropped digits
// become zeros, so ROUND(1.2345, 2) is 1.2300 and prints "1.23".
#include "base/err.h"
#include "types/decimal.h"
#include "types/numeric_int.h"
#include "types/numeric_type.h"
#include "types/zm_var.h"

namespace {

using RoundFn = int (*)(const void *, int, int, Decimal *);

inline void round_to(ZMVar *a, ZMVar *r, RoundFn fn, int digits) {
  NumImg x(a);
  Decimal d;
  int st = fn(x.p(), x.len(), digits, &d);
  var_set_decimal(r, &d);
  numeric_raise(st);
}

inline void round0(ZMVar *a, ZMVar *r, RoundFn fn) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  round_to(a, r, fn, 0);
}

}  // namespace

void numeric_abs(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  NumImg x(a);
  Decimal d = x.full();
  d.flags &= (uint8_t)~DEC_SIGN;
  SetData(r, &d, (uint32_t)x.len());
}

void numeric_sign(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  Decimal d = NumImg(a).full();
  bool zero = true;
  for (uint8_t b : d.mag) zero = zero && b == 0;
  var_set_scalar<int32_t>(r, zero ? 0 : ((d.flags & DEC_SIGN) ? -1 : 1));
}

void numeri_round(ZMVar *a, ZMVar *r) { round0(a, r, numeric_round); }
void numeri_trunc(ZMVar *a, ZMVar *r) { round0(a, r, numeric_trunc); }
void numeric_floor(ZMVar *a, ZMVar *r) { round0(a, r, numeric_floor); }
void numeric_ceiling(ZMVar *a, ZMVar *r) { round0(a, r, numeric_ceil); }

// A negative digit count rounds left of the point (ROUND(1250, -2) is 1300).
void numeri_round1(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_null(r);
    return;
  }
  round_to(a, r, numeric_round, var_get<int32_t>(a + 1));
}

void bit_and_num(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_null(r);
    return;
  }
  NumImg x(a);
  int st = DEC_OK;
  int64_t v = numeric2i8(x.p(), x.len(), &st);
  if (st != DEC_OK) zm_raise(ERROR, ERR_DATA_LEN);
  var_set_scalar<int64_t>(r, v & var_get<int64_t>(a + 1));
}

void num_to_number(ZMVar *a, ZMVar *r) { var_copy(r, a); }

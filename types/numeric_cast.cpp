// Casts out of NUMERIC into the integer types, FLOAT, DOUBLE and BOOLEAN
// (numeric_type.h); the precision word is not used. The casts into NUMERIC
// and NUMERIC to NUMERIC and to text belong to the conversion files.
//
// Integers: the fraction is dropped (127.9 gives 127, -128.5 gives -128);
// a value beyond the target's range raises error 73. BOOLEAN: after the
// same truncation 0 is false, 1 true and -1 unknown; anything else raises
// error 71. A failed cast leaves the result NULL.
#include <cstdint>

#include "base/err.h"
#include "types/decimal.h"
#include "types/numeric_int.h"
#include "types/numeric_type.h"
#include "types/zm_var.h"

namespace {

template <class T, class R>
void to_int(ZMVar *s, ZMVar *r, R (*conv)(const void *, int, int *)) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  NumImg x(s);
  int st = DEC_OK;
  R v = conv(x.p(), x.len(), &st);
  if (st != DEC_OK) {
    var_set_null(r);
    zm_raise(ERROR, ERR_DATA_LEN);
  }
  var_set_scalar<T>(r, (T)v);
}

}  // namespace

void num_to_i1(ZMVar *s, int32_t, ZMVar *r) { to_int<int8_t>(s, r, numeric2i1); }
void num_to_i2(ZMVar *s, int32_t, ZMVar *r) { to_int<int16_t>(s, r, numeric2i2); }
void num_to_i4(ZMVar *s, int32_t, ZMVar *r) { to_int<int32_t>(s, r, numeric2i4); }
void num_to_i8(ZMVar *s, int32_t, ZMVar *r) { to_int<int64_t>(s, r, numeric2i8); }

void num_to_r4(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  NumImg x(s);
  var_set_scalar<float>(r, numeric2r4(x.p(), x.len()));
}

void num_to_r8(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  NumImg x(s);
  var_set_scalar<double>(r, numeric2r8(x.p(), x.len()));
}

void num_to_bool(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  NumImg x(s);
  int st = DEC_OK;
  int b = numeric2bool(x.p(), x.len(), &st);
  if (b < -1 || b > 1) {
    var_set_null(r);
    zm_raise(ERROR, ERR_DATA_FORMAT);
  }
  var_set_bool(r, (uint8_t)b);
}

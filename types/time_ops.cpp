// TIME comparisons, BETWEEN and arithmetic (time_type.h).
//
// Arithmetic is done in 64 bits and the result reduced into one day, so
// TIME '23:00' + 2 hours is 01:00 and '01:00' - 2 hours is 23:00. TIME -
// TIME is a signed INTERVAL DAY TO SECOND (microseconds), not reduced.
#include <cmath>

#include "base/err.h"
#include "types/key_ops.h"
#include "types/time_type.h"

namespace {

inline int32_t tval(const ZMVar *v) { return var_get<int32_t>(v); }

template <class Pred>
inline void cmp_op(ZMVar *a, ZMVar *r, Pred pred) {
  key_cmp(a, r, tval, pred);
}

template <bool LowIncl, bool HighIncl>
inline void between(ZMVar *a, ZMVar *r) {
  key_between<LowIncl, HighIncl>(a, r, tval);
}

// TIME plus `delta` milliseconds, reduced into one day.
inline void shift(ZMVar *a, ZMVar *r, int64_t delta) {
  var_set_scalar<int32_t>(r, day_ms((int64_t)tval(a) + delta));
}

// A DOUBLE count of days as milliseconds modulo one day, truncated toward
// zero; a product beyond 64 bits keeps its exact remainder, a NaN or an
// infinity is out of range.
int64_t day_fraction_ms(double days) {
  double p = days * 86400000.0;
  if (!std::isfinite(p)) zm_raise(ERROR, ERR_DATA_LEN);
  return (int64_t)std::fmod(std::trunc(p), 86400000.0);
}

}  // namespace

void time_e_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int32_t x, int32_t y) { return x == y; }); }
void time_ne_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int32_t x, int32_t y) { return x != y; }); }
void time_l_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int32_t x, int32_t y) { return x < y; }); }
void time_le_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int32_t x, int32_t y) { return x <= y; }); }
void time_g_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int32_t x, int32_t y) { return x > y; }); }
void time_ge_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int32_t x, int32_t y) { return x >= y; }); }

void time_between00(ZMVar *a, ZMVar *r) { between<false, false>(a, r); }
void time_between01(ZMVar *a, ZMVar *r) { between<false, true>(a, r); }
void time_between10(ZMVar *a, ZMVar *r) { between<true, false>(a, r); }
void time_between11(ZMVar *a, ZMVar *r) { between<true, true>(a, r); }

void time_add_tl(ZMVar *a, ZMVar *r) {
  if (!null_result2(a, r)) shift(a, r, var_get<int64_t>(a + 1) / 1000);
}
void time_sub_tl(ZMVar *a, ZMVar *r) {
  if (!null_result2(a, r)) shift(a, r, -(var_get<int64_t>(a + 1) / 1000));
}
void time_add_th(ZMVar *a, ZMVar *r) {
  if (!null_result2(a, r)) shift(a, r, (int64_t)var_get<int32_t>(a + 1) * 3600000);
}
void time_sub_th(ZMVar *a, ZMVar *r) {
  if (!null_result2(a, r)) shift(a, r, -(int64_t)var_get<int32_t>(a + 1) * 3600000);
}
void time_add_tmi(ZMVar *a, ZMVar *r) {
  if (!null_result2(a, r)) shift(a, r, (int64_t)var_get<int32_t>(a + 1) * 60000);
}
void time_sub_tmi(ZMVar *a, ZMVar *r) {
  if (!null_result2(a, r)) shift(a, r, -(int64_t)var_get<int32_t>(a + 1) * 60000);
}
void time_add_day(ZMVar *a, ZMVar *r) {
  if (!null_result2(a, r)) shift(a, r, day_fraction_ms(var_get<double>(a + 1)));
}
void time_sub_day(ZMVar *a, ZMVar *r) {
  if (!null_result2(a, r)) shift(a, r, -day_fraction_ms(var_get<double>(a + 1)));
}

void time_sub_time(ZMVar *a, ZMVar *r) {
  if (!null_result2(a, r)) var_set_scalar<int64_t>(r, ((int64_t)tval(a) - tval(a + 1)) * 1000);
}

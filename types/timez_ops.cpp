// TIME WITH TIME ZONE comparisons, BETWEEN and arithmetic (time_type.h),
// and the writer of zoned results.
//
// Values compare by the instant they name: utc_ms reduced into one day
// (tz_instant), so '12:00+08:00' = '11:00+07:00' and also '01:00+08:00'
// (utc_ms -25,200,000) = '17:00+00:00' (61,200,000). Subtraction uses the
// same instants, so two equal values differ by zero.
#include "types/key_ops.h"
#include "types/time_type.h"

namespace {

inline int32_t inst(const ZMVar *v) { return tz_instant(timez_get(v)); }

template <class Pred>
inline void cmp_op(ZMVar *a, ZMVar *r, Pred pred) {
  key_cmp(a, r, inst, pred);
}

template <bool LowIncl, bool HighIncl>
inline void between(ZMVar *a, ZMVar *r) {
  key_between<LowIncl, HighIncl>(a, r, inst);
}

inline void shift(ZMVar *a, ZMVar *r, int64_t delta_ms) {
  TimeZ z = timez_get(a);
  timez_set(r, day_ms((int64_t)z.utc_ms + delta_ms), z.tz_min);
}

}  // namespace

void timez_set(ZMVar *r, int32_t utc_ms, int16_t tz_min) {
  // The object a cell owns lives behind its data word, which is overwritten.
  if (r->cap & CF_OWNS_OBJECT) var_release(r);
  r->data.u64 = 0;
  memcpy(r->data.b, &utc_ms, 4);
  memcpy(r->data.b + 4, &tz_min, 2);
  r->len = VF_NOT_NULL | 6u;
}

void timez_e_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int32_t x, int32_t y) { return x == y; }); }
void timez_ne_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int32_t x, int32_t y) { return x != y; }); }
void timez_l_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int32_t x, int32_t y) { return x < y; }); }
void timez_le_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int32_t x, int32_t y) { return x <= y; }); }
void timez_g_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int32_t x, int32_t y) { return x > y; }); }
void timez_ge_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int32_t x, int32_t y) { return x >= y; }); }

void tz_between00(ZMVar *a, ZMVar *r) { between<false, false>(a, r); }
void tz_between01(ZMVar *a, ZMVar *r) { between<false, true>(a, r); }
void tz_between10(ZMVar *a, ZMVar *r) { between<true, false>(a, r); }
void tz_between11(ZMVar *a, ZMVar *r) { between<true, true>(a, r); }

void timez_add_tl(ZMVar *a, ZMVar *r) {
  if (!null_result2(a, r)) shift(a, r, var_get<int64_t>(a + 1) / 1000);
}
void timez_sub_tl(ZMVar *a, ZMVar *r) {
  if (!null_result2(a, r)) shift(a, r, -(var_get<int64_t>(a + 1) / 1000));
}

void timez_sub_timez(ZMVar *a, ZMVar *r) {
  if (!null_result2(a, r)) var_set_scalar<int64_t>(r, ((int64_t)inst(a) - inst(a + 1)) * 1000);
}

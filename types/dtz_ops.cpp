// DATETIME WITH TIME ZONE comparisons, BETWEEN, arithmetic and OVERLAPS
// (dtz_type.h), all on utc_usecs; results keep the left operand's offset.
//
// Month arithmetic moves the UTC calendar date; + and - DOUBLE days check
// that the product and the sum fit 64 bits (error 73) rather than wrap.
#include "types/date_int.h"
#include "types/dtz_type.h"
#include "types/key_ops.h"

namespace {

// Largest DAY TO SECOND interval that + and - take: 36,500,000 days.
constexpr int64_t MAX_SPAN = 3153600000000000000LL;

inline int64_t utc_of(const ZMVar *v) { return dtz_get(v).utc; }

template <class Pred>
inline void cmp_op(ZMVar *a, ZMVar *r, Pred pred) {
  key_cmp(a, r, utc_of, pred);
}

template <bool LowIncl, bool HighIncl>
inline void between(ZMVar *a, ZMVar *r) {
  key_between<LowIncl, HighIncl>(a, r, utc_of);
}

// utc + interval with both range checks. A stored utc lies within the
// DATETIME range, so the sum cannot wrap; one from a foreign image that
// does not is refused before adding.
int64_t add_span(int64_t utc, int64_t span, bool negate) {
  if (span < -MAX_SPAN || span > MAX_SPAN) dt_raise(ERR_DATA_LEN);
  if (utc < DT_MIN - MAX_SPAN || utc > DT_MAX + MAX_SPAN) dt_raise(ERR_DATA_LEN);
  int64_t x = utc + (negate ? -span : span);
  if (x < DT_MIN || x > DT_MAX) dt_raise(ERR_DATA_LEN);
  return x;
}

void add_tl(ZMVar *a, ZMVar *r, bool negate) {
  if (dt_any_null(a, 2, r)) return;
  DtzVal z = dtz_get(a);
  dtz_set(r, add_span(z.utc, var_get<int64_t>(a + 1), negate), z.tz_min);
}

void add_tl2(ZMVar *a, ZMVar *r, bool negate) {
  if (dt_any_null(a, 2, r)) return;
  DtzVal z = dtz_get(a);
  int32_t months = var_get<int32_t>(a + 1);
  tagDateTime tm = {};
  dt2tm(z.utc, &tm);
  tm_move_months(&tm, negate ? neg_months(months) : months);
  dtz_set(r, tm2dt(&tm), z.tz_min);
}

void add_day(ZMVar *a, ZMVar *r, bool negate) {
  if (dt_any_null(a, 2, r)) return;
  DtzVal z = dtz_get(a);
  int64_t d = usecs_of_double(var_get<double>(a + 1) * (double)USECS_PER_DAY);
  dtz_set(r, add_checked(z.utc, negate ? -d : d), z.tz_min);
}

// (year1 - year2) * 12 + month1 - month2 of the UTC calendar dates.
int64_t month_diff(const ZMVar *a) {
  tagDateTime x = {}, y = {};
  dt2tm(utc_of(a), &x);
  dt2tm(utc_of(a + 1), &y);
  return ((int64_t)x.year - y.year) * 12 + x.month - y.month;
}

inline void set_overlap(ZMVar *r, int64_t s1, int64_t e1, int64_t s2, int64_t e2) {
  var_set_bool(r, e1 >= s2 && e2 >= s1 ? 1 : 0);
}

}  // namespace

void dtz_set(ZMVar *r, int64_t utc, int16_t tz_min) {
  char img[10];
  memcpy(img, &utc, 8);
  memcpy(img + 8, &tz_min, 2);
  SetData(r, img, 10);
}

void datetimez_e_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int64_t x, int64_t y) { return x == y; }); }
void datetimez_ne_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int64_t x, int64_t y) { return x != y; }); }
void datetimez_l_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int64_t x, int64_t y) { return x < y; }); }
void datetimez_le_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int64_t x, int64_t y) { return x <= y; }); }
void datetimez_g_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int64_t x, int64_t y) { return x > y; }); }
void datetimez_ge_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int64_t x, int64_t y) { return x >= y; }); }

void dtz_between00(ZMVar *a, ZMVar *r) { between<false, false>(a, r); }
void dtz_between01(ZMVar *a, ZMVar *r) { between<false, true>(a, r); }
void dtz_between10(ZMVar *a, ZMVar *r) { between<true, false>(a, r); }
void dtz_between11(ZMVar *a, ZMVar *r) { between<true, true>(a, r); }

void datetimez_sub_t(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  int64_t d;
  if (__builtin_sub_overflow(utc_of(a), utc_of(a + 1), &d)) dt_raise(ERR_DATA_LEN);
  var_set_scalar<int64_t>(r, d);
}

void dtz_sub_t_ym(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  var_set_scalar<int32_t>(r, (int32_t)month_diff(a));
}
void dtz_sub_t_y(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  var_set_scalar<int32_t>(r, (int32_t)(month_diff(a) / 12));
}

void datetimez_add_tl(ZMVar *a, ZMVar *r) { add_tl(a, r, false); }
void datetimez_sub_tl(ZMVar *a, ZMVar *r) { add_tl(a, r, true); }
void datetimez_add_tl2(ZMVar *a, ZMVar *r) { add_tl2(a, r, false); }
void datetimez_sub_tl2(ZMVar *a, ZMVar *r) { add_tl2(a, r, true); }
void datetimez_add_day(ZMVar *a, ZMVar *r) { add_day(a, r, false); }
void datetimez_sub_day(ZMVar *a, ZMVar *r) { add_day(a, r, true); }

void overlaps_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 4, r)) return;
  set_overlap(r, utc_of(a), utc_of(a + 1), utc_of(a + 2), utc_of(a + 3));
}

void overlaps1_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 4, r)) return;
  int64_t s1 = utc_of(a), s2 = utc_of(a + 2);
  int64_t e1 = add_span(s1, var_get<int64_t>(a + 1), false);
  int64_t e2 = add_span(s2, var_get<int64_t>(a + 3), false);
  set_overlap(r, s1, e1, s2, e2);
}

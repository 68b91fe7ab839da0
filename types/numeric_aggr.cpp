// SUM, AVG, MIN, MAX, MEDIAN and the six variance and standard-deviation
// aggregates over NUMERIC (numeric_type.h: state records and the MEDIAN
// merge rule).
//
// The executor zero-fills each state, calls ini, steps every non-NULL
// value, merges the states of other workers or nodes, calls final once and
// result. Sums and sums of squares are exact decimals, so merging partial
// states gives the serial answer; the variance is
//   (n * sum(x^2) - sum(x)^2) / (n(n - 1))   sample forms
//   (n * sum(x^2) - sum(x)^2) / (n * n)      population forms
// at 20 places, and its square root for the standard deviations.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "types/decimal.h"
#include "types/numeric_int.h"
#include "types/numeric_type.h"
#include "types/zm_var.h"

namespace {

// States may lie at any alignment: the 64-bit count goes through memcpy.
template <class S>
int64_t count_of(const S *s) {
  int64_t n;
  memcpy(&n, s->count, sizeof n);
  return n;
}
template <class S>
void set_count(S *s, int64_t n) {
  memcpy(s->count, &n, sizeof n);
}

// A 17-byte image field of a state, read and written whole.
Decimal get_img(const uint8_t *f) {
  Decimal d;
  memcpy(&d, f, sizeof d);
  return d;
}
void put_img(uint8_t *f, const Decimal &d) { memcpy(f, &d, sizeof d); }

// img += value (`b`, `lb`); error 73 when the sum needs more than 128 bits.
void add_into(uint8_t *img, const void *b, int lb) {
  Decimal sum;
  int st = numeric_add(img, DEC_LEN, b, lb, &sum);
  numeric_raise(st);
  put_img(img, sum);
}

// Copies a cell's image into a state field, clearing the bytes it leaves.
int load_value(uint8_t *img, const ZMVar *v) {
  NumImg x(v);
  put_img(img, x.full());
  return x.len();
}

bool empty_value(const ZMVar *v) { return !v || var_is_null(v); }

// ---- SUM ----

void sum_step(SumData *s, ZMVar *v) {
  if (empty_value(v)) return;
  if (!s->len) {
    s->len = (uint8_t)load_value(s->img, v);
    return;
  }
  NumImg x(v);
  add_into(s->img, x.p(), x.len());
}

void sum_merge(SumData *s, const SumData *o) {
  if (!o->len) return;
  if (!s->len) {
    memcpy(s, o, sizeof *s);
    return;
  }
  add_into(s->img, o->img, DEC_LEN);
}

void img_result(const uint8_t *img, bool present, ZMVar *r) {
  if (!present) {
    var_set_null(r);
    return;
  }
  Decimal d = get_img(img);
  var_set_decimal(r, &d);
}

// ---- MIN and MAX ----

// Keeps `x` when it is smaller (MIN) or greater (MAX) than the kept value;
// equal values keep the earlier one.
template <bool Max>
void mm_take(MaxMinData *s, const void *x, int lx) {
  if (s->len) {
    int c = numeric_cmp(s->img, DEC_LEN, x, lx);
    if (Max ? c >= 0 : c <= 0) return;
  }
  Decimal d;
  memset(&d, 0, sizeof d);
  memcpy(&d, x, (size_t)lx);
  put_img(s->img, d);
  s->len = (uint8_t)lx;
}

template <bool Max>
void mm_step(MaxMinData *s, ZMVar *v) {
  if (empty_value(v)) return;
  NumImg x(v);
  mm_take<Max>(s, x.p(), x.len());
}

template <bool Max>
void mm_merge(MaxMinData *s, const MaxMinData *o) {
  if (!o->len) return;
  if (s->len) {
    int c = numeric_cmp(s->img, DEC_LEN, o->img, DEC_LEN);
    if (Max ? c >= 0 : c <= 0) return;
  }
  memcpy(s, o, sizeof *s);
}

// ---- AVG and MEDIAN: a sum and a count ----

void avg_step(AvgData *s, ZMVar *v) {
  if (empty_value(v)) return;
  int64_t n = count_of(s);
  if (n == 0) {
    load_value(s->sum, v);
  } else {
    NumImg x(v);
    add_into(s->sum, x.p(), x.len());
  }
  set_count(s, n + 1);
}

void avg_merge(AvgData *s, const AvgData *o) {
  int64_t m = count_of(o);
  if (m <= 0) return;
  int64_t n = count_of(s);
  if (n <= 0) {
    memcpy(s, o, sizeof *s);
    return;
  }
  add_into(s->sum, o->sum, DEC_LEN);
  set_count(s, n + m);
}

// sum /= n, with the division's scale (AVG of 1 and 2 is 1.500000).
void divide_sum(AvgData *s, int64_t n) {
  Decimal dn, q;
  numeric_raise(i82numeric(n, &dn, DEC_UNCONSTRAINED));
  int st = numeric_div(s->sum, DEC_LEN, &dn, DEC_LEN, &q);
  numeric_raise(st);
  put_img(s->sum, q);
}

// ---- Variance forms ----

void samp_ini(SampData *s, bool variance, bool sample) {
  s->variance = variance ? 1 : 0;
  s->sample = sample ? 1 : 0;
}

bool is_zero(const Decimal &d) {
  for (uint8_t b : d.mag)
    if (b) return false;
  return true;
}

void samp_final(SampData *s) {
  int64_t n = count_of(s);
  Decimal res;
  memset(&res, 0, sizeof res);
  if (n > 0) {
    Decimal a, b, t, nd, dd;
    // n * sum(x^2) - sum(x)^2
    numeric_raise(numeric_mul_int64(s->sum2, DEC_LEN, n, &a));
    numeric_raise(numeric_mul(s->sum, DEC_LEN, s->sum, DEC_LEN, &b));
    numeric_raise(numeric_sub(&a, DEC_LEN, &b, DEC_LEN, &t));
    // Exactly it is never negative; only digits the products gave up near
    // 2^128 could make it so, and a negative radicand would not converge.
    if (!is_zero(t) && !(t.flags & DEC_SIGN)) {
      numeric_raise(i82numeric(n, &nd, DEC_UNCONSTRAINED));
      numeric_raise(numeric_mul_int64(&nd, DEC_LEN, s->sample ? n - 1 : n, &dd));
      numeric_raise(numeric_div_fast(&t, &dd, &res, 20));
      if (!s->variance) {
        Decimal root;
        numeric_raise(numeric_sqrt(&res, DEC_LEN, &root));
        res = root;
      }
    }
  }
  put_img(s->res, res);
}

void samp_step(SampData *s, ZMVar *v) {
  if (empty_value(v)) return;
  NumImg x(v);
  Decimal sq;
  numeric_raise(numeric_mul(x.p(), x.len(), x.p(), x.len(), &sq));
  add_into(s->sum2, &sq, DEC_LEN);
  add_into(s->sum, x.p(), x.len());
  set_count(s, count_of(s) + 1);
}

void samp_merge(SampData *s, const SampData *o) {
  int64_t m = count_of(o);
  if (m <= 0) return;
  add_into(s->sum2, o->sum2, DEC_LEN);
  add_into(s->sum, o->sum, DEC_LEN);
  set_count(s, count_of(s) + m);
}

}  // namespace

// ---- SUM ----
void numeric_sum_ini(void *) {}
void numeric_sum(void *st, ZMVar *v) { sum_step((SumData *)st, v); }
void numeric_sum_final(void *) {}
void numeric_sum_merge(void *st, void *other) {
  sum_merge((SumData *)st, (const SumData *)other);
}
void numeric_sum_result(void *st, ZMVar *r) {
  auto *s = (SumData *)st;
  img_result(s->img, s->len != 0, r);
}

// ---- MIN, MAX ----
void numeric_min_ini(void *) {}
void numeric_min(void *st, ZMVar *v) { mm_step<false>((MaxMinData *)st, v); }
void numeric_min_final(void *) {}
void numeric_min_merge(void *st, void *other) {
  mm_merge<false>((MaxMinData *)st, (const MaxMinData *)other);
}
void numeric_min_result(void *st, ZMVar *r) {
  auto *s = (MaxMinData *)st;
  img_result(s->img, s->len != 0, r);
}
void numeric_max_ini(void *) {}
void numeric_max(void *st, ZMVar *v) { mm_step<true>((MaxMinData *)st, v); }
void numeric_max_final(void *) {}
void numeric_max_merge(void *st, void *other) {
  mm_merge<true>((MaxMinData *)st, (const MaxMinData *)other);
}
void numeric_max_result(void *st, ZMVar *r) {
  auto *s = (MaxMinData *)st;
  img_result(s->img, s->len != 0, r);
}

// ---- AVG ----
void numeric_avg_ini(void *) {}
void numeric_avg(void *st, ZMVar *v) { avg_step((AvgData *)st, v); }
void numeric_avg_final(void *st) {
  auto *s = (AvgData *)st;
  int64_t n = count_of(s);
  if (n > 0) divide_sum(s, n);
}
void numeric_avg_merge(void *st, void *other) {
  avg_merge((AvgData *)st, (const AvgData *)other);
}
void numeric_avg_result(void *st, ZMVar *r) {
  auto *s = (AvgData *)st;
  img_result(s->sum, count_of(s) > 0, r);
}

// ---- MEDIAN: the values kept, the middle ones taken at the end ----

namespace {

// The buffer: u32 count, u32 room (both native), then the images.
constexpr uint32_t kMedHead = 8;

uint8_t *med_buf(const MedianData *s) {
  uint8_t *b;
  memcpy(&b, s->vals, sizeof b);
  return b;
}
uint32_t med_count(const uint8_t *b) {
  uint32_t n = 0;
  if (b) memcpy(&n, b, 4);
  return n;
}

// Appends n images to the state's buffer, growing it by doubling; 963 past
// what a state's image can carry.
void med_add(MedianData *s, const uint8_t *imgs, uint32_t n) {
  if (n == 0) return;
  uint8_t *b = med_buf(s);
  uint32_t have = med_count(b), room = 0;
  if (b) memcpy(&room, b + 4, 4);
  uint64_t need = (uint64_t)have + n;
  var_check_len(4 + need * DEC_LEN);
  if (need > room) {
    uint64_t want = std::max<uint64_t>({need, 2ull * room, 8});
    want = std::min<uint64_t>(want, (VAR_MAX_LEN - 4) / DEC_LEN);
    auto *nb = (uint8_t *)mc_alloc(b ? mc_owner(b) : curr_mem(), (uint32_t)(kMedHead + want * DEC_LEN));
    if (b) {
      memcpy(nb + kMedHead, b + kMedHead, (size_t)have * DEC_LEN);
      mc_free(mc_owner(b), b);
    }
    b = nb;
    room = (uint32_t)want;
    memcpy(b + 4, &room, 4);
    memcpy(s->vals, &b, sizeof b);
  }
  memcpy(b + kMedHead + (size_t)have * DEC_LEN, imgs, (size_t)n * DEC_LEN);
  uint32_t count = (uint32_t)need;
  memcpy(b, &count, 4);
}

struct MedImg {
  uint8_t b[DEC_LEN];
};
static_assert(sizeof(MedImg) == DEC_LEN);

}  // namespace

void numeric_median_ini(void *st) {
  auto *s = (MedianData *)st;
  if (uint8_t *b = med_buf(s)) mc_free(mc_owner(b), b);
  memset(s, 0, sizeof *s);
}

void numeric_median(void *st, ZMVar *v) {
  if (empty_value(v)) return;
  NumImg x(v);
  Decimal d = x.full();
  med_add((MedianData *)st, (const uint8_t *)&d, 1);
}

// The mean of the values at sorted positions floor((n + 1) / 2) and
// ceil((n + 1) / 2): one value when n is odd. Equal values are ordered by
// their bytes, so the answer does not depend on the order they came in.
void numeric_median_final(void *st) {
  auto *s = (MedianData *)st;
  if (s->done) return;
  uint8_t *b = med_buf(s);
  uint32_t n = med_count(b);
  s->done = 1;
  if (n == 0) return;
  auto *v = (MedImg *)(b + kMedHead);
  std::sort(v, v + n, [](const MedImg &x, const MedImg &y) {
    int c = numeric_cmp(x.b, DEC_LEN, y.b, DEC_LEN);
    return c != 0 ? c < 0 : memcmp(x.b, y.b, DEC_LEN) < 0;
  });
  uint32_t lo = (n + 1) / 2, hi = (n + 2) / 2;
  AvgData a = {};
  memcpy(a.sum, v[lo - 1].b, DEC_LEN);
  if (hi != lo) {
    add_into(a.sum, v[hi - 1].b, DEC_LEN);
    divide_sum(&a, 2);
  }
  memcpy(s->res, a.sum, DEC_LEN);
  s->done = 2;
}

void numeric_median2var(void *st, ZMVar *v) {
  auto *s = (MedianData *)st;
  const uint8_t *b = med_buf(s);
  uint32_t n = s->done ? 0 : med_count(b);
  uint64_t total = 4 + (uint64_t)n * DEC_LEN;
  var_check_len(total);
  char *p = total <= 8 ? v->data.c : var_reserve(v, (uint32_t)total);
  memcpy(p, &n, 4);
  if (n) memcpy(p + 4, b + kMedHead, (size_t)n * DEC_LEN);
  if (total <= 8)
    v->len = (v->len & (VF_REF | VF_OBJECT)) | VF_NOT_NULL | (uint32_t)total;
  else
    var_set_buf_len(v, (uint32_t)total);
}

void numeric_median_merge(void *st, void *image) {
  uint32_t n;
  memcpy(&n, image, 4);
  med_add((MedianData *)st, (const uint8_t *)image + 4, n);
}

void numeric_median_result(void *st, ZMVar *r) {
  auto *s = (MedianData *)st;
  numeric_median_final(st);
  img_result(s->res, s->done == 2, r);
}

// ---- Variance forms ----
void numeric_varpop_ini(void *st) { samp_ini((SampData *)st, true, false); }
void numeric_varpsample_ini(void *st) { samp_ini((SampData *)st, true, true); }
void numeric_stddev_pop_ini(void *st) { samp_ini((SampData *)st, false, false); }
void numeric_stddev_sample_ini(void *st) { samp_ini((SampData *)st, false, true); }
void numeric_sample_internal(void *st, ZMVar *v) { samp_step((SampData *)st, v); }
void numeric_sample_internal_final(void *st) { samp_final((SampData *)st); }
void numeric_varpop_merge(void *st, void *other) {
  samp_merge((SampData *)st, (const SampData *)other);
}

void numeric_variance_result(void *st, ZMVar *r) {
  auto *s = (SampData *)st;
  int64_t n = count_of(s);
  if (n <= 0) {
    var_set_null(r);
    return;
  }
  Decimal d;
  if (n == 1)
    memset(&d, 0, sizeof d);
  else
    d = get_img(s->res);
  var_set_decimal(r, &d);
}

void numeric_sample_internal_result(void *st, ZMVar *r) {
  auto *s = (SampData *)st;
  int64_t n = count_of(s);
  if (n <= 0 || (n == 1 && s->sample)) {
    var_set_null(r);
    return;
  }
  Decimal d = get_img(s->res);
  var_set_decimal(r, &d);
}

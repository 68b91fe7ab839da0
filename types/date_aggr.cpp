// MIN and MAX over DATE and DATETIME (date_type.h). The state is the value
// (4 or 8 bytes) followed by a has-value byte, 5 or 9 bytes in all,
// zero-filled by the caller; NULL inputs are skipped and a state that saw
// no value gives NULL.
#include "types/date_int.h"
#include "types/date_type.h"

namespace {

template <class T>
struct MinMax {
  static bool has(const void *st) { return ((const uint8_t *)st)[sizeof(T)] != 0; }
  static T get(const void *st) {
    T v;
    memcpy(&v, st, sizeof v);
    return v;
  }
  template <bool Max>
  static void fold(void *st, T v) {
    if (!has(st) || (Max ? v > get(st) : v < get(st))) {
      memcpy(st, &v, sizeof v);
      ((uint8_t *)st)[sizeof(T)] = 1;
    }
  }
  template <bool Max>
  static void step(void *st, ZMVar *v) {
    if (!var_is_null(v)) fold<Max>(st, var_get<T>(v));
  }
  template <bool Max>
  static void merge(void *st, void *other) {
    if (has(other)) fold<Max>(st, get(other));
  }
  static void result(void *st, ZMVar *r) {
    if (has(st))
      var_set_scalar<T>(r, get(st));
    else
      var_set_null(r);
  }
};

using D = MinMax<int32_t>;
using DT = MinMax<int64_t>;

}  // namespace

void date_min_ini(void *) {}
void date_min(void *st, ZMVar *v) { D::step<false>(st, v); }
void date_min_final(void *) {}
void date_min_merge(void *st, void *other) { D::merge<false>(st, other); }
void date_min_result(void *st, ZMVar *r) { D::result(st, r); }
void date_max_ini(void *) {}
void date_max(void *st, ZMVar *v) { D::step<true>(st, v); }
void date_max_final(void *) {}
void date_max_merge(void *st, void *other) { D::merge<true>(st, other); }
void date_max_result(void *st, ZMVar *r) { D::result(st, r); }

void datetime_min_ini(void *) {}
void datetime_min(void *st, ZMVar *v) { DT::step<false>(st, v); }
void datetime_min_final(void *) {}
void datetime_min_merge(void *st, void *other) { DT::merge<false>(st, other); }
void datetime_min_result(void *st, ZMVar *r) { DT::result(st, r); }
void datetime_max_ini(void *) {}
void datetime_max(void *st, ZMVar *v) { DT::step<true>(st, v); }
void datetime_max_final(void *) {}
void datetime_max_merge(void *st, void *other) { DT::merge<true>(st, other); }
void datetime_max_result(void *st, ZMVar *r) { DT::result(st, r); }

// The comparison, BETWEEN and sort-compare shapes of the families whose
// values order by one scalar key (integers, dates, times, stamps, row
// versions), and the NULL rule of their two-operand arithmetic. A NULL
// operand makes a comparison unknown; BETWEEN tests the lower bound first
// and reads the upper bound only when that holds.
#pragma once

#include <cstring>

#include "types/zm_var.h"

template <class Key, class Pred>
inline void key_cmp(ZMVar *a, ZMVar *r, Key key, Pred pred) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_unknown(r);
  var_set_bool(r, pred(key(a), key(a + 1)) ? 1 : 0);
}

template <bool LowIncl, bool HighIncl, class Key>
inline void key_between(ZMVar *a, ZMVar *r, Key key) {
  if (var_is_null(a) || var_is_null(a + 1) || var_is_null(a + 2)) return var_set_unknown(r);
  auto v = key(a), lo = key(a + 1);
  bool ok = LowIncl ? lo <= v : lo < v;
  if (ok) {
    auto hi = key(a + 2);
    ok = HighIncl ? v <= hi : v < hi;
  }
  var_set_bool(r, ok ? 1 : 0);
}

// Sets the result NULL, and says so, when either of two operands is NULL.
inline bool null_result2(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_null(r);
    return true;
  }
  return false;
}

// The sort compare of two stored fixed-width keys of type T; a null pointer
// is NULL, which sorts after every value.
template <class T>
int key_sort_cmp(const void *a, const void *b) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  T x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x > y ? 1 : (x < y ? -1 : 0);
}

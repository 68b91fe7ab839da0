// Helpers of the DATE and DATETIME tests: values from calendar fields, the
// calendar fields of results, and calls of two-operand routines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/thd.h"
#include "types/date_type.h"
#include "types/dt_core.h"
#include "types_env.h"

inline int32_t D(int y, int m, int d) {
  tagDateTime tm{};
  tm.year = y, tm.month = m, tm.day = d;
  return tm2date(&tm);
}
inline int64_t DT(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  tagDateTime tm{};
  tm.year = y, tm.month = m, tm.day = d, tm.secs = h * 3600 + mi * 60 + s, tm.usecs = us;
  return tm2dt(&tm);
}
// "yyyy-mm-dd" / "yyyy-mm-dd hh:mi:ss.ffffff" of a value, for messages.
inline std::string date_str(int32_t d) {
  tagDateTime tm{};
  date2tm(d, &tm);
  char b[64];
  snprintf(b, sizeof b, "%04d-%02d-%02d", tm.year, tm.month, tm.day);
  return b;
}
inline std::string dt_str(int64_t v) {
  tagDateTime tm{};
  dt2tm(v, &tm);
  char b[80];
  snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%06d", tm.year, tm.month, tm.day,
           tm.secs / 3600, tm.secs / 60 % 60, tm.secs % 60, tm.usecs);
  return b;
}

// Calls f(a, b) into r; returns the raised error number (0 none).
template <class A, class B>
inline int call2(OpFunc f, A a, B b, ZMVar *r) {
  ZMVar args[2] = {cell<A>(a), cell<B>(b)};
  return raised([&] { f(args, r); });
}
// The same with a text right operand; the left is a DATETIME when `wide`.
inline int call2t(OpFunc f, int64_t a, bool wide, const char *text, ZMVar *r) {
  ZMVar args[2] = {wide ? cell<int64_t>(a) : cell<int32_t>((int32_t)a), cell_text(text)};
  return raised([&] { f(args, r); });
}

// Sets the thread's session time format for the life of the object.
struct SessFmt {
  explicit SessFmt(const char *f) { snprintf(curr_thd->dt_fmt, sizeof curr_thd->dt_fmt, "%s", f); }
  ~SessFmt() { curr_thd->dt_fmt[0] = 0; }
};

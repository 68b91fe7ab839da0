// Text forms of POINT and BOX (geo_type.h): the lenient casts from CHAR
// (str_to_p, str2box: bad text gives NULL or zero coordinates), the strict
// POINT(CHAR) and BOX(CHAR) functions (bad text raises error 71), and
// TO_CHAR/STROF/TO_NCHAR ("%.8g" per coordinate, joined by commas).
//
// Numbers are read with strtod: leading white space skipped, the longest
// numeric prefix taken, what follows ignored, no prefix reads 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/err.h"
#include "types/geo_image.h"
#include "types/geo_type.h"
#include "types/zm_var.h"

namespace {

// The first `max` bytes of a text cell, cut at a zero byte, terminated.
// Returns the length of the terminated text.
size_t take_text(const ZMVar *v, char *buf, size_t max) {
  size_t n = var_len(v);
  if (n > max) n = max;
  memcpy(buf, var_ptr(v), n);
  buf[n] = 0;
  return strlen(buf);
}

double num(const char *s) { return strtod(s, nullptr); }

// x and y of a point text whose separating comma is at `comma` (the text
// is cut there; x is 0 when the text begins with the comma).
void point_parts(char *t, char *comma, double *x, double *y) {
  *comma = 0;
  *x = comma == t ? 0.0 : num(t);
  *y = num(comma + 1);
}

// The four numbers of a box text split at its first three commas; false
// when it has fewer than three.
bool box_parts(char *t, double d[4]) {
  char *c1 = strchr(t, ',');
  if (!c1) return false;
  char *c2 = strchr(c1 + 1, ',');
  if (!c2) return false;
  char *c3 = strchr(c2 + 1, ',');
  if (!c3) return false;
  *c1 = *c2 = *c3 = 0;
  d[0] = num(t);
  d[1] = num(c1 + 1);
  d[2] = num(c2 + 1);
  d[3] = num(c3 + 1);
  return true;
}

void set_text(ZMVar *r, const char *s, int n) {
  geo_drop_object(r);
  SetData(r, s, (uint32_t)n);
}

}  // namespace

void str_to_p(ZMVar *src, int32_t, ZMVar *res) {
  // A NULL source has length 0 and so gives NULL below.
  char t[48];
  size_t len = var_is_null(src) ? 0 : take_text(src, t, 47);
  if (len <= 1) return var_set_null(res);
  char *comma = t[0] == ',' ? t : nullptr;
  if (!comma) {
    // A comma must have at least one byte after it.
    char *c = (char *)memchr(t + 1, ',', len - 2);
    if (!c) return var_set_null(res);
    comma = c;
  }
  double x, y;
  point_parts(t, comma, &x, &y);
  geo_set_point(res, x, y);
}

void str2box(ZMVar *src, int32_t, ZMVar *res) {
  if (var_is_null(src)) return var_set_null(res);
  char t[256];
  take_text(src, t, 255);
  double d[4];
  if (!box_parts(t, d)) return var_set_null(res);
  geo_set_box(res, {d[0], d[1], d[2], d[3]});
}

void str_to_point(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0])) return var_set_null(res);
  char t[64];
  size_t len = take_text(&args[0], t, 63);
  if (len <= 1) zm_raise(ERROR, ERR_DATA_FORMAT);
  char *comma = (char *)memchr(t, ',', len);
  if (!comma || comma == t + len - 1) zm_raise(ERROR, ERR_DATA_FORMAT);
  double x, y;
  point_parts(t, comma, &x, &y);
  geo_set_point(res, x, y);
}

void str_to_box(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0])) return var_set_null(res);
  char t[128];
  size_t len = take_text(&args[0], t, 127);
  // The third comma must have text after it.
  const char *c3 = t;
  for (int i = 0; i < 3 && c3; ++i) c3 = strchr(i ? c3 + 1 : c3, ',');
  if (!c3 || c3 == t + len - 1) zm_raise(ERROR, ERR_DATA_FORMAT);
  double d[4];
  box_parts(t, d);
  geo_set_box(res, {d[0], d[1], d[2], d[3]});
}

void point_to_str(ZMVar *args, ZMVar *res) {
  GeoPt p;
  if (!geo_point_of(&args[0], &p)) return var_set_null(res);
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%.8g,%.8g", p.x, p.y);
  set_text(res, buf, n);
}

void box_to_str(ZMVar *args, ZMVar *res) {
  GeoBox b;
  if (!geo_box_of(&args[0], &b)) return var_set_null(res);
  char buf[128];
  int n = snprintf(buf, sizeof buf, "%.8g,%.8g,%.8g,%.8g", b.xmin, b.ymin, b.xmax, b.ymax);
  set_text(res, buf, n);
}

// SQL functions of the spatial values (geo_type.h): the POINT and BOX
// constructors from DOUBLEs, GETX/GETY, CHECK_GROMETRY, and the cast of
// BINARY to GEOMETRY and POLYLINE.
//
// A NULL coordinate makes the constructed POINT or BOX NULL, as every other
// function gives NULL for a NULL operand.
#include <cstring>

#include "base/err.h"
#include "types/geo_image.h"
#include "types/geo_type.h"
#include "types/zm_var.h"

namespace {

// The DOUBLEs of n argument cells; false when one is NULL.
bool doubles(ZMVar *args, int n, double *out) {
  for (int i = 0; i < n; ++i) {
    ZMVar *a = var_deref(&args[i]);
    if (var_is_null(a)) return false;
    out[i] = var_get<double>(a);
  }
  return true;
}

void coord(ZMVar *args, ZMVar *res, bool y) {
  GeoPt p;
  if (!geo_point_of(var_deref(&args[0]), &p)) return var_set_null(res);
  geo_drop_object(res);
  var_set_scalar<double>(res, y ? p.y : p.x);
}

}  // namespace

void make_point(ZMVar *args, ZMVar *res) {
  double d[2];
  if (!doubles(args, 2, d)) return var_set_null(res);
  geo_set_point(res, d[0], d[1]);
}

void make_box(ZMVar *args, ZMVar *res) {
  double d[4];
  if (!doubles(args, 4, d)) return var_set_null(res);
  geo_set_box(res, {d[0], d[1], d[2], d[3]});
}

void get_point_x(ZMVar *args, ZMVar *res) { coord(args, res, false); }
void get_point_y(ZMVar *args, ZMVar *res) { coord(args, res, true); }

// TRUE for NULL; FALSE for an inverted box or one that is a single point,
// and for a box that does not hold every vertex. An image whose counts run
// past its length raises error 72 (geo_get).
void geom_check(ZMVar *args, ZMVar *res) {
  GeoImage g;
  if (!geo_get(&args[0], &g)) return var_set_bool(res, 1);
  const GeoBox &s = g.stored;
  bool ok = !(s.xmin > s.xmax || s.ymin > s.ymax || (s.xmin == s.xmax && s.ymin == s.ymax));
  if (ok && g.npoints > 0)
    ok = s.xmin <= g.box.xmin && g.box.xmax <= s.xmax && s.ymin <= g.box.ymin &&
         g.box.ymax <= s.ymax;
  geo_drop_object(res);
  var_set_bool(res, ok ? 1 : 0);
}

// The bytes become the image only when they are one: every count is checked
// against the length here, so a value read later never runs past its end.
void bin2geom(ZMVar *src, int32_t, ZMVar *res) {
  src = var_deref(src);
  if (var_is_null(src)) {
    geo_drop_object(res);
    var_release(res);
    return;
  }
  GeoImage g;
  if (geo_parse(var_ptr(src), var_len(src), &g) != GEO_OK) zm_raise(ERROR, ERR_GEOM_BOUND);
  geo_set_image(res, var_ptr(src), var_len(src));
}

// The exact spatial tests (spatial_pred.h) over the working shapes of
// spatial_geom.h: disjointness by the sweep, the other relations from the
// relation matrix once the sweep has found that the shapes meet.
#include "types/spatial_pred.h"

#include "types/spatial_geom.h"

using namespace spatial;

namespace {


// Turns images, boxes and points into temporary shapes and answers each spatial question from
// them. The one-line functions at the end choose how each argument is read and pass the shapes to
// a shared helper. The disjoint helper needs the sweep alone; the others go through related(),
// which runs the sweep first and fills the matrix only when the shapes meet. No state is kept
// between calls, and the shapes free their vectors when the calling expression ends, also when an
// exception passes through.
Shape area(const GeoImage &g) {
  Shape s;
  shape_of_image(g, SP_AREA, &s);
  return s;
}
Shape line(const GeoImage &g) {
  Shape s;
  // The same image could be read as an area or as a line; the kind given here decides whether its
  // inside counts, so each function below must pick the helper that fits its argument.
  shape_of_image(g, SP_LINE, &s);
  return s;
}
Shape box(const GeoBox &b) {
  Shape s;
  shape_of_box(b, &s);
  return s;
}
Shape point(const GeoPt &p) {
  Shape s;
  shape_of_point(p, &s);
  return s;
}

int disjoint(const Shape &x, const Shape &y) { return shapes_disjoint(x, y) ? 1 : 0; }

// The matrix, or nothing when the shapes do not meet (then no relation but
// DISJOINT holds, and the sweep is far cheaper than the matrix).
bool related(const Shape &x, const Shape &y, Relation *r) {
  // This test also keeps empty shapes out. With no points in y, no cell of the matrix would show y
  // outside x, and covers() would hold for nothing at all. On false, *r is left as the caller made
  // it, so the callers test this result first.
  if (shapes_disjoint(x, y)) return false;
  *r = relate(x, y);
  return true;
}

// Squares 0..1 and 1..2 side by side share only the edge x = 1: boundary meets boundary, no
// interior point is common, and the result is 1. If they overlapped, the interior cell would be
// set and the result would be 0.
int touch(const Shape &x, const Shape &y) {
  Relation r;
  return related(x, y, &r) && r.intersects() && !r.m[LOC_INT][LOC_INT];
}

// Directional: x is the container. covers() only asks that no point of y is outside x, so a line
// running along the border of an area is contained.
int contain(const Shape &x, const Shape &y) {
  Relation r;
  return related(x, y, &r) && r.covers();
}

// An area and a line: the line's interior is both inside and outside.
int cross_area_line(const Shape &x, const Shape &y) {
  // The first index belongs to the area x and the second to the line y, so the arguments must come
  // in that order. For the square 0..4 and a line from (2,2) to (6,2), the point (3,2) sets the
  // first cell and (5,2) the second, giving 1.
  Relation r;
  return related(x, y, &r) && r.m[LOC_INT][LOC_INT] && r.m[LOC_EXT][LOC_INT];
}

int overlap_areas(const Shape &x, const Shape &y) {
  // Squares 0..2 and 1..3 overlap, as each keeps a part outside the other. Two equal squares do
  // not, because each covers the other.
  Relation r;
  return related(x, y, &r) && r.m[LOC_INT][LOC_INT] && !r.covers() && !r.covered_by();
}

int equal(const Shape &x, const Shape &y) {
  // Coverage both ways compares point sets, so vertex order and starting vertex play no part.
  Relation r;
  return related(x, y, &r) && r.covers() && r.covered_by();
}

}  // namespace

int disjoint_aa(const GeoImage &a1, const GeoImage &a2) { return disjoint(area(a1), area(a2)); }
int disjoint_al(const GeoImage &a, const GeoImage &l) { return disjoint(area(a), line(l)); }
int disjoint_ll(const GeoImage &l1, const GeoImage &l2) { return disjoint(line(l1), line(l2)); }
int disjoint_ab(const GeoImage &a, const GeoBox &b) { return disjoint(area(a), box(b)); }
int disjoint_ap(const GeoImage &a, const GeoPt &p) { return disjoint(area(a), point(p)); }
int disjoint_bl(const GeoBox &b, const GeoImage &l) { return disjoint(box(b), line(l)); }
int disjoint_lp(const GeoImage &l, const GeoPt &p) { return disjoint(line(l), point(p)); }

int touch_aa(const GeoImage &a1, const GeoImage &a2) { return touch(area(a1), area(a2)); }
int touch_al(const GeoImage &a, const GeoImage &l) { return touch(area(a), line(l)); }
int touch_ab(const GeoImage &a, const GeoBox &b) { return touch(area(a), box(b)); }
int touch_ap(const GeoImage &a, const GeoPt &p) { return touch(area(a), point(p)); }
int touch_ll(const GeoImage &l1, const GeoImage &l2) { return touch(line(l1), line(l2)); }
int touch_bl(const GeoBox &b, const GeoImage &l) { return touch(box(b), line(l)); }
int touch_lp(const GeoImage &l, const GeoPt &p) { return touch(line(l), point(p)); }

int contain_aa(const GeoImage &a1, const GeoImage &a2) { return contain(area(a1), area(a2)); }
// The container is the first argument here and in the other contain functions. Callers get WITHIN
// by swapping the operands, so there is no separate test for it.
int contain_ba(const GeoBox &b, const GeoImage &a) { return contain(box(b), area(a)); }
int contain_ab(const GeoImage &a, const GeoBox &b) { return contain(area(a), box(b)); }
int contain_al(const GeoImage &a, const GeoImage &l) { return contain(area(a), line(l)); }
int contain_ap(const GeoImage &a, const GeoPt &p) { return contain(area(a), point(p)); }
int contain_bl(const GeoBox &b, const GeoImage &l) { return contain(box(b), line(l)); }
int contain_ll(const GeoImage &l1, const GeoImage &l2) { return contain(line(l1), line(l2)); }
int contain_lp(const GeoImage &l, const GeoPt &p) { return contain(line(l), point(p)); }

int cross_al(const GeoImage &a, const GeoImage &l) { return cross_area_line(area(a), line(l)); }
int cross_bl(const GeoBox &b, const GeoImage &l) { return cross_area_line(box(b), line(l)); }
int cross_ll(const GeoImage &l1, const GeoImage &l2) {
  // Segments (0,0)-(2,2) and (0,2)-(2,0) meet at (1,1), inside both, and cross. If one line merely
  // ends on the middle of the other, the interiors do not meet and the result is 0.
  Relation r;
  return related(line(l1), line(l2), &r) && r.m[LOC_INT][LOC_INT] && !r.line_overlap;
}

int overlap_aa(const GeoImage &a1, const GeoImage &a2) { return overlap_areas(area(a1), area(a2)); }
int overlap_ab(const GeoImage &a, const GeoBox &b) { return overlap_areas(area(a), box(b)); }
int overlap_ll(const GeoImage &l1, const GeoImage &l2) {
  // Lines (0,0)-(2,0) and (1,0)-(3,0) share the stretch from 1 to 2 and each runs on beyond the
  // other, so they overlap. A line that is part of a longer one fails because it is covered.
  Relation r;
  return related(line(l1), line(l2), &r) && r.line_overlap && !r.covers() && !r.covered_by();
}

int equal_aa(const GeoImage &a1, const GeoImage &a2) { return equal(area(a1), area(a2)); }
int equal_ll(const GeoImage &l1, const GeoImage &l2) { return equal(line(l1), line(l2)); }

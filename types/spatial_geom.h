// Internal to the spatial predicates (spatial_pred.cpp, spatial_seg.cpp,
// spatial_sweep.cpp, spatial_relate.cpp): the working shapes built from
// images, boxes and points, the segment and location primitives with their
// tolerance, the sweep over the segments of two shapes and the relation
// matrix.
//
// Tolerance: a point counts as lying on a segment when it is within
// 1e-12 times the largest coordinate magnitude of the three points
// involved. It scales with the coordinates, so tiny shapes near the origin
// are judged as finely as large ones, and rounding in the computed crossing
// points of large coordinates does not hide a contact.
//
// Shapes copy the vertices out of the image once (aligned doubles; the
// image's points are not 8-byte aligned). A vertex with a NaN coordinate
// is no point of the plane: segments to it are left out.
//
// Everything lives for one call and is freed on return, also when an
// allocation fails (std::bad_alloc propagates; the operators turn it into
// error 64).
#pragma once

#include <cstdint>
#include <vector>

#include "types/geo_image.h"

namespace spatial {

enum Kind { SP_AREA, SP_LINE, SP_POINT };

// Location of a point relative to a shape.
enum Loc { LOC_INT = 0, LOC_BND = 1, LOC_EXT = 2 };

struct Edge {
  GeoPt a, b;  // a part of one point gives a - b of zero length
};

struct Shape {
  Kind kind = SP_AREA;
  std::vector<Edge> edges;
  std::vector<GeoPt> firsts;  // first point of every part with points
  std::vector<GeoPt> ends;    // SP_LINE: end points of open parts (its boundary)
  bool empty() const { return edges.empty(); }
};

// A polygon (SP_AREA) or polyline (SP_LINE) of an image geo_parse accepted.
void shape_of_image(const GeoImage &g, Kind kind, Shape *s);
// A box as the area within its four corners (whatever their order).
void shape_of_box(const GeoBox &b, Shape *s);
void shape_of_point(const GeoPt &p, Shape *s);

// --- Primitives (spatial_seg.cpp) -------------------------------------------

// Tolerance for points of magnitude up to m.
inline double tol_of(double m) { return 1e-12 * m; }
double mag(const GeoPt &p);

// Whether c lies on segment a-b within the tolerance.
bool on_segment(const GeoPt &a, const GeoPt &b, const GeoPt &c);
// Distance from c to segment a-b.
double seg_dist(const GeoPt &a, const GeoPt &b, const GeoPt &c);

// Where two segments meet: up to four points, each with its position along
// P (tp) and along Q (tq), both in [0, 1]. Collinear overlapping segments
// meet at the ends of their overlap.
struct Meet {
  int n = 0;
  GeoPt pt[4];
  double tp[4], tq[4];
};
// True when P (p0-p1) and Q (q0-q1) share a point; fills m when given.
bool seg_meet(const GeoPt &p0, const GeoPt &p1, const GeoPt &q0, const GeoPt &q1, Meet *m);

// Crossing parity of (x, y) over the edges (true: odd, inside).
bool parity_inside(const Shape &s, const GeoPt &p);
// Location of p in s.
Loc locate(const Shape &s, const GeoPt &p);

// --- Sweep (spatial_sweep.cpp) ----------------------------------------------

// Calls visit(i, j) for every edge i of s0 and j of s1 whose x extents
// (widened by the tolerance) overlap, in sweep order; stops when visit
// returns false. Returns false when stopped.
bool sweep_pairs_fn(const Shape &s0, const Shape &s1, bool (*visit)(void *, int64_t, int64_t), void *ctx);
template <class F>
bool sweep_pairs(const Shape &s0, const Shape &s1, F &&visit) {
  return sweep_pairs_fn(
      s0, s1, [](void *c, int64_t i, int64_t j) { return (*(F *)c)(i, j); }, (void *)&visit);
}

// True when the two shapes share no point: a sweep over their segments,
// then, for an area, whether a part of the other lies inside it.
bool shapes_disjoint(const Shape &s0, const Shape &s1);

// --- Relation matrix (spatial_relate.cpp) -----------------------------------

// m[i][j]: some point lies in location i of A and location j of B
// (LOC_INT, LOC_BND, LOC_EXT). line_overlap: a stretch of positive length
// of A lies along B's segments.
struct Relation {
  bool m[3][3] = {};
  bool line_overlap = false;
  bool intersects() const { return m[0][0] || m[0][1] || m[1][0] || m[1][1]; }
  // Every point of B lies in A (boundary included).
  bool covers() const { return !m[2][0] && !m[2][1]; }
  bool covered_by() const { return !m[0][2] && !m[1][2]; }
};

Relation relate(const Shape &a, const Shape &b);

}  // namespace spatial

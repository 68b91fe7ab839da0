// Spatial operators and exact spatial tests: the bounding-box family, the
// BOX/POINT relations, the POLYGON/POLYLINE relations (tables of shapes
// inside, outside, touching, overlapping along a line, crossing at tiny
// scale), random shapes checked against an exact integer reference at
// five scales and offsets, the registry records' links and R-tree classes, NULLs,
// empty and malformed images.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/types/types_env.h"
#include "types/geo_image.h"
#include "types/spatial_ops.h"
#include "types/spatial_pred.h"

namespace {

using Ring = std::vector<GeoPt>;
using Parts = std::vector<Ring>;
using OpFn = void (*)(ZMVar *, ZMVar *);

// Layout: a 32-byte box, an 8-byte part count, then for each part 2 zero bytes, an 8-byte point
// count and 16 bytes per point. One square ring of five points takes 32 + 8 + 2 + 8 + 80 = 130
// bytes.
std::string image(const Parts &parts) {
  GeoBox b = {0, 0, 0, 0};
  bool first = true;
  for (const Ring &r : parts)
    for (const GeoPt &p : r) {
      // The first vertex seeds the box. Starting from the zero box instead would stretch the box
      // of a distant shape to the origin. Without vertices the box stays all zero.
      if (first) b = {p.x, p.y, p.x, p.y}, first = false;
      b.xmin = std::min(b.xmin, p.x), b.ymin = std::min(b.ymin, p.y);
      b.xmax = std::max(b.xmax, p.x), b.ymax = std::max(b.ymax, p.y);
    }
  std::string s((const char *)&b, sizeof b);
  int64_t n = (int64_t)parts.size();
  s.append((const char *)&n, 8);
  for (const Ring &r : parts) {
    s.append(2, '\0');
    // The counts are written as 64-bit values; after the 2 zero bytes they no longer fall on an
    // 8-byte boundary, so they are appended as raw bytes.
    int64_t k = (int64_t)r.size();
    s.append((const char *)&k, 8);
    for (const GeoPt &p : r) s.append((const char *)&p, sizeof p);
  }
  return s;
}

// Keeps the bytes beside the parsed form, so the buffer handed to geo_parse lives as long as g
// does. The relation functions called directly take g, while the operators take cells.
struct Img {
  std::string bytes;
  GeoImage g;
  explicit Img(const Parts &parts) : bytes(image(parts)) {
    EXPECT_EQ(geo_parse(bytes.data(), (uint32_t)bytes.size(), &g), GEO_OK);
  }
};

ZMVar geo_cell(const Parts &parts) {
  ZMVar c = {};
  std::string s = image(parts);
  geo_set_image(&c, s.data(), (uint32_t)s.size());
  return c;
}
ZMVar pt_cell(double x, double y) {
  ZMVar c = {};
  geo_set_point(&c, x, y);
  return c;
}
ZMVar box_cell(double a, double b, double c, double d) {
  ZMVar v = {};
  geo_set_box(&v, GeoBox{a, b, c, d});
  return v;
}

int call(OpFn f, ZMVar l, ZMVar r) {
  ZMVar args[2] = {l, r};
  ZMVar res = {};
  f(args, &res);
  EXPECT_EQ(var_len(&res), 1u);
  // An unknown answer is not a NULL cell: the cell has length 1 and carries the value -1.
  EXPECT_FALSE(var_is_null(&res));
  // Reads the low 32 bits as a signed number, giving 1 for true, 0 for false and -1 for unknown.
  // The first byte alone would show unknown as 255.
  return (int32_t)(uint32_t)res.data.u64;
}

// The ring is closed by repeating its first corner, which makes five points; the polygon shapes in
// these tests are written in the same way.
Ring sq(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

class SpatialTest : public TypesTest {};

// --- Bounding-box family and BOX/POINT relations ------------------------

TEST_F(SpatialTest, BoxFamilyAndBoxPointRelations_Table) {
  // Boxes that meet only at the corner (1, 1) intersect and are not disjoint, but don't satisfy
  // BOVERLAPS, which needs more than a shared corner. Equal boxes count as touching. WITHIN and
  // CONTAINS accept a point on the border.
  struct Case {
    const char *id;
    OpFn f;
    ZMVar l, r;
    // In the AOVERLAPS rows the point has x = 5, outside the box's 0 to 1, and only y matters: y =
    // 3 is above the box and gives 1, y = -3 below it gives 0.
    int want;
  } cases[] = {
      {"b-inter-corner", sp_b_intersects_b, box_cell(0, 0, 1, 1), box_cell(1, 1, 2, 2), 1},
      {"b-boverlaps-corner", fun_b_boverlaps_b, box_cell(0, 0, 1, 1), box_cell(1, 1, 2, 2), 0},
      {"b-overlaps-corner", fun_b_boverlaps_b, box_cell(0, 0, 1, 1), box_cell(0.5, 0.5, 2, 2), 1},
      {"b-disjoint-corner", sp_b_disjoint_b, box_cell(0, 0, 1, 1), box_cell(1, 1, 2, 2), 0},
      {"b-touch-side", sp_b_touches_b, box_cell(0, 0, 2, 2), box_cell(1, 2, 3, 4), 1},
      {"b-touch-equal", sp_b_touches_b, box_cell(0, 0, 2, 2), box_cell(0, 0, 2, 2), 1},
      {"b-touch-apart", sp_b_touches_b, box_cell(0, 0, 1, 1), box_cell(2, 0, 3, 1), 0},
      {"b-touch-p-edge", sp_b_touches_p, box_cell(0, 0, 2, 2), pt_cell(1, 2), 1},
      {"b-touch-p-in", sp_b_touches_p, box_cell(0, 0, 2, 2), pt_cell(1, 1), 0},
      {"p-within-b", sp_p_within_b, pt_cell(1, 1), box_cell(0, 0, 2, 2), 1},
      {"p-within-b-corner", sp_p_within_b, pt_cell(2, 2), box_cell(0, 0, 2, 2), 1},
      {"p-disjoint-b-out", sp_p_disjoint_b, pt_cell(5, 5), box_cell(0, 0, 1, 1), 1},
      {"p-disjoint-b-in", sp_p_disjoint_b, pt_cell(0.5, 0.5), box_cell(0, 0, 1, 1), 0},
      {"b-disjoint-p-out", sp_b_disjoint_p, box_cell(0, 0, 1, 1), pt_cell(5, 5), 1},
      {"b-disjoint-p-in", sp_b_disjoint_p, box_cell(0, 0, 1, 1), pt_cell(0.5, 0.5), 0},
      {"b-contains-p-edge", sp_b_contains_p, box_cell(0, 0, 1, 1), pt_cell(1, 0.5), 1},
      {"b-contains-b", sp_b_contains_b, box_cell(0, 0, 4, 4), box_cell(1, 1, 2, 2), 1},
      {"b-within-b", sp_b_within_b, box_cell(0, 0, 4, 4), box_cell(1, 1, 2, 2), 0},
      {"b-equals-b", sp_b_equals_b, box_cell(0, 0, 4, 4), box_cell(0, 0, 4, 4), 1},
      {"b-aovl-p", fun_b_aoverlaps_p, box_cell(0, 0, 1, 1), pt_cell(5, -3), 1},
      {"p-aovl-b-below", fun_p_aoverlaps_b, pt_cell(5, -3), box_cell(0, 0, 1, 1), 0},
      {"p-aovl-b-above", fun_p_aoverlaps_b, pt_cell(5, 3), box_cell(0, 0, 1, 1), 1},
      {"p-aovl-b-in", fun_p_aoverlaps_b, pt_cell(0.5, 0.5), box_cell(0, 0, 1, 1), 0},
      {"p-uovl-b", fun_p_uoverlaps_b, pt_cell(0.5, -1), box_cell(0, 0, 1, 1), 1},
      {"p-lovl-b", fun_p_loverlaps_b, pt_cell(-1, 0.5), box_cell(0, 0, 1, 1), 1},
      {"p-rovl-b-in", fun_p_roverlaps_b, pt_cell(0.5, 0.5), box_cell(0, 0, 1, 1), 0},
      {"p-equals-p", sp_p_equals_p, pt_cell(1, 2), pt_cell(1, 2), 1},
      {"p-bint-p", fun_p_bintersects_p, pt_cell(1, 2), pt_cell(1, 2), 1},
      {"p-inter-p-apart", sp_p_intersects_p, pt_cell(1, 2), pt_cell(1, 3), 0},
      {"b-above-b", fun_b_above_b, box_cell(0, 3, 1, 4), box_cell(0, 0, 1, 2), 1},
      {"b-under-b", fun_b_under_b, box_cell(0, 3, 1, 4), box_cell(0, 0, 1, 2), 0},
      {"b-leftof-g", fun_b_leftof_g, box_cell(0, 0, 1, 1), geo_cell({{{2, 0}, {3, 1}}}), 1},
      {"g-rightof-p", fun_g_rightof_p, geo_cell({{{2, 0}, {3, 1}}}), pt_cell(1, 9), 1},
      {"g-bcontains-g", fun_g_bcontains_g, geo_cell({sq(0, 0, 4, 4)}), geo_cell({{{1, 1}, {2, 2}}}), 1},
      {"g-bwithin-b", fun_g_bwithin_b, geo_cell({{{1, 1}, {2, 2}}}), box_cell(0, 0, 2, 2), 1},
  };
  for (auto &c : cases) EXPECT_EQ(call(c.f, c.l, c.r), c.want) << c.id;
}

// The box of an image comes from its vertices: a stored box that claims
// more is not believed (mend).
TEST_F(SpatialTest, ImageBox_ComputedFromVertices) {
  std::string s = image({sq(0, 0, 1, 1)});
  GeoBox lie = {0, 0, 100, 100};
  // Only the first 32 bytes change, so the vertices still span 0 to 1 while the stored box claims
  // 0 to 100. The point (50, 50) lies in the claim but not in the shape.
  memcpy(s.data(), &lie, sizeof lie);
  ZMVar g = {};
  geo_set_image(&g, s.data(), (uint32_t)s.size());
  EXPECT_EQ(call(fun_g_bcontains_p, g, pt_cell(50, 50)), 0);
  // A point within the real extent must still be found, which shows that the altered image is read
  // and not simply rejected.
  EXPECT_EQ(call(fun_g_bcontains_p, g, pt_cell(0.5, 0.5)), 1);
  ZMVar pn = {};
  geo_set_image(&pn, s.data(), (uint32_t)s.size());
  // The exact test has to ignore the stored box too, not only the bounding-box family.
  EXPECT_EQ(call(sp_pn_intersects_p, pn, pt_cell(50, 50)), 0);
}

TEST_F(SpatialTest, NullOperand_GivesUnknown) {
  ZMVar pn = geo_cell({sq(0, 0, 1, 1)});
  OpFn fns[] = {sp_pn_disjoint_p, sp_pn_intersects_p, sp_pn_contains_p, sp_b_disjoint_b, fun_b_above_p,
                fun_g_bintersects_g, sp_p_equals_p};
  for (OpFn f : fns) {
    EXPECT_EQ(call(f, cell_null(), cell_null()), -1);
  }
  // One NULL is enough, on either side, whatever the other operand holds.
  EXPECT_EQ(call(sp_pn_disjoint_p, pn, cell_null()), -1);
  EXPECT_EQ(call(sp_p_disjoint_pn, cell_null(), pn), -1);
  EXPECT_EQ(call(fun_g_above_b, pn, cell_null()), -1);
}

// Counts that run past the image raise 72 instead of reading beyond it.
TEST_F(SpatialTest, MalformedImage_Raises72) {
  std::string s = image({sq(0, 0, 1, 1)});
  std::string bad_count = s;
  int64_t huge = (int64_t)1 << 40;
  // Offset 42 is the point count of the first part: 32 bytes of box, 8 of part count and 2 zero
  // bytes. With 16 bytes per point, 2^40 points would need 2^44 bytes.
  memcpy(bad_count.data() + 42, &huge, 8);
  std::string bad_parts = s;
  int64_t parts = 3;
  // Offset 32 is the part count. Three are claimed and one is present, so reading the second part
  // would run past the end.
  memcpy(bad_parts.data() + 32, &parts, 8);
  // Twenty bytes end in the middle of the box, before any count.
  std::string cut = s.substr(0, 20);
  for (const std::string *img : {&bad_count, &bad_parts, &cut}) {
    ZMVar g = {};
    geo_set_image(&g, img->data(), (uint32_t)img->size());
    EXPECT_EQ(raised([&] { call(sp_pn_intersects_p, g, pt_cell(0.5, 0.5)); }), ERR_GEOM_BOUND);
    // The bounding-box family must validate the image as well, since it takes its box from the
    // vertices.
    EXPECT_EQ(raised([&] { call(fun_g_bintersects_p, g, pt_cell(0.5, 0.5)); }), ERR_GEOM_BOUND);
  }
}

// An image without vertices has no box: disjoint from everything, in no
// other relation, satisfying no bounding-box text.
TEST_F(SpatialTest, EmptyImage_DisjointOnly) {
  // The image is 40 bytes: a zero box and a part count of 0.
  ZMVar e = geo_cell({});
  ZMVar pn = geo_cell({sq(0, 0, 1, 1)});
  EXPECT_EQ(call(sp_pn_disjoint_pn, e, pn), 1);
  EXPECT_EQ(call(sp_pn_intersects_pn, e, pn), 0);
  // An empty shape doesn't even equal itself.
  EXPECT_EQ(call(sp_pn_equals_pn, e, e), 0);
  EXPECT_EQ(call(sp_pl_disjoint_pl, e, e), 1);
  EXPECT_EQ(call(fun_g_bintersects_g, e, pn), 0);
  // The stored box of this image is (0, 0, 0, 0), which would contain the point (0, 0) if it were
  // used.
  EXPECT_EQ(call(fun_g_bcontains_p, e, pt_cell(0, 0)), 0);
}

// --- Relations with POLYGON and POLYLINE --------------------------------

// Each case: operator, left, right, expected. Earlier exact tests answered
// 0 for all but three of these entry points, so POLYGON INTERSECTS POINT
// held for any point in the box and POLYGON CONTAINS POINT never.
TEST_F(SpatialTest, PolygonPolylineRelations_Table) {
  // The long side is the line x + y = 4. The point (3, 3) is in the bounding box but sums to 6 and
  // lies outside; (2, 2) is on the side; (1, 1) is inside.
  Parts tri = {{{0, 0}, {4, 0}, {0, 4}, {0, 0}}};
  Parts big = {sq(0, 0, 10, 10)};
  // The second ring cuts a hole from 3 to 7. The square below, from 4 to 6, fits in that hole, so
  // the two are disjoint although one box contains the other.
  Parts holed = {sq(0, 0, 10, 10), sq(3, 3, 7, 7)};
  Parts small = {sq(4, 4, 6, 6)};
  // Shares the whole side x = 10 with the big square: they touch, but their interiors have nothing
  // in common, so they don't overlap.
  Parts right_half = {sq(10, 0, 20, 10)};
  Parts shifted = {sq(5, 5, 15, 15)};
  // The same area as the big square with one more vertex, (5, 0), in the middle of a side.
  // Equality must go by the shape and not by the list of points.
  Parts big_extra_vertex = {{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}};
  // This line and the next cross at (1, 1), in the interior of both.
  Parts diag = {{{0, 0}, {2, 2}}};
  Parts anti = {{{0, 2}, {2, 0}}};
  // Shares the stretch from x = 1 to x = 2 with the line below it. Collinear lines overlap and
  // intersect, but they don't cross.
  Parts along = {{{1, 0}, {3, 0}}};
  Parts base = {{{0, 0}, {2, 0}}};
  // Starts at (1, 0), in the middle of the base line. An end of one line on the interior of the
  // other is a touch, not a crossing.
  Parts tee = {{{1, 0}, {1, 5}}};
  // The pair crosses at (5e-8, 5e-8). A fixed tolerance larger than such coordinates could not
  // tell these lines from a single point.
  Parts tiny1 = {{{0, 0}, {1e-7, 1e-7}}};
  Parts tiny2 = {{{0, 1e-7}, {1e-7, 0}}};
  // Enters the big square on one side and leaves it on the other, so it crosses and can be neither
  // a touch nor contained.
  Parts through = {{{-5, 5}, {15, 5}}};
  // Lies wholly in the big square, but between 3 and 7 it passes through the hole of the holed
  // one, which therefore doesn't contain it.
  Parts inside_line = {{{2, 2}, {8, 8}}};
  // Runs along the bottom side. It is contained and touches at the same time, because containment
  // accepts the boundary while touching only asks that the interior stays free.
  Parts edge_line = {{{0, 0}, {10, 0}}};
  struct Case {
    const char *id;
    OpFn f;
    ZMVar l, r;
    int want;
  } cases[] = {
      // POLYGON and POINT
      {"pn-inter-p-outside-in-box", sp_pn_intersects_p, geo_cell(tri), pt_cell(3, 3), 0},
      {"pn-inter-p-inside", sp_pn_intersects_p, geo_cell(tri), pt_cell(1, 1), 1},
      {"pn-contains-p-inside", sp_pn_contains_p, geo_cell(tri), pt_cell(1, 1), 1},
      {"pn-contains-p-edge", sp_pn_contains_p, geo_cell(tri), pt_cell(2, 2), 1},
      {"pn-contains-p-outside", sp_pn_contains_p, geo_cell(tri), pt_cell(3, 3), 0},
      {"pn-touches-p-edge", sp_pn_touches_p, geo_cell(tri), pt_cell(2, 2), 1},
      {"pn-touches-p-inside", sp_pn_touches_p, geo_cell(tri), pt_cell(1, 1), 0},
      {"pn-contains-p-hole", sp_pn_contains_p, geo_cell(holed), pt_cell(5, 5), 0},
      {"pn-disjoint-p-hole", sp_pn_disjoint_p, geo_cell(holed), pt_cell(5, 5), 1},
      {"p-within-pn", sp_p_within_pn, pt_cell(1, 1), geo_cell(tri), 1},
      {"p-touches-pn-vertex", sp_p_touches_pn, pt_cell(4, 0), geo_cell(tri), 1},
      // POLYGON and POLYGON
      {"pn-contains-pn", sp_pn_contains_pn, geo_cell(big), geo_cell(small), 1},
      {"pn-within-pn", sp_pn_within_pn, geo_cell(small), geo_cell(big), 1},
      {"pn-contains-pn-rev", sp_pn_contains_pn, geo_cell(small), geo_cell(big), 0},
      {"pn-contains-pn-hole", sp_pn_contains_pn, geo_cell(holed), geo_cell(small), 0},
      {"pn-disjoint-pn-hole", sp_pn_disjoint_pn, geo_cell(holed), geo_cell(small), 1},
      {"pn-inter-pn-nested", sp_pn_intersects_pn, geo_cell(small), geo_cell(big), 1},
      {"pn-touches-pn-side", sp_pn_touches_pn, geo_cell(big), geo_cell(right_half), 1},
      {"pn-touches-pn-nested", sp_pn_touches_pn, geo_cell(big), geo_cell(small), 0},
      {"pn-overlaps-pn", sp_pn_overlaps_pn, geo_cell(big), geo_cell(shifted), 1},
      {"pn-overlaps-pn-nested", sp_pn_overlaps_pn, geo_cell(big), geo_cell(small), 0},
      {"pn-overlaps-pn-side", sp_pn_overlaps_pn, geo_cell(big), geo_cell(right_half), 0},
      {"pn-equals-pn", sp_pn_equals_pn, geo_cell(big), geo_cell(big_extra_vertex), 1},
      {"pn-equals-pn-no", sp_pn_equals_pn, geo_cell(big), geo_cell(shifted), 0},
      // POLYGON and BOX
      {"pn-contains-b", sp_pn_contains_b, geo_cell(big), box_cell(1, 1, 2, 2), 1},
      {"pn-within-b", sp_pn_within_b, geo_cell(small), box_cell(0, 0, 10, 10), 1},
      {"pn-touches-b", sp_pn_touches_b, geo_cell(big), box_cell(10, 2, 12, 3), 1},
      {"pn-overlaps-b", sp_pn_overlaps_b, geo_cell(big), box_cell(8, 8, 12, 12), 1},
      {"b-contains-pn", sp_b_contains_pn, box_cell(-1, -1, 11, 11), geo_cell(big), 1},
      {"b-within-pn-hole", sp_b_within_pn, box_cell(4, 4, 5, 5), geo_cell(holed), 0},
      {"b-disjoint-pn-hole", sp_b_disjoint_pn, box_cell(4, 4, 5, 5), geo_cell(holed), 1},
      {"b-inter-pn-tri-box-corner", sp_b_intersects_pn, box_cell(3, 3, 4, 4), geo_cell(tri), 0},
      // POLYGON and POLYLINE
      {"pn-contains-pl", sp_pn_contains_pl, geo_cell(big), geo_cell(inside_line), 1},
      {"pn-contains-pl-edge", sp_pn_contains_pl, geo_cell(big), geo_cell(edge_line), 1},
      {"pn-contains-pl-hole", sp_pn_contains_pl, geo_cell(holed), geo_cell(inside_line), 0},
      {"pn-crosses-pl", sp_pn_crosses_pl, geo_cell(big), geo_cell(through), 1},
      {"pn-crosses-pl-inside", sp_pn_crosses_pl, geo_cell(big), geo_cell(inside_line), 0},
      {"pn-touches-pl-edge", sp_pn_touches_pl, geo_cell(big), geo_cell(edge_line), 1},
      {"pn-touches-pl-through", sp_pn_touches_pl, geo_cell(big), geo_cell(through), 0},
      {"pn-disjoint-pl-hole", sp_pn_disjoint_pl, geo_cell(holed), geo_cell({{{4, 4}, {6, 6}}}), 1},
      {"b-crosses-pl", sp_b_crosses_pl, box_cell(0, 0, 10, 10), geo_cell(through), 1},
      {"b-contains-pl", sp_b_contains_pl, box_cell(0, 0, 10, 10), geo_cell(inside_line), 1},
      {"b-touches-pl-corner", sp_b_touches_pl, box_cell(2, 2, 3, 3), geo_cell({{{3, 3}, {5, 4}}}), 1},
      {"pl-within-pn", sp_pl_within_pn, geo_cell(inside_line), geo_cell(big), 1},
      {"pl-crosses-b", sp_pl_crosses_b, geo_cell(through), box_cell(0, 0, 10, 10), 1},
      // POLYLINE and POINT
      {"pl-contains-p-mid", sp_pl_contains_p, geo_cell(base), pt_cell(1, 0), 1},
      {"pl-touches-p-end", sp_pl_touches_p, geo_cell(base), pt_cell(2, 0), 1},
      {"pl-touches-p-mid", sp_pl_touches_p, geo_cell(base), pt_cell(1, 0), 0},
      {"p-within-pl-off", sp_p_within_pl, pt_cell(1, 0.001), geo_cell(base), 0},
      {"p-inter-pl-off-in-box", sp_p_intersects_pl, pt_cell(1, 1.5), geo_cell(diag), 0},
      // POLYLINE and POLYLINE
      {"pl-inter-pl-cross", sp_pl_intersects_pl, geo_cell(diag), geo_cell(anti), 1},
      {"pl-crosses-pl", sp_pl_crosses_pl, geo_cell(diag), geo_cell(anti), 1},
      {"pl-crosses-pl-collinear", sp_pl_crosses_pl, geo_cell(base), geo_cell(along), 0},
      {"pl-inter-pl-collinear", sp_pl_intersects_pl, geo_cell(base), geo_cell(along), 1},
      {"pl-disjoint-pl-collinear-inside", sp_pl_disjoint_pl, geo_cell({{{0, 0}, {2, 0}}}),
       geo_cell({{{0, 0}, {1, 0}}}), 0},
      {"pl-overlaps-pl", sp_pl_overlaps_pl, geo_cell(base), geo_cell(along), 1},
      {"pl-overlaps-pl-cross", sp_pl_overlaps_pl, geo_cell(diag), geo_cell(anti), 0},
      {"pl-contains-pl", sp_pl_contains_pl, geo_cell(base), geo_cell({{{0.5, 0}, {1.5, 0}}}), 1},
      {"pl-within-pl", sp_pl_within_pl, geo_cell(base), geo_cell(along), 0},
      {"pl-touches-pl-tee", sp_pl_touches_pl, geo_cell(base), geo_cell(tee), 1},
      {"pl-crosses-pl-tee", sp_pl_crosses_pl, geo_cell(base), geo_cell(tee), 0},
      {"pl-equals-pl", sp_pl_equals_pl, geo_cell(base), geo_cell({{{2, 0}, {1, 0}, {0, 0}}}), 1},
      {"pl-disjoint-pl-apart", sp_pl_disjoint_pl, geo_cell(base), geo_cell({{{3, 0}, {4, 0}}}), 1},
      // Tiny crossing segments: the tolerance scales with the coordinates.
      {"pl-inter-pl-tiny", sp_pl_intersects_pl, geo_cell(tiny1), geo_cell(tiny2), 1},
      {"pl-crosses-pl-tiny", sp_pl_crosses_pl, geo_cell(tiny1), geo_cell(tiny2), 1},
  };
  for (auto &c : cases) EXPECT_EQ(call(c.f, c.l, c.r), c.want) << c.id;
}

// A line meeting another only at a point where that one folds back on
// itself: the two computed meeting points differ in their last bits, and
// the piece between them is no overlap. Scaled and shifted copies give
// the same answers.
TEST_F(SpatialTest, FoldBackMeetingPoint_NoOverlapAtAnyScale) {
  // The two lines meet at (0.45, 0.6), in the interior of the first line. The second runs there,
  // turns at (0.7, 0.5) and returns over the same piece, so the same meeting point is computed
  // twice.
  Parts a = {{{0.4, 0.7}, {0.7, 0.1}}};
  Parts b = {{{0.2, 0.7}, {0.7, 0.5}, {0.2, 0.7}}};
  // The same factor and the same shift apply to both coordinates. At scale 10 and shift 0.3 the
  // meeting point (0.45, 0.6) moves to (4.8, 6.3).
  auto moved = [](const Parts &p, double k, double dx) {
    Parts out = p;
    for (Ring &r : out)
      for (auto &pt : r) pt = {pt.x * k + dx, pt.y * k + dx};
    return out;
  };
  for (double k : {1.0, 10.0, 0.001, 3.7})
    for (double dx : {0.0, 0.3, 1e5}) {
      Parts ma = moved(a, k, dx), mb = moved(b, k, dx);
      std::string id = "scale " + std::to_string(k) + " shift " + std::to_string(dx);
      EXPECT_EQ(call(sp_pl_overlaps_pl, geo_cell(ma), geo_cell(mb)), 0) << id;
      // Both operand orders are asked, since only one of the two lines folds back and the answer
      // must not depend on its side.
      EXPECT_EQ(call(sp_pl_overlaps_pl, geo_cell(mb), geo_cell(ma)), 0) << id;
      EXPECT_EQ(call(sp_pl_crosses_pl, geo_cell(mb), geo_cell(ma)), 1) << id;
      EXPECT_EQ(call(sp_pl_crosses_pl, geo_cell(ma), geo_cell(mb)), 1) << id;
      EXPECT_EQ(call(sp_pl_intersects_pl, geo_cell(ma), geo_cell(mb)), 1) << id;
    }
}

// --- Random shapes against an exact reference ---------------------------

// Exact tests on small integer coordinates.
struct IPt {
  int64_t x, y;
};
using IRing = std::vector<IPt>;

// Twice the signed area of the triangle a, b, c: positive if c lies left of the direction a to b,
// negative if right, 0 if on the line. For (0, 0), (1, 0), (0, 1) it is 1.
int64_t orient(IPt a, IPt b, IPt c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }
bool on_seg(IPt a, IPt b, IPt c) {
  // On the line and within the span of the segment. If a equals b the first test is 0 for any c,
  // and the span shrinks to that one point, so one-point parts work without a special case.
  return orient(a, b, c) == 0 && std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) &&
         std::min(a.y, b.y) <= c.y && c.y <= std::max(a.y, b.y);
}
int sgn(int64_t v) { return (v > 0) - (v < 0); }
bool seg_x(IPt p0, IPt p1, IPt q0, IPt q1) {
  int o1 = sgn(orient(p0, p1, q0)), o2 = sgn(orient(p0, p1, q1));
  int o3 = sgn(orient(q0, q1, p0)), o4 = sgn(orient(q0, q1, p1));
  // A proper crossing: the ends of each segment lie strictly on opposite sides of the other. For
  // (0,0)-(2,2) and (0,2)-(2,0) the values are 4 and -4, then -4 and 4, so both products of signs
  // are negative.
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  // Segments that touch or lie on one line have a zero among the signs above. If they meet, an end
  // of one lies on the other, so testing the four ends covers those cases.
  return on_seg(p0, p1, q0) || on_seg(p0, p1, q1) || on_seg(q0, q1, p0) || on_seg(q0, q1, p1);
}
struct ISeg {
  IPt a, b;
};
std::vector<ISeg> segs(const std::vector<IRing> &parts) {
  std::vector<ISeg> s;
  for (const IRing &r : parts) {
    // A single point becomes a segment of zero length. The loop below makes no segment from it,
    // and the part would be lost.
    if (r.size() == 1) s.push_back({r[0], r[0]});
    // Written as i + 1 < size because the size is unsigned: size - 1 would wrap to a huge number
    // for an empty part.
    for (size_t i = 0; i + 1 < r.size(); ++i) s.push_back({r[i], r[i + 1]});
  }
  return s;
}
// 2 inside, 1 on the boundary, 0 outside (crossing parity, exact).
int in_area(const std::vector<ISeg> &edges, IPt p) {
  bool in = false;
  for (const ISeg &e : edges) {
    // The boundary is settled first, so the crossing count below never has to decide a point that
    // lies on an edge.
    if (on_seg(e.a, e.b, p)) return 1;
    IPt a = e.a, b = e.b;
    // The lower end of an edge is included and the upper end is not. A vertex level with p, where
    // the outline passes through, is thus counted once, and a horizontal edge isn't counted at
    // all.
    if ((b.y <= p.y && p.y < a.y) || (a.y <= p.y && p.y < b.y)) {
      // cx > x with cx = (a.x - b.x)(y - b.y) / (a.y - b.y) + b.x
      int64_t num = (a.x - b.x) * (p.y - b.y) + (b.x - p.x) * (a.y - b.y);
      // The division is avoided by multiplying out, which reverses the comparison when the divisor
      // is negative. In the square from 0 to 2 with p = (1, 1), the right edge from (2, 0) up to
      // (2, 2) gives num = -2 over -2 and flips the state; the left edge gives -2 over 2 and
      // doesn't. One flip means inside.
      if ((a.y - b.y > 0) ? num > 0 : num < 0) in = !in;
    }
  }
  return in ? 2 : 0;
}
// The area flags say whether a shape is a filled polygon or only its lines. The outlines are
// compared in both cases; the inside is asked only for a filled shape.
bool ref_disjoint(const std::vector<IRing> &s0, bool area0, const std::vector<IRing> &s1, bool area1) {
  auto e0 = segs(s0), e1 = segs(s1);
  // Nothing is in common with an empty shape, which agrees with the empty images tested above.
  if (e0.empty() || e1.empty()) return true;
  for (const ISeg &p : e0)
    for (const ISeg &q : e1)
      if (seg_x(p.a, p.b, q.a, q.b)) return false;
  // No outlines meet by now, so each part of the other shape lies entirely inside or entirely
  // outside and its first point is enough to decide. This finds a shape nested in the other, which
  // has no meeting edges.
  if (area1)
    for (const IRing &r : s0)
      if (!r.empty() && in_area(e1, r[0])) return false;
  // The same question the other way round, since either shape may be the outer one.
  if (area0)
    for (const IRing &r : s1)
      if (!r.empty() && in_area(e0, r[0])) return false;
  return true;
}

Parts to_parts(const std::vector<IRing> &parts, double scale, double shift) {
  Parts out;
  for (const IRing &r : parts) {
    Ring o;
    // Scaling comes before shifting, in the same expression as the one for the single point in the
    // random test, so equal integer points round to equal doubles.
    for (IPt p : r) o.push_back({p.x * scale + shift, p.y * scale + shift});
    out.push_back(o);
  }
  return out;
}

TEST_F(SpatialTest, RandomShapes_MatchExactReference) {
  // The seed is fixed and the standard defines the sequence of mt19937, so each run draws the same
  // shapes. Values are reduced with % because the results of the library's distributions may
  // differ between implementations.
  std::mt19937 rng(19);
  // Only seven values for each coordinate, so shared vertices, collinear edges and repeated points
  // turn up often.
  auto coord = [&] { return (int64_t)(rng() % 7); };
  auto ring = [&](bool closed) {
    IRing r;
    int n = 2 + (int)(rng() % 4);
    // Braced lists are evaluated from left to right, so x is drawn before y whichever compiler is
    // used.
    for (int i = 0; i < n; ++i) r.push_back({coord(), coord()});
    // A closed ring repeats its first point: 2 to 5 drawn points become 3 to 6.
    if (closed) r.push_back(r[0]);
    return r;
  };
  // Pairs of scale and shift. A large shift next to a small scale, such as 0.1 and 1e6, costs
  // digits in the coordinates, and 1e-30 makes any fixed tolerance useless. The expected answers
  // are the same for all five.
  const double scales[][2] = {{1, 0}, {1e-7, 0}, {1e-30, 0}, {0.1, 1e6}, {1e5, 12345}};
  int mismatches = 0;
  for (int iter = 0; iter < 300; ++iter) {
    std::vector<IRing> a = {ring(true)}, l = {ring(false)}, a2 = {ring(true)};
    if (rng() % 4 == 0) l.push_back({{coord(), coord()}});  // a one-point part
    IPt p = {coord(), coord()};
    bool d_al = ref_disjoint(a, true, l, false), d_aa = ref_disjoint(a, true, a2, true);
    // The second polygon's ring is taken here as a plain line, so the area flag is false and lying
    // inside it doesn't count.
    bool d_ll = ref_disjoint(l, false, {a2[0]}, false);
    int p_in = in_area(segs(a), p);
    // The point is handed over as a line of one part with one point, which reuses the exact
    // segment test.
    bool p_on_l = !ref_disjoint(l, false, {{p}}, false);
    for (auto &sc : scales) {
      Img ga(to_parts(a, sc[0], sc[1])), gl(to_parts(l, sc[0], sc[1])), ga2(to_parts(a2, sc[0], sc[1]));
      Img gl2(to_parts({a2[0]}, sc[0], sc[1]));
      GeoPt gp = {p.x * sc[0] + sc[1], p.y * sc[0] + sc[1]};
      int got[] = {disjoint_al(ga.g, gl.g), disjoint_aa(ga.g, ga2.g), disjoint_ll(gl.g, gl2.g),
                   contain_ap(ga.g, gp), touch_ap(ga.g, gp), disjoint_ap(ga.g, gp), disjoint_lp(gl.g, gp),
                   contain_lp(gl.g, gp)};
      // The entries follow the order of got, and k in a failure message is the place in both
      // lists. The three answers of in_area split up here: 1 or 2 is contained, 1 is touching, 0
      // is disjoint.
      int want[] = {d_al, d_aa, d_ll, p_in > 0, p_in == 1, p_in == 0, !p_on_l, p_on_l};
      for (size_t k = 0; k < std::size(got); ++k) {
        // The counter moves only on a difference, since && skips its right side otherwise. The
        // first nine differences are printed and the rest only counted, so a broken predicate
        // doesn't flood the output.
        if (got[k] != want[k] && ++mismatches < 10)
          ADD_FAILURE() << "iter " << iter << " scale " << sc[0] << " check " << k;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// --- Registry records ----------------------------------------------------

TEST_F(SpatialTest, OperatorRecords_LinksAndClasses) {
  // A range test on the type ids: it relies on the spatial types having neighbouring numbers from
  // TID_GEOM to TID_POLYGON.
  auto is_geo = [](TType *t) { return t && t->type_id >= TID_GEOM && t->type_id <= TID_POLYGON; };
  // Each direction and its OVERLAPS form share one class, for example LEFTOF and LOVERLAPS in 1.
  // DISJOINT has 0 and the remaining texts have 5.
  auto cls = [](const std::string &t) {
    if (t == "DISJOINT") return 0;
    if (t == "LEFTOF" || t == "LOVERLAPS") return 1;
    if (t == "RIGHTOF" || t == "ROVERLAPS") return 2;
    if (t == "ABOVE" || t == "AOVERLAPS") return 3;
    if (t == "UNDER" || t == "UOVERLAPS") return 4;
    return 5;
  };
  int n = 0;
  for (Operator *op : buildin_ops) {
    if (!op || !is_geo(op->left) || !is_geo(op->right)) continue;
    ++n;
    std::string t = op->text;
    EXPECT_EQ(op->rtree_class, cls(t)) << t;
    EXPECT_EQ(op->func == nullptr, false);
    EXPECT_NE(op->left->type_id, TID_POLYLINE) << t;  // POLYLINE-left records are links only
    if (t == "DISJOINT") {
      // The links are asserted before use, since a missing one would be dereferenced on the next
      // line.
      ASSERT_TRUE(op->negated) << t;
      EXPECT_STREQ(op->negated->text, "INTERSECTS");
      ASSERT_TRUE(op->swapped);
      EXPECT_EQ(op->swapped->left, op->right);
      // The linked record must be callable as well, even where it is one that a lookup by types
      // doesn't return.
      EXPECT_EQ(op->swapped->func != nullptr, true);
    }
    if (t == "CONTAINS") {
      ASSERT_TRUE(op->swapped) << op->left->type_id << "," << op->right->type_id;
      EXPECT_STREQ(op->swapped->text, "WITHIN");
      // The commutator has the operand types exchanged: POLYGON CONTAINS POINT leads to POINT
      // WITHIN POLYGON.
      EXPECT_EQ(op->swapped->left, op->right);
    }
    if (t == "ABOVE") {
      ASSERT_TRUE(op->negated);
      EXPECT_STREQ(op->negated->text, "UOVERLAPS");
      // The negation keeps the operand order, while the commutator below exchanges it, although
      // both carry the text UOVERLAPS.
      EXPECT_EQ(op->negated->left, op->left);
      // The two conditions leave out records that aren't expected to have a commutator. BOX with
      // BOX fails the first one, GEOMETRY with BOX passes it and fails the second, and BOX with
      // POINT passes both and is checked.
      if (op->left->type_id != TID_BOX || op->right->type_id == TID_POINT ||
          op->right->type_id == TID_GEOM) {
        if (op->left->type_id != TID_GEOM || op->right->type_id != TID_BOX) {
          ASSERT_TRUE(op->swapped);
          EXPECT_STREQ(op->swapped->text, "UOVERLAPS");
          EXPECT_EQ(op->swapped->left, op->right);
        }
      }
    }
  }
  // The exact number also guards the loop itself: if the filter matched nothing, none of the
  // checks above would run.
  EXPECT_EQ(n, 156);
  // Records of (BOX, BOX) and (GEOMETRY, BOX) carry no commutator.
  TType *box = get_type_by_id(TID_BOX), *geo = get_type_by_id(TID_GEOM);
  EXPECT_EQ(get_operator("ABOVE", box, box)->swapped, nullptr);
  EXPECT_EQ(get_operator("ABOVE", geo, box)->swapped, nullptr);
  Operator *lo = get_operator("LOVERLAPS", box, geo);
  ASSERT_TRUE(lo && lo->swapped);
  EXPECT_STREQ(lo->swapped->text, "ROVERLAPS");
  EXPECT_EQ(lo->swapped->left, geo);
  // The commutator has another text than the record itself: OVERLAPS on two boxes leads to
  // BOVERLAPS.
  EXPECT_STREQ(get_operator("OVERLAPS", box, box)->swapped->text, "BOVERLAPS");
  TType *pt = get_type_by_id(TID_POINT);
  EXPECT_EQ(get_operator("BINTERSECTS", pt, pt)->swapped->right, geo);
}

}  // namespace

// The bounding-box operators of the spatial types (ABOVE .. BOVERLAPS
// between BOX, POINT and GEOMETRY) and the relations between BOX and POINT
// (DISJOINT, INTERSECTS, CONTAINS, WITHIN, TOUCHES, EQUALS), all on box
// forms: a BOX its four fields by position, a POINT (x, y, x, y), a
// GEOMETRY the box of its vertices (spatial_ops.h). A GEOMETRY without
// vertices has no box and satisfies no bounding-box text.
#include "types/geo_image.h"
#include "types/spatial_ops.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

// These select the comparison in bbox_op at compile time. The first four ask for a strict gap
// along one axis, the next four compare one pair of sides on one axis, and the last four test both
// axes.
enum BText { ABOVE, UNDER, LEFTOF, RIGHTOF, AOVERLAPS, UOVERLAPS, LOVERLAPS, ROVERLAPS,
             BCONTAINS, BWITHIN, BINTERSECTS, BOVERLAPS };

// Both operands are looked at through var_deref, so a reference to a NULL counts as NULL too. The
// operands lie side by side, the right one at args + 1.
bool any_null(ZMVar *args) { return var_is_null(var_deref(args)) || var_is_null(var_deref(args + 1)); }

// LT and RT tell geo_box_form how to read each operand. Nothing here checks them against the
// cells, so a function made from this template must be bound to operands of just those types.
template <int32_t LT, int32_t RT, BText T>
void bbox_op(ZMVar *args, ZMVar *res) {
  if (any_null(args)) return var_set_unknown(res);
  GeoBox a, b;
  // Once both operands are in box form, one set of comparisons serves every pair of types; a POINT
  // is simply a box whose low and high sides coincide.
  int ka = geo_box_form(args, LT, &a), kb = geo_box_form(args + 1, RT, &b);
  // A negative form means there is no box. The answer is then false rather than unknown, which is
  // kept for NULL operands, and neither a nor b is read.
  if (ka < 0 || kb < 0) return var_set_bool(res, 0);
  // A POINT on the left compares with the far side of a box on the right.
  constexpr bool far = LT == TID_POINT && RT != TID_POINT;
  bool v = false;
  switch (T) {
    // Strict, so boxes that share an edge are not above one another: a low side of 10 against a
    // high side of 10 gives false.
    case ABOVE: v = a.ymin > b.ymax; break;
    case UNDER: v = b.ymin > a.ymax; break;
    case LEFTOF: v = b.xmin > a.xmax; break;
    case RIGHTOF: v = a.xmin > b.xmax; break;
    // Despite the text, no overlap is tested: between two boxes only the low sides count, so y
    // 50..60 against 0..10 is true. With far set, a point at y = 5 against a box 0..10 gives 5 >=
    // 10, false, where the low side would have given true.
    case AOVERLAPS: v = far ? a.ymin >= b.ymax : a.ymin >= b.ymin; break;
    // With far set this mirrors the box-first form: POINT UOVERLAPS BOX asks box.ymin >= point.y,
    // just what BOX AOVERLAPS POINT asks. The other three of this group pair up the same way, so a
    // change to one side of a pair must be made to its mirror.
    case UOVERLAPS: v = far ? b.ymin >= a.ymin : b.ymax >= a.ymax; break;
    case LOVERLAPS: v = far ? b.xmin >= a.xmin : b.xmax >= a.xmax; break;
    case ROVERLAPS: v = far ? a.xmin >= b.xmax : a.xmin >= b.xmin; break;
    // Sides may coincide, so a box contains itself and any point on its border. BWITHIN is the
    // same test with a and b exchanged.
    case BCONTAINS:
      v = a.xmin <= b.xmin && a.ymin <= b.ymin && b.xmax <= a.xmax && b.ymax <= a.ymax;
      break;
    case BWITHIN:
      v = b.xmin <= a.xmin && b.ymin <= a.ymin && a.xmax <= b.xmax && a.ymax <= b.ymax;
      break;
    // Closed intervals on both axes: x 0..10 and 10..20 meet at 10, so a shared edge or corner is
    // enough.
    case BINTERSECTS:
      v = b.xmax >= a.xmin && b.xmin <= a.xmax && b.ymax >= a.ymin && b.ymin <= a.ymax;
      break;
    // The strict form of BINTERSECTS: boxes that share only an edge or a corner do not overlap. A
    // box of no width can still pass inside another, as 5 > 0 and 5 < 10, but not against an equal
    // one, as 5 > 5 fails.
    case BOVERLAPS:
      v = b.xmax > a.xmin && b.xmin < a.xmax && b.ymax > a.ymin && b.ymin < a.ymax;
      break;
  }
  var_set_bool(res, v ? 1 : 0);
}

enum RText { R_DISJOINT, R_INTERSECTS, R_CONTAINS, R_WITHIN, R_TOUCHES, R_EQUALS };

// The exact relations for BOX and POINT pairs. Unlike bbox_op there is no far-side rule, so the
// operand types matter only for reading the boxes.
template <int32_t LT, int32_t RT, RText T>
void box_point_rel(ZMVar *args, ZMVar *res) {
  if (any_null(args)) return var_set_unknown(res);
  GeoBox a, b;
  // The results are not tested because the BP list below uses only BOX and POINT, and only a
  // GEOMETRY can lack a box. A GEOMETRY pair added here would need the check that bbox_op makes.
  geo_box_form(args, LT, &a);
  geo_box_form(args + 1, RT, &b);
  // The same closed test as BINTERSECTS. DISJOINT is its exact negation, so for operands that are
  // not NULL just one of DISJOINT and INTERSECTS is true.
  bool meet = b.xmax >= a.xmin && b.xmin <= a.xmax && b.ymax >= a.ymin && b.ymin <= a.ymax;
  bool v = false;
  switch (T) {
    case R_DISJOINT: v = !meet; break;
    case R_INTERSECTS: v = meet; break;
    case R_CONTAINS:
      v = a.xmin <= b.xmin && a.ymin <= b.ymin && b.xmax <= a.xmax && b.ymax <= a.ymax;
      break;
    case R_WITHIN:
      v = b.xmin <= a.xmin && b.ymin <= a.ymin && a.xmax <= b.xmax && a.ymax <= b.ymax;
      break;
    // Coordinates are compared exactly, with no tolerance. Interiors are not looked at, so a box
    // inside another that shares part of a side also touches it, and equal boxes touch.
    case R_TOUCHES: {
      // A side of one on a side line of the other, within its extent.
      bool x_side = b.xmin == a.xmin || b.xmin == a.xmax || b.xmax == a.xmin || b.xmax == a.xmax;
      bool y_side = b.ymin == a.ymin || b.ymin == a.ymax || b.ymax == a.ymin || b.ymax == a.ymax;
      // A shared side line is not enough; the extents along it must meet as well. For a =
      // (0,0,10,10), b = (10,5,20,15) touches, since x = 10 is shared and y 5..15 meets 0..10; b =
      // (10,11,20,15) does not, since 11 <= 10 fails.
      v = (x_side && b.ymax >= a.ymin && b.ymin <= a.ymax) ||
          (y_side && b.xmax >= a.xmin && b.xmin <= a.xmax);
      break;
    }
    case R_EQUALS:
      v = a.xmin == b.xmin && a.ymin == b.ymin && a.xmax == b.xmax && a.ymax == b.ymax;
      break;
  }
  var_set_bool(res, v ? 1 : 0);
}

}  // namespace

// Each use defines one function with external linkage. The letters in its name give the left and
// right operand types (b BOX, p POINT, g GEOMETRY) and must agree with the type ids passed, as the
// macro does not tie them together.
#define BB(f, lt, rt, text) \
  void f(ZMVar *args, ZMVar *res) { bbox_op<lt, rt, text>(args, res); }
// Not every combination is listed: BCONTAINS has no form with a POINT on the left, BWITHIN none
// with a POINT on the right, and BOVERLAPS none with a POINT on either side.
BB(fun_b_above_b, TID_BOX, TID_BOX, ABOVE)
BB(fun_b_under_b, TID_BOX, TID_BOX, UNDER)
BB(fun_b_leftof_b, TID_BOX, TID_BOX, LEFTOF)
BB(fun_b_rightof_b, TID_BOX, TID_BOX, RIGHTOF)
BB(fun_b_aoverlaps_b, TID_BOX, TID_BOX, AOVERLAPS)
BB(fun_b_uoverlaps_b, TID_BOX, TID_BOX, UOVERLAPS)
BB(fun_b_loverlaps_b, TID_BOX, TID_BOX, LOVERLAPS)
BB(fun_b_roverlaps_b, TID_BOX, TID_BOX, ROVERLAPS)
BB(fun_b_bcontains_b, TID_BOX, TID_BOX, BCONTAINS)
BB(fun_b_bwithin_b, TID_BOX, TID_BOX, BWITHIN)
BB(fun_b_bintersects_b, TID_BOX, TID_BOX, BINTERSECTS)
BB(fun_b_boverlaps_b, TID_BOX, TID_BOX, BOVERLAPS)
BB(fun_b_above_p, TID_BOX, TID_POINT, ABOVE)
BB(fun_b_under_p, TID_BOX, TID_POINT, UNDER)
BB(fun_b_leftof_p, TID_BOX, TID_POINT, LEFTOF)
BB(fun_b_rightof_p, TID_BOX, TID_POINT, RIGHTOF)
BB(fun_b_aoverlaps_p, TID_BOX, TID_POINT, AOVERLAPS)
BB(fun_b_uoverlaps_p, TID_BOX, TID_POINT, UOVERLAPS)
BB(fun_b_loverlaps_p, TID_BOX, TID_POINT, LOVERLAPS)
BB(fun_b_roverlaps_p, TID_BOX, TID_POINT, ROVERLAPS)
BB(fun_b_bcontains_p, TID_BOX, TID_POINT, BCONTAINS)
BB(fun_b_bintersects_p, TID_BOX, TID_POINT, BINTERSECTS)
BB(fun_b_above_g, TID_BOX, TID_GEOM, ABOVE)
BB(fun_b_under_g, TID_BOX, TID_GEOM, UNDER)
BB(fun_b_leftof_g, TID_BOX, TID_GEOM, LEFTOF)
BB(fun_b_rightof_g, TID_BOX, TID_GEOM, RIGHTOF)
BB(fun_b_aoverlaps_g, TID_BOX, TID_GEOM, AOVERLAPS)
BB(fun_b_uoverlaps_g, TID_BOX, TID_GEOM, UOVERLAPS)
BB(fun_b_loverlaps_g, TID_BOX, TID_GEOM, LOVERLAPS)
BB(fun_b_roverlaps_g, TID_BOX, TID_GEOM, ROVERLAPS)
BB(fun_b_bcontains_g, TID_BOX, TID_GEOM, BCONTAINS)
BB(fun_b_bwithin_g, TID_BOX, TID_GEOM, BWITHIN)
BB(fun_b_bintersects_g, TID_BOX, TID_GEOM, BINTERSECTS)
BB(fun_b_boverlaps_g, TID_BOX, TID_GEOM, BOVERLAPS)
BB(fun_p_above_p, TID_POINT, TID_POINT, ABOVE)
BB(fun_p_under_p, TID_POINT, TID_POINT, UNDER)
BB(fun_p_leftof_p, TID_POINT, TID_POINT, LEFTOF)
BB(fun_p_rightof_p, TID_POINT, TID_POINT, RIGHTOF)
BB(fun_p_aoverlaps_p, TID_POINT, TID_POINT, AOVERLAPS)
BB(fun_p_uoverlaps_p, TID_POINT, TID_POINT, UOVERLAPS)
BB(fun_p_loverlaps_p, TID_POINT, TID_POINT, LOVERLAPS)
BB(fun_p_roverlaps_p, TID_POINT, TID_POINT, ROVERLAPS)
BB(fun_p_bintersects_p, TID_POINT, TID_POINT, BINTERSECTS)
BB(fun_p_above_b, TID_POINT, TID_BOX, ABOVE)
BB(fun_p_under_b, TID_POINT, TID_BOX, UNDER)
BB(fun_p_leftof_b, TID_POINT, TID_BOX, LEFTOF)
BB(fun_p_rightof_b, TID_POINT, TID_BOX, RIGHTOF)
BB(fun_p_aoverlaps_b, TID_POINT, TID_BOX, AOVERLAPS)
BB(fun_p_uoverlaps_b, TID_POINT, TID_BOX, UOVERLAPS)
BB(fun_p_loverlaps_b, TID_POINT, TID_BOX, LOVERLAPS)
BB(fun_p_roverlaps_b, TID_POINT, TID_BOX, ROVERLAPS)
BB(fun_p_bwithin_b, TID_POINT, TID_BOX, BWITHIN)
BB(fun_p_bintersects_b, TID_POINT, TID_BOX, BINTERSECTS)
BB(fun_p_above_g, TID_POINT, TID_GEOM, ABOVE)
BB(fun_p_under_g, TID_POINT, TID_GEOM, UNDER)
BB(fun_p_leftof_g, TID_POINT, TID_GEOM, LEFTOF)
BB(fun_p_rightof_g, TID_POINT, TID_GEOM, RIGHTOF)
BB(fun_p_aoverlaps_g, TID_POINT, TID_GEOM, AOVERLAPS)
BB(fun_p_uoverlaps_g, TID_POINT, TID_GEOM, UOVERLAPS)
BB(fun_p_loverlaps_g, TID_POINT, TID_GEOM, LOVERLAPS)
BB(fun_p_roverlaps_g, TID_POINT, TID_GEOM, ROVERLAPS)
BB(fun_p_bwithin_g, TID_POINT, TID_GEOM, BWITHIN)
BB(fun_p_bintersects_g, TID_POINT, TID_GEOM, BINTERSECTS)
BB(fun_g_above_g, TID_GEOM, TID_GEOM, ABOVE)
BB(fun_g_under_g, TID_GEOM, TID_GEOM, UNDER)
BB(fun_g_leftof_g, TID_GEOM, TID_GEOM, LEFTOF)
BB(fun_g_rightof_g, TID_GEOM, TID_GEOM, RIGHTOF)
BB(fun_g_aoverlaps_g, TID_GEOM, TID_GEOM, AOVERLAPS)
BB(fun_g_uoverlaps_g, TID_GEOM, TID_GEOM, UOVERLAPS)
BB(fun_g_loverlaps_g, TID_GEOM, TID_GEOM, LOVERLAPS)
BB(fun_g_roverlaps_g, TID_GEOM, TID_GEOM, ROVERLAPS)
BB(fun_g_bcontains_g, TID_GEOM, TID_GEOM, BCONTAINS)
BB(fun_g_bwithin_g, TID_GEOM, TID_GEOM, BWITHIN)
BB(fun_g_bintersects_g, TID_GEOM, TID_GEOM, BINTERSECTS)
BB(fun_g_boverlaps_g, TID_GEOM, TID_GEOM, BOVERLAPS)
BB(fun_g_above_b, TID_GEOM, TID_BOX, ABOVE)
BB(fun_g_under_b, TID_GEOM, TID_BOX, UNDER)
BB(fun_g_leftof_b, TID_GEOM, TID_BOX, LEFTOF)
BB(fun_g_rightof_b, TID_GEOM, TID_BOX, RIGHTOF)
BB(fun_g_aoverlaps_b, TID_GEOM, TID_BOX, AOVERLAPS)
BB(fun_g_uoverlaps_b, TID_GEOM, TID_BOX, UOVERLAPS)
BB(fun_g_loverlaps_b, TID_GEOM, TID_BOX, LOVERLAPS)
BB(fun_g_roverlaps_b, TID_GEOM, TID_BOX, ROVERLAPS)
BB(fun_g_bcontains_b, TID_GEOM, TID_BOX, BCONTAINS)
BB(fun_g_bwithin_b, TID_GEOM, TID_BOX, BWITHIN)
BB(fun_g_bintersects_b, TID_GEOM, TID_BOX, BINTERSECTS)
BB(fun_g_boverlaps_b, TID_GEOM, TID_BOX, BOVERLAPS)
BB(fun_g_above_p, TID_GEOM, TID_POINT, ABOVE)
BB(fun_g_under_p, TID_GEOM, TID_POINT, UNDER)
BB(fun_g_leftof_p, TID_GEOM, TID_POINT, LEFTOF)
BB(fun_g_rightof_p, TID_GEOM, TID_POINT, RIGHTOF)
BB(fun_g_aoverlaps_p, TID_GEOM, TID_POINT, AOVERLAPS)
BB(fun_g_uoverlaps_p, TID_GEOM, TID_POINT, UOVERLAPS)
BB(fun_g_loverlaps_p, TID_GEOM, TID_POINT, LOVERLAPS)
BB(fun_g_roverlaps_p, TID_GEOM, TID_POINT, ROVERLAPS)
BB(fun_g_bcontains_p, TID_GEOM, TID_POINT, BCONTAINS)
BB(fun_g_bintersects_p, TID_GEOM, TID_POINT, BINTERSECTS)
#undef BB

#define BP(f, lt, rt, text) \
  void f(ZMVar *args, ZMVar *res) { box_point_rel<lt, rt, text>(args, res); }
BP(sp_b_disjoint_b, TID_BOX, TID_BOX, R_DISJOINT)
BP(sp_b_intersects_b, TID_BOX, TID_BOX, R_INTERSECTS)
BP(sp_b_contains_b, TID_BOX, TID_BOX, R_CONTAINS)
BP(sp_b_within_b, TID_BOX, TID_BOX, R_WITHIN)
BP(sp_b_touches_b, TID_BOX, TID_BOX, R_TOUCHES)
BP(sp_b_equals_b, TID_BOX, TID_BOX, R_EQUALS)
BP(sp_b_disjoint_p, TID_BOX, TID_POINT, R_DISJOINT)
BP(sp_b_intersects_p, TID_BOX, TID_POINT, R_INTERSECTS)
BP(sp_b_contains_p, TID_BOX, TID_POINT, R_CONTAINS)
BP(sp_b_touches_p, TID_BOX, TID_POINT, R_TOUCHES)
BP(sp_p_disjoint_p, TID_POINT, TID_POINT, R_DISJOINT)
BP(sp_p_intersects_p, TID_POINT, TID_POINT, R_INTERSECTS)
BP(sp_p_equals_p, TID_POINT, TID_POINT, R_EQUALS)
BP(sp_p_disjoint_b, TID_POINT, TID_BOX, R_DISJOINT)
BP(sp_p_intersects_b, TID_POINT, TID_BOX, R_INTERSECTS)
BP(sp_p_within_b, TID_POINT, TID_BOX, R_WITHIN)
BP(sp_p_touches_b, TID_POINT, TID_BOX, R_TOUCHES)
#undef BP

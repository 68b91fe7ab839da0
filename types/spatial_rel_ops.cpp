// The relations in which a POLYGON or POLYLINE takes part (spatial_ops.h):
// a prefilter on the two box forms (the box of an image is computed from
// its vertices), then the exact test of spatial_pred.h. DISJOINT gives the
// test's answer, INTERSECTS its opposite, every other text its answer;
// when the prefilter fails DISJOINT is true and every other text false.
// An image without vertices passes no prefilter.
#include <new>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "types/geo_image.h"
#include "types/spatial_ops.h"
#include "types/spatial_pred.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

// Evaluates one operator call in fixed steps: null check, reading both operands into this common
// form, comparing their boxes, then running the exact test if the boxes meet. The REL lines at the
// end generate the operators, each supplying its two type ids, the way its answer is to be read
// and the test to call. All of them run through rel(), so a change there affects every operator
// generated here. Nothing outlives the call except the result written to res.
struct Opnd {
  GeoBox box;     // BOX: its fields; POINT: (x, y, x, y); image: its vertices' box
  GeoPt pt;       // POINT
  GeoImage img;   // POLYGON, POLYLINE
  // False only for an image without vertices, whose box must not take part in the comparison. The
  // fields above are filled by type, so a test may read pt only for a POINT operand and img only
  // for an image.
  bool has_box;
};

// Goes by the type id from the operator's REL line and does not look at the cell to find its type.
// Any id other than BOX or POINT is read as an image; polygon and polyline are treated alike here
// and told apart later by the test that is called.
void read_opnd(ZMVar *v, int32_t tid, Opnd *o) {
  v = var_deref(v);
  o->has_box = true;
  if (tid == TID_BOX) {
    geo_box_of(v, &o->box);
  } else if (tid == TID_POINT) {
    geo_point_of(v, &o->pt);
    // A box with both corners on the point lets rel() use the same four comparisons for every
    // type. The point (3,4) gives 3..3 by 4..4, which meets a box 0..5 by 0..5.
    o->box = {o->pt.x, o->pt.y, o->pt.x, o->pt.y};
  } else {
    geo_get(v, &o->img);
    o->box = o->img.box;
    o->has_box = o->img.npoints > 0;
  }
}

// Says how rel() turns a test's result into the operator's answer. INTER is paired with a disjoint
// test and inverts it; DISJ is the one value that yields true when the boxes are apart.
enum Text { DISJ, INTER, OTHER };

using Test = int (*)(const Opnd &l, const Opnd &r);

// Shared body of the operators. The type ids must agree with the fields that test reads from l and
// r, since nothing here checks the match.
void rel(ZMVar *args, ZMVar *res, int32_t lt, int32_t rt, Text text, Test test) {
  // Must come before read_opnd, so that no value is taken from a null cell. One null is enough,
  // and then the other operand is not read either.
  if (var_is_null(var_deref(args)) || var_is_null(var_deref(args + 1))) return var_set_unknown(res);
  Opnd l, r;
  read_opnd(args, lt, &l);
  read_opnd(args + 1, rt, &r);
  const GeoBox &a = l.box, &b = r.box;
  // The comparisons include equality, because boxes that only share an edge can still hold shapes
  // that touch: 0..1 and 1..2 pass with 1 >= 1. A NaN limit makes its comparison false, so the
  // prefilter fails.
  bool pass = l.has_box && r.has_box && b.xmax >= a.xmin && a.xmax >= b.xmin &&
              b.ymax >= a.ymin && a.ymax >= b.ymin;
  // Every relation except DISJOINT needs a common point, so boxes that are apart settle the answer
  // without building shapes. For x ranges 0..1 and 5..6, 1 >= 5 fails: DISJOINT gives 1,
  // INTERSECTS 0.
  if (!pass) return var_set_bool(res, text == DISJ ? 1 : 0);
  int t;
  try {
    t = test(l, r);
  } catch (const std::bad_alloc &) {
    // By the time this handler runs, unwinding has already freed the vectors of the shapes. t has
    // no value on this path, so the code below relies on this call not returning.
    raise_mem_err(ERR_MEM_ALLOC);
  }
  // The tests return 1 or 0, so the negation is again a proper boolean: a disjoint test that gives
  // 0 makes INTERSECTS 1.
  var_set_bool(res, text == INTER ? !t : t);
}

}  // namespace

// The call text is pasted into a lambda and has to name its operands l and r. The lambda captures
// nothing, which is what lets it convert to the plain function pointer Test. The tests fix their
// own argument order, such as area before line, so operators with the operands the other way round
// swap them in the call: sp_pl_within_pn passes contain_al(r.img, l.img), asking whether the
// polygon on the right contains the polyline on the left.
#define REL(f, lt, rt, text, call) \
  void f(ZMVar *args, ZMVar *res) { \
    rel(args, res, lt, rt, text, [](const Opnd &l, const Opnd &r) { return call; }); \
  }

// BOX, POLYGON
REL(sp_b_disjoint_pn, TID_BOX, TID_POLYGON, DISJ, disjoint_ab(r.img, l.box))
REL(sp_b_intersects_pn, TID_BOX, TID_POLYGON, INTER, disjoint_ab(r.img, l.box))
REL(sp_b_contains_pn, TID_BOX, TID_POLYGON, OTHER, contain_ba(l.box, r.img))
REL(sp_b_within_pn, TID_BOX, TID_POLYGON, OTHER, contain_ab(r.img, l.box))
REL(sp_b_touches_pn, TID_BOX, TID_POLYGON, OTHER, touch_ab(r.img, l.box))
REL(sp_b_overlaps_pn, TID_BOX, TID_POLYGON, OTHER, overlap_ab(r.img, l.box))
// BOX, POLYLINE
REL(sp_b_disjoint_pl, TID_BOX, TID_POLYLINE, DISJ, disjoint_bl(l.box, r.img))
REL(sp_b_intersects_pl, TID_BOX, TID_POLYLINE, INTER, disjoint_bl(l.box, r.img))
REL(sp_b_contains_pl, TID_BOX, TID_POLYLINE, OTHER, contain_bl(l.box, r.img))
REL(sp_b_touches_pl, TID_BOX, TID_POLYLINE, OTHER, touch_bl(l.box, r.img))
REL(sp_b_crosses_pl, TID_BOX, TID_POLYLINE, OTHER, cross_bl(l.box, r.img))
// POINT, POLYGON
REL(sp_p_disjoint_pn, TID_POINT, TID_POLYGON, DISJ, disjoint_ap(r.img, l.pt))
REL(sp_p_intersects_pn, TID_POINT, TID_POLYGON, INTER, disjoint_ap(r.img, l.pt))
REL(sp_p_within_pn, TID_POINT, TID_POLYGON, OTHER, contain_ap(r.img, l.pt))
REL(sp_p_touches_pn, TID_POINT, TID_POLYGON, OTHER, touch_ap(r.img, l.pt))
// POINT, POLYLINE
REL(sp_p_disjoint_pl, TID_POINT, TID_POLYLINE, DISJ, disjoint_lp(r.img, l.pt))
REL(sp_p_intersects_pl, TID_POINT, TID_POLYLINE, INTER, disjoint_lp(r.img, l.pt))
REL(sp_p_within_pl, TID_POINT, TID_POLYLINE, OTHER, contain_lp(r.img, l.pt))
REL(sp_p_touches_pl, TID_POINT, TID_POLYLINE, OTHER, touch_lp(r.img, l.pt))
// POLYGON, POLYGON
REL(sp_pn_disjoint_pn, TID_POLYGON, TID_POLYGON, DISJ, disjoint_aa(l.img, r.img))
REL(sp_pn_intersects_pn, TID_POLYGON, TID_POLYGON, INTER, disjoint_aa(l.img, r.img))
REL(sp_pn_contains_pn, TID_POLYGON, TID_POLYGON, OTHER, contain_aa(l.img, r.img))
REL(sp_pn_within_pn, TID_POLYGON, TID_POLYGON, OTHER, contain_aa(r.img, l.img))
REL(sp_pn_touches_pn, TID_POLYGON, TID_POLYGON, OTHER, touch_aa(l.img, r.img))
REL(sp_pn_equals_pn, TID_POLYGON, TID_POLYGON, OTHER, equal_aa(l.img, r.img))
REL(sp_pn_overlaps_pn, TID_POLYGON, TID_POLYGON, OTHER, overlap_aa(l.img, r.img))
// POLYGON, POLYLINE
REL(sp_pn_disjoint_pl, TID_POLYGON, TID_POLYLINE, DISJ, disjoint_al(l.img, r.img))
REL(sp_pn_intersects_pl, TID_POLYGON, TID_POLYLINE, INTER, disjoint_al(l.img, r.img))
REL(sp_pn_contains_pl, TID_POLYGON, TID_POLYLINE, OTHER, contain_al(l.img, r.img))
REL(sp_pn_touches_pl, TID_POLYGON, TID_POLYLINE, OTHER, touch_al(l.img, r.img))
REL(sp_pn_crosses_pl, TID_POLYGON, TID_POLYLINE, OTHER, cross_al(l.img, r.img))
// POLYGON, BOX
REL(sp_pn_disjoint_b, TID_POLYGON, TID_BOX, DISJ, disjoint_ab(l.img, r.box))
REL(sp_pn_intersects_b, TID_POLYGON, TID_BOX, INTER, disjoint_ab(l.img, r.box))
REL(sp_pn_contains_b, TID_POLYGON, TID_BOX, OTHER, contain_ab(l.img, r.box))
REL(sp_pn_within_b, TID_POLYGON, TID_BOX, OTHER, contain_ba(r.box, l.img))
REL(sp_pn_touches_b, TID_POLYGON, TID_BOX, OTHER, touch_ab(l.img, r.box))
REL(sp_pn_overlaps_b, TID_POLYGON, TID_BOX, OTHER, overlap_ab(l.img, r.box))
// POLYGON, POINT
REL(sp_pn_disjoint_p, TID_POLYGON, TID_POINT, DISJ, disjoint_ap(l.img, r.pt))
REL(sp_pn_intersects_p, TID_POLYGON, TID_POINT, INTER, disjoint_ap(l.img, r.pt))
REL(sp_pn_contains_p, TID_POLYGON, TID_POINT, OTHER, contain_ap(l.img, r.pt))
REL(sp_pn_touches_p, TID_POLYGON, TID_POINT, OTHER, touch_ap(l.img, r.pt))
// POLYLINE, POLYLINE (reached through the links of other records)
REL(sp_pl_disjoint_pl, TID_POLYLINE, TID_POLYLINE, DISJ, disjoint_ll(l.img, r.img))
REL(sp_pl_intersects_pl, TID_POLYLINE, TID_POLYLINE, INTER, disjoint_ll(l.img, r.img))
REL(sp_pl_contains_pl, TID_POLYLINE, TID_POLYLINE, OTHER, contain_ll(l.img, r.img))
REL(sp_pl_within_pl, TID_POLYLINE, TID_POLYLINE, OTHER, contain_ll(r.img, l.img))
REL(sp_pl_touches_pl, TID_POLYLINE, TID_POLYLINE, OTHER, touch_ll(l.img, r.img))
REL(sp_pl_equals_pl, TID_POLYLINE, TID_POLYLINE, OTHER, equal_ll(l.img, r.img))
REL(sp_pl_overlaps_pl, TID_POLYLINE, TID_POLYLINE, OTHER, overlap_ll(l.img, r.img))
REL(sp_pl_crosses_pl, TID_POLYLINE, TID_POLYLINE, OTHER, cross_ll(l.img, r.img))
// POLYLINE, POLYGON
REL(sp_pl_disjoint_pn, TID_POLYLINE, TID_POLYGON, DISJ, disjoint_al(r.img, l.img))
REL(sp_pl_intersects_pn, TID_POLYLINE, TID_POLYGON, INTER, disjoint_al(r.img, l.img))
REL(sp_pl_within_pn, TID_POLYLINE, TID_POLYGON, OTHER, contain_al(r.img, l.img))
REL(sp_pl_touches_pn, TID_POLYLINE, TID_POLYGON, OTHER, touch_al(r.img, l.img))
REL(sp_pl_crosses_pn, TID_POLYLINE, TID_POLYGON, OTHER, cross_al(r.img, l.img))
// POLYLINE, BOX
REL(sp_pl_disjoint_b, TID_POLYLINE, TID_BOX, DISJ, disjoint_bl(r.box, l.img))
REL(sp_pl_intersects_b, TID_POLYLINE, TID_BOX, INTER, disjoint_bl(r.box, l.img))
REL(sp_pl_within_b, TID_POLYLINE, TID_BOX, OTHER, contain_bl(r.box, l.img))
REL(sp_pl_touches_b, TID_POLYLINE, TID_BOX, OTHER, touch_bl(r.box, l.img))
REL(sp_pl_crosses_b, TID_POLYLINE, TID_BOX, OTHER, cross_bl(r.box, l.img))
// POLYLINE, POINT
REL(sp_pl_disjoint_p, TID_POLYLINE, TID_POINT, DISJ, disjoint_lp(l.img, r.pt))
REL(sp_pl_intersects_p, TID_POLYLINE, TID_POINT, INTER, disjoint_lp(l.img, r.pt))
REL(sp_pl_contains_p, TID_POLYLINE, TID_POINT, OTHER, contain_lp(l.img, r.pt))
REL(sp_pl_touches_p, TID_POLYLINE, TID_POINT, OTHER, touch_lp(l.img, r.pt))
#undef REL

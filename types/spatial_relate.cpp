// The relation matrix of two shapes (spatial_geom.h): which locations of A
// (interior, boundary, exterior) share points with which locations of B.
//
// Every segment of each shape is cut where the other shape's segments meet
// it; along each piece the location in the other shape cannot change, so
// the pieces' midpoints, the cut points and the vertices sample every
// point and line feature. When both shapes are areas, the faces between
// their boundaries are sampled by a point just off each side of every
// piece, closer than any other segment, so the face sampled is the one
// next to the piece.
#include <algorithm>
#include <cmath>

#include "types/spatial_geom.h"

namespace spatial {

namespace {

struct Cut {
  double t;
  GeoPt pt;
};

struct Sampler {
  const Shape &s;   // the shape whose segments are walked
  const Shape &o;   // the other shape
  bool s_is_a;
  Relation *r;

  void record(Loc ls, Loc lo) {
    if (s_is_a)
      r->m[ls][lo] = true;
    else
      r->m[lo][ls] = true;
  }

  // Location in s of a point on its own segments.
  Loc own(const GeoPt &p) const {
    if (s.kind == SP_AREA) return LOC_BND;
    if (s.kind == SP_POINT) return LOC_INT;
    for (const GeoPt &e : s.ends)
      if (e.x == p.x && e.y == p.y) return LOC_BND;
    return LOC_INT;
  }

  // Distance from p to the nearest segment of either shape that p does
  // not lie on.
  double clearance(const GeoPt &p) const {
    double d = INFINITY;
    for (const Shape *sh : {&s, &o})
      for (const Edge &e : sh->edges)
        if (!on_segment(e.a, e.b, p)) d = std::min(d, seg_dist(e.a, e.b, p));
    return d;
  }

  void faces(const GeoPt &u, const GeoPt &v, const GeoPt &mid) {
    double len = std::hypot(v.x - u.x, v.y - u.y);
    double off = 0.5 * std::min(clearance(mid), len);
    if (!std::isfinite(off) || !(off > 4 * tol_of(mag(mid)))) return;
    double nx = -(v.y - u.y) / len * off, ny = (v.x - u.x) / len * off;
    for (int sign : {1, -1}) {
      GeoPt p{mid.x + sign * nx, mid.y + sign * ny};
      record(locate(s, p), locate(o, p));
    }
  }

  void walk(const std::vector<std::vector<Cut>> &cuts) {
    bool areas = s.kind == SP_AREA && o.kind == SP_AREA;
    std::vector<Cut> pts;
    for (size_t i = 0; i < s.edges.size(); ++i) {
      const Edge &e = s.edges[i];
      record(own(e.a), locate(o, e.a));
      record(own(e.b), locate(o, e.b));
      if (e.a.x == e.b.x && e.a.y == e.b.y) continue;
      pts.assign(cuts[i].begin(), cuts[i].end());
      pts.push_back({0, e.a});
      pts.push_back({1, e.b});
      std::sort(pts.begin(), pts.end(), [](const Cut &x, const Cut &y) { return x.t < y.t; });
      for (size_t k = 0; k < pts.size(); ++k) {
        const GeoPt &u = pts[k].pt;
        if (k > 0 && k + 1 < pts.size()) record(own(u), locate(o, u));
        if (k + 1 == pts.size()) break;
        const GeoPt &v = pts[k + 1].pt;
        // Cut points closer than the tolerance are one point computed twice
        // (a line folding back meets a segment at the same point twice):
        // the piece between them is no stretch of its own.
        if (std::hypot(v.x - u.x, v.y - u.y) <= tol_of(std::max(mag(u), mag(v)))) continue;
        GeoPt mid{(u.x + v.x) / 2, (u.y + v.y) / 2};
        Loc lo = locate(o, mid);
        record(s.kind == SP_AREA ? LOC_BND : LOC_INT, lo);
        if (s_is_a && ((o.kind == SP_LINE && lo != LOC_EXT) || (o.kind == SP_AREA && lo == LOC_BND)))
          r->line_overlap = true;
        if (areas) faces(u, v, mid);
      }
    }
  }
};

}  // namespace

Relation relate(const Shape &a, const Shape &b) {
  Relation r;
  std::vector<std::vector<Cut>> ca(a.edges.size()), cb(b.edges.size());
  sweep_pairs(a, b, [&](int64_t i, int64_t j) {
    const Edge &p = a.edges[i], &q = b.edges[j];
    Meet m;
    if (seg_meet(p.a, p.b, q.a, q.b, &m)) {
      for (int k = 0; k < m.n; ++k) {
        ca[i].push_back({m.tp[k], m.pt[k]});
        cb[j].push_back({m.tq[k], m.pt[k]});
      }
    }
    return true;
  });
  Sampler{a, b, true, &r}.walk(ca);
  Sampler{b, a, false, &r}.walk(cb);
  return r;
}

}  // namespace spatial

// Working shapes and the segment primitives of the spatial predicates
// (spatial_geom.h): building shapes from images, boxes and points, the
// point-on-segment and segment-meeting tests with the relative tolerance,
// crossing parity and the location of a point in a shape.
#include <algorithm>
#include <cmath>

#include "types/spatial_geom.h"

namespace spatial {

namespace {

inline bool valid(const GeoPt &p) { return !std::isnan(p.x) && !std::isnan(p.y); }

inline double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// Position of the point of a-b nearest to c, as a fraction in [0, 1].
double proj(const GeoPt &a, const GeoPt &b, const GeoPt &c) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double l2 = dx * dx + dy * dy;
  if (!(l2 > 0)) return 0;
  double t = ((c.x - a.x) * dx + (c.y - a.y) * dy) / l2;
  return t < 0 ? 0 : (t > 1 ? 1 : t);
}

inline GeoPt at(const GeoPt &a, const GeoPt &b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

// Sign of a cross product whose base vector has length base_len: 0 when
// the point is within tol of the base line.
inline int side(double c, double base_len, double tol) {
  if (!(base_len > 0)) return 0;
  double lim = tol * base_len;
  return c > lim ? 1 : (c < -lim ? -1 : 0);
}

void add_edge(Shape *s, const GeoPt &a, const GeoPt &b) {
  if (valid(a) && valid(b)) s->edges.push_back({a, b});
}

}  // namespace

double mag(const GeoPt &p) {
  double m = std::max(std::fabs(p.x), std::fabs(p.y));
  return std::isfinite(m) ? m : 0;
}

void shape_of_image(const GeoImage &g, Kind kind, Shape *s) {
  s->kind = kind;
  s->edges.reserve((size_t)g.npoints);
  const char *at_part = geo_first_part(g);
  for (int64_t i = 0; i < g.nparts; ++i) {
    GeoPart part;
    at_part = geo_next_part(at_part, &part);
    if (part.n <= 0) continue;
    GeoPt prev = geo_vertex(part, 0);
    bool have_first = false;
    if (valid(prev)) s->firsts.push_back(prev), have_first = true;
    if (part.n == 1) {
      add_edge(s, prev, prev);
      continue;
    }
    for (int64_t k = 1; k < part.n; ++k) {
      GeoPt cur = geo_vertex(part, k);
      add_edge(s, prev, cur);
      if (!have_first && valid(cur)) s->firsts.push_back(cur), have_first = true;
      prev = cur;
    }
    GeoPt first = geo_vertex(part, 0);
    if (kind == SP_LINE && valid(first) && valid(prev) && (first.x != prev.x || first.y != prev.y)) {
      s->ends.push_back(first);
      s->ends.push_back(prev);
    }
  }
}

void shape_of_box(const GeoBox &b, Shape *s) {
  s->kind = SP_AREA;
  GeoPt c0{b.xmin, b.ymin}, c1{b.xmax, b.ymin}, c2{b.xmax, b.ymax}, c3{b.xmin, b.ymax};
  add_edge(s, c0, c1);
  add_edge(s, c1, c2);
  add_edge(s, c2, c3);
  add_edge(s, c3, c0);
  if (valid(c0)) s->firsts.push_back(c0);
}

void shape_of_point(const GeoPt &p, Shape *s) {
  s->kind = SP_POINT;
  add_edge(s, p, p);
  if (valid(p)) s->firsts.push_back(p);
}

bool on_segment(const GeoPt &a, const GeoPt &b, const GeoPt &c) {
  double tol = tol_of(std::max({mag(a), mag(b), mag(c)}));
  GeoPt q = at(a, b, proj(a, b, c));
  return std::fabs(c.x - q.x) <= tol && std::fabs(c.y - q.y) <= tol;
}

double seg_dist(const GeoPt &a, const GeoPt &b, const GeoPt &c) {
  GeoPt q = at(a, b, proj(a, b, c));
  return std::hypot(c.x - q.x, c.y - q.y);
}

bool seg_meet(const GeoPt &p0, const GeoPt &p1, const GeoPt &q0, const GeoPt &q1, Meet *m) {
  double tol = tol_of(std::max({mag(p0), mag(p1), mag(q0), mag(q1)}));
  double dpx = p1.x - p0.x, dpy = p1.y - p0.y, dqx = q1.x - q0.x, dqy = q1.y - q0.y;
  double lp = std::hypot(dpx, dpy), lq = std::hypot(dqx, dqy);
  double c1 = cross(dpx, dpy, q0.x - p0.x, q0.y - p0.y);
  double c2 = cross(dpx, dpy, q1.x - p0.x, q1.y - p0.y);
  double c3 = cross(dqx, dqy, p0.x - q0.x, p0.y - q0.y);
  double c4 = cross(dqx, dqy, p1.x - q0.x, p1.y - q0.y);
  int s1 = side(c1, lp, tol), s2 = side(c2, lp, tol);
  int s3 = side(c3, lq, tol), s4 = side(c4, lq, tol);
  if (s1 * s2 < 0 && s3 * s4 < 0) {
    // A proper crossing, away from every end point.
    if (m) {
      double t = c3 / (c3 - c4), u = c1 / (c1 - c2);
      m->pt[m->n] = at(p0, p1, t);
      m->tp[m->n] = t;
      m->tq[m->n] = u;
      ++m->n;
    }
    return true;
  }
  if (s1 * s2 > 0 || s3 * s4 > 0) return false;
  // Touching or collinear: the segments meet at end points of one lying on
  // the other (for an overlap, the ends of the overlap).
  bool hit = false;
  const GeoPt *qs[2] = {&q0, &q1};
  for (int k = 0; k < 2; ++k) {
    if (!on_segment(p0, p1, *qs[k])) continue;
    if (!m) return true;
    hit = true;
    m->pt[m->n] = *qs[k];
    m->tp[m->n] = proj(p0, p1, *qs[k]);
    m->tq[m->n] = k;
    ++m->n;
  }
  const GeoPt *ps[2] = {&p0, &p1};
  for (int k = 0; k < 2; ++k) {
    if (!on_segment(q0, q1, *ps[k])) continue;
    if (!m) return true;
    hit = true;
    m->pt[m->n] = *ps[k];
    m->tp[m->n] = k;
    m->tq[m->n] = proj(q0, q1, *ps[k]);
    ++m->n;
  }
  return hit;
}

bool parity_inside(const Shape &s, const GeoPt &p) {
  bool inside = false;
  for (const Edge &e : s.edges) {
    const GeoPt &a = e.a, &b = e.b;
    if ((b.y <= p.y && p.y < a.y) || (a.y <= p.y && p.y < b.y)) {
      double cx = (a.x - b.x) * (p.y - b.y) / (a.y - b.y) + b.x;
      if (cx > p.x) inside = !inside;
    }
  }
  return inside;
}

Loc locate(const Shape &s, const GeoPt &p) {
  if (!valid(p)) return LOC_EXT;
  for (const Edge &e : s.edges) {
    if (!on_segment(e.a, e.b, p)) continue;
    if (s.kind == SP_AREA) return LOC_BND;
    if (s.kind == SP_LINE) {
      for (const GeoPt &end : s.ends) {
        double tol = tol_of(std::max(mag(end), mag(p)));
        if (std::fabs(end.x - p.x) <= tol && std::fabs(end.y - p.y) <= tol) return LOC_BND;
      }
    }
    return LOC_INT;
  }
  if (s.kind == SP_AREA && parity_inside(s, p)) return LOC_INT;
  return LOC_EXT;
}

}  // namespace spatial

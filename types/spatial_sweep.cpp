// The sweep over the segments of two shapes (spatial_geom.h): events at
// both ends of every segment, sorted once by x, then y, begin before end,
// then shape; a begin event meets every active segment of the other shape.
// Segments of the same shape are never paired. shapes_disjoint adds the
// containment test for shapes that do not meet along their segments.
#include <algorithm>
#include <cmath>

#include "types/spatial_geom.h"

namespace spatial {

namespace {

struct Event {
  double x, y;
  int32_t kind;   // 0 begin, 1 end
  int32_t shape;  // 0 or 1
  int64_t edge;
};

bool event_less(const Event &a, const Event &b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.shape < b.shape;
}

// A segment begins at its end smaller by x, then y. The events are moved
// out by the tolerance, so segments that only touch within it still
// overlap in the sweep.
void add_events(const Shape &s, int32_t shape, std::vector<Event> *ev) {
  for (size_t i = 0; i < s.edges.size(); ++i) {
    const Edge &e = s.edges[i];
    const GeoPt *lo = &e.a, *hi = &e.b;
    if (e.a.x > e.b.x || (e.a.x == e.b.x && e.a.y >= e.b.y)) std::swap(lo, hi);
    double tol = tol_of(std::max(mag(e.a), mag(e.b)));
    ev->push_back({lo->x - tol, lo->y, 0, shape, (int64_t)i});
    ev->push_back({hi->x + tol, hi->y, 1, shape, (int64_t)i});
  }
}

}  // namespace

bool sweep_pairs_fn(const Shape &s0, const Shape &s1, bool (*visit)(void *, int64_t, int64_t), void *ctx) {
  std::vector<Event> ev;
  ev.reserve(2 * (s0.edges.size() + s1.edges.size()));
  add_events(s0, 0, &ev);
  add_events(s1, 1, &ev);
  std::sort(ev.begin(), ev.end(), event_less);
  // Active edges per shape, with each edge's slot for removal by swap.
  std::vector<int64_t> active[2];
  std::vector<int64_t> slot[2] = {std::vector<int64_t>(s0.edges.size(), -1),
                                  std::vector<int64_t>(s1.edges.size(), -1)};
  for (const Event &e : ev) {
    int k = e.shape;
    if (e.kind == 0) {
      for (int64_t j : active[1 - k]) {
        bool go = k == 0 ? visit(ctx, e.edge, j) : visit(ctx, j, e.edge);
        if (!go) return false;
      }
      slot[k][e.edge] = (int64_t)active[k].size();
      active[k].push_back(e.edge);
    } else {
      int64_t at = slot[k][e.edge];
      if (at < 0) continue;
      int64_t last = active[k].back();
      active[k][at] = last;
      slot[k][last] = at;
      active[k].pop_back();
      slot[k][e.edge] = -1;
    }
  }
  return true;
}

bool shapes_disjoint(const Shape &s0, const Shape &s1) {
  if (s0.empty() || s1.empty()) return true;
  bool apart = sweep_pairs(s0, s1, [&](int64_t i, int64_t j) {
    const Edge &p = s0.edges[i], &q = s1.edges[j];
    return !seg_meet(p.a, p.b, q.a, q.b, nullptr);
  });
  if (!apart) return false;
  // No segments meet: each part lies wholly inside an area or wholly out.
  if (s1.kind == SP_AREA)
    for (const GeoPt &p : s0.firsts)
      if (locate(s1, p) != LOC_EXT) return false;
  if (s0.kind == SP_AREA)
    for (const GeoPt &p : s1.firsts)
      if (locate(s0, p) != LOC_EXT) return false;
  return true;
}

}  // namespace spatial

// R-tree search keys to query rectangles (rt_key.h).
#include "exec/scan/rt_key.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "types/geo_image.h"
#include "types/zm_var.h"

namespace {

Rect *rk_alloc(int n) { return n > 0 ? (Rect *)mc_alloc(curr_mem(), (uint32_t)(sizeof(Rect) * (size_t)n)) : nullptr; }
void rk_free(Rect *l) {
  if (l) mc_free(mc_owner(l), l);
}

// Edges count as inside, so equal rectangles contain each other and rects_union drops exact
// repeats.
bool rk_contains(const Rect &a, const Rect &b) { return a.x1 <= b.x1 && a.y1 <= b.y1 && a.x2 >= b.x2 && a.y2 >= b.y2; }

// The value rectangle of a spatial cell; false for NULL.
bool rk_value_rect(ZMVar *v, Rect *r) {
  if (var_is_null(v)) return false;
  const char *bytes = nullptr;
  uint32_t len = 0;
  if (v->len & VF_OBJECT) {
    int got = geo_cell_bytes(v, &bytes, &len);
    // An object cell without bytes is treated like NULL, while a negative answer raises an error.
    if (got == 0) return false;
    if (got < 0) zm_raise(ERROR, 245);
  } else {
    bytes = var_ptr(v);
    len = var_len(v);
  }
  if (len == 16) {
    double p[2];
    memcpy(p, bytes, 16);
    *r = {p[0], p[1], p[0], p[1]};
    return true;
  }
  if (len < 32) zm_raise(ERROR, 72);
  memcpy(r, bytes, 32);
  return true;
}

}  // namespace

// For v = (2, 3, 5, 7), type 1 gives (L, L, 5, H) and type 2 gives (2, L, H, H).
Rect rkey_leaf_rect(int type, const Rect &v) {
  const double L = RKEY_LOW, H = RKEY_HIGH;
  switch (type) {
    case 1: return {L, L, v.x2, H};
    case 2: return {v.x1, L, H, H};
    case 3: return {L, L, H, v.y2};
    case 4: return {L, v.y1, H, H};
    case 5: return v;
    default: return {0, 0, 0, 0};
  }
}

// The caller owns the list left in *out. Child lists are handed to a combining routine that frees
// them, so they must not be used afterwards.
int compute_scan_key(const RKey *k, Rect **out, char *frame) {
  *out = nullptr;
  if (!k) return 0;
  // Only the left child decides. A missing right child counts as an empty list: a union then gives
  // the left list, an intersection nothing.
  if (k->left) {
    Rect *l = nullptr, *r = nullptr;
    int nl = compute_scan_key(k->left, &l, frame);
    int nr = 0;
    try {
      nr = compute_scan_key(k->right, &r, frame);
    } catch (...) {
      // The left list is not yet owned by a combining routine, so it is freed here when evaluating
      // the right side raises.
      rk_free(l);
      throw;
    }
    return k->type == 5 ? rects_inter(nl, l, nr, r, out) : rects_union(nl, l, nr, r, out);
  }
  ZMVar v{};
  compute_expr(k->expr, &v, frame);
  Rect vr;
  // NULL gives an empty list, which a union ignores and which empties an intersection.
  if (!rk_value_rect(&v, &vr)) return 0;
  *out = rk_alloc(1);
  (*out)[0] = rkey_leaf_rect(k->type, vr);
  return 1;
}

int rects_union(int n1, Rect *l1, int n2, Rect *l2, Rect **out) {
  if (n1 == 0 || n2 == 0) {
    // The empty side's storage goes; the other is the result.
    if (n1 == 0) {
      // Also taken when both sides are empty; the result is then l2 with a count of 0.
      rk_free(l1);
      *out = l2;
      return n2;
    }
    rk_free(l2);
    *out = l1;
    return n1;
  }
  Rect *r = rk_alloc(n1 + n2);
  memcpy(r, l1, sizeof(Rect) * (size_t)n1);
  int n = n1;
  for (int j = 0; j < n2; ++j) {
    bool held = false;
    // Tests only against the first list, so rectangles of the second may still overlap one
    // another. Positions found twice are removed later by collect_rowpos.
    for (int i = 0; i < n1 && !held; ++i) held = rk_contains(l1[i], l2[j]);
    if (!held) r[n++] = l2[j];
  }
  rk_free(l1);
  rk_free(l2);
  *out = r;
  return n;
}

int rects_inter(int n1, Rect *l1, int n2, Rect *l2, Rect **out) {
  *out = nullptr;
  int n = 0;
  if (n1 > 0 && n2 > 0) {
    // Sized for the worst case, where every pair meets: 2 and 3 rectangles give up to 6.
    Rect *r = rk_alloc(n1 * n2);
    for (int i = 0; i < n1; ++i)
      for (int j = 0; j < n2; ++j) {
        Rect c = rect_common(l1[i], l2[j]);
        // The comparison is strict, so contact survives: (0,0,2,2) and (2,0,4,2) give the line
        // (2,0,2,2).
        if (c.x1 > c.x2 || c.y1 > c.y2) continue;
        r[n++] = c;
      }
    // An empty result keeps *out null, so the unused array is freed here.
    if (n == 0)
      rk_free(r);
    else
      *out = r;
  }
  rk_free(l1);
  rk_free(l2);
  return n;
}

// The checked geometry-image reader and the spatial cells (geo_image.h):
// geo_parse, image bytes of a cell, POINT/BOX/geometry result cells, the
// box form of an operand and the client-parameter reader.
#include "types/geo_image.h"

#include <bit>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "types/lob_type.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

[[noreturn]] void raise_bad_image() {
  zm_raise(ERROR, ERR_GEOM_BOUND);
  __builtin_unreachable();
}

void set_doubles(ZMVar *r, const double *d, uint32_t n) {
  geo_drop_object(r);
  char *b = var_reserve(r, n * 8);
  memcpy(b, d, n * 8);
  var_set_buf_len(r, n * 8);
}

double be_double(const char *p) {
  uint64_t u;
  memcpy(&u, p, 8);
  if constexpr (std::endian::native == std::endian::little) u = __builtin_bswap64(u);
  double d;
  memcpy(&d, &u, 8);
  return d;
}

}  // namespace

// A result cell that owned an object lets it go before taking a plain
// value: the setters keep VF_OBJECT, and the object would leak or be read
// as the new value.
void geo_drop_object(ZMVar *r) {
  if (r->cap & CF_OWNS_OBJECT) {
    auto *d = (GeoLob *)r->data.ptr;
    if (d && (d->kind & GEO_LOB_KIND_MASK) == GEO_LOB_OWNED) {
      if (d->bytes) mc_free(mc_owner(d->bytes), (void *)d->bytes);
      mc_free(mc_owner(d), d);
    } else {
      // Not one of ours: the cell's generic release (the procedural
      // runtime frees its objects) also drops the own buffer.
      var_release(r);
    }
    r->cap &= ~CF_OWNS_OBJECT;
  }
  r->len &= ~VF_OBJECT;
  r->data.u64 = 0;
}

GeoStatus geo_parse(const char *img, uint32_t len, GeoImage *g) {
  *g = GeoImage{};
  if (!img || len < GEO_HEAD_LEN) return GEO_SHORT;
  g->img = img;
  g->len = len;
  memcpy(&g->stored, img, sizeof g->stored);
  int64_t count;
  memcpy(&count, img + GEO_BOX_LEN, 8);
  uint64_t parts = count > 0 ? (uint64_t)count : 0;
  uint64_t rest = len - GEO_HEAD_LEN;
  // Every part takes at least its header: a count beyond that is a lie.
  if (parts > rest / GEO_PART_HEAD) return GEO_BAD_PARTS;
  const char *at = img + GEO_HEAD_LEN;
  GeoBox box = {0, 0, 0, 0};
  int64_t npoints = 0;
  for (uint64_t i = 0; i < parts; ++i) {
    if (rest < GEO_PART_HEAD) return GEO_BAD_PARTS;
    int64_t n;
    memcpy(&n, at + 2, 8);
    if (n < 0) return GEO_BAD_COUNT;
    rest -= GEO_PART_HEAD;
    if ((uint64_t)n > rest / GEO_PT_LEN) return GEO_BAD_PARTS;
    const char *pt = at + GEO_PART_HEAD;
    for (int64_t k = 0; k < n; ++k, pt += GEO_PT_LEN) {
      GeoPt v;
      memcpy(&v, pt, sizeof v);
      if (npoints++ == 0) {
        box = {v.x, v.y, v.x, v.y};
        continue;
      }
      if (v.x < box.xmin) box.xmin = v.x;
      if (v.x > box.xmax) box.xmax = v.x;
      if (v.y < box.ymin) box.ymin = v.y;
      if (v.y > box.ymax) box.ymax = v.y;
    }
    rest -= (uint64_t)n * GEO_PT_LEN;
    at = pt;
  }
  if (rest != 0) return GEO_TRAILING;
  g->box = box;
  g->nparts = (int64_t)parts;
  g->npoints = npoints;
  return GEO_OK;
}

int geo_cell_bytes(ZMVar *v, const char **img, uint32_t *len) {
  v = var_deref(v);
  if (var_is_null(v)) return 0;
  if (!(v->len & VF_OBJECT)) {
    *img = var_ptr(v);
    *len = var_len(v);
    return 1;
  }
  const auto *d = (const GeoLob *)v->data.ptr;
  if (!d) return -1;
  switch (d->kind & GEO_LOB_KIND_MASK) {
    case GEO_LOB_PTR:
    case GEO_LOB_OWNED:
      if (!d->bytes && d->len) return -1;
      *img = d->bytes;
      *len = d->len;
      return 1;
    case GEO_LOB_INLINE:
      *img = (const char *)d + 8;
      *len = d->len;
      return 1;
    default:
      return -1;
  }
}

bool geo_get(ZMVar *v, GeoImage *g) {
  const char *img = nullptr;
  uint32_t len = 0;
  int got = geo_cell_bytes(v, &img, &len);
  if (got == 0) return false;
  if (got < 0) {
    const auto *d = (const GeoLob *)var_deref(v)->data.ptr;
    // A stored large object is read into the cell first.
    if (!d || (d->kind & GEO_LOB_KIND_MASK) != GEO_LOB_STORED || !LobDPtr(v)) raise_bad_image();
    if (geo_cell_bytes(v, &img, &len) <= 0) raise_bad_image();
  }
  if (geo_parse(img, len, g) != GEO_OK) raise_bad_image();
  return true;
}

void geo_set_image(ZMVar *res, const void *img, uint32_t len) {
  MemCtx *mem = curr_mem();
  auto *d = (GeoLob *)mc_alloc(mem, sizeof(GeoLob));
  char *bytes = (char *)mc_alloc(mem, len ? len : 1);
  if (len) memcpy(bytes, img, len);
  d->kind = GEO_LOB_OWNED;
  d->len = len;
  d->bytes = bytes;
  geo_drop_object(res);
  res->data.ptr = d;
  res->cap |= CF_OWNS_OBJECT;
  res->len = (res->len & VF_REF) | VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 16u;
}

bool geo_point_of(const ZMVar *v, GeoPt *p) {
  if (var_is_null(v)) return false;
  if (var_len(v) < sizeof *p) raise_bad_image();
  memcpy(p, var_ptr(v), sizeof *p);
  return true;
}

bool geo_box_of(const ZMVar *v, GeoBox *b) {
  if (var_is_null(v)) return false;
  if (var_len(v) < sizeof *b) raise_bad_image();
  memcpy(b, var_ptr(v), sizeof *b);
  return true;
}

void geo_set_point(ZMVar *res, double x, double y) {
  const double d[2] = {x, y};
  set_doubles(res, d, 2);
}

void geo_set_box(ZMVar *res, const GeoBox &b) {
  const double d[4] = {b.xmin, b.ymin, b.xmax, b.ymax};
  set_doubles(res, d, 4);
}

int geo_box_form(ZMVar *v, int32_t tid, GeoBox *b) {
  v = var_deref(v);
  if (tid == TID_BOX) return geo_box_of(v, b) ? 1 : 0;
  if (tid == TID_POINT) {
    GeoPt p;
    if (!geo_point_of(v, &p)) return 0;
    *b = {p.x, p.y, p.x, p.y};
    return 1;
  }
  GeoImage g;
  if (!geo_get(v, &g)) return 0;
  if (g.npoints == 0) return -1;
  *b = g.box;
  return 1;
}

void geo_param_in(int32_t tid, const char *in, uint32_t len, ZMVar *out) {
  double d[4];
  switch (tid) {
    case TID_POINT:
    case TID_BOX: {
      uint32_t n = tid == TID_POINT ? 2 : 4;
      if (len != n * 8) raise_bad_image();
      for (uint32_t i = 0; i < n; ++i) d[i] = be_double(in + 8 * i);
      set_doubles(out, d, n);
      return;
    }
    case TID_GEOM:
    case TID_POLYLINE:
    case TID_POLYGON: {
      if (len < GEO_HEAD_LEN) raise_bad_image();
      // The image is parsed in its native form, so the box is turned
      // around in a copy first; the copy then becomes the value.
      MemCtx *mem = curr_mem();
      char *img = (char *)mc_alloc(mem, len);
      memcpy(img, in, len);
      for (uint32_t i = 0; i < 4; ++i) d[i] = be_double(in + 8 * i);
      memcpy(img, d, sizeof d);
      GeoImage g;
      if (geo_parse(img, len, &g) != GEO_OK) {
        mc_free(mem, img);
        raise_bad_image();
      }
      geo_set_image(out, img, len);
      mc_free(mem, img);
      return;
    }
    default:
      raise_bad_image();
  }
}

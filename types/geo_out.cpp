// Client output of POINT, BOX and the geometry types (geo_type.h): the
// 4-byte big-endian length, then the leading doubles big-endian (both of a
// POINT, all four of a BOX, the box of an image) and the rest of an image
// as stored. NULL sends the length 0 alone.
#include <bit>
#include <cstring>

#include "base/err.h"
#include "types/geo_image.h"
#include "types/geo_type.h"
#include "types/sess_io.h"
#include "types/zm_var.h"

namespace {

void to_be(const char *in, char *out, int ndoubles) {
  for (int i = 0; i < ndoubles; ++i) {
    uint64_t u;
    memcpy(&u, in + 8 * i, 8);
    if constexpr (std::endian::native == std::endian::little) u = __builtin_bswap64(u);
    memcpy(out + 8 * i, &u, 8);
  }
}

int send_doubles(ZMVar *v, DBC *sess, int n) {
  v = var_deref(v);
  if (var_is_null(v)) return NetSendI4(sess, 0);
  if (var_len(v) < (uint32_t)n * 8) zm_raise(ERROR, ERR_GEOM_BOUND);
  char be[32];
  to_be(var_ptr(v), be, n);
  return sess_send_value(sess, be, n * 8);
}

}  // namespace

int point_output(ZMVar *v, DBC *sess) { return send_doubles(v, sess, 2); }
int box_output(ZMVar *v, DBC *sess) { return send_doubles(v, sess, 4); }

// The image is sent as it is beyond its box: no count is read here. An
// image too short to hold a box raises error 72.
int geometry_output(ZMVar *v, DBC *sess) {
  const char *img = nullptr;
  uint32_t len = 0;
  int got = geo_cell_bytes(v, &img, &len);
  if (got == 0) return NetSendI4(sess, 0);
  if (got < 0) {
    GeoImage g;
    geo_get(v, &g);  // raises the reason
  }
  if (len < GEO_BOX_LEN) zm_raise(ERROR, ERR_GEOM_BOUND);
  char be[GEO_BOX_LEN];
  to_be(img, be, 4);
  int rc = NetSendI4(sess, (int32_t)len);
  if (rc < 0) return rc;
  rc = sess_send(sess, be, sizeof be);
  if (rc < 0 || len == GEO_BOX_LEN) return rc;
  return sess_send(sess, img + GEO_BOX_LEN, (int)(len - GEO_BOX_LEN));
}

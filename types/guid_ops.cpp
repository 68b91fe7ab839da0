// GUID text forms, casts, equality and the LOWER/UPPER records
// (guid_type.h).
#include <cstring>

#include "base/err.h"
#include "types/bin_type.h"
#include "types/guid_type.h"
#include "types/zm_var.h"

namespace {

void set_hex(ZMVar *a, ZMVar *r, bool upper) {
  if (var_is_null(a)) return var_set_null(r);
  // Error 71: a GUID cell always holds 16 bytes; anything else is damage.
  if (var_len(a) != GUID_LEN) zm_raise(ERROR, ERR_DATA_FORMAT);
  char text[2 * GUID_LEN];
  bin_hex((const uint8_t *)var_ptr(a), GUID_LEN, text, upper);
  SetStr(r, text, sizeof text);
}

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void eq_op(ZMVar *a, ZMVar *r, bool want_equal) {
  ZMVar *b = a + 1;
  if (var_is_null(a) || var_is_null(b)) return var_set_unknown(r);
  bool eq = var_len(a) == var_len(b) && memcmp(var_ptr(a), var_ptr(b), var_len(a)) == 0;
  var_set_bool(r, eq == want_equal ? 1 : 0);
}

}  // namespace

void guid2str(const uint8_t *bytes, char *text, bool hyphens) {
  if (!hyphens) return bin_hex(bytes, GUID_LEN, text, true);
  // Groups of 4, 2, 2, 2 and 6 bytes.
  static const int group_end[] = {4, 6, 8, 10, 16};
  int from = 0;
  for (int g = 0; g < 5; ++g) {
    if (g) *text++ = '-';
    int n = group_end[g] - from;
    bin_hex(bytes + from, (uint32_t)n, text, true);
    text += 2 * n;
    from = group_end[g];
  }
}

void guid_lower(ZMVar *a, ZMVar *r) { set_hex(a, r, false); }
void guid_upper(ZMVar *a, ZMVar *r) { set_hex(a, r, true); }

void guid_e_cmp(ZMVar *a, ZMVar *r) { eq_op(a, r, true); }
void guid_ne_cmp(ZMVar *a, ZMVar *r) { eq_op(a, r, false); }

void str2guid(ZMVar *src, int32_t, ZMVar *res) {
  if (var_is_null(src)) return var_set_null(res);
  uint32_t n = var_len(src);
  if (n != 32 && n != 36) zm_raise(ERROR, ERR_DATA_FORMAT);
  const uint8_t *p = (const uint8_t *)var_ptr(src);
  // A text with fewer than 32 digits leaves the remaining bytes zero.
  uint8_t g[GUID_LEN] = {};
  uint32_t digits = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] == '-') continue;
    int d = hex_digit(p[i]);
    if (d < 0 || digits == 2 * GUID_LEN) zm_raise(ERROR, ERR_DATA_FORMAT);
    g[digits / 2] |= (uint8_t)(digits & 1 ? d : d << 4);
    ++digits;
  }
  SetData(res, g, GUID_LEN);
}

void guid2str(ZMVar *src, int32_t, ZMVar *res) { guid_upper(src, res); }

void bin_to_guid(ZMVar *src, int32_t, ZMVar *res) {
  if (var_is_null(src)) return var_set_null(res);
  if (var_len(src) != GUID_LEN) zm_raise(ERROR, ERR_DATA_FORMAT);
  // A copy, not a reference to the operand's bytes: the result may
  // outlive the operand's buffer.
  SetData(res, var_ptr(src), GUID_LEN);
}

// HEX and UNHEX (text bytes to and from hexadecimal digits) and MD5 of a
// text's bytes as 32 hexadecimal digits.
#include "text/md5.h"
#include "types/str_func_int.h"
#include "types/str_type.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Value of a hexadecimal digit, -1 for any other byte.
int hex_val(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void to_hex(const uint8_t *p, uint32_t n, char *out) {
  for (uint32_t i = 0; i < n; ++i) {
    out[2 * i] = HEX_DIGITS[p[i] >> 4];
    out[2 * i + 1] = HEX_DIGITS[p[i] & 0xF];
  }
}

}  // namespace

void vc2hex(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  uint32_t n = var_len(a);
  char *out = sf_reserve(r, 2ull * n);
  to_hex((const uint8_t *)var_ptr(a), n, out);
  sf_done(r, 2 * n);
}

void hex2char(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  const uint8_t *p = (const uint8_t *)var_ptr(a);
  uint32_t n = var_len(a);
  // Check every digit before the result cell is touched.
  for (uint32_t i = 0; i < n; ++i)
    if (hex_val(p[i]) < 0) return var_set_null(r);
  uint32_t m = (n + 1) / 2;
  char *out = sf_reserve(r, m);
  uint32_t i = 0, o = 0;
  if (n & 1) out[o++] = (char)hex_val(p[i++]);
  for (; i < n; i += 2) out[o++] = (char)(hex_val(p[i]) << 4 | hex_val(p[i + 1]));
  sf_done(r, m);
}

void str_to_md5(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  uint8_t digest[MD5_DIGEST_LEN];
  str_md5(var_ptr(a), var_len(a), digest);
  char *out = sf_reserve(r, 2 * MD5_DIGEST_LEN);
  to_hex(digest, MD5_DIGEST_LEN, out);
  sf_done(r, 2 * MD5_DIGEST_LEN);
}

// BINARY functions and its casts from and to CHAR (bin_type.h): hexadecimal
// text both ways, base64 both ways and the MD5 digest of the bytes.
//
// HEXTORAW and the CHAR cast do not validate their characters: a pair of
// digits is read as usual and any other character yields the byte its
// code computes by the same rule (the forms stored by clients depend on
// it), never an error.
#include <cstring>

#include "text/base64.h"
#include "text/md5.h"
#include "types/bin_type.h"
#include "types/zm_var.h"

namespace {

// A result of up to n bytes written in place in the result's own buffer,
// with room for the two zero bytes that follow text.
char *reserve(ZMVar *r, uint64_t n) {
  var_check_len(n + 2);
  return var_reserve(r, (uint32_t)n + 2);
}

// Ends a byte result of n bytes at the own buffer: up to 8 bytes move into
// the data word, as SetData keeps them.
void bytes_done(ZMVar *r, uint32_t n) {
  if (n <= 8) {
    uint32_t keep = r->len & (VF_REF | VF_OBJECT);
    uint64_t w = 0;
    memcpy(&w, r->buf, n);
    r->data.u64 = w;
    r->len = keep | VF_NOT_NULL | n;
    return;
  }
  var_set_buf_len(r, n);
}

// Ends a text result of n characters: two zero bytes follow it, and up to
// 6 characters move into the data word, as SetStr keeps them.
void text_done(ZMVar *r, uint32_t n) {
  r->buf[n] = 0;
  r->buf[n + 1] = 0;
  if (n <= 6) {
    bytes_done(r, n + 2);
    r->len = (r->len & ~VAR_LEN_MASK) | n;
    return;
  }
  var_set_buf_len(r, n);
}

void hex_text(ZMVar *a, ZMVar *r, bool upper) {
  if (var_is_null(a)) return var_set_null(r);
  uint32_t n = var_len(a);
  char *out = reserve(r, 2ull * n);
  bin_hex((const uint8_t *)var_ptr(a), n, out, upper);
  text_done(r, 2 * n);
}

void unhex(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  uint32_t n = var_len(a);
  uint32_t m = n / 2 + (n & 1);
  char *out = reserve(r, m);
  bin_unhex(var_ptr(a), n, (uint8_t *)out);
  bytes_done(r, m);
}

int letter_digit(uint8_t c) {
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint8_t high_half(uint8_t c) {
  int d = letter_digit(c);
  return (uint8_t)((d >= 0 ? d : c) << 4);
}

uint8_t low_half(uint8_t c) {
  int d = letter_digit(c);
  return (uint8_t)(d >= 0 ? d : c - 0x30);
}

}  // namespace

void bin_hex(const uint8_t *bytes, uint32_t n, char *out, bool upper) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (uint32_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
}

void bin_unhex(const char *text, uint32_t n, uint8_t *out) {
  const uint8_t *p = (const uint8_t *)text;
  uint32_t i = 0, o = 0;
  for (; i + 1 < n; i += 2) out[o++] = (uint8_t)(high_half(p[i]) | low_half(p[i + 1]));
  if (i < n) out[o] = low_half(p[i]);
}

void raw2hex(ZMVar *a, ZMVar *r) { hex_text(a, r, true); }
void binary_upper(ZMVar *a, ZMVar *r) { hex_text(a, r, true); }
void binary_lower(ZMVar *a, ZMVar *r) { hex_text(a, r, false); }
void hex2raw(ZMVar *a, ZMVar *r) { unhex(a, r); }

void str_to_bin(ZMVar *src, int32_t, ZMVar *res) { unhex(src, res); }
void bin_to_str(ZMVar *src, int32_t, ZMVar *res) { hex_text(src, res, true); }

void base64_encode_func(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  uint32_t n = var_len(a);
  uint64_t m = 4ull * ((n + 2ull) / 3);
  char *out = reserve(r, m);  // the encoder's NUL lands on the first zero byte
  size_t k = base64_encode(var_ptr(a), n, out);
  text_done(r, (uint32_t)k);
}

void base64_decode_func(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  uint32_t n = var_len(a);
  char *out = reserve(r, 3ull * n / 4 + 3);
  size_t k = base64_decode(var_ptr(a), n, out);
  bytes_done(r, (uint32_t)k);
}

void binary_md5_func(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  uint8_t digest[MD5_DIGEST_LEN];
  str_md5(var_ptr(a), var_len(a), digest);
  SetData(r, digest, MD5_DIGEST_LEN);
}

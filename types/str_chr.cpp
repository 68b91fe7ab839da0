// ASCII (the code of a text's first character) and CHR (the character of a
// code): a multi-byte character's code is its bytes read big-endian.
#include "base/err.h"
#include "types/str_func_int.h"
#include "types/str_type.h"

void char_ascii(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_len(a) == 0) return var_set_null(r);
  const CharSet *cs = sf_cs();
  const char *p = var_ptr(a), *e = p + var_len(a);
  uint32_t k = sf_step(cs, p, e);
  if (k >= 2) {
    // Four-byte codes above 0x7FFFFFFF keep their 32 bits in the INTEGER.
    uint32_t code = 0;
    for (uint32_t i = 0; i < k && i < 4; ++i) code = code << 8 | (uint8_t)p[i];
    return var_set_scalar<int32_t>(r, (int32_t)code);
  }
  var_set_scalar<int32_t>(r, (int8_t)p[0]);
}

void int_to_char(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  int64_t n = sf_int(a);
  if (n < 0) zm_raise(ERROR, 578);
  char out[4];
  uint32_t len = 0;
  if (n <= 255) {
    out[len++] = (char)n;
  } else {
    // Bytes from the least significant up to the first zero one, written
    // most significant first.
    char low[4];
    uint32_t k = 0;
    for (uint64_t v = (uint64_t)n; k < 4 && (v & 0xFF); v >>= 8) low[k++] = (char)(v & 0xFF);
    while (k) out[len++] = low[--k];
  }
  SetStr(r, out, len);
}

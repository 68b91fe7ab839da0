// GUID sort compare and client output (guid_type.h), and astrnicmp, the
// bounded case-folding name compare of the privilege check.
#include <cstring>

#include "base/err.h"
#include "types/guid_type.h"
#include "types/sess_io.h"
#include "types/zm_var.h"

namespace {

uint64_t le64(const uint8_t *p) {
  uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = x << 8 | p[i];
  return x;
}

}  // namespace

int guid_cmp(const void *a, int, const void *b, int) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
  for (int half = 0; half < 16; half += 8) {
    uint64_t u = le64(x + half), v = le64(y + half);
    if (u != v) return u > v ? 1 : -1;
  }
  return 0;
}

int guid_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  // Error 71: a GUID cell always holds 16 bytes; anything else is damage.
  if (var_len(v) != GUID_LEN) zm_raise(ERROR, ERR_DATA_FORMAT);
  char text[2 * GUID_LEN];
  guid2str((const uint8_t *)var_ptr(v), text, false);
  return sess_send_value(sess, text, sizeof text);
}

int astrnicmp(const char *a, const char *b, int n) {
  for (int i = 0; i < n; ++i) {
    char ca = a[i], cb = b[i];
    if (!ca || !cb) return ca ? 1 : (cb ? -1 : 0);
    if (ca >= 'a' && ca <= 'z') ca = (char)(ca - 32);
    if (cb >= 'a' && cb <= 'z') cb = (char)(cb - 32);
    if (ca != cb) return (signed char)ca > (signed char)cb ? 1 : -1;
  }
  return 0;
}

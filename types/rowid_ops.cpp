// ROWID comparisons, ROWIDTOCHAR, casts from and to CHAR, sort compare and
// client output (rowid_type.h).
#include <algorithm>
#include <cstring>

#include "text/base64.h"
#include "types/rowid_type.h"
#include "types/sess_io.h"
#include "types/zm_var.h"

namespace {

// Unsigned bytes over the common length; of two values that agree there
// the shorter is the smaller (ROWIDs are always 16 bytes, so this only
// keeps a damaged operand from being read past its end).
int bytes_cmp(const void *a, uint32_t la, const void *b, uint32_t lb) {
  int c = memcmp(a, b, std::min(la, lb));
  if (c) return c > 0 ? 1 : -1;
  return la == lb ? 0 : (la > lb ? 1 : -1);
}

template <class Pred>
void cmp_op(ZMVar *a, ZMVar *r, Pred pred) {
  ZMVar *b = a + 1;
  if (var_is_null(a) || var_is_null(b)) return var_set_unknown(r);
  var_set_bool(r, pred(bytes_cmp(var_ptr(a), var_len(a), var_ptr(b), var_len(b))) ? 1 : 0);
}

// Room for the base64 text of 16 bytes and the encoder's NUL; a longer
// (damaged) cell shows its first 16 bytes.
constexpr uint32_t kTextRoom = 4 * ((ROWID_LEN + 2) / 3) + 1;

void set_text(ZMVar *a, ZMVar *r, int32_t prec) {
  if (var_is_null(a)) return var_set_null(r);
  char text[kTextRoom];
  uint32_t n = std::min(var_len(a), ROWID_LEN);  // a ROWID holds 16 bytes
  uint32_t k = (uint32_t)base64_encode(var_ptr(a), n, text);
  if (prec > 0 && (uint32_t)prec < k) k = (uint32_t)prec;
  SetStr(r, text, k);
}

}  // namespace

void rowid_e_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int c) { return c == 0; }); }
void rowid_ne_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int c) { return c != 0; }); }
void rowid_g_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int c) { return c > 0; }); }
void rowid_ge_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int c) { return c >= 0; }); }
void rowid_l_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int c) { return c < 0; }); }
void rowid_le_cmp(ZMVar *a, ZMVar *r) { cmp_op(a, r, [](int c) { return c <= 0; }); }

void rowid2char(ZMVar *a, ZMVar *r) { set_text(a, r, 0); }
void rowid_to_str(ZMVar *src, int32_t prec, ZMVar *res) { set_text(src, res, prec); }

void str_to_rowid(ZMVar *src, int32_t, ZMVar *res) {
  if (var_is_null(src)) return var_set_null(res);
  uint32_t n = std::min<uint32_t>(var_len(src), 31);
  uint8_t bytes[3 * 31 / 4 + 3] = {};
  base64_decode(var_ptr(src), n, bytes);
  SetData(res, bytes, ROWID_LEN);
}

int ri_cmp(const void *a, int la, const void *b, int lb) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  return bytes_cmp(a, (uint32_t)la, b, (uint32_t)lb);
}

int rowid_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v) || var_len(v) == 0) return NetSendI4(sess, 0);
  char text[kTextRoom];
  uint32_t n = std::min(var_len(v), ROWID_LEN);
  uint32_t k = (uint32_t)base64_encode(var_ptr(v), n, text);
  return sess_send_value(sess, text, (int)k);
}

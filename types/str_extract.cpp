// Cutting pieces out of text: SUBSTR and HEADING / TAILING by characters of
// the session set, SUBSTRB and LEFTB / RIGHTB by bytes (the byte forms may
// cut a multi-byte character and keep the bytes as they are).
#include "types/str_func_int.h"
#include "types/str_type.h"

// Counting the characters first lets a negative position count back from the end: with 5
// characters, pos -2 gives start 3. Position 0 reads like 1. A negative count gives NULL, but a
// start outside the text or a count of 0 gives empty text.
void str_substr(const char *b, const char *e, int64_t pos, int64_t count, ZMVar *r) {
  if (count < 0) return var_set_null(r);
  const CharSet *cs = sf_cs();
  int64_t k = (int64_t)sf_numchars(cs, b, e);
  int64_t start = pos < 0 ? pos + k : pos > 0 ? pos - 1 : 0;
  if (start < 0 || start > k) return sf_set_empty(r);
  int64_t n = count < k - start ? count : k - start;
  if (n <= 0) return sf_set_empty(r);
  // Character indexes become byte offsets here. The second sf_charpos walks from b + from, so its
  // result is relative and must be added to from.
  size_t from = sf_charpos(cs, b, e, (size_t)start);
  size_t to = from + sf_charpos(cs, b + from, e, (size_t)n);
  SetStr(r, b + from, (uint32_t)(to - from));
}

void str_substrb(const char *text, uint32_t off, uint32_t count, ZMVar *r) {
  SetStr(r, text + off, count);
}

namespace {

// The 0-based byte offset of SUBSTRB's position, or -1 when it lies
// outside the text (NULL).
int64_t substrb_offset(int64_t pos, int64_t n) {
  // One bound serves both directions. With n = 5, pos 5 gives 4, pos -5 gives 0, and 6 or -6 gives
  // -1.
  int64_t mag = pos < 0 ? -pos : pos;
  if (mag > n) return -1;
  return pos < 0 ? pos + n : pos > 0 ? pos - 1 : 0;
}

}  // namespace

void str_substr2(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  const char *b = var_ptr(a);
  // The count exceeds what a 28-bit cell length can hold, so str_substr clips it to the rest of
  // the text.
  str_substr(b, b + var_len(a), sf_int(a + 1), 2147483647, r);
}

void str_substr3(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1) || var_is_null(a + 2)) return var_set_null(r);
  const char *b = var_ptr(a);
  str_substr(b, b + var_len(a), sf_int(a + 1), sf_int(a + 2), r);
}

void str_substrb2(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  int64_t n = var_len(a), off = substrb_offset(sf_int(a + 1), n);
  // Unlike str_substr, which returns empty text, a position outside the text gives NULL here.
  if (off < 0) return var_set_null(r);
  str_substrb(var_ptr(a), (uint32_t)off, (uint32_t)(n - off), r);
}

void str_substrb3(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1) || var_is_null(a + 2)) return var_set_null(r);
  int64_t n = var_len(a), pos = sf_int(a + 1), count = sf_int(a + 2);
  int64_t off = substrb_offset(pos, n);
  if (off < 0 || count <= 0) return var_set_null(r);
  if (pos < 0 && count > -pos) count = -pos;
  // Keeps the read inside the text: n = 5, pos 4 and count 9 give off 3 and count 2.
  if (count > n - off) count = n - off;
  str_substrb(var_ptr(a), (uint32_t)off, (uint32_t)count, r);
}

void str_left(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  int64_t count = sf_int(a + 1);
  uint32_t len = var_len(a);
  if (len == 0 || count <= 0) return var_set_null(r);
  const char *b = var_ptr(a);
  // A count beyond the last character yields the byte length, so the whole text is returned.
  size_t n = sf_charpos(sf_cs(), b, b + len, (size_t)count);
  SetStr(r, b, (uint32_t)(n < len ? n : len));
}

void str_right(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  int64_t count = sf_int(a + 1);
  uint32_t len = var_len(a);
  if (len == 0 || count <= 0) return var_set_null(r);
  const CharSet *cs = sf_cs();
  const char *b = var_ptr(a), *e = b + len;
  int64_t k = (int64_t)sf_numchars(cs, b, e);
  // Characters can only be stepped forwards, so the leading k - count are skipped: 5 characters
  // and count 2 drop 3.
  size_t drop = count < k ? sf_charpos(cs, b, e, (size_t)(k - count)) : 0;
  SetStr(r, b + drop, (uint32_t)(len - drop));
}

void str_leftb(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  int64_t count = sf_int(a + 1);
  uint32_t len = var_len(a);
  if (len == 0 || count <= 0) return var_set_null(r);
  SetStr(r, var_ptr(a), (uint32_t)(count < len ? count : len));
}

void str_rightb(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  int64_t count = sf_int(a + 1);
  uint32_t len = var_len(a);
  if (len == 0 || count <= 0) return var_set_null(r);
  // Compared in 64 bits before narrowing, so a huge count cannot wrap to a small one.
  uint32_t n = (uint32_t)(count < len ? count : len);
  SetStr(r, var_ptr(a) + len - n, n);
}

// Field reads of row images for the evaluator (compute_expr.h).
#include <cstring>

#include "exec/expr/compute_expr.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

// Reads entry k of the offset table that follows the null bits; two-byte entries are stored high
// byte first.
inline uint32_t off_entry(const uint8_t *s, int n, int w, int k) {
  const uint8_t *o = s + 2 + srow_null_len(n) + k * w;
  return w == 2 ? (uint32_t)(o[0] << 8 | o[1]) : o[0];
}

}  // namespace

// With several fields, entry 0 holds the total data length and entry i the start of field i.
// Fields of 3, 0 and 5 bytes have entries 8, 3, 3, which gives 3, 3 - 3 = 0 and 8 - 3 = 5.
int nth_field_len(const uint8_t *s, int i) {
  int n = srow_col_num(s);
  if (i < 0 || i >= n) return 0;
  int w = srow_off_width(s);
  if (i == 0) return (int)(n > 1 ? off_entry(s, n, w, 1) : off_entry(s, n, w, 0));
  if (i == n - 1) return (int)(off_entry(s, n, w, 0) - off_entry(s, n, w, i));
  return (int)(off_entry(s, n, w, i + 1) - off_entry(s, n, w, i));
}

const uint8_t *get_nth_field(const uint8_t *s, int i) {
  int n = srow_col_num(s);
  int w = srow_off_width(s);
  const uint8_t *data = s + 2 + srow_null_len(n) + n * w;
  return i == 0 ? data : data + off_entry(s, n, w, i);
}

void load_nth_field(const uint8_t *s, int i, ZMVar *v) {
  int n = srow_col_num(s);
  if (i < 0 || i >= n || srow_is_null(s, i)) return var_set_null(v);
  int len = nth_field_len(s, i);
  const uint8_t *p = get_nth_field(s, i);
  if (len > 8) {
    // The cell only points into the row image, so it must not outlive that image.
    v->data.ptr = (void *)p;
    v->len = (v->len & (VF_OBJECT | VF_REF)) | VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
  } else {
    v->data.u64 = 0;
    smemcpy(v->data.b, p, len);
    v->len = VF_NOT_NULL | (uint32_t)len;
  }
}

void smemcpy(void *dst, const void *src, int len) {
  if (len >= 1 && len <= 8) memcpy(dst, src, (size_t)len);
}

// strconv into a value cell (var_strconv.h).
#include "types/var_strconv.h"

#include <cstring>
#include <string>

#include "text/charset.h"
#include "types/zm_var.h"

void strconv(const CharSet *from, const CharSet *to, const char *text, int len, ZMVar *res) {
  if (len <= 0) len = (int)strlen(text);
  uint32_t keep = res->len & (VF_REF | VF_OBJECT);
  if (from == to) {
    if (len <= 8) {
      memmove(res->data.b, text, (size_t)len);
      res->len = keep | VF_NOT_NULL | (uint32_t)len;
      return;
    }
    char *b = var_reserve(res, (uint32_t)len);
    memmove(b, text, (size_t)len);
    var_set_buf_len(res, (uint32_t)len);
    return;
  }
  uint64_t need = (uint64_t)len * to->max_bytes_per_char / from->min_bytes_per_char + 4;
  var_check_len(need);
  // Converting the cell's own value in place: the buffer is rewritten (and
  // may move) under the text, so convert from a copy.
  std::string copy;
  if (res->buf && text >= res->buf && text < res->buf + var_cap(res)) {
    copy.assign(text, (size_t)len);
    text = copy.data();
  }
  int out = 0;
  if (need <= 8) {
    char tmp[8];
    strconv(from, to, text, len, tmp, (int)sizeof tmp, &out);
    memcpy(res->data.b, tmp, (size_t)out);
    res->len = keep | VF_NOT_NULL | (uint32_t)out;
    return;
  }
  char *b = var_reserve(res, (uint32_t)need);
  strconv(from, to, text, len, b, (int)need, &out);
  var_set_buf_len(res, (uint32_t)out);
}

// Items of the data area (layouts: pl/word_code.h). An item of n bytes
// fits when n + data_len + 16 < data_size; otherwise the area grows by
// n + 4096 bytes. Every byte an item spans is written, the alignment gap
// before it included, since a grown area's tail is not cleared.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/compiler/comp_int.h"

namespace {

void data_reserve(Compiler *c, int32_t n) {
  if ((int64_t)n + c->data_len + 16 < c->data_size) return;
  int64_t size = (int64_t)c->data_size + n + DATA_STEP;
  if (size > INT32_MAX) zm_raise(MEMER, ERR_MEM_ALLOC, size);
  c->data = (uint8_t *)mc_realloc(mc_owner(c->data), c->data, (uint32_t)size);
  c->data_size = (int32_t)size;
}

// Zero-fills from the end of the area to `at` and returns `at`.
int32_t place_at(Compiler *c, int32_t at) {
  memset(c->data + c->data_len, 0, (size_t)(at - c->data_len));
  return at;
}

int32_t align4(int32_t n) { return (n + 3) & ~3; }

int32_t make_text_item(Compiler *c, const char *bytes, int32_t len) {
  data_reserve(c, len);
  int32_t off = place_at(c, align4(c->data_len));
  put_data_word(c->data, off, len);
  if (len > 0) memcpy(c->data + off + 4, bytes, (size_t)len);
  c->data[off + 4 + len] = 0;
  c->data[off + 5 + len] = 0;
  c->data_len = off + 4 + len + 2;
  return off;
}

}  // namespace

int32_t make_const_str(Compiler *c, const char *bytes, int32_t len) { return make_text_item(c, bytes, len); }

int32_t make_const_str(Compiler *c, const char *text) { return make_text_item(c, text, (int32_t)strlen(text)); }

int32_t make_const_utfstr(Compiler *c, const char *text, int32_t len) {
  if (len < 1) len = (int32_t)strlen(text);
  return make_text_item(c, text, len);
}

int32_t make_const_num(Compiler *c, const void *bytes, int32_t len) {
  int32_t off = make_text_item(c, (const char *)bytes, len);
  // The two bytes after the image are reserved, not a terminator; they are
  // zero all the same, as nothing in the area is left unwritten.
  return off;
}

int32_t make_const_sql(Compiler *c, const char *text, int32_t len) {
  int32_t n = SQL_ITEM_HEAD + len;
  data_reserve(c, n);
  int32_t off = place_at(c, align4(c->data_len) + 4);
  memset(c->data + off, 0, (size_t)n);
  put_data_word(c->data, off, SQL_ITEM_KIND);
  put_data_word(c->data, off + SQL_ITEM_LEN_AT, len);
  if (len > 0) memcpy(c->data + off + SQL_ITEM_TEXT_AT, text, (size_t)len);
  c->data_len = off + n;
  return off;
}

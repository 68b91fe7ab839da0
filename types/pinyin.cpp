// PINYIN and PINYIN1 over the reading tables of pinyin_tab.cpp.
//
// The text is walked byte by byte: in the GBK family a byte 0x81-0xFE and a
// following byte of at least 0x40 other than 0x7F and 0xFF form a
// character (so a GB18030 four-byte sequence, whose second byte is a digit,
// is copied byte by byte); in Big5 a byte 0xA1-0xFE and a following byte
// 0x40-0x7E or 0xA1-0xFE. A character with a reading becomes the reading,
// any other character or byte is copied. PINYIN1 puts a space after every
// reading and one before a reading that follows copied bytes.
//
// The result is measured in a first pass and written in a second, so it
// never outgrows its buffer whatever the readings' lengths.
#include <cstring>

#include "base/thd.h"
#include "text/charset.h"
#include "types/pinyin.h"
#include "types/pinyin_int.h"
#include "types/str_func_int.h"
#include "types/zm_var.h"

namespace {

enum class PyTab { NONE, GB, BIG5 };

bool name_is(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (sf_ascii_up((uint8_t)*a) != sf_ascii_up((uint8_t)*b)) return false;
  return *a == *b;
}

PyTab table_of(const CharSet *cs) {
  const char *n = cs->charset_name;
  if (name_is(n, "gb2312") || name_is(n, "gb18030") || name_is(n, "gbk")) return PyTab::GB;
  if (name_is(n, "big5")) return PyTab::BIG5;
  return PyTab::NONE;
}

// The reading of the character at p (two bytes available), or null; sets
// *is_char when the two bytes form a character of the set.
const char *reading_at(PyTab t, const uint8_t *p, bool *is_char) {
  uint8_t lead = p[0], trail = p[1];
  if (t == PyTab::GB) {
    *is_char = lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail != 0x7F && trail != 0xFF;
    if (!*is_char) return nullptr;
    return gb_py[(lead - 0x81) * 190 + (trail - 0x40) - (trail >= 0x80)];
  }
  *is_char = lead >= 0xA1 && lead <= 0xFE &&
             ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE));
  if (!*is_char) return nullptr;
  int col = trail <= 0x7E ? trail - 0x40 : 63 + (trail - 0xA1);
  return big_py[(lead - 0xA1) * 157 + col];
}

// One pass over [p, p + n): writes to out when it is not null; returns the
// result's length.
uint64_t py_walk(PyTab t, bool spaced, const uint8_t *p, uint32_t n, char *out) {
  uint64_t len = 0;
  bool after_copy = false;
  auto put = [&](const void *b, size_t k) {
    if (out) memcpy(out + len, b, k);
    len += k;
  };
  for (uint32_t i = 0; i < n;) {
    bool is_char = false;
    const char *rd = i + 1 < n ? reading_at(t, p + i, &is_char) : nullptr;
    if (rd) {
      if (spaced && after_copy) put(" ", 1);
      put(rd, strlen(rd));
      if (spaced) put(" ", 1);
      after_copy = false;
    } else {
      put(p + i, is_char ? 2 : 1);
      after_copy = true;
    }
    i += is_char ? 2 : 1;
  }
  return len;
}

void py_convert(ZMVar *a, ZMVar *r, bool spaced) {
  if (var_is_null(a)) return var_set_null(r);
  const uint8_t *p = (const uint8_t *)var_ptr(a);
  uint32_t n = var_len(a);
  PyTab t = table_of(sf_cs());
  if (t == PyTab::NONE) return SetStr(r, (const char *)p, n);
  uint64_t len = py_walk(t, spaced, p, n, nullptr);
  char *out = sf_reserve(r, len);
  py_walk(t, spaced, p, n, out);
  sf_done(r, (uint32_t)len);
}

}  // namespace

void str_pinyin(ZMVar *a, ZMVar *r) { py_convert(a, r, false); }
void str_pinyin1(ZMVar *a, ZMVar *r) { py_convert(a, r, true); }

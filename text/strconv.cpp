// Text conversion between character sets (`strconv`) and the measures of
// multi-byte text `strwlen` and `strnlen`.
//
// Conversion decodes each source character to a code point with the
// source's mb_wc and encodes it with the target's wc_mb. A well-formed
// character that the source cannot map, or that the target cannot encode,
// becomes the target's "?"; a byte the source cannot decode at all (an
// invalid lead byte, a sequence cut by the end) is skipped. The output
// area holds len * max_bytes_per_char(target) / min_bytes_per_char(source)
// + 4 bytes; the encoder never writes into its last two, which take the
// terminating zero bytes.
//
// Memory: new blocks come from the current memory context (or the given
// one); out of memory raises error 64.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "text/charset_int.h"

namespace {

size_t text_len(const char *text, int len) {
  if (len > 0) return (size_t)len;
  return text ? strlen(text) : 0;
}

uint32_t need_of(const CharSet *from, const CharSet *to, size_t len) {
  uint64_t need = (uint64_t)len * to->max_bytes_per_char / from->min_bytes_per_char + 4;
  if (need > 0x7FFFFFF0u) raise_mem_err(ERR_MEM_ALLOC);
  return (uint32_t)need;
}

// Writes the target's replacement character when it fits.
inline uint8_t *put_replacement(const CharSet *to, uint8_t *w, uint8_t *lim) {
  int r = to->charset_handler->wc_mb(to, '?', w, lim);
  return r > 0 ? w + r : w;
}

// One character (or one byte that does not decode) of the conversion loop
// at s, written at w within lim.
inline void step(const CharSet *from, const CharSet *to, const uint8_t *&s, const uint8_t *se,
                 uint8_t *&w, uint8_t *lim) {
  zm_wc_t wc;
  int d = from->charset_handler->mb_wc(from, &wc, s, se);
  if (d > 0) {
    int r = to->charset_handler->wc_mb(to, wc, w, lim);
    if (r > 0)
      w += r;
    else if (r == ZM_CS_ILSEQ)
      w = put_replacement(to, w, lim);
    s += d;
    return;
  }
  uint32_t n = from->charset_handler->ismbchar
                   ? cs_mbcharlen(from, (const char *)s, (const char *)se)
                   : 1;
  if (n) w = put_replacement(to, w, lim);   // well-formed, no mapping
  s += n ? n : 1;
}

// Copies the ASCII run at s (every set encodes ASCII as itself), eight
// bytes at a time while they fit.
inline void copy_ascii(const uint8_t *&s, const uint8_t *se, uint8_t *&w, uint8_t *lim) {
  while (se - s >= 8 && lim - w >= 8) {
    uint64_t v;
    memcpy(&v, s, 8);
    if (v & 0x8080808080808080ull) break;
    memcpy(w, &v, 8);
    s += 8;
    w += 8;
  }
  while (s < se && *s < 0x80 && w < lim) *w++ = *s++;
}

// Converts [s, se) into out, writing at most `room` bytes; returns the
// bytes written.
size_t convert_any(const CharSet *from, const CharSet *to, const uint8_t *s, const uint8_t *se,
                   uint8_t *w, uint8_t *lim) {
  uint8_t *out = w;
  while (s < se) {
    copy_ascii(s, se, w, lim);
    if (s < se) step(from, to, s, se, w, lim);
  }
  return w - out;
}

// A set of two-byte characters to UTF-8: `decode` gives a pair's code
// point (0 where the pair is none); code points from U+0800 up (no
// surrogates) are written here as three bytes, everything else takes the
// general step, so the result is the same as convert_any's. A step writes
// at most 3 bytes; near the end of the area the general loop takes over.
template <class Decode>
size_t pairs_to_utf8(const CharSet *from, const CharSet *to, const uint8_t *s, const uint8_t *se, uint8_t *w,
                     uint8_t *lim, Decode decode) {
  uint8_t *out = w;
  while (s < se) {
    copy_ascii(s, se, w, lim);
    if (s >= se || lim - w < 4) break;
    if (se - s < 2) {   // a lone lead byte at the end
      step(from, to, s, se, w, lim);
      continue;
    }
    uint32_t wc = decode((uint32_t)s[0] << 8 | s[1]);
    if (wc >= 0x800 && (wc < 0xD800 || wc > 0xDFFF)) {
      w[0] = (uint8_t)(0xE0 | wc >> 12);
      w[1] = (uint8_t)(0x80 | (wc >> 6 & 0x3F));
      w[2] = (uint8_t)(0x80 | (wc & 0x3F));
      w += 3;
      s += 2;
    } else {
      step(from, to, s, se, w, lim);
    }
  }
  return (w - out) + convert_any(from, to, s, se, w, lim);
}

// GBK to UTF-8 with the decode table read directly.
size_t gbk_to_utf8(const CharSet *from, const CharSet *to, const uint8_t *s, const uint8_t *se,
                   uint8_t *w, uint8_t *lim) {
  return pairs_to_utf8(from, to, s, se, w, lim, [](uint32_t pair) -> uint32_t {
    uint32_t idx = pair - 0x8140;
    return idx < 32016 ? tab_gbk_uni[idx] : 0;
  });
}

// The two- or three-byte UTF-8 form at s: its code point in wc and its
// length; 0 for anything else, which the general step decides (E0 for the
// overlong check and ED for surrogates among them).
inline int utf8_bmp_at(const uint8_t *s, const uint8_t *se, uint32_t &wc) {
  uint8_t c = s[0];
  if (c >= 0xE1 && c <= 0xEF && c != 0xED && se - s >= 3 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
    wc = (uint32_t)(c & 0x0F) << 12 | (uint32_t)(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
    return 3;
  }
  if (c >= 0xC2 && c <= 0xDF && se - s >= 2 && (s[1] & 0xC0) == 0x80) {
    wc = (uint32_t)(c & 0x1F) << 6 | (s[1] & 0x3F);
    return 2;
  }
  return 0;
}

// Code point (below U+10000) to GBK code, one entry each: the nine
// encode ranges spread out once, on first use (a function-local static,
// so a concurrent first use waits for it; read-only afterwards).
const uint16_t *uni_gbk_direct() {
  static const uint16_t *const tab = [] {
    static uint16_t t[0x10000];
    for (uint32_t wc = 0x80; wc < 0x10000; ++wc) t[wc] = map_lookup(tab_uni_gbk, 9, wc);
    return t;
  }();
  return tab;
}

// UTF-8 to GBK: two- and three-byte forms decoded here and encoded through
// uni_gbk_direct; everything else (four-byte forms, bytes that do not
// decode) by the general step, so the result is the same as
// convert_any's. A step writes at most 2 bytes.
size_t utf8_to_gbk(const CharSet *from, const CharSet *to, const uint8_t *s, const uint8_t *se,
                   uint8_t *w, uint8_t *lim) {
  const uint16_t *enc = uni_gbk_direct();
  uint8_t *out = w;
  while (s < se) {
    copy_ascii(s, se, w, lim);
    if (s >= se || lim - w < 4) break;
    uint32_t wc = 0;
    int d = utf8_bmp_at(s, se, wc);
    if (d == 0) {
      step(from, to, s, se, w, lim);
      continue;
    }
    uint16_t code = enc[wc];
    if (code) {
      w[0] = (uint8_t)(code >> 8);
      w[1] = (uint8_t)code;
      w += 2;
    } else {
      *w++ = '?';
    }
    s += d;
  }
  return (w - out) + convert_any(from, to, s, se, w, lim);
}

// Two-byte GB18030 code (lead << 8 | second) to its code point, 0 where
// the pair is no two-byte character: the decode table's two ranges spread
// out once, on first use, so the hot loop indexes without a branch.
const uint16_t *gb18030_two_direct() {
  static const uint16_t *const tab = [] {
    static uint16_t t[0x10000];
    for (uint32_t c0 = 0x81; c0 <= 0xFE; ++c0) {
      for (uint32_t c1 = 0x40; c1 <= 0x7E; ++c1) t[c0 << 8 | c1] = tab_gb18030_uni[(c0 - 0x81) * 63 + (c1 - 0x40)];
      for (uint32_t c1 = 0x80; c1 <= 0xFE; ++c1)
        t[c0 << 8 | c1] = tab_gb18030_uni[7938 + (c0 - 0x81) * 127 + (c1 - 0x80)];
    }
    return t;
  }();
  return tab;
}

// GB18030 to UTF-8: the two-byte forms through the decode table, as
// gbk_to_utf8 does; four-byte forms and bytes that do not decode take the
// general step, so the result is the same as convert_any's.
size_t gb18030_to_utf8(const CharSet *from, const CharSet *to, const uint8_t *s, const uint8_t *se,
                       uint8_t *w, uint8_t *lim) {
  const uint16_t *dec = gb18030_two_direct();
  return pairs_to_utf8(from, to, s, se, w, lim, [dec](uint32_t pair) -> uint32_t { return dec[pair]; });
}

// UTF-8 to GB18030: two- and three-byte forms decoded here and encoded
// through the encode table (two- or four-byte codes); everything else by
// the general step. A step writes at most 4 bytes.
size_t utf8_to_gb18030(const CharSet *from, const CharSet *to, const uint8_t *s, const uint8_t *se,
                       uint8_t *w, uint8_t *lim) {
  uint8_t *out = w;
  while (s < se) {
    copy_ascii(s, se, w, lim);
    if (s >= se || lim - w < 4) break;
    uint32_t wc = 0;
    int d = utf8_bmp_at(s, se, wc);
    if (d == 0) {
      step(from, to, s, se, w, lim);
      continue;
    }
    uint32_t code = wc < 0xFFFF ? tab_uni_gb18030[wc] : 0;
    if (!code) {
      step(from, to, s, se, w, lim);
      continue;
    }
    if (code <= 0xFFFF) {
      w[0] = (uint8_t)(code >> 8);
      w[1] = (uint8_t)code;
      w += 2;
    } else {
      w[0] = (uint8_t)(code >> 24);
      w[1] = (uint8_t)(code >> 16);
      w[2] = (uint8_t)(code >> 8);
      w[3] = (uint8_t)code;
      w += 4;
    }
    s += d;
  }
  return (w - out) + convert_any(from, to, s, se, w, lim);
}

size_t convert(const CharSet *from, const CharSet *to, const uint8_t *s, const uint8_t *se,
               uint8_t *out, size_t room) {
  const CharsetHandler *fh = from->charset_handler, *th = to->charset_handler;
  if (fh == &zm_charset_gbk_handler && th == &zm_charset_utf8_handler)
    return gbk_to_utf8(from, to, s, se, out, out + room);
  if (fh == &zm_charset_utf8_handler && th == &zm_charset_gbk_handler)
    return utf8_to_gbk(from, to, s, se, out, out + room);
  if (fh == &zm_charset_gb18030_handler && th == &zm_charset_utf8_handler)
    return gb18030_to_utf8(from, to, s, se, out, out + room);
  if (fh == &zm_charset_utf8_handler && th == &zm_charset_gb18030_handler)
    return utf8_to_gb18030(from, to, s, se, out, out + room);
  return convert_any(from, to, s, se, out, out + room);
}

char *copy_text(MemCtx *mem, const char *text, size_t n) {
  char *p = (char *)mc_alloc(mem, (uint32_t)n + 2);
  if (n) memcpy(p, text, n);
  p[n] = p[n + 1] = 0;
  return p;
}

char *convert_into(const CharSet *from, const CharSet *to, const char *text, size_t n, char *out,
                   uint32_t need, int *out_len) {
  size_t w = convert(from, to, (const uint8_t *)text, (const uint8_t *)text + n, (uint8_t *)out,
                     need - 2);
  out[w] = out[w + 1] = 0;
  if (out_len) *out_len = (int)w;
  return out;
}

}  // namespace

char *strconv(const CharSet *from, const CharSet *to, const char *text, int len, char *buf,
              int buf_size, int *out_len) {
  size_t n = text_len(text, len);
  if (from == to) {
    if (out_len) *out_len = (int)n;
    if (buf_size != 0) return (char *)text;
    if (n > 0x7FFFFFF0u) raise_mem_err(ERR_MEM_ALLOC);
    return copy_text(curr_mem(), text, n);
  }
  uint32_t need = need_of(from, to, n);
  char *out = buf && buf_size >= 0 && (uint32_t)buf_size >= need
                  ? buf
                  : (char *)mc_alloc(curr_mem(), need);
  return convert_into(from, to, text, n, out, need, out_len);
}

char *strconv(MemCtx *mem, const CharSet *from, const CharSet *to, const char *text, int len,
              int *out_len) {
  size_t n = text_len(text, len);
  if (from == to) {
    if (out_len) *out_len = (int)n;
    if (n > 0x7FFFFFF0u) raise_mem_err(ERR_MEM_ALLOC);
    return copy_text(mem, text, n);
  }
  uint32_t need = need_of(from, to, n);
  return convert_into(from, to, text, n, (char *)mc_alloc(mem, need), need, out_len);
}

int strwlen(const CharSet *cs, const char *text, int len) {
  if (len <= 0) return 0;
  if (!cs->charset_handler->ismbchar) return len;
  int err;
  return (int)cs->charset_handler->well_formed_len(cs, text, text + len, 0x7FFFFFFF, &err);
}

int strnlen(const CharSet *cs, const char *text, int len, int n) {
  if (len <= 0 || n <= 0) return 0;
  if (!cs->charset_handler->ismbchar) return len < n ? len : n;
  size_t pos = cs->charset_handler->charpos(cs, text, text + len, (size_t)n);
  return pos < (size_t)len ? (int)pos : len;
}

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

#include "runtime/err.h"
#include "runtime/mem_ctx.h"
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

// Converts [s, se) into out, writing at most `room` bytes; returns the
// bytes written.
size_t convert(const CharSet *from, const CharSet *to, const uint8_t *s, const uint8_t *se,
               uint8_t *out, size_t room) {
  auto mb_wc = from->charset_handler->mb_wc;
  auto wc_mb = to->charset_handler->wc_mb;
  bool multi = from->charset_handler->ismbchar != nullptr;
  uint8_t *w = out, *lim = out + room;
  while (s < se) {
    // Every set encodes ASCII as itself: copy runs of it directly, eight
    // bytes at a time while they fit.
    while (se - s >= 8 && lim - w >= 8) {
      uint64_t v;
      memcpy(&v, s, 8);
      if (v & 0x8080808080808080ull) break;
      memcpy(w, &v, 8);
      s += 8;
      w += 8;
    }
    while (s < se && *s < 0x80 && w < lim) *w++ = *s++;
    if (s >= se) break;
    zm_wc_t wc;
    int d = mb_wc(from, &wc, s, se);
    if (d > 0) {
      int r = wc_mb(to, wc, w, lim);
      if (r > 0)
        w += r;
      else if (r == ZM_CS_ILSEQ)
        w = put_replacement(to, w, lim);
      s += d;
      continue;
    }
    uint32_t n = multi ? cs_mbcharlen(from, (const char *)s, (const char *)se) : 1;
    if (n) w = put_replacement(to, w, lim);   // well-formed, no mapping
    s += n ? n : 1;
  }
  return w - out;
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

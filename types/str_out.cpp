// CHAR sort compare and client output (str_type.h).
//
// Client wire form of one text value: a 4-byte big-endian length, then the
// bytes in the client's character set. NULL is the length 0 alone; the
// empty text is the length 1 and one zero byte, so a client can tell the
// two apart.
#include <cstdint>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/sess_io.h"
#include "types/str_type.h"
#include "types/zm_var.h"

namespace {

// The converted copy, freed also when a send raises.
struct ConvBlock {
  ~ConvBlock() {
    if (p) mc_free(mc_owner(p), p);
  }
  char *p = nullptr;
};

}  // namespace

int str_cmp(const void *a, int la, const void *b, int lb) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  const char *x = (const char *)a, *y = (const char *)b;
  while (la > 0 && x[la - 1] == 0) --la;
  while (lb > 0 && y[lb - 1] == 0) --lb;
  const CharSet *cs = str_sess_cs();
  int c = cs->collation_handler->strnncollsp(cs, x, la > 0 ? (size_t)la : 0, y,
                                             lb > 0 ? (size_t)lb : 0);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool str_sort_weights(AsciiWeights *w) { return coll_ascii_weights(str_sess_cs(), w); }

int str_word_chars(const AsciiWeights &w) { return w.bits == 7 ? 9 : 8; }

int str_sort_word(const AsciiWeights &w, const void *p, int len, uint64_t *word) {
  const auto *x = (const uint8_t *)p;
  // The trailing zero bytes str_cmp drops.
  while (len > 0 && x[len - 1] == 0) --len;
  const int chars = str_word_chars(w);
  uint64_t v = 0;
  for (int i = 0; i < chars; ++i) {
    uint8_t b = w.pad;
    if (i < len) {
      if (x[i] >= 128 || !(b = w.w[x[i]])) return 0;
    }
    v = v << w.bits | b;
  }
  *word = v;
  return len >= chars ? 2 : 1;
}

int str_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  uint32_t n = var_len(v);
  if (n == 0) return sess_send_value(sess, "", 1);
  const CharSet *db = str_sess_cs();
  Thd *t = curr_thd;
  const CharSet *client = t && t->client_cs ? t->client_cs : db;
  if (client->charset_handler == db->charset_handler)
    return sess_send_value(sess, var_ptr(v), (int)n);
  ConvBlock conv;
  int out_len = 0;
  conv.p = strconv(curr_mem(), db, client, var_ptr(v), (int)n, &out_len);
  return sess_send_value(sess, conv.p, out_len);
}

// Neighbouring services of the lexer and grammar (parse_svc.h): the
// character set's own multibyte test, strconv for conversions, the UTF-8
// record's upper-casing, and the type-alias map of SETUP/types.ini.
//
// A null character set means the bytes are taken as they are (every byte
// alone for the multibyte test, no conversion).
#include "sql/parser/parse_svc.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

const CharSet *utf8() { return &zm_charset_utf8_general_ci; }

char *empty_text() {
  auto *t = (char *)mc_alloc(curr_mem(), 2);
  t[0] = t[1] = 0;
  return t;
}

// `len` bytes from `from` to `to` in a new text of the current context.
// strconv reads a length of 0 as "up to the zero byte", so an empty piece
// of a longer text is handled here.
char *convert(const CharSet *from, const CharSet *to, const char *s, int len, int *out_len) {
  if (len <= 0) {
    if (out_len) *out_len = 0;
    return empty_text();
  }
  if (!from) from = to;
  return strconv(curr_mem(), from, to, s, len, out_len);
}

}  // namespace

int svc_mb_len(const CharSet *cs, const char *p) {
  if (!cs || !cs->charset_handler || !cs->charset_handler->ismbchar) return 0;
  // The test looks at most four bytes ahead; stop it at the text's end.
  size_t avail = strnlen(p, 4);
  int n = (int)cs->charset_handler->ismbchar(cs, p, p + avail);
  return n > 1 ? n : 0;
}

char *svc_to_utf8(const CharSet *from, const char *s, int len, int *out_len) {
  return convert(from, utf8(), s, len, out_len);
}

const CharSet *svc_session_cs() {
  Thd *thd = curr_thd;
  if (!thd) return utf8();
  if (thd->client_cs) return thd->client_cs;
  return thd->db_cs ? thd->db_cs : utf8();
}

char *svc_to_session(const CharSet *from, const char *s, int len, int *out_len) {
  return convert(from, svc_session_cs(), s, len, out_len);
}

char *svc_db_to_utf8(char *s) {
  const CharSet *from = svc_session_cs();
  if (!s || from == utf8()) return s;
  return strconv(curr_mem(), from, utf8(), s, (int)strlen(s), nullptr);
}

void svc_upper_utf8(char *s) { utf8()->charset_handler->caseup_str(utf8(), s); }

const char *svc_type_alias(const char *name) { return xlateSqlType(name); }

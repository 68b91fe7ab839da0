// UPPER and LOWER through the session set's case mapping.
//
// The UTF-8 mapping stops at a byte that does not decode; such a byte is
// kept as it is and the mapping goes on after it, so no text is lost.
#include "types/str_func_int.h"
#include "types/str_type.h"

namespace {

using CaseFn = size_t (*)(const CharSet *, char *, size_t, char *, size_t);

void map_case(ZMVar *a, ZMVar *r, bool up) {
  if (var_is_null(a)) return var_set_null(r);
  const CharSet *cs = sf_cs();
  uint32_t len = var_len(a);
  char *out = sf_reserve(r, len);
  memcpy(out, var_ptr(a), len);
  CaseFn fn = up ? cs->charset_handler->caseup : cs->charset_handler->casedn;
  // Case mapping never changes a text's byte length in any set, so the
  // bytes written equal the bytes read.
  size_t pos = 0;
  while (pos < len) {
    pos += fn(cs, out + pos, len - pos, out + pos, len - pos);
    if (pos < len) pos += sf_step(cs, out + pos, out + len);
  }
  sf_done(r, len);
}

}  // namespace

void str_upper(ZMVar *a, ZMVar *r) { map_case(a, r, true); }
void str_lower(ZMVar *a, ZMVar *r) { map_case(a, r, false); }

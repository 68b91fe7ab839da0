// TO_CHAR of a text (a copy) and CONVERT of a text between character sets
// named by the registry's names ("gbk", "utf8.utf8_bin", or "DEFAULT" for
// the session set).
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "types/str_func_int.h"
#include "types/str_type.h"

void str_to_nstr(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  SetStr(r, var_ptr(a), var_len(a));
}

namespace {

// Longest character-set name the registry can know (it looks at 135 bytes).
constexpr uint32_t CS_NAME_MAX = 135;

// The record a name operand stands for; error 860 when no set has it.
const CharSet *charset_of(const ZMVar *v) {
  char name[CS_NAME_MAX + 1];
  uint32_t n = var_len(v) < CS_NAME_MAX ? var_len(v) : CS_NAME_MAX;
  memcpy(name, var_ptr(v), n);
  name[n] = 0;
  // A zero byte inside the name would hide its rest from the look-up.
  if (memchr(name, 0, n)) zm_raise(ERROR, 860, name);
  bool is_default = cata_case_sensitive ? strcmp(name, "DEFAULT") == 0
                                        : astricmp(name, "DEFAULT") == 0;
  if (is_default) return sf_cs();
  const CharSet *cs = check_charset(name) ? load_charset(name) : nullptr;
  if (!cs) zm_raise(ERROR, 860, name);
  return cs;
}

void convert(ZMVar *text, const CharSet *from, const CharSet *to, ZMVar *r) {
  const char *p = var_ptr(text);
  uint32_t n = var_len(text);
  if (const void *z = memchr(p, 0, n)) n = (uint32_t)((const char *)z - p);
  if (n == 0) return sf_set_empty(r);
  MemCtx *mem = curr_mem();
  int out_len = 0;
  char *out = strconv(mem, from, to, p, (int)n, &out_len);
  size_t m = strnlen(out, (size_t)out_len);
  SetStr(r, out, (uint32_t)m);
  mc_free(mem, out);
}

bool null_or_empty(const ZMVar *v) { return var_is_null(v) || var_len(v) == 0; }

}  // namespace

void char_convert01(ZMVar *a, ZMVar *r) {
  if (null_or_empty(a) || null_or_empty(a + 1)) return var_set_null(r);
  const CharSet *to = charset_of(a + 1);
  convert(a, sf_cs(), to, r);
}

void char_convert02(ZMVar *a, ZMVar *r) {
  if (null_or_empty(a) || null_or_empty(a + 1) || null_or_empty(a + 2)) return var_set_null(r);
  const CharSet *to = charset_of(a + 1);
  const CharSet *from = charset_of(a + 2);
  convert(a, from, to, r);
}

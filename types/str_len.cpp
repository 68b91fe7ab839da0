// LEN / LENGTH / CHAR_LENGTH / CHARACTER_LENGTH (characters of the session
// set) and BLEN / BLENGTH / LENGTHB (bytes).
#include "types/str_func_int.h"
#include "types/str_type.h"

void str_len(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  const char *p = var_ptr(a);
  sf_set_int(r, (int64_t)sf_numchars(sf_cs(), p, p + var_len(a)));
}

void str_blen(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  sf_set_int(r, var_len(a));
}

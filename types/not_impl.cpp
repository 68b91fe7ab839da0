// The "not implemented" routine and the placeholders of ni_funcs.def
// (not_impl.h).
#include "types/not_impl.h"

#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "runtime/log.h"
#include "base/thd.h"
#include "types/ni_funcs.h"

// Error 245 with the routine named: recorded on the thread with the name
// appended, logged, then thrown at the recorded level.
void type_not_impl(const char *what) {
  Thd *thd = curr_thd;
  if (!thd) zm_raise(ERROR, ERR_NO_SUPPORT);
  set_error(ERROR, ERR_NO_SUPPORT);
  size_t len = strlen(thd->err_msg);
  snprintf(thd->err_msg + len, sizeof thd->err_msg - len, ": %s", what);
  reg_err_log(thd->err_level, thd->err_no, thd->err_code, thd->err_msg);
  zm_raise0();
}

#define NI_OP(f) \
  void f(ZMVar *, ZMVar *) { type_not_impl(#f); }
#define NI_CONV(f) \
  void f(ZMVar *, int32_t, ZMVar *) { type_not_impl(#f); }
#define NI_CMP(f) \
  int f(const void *, int, const void *, int) { type_not_impl(#f); }
#define NI_OUT(f) \
  int f(ZMVar *, DBC *) { type_not_impl(#f); }
#define NI_AINI(f) \
  void f(void *) { type_not_impl(#f); }
#define NI_ASTEP(f) \
  void f(void *, ZMVar *) { type_not_impl(#f); }
#define NI_AFIN(f) \
  void f(void *) { type_not_impl(#f); }
#define NI_A2V(f) \
  void f(void *, ZMVar *) { type_not_impl(#f); }
#define NI_AMERGE(f) \
  void f(void *, void *) { type_not_impl(#f); }
#define NI_ARES(f) \
  void f(void *, ZMVar *) { type_not_impl(#f); }
#include "types/ni_funcs.def"

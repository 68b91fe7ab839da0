// The built-in handlers' shared errors, argument reads and result writes.
#include "pl/builtins/bldin_util.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "net/dbc.h"
#include "pl/runtime/pl_obj.h"
#include "text/charset.h"
#include "types/zm_var.h"

namespace {
// Serves handlers that receive arguments and results as ZMVar cells. Flag bits decide how a cell
// is treated: len carries the not-NULL and reference marks, cap the global and ownership marks.
// Errors and rights checks work on the thread in curr_thd.
constexpr int32_t kSysDbId = 1;
constexpr int32_t kSysdbaUserId = 1;
}  // namespace

void bldin_not_built(const char *routine) {
  set_error(ERROR, ERR_NO_SUPPORT);
  if (Thd *t = curr_thd) {
    // set_error has to run first: the routine's name is added behind the message it left, cut to
    // the space that remains.
    size_t n = strlen(t->err_msg);
    snprintf(t->err_msg + n, sizeof t->err_msg - n, ": %s", routine);
  }
  zm_raise0();
}

void bldin_arg_error() {
  zm_raise(ERROR, ERR_BLDIN_ARG);
  throw ZMEx1{};  // not reached: level 3 throws
}

void bldin_null_arg() {
  zm_raise(ERROR, ERR_BLDIN_NULL_ARG);
  throw ZMEx1{};
}

void bldin_need_sys_db() {
  if (curr_thd->db_id != kSysDbId) zm_raise(ERROR, ERR_NEED_SYS_DB);
}

int32_t bldin_caller() {
  Thd *t = curr_thd;
  return t->dbc ? t->dbc->user_id : t->user_id;
}

void bldin_need_sysdba() {
  int32_t u = bldin_caller();
  // Negative user ids pass, as does user 1; 0 and every other positive id raise.
  if (u != kSysdbaUserId && u >= 0) zm_raise(ERROR, ERR_NO_AUTH);
}

std::string bldin_utf8(const ZMVar *arg) {
  if (var_is_null(arg)) return {};
  const CharSet *cs = curr_thd->db_cs ? curr_thd->db_cs : &zm_charset_utf8_general_ci;
  int n = 0;
  const char *p = var_ptr(arg);
  uint32_t len = var_len(arg);
  if (len == 0) return {};
  char *conv = strconv(curr_mem(), cs, &zm_charset_utf8_general_ci, p, (int)len, &n);
  return std::string(conv, (size_t)n);
}

int32_t bldin_i4(const ZMVar *arg, int32_t dflt) { return var_is_null(arg) ? dflt : var_get<int32_t>(arg); }

void bldin_set_i4(ZMVar *res, int32_t v) { var_set_scalar(res, v); }
void bldin_set_i8(ZMVar *res, int64_t v) { var_set_scalar(res, v); }
void bldin_set_bool(ZMVar *res, bool v) { var_set_bool(res, v ? 1 : 0); }

void bldin_set_bytes(ZMVar *res, const void *p, uint32_t n) {
  if (n == 0) {
    res->data.u64 = 0;
    // An empty value is not NULL: length 0 with the not-NULL mark set, and the reference mark kept
    // as it was.
    res->len = (res->len & VF_REF) | VF_NOT_NULL;
    return;
  }
  mcSetData(curr_mem(), res, p, n);
}

ZMVar *bldin_out_target(ZMVar *arg) {
  // Both marks must be set, so a NULL argument yields null even if it is marked as a reference.
  if ((arg->len & (VF_NOT_NULL | VF_REF)) != (VF_NOT_NULL | VF_REF) || !arg->data.ref) return nullptr;
  return var_deref(arg);
}

bool bldin_out_global(const ZMVar *arg) {
  if (arg->cap & CF_GLOBAL) return true;
  return (arg->len & VF_REF) && arg->data.ref && (arg->data.ref->cap & CF_GLOBAL);
}

void bldin_empty(ZMVar *target) {
  if ((target->cap & CF_OWNS_OBJECT) && (target->len & VF_NOT_NULL) && target->data.ptr) {
    free_obj(target->data.ptr);
    // The mark goes with the object, so that a second call cannot free it again. The object must
    // be freed before the pointer is zeroed below.
    target->cap &= ~CF_OWNS_OBJECT;
  }
  target->len = 0;
  target->data.u64 = 0;
  target->cap &= VAR_CAP_MASK;
}

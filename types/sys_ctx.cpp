// System-context functions (sys_ctx.h).
//
// Clock: t = (seconds since the epoch + g_sys_timez) * 1,000,000 +
// microseconds, read anew on every call. DATETIME is t, DATE is t /
// 86,400,000,000, TIME is t / 1000 - DATE * 86,400,000.
//
// Texts are UTF-8 (the catalog's, the session records' and the error
// table's encoding) and are converted into the thread's session character
// set, written by the SetData rule (no terminator) unless SetStr is named.
#include "types/sys_ctx.h"

#include <cstdio>
#include <strings.h>

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/late_hooks.h"
#include "types/not_impl.h"
#include "types/var_strconv.h"
#include "types/zm_var.h"

namespace {

constexpr int64_t US_PER_DAY = 86400000000LL;

// A UTF-8 text into the result in the session character set.
void set_session_text(ZMVar *res, const char *utf8, int len) {
  Thd *thd = curr_thd;
  if (thd && thd->db_cs && len > 0)
    strconv(&zm_charset_utf8_general_ci, thd->db_cs, utf8, len, res);
  else
    SetData(res, utf8, (uint32_t)len);
}

// A cell's text (NULL as empty) as UTF-8, from the session character set.
std::string utf8_of(const ZMVar *v) {
  Thd *thd = curr_thd;
  uint32_t n = var_is_null(v) ? 0 : var_len(v);
  if (n == 0) return {};
  if (!thd || !thd->db_cs) return std::string(var_ptr(v), n);
  int out = 0;
  const char *c = strconv(curr_mem(), thd->db_cs, &zm_charset_utf8_general_ci, var_ptr(v), (int)n, &out);
  return std::string(c, (size_t)out);
}

bool has_session() {
  Thd *thd = curr_thd;
  return thd && thd->dbc;
}

// USERENV parameters; the session fields behind them arrive with the
// session layer.
const char *const kUserEnvNames[] = {
    "current_user", "current_userid", "IP_ADDRESS", "ISDBA",        "LANG",          "LANGUAGE",
    "PID",          "sessionid",      "SID",        "session_user", "session_userid"};

// The index of the parameter in kUserEnvNames (ASCII case ignored), or -1.
int userenv_index(const ZMVar *p) {
  uint32_t n = var_len(p);
  char name[32];
  if (n >= sizeof name) return -1;
  memcpy(name, var_ptr(p), n);
  name[n] = 0;
  for (int i = 0; i < (int)(sizeof kUserEnvNames / sizeof kUserEnvNames[0]); ++i) {
    const char *k = kUserEnvNames[i];
    if ((name[0] | 0x20) != (k[0] | 0x20)) continue;
    if (astricmp(name, k) == 0) return i;
  }
  return -1;
}

void userenv(ZMVar *param, ZMVar *res) {
  if (var_is_null(param)) {
    var_set_null(res);
    return;
  }
  int idx = userenv_index(param);
  // Error 1223 "无效的 USERENV 参数".
  if (idx < 0) zm_raise(ERROR, 1223);
  if (!has_session()) {
    var_set_null(res);
    return;
  }
  if (strcmp(kUserEnvNames[idx], "PID") == 0) {
    char buf[16];
    int n = snprintf(buf, sizeof buf, "%d", zm_pid);
    SetStr(res, buf, (uint32_t)n);
    return;
  }
  type_not_impl("get_userenv");
}

}  // namespace

void get_curr_date(ZMVar *, ZMVar *res) {
  var_set_scalar<int32_t>(res, (int32_t)(local_time_us() / US_PER_DAY));
}

void get_curr_time(ZMVar *, ZMVar *res) {
  int64_t t = local_time_us();
  var_set_scalar<int32_t>(res, (int32_t)(t / 1000 - (t / US_PER_DAY) * 86400000LL));
}

void get_curr_datetime(ZMVar *, ZMVar *res) { var_set_scalar<int64_t>(res, local_time_us()); }

// The database and schema names are the catalog's.
void get_curr_dbname(ZMVar *, ZMVar *res) {
  Thd *thd = curr_thd;
  if (!thd || thd->db_id == 0) {
    var_set_null(res);
    return;
  }
  type_not_impl("get_curr_dbname");
}

void get_curr_schema(ZMVar *, ZMVar *res) {
  Thd *thd = curr_thd;
  if (!thd || thd->db_id == 0) {
    var_set_null(res);
    return;
  }
  type_not_impl("get_curr_schema");
}

void get_curr_dbid(ZMVar *, ZMVar *res) {
  Thd *thd = curr_thd;
  var_set_scalar<int32_t>(res, thd ? thd->db_id : 0);
}

void get_curr_schema_id(ZMVar *, ZMVar *res) {
  Thd *thd = curr_thd;
  var_set_scalar<int32_t>(res, thd ? thd->schema_id : 0);
}

void get_curr_userid(ZMVar *, ZMVar *res) {
  Thd *thd = curr_thd;
  var_set_scalar<int32_t>(res, thd ? thd->user_id : 0);
}

// The session's user names, login user id and client address.
void get_curr_user(ZMVar *, ZMVar *res) {
  if (!has_session()) {
    var_set_null(res);
    return;
  }
  type_not_impl("get_curr_user");
}

void get_sys_user(ZMVar *, ZMVar *res) {
  if (!has_session()) {
    var_set_null(res);
    return;
  }
  type_not_impl("get_sys_user");
}

void get_sys_userid(ZMVar *, ZMVar *res) {
  if (!has_session()) {
    var_set_null(res);
    return;
  }
  type_not_impl("get_sys_userid");
}

void get_curr_ip(ZMVar *, ZMVar *res) {
  if (!has_session()) {
    var_set_null(res);
    return;
  }
  type_not_impl("get_curr_ip");
}

void get_curr_nodeid(ZMVar *, ZMVar *res) { var_set_scalar<int32_t>(res, my_node_id); }

void get_max_node_num(ZMVar *, ZMVar *res) { var_set_scalar<int32_t>(res, max_node_num); }

void is_sys_dba(ZMVar *, ZMVar *res) {
  Thd *thd = curr_thd;
  var_set_bool(res, thd && thd->user_id == 2 ? 1 : 0);
}

// The row-version stamp of the current transaction.
void get_dbts(ZMVar *, ZMVar *) { type_not_impl("get_dbts"); }

void get_err_code(ZMVar *, ZMVar *res) {
  Thd *thd = curr_thd;
  var_set_scalar<int32_t>(res, thd && thd->err_level > 0 ? thd->err_code : 0);
}

void get_err_str(ZMVar *, ZMVar *res) {
  Thd *thd = curr_thd;
  if (!thd || thd->err_level == 0) {
    var_set_null(res);
    return;
  }
  const char *text = thd->err_msg[0] ? thd->err_msg : "System running normally.";
  set_session_text(res, text, (int)strlen(text));
}

// The code is the operand's data word as a 32-bit integer (a NULL operand,
// whose data word is 0, acts as code 0, the recorded error's code).
void get_err_str_by_code(ZMVar *args, ZMVar *res) {
  int32_t code = args->data.i4;
  if (code > 99999 || code < 0) {
    var_set_null(res);
    return;
  }
  Thd *thd = curr_thd;
  const char *recorded = thd ? thd->err_msg : "";
  if (code == 0) code = thd ? thd->err_code : 0;
  const ErrInfo *row = get_sys_err_info_by_code(code);
  const char *text = row && strlen(recorded) <= 1 ? row->msg : recorded;
  char buf[ERR_MSG_LEN + 32];
  int n = snprintf(buf, sizeof buf, "ERR-%05d: %s", code, text);
  if (n >= (int)sizeof buf) n = (int)sizeof buf - 1;
  set_session_text(res, buf, n);
}

void get_userenv(ZMVar *args, ZMVar *res) { userenv(args, res); }

// The namespace "userenv" (any case) is USERENV; other namespaces are the
// session's context entries. The parameter is read without a NULL test.
void sys_context(ZMVar *args, ZMVar *res) {
  ZMVar *ns = args, *param = args + 1;
  if (var_is_null(ns)) {
    var_set_null(res);
    return;
  }
  uint32_t n = var_len(ns);
  if (n == 7 && strncasecmp(var_ptr(ns), "userenv", 7) == 0) {
    userenv(param, res);
    return;
  }
  if (!has_session()) {
    var_set_null(res);
    return;
  }
  // Entries keep UTF-8 names and values (SET_CONTEXT converts them).
  std::string ns_utf8 = utf8_of(ns), attr_utf8 = utf8_of(param);
  const char *v = sess_var_hooks("sys_context")->context(ns_utf8.c_str(), attr_utf8.c_str());
  if (!v) {
    var_set_null(res);
    return;
  }
  set_session_text(res, v, (int)strlen(v));
}

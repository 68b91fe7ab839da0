// SET of one variable: the session's own variables, its transaction's
// isolation and read-only mode, server-wide variables and settings keys.
#include "stmt/set/set_var.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/user_login.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/sysdb/schema.h"
#include "cluster/setup/clu_setup.h"
#include "stmt/ddl/ddl_frame.h"
#include "exec/settings/setup_msg.h"
#include "exec/settings/sys_setting.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "net/sess_mgr.h"
#include "net/sys_vars.h"
#include "runtime/log.h"
#include "runtime/setup_file.h"
#include "storage/svc_if.h"
#include "storage/trans_ctl.h"
#include "text/charset.h"
#include "types/dt_zone_text.h"

namespace {

inline constexpr int ERR_OUT_OF_RANGE = 380;
inline constexpr int ERR_NO_SUCH_USER = 498;
inline constexpr int ERR_BAD_PROC_LANG = 558;
inline constexpr int ERR_NO_CURR_DB = 603;
inline constexpr int ERR_RIGHTS_APART = 913;
inline constexpr int ERR_NOT_FIRST_STMT = 965;
inline constexpr int ERR_TRANS_CHANGED = 1119;
inline constexpr int ERR_BAD_ISO_LEVEL = 1123;
inline constexpr int DATE_FORMAT_MAX = 31;
inline constexpr int USER_NAME_MAX = 127;
inline constexpr int32_t SYSDBA_USER = 1;
inline constexpr int32_t SYSSSO_USER = 2;
inline constexpr int32_t SYSAUDITOR_USER = 3;
inline constexpr int EXCLUDE_MAX = 1279;

bool holds_all(DBC *s, int32_t user, uint64_t bits) {
  uint64_t mask = bits;
  return cache_check_auth((int)s->db_id, user, 0, AK_ALL, &mask);
}

// SYSDBA by login, or a current user holding every administration right of
// the database.
bool is_full_dba(DBC *s) { return s->user_id == SYSDBA_USER || holds_all(s, s->curr_user_id, AUTH_ALL_DB); }

void need_full_dba(DBC *s) {
  if (!is_full_dba(s)) zm_raise(ERROR, ERR_NO_AUTH);
}

// Looks at the current user, not the login: a SYSDBA login that has switched to another user does
// not pass here, though is_full_dba would accept it.
void need_sysdba(DBC *s) {
  if (s->curr_user_id != SYSDBA_USER) zm_raise(ERROR, ERR_NO_AUTH);
}

void need_db(DBC *s) {
  if (s->db_id == 0) zm_raise(ERROR, ERR_NO_CURR_DB);
}

void upper_ascii(char *p) {
  for (; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
}

// A key of the settings table: changed, saved and sent to the other nodes
// in one 64-byte block.
void set_setup_key(DBC *s, const char *name, const char *value) {
  need_full_dba(s);
  if (!find_setup(name)) zm_raise(ERROR, ERR_SESSION_VAR, name);
  SetupVal v;
  // Done before the change: a value that cannot be put in the block is refused while this node
  // still has the old one.
  if (!setup_val_named(&v, name, value)) zm_raise(ERROR, ERR_OUT_OF_RANGE);
  if (!modify_setup(name, value)) zm_raise(ERROR, ERR_SESSION_VAR, name);
  broadcast_setup(VT_SETUP, v);
}

void set_trans_readonly(DBC *s, const char *value) {
  TransCtl *t = s->trans;
  // owner_list is read under one of 256 mutexes: pool number 300 gives 44. A list that is not
  // empty counts as work already begun, and then the mode can be neither set nor cleared.
  bool locked;
  {
    MutexLock g(trans_op_lock[t->pool_no & 0xFF]);
    locked = t->owner_list.first != nullptr;
  }
  if (locked) zm_raise(ERROR, ERR_NOT_FIRST_STMT);
  if (var_text_eq(value, "TRUE") || var_text_eq(value, "ON")) {
    // A transaction that no longer has no_write set cannot be made read-only; switching read-only
    // off does not ask for it.
    if (!t->no_write) zm_raise(ERROR, ERR_TRANS_CHANGED);
    t->read_only_level = 1;
  } else if (var_text_eq(value, "FALSE") || var_text_eq(value, "OFF")) {
    t->read_only_level = 0;
  } else {
    safe_atob(value);  // raises 559
  }
}

// The user's own schema, made now in a DDL unit of its own (the user's open
// work is committed first, as by any DDL statement).
void create_own_schema(DBC *s, int32_t id) {
  char *name = get_user_name((int)s->db_id, id);
  if (!name) zm_raise(ERROR, SCHEMA_NOT_EXIST, "");
  // Frees the name on the raising paths as well. It is declared before the frame, so the frame is
  // destroyed first and the name outlasts the DDL unit.
  struct Free {
    char *p;
    ~Free() { mc_free(mc_owner(p), p); }
  } f{name};
  DdlFrame frame;
  create_schema((int)s->db_id, name, id, true, false, nullptr);
  frame.finish();
}

void set_schema(DBC *s, const char *value) {
  need_db(s);
  int32_t id;
  if (var_text_eq(value, "DEFAULT")) {
    // A user's id doubles as the id of the user's own schema, which may not exist yet and is then
    // created below.
    id = s->curr_user_id;
  } else {
    id = get_schema_id((int)s->db_id, value);
    if (id < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, value);
  }
  if (!schema_exists((int)s->db_id, id)) create_own_schema(s, id);
  // Written last: if the schema cannot be made, session and thread both keep the one they had.
  s->schema_id = id;
  if (curr_thd) curr_thd->schema_id = id;
}

void set_client_encoding(DBC *s, const char *value) {
  if (!check_charset(value) || strlen(value) >= sizeof s->charset_name) zm_raise(ERROR, ERR_NO_CHAR_SET, value);
  char name[sizeof s->charset_name];
  memcpy(name, value, strlen(value) + 1);
  upper_ascii(name);
  // Loaded before anything is stored, so an unknown character set leaves the session as it was.
  const CharSet *cs = load_charset(name);
  if (!cs) zm_raise(ERROR, ERR_NO_CHAR_SET, value);
  memcpy(s->charset_name, name, sizeof name);
  Thd *t = curr_thd;
  if (t && t->dbc == s) {
    // The thread views read the serving thread's session under its mutex.
    MutexLock g(t->mutex);
    s->client_charset = cs;
    t->client_cs = cs;
  } else {
    s->client_charset = cs;
  }
}

void set_time_zone(DBC *s, const char *value) {
  need_db(s);
  if (!check_timez(value)) zm_raise(ERROR, ERR_TIME_ERR, value);
  if (strlen(value) >= sizeof s->time_zone) zm_raise(ERROR, ERR_TIME_ERR, value);
  memcpy(s->time_zone, value, strlen(value) + 1);
  upper_ascii(s->time_zone);
}

void set_session_user(DBC *s, const char *value) {
  // At most 127 bytes, so that the buffer has room for the closing zero; the error gives 128, the
  // first length refused.
  if (strlen(value) > USER_NAME_MAX) zm_raise(ERROR, NAME_TOO_LONG, USER_NAME_MAX + 1);
  char name[USER_NAME_MAX + 1];
  memcpy(name, value, strlen(value) + 1);
  if (g_cata_caps) upper_ascii(name);
  int32_t target = get_user_id((int)s->db_id, name);
  if (target < 1) zm_raise(ERROR, ERR_NO_SUCH_USER, name);
  if (target == SYSSSO_USER || target == SYSAUDITOR_USER) zm_raise(ERROR, ERR_NO_AUTH);
  // Both flags describe the target, and the login decides how they count: the security officer may
  // switch only to a user with policy rights, the auditor only to one with audit rights, and
  // others to a user with neither.
  bool audit = holds_all(s, target, AUTH_AUDIT), policy = holds_all(s, target, AUTH_POLICY);
  if (s->user_id == SYSSSO_USER) {
    if (!policy) zm_raise(ERROR, ERR_NO_AUTH);
  } else if (s->user_id == SYSAUDITOR_USER) {
    if (!audit) zm_raise(ERROR, ERR_NO_AUTH);
  } else {
    // The test uses the login user, which a switch leaves unchanged, so rights do not add up from
    // one switch to the next. An administrator can return to the login account, since the test
    // below lets the login's own id through.
    if (s->user_id != SYSDBA_USER && !holds_all(s, s->user_id, AUTH_ALL_DB)) zm_raise(ERROR, ERR_NO_AUTH);
    // Administrator, auditor and security-officer rights stay apart.
    if (target != s->user_id && (audit || policy)) zm_raise(ERROR, ERR_RIGHTS_APART);
  }
  uint64_t label = cache_get_usr_policy((int)s->db_id, name);
  int32_t encry = cache_get_usr_encry_id((int)s->db_id, name);
  {
    // Both lookups are done before the mutex is taken. The fields then change together, so a
    // reader holding it does not see the new name with the old id.
    MutexLock g(net_mutex[s->recv_thread]);
    memcpy(s->curr_user_name, name, strlen(name) + 1);
    s->policy.store(label, std::memory_order_relaxed);
    s->encry_id = encry;
    s->curr_user_id = target;
    s->schema_id = target;
  }
  if (curr_thd && curr_thd->dbc == s) {
    // Right checks read the thread's copy (dml_do_lock takes user_id from it), so without this the
    // running request would go on as the former user.
    curr_thd->user_id = target;
    curr_thd->schema_id = target;
  }
}

void set_enable_audit(DBC *s, const char *value) {
  if (s->curr_user_id != SYSAUDITOR_USER) zm_raise(ERROR, ERR_NO_AUTH);
  bool on = safe_atob(value);
  enable_audit.store(on ? 1 : 0);
  broadcast_setup(VT_ENABLE_AUDIT, setup_val_byte(on ? 1 : 0));
}

void set_exclude_errno(const char *value) {
  const char *p = value;
  while (*p == ' ' || *p == '\t') ++p;
  // A minus counts only when a digit follows; a lone "-" or a plain word leaves n at 0, which
  // clears the whole list.
  bool neg = p[0] == '-' && p[1] >= '0' && p[1] <= '9';
  if (neg) ++p;
  int32_t n = 0;
  if (*p >= '0' && *p <= '9') {
    // Digits beyond the range need not be read on: the value is refused.
    for (; *p >= '0' && *p <= '9' && n <= EXCLUDE_MAX; ++p) n = n * 10 + (*p - '0');
    // The loop stops at the first value above 1279, so n cannot overflow: "99999" leaves it at
    // 9999 and is refused here.
    if (n > EXCLUDE_MAX) zm_raise(ERROR, ERR_OUT_OF_RANGE);
    if (neg) n = -n;
  }
  // 300 excludes error 300, -300 takes that back, and 0 takes back 1 to 1279. The signed number is
  // what is broadcast, so the other nodes can tell the three apart.
  if (n > 0) {
    err_log_exclude(n, true);
  } else if (n < 0) {
    err_log_exclude(-n, false);
  } else {
    for (int e = 1; e <= EXCLUDE_MAX; ++e) err_log_exclude(e, false);
  }
  broadcast_setup(VT_EXCLUDE_ERRNO, setup_val_i32(n));
}

// The low bit is set in whatever is returned: "6" gives 7, while "0" and text without digits give
// 1. Unsigned arithmetic lets a long number or a minus wrap: "-8" becomes 2^64 - 8, which with the
// low bit set is returned as -7.
int64_t trace_mask_of(const char *value) {
  const char *p = value;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = *p == '-';
  if (neg) ++p;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + (uint64_t)(*p - '0');
  if (neg) v = 0 - v;
  return (int64_t)(v | 1);
}

void set_msg_timeout(const char *value, bool all) {
  int32_t v = safe_atoi(value);
  // Values up to 10 are dropped without an error, so 10 changes nothing and 11 is the lowest that
  // takes effect.
  if (v <= 10) return;
  msg_timeout.store(v);
  if (all) broadcast_setup(VT_MSG_TIMEOUT_ALL, setup_val_i32(v));
}

void set_analyze_time(const char *value) {
  apply_analyze_time(value);
  if (!modify_setup("analyze_time", value)) zm_raise(ERROR, ERR_SESSION_VAR, "ANALYZE_TIME");
  broadcast_setup(VT_ANALYZE_TIME, setup_val_text(value));
}

void set_debug_pipe(DBC *s, const char *value) {
  MutexLock g(net_mutex[s->recv_thread]);
  // One pointer serves the whole server: ON moves it to this session, and any other value clears
  // it, whichever session had set it.
  g_dbg_dbc.store(var_text_eq(value, "ON") ? s : nullptr);
}

// The statement forms that name these have no row in the table.
int32_t token_of(const char *name) {
  if (var_text_eq(name, "TIMEZONE")) return VT_TIMEZONE;
  if (var_text_eq(name, "$ENABLE_AUDIT")) return VT_ENABLE_AUDIT;
  return get_var_token(name);
}

}  // namespace

// There is no common right check here: a case that changes the whole server does its own, in its
// helper or just before the change, so a new one must bring its own too.
void set_variable(DBC *s, const char *name, const char *value) {
  if (!value) value = "";
  switch (token_of(name)) {
    case VT_SETUP: set_setup_key(s, name, value); return;
    case VT_AUTO_COMMIT: {
      uint8_t on = safe_atob(value);
      MutexLock g(net_mutex[s->recv_thread]);
      s->auto_commit = on;
      return;
    }
    case VT_STRICTLY_COMMIT: s->strict_commit = safe_atob(value); return;
    case VT_RETURN_ROWID: s->return_rowid = safe_atob(value); return;
    case VT_RETURN_REFCUR_ID: s->return_refcur_id = safe_atob(value); return;
    case VT_RETURN_LOB_DESCRI: s->return_lob_descri = safe_atob(value); return;
    case VT_EMPTY_STR_AS_NULL: s->empty_str_as_null = safe_atob(value); return;
    case VT_CURRENT_SCHEMA: set_schema(s, value); return;
    case VT_TIMEZONE: set_time_zone(s, value); return;
    case VT_CLIENT_ENCODING: set_client_encoding(s, value); return;
    case VT_LOCK_TIMEOUT: s->lock_timeout = (uint32_t)safe_atoi(value); return;
    case VT_FILTER_POLICY: s->filter_policy = (uint32_t)safe_atoi(value); return;
    case VT_NLS_DATE_FORMAT:
      need_db(s);
      // The limit of 31 characters leaves room for the closing zero in 32 bytes. The thread has a
      // copy of its own, changed only when it serves this session.
      if (strlen(value) > DATE_FORMAT_MAX) zm_raise(ERROR, ERR_OUT_OF_RANGE);
      memcpy(s->date_format, value, strlen(value) + 1);
      if (curr_thd && curr_thd->dbc == s) memcpy(curr_thd->dt_fmt, value, strlen(value) + 1);
      return;
    case VT_PROCEDURE_LANGUAGE:
      if (var_text_eq(value, "TSQL")) zm_raise(ERROR, ERR_NOT_SUPPORT_TSQL);
      if (!var_text_eq(value, "PL/SQL")) zm_raise(ERROR, ERR_BAD_PROC_LANG, value);
      s->proc_language = 0;
      return;
    case VT_MAINTENANCE_MODE:
      need_sysdba(s);
      g_sys_maint_mode.store(safe_atob(value));
      return;
    case VT_OPTIMIZER_MODE: s->optimizer_mode = parse_opti_mode(value); return;
    case VT_ENABLE_AUDIT: set_enable_audit(s, value); return;
    case VT_SESSION_USER: set_session_user(s, value); return;
    case VT_TRANS_READONLY: set_trans_readonly(s, value); return;
    case VT_DEBUG_PIPE:
      need_full_dba(s);
      set_debug_pipe(s, value);
      return;
    case VT_DEBUG_PRINT: {
      need_sysdba(s);
      bool on = safe_atob(value);
      g_debug_print.store(on);
      broadcast_setup(VT_DEBUG_PRINT, setup_val_byte(on ? 1 : 0));
      return;
    }
    case VT_XDBUG_CMD:
      need_full_dba(s);
      set_xdbug_cmd(value);
      return;
    case VT_MAX_SEND_DEPTH:
      need_full_dba(s);
      max_send_depth.store(safe_atoi(value));
      return;
    case VT_EXCLUDE_ERRNO:
      need_full_dba(s);
      set_exclude_errno(value);
      return;
    case VT_ISO_LEVEL: {
      // As unsigned, a negative number turns into a large one, so one test refuses both -1 and 5.
      uint32_t level = (uint32_t)safe_atoi(value);
      if (level > 4) zm_raise(ERROR, ERR_BAD_ISO_LEVEL);
      {
        // The session listing reads the level under this mutex.
        MutexLock g(net_mutex[s->recv_thread]);
        s->iso_level = level;
        s->trans->iso_level = (int32_t)level;
      }
      // Level 0 makes the transaction read-only; 1 to 4 make it writable again, also when
      // read-only mode had been set on its own before.
      s->trans->read_only_level = level == 0 ? 1 : 0;
      return;
    }
    case VT_TRACE_PRINT: {
      need_sysdba(s);
      int64_t mask = trace_mask_of(value);
      g_trace_print.store(mask);
      broadcast_setup(VT_TRACE_PRINT, setup_val_i64(mask));
      return;
    }
    case VT_ANALYZE_TIME:
      need_full_dba(s);
      set_analyze_time(value);
      return;
    case VT_MSG_TIMEOUT:
    case VT_MSG_TIMEOUT_ALL:
      need_full_dba(s);
      // Both names change this node's timeout; the second also sends it to the other nodes.
      set_msg_timeout(value, token_of(name) == VT_MSG_TIMEOUT_ALL);
      return;
    case VT_COMPATIBLE_MODE: s->compatible_mode = var_text_eq(value, "ORACLE") ? 1 : 0; return;
    case VT_CLUSTER_FAULT_LEVEL:
      need_full_dba(s);
      cluster_fault_level.store(safe_atoi(value));
      return;
    default:
      // The information lists and the fixed texts.
      zm_raise(ERROR, ERR_SESSION_VAR, name);
      return;
  }
}

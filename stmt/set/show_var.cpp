// SHOW of one variable: the session's variables, the server-wide ones, the
// fixed texts and the information lists.
#include <cstdio>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/user_login.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/sysdb/schema.h"
#include "cluster/setup/clu_setup.h"
#include "exec/settings/sys_setting.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "stmt/set/set_var.h"
#include "net/show_lists.h"
#include "net/sys_vars.h"
#include "net/thd_views.h"
#include "runtime/setup_file.h"
#include "runtime/sys_state.h"
#include "storage/svc_if.h"
#include "storage/trans_ctl.h"
#include "types/registry.h"
#include "types/time_type.h"
#include "types/ttype.h"

namespace {

inline constexpr int SHOW_ERR_NO_DB = 603;
inline constexpr int32_t SYS_DB = 1;
inline constexpr const char *COPYRIGHT_TEXT = "Copyright (c) ZaMo SQL Server developers";

// A key of the settings table by its kind; passwords and keys are masked.
void show_setup_key(DBC *s, const char *name) {
  const SetupVar *v = find_setup(name);
  if (!v || !v->addr) zm_raise(ERROR, ERR_SESSION_VAR, name);
  if (setup_is_secret(v->name)) return send_str_var(s, name, "******");
  switch (v->kind) {
    case 'i': return send_int_var(s, name, v->i().load());
    case 'b': return send_bool_var(s, name, v->b().load() != 0);
    case 'f': return send_double_var(s, name, v->f().load());
    default: {
      char buf[64];
      return send_str_var(s, name, setup_value_text(v, buf, (int)sizeof buf));
    }
  }
}

// SYSDBA by login, or a current user holding every administration right.
bool show_is_dba(DBC *s) {
  uint64_t mask = AUTH_ALL_DB;
  return s->user_id == 1 || cache_check_auth((int)s->db_id, s->curr_user_id, 0, AK_ALL, &mask);
}

void show_need_db(DBC *s) {
  if (s->db_id == 0) zm_raise(ERROR, SHOW_ERR_NO_DB);
}

// A catalog name copied into the current context, or null.
struct CataName {
  char *p;
  ~CataName() {
    if (p) mc_free(mc_owner(p), p);
  }
};

void show_schema(DBC *s, const char *name) {
  show_need_db(s);
  CataName n{get_schema_name((int)s->db_id, s->schema_id)};
  if (!n.p) n.p = get_user_name((int)s->db_id, s->schema_id);
  if (!n.p) zm_raise(ERROR, SCHEMA_NOT_EXIST, "");
  send_str_var(s, name, n.p);
}

void show_session_user(DBC *s, const char *name) {
  show_need_db(s);
  CataName n{get_user_name((int)s->db_id, s->curr_user_id)};
  if (!n.p) zm_raise(ERROR, ERR_SESSION_VAR, name);
  send_str_var(s, name, n.p);
}

void show_encryptors(DBC *s) {
  if (s->db_id != SYS_DB) zm_raise(ERROR, ERR_NEED_SYS_DB);
  if (!sys_check_auth(SYS_DB, s->curr_user_id, 0, 0, 0, AK_ALL, AA_POLICY)) zm_raise(ERROR, ERR_NO_AUTH);
  send_encryptor_info(s);
}

}  // namespace

void show_variable(DBC *s, const char *name) {
  switch (get_var_token(name)) {
    case VT_SETUP: return show_setup_key(s, name);
    case VT_AUTO_COMMIT: return send_bool_var(s, name, s->auto_commit != 0);
    case VT_CURRENT_SCHEMA: return show_schema(s, name);
    case VT_STRICTLY_COMMIT: return send_bool_var(s, name, s->strict_commit != 0);
    case VT_CLIENT_ENCODING: return send_str_var(s, name, s->charset_name);
    case VT_LOCK_TIMEOUT: return send_int_var(s, name, (int32_t)s->lock_timeout);
    case VT_NLS_DATE_FORMAT: return send_str_var(s, name, s->date_format);
    case VT_FILTER_POLICY: return send_int_var(s, name, (int32_t)s->filter_policy);
    case VT_PROCEDURE_LANGUAGE: return send_str_var(s, name, s->proc_language == 1 ? "TSQL" : "PL/SQL");
    case VT_RETURN_ROWID: return send_bool_var(s, name, s->return_rowid != 0);
    case VT_RETURN_REFCUR_ID: return send_bool_var(s, name, s->return_refcur_id != 0);
    case VT_RETURN_LOB_DESCRI: return send_bool_var(s, name, s->return_lob_descri != 0);
    case VT_EMPTY_STR_AS_NULL: return send_bool_var(s, name, s->empty_str_as_null != 0);
    case VT_MAINTENANCE_MODE: return send_bool_var(s, name, g_sys_maint_mode.load());
    case VT_OPTIMIZER_MODE: {
      if (s->optimizer_mode == 0) return send_str_var(s, name, "ALL_ROWS");
      char text[32];
      snprintf(text, sizeof text, "FIRST_ROWS(%d)", (int)s->optimizer_mode);
      return send_str_var(s, name, text);
    }
    case VT_SERVER_INFO: return send_server_info(s);
    case VT_VERSION: return send_str_var(s, name, ZAMO_VERSION_TEXT);
    case VT_DB_INFO:
      show_need_db(s);
      return send_db_info(s);
    case VT_THD_STATUS: return send_thds_state(s);
    case VT_DATA_TYPES: return send_datatype_info(s);
    case VT_METHODS: return send_method_info(s);
    case VT_OPERATORS: return send_operator_info(s);
    case VT_CHARSETS: return send_charsets_info(s);
    case VT_MEM_STATUS: return send_mem_state(s);
    case VT_OS_TYPE: return send_str_var(s, name, "LINUX64");
    case VT_MACHINE_TYPE: return send_str_var(s, name, "X86_64");
    case VT_RUN_INFO: return send_run_info(s);
    case VT_SESSION_USER: return show_session_user(s, name);
    case VT_TRANS_READONLY: return send_bool_var(s, name, s->trans->no_write != 0);
    case VT_CURSORS: return send_cursors_info(s);
    case VT_CTL_VARS: return send_ctl_info(s);
    case VT_GSTORES:
      // The stores' placement is administration data.
      if (!show_is_dba(s)) zm_raise(ERROR, ERR_NO_AUTH);
      return send_gstores_info(s);
    case VT_CLUSTERS: return send_cluster_info(s);
    case VT_SYS_VARS: return send_variable_info(s);
    case VT_DEBUG_PRINT: return send_bool_var(s, name, g_debug_print.load());
    case VT_CATA_CAPS: return send_bool_var(s, name, g_cata_caps != 0);
    case VT_XDBUG_CMD: {
      char cmd[XDBUG_CMD_LEN];
      get_xdbug_cmd(cmd);
      return send_str_var(s, name, cmd);
    }
    case VT_MAX_SEND_DEPTH: return send_int_var(s, name, max_send_depth.load());
    case VT_EXCLUDE_ERRNO: return send_exclude_errno(s);
    case VT_ISO_LEVEL: {
      // A level above 4 has no name: nothing is sent.
      const char *level = iso_level_name(s->iso_level);
      if (level) send_str_var(s, name, level);
      return;
    }
    case VT_SESSION_CMDSTR: return send_conn_sql_cmd(s);
    case VT_TRACE_PRINT: return send_long_var(s, name, g_trace_print.load());
    case VT_ANALYZE_TIME: {
      char text[TIME_TEXT_SIZE];
      time2str(g_analyze_secs.load() * 1000, text);
      return send_str_var(s, name, text);
    }
    case VT_ENCRYPTORS: return show_encryptors(s);
    case VT_COPYRIGHT: return send_str_var(s, name, COPYRIGHT_TEXT);
    case VT_BUILD_TIME: return send_str_var(s, name, ZAMO_BUILD_TEXT);
    case VT_MSG_TIMEOUT:
    case VT_MSG_TIMEOUT_ALL: return send_int_var(s, name, msg_timeout.load());
    case VT_COMPATIBLE_MODE: return send_str_var(s, name, s->compatible_mode == 1 ? "ORACLE" : "NONE");
    case VT_DB_KERNEL: return send_str_var(s, name, "12.0.6x");
    case VT_CLUSTER_FAULT_LEVEL: return send_int_var(s, name, cluster_fault_level.load());
    case VT_ALIGN_TRANID:
    case VT_DEBUG_PIPE:
      zm_raise(ERROR, ERR_SESSION_VAR, name);
      return;
    default:
      zm_raise(ERROR, ERR_NO_SUPPORT);
      return;
  }
}

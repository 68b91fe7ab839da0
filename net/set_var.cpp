// SET of one variable: the session's own variables and its transaction's
// isolation and read-only mode.
#include "net/set_var.h"

#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "catalog/auth/auth_check.h"
#include "cluster/setup/clu_setup.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "net/sys_vars.h"
#include "runtime/setup_file.h"
#include "storage/trans_ctl.h"

namespace {

inline constexpr int ERR_OUT_OF_RANGE = 380;
inline constexpr int ERR_BAD_PROC_LANG = 558;
inline constexpr int ERR_NO_CURR_DB = 603;
inline constexpr int ERR_NOT_FIRST_STMT = 965;
inline constexpr int ERR_TRANS_CHANGED = 1119;
inline constexpr int ERR_BAD_ISO_LEVEL = 1123;
inline constexpr int DATE_FORMAT_MAX = 31;
inline constexpr int32_t SYSDBA_USER = 1;
inline constexpr size_t SETUP_VAL_BYTES = 64;

// SYSDBA by login, or a current user holding every administration right of
// the database.
bool is_full_dba(DBC *s) {
  // The login user is compared here while the check below takes the current user, so a SYSDBA
  // login passes whatever its current user is.
  if (s->user_id == SYSDBA_USER) return true;
  uint64_t mask = AUTH_ALL_DB;
  return cache_check_auth((int)s->db_id, s->curr_user_id, 0, AK_ALL, &mask);
}

// A key of the settings table: changed and saved here. Its change must
// reach every other node in one 64-byte block; until that message exists
// a cluster of several nodes is refused before anything changes.
void set_setup_key(DBC *s, const char *name, const char *value) {
  // All three refusals come before modify_setup, so a refused SET leaves the setting as it was.
  if (!is_full_dba(s)) zm_raise(ERROR, ERR_NO_AUTH);
  // Name and value are counted with a NUL each: a 20-character name leaves room for a value of 42,
  // as 20 + 1 + 42 + 1 = 64. One character more raises 380.
  if (strlen(name) + 1 + strlen(value) + 1 > SETUP_VAL_BYTES) zm_raise(ERROR, ERR_OUT_OF_RANGE);
  if (clu_node_num > 1) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (!modify_setup(name, value)) zm_raise(ERROR, ERR_SESSION_VAR, name);
}

void set_trans_readonly(DBC *s, const char *value) {
  TransCtl *t = s->trans;
  bool locked;
  {
    // The pool number's low eight bits pick the lock, so pool 260 uses entry 4. The block ends
    // before the raise below, so only the look at the owner list runs under the mutex.
    MutexLock g(trans_op_lock[t->pool_no & 0xFF]);
    locked = t->owner_list.first != nullptr;
  }
  if (locked) zm_raise(ERROR, ERR_NOT_FIRST_STMT);
  if (var_text_eq(value, "TRUE") || var_text_eq(value, "ON")) {
    // Turning the mode on needs no_write set, otherwise 1119 is raised and the level stays.
    // Turning it off has no such condition.
    if (!t->no_write) zm_raise(ERROR, ERR_TRANS_CHANGED);
    t->read_only_level = 1;
  } else if (var_text_eq(value, "FALSE") || var_text_eq(value, "OFF")) {
    t->read_only_level = 0;
  } else {
    safe_atob(value);  // raises 559
  }
}

}  // namespace

void set_variable(DBC *s, const char *name, const char *value) {
  // A null value becomes an empty text here because strlen and the comparisons below need a string
  // to read.
  if (!value) value = "";
  int32_t token = get_var_token(name);
  switch (token) {
    case VT_SETUP: set_setup_key(s, name, value); return;
    case VT_AUTO_COMMIT: s->auto_commit = safe_atob(value); return;
    case VT_STRICTLY_COMMIT: s->strict_commit = safe_atob(value); return;
    case VT_RETURN_ROWID: s->return_rowid = safe_atob(value); return;
    case VT_RETURN_REFCUR_ID: s->return_refcur_id = safe_atob(value); return;
    case VT_RETURN_LOB_DESCRI: s->return_lob_descri = safe_atob(value); return;
    case VT_EMPTY_STR_AS_NULL: s->empty_str_as_null = safe_atob(value); return;
    // The number is stored unsigned and SHOW casts it back, so -1 is kept as 4294967295 and shown
    // as -1 again.
    case VT_LOCK_TIMEOUT: s->lock_timeout = (uint32_t)safe_atoi(value); return;
    case VT_FILTER_POLICY: s->filter_policy = (uint32_t)safe_atoi(value); return;
    case VT_NLS_DATE_FORMAT:
      if (s->db_id == 0) zm_raise(ERROR, ERR_NO_CURR_DB);
      // The length is checked before the copy, so a format that is too long leaves the old one in
      // place. 31 characters and the NUL take 32 bytes of date_format.
      if (strlen(value) > DATE_FORMAT_MAX) zm_raise(ERROR, ERR_OUT_OF_RANGE);
      memcpy(s->date_format, value, strlen(value) + 1);
      return;
    case VT_PROCEDURE_LANGUAGE:
      if (var_text_eq(value, "TSQL")) zm_raise(ERROR, ERR_NOT_SUPPORT_TSQL);
      if (!var_text_eq(value, "PL/SQL")) zm_raise(ERROR, ERR_BAD_PROC_LANG, value);
      s->proc_language = 0;
      return;
    case VT_OPTIMIZER_MODE: s->optimizer_mode = parse_opti_mode(value); return;
    case VT_COMPATIBLE_MODE: s->compatible_mode = var_text_eq(value, "ORACLE") ? 1 : 0; return;
    case VT_ISO_LEVEL: {
      // The cast lets one comparison refuse both ends: -1 turns into 4294967295, which is above 4
      // and raises 1123 before any field changes.
      uint32_t level = (uint32_t)safe_atoi(value);
      if (level > 4) zm_raise(ERROR, ERR_BAD_ISO_LEVEL);
      s->iso_level = level;
      // The level is kept twice, on the session for SHOW and on the current transaction, and both
      // must change together. Level 0 also makes the transaction read-only; levels 1 to 4 clear
      // that again.
      s->trans->iso_level = (int32_t)level;
      s->trans->read_only_level = level == 0 ? 1 : 0;
      return;
    }
    case VT_TRANS_READONLY: set_trans_readonly(s, value); return;
    // These names are known but cannot be set, so they raise 68 with the name. Names that reach
    // the default raise 245 instead.
    case VT_ALIGN_TRANID: case VT_SERVER_INFO: case VT_VERSION: case VT_DB_INFO: case VT_THD_STATUS:
    case VT_DATA_TYPES: case VT_METHODS: case VT_OPERATORS: case VT_CHARSETS: case VT_MEM_STATUS:
    case VT_OS_TYPE: case VT_MACHINE_TYPE: case VT_RUN_INFO: case VT_CURSORS: case VT_CTL_VARS:
    case VT_GSTORES: case VT_CLUSTERS: case VT_SYS_VARS: case VT_CATA_CAPS: case VT_SESSION_CMDSTR:
    case VT_ENCRYPTORS: case VT_COPYRIGHT: case VT_BUILD_TIME: case VT_DB_KERNEL:
      zm_raise(ERROR, ERR_SESSION_VAR, name);
      return;
    default:
      // Schema and user switches, server-wide variables.
      zm_raise(ERROR, ERR_NO_SUPPORT);
      return;
  }
}

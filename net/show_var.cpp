// SHOW of one variable: the session's own variables and the fixed texts.
#include <cstdio>

#include "base/err.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "net/set_var.h"
#include "net/sys_vars.h"
#include "runtime/setup_file.h"
#include "storage/trans_ctl.h"

namespace {

// A key of the settings table by its kind; passwords and keys are masked.
void show_setup_key(DBC *s, const char *name) {
  const SetupVar *v = find_setup(name);
  // An entry without an address is a section title of the table, not a key, and gets the same 68
  // as an unknown name.
  if (!v || !v->addr) zm_raise(ERROR, ERR_SESSION_VAR, name);
  // This test stands before the switch so that a secret's value is never read or formatted.
  if (setup_is_secret(v->name)) return send_str_var(s, name, "******");
  // The kind decides which typed accessor may read the entry; any other kind goes through its text
  // form.
  switch (v->kind) {
    case 'i': return send_int_var(s, name, v->i().load());
    case 'b': return send_bool_var(s, name, v->b().load() != 0);
    case 'f': return send_double_var(s, name, v->f().load());
    default: {
      char buf[64];
      // The text may lie in the local buffer, so it has to be sent before this block ends.
      return send_str_var(s, name, setup_value_text(v, buf, (int)sizeof buf));
    }
  }
}

}  // namespace

// Each answer is headed by the name as the caller gave it.
void show_variable(DBC *s, const char *name) {
  switch (get_var_token(name)) {
    case VT_SETUP: return show_setup_key(s, name);
    case VT_AUTO_COMMIT: return send_bool_var(s, name, s->auto_commit != 0);
    case VT_STRICTLY_COMMIT: return send_bool_var(s, name, s->strict_commit != 0);
    case VT_RETURN_ROWID: return send_bool_var(s, name, s->return_rowid != 0);
    case VT_RETURN_REFCUR_ID: return send_bool_var(s, name, s->return_refcur_id != 0);
    case VT_RETURN_LOB_DESCRI: return send_bool_var(s, name, s->return_lob_descri != 0);
    case VT_EMPTY_STR_AS_NULL: return send_bool_var(s, name, s->empty_str_as_null != 0);
    case VT_CLIENT_ENCODING: return send_str_var(s, name, s->charset_name);
    // The cast undoes the one made by SET, so a negative timeout is shown as it was entered.
    case VT_LOCK_TIMEOUT: return send_int_var(s, name, (int32_t)s->lock_timeout);
    case VT_NLS_DATE_FORMAT: return send_str_var(s, name, s->date_format);
    case VT_FILTER_POLICY: return send_int_var(s, name, (int32_t)s->filter_policy);
    case VT_PROCEDURE_LANGUAGE: return send_str_var(s, name, s->proc_language == 1 ? "TSQL" : "PL/SQL");
    case VT_OPTIMIZER_MODE: {
      // Zero stands for ALL_ROWS, and any other value is the row count: 10 is shown as
      // FIRST_ROWS(10). Even an 11-character number fits the 32 bytes.
      if (s->optimizer_mode == 0) return send_str_var(s, name, "ALL_ROWS");
      char text[32];
      snprintf(text, sizeof text, "FIRST_ROWS(%d)", (int)s->optimizer_mode);
      return send_str_var(s, name, text);
    }
    case VT_OS_TYPE: return send_str_var(s, name, "LINUX64");
    case VT_MACHINE_TYPE: return send_str_var(s, name, "X86_64");
    case VT_DB_KERNEL: return send_str_var(s, name, "12.0.6x");
    // Only 1 is shown as ORACLE, which is the value SET stores for that word; it stores 0 for any
    // other text.
    case VT_COMPATIBLE_MODE: return send_str_var(s, name, s->compatible_mode == 1 ? "ORACLE" : "NONE");
    case VT_TRANS_READONLY: return send_bool_var(s, name, s->trans->no_write != 0);
    case VT_ISO_LEVEL: {
      // A level above 4 has no name: nothing is sent.
      const char *level = iso_level_name(s->iso_level);
      // iso_level_name gives null for a level without a name, so the pointer is tested before it
      // is sent.
      if (level) send_str_var(s, name, level);
      return;
    }
    // These two names raise 68, while names that reach the default raise 245. SET refuses
    // VT_ALIGN_TRANID with 68 too.
    case VT_ALIGN_TRANID:
    case VT_DEBUG_PIPE:
      zm_raise(ERROR, ERR_SESSION_VAR, name);
      return;
    default:
      // Server-wide variables and the information lists.
      zm_raise(ERROR, ERR_NO_SUPPORT);
      return;
  }
}

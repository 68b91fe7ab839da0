// Fills the login's doors that users and privileges answer: the password
// check (by the digest of the password, which is all a session keeps), the
// per-user session count and the login's audit record; and the doors from
// users, labels and audit to the sessions: ALTER USER's new name, limits
// and password digest, a user's new label, a session's client address;
// a dropped policy's modify-log item.

#include <cstring>

#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/label_policy.h"
#include "catalog/auth/user_admin.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_db.h"
#include "catalog/table/tab_ddl_if.h"
#include "net/dbc.h"
#include "net/login_if.h"
#include "net/sess_mgr.h"
#include "server/boot.h"
#include "stmt/ddl/alt_label.h"

namespace {

bool check_login(int32_t db_id, const char *user, const uint8_t *digest, uint64_t ip, int32_t *user_id,
                 int8_t *user_flag, QuotaCtl *quota) {
  *user_id = 0;
  if (!digest || !user) return false;
  return sys_check_login(db_id, user, digest, (uint32_t)ip, user_id, user_flag, quota);
}

constexpr int AUDIT_LOGIN = 1;
constexpr int16_t ACTION_LOGIN = 44;

// With a security level every login is recorded, success or not. A
// refused login has no id from the check: the name's user is looked up,
// so that its own definitions apply and the record names it.
void audit_login(int32_t db_id, const char *user, int32_t user_id, bool ok, uint64_t ip) {
  if (user_id <= 0) user_id = get_user_id(db_id, user);
  int setting = security_level >= 1 ? 3 : find_audit_def(db_id, user_id, 0, AUDIT_LOGIN);
  if (!(setting & (ok ? 1 : 2))) return;
  insert_audit_row(AUDIT_LOGIN, db_id, 0, 0, user, 0, ACTION_LOGIN, user_id, ok, (uint32_t)ip);
}

const LoginIf auth_login_if = [] {
  LoginIf l{};
  l.sys_check_login = check_login;
  l.check_session_quota = check_session_quota;
  l.dec_session_num = dec_session_num;
  l.audit_login = audit_login;
  return l;
}();

// The calling thread's own session (it is the only writer of the pointer).
DBC *own_session() { return curr_thd ? curr_thd->dbc : nullptr; }

uint32_t session_client_ip() {
  DBC *s = own_session();
  return s && s->has_ip == HAS_IP_TCP ? (uint32_t)s->ip : 0;
}

void set_sess_digest(const uint8_t *digest) {
  if (DBC *s = own_session()) memcpy(s->pwd_digest, digest, sizeof s->pwd_digest);
}

}  // namespace

void install_auth_login_if() {
  set_login_if(&auth_login_if);
  AuditIf aif{};
  aif.session_client_ip = session_client_ip;
  set_audit_if(aif);
  fill_audit_doors();
  UserSessIf uif{};
  uif.alter_user_dbc = [](int db, int32_t user, const char *name, const QuotaCtl *quota) {
    alter_user_dbc(db, user, name, quota);
  };
  uif.set_sess_digest = set_sess_digest;
  set_user_sess_if(uif);
  PolicyIf pif{};
  pif.set_dbcs_policy = [](int db, int32_t user, uint64_t label) { set_dbcs_policy(db, user, label); };
  pif.rebld_tab_data_policy = rebld_tab_data_policy;
  // As every DDL's: the modify log hears of the drop only when the
  // database records its changes.
  pif.modi_send_drop = [](int db, int32_t schema, int kind, int32_t obj, const char *sql) {
    constexpr int MODI_DROP = 10;
    if (cache_get_db_reg_modify(db)) tab_ddl_if().modi_send_ddl(MODI_DROP, db, schema, kind, obj, sql ? sql : "");
  };
  set_policy_if(pif);
}

// Fills the login's doors that users and privileges answer: the password
// check (by the digest of the password, which is all a session keeps), the
// per-user session count and the login's audit record.

#include "base/setup.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/user_login.h"
#include "net/login_if.h"
#include "server/boot.h"

namespace {

bool check_login(int32_t db_id, const char *user, const uint8_t *digest, uint64_t ip, int32_t *user_id,
                 int8_t *user_flag, QuotaCtl *quota) {
  *user_id = 0;
  if (!digest || !user) return false;
  return sys_check_login(db_id, user, digest, (uint32_t)ip, user_id, user_flag, quota);
}

constexpr int AUDIT_LOGIN = 1;
constexpr int16_t ACTION_LOGIN = 44;

// With a security level every login is recorded, success or not.
void audit_login(int32_t db_id, const char *user, int32_t user_id, bool ok, uint64_t ip) {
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

}  // namespace

void install_auth_login_if() { set_login_if(&auth_login_if); }

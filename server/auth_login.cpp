// Fills the login's doors that users and privileges answer: the password
// check (the session's password text is digested here and goes no further)
// and the per-user session count.
#include <cstring>

#include "catalog/auth/user_login.h"
#include "net/login_if.h"
#include "server/boot.h"
#include "text/md5.h"

namespace {

bool check_login(int32_t db_id, const char *user, const char *password, uint64_t ip, int32_t *user_id,
                 int8_t *user_flag, QuotaCtl *quota) {
  *user_id = 0;
  if (!password || !user) return false;
  uint8_t digest[MD5_DIGEST_LEN];
  str_md5(password, strlen(password), digest);
  return sys_check_login(db_id, user, digest, (uint32_t)ip, user_id, user_flag, quota);
}

const LoginIf auth_login_if = [] {
  LoginIf l{};
  l.sys_check_login = check_login;
  l.check_session_quota = check_session_quota;
  l.dec_session_num = dec_session_num;
  return l;
}();

}  // namespace

void install_auth_login_if() { set_login_if(&auth_login_if); }

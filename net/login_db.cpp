#include "net/login_db.h"

#include <cstring>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/sysdb/db_info.h"
#include "net/dbc.h"
#include "net/login.h"
#include "net/login_if.h"
#include "text/charset.h"

void login_database(const char *name, const char *user, const char *password) {
  DBC *s = curr_dbc();
  Thd *thd = curr_thd;
  if (s == nullptr || thd == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  DBInfo info;
  if (name == nullptr || !get_db_info(name, info) || !info.online) zm_raise(ERROR, OPEN_DB_ERR, name ? name : "");
  uint64_t ip = s->has_ip == HAS_IP_TCP ? s->ip : 0;
  int32_t uid;
  if (password != nullptr) {
    uid = check_login(s, info.db_id, user ? user : s->user_name, password, ip);
  } else {
    uid = check_login_digest(s, info.db_id, s->user_name, s->pwd_digest, ip);
  }
  if (uid < 1) zm_raise(ERROR, LOGIN_CHK_ERR);
  // The session count moves with the session: the database it leaves
  // gives its count back (the check above counted it in the new one).
  if (s->quota.limit[QUOTA_SESSIONS] > 0) dec_session_num_door((int32_t)s->db_id, s->user_name);
  s->user_id = s->curr_user_id = s->schema_id = uid;
  s->db_charset = info.charset;
  s->db_id = (uint32_t)info.db_id;
  if (thd->db_id != info.db_id) {
    thd->db_id = info.db_id;
    thd->db_cs = info.charset ? info.charset : &zm_charset_utf8_general_ci;
  }
  thd->user_id = thd->schema_id = uid;
}

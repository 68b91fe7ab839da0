#include "net/login_db.h"

#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "base/pub_field.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/sysdb/db_info.h"
#include "net/dbc.h"
#include "net/login.h"
#include "net/login_if.h"
#include "net/sess_mgr.h"
#include "runtime/log.h"
#include "text/charset.h"

namespace {

// A refused switch is a failed login like any other: traced, and counted
// against the client's address. The session keeps what it had, also the
// limits and flag the check replaces on its way.
[[noreturn]] void refuse_switch(DBC *s, const QuotaCtl &quota, int8_t flag, const char *db, const char *user) {
  memcpy(&s->quota, &quota, sizeof quota);
  s->user_flag = flag;
  if (s->has_ip == HAS_IP_TCP) {
    if (trace_login) {
      char addr[16];
      ip_to_str(s->ip, addr);
      reg_sys_trace("LOGIN", "Illegal login (IP=%s User=%s DB=%s).", addr, user, db);
    }
    cache_add_forbid(s->ip);
  }
  zm_raise(ERROR, LOGIN_CHK_ERR);
  __builtin_unreachable();  // an ERROR-level raise always throws
}

}  // namespace

void login_database(const char *name, const char *user, const char *password) {
  DBC *s = curr_dbc();
  Thd *thd = curr_thd;
  if (s == nullptr || thd == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  DBInfo info;
  if (name == nullptr || !get_db_info(name, info) || !info.online) zm_raise(ERROR, OPEN_DB_ERR, name ? name : "");
  uint64_t ip = s->has_ip == HAS_IP_TCP ? s->ip : 0;
  // The check replaces the session's limits with the new user's; whether
  // the database left counted this session is the old limit's answer.
  QuotaCtl old_quota;
  memcpy(&old_quota, &s->quota, sizeof old_quota);
  const int8_t old_flag = s->user_flag;
  const char *chosen = user && password ? user : s->user_name;
  char login_name[DBC_NAME_LEN];
  // A name the session record cannot hold is no user's: refused, not cut.
  if (strlen(chosen) >= sizeof login_name) refuse_switch(s, old_quota, old_flag, info.name, "");
  memcpy(login_name, chosen, strlen(chosen) + 1);
  int32_t uid = password != nullptr ? check_login(s, info.db_id, login_name, password, ip)
                                    : check_login_digest(s, info.db_id, login_name, s->pwd_digest, ip);
  if (uid < 1) refuse_switch(s, old_quota, old_flag, info.name, login_name);
  // The session count moves with the session: the database it leaves
  // gives back the count of the name it was counted under (the check
  // above counted this one in the new database).
  if (old_quota.limit[QUOTA_SESSIONS] > 0) {
    try {
      dec_session_num_door((int32_t)s->db_id, s->curr_user_name);
    } catch (ZMEx &) {
      // The switch has been made in the new database; an old count left
      // behind only errs on the lenient side.
      clear_error();
    }
  }
  // The session carries the new user's label, as a login does.
  const uint64_t label = login_usr_policy(info.db_id, login_name);
  {
    // Other threads read these fields under the session's list mutex, and
    // the thread views under the serving thread's mutex (taken inside).
    MutexLock g(net_mutex[s->recv_thread]);
    MutexLock tm(thd->mutex);
    s->policy.store(label, std::memory_order_relaxed);
    s->user_id = s->curr_user_id = s->schema_id = uid;
    s->db_charset = info.charset;
    s->db_id = (uint32_t)info.db_id;
    memcpy(s->curr_user_name, login_name, sizeof s->curr_user_name);
  }
  if (thd->db_id != info.db_id) {
    pub_store(thd->db_id, info.db_id);
    thd->db_cs = info.charset ? info.charset : &zm_charset_utf8_general_ci;
  }
  thd->user_id = thd->schema_id = uid;
}

// Fills the login's doors that the catalog answers: the database by name
// (opened on its first login on this node), the user's security label and
// encryptor id from the user cache, and the logon triggers; and the
// catalog's door to the sessions of a database taken online or offline.
//
// Logon triggers (SYS_TRIGGERS: the database as object, AFTER timing,
// LOGON event) are loaded, run and freed by the procedural layer at every
// login; an error of one refuses the login.
#include "base/err.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/sys_db.h"
#include "net/login_if.h"
#include "net/sess_mgr.h"
#include "pl/objects/trig_fire.h"
#include "server/boot.h"

namespace {

bool login_db_info(const char *name, LoginDb *out) {
  DBInfo info;
  if (!get_db_info(name, info)) return false;
  out->db_id = info.db_id;
  out->open = info.online;
  out->charset = info.charset;
  return true;
}

uint64_t usr_policy(int32_t db_id, const char *user) { return cache_get_usr_policy(db_id, user); }
int32_t usr_encry_id(int32_t db_id, const char *user) { return cache_get_usr_encry_id(db_id, user); }


const LoginIf cata_login_if = [] {
  LoginIf l{};
  l.get_db_info = login_db_info;
  l.usr_policy = usr_policy;
  l.usr_encry_id = usr_encry_id;
  l.run_logon_trigger = [](int32_t db_id) { run_logon_trigger(db_id); };
  return l;
}();

}  // namespace

void install_cata_login_if() {
  set_login_if(&cata_login_if);
  SysDbIf sif{};
  sif.close_db_sessions = [](int db_id) { close_all_dbcs(db_id); };
  set_sys_db_if(sif);
}

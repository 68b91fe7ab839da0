// Fills the login's doors that the catalog answers: the database by name
// (opened on its first login on this node), the user's security label and
// encryptor id from the user cache, and the logon triggers; and the
// catalog's door to the sessions of a database taken online or offline.
//
// Logon triggers: until stored programs can run a trigger body, a login
// into a database that has a logon trigger (SYS_TRIGGERS: the database as
// object, AFTER timing, LOGON event) is refused with 245 rather than let
// in without its trigger; a database without one has nothing to run.
#include <memory>

#include "base/err.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/systab/sys_open.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/sys_db.h"
#include "net/login_if.h"
#include "net/sess_mgr.h"
#include "server/boot.h"
#include "types/zm_var.h"

namespace {

constexpr int TRIG_AFTER = 4;
constexpr int TRIG_ON_LOGON = 8;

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

void run_logon_trigger(int32_t db_id) {
  Table *t = get_sys_table(0, "SYS_TRIGGERS");
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  ZMVar key{};
  var_set_scalar<int32_t>(&key, db_id);
  std::unique_ptr<CScan> cs(new CScan(db_id, t, "OBJ_ID", &key, false));
  if (!cs->begin()) return;
  while (cs->next()) {
    if ((get_field_i4(cs.get(), "TRIG_TIME") & TRIG_AFTER) && (get_field_i4(cs.get(), "TRIG_EVENT") & TRIG_ON_LOGON))
      zm_raise(ERROR, ERR_NO_SUPPORT);
  }
}

const LoginIf cata_login_if = [] {
  LoginIf l{};
  l.get_db_info = login_db_info;
  l.usr_policy = usr_policy;
  l.usr_encry_id = usr_encry_id;
  l.run_logon_trigger = run_logon_trigger;
  return l;
}();

}  // namespace

void install_cata_login_if() {
  set_login_if(&cata_login_if);
  SysDbIf sif{};
  sif.close_db_sessions = [](int db_id) { close_all_dbcs(db_id); };
  set_sys_db_if(sif);
}

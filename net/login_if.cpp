// The login's doors (login_if.h).
#include "net/login_if.h"

#include <atomic>

#include "types/not_impl.h"

namespace {

std::atomic<const LoginIf *> g_lif{nullptr};

template <class F>
F entry(F LoginIf::*field, const char *name) {
  const LoginIf *lif = g_lif.load(std::memory_order_acquire);
  F f = lif ? lif->*field : nullptr;
  if (!f) type_not_impl(name);
  return f;
}

}  // namespace

void set_login_if(const LoginIf *lif) { g_lif.store(lif, std::memory_order_release); }

bool login_get_db_info(const char *name, LoginDb *out) {
  return entry(&LoginIf::get_db_info, "get_db_info")(name, out);
}
bool login_sys_check(int32_t db_id, const char *user, const char *password, uint64_t ip,
                     int32_t *user_id, int8_t *user_flag, QuotaCtl *quota) {
  return entry(&LoginIf::sys_check_login, "sys_check_login")(db_id, user, password, ip, user_id,
                                                               user_flag, quota);
}
bool login_check_session_quota(int32_t db_id, const char *user) {
  return entry(&LoginIf::check_session_quota, "check_session_quota")(db_id, user);
}
void dec_session_num_door(int32_t db_id, const char *user) {
  entry(&LoginIf::dec_session_num, "dec_session_num")(db_id, user);
}
void login_audit(int32_t db_id, const char *user, int32_t user_id, bool ok, uint64_t ip) {
  entry(&LoginIf::audit_login, "insert_audit_row")(db_id, user, user_id, ok, ip);
}
uint64_t login_usr_policy(int32_t db_id, int32_t user_id) {
  return entry(&LoginIf::usr_policy, "cache_get_usr_policy")(db_id, user_id);
}
int32_t login_usr_encry_id(int32_t db_id, int32_t user_id) {
  return entry(&LoginIf::usr_encry_id, "cache_get_usr_encry_id")(db_id, user_id);
}
void login_run_logon_trigger(int32_t db_id) {
  entry(&LoginIf::run_logon_trigger, "run_logon_trigger")(db_id);
}

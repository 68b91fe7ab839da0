// The login's doors (login_if.h).
#include "net/login_if.h"

#include <atomic>

#include "types/not_impl.h"

namespace {

// One slot per entry: owners fill their own entries, and one owner's
// table does not wipe what another owner set before it.
template <class F>
struct Slot {
  // Null means no owner has filled this entry. The release store in set pairs with the acquire
  // load in get, so a thread that sees the pointer also sees what the owner wrote before
  // installing it.
  std::atomic<F> f{nullptr};
  // Null is skipped here, so this call can add or replace an entry but cannot clear one.
  void set(F v) {
    if (v) f.store(v, std::memory_order_release);
  }
  // Loads the pointer once, so the value tested is the value called even if the slot is cleared
  // meanwhile. The name serves only the error text.
  F get(const char *name) const {
    F p = f.load(std::memory_order_acquire);
    if (!p) type_not_impl(name);
    return p;
  }
};

// Each slot takes its type from the LoginIf member, so a changed signature carries over. A new
// member also needs its lines in both halves of set_login_if and in login_if_now.
struct Slots {
  Slot<decltype(LoginIf::get_db_info)> get_db_info;
  Slot<decltype(LoginIf::sys_check_login)> sys_check_login;
  Slot<decltype(LoginIf::check_session_quota)> check_session_quota;
  Slot<decltype(LoginIf::dec_session_num)> dec_session_num;
  Slot<decltype(LoginIf::audit_login)> audit_login;
  Slot<decltype(LoginIf::usr_policy)> usr_policy;
  Slot<decltype(LoginIf::usr_encry_id)> usr_encry_id;
  Slot<decltype(LoginIf::run_logon_trigger)> run_logon_trigger;
};
Slots g_lif;

}  // namespace

// The pointers are copied, so the caller's table need not outlive the call.
void set_login_if(const LoginIf *lif) {
  if (lif == nullptr) {
    // Stores straight into f because set ignores null.
    g_lif.get_db_info.f.store(nullptr, std::memory_order_release);
    g_lif.sys_check_login.f.store(nullptr, std::memory_order_release);
    g_lif.check_session_quota.f.store(nullptr, std::memory_order_release);
    g_lif.dec_session_num.f.store(nullptr, std::memory_order_release);
    g_lif.audit_login.f.store(nullptr, std::memory_order_release);
    g_lif.usr_policy.f.store(nullptr, std::memory_order_release);
    g_lif.usr_encry_id.f.store(nullptr, std::memory_order_release);
    g_lif.run_logon_trigger.f.store(nullptr, std::memory_order_release);
    return;
  }
  g_lif.get_db_info.set(lif->get_db_info);
  g_lif.sys_check_login.set(lif->sys_check_login);
  g_lif.check_session_quota.set(lif->check_session_quota);
  g_lif.dec_session_num.set(lif->dec_session_num);
  g_lif.audit_login.set(lif->audit_login);
  g_lif.usr_policy.set(lif->usr_policy);
  g_lif.usr_encry_id.set(lif->usr_encry_id);
  g_lif.run_logon_trigger.set(lif->run_logon_trigger);
}

bool login_get_db_info(const char *name, LoginDb *out) {
  return g_lif.get_db_info.get("get_db_info")(name, out);
}
bool login_sys_check(int32_t db_id, const char *user, const uint8_t *digest, uint64_t ip,
                     int32_t *user_id, int8_t *user_flag, QuotaCtl *quota) {
  return g_lif.sys_check_login.get("sys_check_login")(db_id, user, digest, ip, user_id,
                                                               user_flag, quota);
}
bool login_check_session_quota(int32_t db_id, const char *user) {
  return g_lif.check_session_quota.get("check_session_quota")(db_id, user);
}
// login_database calls this after the new login has passed and clears a ZMEx raised from it, so
// the switch still completes.
void dec_session_num_door(int32_t db_id, const char *user) {
  g_lif.dec_session_num.get("dec_session_num")(db_id, user);
}
void login_audit(int32_t db_id, const char *user, int32_t user_id, bool ok, uint64_t ip) {
  // The error text for an empty slot here is "insert_audit_row", not the member name audit_login;
  // the two user lookups below differ in the same way.
  g_lif.audit_login.get("insert_audit_row")(db_id, user, user_id, ok, ip);
}
uint64_t login_usr_policy(int32_t db_id, const char *user) {
  return g_lif.usr_policy.get("cache_get_usr_policy")(db_id, user);
}
int32_t login_usr_encry_id(int32_t db_id, const char *user) {
  return g_lif.usr_encry_id.get("cache_get_usr_encry_id")(db_id, user);
}
void login_run_logon_trigger(int32_t db_id) {
  g_lif.run_logon_trigger.get("run_logon_trigger")(db_id);
}

// Reads f directly instead of through get, so an empty slot comes back as null and raises nothing.
// The loads are separate: during an install the copy can mix old and new entries.
LoginIf login_if_now() {
  LoginIf s{};
  s.get_db_info = g_lif.get_db_info.f.load(std::memory_order_acquire);
  s.sys_check_login = g_lif.sys_check_login.f.load(std::memory_order_acquire);
  s.check_session_quota = g_lif.check_session_quota.f.load(std::memory_order_acquire);
  s.dec_session_num = g_lif.dec_session_num.f.load(std::memory_order_acquire);
  s.audit_login = g_lif.audit_login.f.load(std::memory_order_acquire);
  s.usr_policy = g_lif.usr_policy.f.load(std::memory_order_acquire);
  s.usr_encry_id = g_lif.usr_encry_id.f.load(std::memory_order_acquire);
  s.run_logon_trigger = g_lif.run_logon_trigger.f.load(std::memory_order_acquire);
  return s;
}

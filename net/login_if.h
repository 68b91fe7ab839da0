// Doors of the login to the subsystems that own its checks: the password
// check, session quota and audit (users and privileges), the database
// lookup (catalog) and the logon triggers (stored programs). Each owner
// fills its entries once at start-up (set_login_if, boot thread); an entry
// left null raises error 245 naming it, so a login never succeeds on a
// check that was not made. The server fills them in server/auth_login.cpp
// and server/cata_login.cpp.
#pragma once

#include <cstdint>

struct CharSet;
struct QuotaCtl;

struct LoginDb {
  int32_t db_id;
  bool open;
  const CharSet *charset;
};

// Filled by: server/auth_login.cpp `install_auth_login_if` (sys_check_login,
//  check_session_quota, dec_session_num, audit_login); server/cata_login.cpp
//  `install_cata_login_if` (get_db_info, usr_policy, usr_encry_id,
//  run_logon_trigger).
struct LoginIf {
  // The database by name; false when there is none.
  bool (*get_db_info)(const char *name, LoginDb *out);
  // The password check of (db, user, MD5 digest of the password, client
  // address): true and the user's id, flag byte and limits when it
  // passes. The digest is what a session keeps for later re-checks.
  bool (*sys_check_login)(int32_t db_id, const char *user, const uint8_t *digest, uint64_t ip,
                          int32_t *user_id, int8_t *user_flag, QuotaCtl *quota);
  // False when the user's session count has reached its limit; counts the
  // session otherwise.
  bool (*check_session_quota)(int32_t db_id, const char *user);
  void (*dec_session_num)(int32_t db_id, const char *user);
  // Writes a login audit row when the audit settings ask for one.
  void (*audit_login)(int32_t db_id, const char *user, int32_t user_id, bool ok, uint64_t ip);
  // The user's security label and encryptor id, by login name.
  uint64_t (*usr_policy)(int32_t db_id, const char *user);
  int32_t (*usr_encry_id)(int32_t db_id, const char *user);
  void (*run_logon_trigger)(int32_t db_id);
};

// Installs the non-null entries of an owner's table; entries left null
// keep what another owner set (release/acquire, one entry at a time).
// Null clears every entry (tests).
void set_login_if(const LoginIf *lif);
// The installed table (the start-up check of the doors).
LoginIf login_if_now();

bool login_get_db_info(const char *name, LoginDb *out);
bool login_sys_check(int32_t db_id, const char *user, const uint8_t *digest, uint64_t ip,
                     int32_t *user_id, int8_t *user_flag, QuotaCtl *quota);
bool login_check_session_quota(int32_t db_id, const char *user);
void dec_session_num_door(int32_t db_id, const char *user);
void login_audit(int32_t db_id, const char *user, int32_t user_id, bool ok, uint64_t ip);
uint64_t login_usr_policy(int32_t db_id, const char *user);
int32_t login_usr_encry_id(int32_t db_id, const char *user);
void login_run_logon_trigger(int32_t db_id);

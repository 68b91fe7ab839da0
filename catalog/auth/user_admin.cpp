#include "catalog/auth/user_admin.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/pass_verifier.h"
#include "catalog/auth/role_grant.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/sysdb/schema.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "runtime/sys_state.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "storage/txn/glock_if.h"
#include "text/charset.h"
#include "text/md5.h"
#include "types/zm_var.h"
#include "catalog/cursor/cscan_key.h"

namespace {

constexpr int E_PASS_SAMPLE = 156;
constexpr int E_USER_EXIST = 157;
constexpr int E_ROLE_NO_EXIST = 159;
constexpr int E_UNAME_EQU_SCHEMA = 271;
constexpr int E_BAD_TRUST_IP = 1039;
constexpr int64_t DEFAULT_VALIDITY_US = 315360000000000LL;  // 3650 days
constexpr int32_t FIRST_FREE_USER_ID = 101;

Table *users_table() { return open_sys_table(SYSTAB_USERS); }

// A SYS_USERS row (user or role) whose `col` is name.
bool users_row_with(int db, const char *col, const char *name) {
  ZMVar key = text_key(name);
  std::unique_ptr<CScan> cs(new CScan(db, users_table(), col, &key, false));
  return cs->begin() && cs->next();
}

bool role_row(int db, const char *name) {
  ZMVar key = text_key(name), yes = bool_key(true);
  std::unique_ptr<CScan> cs(new CScan(db, users_table(), "USER_NAME", &key, false));
  cs->add_key("IS_ROLE", &yes);
  return cs->begin() && cs->next();
}

int32_t role_row_id(int db, const char *name) {
  ZMVar key = text_key(name), yes = bool_key(true);
  std::unique_ptr<CScan> cs(new CScan(db, users_table(), "USER_NAME", &key, false));
  cs->add_key("IS_ROLE", &yes);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_ROLE_NO_EXIST, name);
  return get_field_i4(cs.get(), "USER_ID");
}

// 271 when a schema has the name, 157 when a user, alias or role has it.
void check_name_free(int db, const char *name) {
  if (load_schema(db, name, 0)) zm_raise(ERROR, E_UNAME_EQU_SCHEMA, name);
  if (get_role_id(db, name) || users_row_with(db, "USER_NAME", name) || users_row_with(db, "ALIAS", name))
    zm_raise(ERROR, E_USER_EXIST, name);
}

// The user-name lock, exclusive without a time limit, released at scope end.
class UserNameLock {
 public:
  explicit UserNameLock(uint64_t key) : key_(key) { glock(key_, LOCK_X, -1); }
  ~UserNameLock() { gunlock(key_, LOCK_X); }
  UserNameLock(const UserNameLock &) = delete;
  UserNameLock &operator=(const UserNameLock &) = delete;

 private:
  uint64_t key_;
};

// The thread's database, schema, user and charset, put back at scope end.
class InternalSession {
 public:
  explicit InternalSession(int db) : t_(curr_thd) {
    if (!t_) return;
    db_ = t_->db_id;
    schema_ = t_->schema_id;
    user_ = t_->user_id;
    cs_ = t_->db_cs;
    if (t_->db_id != db || t_->db_cs == nullptr) t_->db_cs = &zm_charset_utf8_general_ci;
    t_->db_id = db;
    t_->user_id = -1;
  }
  ~InternalSession() {
    if (!t_) return;
    t_->db_id = db_;
    t_->schema_id = schema_;
    t_->user_id = user_;
    t_->db_cs = cs_;
  }
  InternalSession(const InternalSession &) = delete;
  InternalSession &operator=(const InternalSession &) = delete;

 private:
  Thd *t_;
  int32_t db_ = 0, schema_ = 0, user_ = 0;
  const CharSet *cs_ = nullptr;
};

void raise_max_user_id(int db) {
  Table *t = sys_tables[SYSTAB_DATABASES];
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  ZMVar key = int_key(db);
  std::unique_ptr<CScan> cs(new CScan(db, t, "DB_ID", &key, true));
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, 284);
  if (get_field_i4(cs.get(), "MAX_USER_ID") >= FIRST_FREE_USER_ID) return;
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  init_record(&rec, cs.get());
  set_field_i4(&rec, t, "MAX_USER_ID", FIRST_FREE_USER_ID);
  cs->update(&rec);
  for (ZMVar &v : cells) var_release(&v);
}

int32_t init_pass_user(int db, const char *name, const char *alias, const char *pass, int priority) {
  QuotaCtl none = quota_unlimited();
  return sys_create_user(db, name, alias, pass && *pass ? pass : nullptr, priority, false, nullptr, 0, 0, 0, false,
                         false, nullptr, none, 0);
}

void init_sys_auths_fn(int db, const char *dba_alias) { init_sys_auths(db, dba_alias); }
void load_db_auths_fn(int db) { load_sys_auths(db); }
int schema_user_id(int db, const char *name) { return get_user_id(db, name); }

}  // namespace

int32_t sys_create_user(int db, const char *name, const char *alias, const char *password, int priority,
                        bool check_complexity, const char *const *roles, int role_num, int64_t start_time,
                        int64_t until_time, bool locked, bool expired, const char *trust_ip, const QuotaCtl &quota,
                        int32_t encry_id) {
  if (trust_ip && !check_ip_areas(trust_ip)) zm_raise(ERROR, E_BAD_TRUST_IP, trust_ip);
  IpArea areas[4];
  parse_ip_areas(areas, trust_ip);
  UserNameLock lock(user_name_lock_key(db, name));
  PassVerifier ver{};
  if (password) {
    if (check_complexity && !check_pass_complexity(password)) zm_raise(ERROR, E_PASS_SAMPLE);
    uint8_t digest[16];
    str_md5(password, strlen(password), digest);
    ver = pass_make_verifier(digest);
    memset(digest, 0, sizeof digest);
  }
  check_name_free(db, name);
  if (alias) check_name_free(db, alias);
  for (int i = 0; i < role_num; ++i)
    if (!role_row(db, roles[i])) zm_raise(ERROR, E_ROLE_NO_EXIST, roles[i]);
  int64_t now = sys_time_us.load(std::memory_order_relaxed);
  int64_t start = start_time ? start_time : now;
  int64_t until = until_time ? until_time : start + DEFAULT_VALIDITY_US;
  int32_t id = alloc_uid(db);
  int32_t prio = priority >= 1 && priority <= 3 ? priority : 3;

  Table *t = users_table();
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "DB_ID", db);
  set_field_i4(&rec, t, "USER_ID", id);
  set_field_str(&rec, t, "USER_NAME", name);
  if (alias) set_field_str(&rec, t, "ALIAS", alias);
  set_field_bool(&rec, t, "IS_ROLE", 0);
  if (password) set_field_data(&rec, t, "PASSWORD", ver.b, PASS_VERIFIER_LEN);
  set_field_i8(&rec, t, "START_TIME", start);
  set_field_i8(&rec, t, "UNTIL_TIME", until);
  set_field_bool(&rec, t, "LOCKED", locked);
  set_field_bool(&rec, t, "EXPIRED", expired);
  set_field_bool(&rec, t, "IS_SYS", curr_thd && curr_thd->user_id < 0);
  if (trust_ip) set_field_str(&rec, t, "TRUST_IP", trust_ip);
  set_field_i4(&rec, t, "PRIORITY", prio);
  set_field_i4(&rec, t, "TEMP_SPACE_QUOTA", quota.limit[QUOTA_TEMP_SPACE]);
  set_field_i4(&rec, t, "CURSOR_QUOTA", quota.limit[QUOTA_CURSORS]);
  set_field_i4(&rec, t, "IO_QUOTA", quota.limit[QUOTA_IO]);
  set_field_i4(&rec, t, "SESSION_QUOTA", quota.limit[QUOTA_SESSIONS]);
  set_field_i8(&rec, t, "CREATE_TIME", now);
  set_field_i8(&rec, t, "LAST_MODI_TIME", now);
  set_field_i4(&rec, t, "ENCRY_ID", encry_id);
  ROWID rid{};
  try {
    insert_table_row(t, &rec, &rid, 0);
  } catch (...) {
    for (ZMVar &v : cells) var_release(&v);
    throw;
  }
  for (ZMVar &v : cells) var_release(&v);

  if (password && start <= now && now <= until && !locked && !expired) {
    QuotaCtl q = quota;
    if (q.limit[QUOTA_SESSIONS] < 0) q.limit[QUOTA_SESSIONS] = session_per_user;
    UserInfo info{&ver, until, prio, areas, &q};
    cache_add_user(db, name, alias, id, info, 0, 0, 0, encry_id);
  }
  for (int i = 0; i < role_num; ++i) {
    Table *m = sys_tables[SYSTAB_ROLE_MEMBERS];
    if (m == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
    int32_t role = role_row_id(db, roles[i]);
    std::vector<ZMVar> mc((size_t)m->field_num, ZMVar{});
    Record mr{(uint16_t)m->field_num, mc.data()};
    set_field_i4(&mr, m, "DB_ID", db);
    set_field_i4(&mr, m, "ROLE_ID", role);
    set_field_i4(&mr, m, "USER_ID", id);
    ROWID mrid{};
    insert_table_row(m, &mr, &mrid, 0);
    cache_join_role(db, id, role);
  }
  memset(ver.b, 0, sizeof ver.b);
  return id;
}

void init_sys_auths(int db, const char *dba_alias) {
  InternalSession as(db);
  struct BuiltIn {
    const char *name;
    const char *alias;
    const char *pass;
    int priority;
  };
  const BuiltIn users[4] = {{"SYSDBA", dba_alias, sysdba_init_pass.load(), 1},
                            {"SYSSSO", "SYSSSO", syssso_init_pass.load(), 1},
                            {"SYSAUDITOR", "SYSAUDITOR", sysauditor_init_pass.load(), 1},
                            {"GUEST", "GUEST", guest_init_pass.load(), 3}};
  int32_t ids[4];
  for (int i = 0; i < 4; ++i) ids[i] = init_pass_user(db, users[i].name, users[i].alias, users[i].pass, users[i].priority);
  for (int i = 0; i < 4; ++i) create_schema(db, users[i].name, ids[i], true, true, nullptr);

  static const char *const roles[6] = {"DB_ADMIN",       "DB_POLICY_ADMIN", "DB_POLICY_OPER",
                                       "DB_AUDIT_ADMIN", "DB_AUDIT_OPER",   "PUBLIC"};
  for (const char *r : roles) sys_cre_role(db, r, nullptr, 0);
  struct Grant {
    const char *role;
    uint64_t mask;
  };
  static const Grant grants[5] = {{"DB_ADMIN", 0x7FFFFF},
                                  {"DB_POLICY_ADMIN", 0xC0000000},
                                  {"DB_AUDIT_ADMIN", 0x30000000},
                                  {"DB_POLICY_OPER", 0x40000000},
                                  {"DB_AUDIT_OPER", 0x10000000}};
  for (const Grant &g : grants) sys_grant(db, -1, -1, g.role, 0, 0, g.mask, false);

  load_all_role_info(db);
  const char *dba[1] = {dba_alias};
  const char *sso[1] = {"SYSSSO"};
  const char *sso_auditor[2] = {"SYSSSO", "SYSAUDITOR"};
  const char *guest[1] = {"GUEST"};
  sys_add_user_to_role(db, "DB_ADMIN", dba, 1);
  sys_add_user_to_role(db, "DB_POLICY_ADMIN", sso, 1);
  sys_add_user_to_role(db, "DB_AUDIT_ADMIN", sso_auditor, 2);
  sys_add_user_to_role(db, "PUBLIC", guest, 1);
  raise_max_user_id(db);
  // The audit result tables are made by statements, whose runner is not
  // built; refused rather than left out when they are asked for.
  if (security_level.load() > 0) zm_raise(ERROR, ERR_NO_SUPPORT);
}

void load_sys_auths(int db) {
  load_all_role_info(db);
  for (const char *n : {"SYSDBA", "SYSSSO", "SYSAUDITOR", "GUEST"}) (void)get_user_id(db, n);
}

void install_sys_auths() {
  SysDbIf s{};
  s.init_sys_auths = init_sys_auths_fn;
  s.load_db_auths = load_db_auths_fn;
  set_sys_db_if(s);
  SchemaIf sch{};
  sch.get_user_id = schema_user_id;
  set_schema_if(sch);
}

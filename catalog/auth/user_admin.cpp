/*
 * Creates, alters and drops the users in SYS_USERS, and sets up the built-in users, roles and
 * grants of a new database. The three user operations lock the user name, run their tests, write
 * the row and then bring the login cache into line. Create and alter put a user into that cache
 * only if it could log in at that moment. Open sessions are reached through two function pointers
 * that set_user_sess_if registers and sys_alter_user fetches before it does anything else.
 * install_sys_auths hands the set-up, load and lookup functions to the database and schema layers.
 */
#include "catalog/auth/user_admin.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/auth_door.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/pass_verifier.h"
#include "catalog/auth/role_grant.h"
#include "catalog/auth/thd_identity.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/sysdb/schema.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/table/table.h"
#include "cluster/pe/clu_pe.h"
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
constexpr int E_BUILTIN_USER = 1203;
// Two different bounds for built-in accounts: ALTER USER restricts ids up to 9, while DROP USER
// refuses ids under 100 except GUEST.
constexpr int32_t MAX_BUILTIN_ID = 9;
constexpr int32_t SYS_USER_LIMIT = 100;
constexpr int32_t SYSDBA_ID = 1;
constexpr int DDL_ACT_DROP_SCHEMA = 9;
constexpr int64_t DEFAULT_VALIDITY_US = 315360000000000LL;  // 3650 days
constexpr int32_t FIRST_FREE_USER_ID = 101;

Table *users_table() { return open_sys_table(SYSTAB_USERS); }

// A SYS_USERS row (user or role) whose `col` is name.
bool users_row_with(int db, const char *col, const char *name) {
  ZMVar key = text_key(name);
  std::unique_ptr<CScan> cs(new CScan(db, users_table(), col, &key, false));
  return cs->begin() && cs->next();
}

// The IS_ROLE key keeps a user of that name from passing as a role.
bool role_row(int db, const char *name) {
  ZMVar key = text_key(name), yes = bool_key(true);
  std::unique_ptr<CScan> cs(new CScan(db, users_table(), "USER_NAME", &key, false));
  cs->add_key("IS_ROLE", &yes);
  return cs->begin() && cs->next();
}

// Raises 159 where role_row returns false, so the id it gives back is always that of a role row.
int32_t role_row_id(int db, const char *name) {
  ZMVar key = text_key(name), yes = bool_key(true);
  std::unique_ptr<CScan> cs(new CScan(db, users_table(), "USER_NAME", &key, false));
  cs->add_key("IS_ROLE", &yes);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_ROLE_NO_EXIST, name);
  return get_field_i4(cs.get(), "USER_ID");
}

// 271 when a schema has the name, 157 when a user, alias or role has it.
void check_name_free(int db, const char *name) {
  // A rename gives the user's schema the new name too, so a schema already holding it would
  // collide.
  if (load_schema(db, name, 0)) zm_raise(ERROR, E_UNAME_EQU_SCHEMA, name);
  // USER_NAME and ALIAS share one name space: if ANN has the alias BOB, neither a new user nor a
  // new alias may be called BOB.
  if (get_role_id(db, name) || users_row_with(db, "USER_NAME", name) || users_row_with(db, "ALIAS", name))
    zm_raise(ERROR, E_USER_EXIST, name);
}

// The user-name lock, exclusive without a time limit, released at scope end.
class UserNameLock {
 public:
  explicit UserNameLock(uint64_t key) : key_(key) { glock(key_, LOCK_X, -1); }
  ~UserNameLock() { gunlock(key_, LOCK_X); }
  // A copy would unlock the same key a second time.
  UserNameLock(const UserNameLock &) = delete;
  UserNameLock &operator=(const UserNameLock &) = delete;

 private:
  uint64_t key_;
};

// The thread acting as the internal user in `db` for a scope (its own
// identity back at scope end).
class InternalSession {
 public:
  explicit InternalSession(int db) {
    Thd *t = kept_.thd();
    if (!t) return;
    // Another database's character set must not carry over, so a change of database resets it to
    // UTF-8; within the same database a set one is kept.
    if (t->db_id != db || t->db_cs == nullptr) t->db_cs = &zm_charset_utf8_general_ci;
    pub_store(t->db_id, db);
    // The negative id is also what makes sys_create_user and sys_cre_role mark their rows IS_SYS.
    t->user_id = -1;
  }

 private:
  // As a member it is built before the constructor body runs, so it holds the session's identity
  // from before the changes made there.
  ThdIdentity kept_;
};

void raise_max_user_id(int db) {
  Table *t = sys_tables[SYSTAB_DATABASES];
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  ZMVar key = int_key(db);
  std::unique_ptr<CScan> cs(new CScan(db, t, "DB_ID", &key, true));
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, 284);
  // The value is only ever raised: 57 becomes 101, while 250 stays, so running this again does no
  // harm.
  if (get_field_i4(cs.get(), "MAX_USER_ID") >= FIRST_FREE_USER_ID) return;
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  init_record(&rec, cs.get());
  set_field_i4(&rec, t, "MAX_USER_ID", FIRST_FREE_USER_ID);
  cs->update(&rec);
  for (ZMVar &v : cells) var_release(&v);
}

// Both are null until registered. They are stored with release and read with acquire, so a thread
// that sees a pointer also sees what was set up before it was stored.
std::atomic<decltype(UserSessIf::alter_user_dbc)> g_alter_dbc{nullptr};
std::atomic<decltype(UserSessIf::set_sess_digest)> g_sess_digest{nullptr};

// The string goes back to the memory context that owns it, found from the pointer itself, so a Str
// may be destroyed whichever context is current.
struct StrFree {
  void operator()(char *p) const {
    if (p) mc_free(mc_owner(p), p);
  }
};
using Str = std::unique_ptr<char, StrFree>;

// A null column gives an empty Str, which is how callers tell that a user has no alias or address
// list.
Str row_str(CScan *cs, const char *col) { return Str(cata_test_null(cs, col) ? nullptr : get_field_str(cs, col)); }

// A user's row as ALTER USER reads and changes it.
struct UserRow {
  int32_t id;
  Str name, alias, trust_ip;
  bool has_pass;
  PassVerifier ver;
  int64_t start, until;
  bool locked, expired;
  int32_t priority;
  int32_t limits[4];  // temporary space, cursors, I/O, sessions
  int32_t policy_id, level_id;
  uint64_t cats;
  int32_t encry_id;

  explicit UserRow(CScan *c)
      : id(get_field_i4(c, "USER_ID")), name(row_str(c, "USER_NAME")), alias(row_str(c, "ALIAS")),
        trust_ip(row_str(c, "TRUST_IP")) {
    // A stored value of any other length counts as no password: the verifier stays zero and
    // may_log_in refuses the user.
    has_pass = !cata_test_null(c, "PASSWORD") && get_field_len(c, "PASSWORD") == PASS_VERIFIER_LEN;
    memset(ver.b, 0, sizeof ver.b);
    if (has_pass) memcpy(ver.b, get_field_bin(c, "PASSWORD"), PASS_VERIFIER_LEN);
    start = get_field_i8(c, "START_TIME");
    until = get_field_i8(c, "UNTIL_TIME");
    locked = get_field_bool(c, "LOCKED");
    expired = get_field_bool(c, "EXPIRED");
    // Null becomes 0 here, which cached_priority then turns into 2.
    priority = cata_test_null(c, "PRIORITY") ? 0 : get_field_i4(c, "PRIORITY");
    // Null reads as -1; for the session limit, quota() replaces that with session_per_user.
    for (int i = 0; i < 4; i++) limits[i] = cata_test_null(c, kLimitCols[i]) ? -1 : get_field_i4(c, kLimitCols[i]);
    policy_id = get_field_i4(c, "XLS_PID");
    level_id = get_field_i4(c, "XLS_LID");
    cats = (uint64_t)get_field_i8(c, "XLS_CIDS");
    encry_id = get_field_i4(c, "ENCRY_ID");
  }
  ~UserRow() { memset(ver.b, 0, sizeof ver.b); }
  UserRow(const UserRow &) = delete;
  UserRow &operator=(const UserRow &) = delete;

  // kLimitCols, kQuotaSlot and limits run in parallel: index i is the same limit in all three, so
  // a change of order must be made in each.
  static constexpr const char *kLimitCols[4] = {"TEMP_SPACE_QUOTA", "CURSOR_QUOTA", "IO_QUOTA", "SESSION_QUOTA"};
  static constexpr int kQuotaSlot[4] = {QUOTA_TEMP_SPACE, QUOTA_CURSORS, QUOTA_IO, QUOTA_SESSIONS};

  // Both ends of the period count: with start 100 and until 200, a login at 200 passes and one at
  // 201 does not.
  bool may_log_in(int64_t now) const { return has_pass && start <= now && now <= until && !locked && !expired; }
  // The limits as a session holds them: the three that are not stored
  // off, a negative session limit the default, counters 0.
  QuotaCtl quota() const {
    QuotaCtl q = quota_unlimited();
    for (int i = 0; i < 4; i++) q.limit[kQuotaSlot[i]] = limits[i];
    if (q.limit[QUOTA_SESSIONS] < 0) q.limit[QUOTA_SESSIONS] = session_per_user;
    return q;
  }
  // Values from 1 to 3 pass unchanged; others, such as 0 or 7, give 2. The row keeps what was
  // stored.
  int32_t cached_priority() const { return priority >= 1 && priority <= 3 ? priority : 2; }
};

// The SYS_USERS row of a user (not a role) by USER_NAME, read for update;
// 158 when there is none.
std::unique_ptr<CScan> user_row_for_update(int db, const char *name) {
  ZMVar key = text_key(name);
  std::unique_ptr<CScan> cs(new CScan(db, users_table(), "USER_NAME", &key, true));
  // A role's name raises the same error as an unknown one.
  if (!cs->begin() || !cs->next() || get_field_bool(cs.get(), "IS_ROLE")) zm_raise(ERROR, ERR_USER_NO_EXIST, name);
  // The scan still stands on the row, so the caller reads, updates or removes that row through it.
  return cs;
}

// Deletes the rows of a system table of db whose `col` is `id`.
void delete_rows_of(int db, int pos, const char *col, int32_t id) {
  // Touches rows only; the caller has to bring the caches into line.
  ZMVar key = int_key(id);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(pos), col, &key, true));
  if (!cs->begin()) return;
  while (cs->next()) cs->remove();
}

// The grants the user holds leave the rows and the cache.
void drop_grantee_acls(int db, int32_t user) {
  ZMVar key = int_key(user);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_ACLS), "GRANTEE_ID", &key, true));
  if (!cs->begin()) return;
  while (cs->next()) {
    // Object and kind are read first because the row is gone when the cache is changed.
    int32_t obj = get_field_i4(cs.get(), "OBJECT_ID");
    int8_t kind = (int8_t)get_field_i4(cs.get(), "OBJECT_TYPE");
    cs->remove();
    cache_revoke_auth(db, user, obj, kind, ~0ull);
  }
}

// Sets `col` to SYSDBA in the SYS_ACLS rows of db where it is `id`.
void acls_to_sysdba(int db, const char *col, int32_t id) {
  Table *t = open_sys_table(SYSTAB_ACLS);
  ZMVar key = int_key(id);
  std::unique_ptr<CScan> cs(new CScan(db, t, col, &key, true));
  if (!cs->begin()) return;
  while (cs->next()) {
    std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
    Record rec{(uint16_t)t->field_num, cells.data()};
    set_field_i4(&rec, t, col, SYSDBA_ID);
    cs->update(&rec);
  }
}

// Whether the user owns a registered object, or one lies in a schema the
// user owns.
bool owns_objects(int db, int32_t user) {
  Table *objs = open_sys_table(SYSTAB_OBJECTS);
  ZMVar ku = int_key(user), no = bool_key(false);
  {
    std::unique_ptr<CScan> cs(new CScan(db, objs, "USER_ID", &ku, false));
    // A dropped object can still have its row, with DROPED set; it does not count as owned.
    cs->add_key("DROPED", &no);
    if (cs->begin() && cs->next()) return true;
  }
  // An object in one of the user's schemas may belong to someone else, so the search by owner
  // above would miss it. The schema ids are gathered first, and each is then probed until an
  // object turns up.
  std::vector<int32_t> schemas;
  {
    std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_SCHEMAS), "USER_ID", &ku, false));
    if (cs->begin())
      while (cs->next()) schemas.push_back(get_field_i4(cs.get(), "SCHEMA_ID"));
  }
  for (int32_t s : schemas) {
    ZMVar ks = int_key(s);
    std::unique_ptr<CScan> cs(new CScan(db, objs, "SCHEMA_ID", &ks, false));
    cs->add_key("DROPED", &no);
    if (cs->begin() && cs->next()) return true;
  }
  return false;
}

// The user's schemas leave the cache and the catalog; a session standing
// in one returns to its own schema.
void drop_user_schemas(int db, int32_t user) {
  // sys_drop_user calls this only after owns_objects has found nothing, so the schemas hold no
  // live objects.
  ZMVar ku = int_key(user);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_SCHEMAS), "USER_ID", &ku, true));
  if (!cs->begin()) return;
  while (cs->next()) {
    int32_t s = get_field_i4(cs.get(), "SCHEMA_ID");
    cache_del_schema(db, s);
    // A user's own schema has the user's id, hence the assignment. Only the calling thread is
    // moved.
    if (curr_thd && curr_thd->db_id == db && curr_thd->schema_id == s) curr_thd->schema_id = curr_thd->user_id;
    cs->remove();
    ddl_notify(db, s, DDL_ACT_DROP_SCHEMA, 0, nullptr);
  }
}

int32_t init_pass_user(int db, const char *name, const char *alias, const char *pass, int priority) {
  QuotaCtl none = quota_unlimited();
  // An empty password is passed on as none, so the user gets a row but cannot log in until one is
  // set. The zero times mean from now and for the default period, and the complexity test is off.
  return sys_create_user(db, name, alias, pass && *pass ? pass : nullptr, priority, false, nullptr, 0, 0, 0, false,
                         false, nullptr, none, 0);
}

void init_sys_auths_fn(int db, const char *dba_alias) { init_sys_auths(db, dba_alias); }
// Roles and built-in users first: audit definitions name them.
void load_db_auths_fn(int db) {
  load_sys_auths(db);
  load_all_audits(db);
}
int schema_user_id(int db, const char *name) { return get_user_id(db, name); }

}  // namespace

int32_t sys_create_user(int db, const char *name, const char *alias, const char *password, int priority,
                        bool check_complexity, const char *const *roles, int role_num, int64_t start_time,
                        int64_t until_time, bool locked, bool expired, const char *trust_ip, const QuotaCtl &quota,
                        int32_t encry_id) {
  if (trust_ip && !check_ip_areas(trust_ip)) zm_raise(ERROR, E_BAD_TRUST_IP, trust_ip);
  IpArea areas[4];
  parse_ip_areas(areas, trust_ip);
  // Taken before the name tests, so two sessions creating the same name cannot both find it free
  // at the same time.
  UserNameLock lock(user_name_lock_key(db, name));
  PassVerifier ver{};
  if (password) {
    if (check_complexity && !check_pass_complexity(password)) zm_raise(ERROR, E_PASS_SAMPLE);
    uint8_t digest[16];
    str_md5(password, strlen(password), digest);
    // The verifier is built from the MD5 digest of the password; sys_alter_user compares a new
    // password in that same form.
    ver = pass_make_verifier(digest);
    memset(digest, 0, sizeof digest);
  }
  check_name_free(db, name);
  // Nothing has been written yet, so an alias equal to the user's own name passes; the built-in
  // users rely on this.
  if (alias) check_name_free(db, alias);
  // Unknown roles are refused here, before an id is taken or a row written; the ids themselves are
  // looked up after the insert.
  for (int i = 0; i < role_num; ++i)
    if (!role_row(db, roles[i])) zm_raise(ERROR, E_ROLE_NO_EXIST, roles[i]);
  int64_t now = sys_time_us.load(std::memory_order_relaxed);
  int64_t start = start_time ? start_time : now;
  // The default period counts from the start and not from now: a start 10 days ahead ends 3660
  // days from today.
  int64_t until = until_time ? until_time : start + DEFAULT_VALIDITY_US;
  int32_t id = alloc_uid(db);
  // A priority outside 1 to 3 is stored as 3, so 0 and 9 both become 3.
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
  // The vector frees its own storage but does not call var_release on the cells, so that is done
  // both when the insert raises and when it succeeds.
  try {
    insert_table_row(t, &rec, &rid, 0);
  } catch (...) {
    for (ZMVar &v : cells) var_release(&v);
    throw;
  }
  for (ZMVar &v : cells) var_release(&v);

  // The same conditions as UserRow::may_log_in. A user who is locked or whose period starts
  // tomorrow gets a row but no cache item.
  if (password && start <= now && now <= until && !locked && !expired) {
    QuotaCtl q = quota;
    // Only the cached copy gets the default; the row keeps the negative value, so a later change
    // of session_per_user still reaches this user when the row is read again.
    if (q.limit[QUOTA_SESSIONS] < 0) q.limit[QUOTA_SESSIONS] = session_per_user;
    UserInfo info{&ver, until, prio, areas, &q};
    cache_add_user(db, name, alias, id, info, 0, 0, 0, encry_id);
  }
  // Runs after the cache add, so a user who was cached has an item for the role to join.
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

int32_t sys_alter_user(int db, const char *name, const char *new_name, const char *new_alias,
                       const char *new_pass, int64_t new_start, int64_t new_until, int lock, int priority,
                       bool expire, const char *trust_ip, const QuotaCtl &quota) {
  // Sessions are changed last, once the row is: check their door first.
  auto alter_dbc = auth_door(g_alter_dbc);
  auto sess_digest = auth_door(g_sess_digest);
  if (trust_ip && !check_ip_areas(trust_ip)) zm_raise(ERROR, E_BAD_TRUST_IP, trust_ip);
  IpArea areas[4];
  // Held to the end of the transaction.
  glock(user_name_lock_key(db, name), LOCK_X, -1);
  if (new_name) glock(user_name_lock_key(db, new_name), LOCK_X, -1);
  uint8_t digest[16] = {};
  if (new_pass) {
    // Unlike in sys_create_user, the complexity test cannot be switched off here.
    if (!check_pass_complexity(new_pass)) zm_raise(ERROR, E_PASS_SAMPLE);
    str_md5(new_pass, strlen(new_pass), digest);
  }
  if (new_name) check_name_free(db, new_name);
  if (new_alias) check_name_free(db, new_alias);
  std::unique_ptr<CScan> cs = user_row_for_update(db, name);
  UserRow u(cs.get());
  // Any nonzero `lock` is refused for built-in users, unlocking included. Password, alias,
  // priority, address list and limits may still change.
  if (u.id <= MAX_BUILTIN_ID && (new_name || expire || lock != 0 || new_start || new_until))
    zm_raise(ERROR, E_BUILTIN_USER);

  Table *t = users_table();
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  // Releases the cells on every way out, including the raise for an unchanged password below.
  struct CellsFree {
    std::vector<ZMVar> &c;
    ~CellsFree() {
      for (ZMVar &v : c) var_release(&v);
    }
  } cells_free{cells};
  if (new_name) set_field_str(&rec, t, "USER_NAME", new_name);
  if (new_alias) set_field_str(&rec, t, "ALIAS", new_alias);
  if (new_pass) {
    // A user without a stored password has nothing to compare.
    bool same = u.has_pass && pass_verify(u.ver, digest);
    if (same) {
      memset(digest, 0, sizeof digest);
      zm_raise(ERROR, ERR_SAME_PASS);
    }
    // From here on each change goes into both the record and `u`, because the cache item and the
    // login test below are built from `u` and must match the row.
    u.ver = pass_make_verifier(digest);
    u.has_pass = true;
    set_field_data(&rec, t, "PASSWORD", u.ver.b, PASS_VERIFIER_LEN);
  }
  if (new_start) set_field_i8(&rec, t, "START_TIME", u.start = new_start);
  if (new_until) set_field_i8(&rec, t, "UNTIL_TIME", u.until = new_until);
  // Above 0 locks, below 0 unlocks, and 0 leaves the column alone.
  if (lock) set_field_bool(&rec, t, "LOCKED", u.locked = lock > 0);
  // A new password ends the expired state unless `expire` is given with it; with neither, the
  // column is left as it is.
  if (expire || new_pass) set_field_bool(&rec, t, "EXPIRED", u.expired = expire);
  if (trust_ip) set_field_str(&rec, t, "TRUST_IP", trust_ip);
  // 0 or less keeps the old priority; a value above 3, such as 7, is stored as 3.
  if (priority >= 1) set_field_i4(&rec, t, "PRIORITY", u.priority = priority > 3 ? 3 : priority);
  for (int i = 0; i < 4; i++) {
    int32_t v = quota.limit[UserRow::kQuotaSlot[i]];
    // -2 means leave this limit as it is. -1 is a value of its own and is written.
    if (v != -2) set_field_i4(&rec, t, UserRow::kLimitCols[i], u.limits[i] = v);
  }
  int64_t now = sys_time_us.load(std::memory_order_relaxed);
  set_field_i8(&rec, t, "LAST_MODI_TIME", now);
  cs->update(&rec);
  cs.reset();

  // Without a new list the stored one is parsed again, since the cache item is built whole and
  // would otherwise lose its address limits.
  parse_ip_areas(areas, trust_ip ? trust_ip : u.trust_ip.get());
  QuotaCtl q = u.quota();
  UserInfo info{u.has_pass ? &u.ver : nullptr, u.until, u.cached_priority(), areas, &q};
  const char *cur_name = new_name ? new_name : u.name.get();
  const char *cur_alias = new_alias ? new_alias : u.alias.get();
  bool can = u.may_log_in(now);
  if (new_name || new_alias) {
    // Cache items are found by name, so the old ones must go under the old name and alias before
    // the user is added under the new ones.
    cache_del_user(db, u.name.get(), u.alias.get(), false);
    if (can) cache_add_user(db, cur_name, cur_alias, u.id, info, u.policy_id, u.level_id, u.cats, u.encry_id);
    if (new_name) {
      alter_dbc(db, u.id, new_name, &q);
      // The user's own schema carries the user's id, so that id picks the schema to rename.
      alter_schema_name(db, u.id, new_name);
      cache_del_schema(db, u.name.get());
    }
  } else if (!can) {
    // Covers a user just locked or expired, one whose period has not begun or is over, and one
    // without a password.
    cache_del_user(db, u.name.get(), u.alias.get(), true);
  } else if (cache_find_user(db, u.name.get()).user_id == u.id) {
    // The items keep their session counts and labels.
    cache_add_user(db, u.name.get(), u.alias.get(), u.id, info, false);
    alter_dbc(db, u.id, u.name.get(), &q);
  } else {
    // The user may log in but has no item, for instance because it was locked until now. A new
    // item has no roles or grants yet, so both are loaded once it exists.
    cache_add_user(db, u.name.get(), nullptr, u.id, info, u.policy_id, u.level_id, u.cats, u.encry_id);
    load_user_role_infos(db, u.id);
    load_user_acls(db, u.id);
  }
  // Only when users change their own password does the calling session take over the new digest.
  // It must happen before the digest is cleared.
  if (new_pass && curr_thd && curr_thd->user_id == u.id) sess_digest(digest);
  memset(digest, 0, sizeof digest);

  auth_notify(AUTH_USER_ALTERED, db, u.id, 0, 0, 0, u.name.get());
  if (u.alias) auth_notify(AUTH_USER_ALTERED, db, u.id, 0, 0, 0, u.alias.get());
  if (new_alias) auth_notify(AUTH_USER_ALTERED, db, u.id, 0, 0, 0, new_alias);
  return u.id;
}

void sys_drop_user(int db, const char *name, bool give_objs, bool cascade) {
  // Held to the end of the transaction.
  glock(user_name_lock_key(db, name), LOCK_X, -1);
  std::unique_ptr<CScan> cs = user_row_for_update(db, name);
  int32_t id = get_field_i4(cs.get(), "USER_ID");
  Str alias = row_str(cs.get(), "ALIAS");
  if (id == SYSDBA_ID) zm_raise(ERROR, ERR_DROP_DBO);
  uint64_t m = AUTH_POLICY;
  // check_auth clears the bits it finds held and returns true when none are left, so holding the
  // whole of AUTH_POLICY blocks the drop.
  if (check_auth(db, id, 0, AK_ALL, &m)) zm_raise(ERROR, DROP_SSO);
  // Set afresh because the call above may have changed `m`.
  m = AUTH_AUDIT;
  if (check_auth(db, id, 0, AK_ALL, &m)) zm_raise(ERROR, DROP_ADUTOR);
  // With SYS_USER_LIMIT at 100, id 57 is refused and id 100 is not; GUEST passes in any letter
  // case.
  if (id < SYS_USER_LIMIT && strcasecmp(name, "GUEST") != 0) zm_raise(ERROR, DROP_SYS_USER);
  // Tested before any row is touched, so a user with active sessions keeps everything.
  if (count_active_sessions(db, id) > 0) zm_raise(ERROR, ERR_SESS_1019);
  // Giving away, dropping and the dependency test are sweeps over the
  // user's objects, not built yet; a user without objects needs none.
  (void)give_objs;
  (void)cascade;
  if (owns_objects(db, id)) zm_raise(ERROR, ERR_NO_SUPPORT);
  cs->remove();
  cs.reset();
  // Rows in other tables name the user by id, so they are cleared here one table after another,
  // with the id read before the user's row was removed.
  drop_grantee_acls(db, id);
  delete_rows_of(db, SYSTAB_ROLE_MEMBERS, "USER_ID", id);
  drop_user_schemas(db, id);
  // Grants the user made to others stay valid with SYSDBA as their grantor. A row can name the
  // user as grantor, as first grantor or as both, hence two passes.
  acls_to_sysdba(db, "GRANTOR_ID", id);
  acls_to_sysdba(db, "ORG_GRANTOR_ID", id);
  del_user_audits(db, id);
  cache_del_user(db, name, alias.get(), true);
  auth_notify(AUTH_USER_DROPPED, db, id, 0, 0, 0, name);
  if (alias) auth_notify(AUTH_USER_DROPPED, db, id, 0, 0, 0, alias.get());
}

void set_user_sess_if(const UserSessIf &uif) {
  // A null member leaves the earlier pointer in place; only reset_user_sess_if clears them.
  if (uif.alter_user_dbc) g_alter_dbc.store(uif.alter_user_dbc, std::memory_order_release);
  if (uif.set_sess_digest) g_sess_digest.store(uif.set_sess_digest, std::memory_order_release);
}

void reset_user_sess_if() {
  g_alter_dbc.store(nullptr, std::memory_order_release);
  g_sess_digest.store(nullptr, std::memory_order_release);
}

void init_sys_auths(int db, const char *dba_alias) {
  // Lasts for the whole function, so the users and roles below are all written as the internal
  // user.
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
  // A schema needs its owner's id, so the users come first; ids[i] belongs to users[i].
  for (int i = 0; i < 4; ++i) create_schema(db, users[i].name, ids[i], true, true, nullptr);

  static const char *const roles[6] = {"DB_ADMIN",       "DB_POLICY_ADMIN", "DB_POLICY_OPER",
                                       "DB_AUDIT_ADMIN", "DB_AUDIT_OPER",   "PUBLIC"};
  for (const char *r : roles) sys_cre_role(db, r, nullptr, 0);
  struct Grant {
    const char *role;
    uint64_t mask;
  };
  // Each OPER mask is one bit out of its ADMIN mask: 0x40000000 lies in 0xC0000000, and 0x10000000
  // in 0x30000000. The DB_ADMIN mask, bits 0 to 22, overlaps none of them.
  static const Grant grants[5] = {{"DB_ADMIN", 0x7FFFFF},
                                  {"DB_POLICY_ADMIN", 0xC0000000},
                                  {"DB_AUDIT_ADMIN", 0x30000000},
                                  {"DB_POLICY_OPER", 0x40000000},
                                  {"DB_AUDIT_OPER", 0x10000000}};
  for (const Grant &g : grants) sys_grant(db, -1, -1, g.role, 0, 0, g.mask, false);

  // The roles' grants are loaded before any user joins them.
  load_all_role_info(db);
  const char *dba[1] = {dba_alias};
  const char *sso[1] = {"SYSSSO"};
  const char *sso_auditor[2] = {"SYSSSO", "SYSAUDITOR"};
  const char *guest[1] = {"GUEST"};
  // SYSDBA is named by its alias here, so the lookup in sys_add_user_to_role has to find users by
  // alias as well.
  sys_add_user_to_role(db, "DB_ADMIN", dba, 1);
  sys_add_user_to_role(db, "DB_POLICY_ADMIN", sso, 1);
  sys_add_user_to_role(db, "DB_AUDIT_ADMIN", sso_auditor, 2);
  sys_add_user_to_role(db, "PUBLIC", guest, 1);
  // Done last, after the built-in users and roles have taken their ids from alloc_uid.
  raise_max_user_id(db);
  // The audit result tables (security_level > 0) are made by the caller
  // once this transaction has committed (make_audit_results).
}

void load_sys_auths(int db) {
  load_all_role_info(db);
  // The ids are thrown away; the lookups are made for what they bring into the cache.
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

// The two pointers are read one after the other, so a registration running at the same time may
// show in only one of them.
UserSessIf user_sess_if_now() {
  UserSessIf s{};
  s.alter_user_dbc = g_alter_dbc.load(std::memory_order_acquire);
  s.set_sess_digest = g_sess_digest.load(std::memory_order_acquire);
  return s;
}

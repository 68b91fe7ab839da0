// Users and login over a real SYS_USERS store: the password rule, the
// login decision on a cache miss (row loaded, filed under name and alias),
// refusals that look alike, TRUST_IP, validity and the session quota;
// roles and grants loaded with the user, and granting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/pass_verifier.h"
#include "catalog/auth/user_login.h"
#include "catalog/auth/role_grant.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cata_hash.h"
#include "catalog/core/cata_if.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/listen/listener.h"
#include "catalog/sysdb/cata_rows.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/schema.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/sys_table.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gstore.h"
#include "runtime/path_map.h"
#include "runtime/sys_state.h"
#include "storage/svc_if.h"
#include "storage/sto_thd.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/txlog.h"
#include "tests/cluster/gstore_env.h"
#include "tests/storage/heap_env.h"
#include "text/md5.h"
#include "types/ttype.h"
#include "common/err_of.h"
#include "tests/catalog/node1_store.h"
#include "tests/storage/heap_tx_env.h"

using namespace heap_test;

namespace {

// The tests put user, role and privilege rows straight into heap stores, run the login, quota,
// grant or membership calls on them, and compare the outcome with the cache and the stored rows. A
// test first builds UsersEnv, which points the global system tables at its stores, and then calls
// init_auth_mgr to set up the cache. Rows added directly are seen by the code under test once a
// login or load_all_role_info reads them. Rows that code writes itself come back through the
// insert hook into the same stores. Tests that log in also pin sys_time_us, since validity is
// judged against it.
constexpr uint32_t LOGIN_GSTO = 601;

// Heap rows under a real transaction (as the catalog cursor tests set them
// up), one node mastering one group; SYS_USERS, SYS_ROLE_MEMBERS and
// SYS_ACLS each bound to a store of its own.
class UsersEnv {
 public:
  explicit UsersEnv(int pos = SYSTAB_USERS) : cl_(1, 1, {1}) {
    // The static initialiser runs this setup once per process, however many environments are
    // built.
    static bool types = [] {
      init_dtype_tab();
      init_listener_mgr(1024);  // grants send their notices through it
      return true;
    }();
    (void)types;
    // The test thread's transaction writes the rows and reads its own.
    init_trans(heap.trans(), false);
    (void)pos;
    // The order fixes the indexes used below: 0 is users, 1 role members, 2 privileges. Store
    // numbers follow it as 601, 602 and 603, and tab, members and acls must be picked by the same
    // positions.
    const int poses[3] = {SYSTAB_USERS, SYSTAB_ROLE_MEMBERS, SYSTAB_ACLS};
    for (int i = 0; i < 3; i++) {
      uint32_t no = LOGIN_GSTO + (uint32_t)i;
      stores_[i] = new_node1_store(heap, no);
      tabs_[i] = build_sys_table(sys_tab_def(poses[i]));
      tabs_[i]->gsto_no = no;
      // The code under test reaches its tables through this global array, so a table missing here
      // would not be found by a login or a grant.
      sys_tables[poses[i]] = tabs_[i];
    }
    tab = tabs_[0];
    acls = tabs_[2];
    members = tabs_[1];
    // Rows the code under test writes land in the table's own store.
    static UsersEnv *self;
    // The hooks capture nothing and reach the environment through this static pointer. It is set
    // again on every construction, so rows go to the current environment and not to one a former
    // test destroyed.
    self = this;
    TabRowOpIf rif{};
    rif.insert_row = [](Table *t, Record *r, ROWID *, int) { self->insert(r, t); };
    // A delete is counted but the heap row stays in its store. Tests therefore check drops by the
    // counter and by is_role_member, not by scanning for the row.
    rif.delete_row = [](Table *, ROWID *, Record *, int) { ++self->deletes; };
    set_tab_row_op_if(rif);
  }
  ~UsersEnv() {
    // The tables belong to this environment, so the global slots and the hooks are cleared before
    // a later test can reach them.
    for (int p : {SYSTAB_USERS, SYSTAB_ROLE_MEMBERS, SYSTAB_ACLS}) sys_tables[p] = nullptr;
    reset_cata_if();
    reset_tab_row_op_if();
  }
  void insert(Record *rec, Table *t = nullptr) {
    // Without a table, or with one that is not among the three, the row goes to the SYS_USERS
    // store. This is why add_user passes no table while add_member and add_acl do.
    Store *st = stores_[0];
    for (int i = 0; i < 3; i++)
      if (t == tabs_[i]) st = stores_[i];
    Row *row = make_heap_row(curr_mem(), rec, false);
    ROWID rid{};
    // A fatal assertion leaves only this function, not the calling test: a failed insert is
    // reported and the test carries on without the row.
    ASSERT_EQ(insert_heap_row(st, row, 15, rid, 0), 0);
  }

  // Members are built in declaration order and destroyed in reverse, so the heap exists before the
  // cluster and transaction members and outlasts them.
  HeapEnv heap;
  Table *tab = nullptr;
  Table *acls = nullptr;
  Table *members = nullptr;
  int deletes = 0;

 private:
  GsCluster cl_;
  heap_test::HeapTxSystem tx_;
  Store *stores_[3] = {};
  Table *tabs_[3] = {};
};
struct LoginRec {
  std::vector<ZMVar> cells;
  Record rec;
  // cells must stay declared before rec, because rec takes a pointer into it. For the same reason
  // a LoginRec should not be copied: the copy's rec would still point at the original's cells.
  explicit LoginRec(Table *t) : cells((size_t)t->field_num), rec{(uint16_t)t->field_num, cells.data()} {
    memset(cells.data(), 0, sizeof(ZMVar) * cells.size());
  }
};

// Tests fill this by position, so the order of the fields matters; the trailing ones may be left
// out and then describe an unlocked, unexpired, ordinary user.
struct UserRow {
  int32_t id;
  const char *name;
  const char *alias;
  const char *pass;   // null: no PASSWORD
  bool locked = false;
  bool expired = false;
  const char *trust = nullptr;
  // A negative value means no limit of the user's own: the login then reports the session_per_user
  // default.
  int32_t session_quota = -1;
  bool is_role = false;
  int64_t start = 0;
  int64_t until = 0;   // 0: far away
};

// That is 1000 hours in microseconds, 3600000000000. The LL suffix keeps the product out of 32-bit
// int, where it would overflow. The value leaves room on both sides for start and end times just
// off the present.
constexpr int64_t LOGIN_NOW = 1000LL * 3600 * 1000000;

void add_user(UsersEnv &env, int db, const UserRow &u) {
  Table *t = env.tab;
  std::vector<ZMVar> cells((size_t)t->field_num);
  memset(cells.data(), 0, sizeof(ZMVar) * cells.size());
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "DB_ID", db);
  set_field_i4(&rec, t, "USER_ID", u.id);
  set_field_str(&rec, t, "USER_NAME", u.name);
  set_field_str(&rec, t, "ALIAS", u.alias);
  set_field_bool(&rec, t, "IS_ROLE", u.is_role);
  // The verifier is declared outside the branch so that its bytes are still alive when the row is
  // inserted at the end.
  PassVerifier v;
  // The row holds a verifier made from the MD5 digest of the password, and login() below sends the
  // digest of its own text, so equal texts match. With a null pass the PASSWORD cell stays as
  // zeroed above.
  if (u.pass) {
    uint8_t d[MD5_DIGEST_LEN];
    str_md5(u.pass, strlen(u.pass), d);
    v = pass_make_verifier(d, 1);
    set_field_data(&rec, t, "PASSWORD", v.b, PASS_VERIFIER_LEN);
  }
  set_field_i8(&rec, t, "START_TIME", u.start);
  // An until of 0 becomes INT64_MAX / 2, far past LOGIN_NOW, so a user is valid unless the test
  // gives an end.
  set_field_i8(&rec, t, "UNTIL_TIME", u.until ? u.until : INT64_MAX / 2);
  set_field_bool(&rec, t, "LOCKED", u.locked);
  set_field_bool(&rec, t, "EXPIRED", u.expired);
  set_field_bool(&rec, t, "IS_SYS", 0);
  set_field_str(&rec, t, "TRUST_IP", u.trust);
  set_field_i4(&rec, t, "PRIORITY", 1);
  set_field_i4(&rec, t, "SESSION_QUOTA", u.session_quota);
  set_field_i4(&rec, t, "XLS_PID", 0);
  set_field_i4(&rec, t, "XLS_LID", 0);
  set_field_i8(&rec, t, "XLS_CIDS", 0);
  set_field_i4(&rec, t, "ENCRY_ID", 0);
  env.insert(&rec);
}

// Reads the whole trace file relative to the working directory. If it can't be opened the result
// is empty, and the checks that look for a line then fail.
std::string trace_log() {
  std::ifstream in("ZMLOG/TRACE.LOG", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct LoginOut {
  bool ok;
  int32_t id;
  int8_t prio;
  QuotaCtl quota;
};

LoginOut login(int db, const char *name, const char *pass, uint32_t ip = 0) {
  uint8_t d[MD5_DIGEST_LEN];
  str_md5(pass, strlen(pass), d);
  // Zeroed first, so the id reads 0 when the login leaves it unset, which differs from the -1 and
  // -2 the refusal cases expect.
  LoginOut l{};
  l.ok = sys_check_login(db, name, d, ip, &l.id, &l.prio, &l.quota);
  return l;
}

// Writes the row only and leaves the cache alone, so the membership counts once a login or
// load_all_role_info has read it.
void add_member(UsersEnv &env, int db, int32_t user, int32_t role) {
  LoginRec r(env.members);
  set_field_i4(&r.rec, env.members, "DB_ID", db);
  set_field_i4(&r.rec, env.members, "USER_ID", user);
  set_field_i4(&r.rec, env.members, "ROLE_ID", role);
  env.insert(&r.rec, env.members);
}

// The first grantor is set equal to the grantor and REGRANT to 0, which makes this a direct grant
// without the right to pass it on.
void add_acl(UsersEnv &env, int db, int32_t grantor, int32_t grantee, int32_t obj, int32_t kind, int64_t mask) {
  Table *t = env.acls;
  LoginRec r(t);
  set_field_i4(&r.rec, t, "DB_ID", db);
  set_field_i4(&r.rec, t, "GRANTOR_ID", grantor);
  set_field_i4(&r.rec, t, "GRANTEE_ID", grantee);
  set_field_i4(&r.rec, t, "OBJECT_ID", obj);
  set_field_i4(&r.rec, t, "OBJECT_TYPE", kind);
  set_field_i8(&r.rec, t, "AUTHORITY", mask);
  set_field_i8(&r.rec, t, "REGRANT", 0);
  set_field_i4(&r.rec, t, "ORG_GRANTOR_ID", grantor);
  env.insert(&r.rec, t);
}

// The (AUTHORITY, REGRANT) of every SYS_ACLS row of a grantee.
std::vector<std::pair<int64_t, int64_t>> acl_rows(UsersEnv &env, int db, int32_t grantee) {
  // The scan is keyed on the grantee alone, so rows of all grantors and objects come back
  // together. Callers index the result and expect a newly granted row after the earlier ones.
  ZMVar key{};
  var_set_scalar<int32_t>(&key, grantee);
  std::unique_ptr<CScan> cs(new CScan(db, env.acls, "GRANTEE_ID", &key, false));
  std::vector<std::pair<int64_t, int64_t>> out;
  if (cs->begin())
    while (cs->next()) out.push_back({get_field_i8(cs.get(), "AUTHORITY"), get_field_i8(cs.get(), "REGRANT")});
  return out;
}

}  // namespace

TEST(UserLoginTest, PassComplexity_Rule) {
  // Mode 3 turns down "abcdefg1" for want of a special character, while mode 2 takes it; mode 1
  // still refuses one repeated character and the empty text, even with a minimum of 0. Length is
  // counted in bytes: six escaped bytes plus "1!" make 8 and pass. That literal is split because a
  // "1" straight after the last escape would be read as part of it.
  struct Case {
    const char *pass;
    int mode;
    int min_len;
    bool ok;
  } cases[] = {
      {"abcdefg1", 3, 8, false},   {"abcdef!1", 3, 8, true},    {"abcdef!", 3, 8, false},
      {"abcdefg1", 2, 8, true},    {"aaaaaaaaaa", 1, 8, false}, {"", 1, 0, false},
      {"abcdefgh", 1, 8, true},    {"\xE4\xB8\xAD\xE6\x96\x87" "1!", 3, 8, true},
      {"12345678", 2, 8, false},   {"ab1!", 3, 4, true},
  };
  // Both settings are global. The loop uses non-fatal checks, so the restore below is reached even
  // when a case fails.
  int32_t saved_mode = pass_mode, saved_len = min_pass_len;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pass);
    pass_mode = c.mode;
    min_pass_len = c.min_len;
    EXPECT_EQ(check_pass_complexity(c.pass), c.ok);
  }
  pass_mode = saved_mode;
  min_pass_len = saved_len;
}

TEST(UserLoginTest, Login_LoadsRowsAndRefusesAlike) {
  UsersEnv env;
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  int64_t saved_now = sys_time_us;
  sys_time_us = LOGIN_NOW;
  add_user(env, 3, {101, "ALICE", "AL", "Secret#1"});
  add_user(env, 3, {102, "LOCKY", nullptr, "Secret#1", true});
  add_user(env, 3, {103, "OLDIE", nullptr, "Secret#1", false, true});
  add_user(env, 3, {104, "NOPASS", nullptr, nullptr});
  add_user(env, 3, {105, "NETTY", nullptr, "Secret#1", false, false, "10.0.0.1-10.0.0.9"});
  add_user(env, 3, {106, "GONE", nullptr, "Secret#1", false, false, nullptr, -1, false, 0, LOGIN_NOW - 1});
  // The end lies one microsecond before the pinned time, and LATER's start one microsecond after
  // it, so the two rows test both edges of the validity window.
  add_user(env, 3, {107, "LATER", nullptr, "Secret#1", false, false, nullptr, -1, false, LOGIN_NOW + 1});
  // The arguments are positional: the -1 is the quota, false is the role flag, and the last value
  // is the start time.
  add_user(env, 3, {108, "ROLEY", nullptr, "Secret#1", false, false, nullptr, -1, true});
  add_user(env, 3, {109, "BADNET", nullptr, "Secret#1", false, false, "nowhere"});
  struct Case {
    const char *name;
    const char *pass;
    uint32_t ip;
    int32_t id;
  } cases[] = {
      {"ALICE", "Secret#2", 0, -1},      {"ALICE", "Secret#1", 0, 101},     {"al", "Secret#1", 0, 101},
      {"NOBODY", "Secret#1", 0, -1},     {"LOCKY", "Secret#1", 0, -1},      {"OLDIE", "Secret#1", 0, -2},
      {"NOPASS", "", 0, -1},             {"NETTY", "Secret#1", 0x0A00000A, -1},
      {"NETTY", "Secret#1", 0x0A000005, 105}, {"NETTY", "Secret#1", 0x0A00000A, 0},
      {"GONE", "Secret#1", 0, -1},       {"LATER", "Secret#1", 0, -1},      {"ROLEY", "Secret#1", 0, -1},
      {"BADNET", "Secret#1", 0x0A000005, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.pass);
    LoginOut l = login(3, c.name, c.pass, c.ip);
    EXPECT_EQ(l.id, c.id);
    // Success is tied to a positive id, so 0, -1 and the expired user's -2 all have to come with a
    // false result.
    EXPECT_EQ(l.ok, c.id > 0);
    if (l.ok) {
      EXPECT_EQ(l.prio, 1);
      EXPECT_EQ(l.quota.limit[QUOTA_SESSIONS], session_per_user.load()) << "negative quota takes the default";
    }
  }
  // Loaded users are cached under name and alias; refused ones are not.
  EXPECT_EQ(cache_find_user(3, "ALICE").user_id, 101);
  EXPECT_EQ(cache_find_user(3, "AL").user_id, 101);
  EXPECT_EQ(cache_find_user(3, "LOCKY").user_id, 0);
  EXPECT_EQ(cache_find_user(3, "OLDIE").user_id, 0);
  // The look-up finds the locked user's id in the stored row but must not file the user, which the
  // next line checks.
  EXPECT_EQ(get_user_id(3, "LOCKY"), 102) << "the id of a user who may not log in";
  EXPECT_EQ(cache_find_user(3, "LOCKY").user_id, 0);
  EXPECT_EQ(get_user_id(3, "NOBODY"), 0);
  // A role's name gives 0 here, the same as an unknown name, although its row exists.
  EXPECT_EQ(get_user_id(3, "ROLEY"), 0);
  sys_time_us = saved_now;
}

// The user-name lock's wait: one that runs out refuses the login as a
// time-out; an error raised in it is no time-out. A cancel code left on
// the thread (a kill of an earlier transaction) was written as a time-out,
// which hid its cause: it is traced and raised as itself.
TEST(UserLoginTest, NameLockWait_TimeOutRefusesAnErrorIsRaisedAsItself) {
  UsersEnv env;
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  int64_t saved_now = sys_time_us;
  sys_time_us = LOGIN_NOW;
  add_user(env, 3, {101, "ALICE", nullptr, "Secret#1"});
  StoThd *st = sto_thd(curr_thd);
  // The trace lines print the lock key as a decimal number, so the same text is built here to tie
  // a line to ALICE's lock.
  const std::string key = std::to_string((long)user_name_lock_key(3, "ALICE"));
  // The destructor puts the lock hooks back even if a fatal assertion ends the test early;
  // otherwise the stub below would stay in place for later tests.
  struct Reset {
    ~Reset() { set_glock_if(GLockIf{}); }
  } reset;

  // A cancel code reaches the wait of the real lock.
  st->cancel_code.store(CANCEL_KILLED);
  EXPECT_EQ(err_of([] { login(3, "ALICE", "Secret#1"); }), ERR_ABORT);
  std::string t = trace_log();
  EXPECT_NE(t.find("Sys check login lock wait failed res_id:" + key + " err_level:" + std::to_string(ABORT) +
                   ", err_no:" + std::to_string(ERR_ABORT)),
            std::string::npos)
      << t;
  // This must be checked before the second half, which writes a "timeout" line to the same log.
  EXPECT_EQ(t.find("timeout"), std::string::npos) << t;
  // The raised error is cleared so that it does not carry over into the next login.
  clear_error();
  // Taken by the wait: the next login goes in.
  EXPECT_EQ(login(3, "ALICE", "Secret#1").id, 101);

  // A wait that runs out: refused, traced as a time-out.
  GLockIf gif{};
  // A return of 0 plays the wait that ran out. ALICE was already loaded by the login above, and
  // the refusal is expected all the same, so a cached user has to pass the name lock too.
  gif.glock = [](uint64_t, LockT, int) { return 0; };
  gif.gunlock_id = [](uint64_t, LockT) {};
  set_glock_if(gif);
  LoginOut l = login(3, "ALICE", "Secret#1");
  EXPECT_FALSE(l.ok);
  t = trace_log();
  EXPECT_NE(t.find("Sys check login locked res_id:" + key + " timeout"), std::string::npos) << t;
  sys_time_us = saved_now;
}

TEST(UserLoginTest, SessionQuota_PerUserByNameOrAlias) {
  UsersEnv env;
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  int64_t saved_now = sys_time_us;
  sys_time_us = LOGIN_NOW;
  add_user(env, 4, {120, "QUOTA", "QU", "Secret#1", false, false, nullptr, 2});
  // The logins load the user and her limit of 2 but use up none of it: two quota checks still pass
  // afterwards.
  ASSERT_TRUE(login(4, "QUOTA", "Secret#1").ok);
  ASSERT_TRUE(login(4, "QU", "Secret#1").ok);
  clear_error();
  EXPECT_TRUE(check_session_quota(4, "QUOTA"));
  EXPECT_TRUE(check_session_quota(4, "QU"));
  // The count is at 2, one taken by name and one by alias, so both further checks fail. They must
  // not be counted: if they were, the single decrement below would leave 3 and the next check
  // would fail as well.
  EXPECT_FALSE(check_session_quota(4, "QUOTA"));
  EXPECT_FALSE(check_session_quota(4, "QU")) << "name and alias share the user's limit";
  dec_session_num(4, "QU");
  EXPECT_TRUE(check_session_quota(4, "QUOTA"));
  // The limit is read from the cached user, so a name that is not cached is refused and not
  // treated as unlimited.
  EXPECT_FALSE(check_session_quota(4, "NOT_CACHED"));
  sys_time_us = saved_now;
}

TEST(UserLoginTest, LoginLoadsRolesAndGrants_GrantRows) {
  UsersEnv env;
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  int64_t saved_now = sys_time_us;
  sys_time_us = LOGIN_NOW;
  add_user(env, 6, {130, "GRACE", nullptr, "Secret#1"});
  add_user(env, 6, {131, "HANK", nullptr, "Secret#1"});
  add_user(env, 6, {140, "READERS", nullptr, nullptr, false, false, nullptr, -1, true});
  add_member(env, 6, 130, 140);
  add_acl(env, 6, 1, 130, 7000, 5, 0x1);
  // A second grantor for the same object: 0x1 from one and 0x8 from the other combine to 0x9 in
  // the mask.
  add_acl(env, 6, 2, 130, 7000, 5, 0x8);
  add_acl(env, 6, 1, 140, 7001, 5, 0x4);
  add_acl(env, 6, 1, 131, 7000, 5, 0x2);

  ASSERT_TRUE(login(6, "GRACE", "Secret#1").ok);
  EXPECT_TRUE(is_role_member(6, 140, 130));
  EXPECT_EQ(get_auth_mask(6, 130, 7000, 5), 0x9u) << "rows of two grantors ORed";
  EXPECT_EQ(get_auth_mask(6, 131, 7000, 5), 0u) << "other users load on their own login";
  // READERS never logs in, so its id and its 0x4 mask are brought in by this load.
  load_all_role_info(6);
  EXPECT_EQ(get_role_id(6, "READERS"), 140);
  EXPECT_EQ(get_auth_mask(6, 140, 7001, 5), 0x4u);

  // Granting: one row per (grantor, grantee, object, kind, first grantor).
  sys_grant(6, 1, 1, "GRACE", 7002, 5, 0x1, false);
  // The same grant again must not add a row: GRACE has two rows from the setup and one from the
  // first call, 3 in all.
  sys_grant(6, 1, 1, "GRACE", 7002, 5, 0x1, false);
  auto rows = acl_rows(env, 6, 130);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], (std::pair<int64_t, int64_t>{0x1, 0}));
  EXPECT_EQ(get_auth_mask(6, 130, 7002, 5), 0x1u);
  // With the option the granted bits go into REGRANT as well, hence the expected pair {0x2, 0x2};
  // GRACE's grant without it has 0 there.
  sys_grant(6, 1, 1, "READERS", 7002, 5, 0x2, true);
  EXPECT_EQ(get_auth_mask(6, 140, 7002, 5), 0x2u);
  auto rrows = acl_rows(env, 6, 140);
  ASSERT_EQ(rrows.size(), 2u);
  EXPECT_EQ(rrows[1], (std::pair<int64_t, int64_t>{0x2, 0x2}));

  // first is the original grantor and grantor the one passing the right on. GRACE is 130, so 130
  // granting to GRACE is a grant to herself (166), and HANK (131) granting to GRACE with first 130
  // sends it back to its origin (167). An err of 0 means nothing is raised.
  struct Case {
    const char *what;
    int32_t first, grantor;
    const char *grantee;
    bool option;
    int err;
  } cases[] = {
      {"passed-on bits with the option", 1, 130, "HANK", true, 165},
      {"to oneself", 130, 130, "GRACE", false, 166},
      {"back to the first grantor", 130, 131, "GRACE", false, 167},
      {"passed on without the option", 1, 130, "HANK", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(err_of([&] { sys_grant(6, c.first, c.grantor, c.grantee, 7002, 5, 0x1, c.option); }), c.err);
  }
  sys_time_us = saved_now;
}

TEST(UserLoginTest, RoleMembers_AddAndDrop) {
  UsersEnv env;
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  int64_t saved_now = sys_time_us;
  sys_time_us = LOGIN_NOW;
  add_user(env, 7, {150, "IVY", nullptr, "Secret#1"});
  add_user(env, 7, {151, "JACK", nullptr, "Secret#1"});
  add_user(env, 7, {152, "KIM", nullptr, "Secret#1"});
  add_user(env, 7, {160, "CLERKS", nullptr, nullptr, false, false, nullptr, -1, true});
  // KIM's membership is written as a row before the load, while IVY and JACK join through the call
  // under test, so both ways in are covered.
  add_member(env, 7, 152, 160);
  load_all_role_info(7);
  ASSERT_EQ(get_role_id(7, "CLERKS"), 160);

  const char *two[] = {"IVY", "JACK"};
  sys_add_user_to_role(7, "CLERKS", two, 2);
  EXPECT_TRUE(is_role_member(7, 160, 150));
  EXPECT_TRUE(is_role_member(7, 160, 151));

  // KIM is already a member, which alone would give 164. The expected 158 for NOBODY shows that
  // all names are looked up before any membership is judged or written.
  const char *kim_first[] = {"KIM", "NOBODY"};
  const char *ivy[] = {"IVY"};
  // A role's name in the user list is treated like an unknown user and gives 158.
  const char *role_as_user[] = {"CLERKS"};
  struct Case {
    const char *what;
    bool add;
    const char *role;
    const char *const *names;
    int n;
    int err;
  } cases[] = {
      {"already a member", true, "CLERKS", ivy, 1, 164},
      {"no such user, before any row", true, "CLERKS", kim_first, 2, 158},
      {"a role is no member", true, "CLERKS", role_as_user, 1, 158},
      {"no such role", true, "NOROLE", ivy, 1, 159},
      {"drop from no such role", false, "NOROLE", ivy, 1, 159},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(err_of([&] {
                if (c.add)
                  sys_add_user_to_role(7, c.role, c.names, c.n);
                else
                  sys_drop_user_from_role(7, c.role, c.names, c.n);
              }),
              c.err);
  }
  // None of the refused calls may have reached the delete hook.
  EXPECT_EQ(env.deletes, 0);
  const char *kim[] = {"KIM"};
  sys_drop_user_from_role(7, "CLERKS", kim, 1);
  EXPECT_EQ(env.deletes, 1);
  // The row is still in the store, as the hook only counts, so this answer reflects the cached
  // membership.
  EXPECT_FALSE(is_role_member(7, 160, 152));
  EXPECT_TRUE(is_role_member(7, 160, 150));
  sys_time_us = saved_now;
}

TEST(UserLoginTest, RoleMembers_NotAMember) {
  UsersEnv env;
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  add_user(env, 8, {170, "LEO", nullptr, "Secret#1"});
  add_user(env, 8, {171, "AUDITORS", nullptr, nullptr, false, false, nullptr, -1, true});
  load_all_role_info(8);
  const char *leo[] = {"LEO"};
  // User and role both exist, so neither 158 nor 159 applies and the missing membership itself is
  // reported as 163.
  EXPECT_EQ(err_of([&] { sys_drop_user_from_role(8, "AUDITORS", leo, 1); }), 163);
}

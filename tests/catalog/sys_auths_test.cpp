// The built-in users of a new database over real stores: the catalog rows
// go through the table row operations (heap rows and their system index
// entries), so after the creation commits the users, roles, schemas,
// memberships and grants are found by index, the id counter stands at
// 101, and SYSDBA logs in with its configured initial password read back
// from its stored row while a wrong password and GUEST (no password) are
// refused. ALTER and DROP USER over the same rows: their refusals, and
// what logins, the cache, the sessions' door and the rows show after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/role_grant.h"
#include "catalog/auth/user_admin.h"
#include "catalog/auth/user_login.h"
#include "catalog/cons/cons.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cata_hash.h"
#include "catalog/core/cata_if.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/listen/listener.h"
#include "catalog/sysdb/cata_rows.h"
#include "catalog/sysdb/schema.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/sys_table.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pe/clu_pe.h"
#include "runtime/path_map.h"
#include "runtime/sys_state.h"
#include "storage/store/store.h"
#include "storage/svc_if.h"
#include "storage/btree/bt_idx.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/txlog.h"
#include "tests/cluster/gstore_env.h"
#include "tests/storage/heap_env.h"
#include "text/md5.h"
#include "types/ttype.h"
#include "tests/catalog/err_cleared.h"
#include "tests/catalog/node1_store.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/sto_thd_scope.h"

using namespace heap_test;

namespace {

constexpr int SA_DB = 1;
constexpr int kTabs[8] = {SYSTAB_DATABASES, SYSTAB_USERS,   SYSTAB_SCHEMAS,    SYSTAB_ROLE_MEMBERS,
                          SYSTAB_ACLS,      SYSTAB_OBJECTS, SYSTAB_AUDIT_DEFS, SYSTAB_TABLES};

// The catalog tables a new database writes, each on a store of its own
// with its system indexes on stores of their own, one node mastering one
// group, the real row operations and piece-list loader installed.
class SysAuthsEnv {
 public:
  SysAuthsEnv()
      : cl_(1, 1, {1}) {
    static bool types = [] {
      init_dtype_tab();
      init_catalog_cache(8192);  // schemas are cached as they are made
      init_listener_mgr(1024);
      return true;
    }();
    (void)types;
    init_trans(heap.trans(), false);
    install_tab_row_ops();
    install_sys_auths();
    uint32_t g = 700;
    for (int pos : kTabs) {
      Table *t = build_sys_table(sys_tab_def(pos));
      t->gsto_no = bind_store(g++);
      for (const SysIdxDef *d : get_sys_idx_defs(sys_tab_def(pos)->name)) {
        if (t->indexes == nullptr) t->indexes = (Index **)calloc(8, sizeof(Index *));
        Index *x = build_sys_index(t, d);
        x->gsto_no = bind_store(g++);
        open_btidx_parti(x, 0);
        EXPECT_NE(x->bt_idx, nullptr) << d->name;
        t->indexes[t->idx_num++] = x;
      }
      sys_tables[pos] = t;
    }
    install_cata_rows();
  }
  ~SysAuthsEnv() {
    for (int pos : kTabs) {
      if (sys_tables[pos]) free(sys_tables[pos]->indexes);
      sys_tables[pos] = nullptr;
    }
    reset_cata_if();
    reset_tab_row_op_if();
    reset_sys_db_if();
    reset_schema_if();
    set_btidx_open_fn(nullptr);
    set_major_store_fn(nullptr);
  }

  HeapEnv heap;

 private:
  uint32_t bind_store(uint32_t no) {
    new_node1_store(heap, no);
    return no;
  }

  GsCluster cl_;
  heap_test::HeapTxSystem tx_;
};

struct Login {
  bool ok;
  int32_t id;
};

Login login(const char *name, const char *pass, uint32_t ip = 0) {
  uint8_t d[MD5_DIGEST_LEN];
  str_md5(pass, strlen(pass), d);
  Login l{};
  int8_t prio = 0;
  QuotaCtl q{};
  l.ok = sys_check_login(SA_DB, name, d, ip, &l.id, &prio, &q);
  return l;
}

ZMVar text_key(const char *s) {
  ZMVar v{};
  v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)strlen(s);
  v.data.ptr = (void *)s;
  return v;
}

// USER_ID of the SYS_USERS row named `name`, found through the index on
// (DB_ID, USER_NAME); 0 when none.
int32_t user_row_id(const char *name, bool *by_index) {
  ZMVar key = text_key(name);
  std::unique_ptr<CScan> cs(new CScan(SA_DB, sys_tables[SYSTAB_USERS], "USER_NAME", &key, false));
  *by_index = cs->index() != nullptr;
  if (!cs->begin() || !cs->next()) return 0;
  return get_field_i4(cs.get(), "USER_ID");
}

int count_rows(int pos) {
  std::unique_ptr<CScan> cs(new CScan(SA_DB, sys_tables[pos], nullptr, nullptr, false));
  int n = 0;
  if (cs->begin())
    while (cs->next()) ++n;
  return n;
}

int32_t max_user_id() {
  ZMVar key{};
  var_set_scalar<int32_t>(&key, SA_DB);
  std::unique_ptr<CScan> cs(new CScan(SA_DB, sys_tables[SYSTAB_DATABASES], "DB_ID", &key, false));
  if (!cs->begin() || !cs->next()) return -1;
  return get_field_i4(cs.get(), "MAX_USER_ID");
}

void create_database() {
  DbLimits none;
  for (int32_t &v : none.v) v = -1;
  reg_database(SA_DB, "SYSTEM", -1, "UTF8.UTF8_GENERAL_CI", "DEFAULT", nullptr, none, false, true, true, 0);
  init_sys_auths(SA_DB, "SYSDBA");
}

}  // namespace

TEST(SysAuthsTest, NewDatabase_BuiltInsStoredAndSysdbaLogsIn) {
  SysAuthsEnv env;
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  const char *saved_pass = sysdba_init_pass.load();
  sysdba_init_pass = "Init#Pass9";
  create_database();
  commit_trans();
  sysdba_init_pass = saved_pass;

  // Ids in creation order, each row reachable through its name index.
  struct Want {
    const char *name;
    int32_t id;
  } wants[] = {{"SYSDBA", 1},          {"SYSSSO", 2},         {"SYSAUDITOR", 3},     {"GUEST", 4},
               {"DB_ADMIN", 5},        {"DB_POLICY_ADMIN", 6}, {"DB_POLICY_OPER", 7}, {"DB_AUDIT_ADMIN", 8},
               {"DB_AUDIT_OPER", 9},   {"PUBLIC", 10}};
  for (const Want &w : wants) {
    bool by_index = false;
    EXPECT_EQ(user_row_id(w.name, &by_index), w.id) << w.name;
    EXPECT_TRUE(by_index) << w.name;
  }
  EXPECT_EQ(count_rows(SYSTAB_USERS), 10);
  EXPECT_EQ(count_rows(SYSTAB_SCHEMAS), 4);
  EXPECT_EQ(count_rows(SYSTAB_ROLE_MEMBERS), 5);
  EXPECT_EQ(count_rows(SYSTAB_ACLS), 5);
  EXPECT_EQ(max_user_id(), 101);

  // From the stored rows: the caches are emptied first.
  cache_remove_all_auths(SA_DB);
  EXPECT_FALSE(login("SYSDBA", "SYSDBA").ok) << "the configured password, not the default";
  Login ok = login("SYSDBA", "Init#Pass9");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.id, 1);
  EXPECT_FALSE(login("GUEST", "").ok) << "no initial password: no login";
  EXPECT_FALSE(login("SYSSSO", "").ok);
  EXPECT_TRUE(is_role_member(SA_DB, 5, 1)) << "SYSDBA in DB_ADMIN after loading";
  // Database-wide grants (object 0, kind 0) from the internal grantor.
  struct Grant {
    int32_t role;
    int64_t mask;
  } grants[] = {{5, 0x7FFFFF}, {6, 0xC0000000}, {7, 0x40000000}, {8, 0x30000000}, {9, 0x10000000}};
  for (const Grant &g : grants) {
    ZMVar key{};
    var_set_scalar<int32_t>(&key, g.role);
    std::unique_ptr<CScan> cs(new CScan(SA_DB, sys_tables[SYSTAB_ACLS], "GRANTEE_ID", &key, false));
    ASSERT_TRUE(cs->begin() && cs->next()) << g.role;
    EXPECT_EQ(get_field_i8(cs.get(), "AUTHORITY"), g.mask) << g.role;
    EXPECT_EQ(get_field_i4(cs.get(), "GRANTOR_ID"), -1);
    EXPECT_EQ(get_field_i4(cs.get(), "OBJECT_ID"), 0);
    EXPECT_FALSE(cs->next());
  }
}

TEST(SysAuthsTest, RolledBackCreation_LeavesNoUser) {
  SysAuthsEnv env;
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  create_database();
  rollback_trans();
  commit_trans();
  cache_remove_all_auths(SA_DB);
  bool by_index = false;
  EXPECT_EQ(user_row_id("SYSDBA", &by_index), 0);
  EXPECT_EQ(count_rows(SYSTAB_USERS), 0);
  EXPECT_FALSE(login("SYSDBA", "SYSDBA").ok);
}

// The row operations' refusals: permission bits first, and parts of a
// table no layer handles yet refused rather than skipped.
TEST(SysAuthsTest, RowOps_RefusalsLeaveNoRow) {
  SysAuthsEnv env;
  Table *t = sys_tables[SYSTAB_SCHEMAS];
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "DB_ID", SA_DB);
  set_field_i4(&rec, t, "SCHEMA_ID", 50);
  set_field_str(&rec, t, "SCHEMA_NAME", "S50");
  auto insert_err = [&] {
    ROWID rid{};
    try {
      insert_table_row(t, &rec, &rid, 0);
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  };
  // A check that did not compile refuses every insert.
  CheckCons bad{};
  bad.kind = CONS_CHECK;
  bad.enabled = 1;
  bad.name = "CK";
  ConsList invalid{1, {&bad}};
  struct Case {
    const char *what;
    uint32_t acl;
    void *constraints;
    int32_t type;
    int want;
  } cases[] = {
      {"no insert bit", 15 & ~4u, nullptr, TAB_HEAP, 371},
      {"invalid constraint", 15, &invalid, TAB_HEAP, 1246},
      {"virtual table", 15, nullptr, TAB_VIRTUAL, 410},
      {"index-organised without its key index", 15, nullptr, TAB_IOT, 847},
  };
  for (const Case &c : cases) {
    t->acl_mask = c.acl;
    t->constraints = c.constraints;
    t->table_type = c.type;
    EXPECT_EQ(insert_err(), c.want) << c.what;
  }
  t->acl_mask = 15;
  t->constraints = nullptr;
  t->table_type = TAB_HEAP;
  EXPECT_EQ(count_rows(SYSTAB_SCHEMAS), 0);
  EXPECT_EQ(insert_err(), 0);
  EXPECT_EQ(count_rows(SYSTAB_SCHEMAS), 1);
  for (ZMVar &v : cells) var_release(&v);
}

// A store that is for a while no longer the major copy (its role being
// handed over when a repair copies it, or moved by a node death): the
// insert looks the major up again until the role is back or has moved,
// instead of failing with 1132; nothing is stored on the copy meanwhile.
TEST(SysAuthsTest, RowOps_InsertWaitsOutAMajorHandOver) {
  SysAuthsEnv env;
  Table *t = sys_tables[SYSTAB_SCHEMAS];
  uint16_t node = 0;
  uint32_t sto_no = 0, split = 0;
  get_major_info(t->gsto_no, node, sto_no, split);
  ASSERT_EQ(node, 1);
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "DB_ID", SA_DB);
  set_field_i4(&rec, t, "SCHEMA_ID", 51);
  set_field_str(&rec, t, "SCHEMA_NAME", "S51");
  set_store_state(sto_no, STO_MIRROR);
  std::thread back([sto_no] {
    StoThdScope thd;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    set_store_state(sto_no, STO_MAJOR);
  });
  int err = 0;
  try {
    ROWID rid{};
    insert_table_row(t, &rec, &rid, 0);
  } catch (ZMEx &e) {
    err = e.no;
  }
  back.join();
  EXPECT_EQ(err, 0);
  EXPECT_EQ(count_rows(SYSTAB_SCHEMAS), 1);
  for (ZMVar &v : cells) var_release(&v);
}

// Catalog changes through the cursor keep the name index in step: a
// renamed row is found by its new name only, a removed row not at all.
TEST(SysAuthsTest, CursorUpdateAndRemove_KeepIndexInStep) {
  SysAuthsEnv env;
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  create_database();
  Table *t = sys_tables[SYSTAB_USERS];
  {
    ZMVar key = text_key("GUEST");
    std::unique_ptr<CScan> cs(new CScan(SA_DB, t, "USER_NAME", &key, true));
    ASSERT_TRUE(cs->begin() && cs->next());
    std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
    Record rec{(uint16_t)t->field_num, cells.data()};
    init_record(&rec, cs.get());
    set_field_str(&rec, t, "USER_NAME", "VISITOR");
    cs->update(&rec);
    for (ZMVar &v : cells) var_release(&v);
  }
  bool by_index = false;
  EXPECT_EQ(user_row_id("GUEST", &by_index), 0);
  EXPECT_EQ(user_row_id("VISITOR", &by_index), 4);
  EXPECT_TRUE(by_index);
  {
    ZMVar key = text_key("VISITOR");
    std::unique_ptr<CScan> cs(new CScan(SA_DB, t, "USER_NAME", &key, true));
    ASSERT_TRUE(cs->begin() && cs->next());
    cs->remove();
  }
  commit_trans();
  EXPECT_EQ(user_row_id("VISITOR", &by_index), 0);
  EXPECT_EQ(user_row_id("GUEST", &by_index), 0);
  EXPECT_EQ(user_row_id("SYSDBA", &by_index), 1);
  EXPECT_EQ(count_rows(SYSTAB_USERS), 9);
}

namespace {

// Commits and starts the next transaction.
void next_trans() {
  commit_trans();
  begin_trans(false);
}

// What ALTER USER handed the sessions' door.
struct SessCalls {
  std::vector<std::string> renamed;   // "id:name:session limit"
  std::vector<std::string> digests;   // hex of the handed digest
  static SessCalls &get() {
    static SessCalls c;
    return c;
  }
};

// The users, roles and grants of a new database, the sessions' door
// recording, and the audit cache.
struct UserDdlEnv : SysAuthsEnv {
  UserDdlEnv() {
    EXPECT_TRUE(init_auth_mgr(32, 32, 32, 32));
    EXPECT_TRUE(init_audit_mgr(32, 32));
    SessCalls::get() = {};
    // The catalog cache outlives a test: no schema of an earlier one.
    for (int32_t id = 1; id < 200; id++) cache_del_schema(SA_DB, id);
    UserSessIf uif{};
    uif.alter_user_dbc = [](int, int32_t user, const char *name, const QuotaCtl *q) {
      SessCalls::get().renamed.push_back(std::to_string(user) + ":" + name + ":" +
                                         std::to_string(q->limit[QUOTA_SESSIONS]));
    };
    uif.set_sess_digest = [](const uint8_t *d) {
      char hex[33];
      for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
      SessCalls::get().digests.push_back(hex);
    };
    set_user_sess_if(uif);
    // AUDIT finds both result tables.
    AuditIf aif{};
    aif.open_result_table = [](int, int32_t) {
      static Table t{};
      return &t;
    };
    aif.close_result_table = [](Table *) {};
    set_audit_if(aif);
    create_database();
    next_trans();
    curr_thd->db_id = SA_DB;
    curr_thd->user_id = 1;
  }
  ~UserDdlEnv() {
    reset_user_sess_if();
    reset_audit_if();
    set_act_sess_if(ActSessIf{});
    curr_thd->user_id = 0;
  }
};

constexpr const char *kPass = "Abc#1234";

int32_t make_user(const char *name, const char *alias, int32_t session_quota = -1) {
  QuotaCtl q = quota_unlimited();
  q.limit[QUOTA_SESSIONS] = session_quota;
  int32_t id = sys_create_user(SA_DB, name, alias, kPass, 2, true, nullptr, 0, 0, 0, false, false, nullptr, q, 0);
  next_trans();
  return id;
}

QuotaCtl unchanged_limits() {
  QuotaCtl q = quota_unlimited();
  for (int32_t &l : q.limit) l = -2;
  return q;
}

struct Alter {
  const char *name;
  const char *new_name = nullptr, *new_alias = nullptr, *pass = nullptr;
  int64_t start = 0, until = 0;
  int lock = 0, priority = 0;
  bool expire = false;
  const char *trust_ip = nullptr;
  int32_t session_quota = -2;
};

// Runs `step` as a statement of its own: committed when it returns,
// rolled back when it raises; the error number or 0.
int statement(const std::function<void()> &step) {
  try {
    step();
    next_trans();
  } catch (ZMEx &e) {
    rollback_trans();
    next_trans();
    clear_error();
    return e.no;
  }
  return 0;
}

int alter(const Alter &a) {
  QuotaCtl q = unchanged_limits();
  q.limit[QUOTA_SESSIONS] = a.session_quota;
  return statement([&] {
    sys_alter_user(SA_DB, a.name, a.new_name, a.new_alias, a.pass, a.start, a.until, a.lock, a.priority, a.expire,
                   a.trust_ip, q);
  });
}

int drop(const char *name, bool cascade = false) {
  return statement([&] { sys_drop_user(SA_DB, name, false, cascade); });
}

int rows_where(int pos, const char *col, int32_t v) {
  ZMVar key{};
  var_set_scalar<int32_t>(&key, v);
  std::unique_ptr<CScan> cs(new CScan(SA_DB, sys_tables[pos], col, &key, false));
  int n = 0;
  if (cs->begin())
    while (cs->next()) ++n;
  return n;
}

int64_t now_us() { return sys_time_us.load(); }

}  // namespace

// Every refusal leaves the user as it was: the old password still logs in.
TEST(UserDdlTest, AlterUser_RefusalsChangeNothing) {
  UserDdlEnv env;
  make_user("ANNA", "ANNA_A");
  make_user("ZED", "ZA");
  int64_t later = now_us() + 1000000;
  struct Case {
    const char *what;
    Alter a;
    int want;
  } cases[] = {
      {"no such user", {"NOBODY"}, 158},
      {"a role", {"PUBLIC", nullptr, nullptr, kPass}, 158},
      {"by alias", {"ANNA_A", nullptr, nullptr, "Other#123"}, 158},
      {"new name of a schema", {"ANNA", "SYSSSO"}, 271},
      {"new name of an alias", {"ANNA", "ZA"}, 157},
      {"new alias of a user", {"ANNA", nullptr, "ZED"}, 157},
      {"new name of a role", {"ANNA", "DB_ADMIN"}, 157},
      {"weak password", {"ANNA", nullptr, nullptr, "abcdefg1"}, 156},
      {"same password", {"ANNA", nullptr, nullptr, kPass}, 160},
      {"bad TRUST_IP", {"ANNA", nullptr, nullptr, nullptr, 0, 0, 0, 0, false, "10.0.0"}, 1039},
      {"five TRUST_IP pieces",
       {"ANNA", nullptr, nullptr, nullptr, 0, 0, 0, 0, false, "1.1.1.1,1.1.1.2,1.1.1.3,1.1.1.4,1.1.1.5"},
       1039},
      {"rename SYSDBA", {"SYSDBA", "BOSS"}, 1203},
      {"lock SYSSSO", {"SYSSSO", nullptr, nullptr, nullptr, 0, 0, 1}, 1203},
      {"expire SYSAUDITOR", {"SYSAUDITOR", nullptr, nullptr, nullptr, 0, 0, 0, 0, true}, 1203},
      {"validity of GUEST", {"GUEST", nullptr, nullptr, nullptr, 0, later}, 1203},
      {"start of a role", {"DB_ADMIN", nullptr, nullptr, nullptr, later}, 158},
  };
  for (const Case &c : cases) EXPECT_EQ(alter(c.a), c.want) << c.what;
  EXPECT_TRUE(SessCalls::get().renamed.empty());
  EXPECT_TRUE(login("ANNA", kPass).ok);
  EXPECT_TRUE(login("ANNA_A", kPass).ok);
  EXPECT_EQ(alter({"SYSDBA", nullptr, nullptr, "New#Pass1"}), 0) << "SYSDBA's password may change";
}

TEST(UserDdlTest, AlterUser_PasswordLockExpiryAndAddresses) {
  UserDdlEnv env;
  int32_t id = make_user("BERT", nullptr);
  ASSERT_TRUE(login("BERT", kPass).ok);

  curr_thd->user_id = id;  // BERT changes his own password
  EXPECT_EQ(alter({"BERT", nullptr, nullptr, "Xyz#9876"}), 0);
  curr_thd->user_id = 1;
  ASSERT_EQ(SessCalls::get().digests.size(), 1u) << "the session re-checks with the new digest";
  uint8_t d[16];
  str_md5("Xyz#9876", 8, d);
  char hex[33];
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  EXPECT_EQ(SessCalls::get().digests[0], hex);
  EXPECT_FALSE(login("BERT", kPass).ok) << "cached item updated";
  EXPECT_TRUE(login("BERT", "Xyz#9876").ok);
  cache_remove_all_auths(SA_DB);
  EXPECT_FALSE(login("BERT", kPass).ok) << "stored row updated";
  EXPECT_TRUE(login("BERT", "Xyz#9876").ok);
  EXPECT_EQ(alter({"BERT", nullptr, nullptr, "Pqr#5555"}), 0);
  EXPECT_EQ(SessCalls::get().digests.size(), 1u) << "another user's session keeps its digest";

  EXPECT_EQ(alter({"BERT", nullptr, nullptr, nullptr, 0, 0, 1}), 0);
  EXPECT_EQ(cache_find_user(SA_DB, "BERT").user_id, 0) << "a locked user leaves the cache";
  EXPECT_FALSE(login("BERT", "Pqr#5555").ok);
  EXPECT_EQ(alter({"BERT", nullptr, nullptr, nullptr, 0, 0, -1}), 0);
  EXPECT_TRUE(login("BERT", "Pqr#5555").ok);

  EXPECT_EQ(alter({"BERT", nullptr, nullptr, nullptr, 0, 0, 0, 0, false, "10.0.0.1-10.0.0.9"}), 0);
  EXPECT_TRUE(login("BERT", "Pqr#5555", 0x0A000005).ok);
  EXPECT_FALSE(login("BERT", "Pqr#5555", 0x0A00000A).ok);
  cache_remove_all_auths(SA_DB);
  EXPECT_FALSE(login("BERT", "Pqr#5555", 0x0A00000A).ok) << "stored TRUST_IP";

  // The validity ends now: no one-hour margin when the item is made.
  EXPECT_EQ(alter({"BERT", nullptr, nullptr, nullptr, 0, now_us() - 1}), 0);
  Login l = login("BERT", "Pqr#5555", 0x0A000005);
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(cache_find_user(SA_DB, "BERT").user_id, 0);

  EXPECT_EQ(alter({"BERT", nullptr, nullptr, "Expire#11", 0, now_us() + 3600000000LL, 0, 0, true}), 0);
  l = login("BERT", "Expire#11", 0x0A000005);
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(l.id, -2) << "expired";
  EXPECT_EQ(alter({"BERT", nullptr, nullptr, "Fresh#222"}), 0) << "a new password ends the expiry";
  EXPECT_TRUE(login("BERT", "Fresh#222", 0x0A000005).ok);
}

// A rename and a new alias re-file the user and tell its sessions; a
// changed limit reaches the sessions and the cached item keeps its count.
TEST(UserDdlTest, AlterUser_RenameAliasAndQuota) {
  UserDdlEnv env;
  int32_t id = make_user("CARL", "CA", 2);
  ASSERT_TRUE(login("CARL", kPass).ok);
  ASSERT_TRUE(login("CA", kPass).ok);
  ASSERT_GT(create_schema(SA_DB, "CARL", id, true, false, nullptr), 0);
  next_trans();

  EXPECT_EQ(alter({"CARL", "KARL", "KA"}), 0);
  EXPECT_FALSE(login("CARL", kPass).ok);
  EXPECT_FALSE(login("CA", kPass).ok);
  EXPECT_EQ(login("KARL", kPass).id, id);
  EXPECT_EQ(login("KA", kPass).id, id);
  ASSERT_EQ(SessCalls::get().renamed.size(), 1u);
  EXPECT_EQ(SessCalls::get().renamed[0], std::to_string(id) + ":KARL:2");
  EXPECT_EQ(get_schema_id(SA_DB, "KARL"), id) << "the user's schema follows";
  EXPECT_EQ(cache_find_user(SA_DB, "CARL").user_id, 0);

  ASSERT_TRUE(check_session_quota(SA_DB, "KARL"));
  EXPECT_EQ(alter({"KARL", nullptr, nullptr, nullptr, 0, 0, 0, 3, false, nullptr, 1}), 0);
  EXPECT_EQ(SessCalls::get().renamed.back(), std::to_string(id) + ":KARL:1");
  EXPECT_FALSE(check_session_quota(SA_DB, "KARL")) << "the open session still counts against the new limit";
  clear_error();
  cache_remove_all_auths(SA_DB);
  EXPECT_TRUE(login("KARL", kPass).ok);
  EXPECT_TRUE(check_session_quota(SA_DB, "KARL"));
  EXPECT_FALSE(check_session_quota(SA_DB, "KARL")) << "SESSION_QUOTA 1 stored";
  clear_error();
}

TEST(UserDdlTest, DropUser_RefusalsInOrder) {
  UserDdlEnv env;
  int32_t sso = make_user("SSO2", nullptr);
  int32_t aud = make_user("AUD2", nullptr);
  int32_t busy = make_user("BUSY", nullptr);
  int32_t owner = make_user("OWNER", nullptr);
  sys_grant(SA_DB, -1, -1, "SSO2", 0, 0, AUTH_POLICY | AUTH_AUDIT, false);
  sys_grant(SA_DB, -1, -1, "AUD2", 0, 0, AUTH_AUDIT, false);
  {
    Table *t = sys_tables[SYSTAB_OBJECTS];
    std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
    Record rec{(uint16_t)t->field_num, cells.data()};
    set_field_i4(&rec, t, "DB_ID", SA_DB);
    set_field_i4(&rec, t, "USER_ID", owner);
    set_field_i4(&rec, t, "SCHEMA_ID", 1);
    set_field_i4(&rec, t, "OBJ_ID", 0x100001);
    set_field_str(&rec, t, "OBJ_NAME", "T1");
    set_field_i4(&rec, t, "OBJ_TYPE", 5);
    set_field_bool(&rec, t, "DROPED", 0);
    ROWID rid{};
    insert_table_row(t, &rec, &rid, 0);
    for (ZMVar &v : cells) var_release(&v);
  }
  next_trans();
  static int32_t busy_id;
  busy_id = busy;
  set_act_sess_if({nullptr, [](int, int user) { return user == busy_id ? 1 : 0; }});
  struct Case {
    const char *name;
    int want;
  } cases[] = {
      {"SYSDBA", 161}, {"SSO2", 272},   {"AUD2", 273},  {"SYSSSO", 274}, {"SYSAUDITOR", 274},
      {"NOBODY", 158}, {"PUBLIC", 158}, {"BUSY", 1263}, {"OWNER", 245},
  };
  for (const Case &c : cases) EXPECT_EQ(drop(c.name), c.want) << c.name;
  for (int32_t id : {sso, aud, busy, owner}) EXPECT_EQ(rows_where(SYSTAB_USERS, "USER_ID", id), 1) << id;
  EXPECT_EQ(drop("GUEST"), 0) << "the one built-in user that may go";
  EXPECT_EQ(rows_where(SYSTAB_USERS, "USER_ID", 4), 0);
}

// A dropped user leaves no row, membership, grant, schema, audit
// definition or cache item; grants it made pass to SYSDBA.
TEST(UserDdlTest, DropUser_RemovesRowsAndCachesGrantsPassToSysdba) {
  UserDdlEnv env;
  int32_t id = make_user("DORA", "DO");
  int32_t other = make_user("EVE", nullptr);
  const char *dora[1] = {"DORA"};
  sys_add_user_to_role(SA_DB, "PUBLIC", dora, 1);
  sys_grant(SA_DB, -1, -1, "DORA", 0x100002, 5, 0x1, true);
  sys_grant(SA_DB, id, id, "EVE", 0x100002, 5, 0x1, false);
  ASSERT_GT(create_schema(SA_DB, "DORA", id, true, false, nullptr), 0);
  next_trans();
  create_audit(SA_DB, id, 0, 1ull << 19, 3);
  create_audit(SA_DB, other, 0, 1ull << 19, 3);
  next_trans();
  ASSERT_TRUE(login("DORA", kPass).ok);
  ASSERT_NE(cache_get_audit(SA_DB, id, 0), 0u);

  ASSERT_EQ(drop("DORA"), 0);
  EXPECT_EQ(rows_where(SYSTAB_USERS, "USER_ID", id), 0);
  EXPECT_EQ(rows_where(SYSTAB_ROLE_MEMBERS, "USER_ID", id), 0);
  EXPECT_EQ(rows_where(SYSTAB_ACLS, "GRANTEE_ID", id), 0);
  EXPECT_EQ(rows_where(SYSTAB_ACLS, "GRANTOR_ID", id), 0);
  EXPECT_EQ(rows_where(SYSTAB_ACLS, "ORG_GRANTOR_ID", id), 0);
  EXPECT_EQ(rows_where(SYSTAB_ACLS, "GRANTEE_ID", other), 1) << "EVE keeps what DORA granted";
  {
    ZMVar key{};
    var_set_scalar<int32_t>(&key, other);
    std::unique_ptr<CScan> cs(new CScan(SA_DB, sys_tables[SYSTAB_ACLS], "GRANTEE_ID", &key, false));
    ASSERT_TRUE(cs->begin() && cs->next());
    EXPECT_EQ(get_field_i4(cs.get(), "GRANTOR_ID"), 1);
    EXPECT_EQ(get_field_i4(cs.get(), "ORG_GRANTOR_ID"), 1);
  }
  EXPECT_EQ(rows_where(SYSTAB_SCHEMAS, "USER_ID", id), 0);
  EXPECT_EQ(get_schema_id(SA_DB, "DORA"), 0);
  EXPECT_EQ(rows_where(SYSTAB_AUDIT_DEFS, "USER_ID", id), 0);
  EXPECT_EQ(cache_get_audit(SA_DB, id, 0), 0u);
  EXPECT_NE(cache_get_audit(SA_DB, other, 0), 0u);
  EXPECT_EQ(cache_find_user(SA_DB, "DORA").user_id, 0);
  EXPECT_EQ(cache_find_user(SA_DB, "DO").user_id, 0);
  EXPECT_FALSE(is_role_member(SA_DB, 10, id));
  EXPECT_EQ(get_auth_mask(SA_DB, id, 0x100002, 5), 0u);
  EXPECT_FALSE(login("DORA", kPass).ok);
  EXPECT_FALSE(login("DO", kPass).ok);
  EXPECT_EQ(drop("DORA"), 158);
}

// Opening a database on a node (the system database's door) brings its
// roles, built-in users and audit definitions into the caches.
TEST(UserDdlTest, DatabaseOpen_LoadsUsersAndAuditDefinitions) {
  UserDdlEnv env;
  create_audit(SA_DB, 0, 0, 1ull << 6, 3);
  create_audit(SA_DB, 3, 0, 1ull << 14, 1);
  next_trans();
  cache_remove_all_auths(SA_DB);
  cache_remove_db_audit(SA_DB);
  load_db_auths(SA_DB);
  EXPECT_EQ(find_audit_def(SA_DB, 50, 0, 6), 3);
  EXPECT_EQ(find_audit_def(SA_DB, 3, 0, 14), 1);
  EXPECT_EQ(get_role_id(SA_DB, "DB_ADMIN"), 5);
  EXPECT_EQ(cache_find_user(SA_DB, "SYSDBA").user_id, 1);
}

namespace {

constexpr int32_t GT = 0x100100;  // a table the grants name

int grant_rows_of(int32_t grantee, int32_t grantor = 0) {
  ZMVar key{};
  var_set_scalar<int32_t>(&key, grantee);
  std::unique_ptr<CScan> cs(new CScan(SA_DB, sys_tables[SYSTAB_ACLS], "GRANTEE_ID", &key, false));
  int n = 0;
  if (cs->begin())
    while (cs->next()) n += !grantor || get_field_i4(cs.get(), "GRANTOR_ID") == grantor;
  return n;
}

}  // namespace

// A passes read on with the grant option to B, B on to D; C grants B read
// too. Revokes by A: one level with cascade, and B keeps what C grants.
TEST(GrantTest, Revoke_CascadeOneLevelOtherGrantorsKept) {
  UserDdlEnv env;
  int32_t a = make_user("GA", nullptr), b = make_user("GB", nullptr), c = make_user("GC", nullptr),
          d = make_user("GD", nullptr);
  sys_grant(SA_DB, a, a, "GB", GT, 5, 0x3, true);
  sys_grant(SA_DB, a, b, "GD", GT, 5, 0x1, false);
  sys_grant(SA_DB, c, c, "GB", GT, 5, 0x1, false);
  struct Bad {
    int32_t first, grantor;
    const char *grantee;
    bool option;
    int want;
  } bad[] = {{a, b, "GD", true, 165}, {a, a, "GA", false, 166}, {a, b, "GA", false, 167}, {a, a, "NOPE", false, 158}};
  for (Bad &x : bad)
    EXPECT_EQ(err_cleared([&] { sys_grant(SA_DB, x.first, x.grantor, x.grantee, GT, 5, 0x1, x.option); }), x.want)
        << x.grantee;
  next_trans();
  EXPECT_EQ(get_regrant_mask(SA_DB, b, GT, 5), 0x3u);
  std::vector<RegrantAuth> ra = sys_get_regrant_auth(SA_DB, b, GT, 5);
  ASSERT_EQ(ra.size(), 2u);
  EXPECT_EQ(ra[0].grantor_id == a ? ra[0].regrant : ra[1].regrant, 0x3u);
  EXPECT_EQ(ra[0].grantor_id == c ? ra[0].regrant : ra[1].regrant, 0u);

  curr_thd->user_id = a;  // no right to revoke others' grants
  sys_revoke_regrant(SA_DB, a, "GB", GT, 5, 0x2);
  EXPECT_EQ(get_regrant_mask(SA_DB, b, GT, 5), 0x1u);
  EXPECT_EQ(get_auth_mask(SA_DB, b, GT, 5), 0x3u) << "the grant itself stays";

  sys_revoke(SA_DB, a, "GB", GT, 0, -1, 5, 0x1, false);
  next_trans();
  EXPECT_EQ(get_auth_mask(SA_DB, b, GT, 5), 0x3u) << "C's row still grants read";
  EXPECT_EQ(grant_rows_of(b), 2);
  EXPECT_EQ(get_auth_mask(SA_DB, d, GT, 5), 0x1u) << "without cascade D keeps what B passed on";

  sys_revoke(SA_DB, a, "GB", GT, 0, -1, 5, 0x3, true);
  next_trans();
  EXPECT_EQ(grant_rows_of(b, a), 0) << "A's row to B gone with its last bit";
  EXPECT_EQ(grant_rows_of(b, c), 1);
  EXPECT_EQ(get_auth_mask(SA_DB, b, GT, 5), 0x1u);
  EXPECT_EQ(grant_rows_of(d), 0) << "cascade: what B passed on of A's grant";
  EXPECT_EQ(get_auth_mask(SA_DB, d, GT, 5), 0u);
  sys_revoke(SA_DB, a, "GB", GT, 0, -1, 5, 0x1, true);
  EXPECT_EQ(grant_rows_of(b, c), 1) << "A cannot revoke C's grant";
  curr_thd->user_id = 1;
  sys_revoke(SA_DB, 1, "GB", GT, 0, -1, 5, 0x1, false);
  EXPECT_EQ(grant_rows_of(b), 0) << "a holder of the grant right revokes any grant";
  EXPECT_EQ(get_auth_mask(SA_DB, b, GT, 5), 0u);
}

// A new owner takes over the grants the old one made and the system's
// grants to it; dropping the object removes its grants and its columns'.
TEST(GrantTest, OwnerChangeAndRemoval) {
  UserDdlEnv env;
  int32_t p = make_user("PO", nullptr), n = make_user("NO", nullptr), r = make_user("RX", nullptr);
  sys_grant(SA_DB, -1, -1, "PO", GT, 5, 0x7, false);
  sys_grant(SA_DB, p, p, "RX", GT, 5, 0x1, false);
  sys_grant(SA_DB, p, p, "RX", GT * 1024 + 2, 6, 0x1, false);
  sys_grant(SA_DB, p, p, "RX", (GT + 1) * 1024 + 2, 6, 0x1, false);
  next_trans();
  acl_chg_obj_owner(SA_DB, p, n, GT, 5);
  next_trans();
  EXPECT_EQ(grant_rows_of(r, n), 1) << "RX's grant on the table now from NO";
  EXPECT_EQ(grant_rows_of(r, p), 2) << "column grants are another kind";
  EXPECT_EQ(grant_rows_of(n), 1);
  EXPECT_EQ(grant_rows_of(p), 0);
  EXPECT_EQ(get_auth_mask(SA_DB, n, GT, 5), 0x7u);
  EXPECT_EQ(get_auth_mask(SA_DB, p, GT, 5), 0u);

  remove_acls(SA_DB, GT, 5);
  next_trans();
  EXPECT_EQ(grant_rows_of(n), 0);
  EXPECT_EQ(grant_rows_of(r), 1) << "only the other table's column grant";
  EXPECT_EQ(get_auth_mask(SA_DB, r, GT * 1024 + 2, 6), 0u);
  EXPECT_EQ(get_auth_mask(SA_DB, r, (GT + 1) * 1024 + 2, 6), 0x1u);
}

TEST(GrantTest, DropRole_TakesItsGrantsMembersAndAudits) {
  UserDdlEnv env;
  int32_t u = make_user("MEM", nullptr);
  const char *members[1] = {"MEM"};
  int32_t role = sys_cre_role(SA_DB, "R_X", members, 1);
  sys_grant(SA_DB, -1, -1, "R_X", GT, 5, 0x1, false);
  create_audit(SA_DB, role, 0, 1ull << 19, 3);
  next_trans();
  ASSERT_TRUE(is_role_member(SA_DB, role, u));
  ASSERT_TRUE(sys_check_auth(SA_DB, u, GT, 0, -1, AK_TABLE, AA_SELECT));

  struct Case {
    const char *name;
    int want;
  } cases[] = {{"NOPE", 159}, {"MEM", 159}, {"DB_ADMIN", 275}, {"DB_AUDIT_OPER", 275}, {"R_X", 0}, {"public", 0}};
  for (Case &c : cases)
    EXPECT_EQ(err_cleared([&] { sys_drop_role(SA_DB, c.name); }), c.want) << c.name;
  next_trans();
  EXPECT_EQ(rows_where(SYSTAB_USERS, "USER_ID", role), 0);
  EXPECT_EQ(rows_where(SYSTAB_ROLE_MEMBERS, "ROLE_ID", role), 0);
  EXPECT_EQ(grant_rows_of(role), 0);
  EXPECT_EQ(rows_where(SYSTAB_AUDIT_DEFS, "USER_ID", role), 0);
  EXPECT_EQ(cache_get_audit(SA_DB, role, 0), 0u);
  EXPECT_FALSE(is_role_member(SA_DB, role, u));
  EXPECT_EQ(get_role_id(SA_DB, "R_X"), 0);
  EXPECT_FALSE(sys_check_auth(SA_DB, u, GT, 0, -1, AK_TABLE, AA_SELECT));
  EXPECT_EQ(rows_where(SYSTAB_USERS, "USER_ID", 10), 0) << "PUBLIC may go";
}

// A stored program's owner is cached by id without a password check while
// inside its validity, with its roles and grants; names read back by id.
TEST(UserDdlTest, LoadByIdAndNameById) {
  UserDdlEnv env;
  int32_t id = make_user("OWN", "OW");
  int32_t locked = make_user("LOCKD", nullptr);
  const char *m[1] = {"OWN"};
  sys_add_user_to_role(SA_DB, "DB_AUDIT_OPER", m, 1);
  EXPECT_EQ(alter({"LOCKD", nullptr, nullptr, nullptr, 0, 0, 1}), 0);
  next_trans();
  cache_remove_all_auths(SA_DB);
  load_user_auth_by_id(SA_DB, id);
  load_user_auth_by_id(SA_DB, locked);
  load_user_auth_by_id(SA_DB, 9999);
  EXPECT_EQ(cache_find_user(SA_DB, "OWN").user_id, id);
  EXPECT_EQ(cache_find_user(SA_DB, "OW").user_id, id);
  EXPECT_TRUE(is_role_member(SA_DB, 9, id));
  EXPECT_EQ(cache_find_user(SA_DB, "LOCKD").user_id, 0);
  struct Name {
    int32_t id;
    const char *want;
  } names[] = {{id, "OWN"}, {1, "SYSDBA"}, {10, "PUBLIC"}, {9999, nullptr}};
  for (const Name &n : names) {
    char *got = get_user_name(SA_DB, n.id);
    if (!n.want) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr) << n.id;
    EXPECT_STREQ(got, n.want);
    mc_free(mc_owner(got), got);
  }
}

// A drop need not open the table: an audit result table that is not
// cached is known by its SYS_TABLES row, and DB_ADMIN's bits do not reach
// it while another table of the schema keeps the general rule.
TEST(UserDdlTest, AuditResultTable_KnownByItsRowWhenNotOpen) {
  UserDdlEnv env;
  Table *t = sys_tables[SYSTAB_TABLES];
  struct Row {
    int32_t id;
    const char *name;
  } rows[] = {{0x100300, "SYS_AUDIT_RESULTS"}, {0x100301, "NOTES"}};
  for (const Row &r : rows) {
    std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
    Record rec{(uint16_t)t->field_num, cells.data()};
    set_field_i4(&rec, t, "DB_ID", SA_DB);
    set_field_i4(&rec, t, "USER_ID", 3);
    set_field_i4(&rec, t, "SCHEMA_ID", 3);
    set_field_i4(&rec, t, "TABLE_ID", r.id);
    set_field_str(&rec, t, "TABLE_NAME", r.name);
    ROWID rid{};
    insert_table_row(t, &rec, &rid, 0);
    for (ZMVar &v : cells) var_release(&v);
  }
  next_trans();
  curr_thd->user_id = 1;
  EXPECT_FALSE(sys_check_auth(SA_DB, 1, 0x100300, 3, 3, AK_TABLE, AA_DROP)) << "SYSDBA";
  EXPECT_TRUE(sys_check_auth(SA_DB, 1, 0x100301, 3, 3, AK_TABLE, AA_DROP));
  curr_thd->user_id = 3;
  EXPECT_TRUE(sys_check_auth(SA_DB, 3, 0x100300, 3, 3, AK_TABLE, AA_DROP)) << "SYSAUDITOR";
  curr_thd->user_id = 1;
}

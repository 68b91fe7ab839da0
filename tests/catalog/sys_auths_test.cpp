// The built-in users of a new database over real stores: the catalog rows
// go through the table row operations (heap rows and their system index
// entries), so after the creation commits the users, roles, schemas,
// memberships and grants are found by index, the id counter stands at
// 101, and SYSDBA logs in with its configured initial password read back
// from its stored row while a wrong password and GUEST (no password) are
// refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/user_admin.h"
#include "catalog/auth/user_login.h"
#include "catalog/cons/cons.h"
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
#include "cluster/gstore/gstore.h"
#include "runtime/path_map.h"
#include "runtime/sys_state.h"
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
#include "tests/catalog/node1_store.h"
#include "tests/storage/heap_tx_env.h"

using namespace heap_test;

namespace {

constexpr int SA_DB = 1;
constexpr int kTabs[5] = {SYSTAB_DATABASES, SYSTAB_USERS, SYSTAB_SCHEMAS, SYSTAB_ROLE_MEMBERS, SYSTAB_ACLS};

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

Login login(const char *name, const char *pass) {
  uint8_t d[MD5_DIGEST_LEN];
  str_md5(pass, strlen(pass), d);
  Login l{};
  int8_t prio = 0;
  QuotaCtl q{};
  l.ok = sys_check_login(SA_DB, name, d, 0, &l.id, &prio, &q);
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
      {"index-organised", 15, nullptr, TAB_IOT, 245},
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

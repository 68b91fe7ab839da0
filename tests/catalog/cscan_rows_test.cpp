// The catalog cursor over a real heap store: rows inserted by the current
// transaction are found by database and key (a case-free match on a table
// whose id is below 4), buffered at begin and walked by next; getters
// read them back (empty text against NULL); update keeps the stored value
// of every unmarked NULL field, remove hands over the row's ROWID; a
// missing getter column raises 654 and leaves the cursor usable.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/sys_table.h"
#include "catalog/sysdb/cata_rows.h"
#include "catalog/core/cata_if.h"
#include "catalog/core/db_counter.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cata_hash.h"
#include "catalog/sysdb/db_drop.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/db_online.h"
#include "catalog/sysdb/schema.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/listen/listener.h"
#include "storage/txn/trans_life.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gstore.h"
#include "runtime/path_map.h"
#include "storage/svc_if.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/trans.h"
#include "storage/txn/txlog.h"
#include "tests/cluster/gstore_env.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/heap_tx_env.h"
#include "types/ttype.h"
#include "tests/catalog/node1_store.h"

using namespace heap_test;

namespace {

constexpr uint32_t GSTO = 600;

// Heap rows under real transactions (as the heap read tests set them up),
// one node mastering one group, and SYS_SCHEMAS bound to a store of its own.
class RowsEnv {
 public:
  explicit RowsEnv(int pos = SYSTAB_SCHEMAS) : cl_(1, 1, {1}) {
    static bool types = [] {
      init_dtype_tab();
      return true;
    }();
    (void)types;
    store_ = new_node1_store(heap, GSTO);
    // The test thread's transaction writes the rows and reads its own.
    init_trans(heap.trans(), false);
    tab = build_sys_table(sys_tab_def(pos));
    tab->gsto_no = GSTO;
    pos_ = pos;
    sys_tables[pos] = tab;
  }
  ~RowsEnv() {
    sys_tables[pos_] = nullptr;
    reset_cata_if();
    reset_tab_row_op_if();
  }
  // A SYS_SCHEMAS row (db, id, owner, name; null name for NULL).
  void add(int db, int id, int user, const char *name, const char *comments = nullptr) {
    std::vector<ZMVar> cells((size_t)tab->field_num);
    memset(cells.data(), 0, sizeof(ZMVar) * cells.size());
    Record rec{(uint16_t)tab->field_num, cells.data()};
    set_field_i4(&rec, tab, "DB_ID", db);
    set_field_i4(&rec, tab, "SCHEMA_ID", id);
    set_field_i4(&rec, tab, "USER_ID", user);
    set_field_str(&rec, tab, "SCHEMA_NAME", name);
    set_field_str(&rec, tab, "COMMENTS", comments);
    set_field_bool(&rec, tab, "IS_SYS", 0);
    insert(&rec);
  }
  void insert(Record *rec) {
    Row *row = make_heap_row(curr_mem(), rec, false);
    ROWID rid{};
    ASSERT_EQ(insert_heap_row(store_, row, 15, rid, 0), 0);
  }

  HeapEnv heap;
  Table *tab = nullptr;

 private:
  GsCluster cl_;
  heap_test::HeapTxSystem tx_;
  Store *store_ = nullptr;
  int pos_ = 0;
};

ZMVar text(const char *s) {
  ZMVar v{};
  SetData(&v, s, (uint32_t)strlen(s));
  return v;
}

// Record handed to the row writer door by update/remove.
std::vector<std::string> seen;
int64_t seen_pos = 0;

std::string cell_text(const ZMVar *v) { return var_is_null(v) ? "<null>" : std::string(var_ptr(v), var_len(v)); }

}  // namespace

TEST(CScanRowsTest, FindWalkReadAndChange) {
  RowsEnv env;
  env.add(5, 1, 1, "SYSDBA", "");
  env.add(5, 2, 2, "sysSSO");
  env.add(6, 3, 3, "SYSSSO");
  env.add(5, 1048577, 7, "APP", "own schema");
  Table *t = env.tab;

  uint8_t caps = g_cata_caps;
  g_cata_caps = 0;  // SYS_SCHEMAS names match without case all the same
  ZMVar key = text("SYSSSO");
  std::unique_ptr<CScan> cs(new CScan(5, t, "SCHEMA_NAME", &key, false));
  var_release(&key);
  EXPECT_EQ(cs->index(), nullptr);
  ASSERT_TRUE(cs->begin());
  ASSERT_TRUE(cs->next());
  EXPECT_EQ(get_field_i4(cs.get(), "SCHEMA_ID"), 2);
  char *name = get_field_str(cs.get(), "SCHEMA_NAME");
  EXPECT_STREQ(name, "sysSSO");
  mc_free(mc_owner(name), name);
  EXPECT_TRUE(cata_test_null(cs.get(), "COMMENTS"));
  EXPECT_EQ(get_field_str(cs.get(), "COMMENTS"), nullptr);
  EXPECT_FALSE(cs->next());
  EXPECT_FALSE(cs->next());
  g_cata_caps = caps;

  // Every row of database 5, in store order; an empty text is no NULL.
  cs.reset(new CScan(5, t, nullptr, nullptr, true));
  ASSERT_TRUE(cs->begin());
  std::vector<int> ids;
  while (cs->next()) ids.push_back(get_field_i4(cs.get(), "SCHEMA_ID"));
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 1048577}));
  ASSERT_TRUE(cs->begin()) << "begin runs afresh";
  ASSERT_TRUE(cs->next());
  EXPECT_FALSE(cata_test_null(cs.get(), "COMMENTS"));
  EXPECT_EQ(get_field_len(cs.get(), "COMMENTS"), 0);
  // A missing column: 654, and the cursor is still the caller's.
  EXPECT_EQ([&] {
    try {
      get_field_i4(cs.get(), "NO_SUCH");
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  }(), 654);
  EXPECT_EQ(get_field_i4(cs.get(), "USER_ID"), 1);

  // update: the row writer gets the stored values for unmarked NULL fields
  // and NULL for a marked one.
  ASSERT_TRUE(cs->next());
  ASSERT_TRUE(cs->next());  // the APP row
  EXPECT_EQ(get_field_i4(cs.get(), "SCHEMA_ID"), 1048577);
  int n = t->field_num;
  auto fresh = [&](std::vector<ZMVar> &cells, Record &rec) {
    cells.assign((size_t)n, ZMVar{});
    rec = Record{(uint16_t)n, cells.data()};
    set_field_str(&rec, t, "COMMENTS", nullptr);  // marked: stored as NULL
    set_field_i4(&rec, t, "USER_ID", 9);
  };
  std::vector<ZMVar> cells;
  Record rec{};
  fresh(cells, rec);
  int err = 0;
  try {
    cs->update(&rec);
  } catch (ZMEx &e) {
    err = e.no;
  }
  EXPECT_EQ(err, 245) << "no row writer yet";

  TabRowOpIf rif{};
  rif.update_row = [](Table *tab, ROWID *rid, Record *, Record *r, bool, int) {
    seen.clear();
    for (int i = 0; i < r->col_num; ++i) seen.push_back(std::string(tab->fields[i].name) + "=" + cell_text(&r->vals[i]));
    seen_pos = rid->pos;
  };
  rif.delete_row = [](Table *, ROWID *rid, Record *, int) { seen_pos = rid->pos; };
  set_tab_row_op_if(rif);
  fresh(cells, rec);
  cs->update(&rec);
  auto has = [&](const std::string &s) { return std::find(seen.begin(), seen.end(), s) != seen.end(); };
  int32_t v9 = 9, v5 = 5;
  EXPECT_TRUE(has("SCHEMA_NAME=APP"));
  EXPECT_TRUE(has("COMMENTS=<null>"));
  EXPECT_TRUE(has("USER_ID=" + std::string((const char *)&v9, 4)));
  EXPECT_TRUE(has("DB_ID=" + std::string((const char *)&v5, 4)));
  EXPECT_EQ((uint64_t)seen_pos >> 32, GSTO);
  int64_t upd = seen_pos;
  seen_pos = 0;
  cs->remove();
  EXPECT_EQ(seen_pos, upd);
  EXPECT_FALSE(cs->next());
}

// The id counters over a real SYS_DATABASES row: the cursor finds the row
// of the database, the counter's next value goes to the row writer, and a
// database without a row is error 284.
TEST(CScanRowsTest, DatabaseRowCounters) {
  RowsEnv env(SYSTAB_DATABASES);
  install_cata_rows();
  Table *t = env.tab;
  for (int db : {5, 6}) {
    std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
    Record rec{(uint16_t)t->field_num, cells.data()};
    set_field_i4(&rec, t, "DB_ID", db);
    set_field_str(&rec, t, "DB_NAME", db == 5 ? "D5" : "D6");
    set_field_i4(&rec, t, "MAX_OBJ_ID", db == 5 ? 0x100000 : 0x100010);
    set_field_i4(&rec, t, "MAX_USER_ID", 4);
    env.insert(&rec);
  }
  static int32_t written;
  static std::string name;
  TabRowOpIf rif{};
  rif.update_row = [](Table *tab, ROWID *, Record *, Record *r, bool, int) {
    written = var_get<int32_t>(&r->vals[table_col_no(tab, "MAX_OBJ_ID")]);
    ZMVar *n = &r->vals[table_col_no(tab, "DB_NAME")];
    name.assign(var_ptr(n), var_len(n));
  };
  set_tab_row_op_if(rif);
  EXPECT_EQ(alloc_oid(6), 0x100010);
  EXPECT_EQ(written, 0x100011);
  EXPECT_EQ(name, "D6") << "the rest of the row is written back as it was";
  EXPECT_EQ(alloc_oid(5), 0x100000);
  EXPECT_EQ(written, 0x100001);
  EXPECT_EQ(alloc_uid(5), 4);
  int err = 0;
  try {
    alloc_oid(7);
  } catch (ZMEx &e) {
    err = e.no;
  }
  EXPECT_EQ(err, 284);
}

// get_db_info over real SYS_DATABASES rows: "default" and "gb2312"
// resolved, by id and by name without case, an online database cached
// (no second read, no second load of its users), an offline one read and
// loaded again on every call, a missing one false, 305 for a long name,
// and 245 while no loader of the users exists.
TEST(CScanRowsTest, DatabaseInfo) {
  RowsEnv env(SYSTAB_DATABASES);
  init_catalog_cache(8192);
  Table *t = env.tab;
  struct Row {
    int id;
    const char *name, *cs, *tz;
    bool online;
  } rows[] = {{405, "SALES405", "default", nullptr, true}, {406, "OLD406", "gb2312", "+01:00", false}};
  for (const Row &r : rows) {
    std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
    Record rec{(uint16_t)t->field_num, cells.data()};
    set_field_i4(&rec, t, "DB_ID", r.id);
    set_field_str(&rec, t, "DB_NAME", r.name);
    set_field_i4(&rec, t, "USER_ID", 1);
    set_field_str(&rec, t, "CHAR_SET", r.cs);
    set_field_str(&rec, t, "TIME_ZONE", r.tz);
    set_field_bool(&rec, t, "ONLINE", r.online);
    env.insert(&rec);
  }
  DBInfo info;
  auto err_of = [](auto f) {
    try {
      f();
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  };
  EXPECT_EQ(err_of([&] { get_db_info(405, info); }), 245) << "no loader of users yet";
  EXPECT_FALSE(cache_get_dbinfo(405, info));

  static int loads;
  loads = 0;
  SysDbIf sif{};
  sif.load_db_auths = [](int) { ++loads; };
  set_sys_db_if(sif);
  ASSERT_TRUE(get_db_info(405, info));
  EXPECT_STREQ(info.name, "SALES405");
  EXPECT_STREQ(info.charset_name, (const char *)def_charset);
  EXPECT_STREQ(info.time_zone, (const char *)def_timezone);
  EXPECT_TRUE(info.online);
  EXPECT_EQ(info.owner, 1);
  ASSERT_TRUE(get_db_info("sales405", info));
  EXPECT_EQ(info.db_id, 405);
  EXPECT_EQ(loads, 1) << "the second call is answered by the cache";

  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(get_db_info("OLD406", info));
    EXPECT_STREQ(info.charset_name, "GBK");
    EXPECT_STREQ(info.time_zone, "+01:00");
    EXPECT_FALSE(info.online);
    EXPECT_FALSE(cache_get_dbinfo(406, info)) << "an offline database is never cached";
    EXPECT_EQ(loads, 1 + round);
  }
  EXPECT_FALSE(get_db_info(407, info));
  EXPECT_FALSE(get_db_info("NONE", info));
  EXPECT_EQ(err_of([&] { get_db_info(std::string(129, 'A').c_str(), info); }), 305);
  reset_sys_db_if();
}

// set_database_online: the row's ONLINE written through the row writer,
// the database's sessions closed (first, and again after the change when
// going offline; once when going online), its objects closed and its
// DBInfo gone from the cache, so the next get_db_info reads the row again;
// an unknown database is false and touches nothing.
TEST(CScanRowsTest, DatabaseOnlineOffline) {
  RowsEnv env(SYSTAB_DATABASES);
  init_catalog_cache(8192);
  Table *t = env.tab;
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "DB_ID", 408);
  set_field_str(&rec, t, "DB_NAME", "SHOP408");
  set_field_i4(&rec, t, "USER_ID", 1);
  set_field_str(&rec, t, "CHAR_SET", "UTF8");
  set_field_bool(&rec, t, "ONLINE", 1);
  env.insert(&rec);

  static std::vector<std::string> calls;
  calls.clear();
  SysDbIf sif{};
  sif.load_db_auths = [](int) {};
  sif.close_db_sessions = [](int db) { calls.push_back("sessions " + std::to_string(db)); };
  set_sys_db_if(sif);
  DbDropIf dif{};
  dif.close_other_objs = [](int db) { calls.push_back("objs " + std::to_string(db)); };
  set_db_drop_if(dif);
  TabRowOpIf rif{};
  rif.update_row = [](Table *tab, ROWID *, Record *, Record *r, bool, int) {
    int c = table_col_no(tab, "ONLINE");
    calls.push_back("ONLINE=" + std::to_string((int)*(const uint8_t *)var_ptr(&r->vals[c])));
  };
  set_tab_row_op_if(rif);

  DBInfo info;
  ASSERT_TRUE(get_db_info("SHOP408", info));
  ASSERT_TRUE(cache_get_dbinfo(408, info));
  // Its audit definitions leave this node's cache with it.
  ASSERT_TRUE(init_audit_mgr(32, 32));
  cache_add_audit(408, 7, 0, 0x3);
  cache_add_audit(409, 7, 0, 0x3);
  EXPECT_TRUE(set_database_online("SHOP408", false));
  EXPECT_EQ(calls, (std::vector<std::string>{"sessions 408", "ONLINE=0", "sessions 408", "objs 408"}));
  EXPECT_EQ(cache_get_audit(408, 7, 0), 0u);
  EXPECT_EQ(cache_get_audit(409, 7, 0), 0x3u);
  EXPECT_FALSE(cache_get_dbinfo(408, info)) << "the next open reads the row";
  EXPECT_FALSE(cache_get_dbinfo("SHOP408", info));

  calls.clear();
  EXPECT_TRUE(set_database_online("shop408", true));
  EXPECT_EQ(calls, (std::vector<std::string>{"ONLINE=1", "sessions 408", "objs 408"}));

  calls.clear();
  EXPECT_FALSE(set_database_online("NOSUCH", false));
  EXPECT_TRUE(calls.empty());
  reset_sys_db_if();
  reset_db_drop_if();
}

// A notice made inside a transaction is sent when it commits, in the order
// made (a listener reloading at once would read the rows uncommitted); a
// rollback sends nothing.
TEST(CScanRowsTest, NoticesHeldUntilTheCommit) {
  RowsEnv env;
  init_listener_mgr(1024);
  static std::vector<int> actions;
  actions.clear();
  NoticeIf nif{};
  nif.rmc_ddl_notify = [](const std::vector<uint16_t> &, const uint8_t *msg, int len) {
    DdlNotice d{};
    if (unpack_ddl_notice(msg, len, d)) actions.push_back(d.action);
  };
  set_notice_if(nif);
  sys_reg_listener(2, 8, 1048999);
  begin_trans(false);
  ddl_notify(8, 1048999, 28, 0, nullptr);
  ddl_notify(8, 1048999, 29, 1, nullptr);
  EXPECT_TRUE(actions.empty());
  commit_trans();
  EXPECT_EQ(actions, (std::vector<int>{28, 29}));
  begin_trans(false);
  ddl_notify(8, 1048999, 26, 0, nullptr);
  rollback_trans();
  commit_trans();
  EXPECT_EQ(actions, (std::vector<int>{28, 29}));
  begin_trans(false);
  reset_notice_if();
}

// Schemas over a real SYS_SCHEMAS store (the row writer's door inserts
// into it): a rolled-back CREATE SCHEMA leaves no cache entry and no row;
// lookups load rows on a miss and fall back to the user's id; DROP SCHEMA
// refuses with 280, 315 and 168 in that order, then drops the objects, the
// cache entries and the row.
TEST(CScanRowsTest, Schemas) {
  RowsEnv env(SYSTAB_SCHEMAS);
  init_catalog_cache(8192);
  init_listener_mgr(1024);
  static RowsEnv *penv;
  static int deletes;
  static std::vector<int> dropped_objs;
  static bool allow;
  penv = &env;
  deletes = 0;
  dropped_objs.clear();
  TabRowOpIf rif{};
  rif.insert_row = [](Table *, Record *r, ROWID *, int) { penv->insert(r); };
  rif.delete_row = [](Table *, ROWID *, Record *, int) { ++deletes; };
  set_tab_row_op_if(rif);
  SchemaIf sif{};
  sif.get_user_id = [](int, const char *name) { return strcmp(name, "USER7") == 0 ? 7 : -1; };
  sif.check_drop_auth = [](int, int, int, int) { return allow; };
  sif.drop_schema_objs = [](int, int schema) { dropped_objs.push_back(schema); };
  set_schema_if(sif);
  auto err_of = [](auto f) {
    try {
      f();
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  };

  EXPECT_EQ(err_of([] { create_schema(9, nullptr, 5, true, false, nullptr); }), 103);
  EXPECT_EQ(create_schema(9, "SALES", 5, true, false, "c"), 5);
  EXPECT_EQ(get_schema_id(9, "sales"), 5);
  rollback_trans();
  EXPECT_EQ(cache_get_schema_id(9, "SALES"), 0) << "no cache entry after the rollback";
  EXPECT_EQ(get_schema_id(9, "SALES"), -1) << "nor a row: the name is nobody's";
  EXPECT_EQ(get_schema_id(9, "USER7"), 7) << "a user's default schema still to be made";
  EXPECT_FALSE(schema_exists(9, 7));

  env.add(9, 20, 5, "APP");
  env.add(9, 5, 5, "U5");
  EXPECT_EQ(get_schema_owner(9, 20), 5);
  char *n = get_schema_name(9, 20);
  EXPECT_STREQ(n, "APP");
  if (n) mc_free(mc_owner(n), n);
  EXPECT_TRUE(schema_exists(9, 5));

  EXPECT_EQ(err_of([] { drop_schema(9, "NONE", 0); }), 280);
  EXPECT_EQ(err_of([] { drop_schema(9, "U5", 0); }), 315);
  allow = false;
  EXPECT_EQ(err_of([] { drop_schema(9, "APP", 0); }), 168);
  EXPECT_EQ(deletes, 0);
  EXPECT_TRUE(dropped_objs.empty());
  allow = true;
  drop_schema(9, "APP", 0);
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(dropped_objs, std::vector<int>{20});
  EXPECT_EQ(cache_get_schema_id(9, "APP"), 0);
  allow = false;
  drop_schema(9, "U5", 2);  // the default schema, privilege check waived
  EXPECT_EQ(deletes, 2);
  EXPECT_EQ(err_of([] { get_schema_id(9, std::string(129, 'S').c_str()); }), 305);
  reset_schema_if();
}

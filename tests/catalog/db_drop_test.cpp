// Taking a database out: close_all_objs closes the database's open tables
// on this node (other databases' and the system tables stay) and hands the
// other kinds to their door; drop_database tells the listeners first,
// refuses (245) before deleting anything while a door it needs is empty,
// and then removes the objects, users, audits, schemas (rows and cache
// entries) and jobs of the database, and its SYS_DATABASES row, leaving
// every other database's rows alone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/job/job_rows.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/listen/listener.h"
#include "catalog/sysdb/db_drop.h"
#include "catalog/table/table_mgr.h"
#include "tests/catalog/err_cleared.h"
#include "tests/catalog/sys_rows_env.h"

using DropRec = sys_rows_test::Rec;
using sys_rows_test::SysRowsEnv;

namespace {

std::vector<std::string> drop_log;

// An open table of `db` as the table manager and the cache hold it.
Table *open_tab_rec(int db, int id, bool is_sys) {
  Table *t = (Table *)mc_alloc0(cata_mem, sizeof(Table));
  t->db_id = db;
  t->obj_id = id;
  t->schema_id = 1;
  t->obj_type = OBJ_TYPE_TABLE;
  t->is_sys = is_sys;
  t->mem = create_link_mem(cata_mem, false);
  add_opened_table(t);
  cache_add_obj(db, 1, ("T" + std::to_string(id)).c_str(), t);
  return t;
}

int count_rows(Table *t, int db) {
  std::unique_ptr<CScan> cs(new CScan(db, t, nullptr, nullptr, false));
  cs->begin();
  return (int)cs->row_count();
}

}  // namespace

TEST(DbDropTest, CloseAllObjsTakesOnlyTheDatabasesTables) {
  SysRowsEnv env({SYSTAB_SCHEMAS}, 790);
  init_table_mgr();
  drop_log.clear();
  Table *a = open_tab_rec(51, 0x100001, false);
  Table *b = open_tab_rec(51, 0x100002, false);
  Table *other = open_tab_rec(52, 0x100001, false);
  Table *sys = open_tab_rec(51, 6, true);
  DbDropIf dif{};
  dif.close_other_objs = [](int db) { drop_log.push_back("others " + std::to_string(db)); };
  set_db_drop_if(dif);
  close_all_objs(51);
  EXPECT_FALSE(is_opened_table(a));
  EXPECT_FALSE(is_opened_table(b));
  EXPECT_EQ(cache_get_obj(51, 0x100001), nullptr);
  EXPECT_EQ(cache_get_obj(51, 0x100002), nullptr);
  EXPECT_TRUE(is_opened_table(other));
  EXPECT_TRUE(is_opened_table(sys));
  EXPECT_EQ(cache_get_obj(52, 0x100001), other);
  EXPECT_EQ(drop_log, std::vector<std::string>{"others 51"});
  for (Table *t : {other, sys}) {
    remove_opened_table(t);
    cache_remove_obj(t->db_id, t->obj_id);
  }
  reset_db_drop_if();
}

TEST(DbDropTest, DropDatabase) {
  SysRowsEnv env({SYSTAB_DATABASES, SYSTAB_SCHEMAS, SYSTAB_OBJECTS, SYSTAB_AUDIT_DEFS}, 795);
  Table *dbs = env.table(SYSTAB_DATABASES), *sch = env.table(SYSTAB_SCHEMAS), *objs = env.table(SYSTAB_OBJECTS);
  drop_log.clear();
  for (int db : {61, 62}) {
    DropRec d(dbs);
    set_field_i4(&d.rec, dbs, "DB_ID", db);
    set_field_str(&d.rec, dbs, "DB_NAME", ("SHOP" + std::to_string(db)).c_str());
    env.insert(dbs, &d.rec);
    for (int id : {db * 10, db * 10 + 1}) {
      std::string name = "S" + std::to_string(id);
      DropRec s(sch);
      set_field_i4(&s.rec, sch, "DB_ID", db);
      set_field_i4(&s.rec, sch, "SCHEMA_ID", id);
      set_field_str(&s.rec, sch, "SCHEMA_NAME", name.c_str());
      env.insert(sch, &s.rec);
      Schema *c = (Schema *)mc_alloc0(cata_mem, sizeof(Schema));
      c->db_id = db;
      c->schema_id = id;
      c->user_id = 1;
      strcpy(c->name, name.c_str());
      ASSERT_TRUE(cache_add_schema(db, c->name, c));
    }
  }
  // A procedure and a domain of database 61.
  for (int kind : {7, 29}) {
    DropRec o(objs);
    set_field_i4(&o.rec, objs, "DB_ID", 61);
    set_field_i4(&o.rec, objs, "OBJ_ID", 100 + kind);
    set_field_i4(&o.rec, objs, "OBJ_TYPE", kind);
    env.insert(objs, &o.rec);
  }
  // Another node listens on the database.
  sys_reg_listener(2, 61, 0);
  NoticeIf nif{};
  nif.rmc_ddl_notify = [](const std::vector<uint16_t> &nodes, const uint8_t *msg, int len) {
    DdlNotice n{};
    ASSERT_TRUE(unpack_ddl_notice(msg, len, n));
    drop_log.push_back("notice " + std::to_string(nodes.at(0)) + ":" + std::to_string(n.db_id) + "," +
                    std::to_string(n.obj_id) + "," + std::to_string(n.action));
  };
  set_notice_if(nif);

  // The object drop of a procedure is not there yet: nothing deleted.
  EXPECT_EQ(err_cleared([] { drop_database(61); }), 245);
  EXPECT_EQ(env.deletes, 0);
  EXPECT_EQ(count_rows(dbs, 61), 1);

  drop_log.clear();
  DbDropIf dif{};
  dif.drop_obj = [](int db, int obj, int kind) {
    drop_log.push_back("obj " + std::to_string(db) + "," + std::to_string(obj) + "," + std::to_string(kind));
  };
  dif.drop_all_auths = [](int db) { drop_log.push_back("auths " + std::to_string(db)); };
  dif.drop_all_job = [](int db) { drop_log.push_back("jobs " + std::to_string(db)); };
  set_db_drop_if(dif);
  EXPECT_TRUE(drop_database(61));
  EXPECT_EQ(drop_log, (std::vector<std::string>{"notice 2:61,0,7", "obj 61,107,7", "auths 61", "jobs 61"}));
  EXPECT_EQ(count_rows(dbs, 61), 0);
  EXPECT_EQ(count_rows(sch, 61), 0);
  EXPECT_EQ(count_rows(dbs, 62), 1);
  EXPECT_EQ(count_rows(sch, 62), 2);
  EXPECT_EQ(cache_get_schema_id(61, "S610"), 0);
  EXPECT_EQ(cache_get_schema_id(61, "S611"), 0);
  EXPECT_EQ(cache_get_schema_id(62, "S620"), 620);
  sys_unreg_listener(2, 61, 0);
  reset_notice_if();
  reset_db_drop_if();
}

// The job rows a database drop takes out: the database's enabled jobs are
// disabled first, then its jobs other than system jobs deleted; another
// database's jobs are left as they were.
TEST(DbDropTest, JobRows_DisabledThenDroppedForOneDatabase) {
  SysRowsEnv env({SYSTAB_JOBS}, 798);
  Table *jobs = env.table(SYSTAB_JOBS);
  struct JobRow {
    int db, id;
    bool enable, is_sys;
  };
  const JobRow rows[] = {{61, 1, true, false}, {61, 2, false, false}, {61, 3, true, true}, {62, 4, true, false}};
  for (const JobRow &j : rows) {
    DropRec r(jobs);
    set_field_i4(&r.rec, jobs, "DB_ID", j.db);
    set_field_i4(&r.rec, jobs, "JOB_ID", j.id);
    set_field_bool(&r.rec, jobs, "ENABLE", j.enable);
    set_field_bool(&r.rec, jobs, "IS_SYS", j.is_sys);
    env.insert(jobs, &r.rec);
  }
  auto enabled = [&](int db) {
    std::vector<int> ids;
    std::unique_ptr<CScan> cs(new CScan(db, jobs, nullptr, nullptr, false));
    if (cs->begin())
      while (cs->next())
        if (get_field_bool(cs.get(), "ENABLE")) ids.push_back(get_field_i4(cs.get(), "JOB_ID"));
    return ids;
  };
  set_all_job_disable(61);
  EXPECT_EQ(env.updates, 2);  // only the rows that were enabled
  EXPECT_TRUE(enabled(61).empty());
  EXPECT_EQ(enabled(62), std::vector<int>{4});
  drop_all_job(61);
  EXPECT_EQ(env.deletes, 2);
  EXPECT_EQ(count_rows(jobs, 61), 1);  // the system job stays
  EXPECT_EQ(count_rows(jobs, 62), 1);
}

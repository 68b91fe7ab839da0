// DDL notices as a listening node applies them: one case per behaviour of
// on_ddl_notify over this node's cache and open tables (capture bits of a
// table, a schema and a database, a synonym or temporary table not in the
// object cache, the reopen of a table under its own identity, codes whose
// owner is not built, codes that mean nothing) and the value decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cons/cons.h"
#include "catalog/cons/cons_load.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/table/tab_statis.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/syn/synonym.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/table.h"
#include "common/err_of.h"
#include "tests/catalog/obj_env.h"

using namespace obj_test;

namespace {

struct NoticeSeen {
  int db, schema, user;
};
std::vector<NoticeSeen> &notice_closes() {
  static std::vector<NoticeSeen> v;
  return v;
}

struct NoticeEnv : ObjEnv {
  NoticeEnv() : ObjEnv(1600) {
    if (opened_tables.next == nullptr) init_table_mgr();
    install_ddl_notices();
    notice_closes().clear();
    // Closing a table records the identity the thread acts for.
    set_obj_closer(OBJ_TYPE_TABLE, [](ZMDBObj *o, int) {
      notice_closes().push_back({curr_thd->db_id, curr_thd->schema_id, curr_thd->user_id});
      remove_opened_table(static_cast<Table *>(o));
      cache_remove_obj(o->db_id, o->obj_id);
    });
    set_obj_closer(OBJT_VIEW, [](ZMDBObj *o, int) { cache_remove_obj(o->db_id, o->obj_id); });
    TabOpenIf f{};
    f.obj_info_by_name = [](int32_t db, const char *name, ObjInfo &out) {
      out = get_obj_info(db, 0, name);
      return out.obj_type != 0;
    };
    set_tab_open_if(f);
    static DBInfo info;
    info.db_id = kObjDb;
    strcpy(info.name, "DB1");
    cache_add_dbinfo("DB1", &info);
  }
  ~NoticeEnv() {
    for (Table &t : tabs) {
      remove_opened_table(&t);
      cache_remove_obj(t.db_id, t.obj_id);
    }
    set_obj_closer(OBJ_TYPE_TABLE, nullptr);
    set_obj_closer(OBJT_VIEW, nullptr);
    reset_tab_open_if();
  }
  Table *table(int id, int schema, const char *name, uint8_t trace) {
    Table &t = tabs[n++];
    t.obj_id = id;
    t.db_id = kObjDb;
    t.schema_id = schema;
    t.user_id = 55;
    t.name = (char *)name;
    t.obj_type = OBJ_TYPE_TABLE;
    t.reg_modify = trace;
    add_opened_table(&t);
    cache_add_obj(kObjDb, schema, name, &t);
    return &t;
  }
  Table tabs[4]{};
  int n = 0;
};

ZMVar notice_val(const char *s) {
  ZMVar v{};
  v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)strlen(s);
  v.data.ptr = (void *)s;
  return v;
}

}  // namespace

TEST(ObjNoticeTest, CaptureBits_TableSchemaDatabase) {
  NoticeEnv env;
  Table *a = env.table(0x100901, kObjSch, "A", 2 | 4);
  Table *b = env.table(0x100902, kObjSch2, "B", 0);
  on_ddl_notify(kObjDb, a->obj_id, NT_TAB_TRACE_ON, 0, nullptr);
  EXPECT_EQ(a->reg_modify, 7);
  on_ddl_notify(kObjDb, a->obj_id, NT_TAB_TRACE_OFF, 0, nullptr);
  EXPECT_EQ(a->reg_modify, 6) << "bit 0 clear, bits 1 and 2 kept";

  on_ddl_notify(kObjDb, kObjSch2, NT_SCH_TRACE_ON, 0, nullptr);
  EXPECT_EQ(b->reg_modify, 2);
  EXPECT_EQ(a->reg_modify, 6) << "a table of another schema";
  EXPECT_TRUE(cache_get_schema_reg_modify(kObjDb, kObjSch2));
  on_ddl_notify(kObjDb, kObjSch2, NT_SCH_TRACE_OFF, 0, nullptr);
  EXPECT_EQ(b->reg_modify, 0);

  on_ddl_notify(kObjDb, 0, NT_DB_TRACE_ON, 0, nullptr);
  EXPECT_EQ(b->reg_modify, 4);
  EXPECT_TRUE(cache_get_db_reg_modify(kObjDb));
  on_ddl_notify(kObjDb, 0, NT_DB_TRACE_OFF, 0, nullptr);
  EXPECT_EQ(a->reg_modify, 2);
  EXPECT_EQ(b->reg_modify, 0);
}

TEST(ObjNoticeTest, ObjectsNotCached_SynonymOrTemporaryTableGoes) {
  NoticeEnv env;
  env.synonym(0x100911, kObjSch, "SY", kObjSch, "T");
  int ts = 0;
  // Read once, so cached: the notice removes and frees it.
  ASSERT_NE(get_synonym(kObjDb, kObjSch, "SY", ts), nullptr);
  ASSERT_NE(cache_get_synonym(kObjDb, kObjSch, "SY", ts), nullptr);
  on_ddl_notify(kObjDb, 0x100911, NT_DROPPED, 0, nullptr);
  EXPECT_EQ(cache_get_synonym(kObjDb, kObjSch, "SY", ts), nullptr);

  auto *tmp = (ZMDBObj *)mc_alloc0(cata_mem, sizeof(Table));
  tmp->obj_id = 0x100912;
  tmp->db_id = kObjDb;
  tmp->mem = (MemCtx *)create_link_mem(cata_mem, false);
  tmp->name = mc_strdup(tmp->mem, "TMP");
  cache_add_temp_tab(kObjDb, kObjSch, "TMP", tmp);
  on_ddl_notify(kObjDb, 0x100912, 99, 0, nullptr);  // whatever the code
  EXPECT_EQ(cache_get_temp_tab(kObjDb, 0x100912), nullptr);
  on_ddl_notify(kObjDb, 0x100913, NT_CHANGED, 0, nullptr);  // nothing at all: nothing
}

TEST(ObjNoticeTest, Codes_ReopenIdentityUnbuiltOwnersAndNoOps) {
  NoticeEnv env;
  reg_obj_info(kObjDb, 55, kObjSch2, 0x100921, "R", OBJ_TYPE_TABLE, false);
  Table *r = env.table(0x100921, kObjSch2, "R", 0);
  curr_thd->schema_id = kObjSch;
  curr_thd->user_id = -1;
  on_ddl_notify(kObjDb, r->obj_id, NT_CHANGED, 0, nullptr);
  ASSERT_EQ(notice_closes().size(), 1u);
  EXPECT_EQ(notice_closes()[0].schema, kObjSch2);
  EXPECT_EQ(notice_closes()[0].user, 55);
  EXPECT_EQ(curr_thd->db_id, kObjDb);
  EXPECT_EQ(curr_thd->schema_id, kObjSch) << "the thread's own schema and user are back";
  EXPECT_EQ(curr_thd->user_id, -1);

  ZMDBObj *v = env.cache_head(0x100922, kObjSch, "VW", OBJT_VIEW);
  (void)v;
  on_ddl_notify(kObjDb, 0x100922, NT_CHANGED, 0, nullptr);
  EXPECT_EQ(cache_get_obj(kObjDb, 0x100922), nullptr) << "any other kind closes";

  Table *q = env.table(0x100923, kObjSch, "Q", 0);
  struct Case {
    const char *what;
    int code, arg;
    int err;
  } cases[] = {
      {"analyze settings, other argument", NT_STAT_CFG, 2, 0},
      {"analyze settings of a table without its row: kept", NT_STAT_CFG, 0, 0},
      {"statistics of a table without column rows: kept", NT_STATS, 0, 0},
      {"a job dropped", 22, 0, 0},
      {"no such code", 1000, 0, 0},
      {"negative code", -3, 0, 0},
      {"rename of a column out of range", NT_RENAME_COL, 4000, 0},
      {"all indexes reopened (none)", NT_REOPEN_INDEX, 0, 0},
      {"slow modify of no index", NT_SLOW_MODIFY, 7, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(err_of([&] { on_ddl_notify(kObjDb, q->obj_id, c.code, c.arg, nullptr); }), c.err) << c.what;

  // Truncated on another node: the stores are reloaded and the count gone.
  set_table_rows(q, 42);
  EXPECT_EQ(err_of([&] { on_ddl_notify(kObjDb, q->obj_id, NT_TRUNCATE, 0, nullptr); }), 0);
  EXPECT_EQ(table_rows(q), 0);

  // An index the table already has is not opened a second time (its row
  // would add a second copy).
  env.add("SYS_INDEXES", [&](Record *rec, Table *t) {
    set_field_i4(rec, t, "DB_ID", kObjDb);
    set_field_i4(rec, t, "TABLE_ID", q->obj_id);
    set_field_i4(rec, t, "INDEX_ID", 0x100924);
    set_field_bool(rec, t, "VALID", 1);
  });
  Index open_one{};
  open_one.index_id = 0x100924;
  Index *list[1] = {&open_one};
  q->indexes = list;
  q->idx_num = 1;
  on_ddl_notify(kObjDb, q->obj_id, NT_CRE_INDEX, 0x100924, nullptr);
  EXPECT_EQ(q->idx_num, 1) << "index created twice acts once";
  q->indexes = nullptr;
  q->idx_num = 0;

  // A table's name lives in its own memory, and a rename keeps it there.
  MemCtx *m = (MemCtx *)create_link_mem(cata_mem, false);
  q->mem = m;
  q->name = mc_strdup(m, "Q");
  ZMVar nv = notice_val("Q2");
  on_ddl_notify(kObjDb, q->obj_id, NT_RENAME, 0, &nv);
  EXPECT_EQ(cache_get_obj(kObjDb, kObjSch, "Q2"), q);
  EXPECT_EQ(cache_get_obj(kObjDb, kObjSch, "Q"), nullptr);
  EXPECT_STREQ(q->name, "Q2");
  EXPECT_EQ(mc_owner(q->name), m);
  cache_remove_obj(kObjDb, q->obj_id);
  q->name = nullptr;
  q->mem = nullptr;
  m->clear(m);
  mc_free(mc_owner(m), m);
}

// An index dropped on another node takes its unique key's constraint from
// this node's copy of the table; another index's constraint stays.
TEST(ObjNoticeTest, DroppedIndex_TakesItsUniqueKeyConstraint) {
  NoticeEnv env;
  Table *t = env.table(0x100925, kObjSch, "U", 0);
  MemCtx *m = (MemCtx *)create_link_mem(cata_mem, false);
  t->mem = m;
  Index *idx[2];
  UkeyCons *uk[2];
  for (int i = 0; i < 2; ++i) {
    idx[i] = (Index *)mc_alloc0(m, sizeof(Index));
    idx[i]->index_id = 0x100930 + i;
    idx[i]->is_unique = 1;
    idx[i]->table = t;
    idx[i]->mem = (MemCtx *)create_link_mem(m, true);
    uk[i] = (UkeyCons *)mc_alloc0(m, sizeof(UkeyCons));
    uk[i]->kind = CONS_UKEY;
    uk[i]->index = idx[i];
    cons_append(t, uk[i]);
  }
  auto **list = (Index **)mc_alloc0(m, sizeof(Index *) * 2);
  list[0] = idx[0];
  list[1] = idx[1];
  t->indexes = list;
  t->idx_num = 2;
  on_ddl_notify(kObjDb, t->obj_id, NT_DROP_INDEX, 0x100930, nullptr);
  EXPECT_EQ(t->idx_num, 1);
  const ConsList *l = cons_list(t);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->n, 1) << "the dropped index's constraint is gone";
  EXPECT_EQ(l->items[0], uk[1]);
  unload_constraints(t);
  t->indexes = nullptr;
  t->idx_num = 0;
  t->mem = nullptr;
  m->clear(m);
  mc_free(mc_owner(m), m);
}

// A notice this node cannot apply to its copy of a table (the copy lacks
// the column another node indexed; a code whose owner is not built) must
// not leave that copy in use: it is closed, so the next use reloads the
// committed definition. The failed handler answers normally; the unbuilt
// owner still raises 245, a handler out of memory its own error.
TEST(ObjNoticeTest, NoticeNotApplied_CachedTableGoesForTheNextUseToReload) {
  NoticeEnv env;
  struct Case {
    const char *what;
    int code, arg;
    int err;
    ObjActionFn fn;
  } cases[] = {
      {"unique index on a column this copy lacks", NT_CRE_INDEX, 0x100941, 0, nullptr},
      {"trigger created, owner not built", NT_CRE_TRIG, 5, ERR_NO_SUPPORT, nullptr},
      {"handler out of memory", NT_CRE_TRIG, 5, 64,
       [](ZMDBObj *, int, const ZMVar *) { zm_raise(MEMER, 64); }},
  };
  env.add("SYS_INDEXES", [&](Record *rec, Table *t) {
    set_field_i4(rec, t, "DB_ID", kObjDb);
    set_field_i4(rec, t, "TABLE_ID", 0x100940);
    set_field_i4(rec, t, "INDEX_ID", 0x100941);
    set_field_i4(rec, t, "INDEX_TYPE", IDX_BTREE);
    set_field_bool(rec, t, "IS_UNIQUE", 1);
    set_field_i4(rec, t, "FIELD_NUM", 1);
    set_field_str(rec, t, "KEYS", "\"C9\"");
    set_field_bool(rec, t, "VALID", 1);
  });
  int id = 0x100940;
  for (const Case &c : cases) {
    Table *t = env.table(id, kObjSch, "F", 0);
    MemCtx *m = (MemCtx *)create_link_mem(cata_mem, false);
    t->mem = m;
    notice_closes().clear();
    ZMVar uk{};
    var_set_scalar<uint8_t>(&uk, 1);
    if (c.fn) set_obj_action(c.code, c.fn);
    EXPECT_EQ(err_of([&] { on_ddl_notify(kObjDb, id, c.code, c.arg, &uk); }), c.err) << c.what;
    if (c.fn) set_obj_action(c.code, nullptr);
    EXPECT_EQ(notice_closes().size(), 1u) << c.what;
    EXPECT_EQ(cache_get_obj(kObjDb, id), nullptr) << c.what << ": the next open reads the catalog";
    EXPECT_EQ(t->idx_num, 0) << c.what;
    // Nothing cached any more: a repeated notice finds nothing to do.
    EXPECT_EQ(err_of([&] { on_ddl_notify(kObjDb, id, c.code, c.arg, &uk); }), 0) << c.what;
    t->mem = nullptr;
    m->clear(m);
    mc_free(mc_owner(m), m);
    ++id;
  }
}

TEST(ObjNoticeTest, Values_TextsStopAtTheirLengthBooleansAtTheFirstByte) {
  ZMVar t = notice_val("ABCDEF");
  t.len = VF_NOT_NULL | VF_OUT_OF_LINE | 3;
  EXPECT_EQ(notice_text(&t), "ABC");
  ZMVar z{};
  SetData(&z, "A\0B", 3);
  EXPECT_EQ(notice_text(&z), "A");
  var_release(&z);
  EXPECT_EQ(notice_text(nullptr), "");
  ZMVar b{};
  var_set_scalar<uint8_t>(&b, 1);
  EXPECT_TRUE(notice_bool(&b));
  var_set_null(&b);
  EXPECT_FALSE(notice_bool(&b));
  EXPECT_FALSE(notice_bool(nullptr));
}

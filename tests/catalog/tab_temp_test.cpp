// The session's temporary tables and remote tables: the list behind the
// opening door (lookups by id and by name under the name rule, oldest
// first), `get_temp_table` with its name forms and refusals (279, 280),
// closing a session's list, and `open_remote_table` over a real
// SYS_DBLINKS row (331, 168, 1167 until the link layer describes, the
// describer given the row, the password never in an error text) and the
// drop of one database's link.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cata_hash.h"
#include "catalog/core/id_mgr.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/link_secret.h"
#include "catalog/table/tab_remote.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/table.h"
#include "common/err_of.h"
#include "common/test_dir.h"
#include "tests/catalog/tab_rows_env.h"

using namespace tab_rows_test;

namespace {

void *g_session_list = nullptr;
bool g_no_session = false;
void **test_list() { return g_no_session ? nullptr : &g_session_list; }

struct TempEnv : TabRowsEnv {
  TempEnv() : TabRowsEnv({"SYS_SCHEMAS", "SYS_DBLINKS"}) {
    g_session_list = nullptr;
    g_no_session = false;
    set_temp_list_fn(test_list);
    SchemaIf s{};
    s.get_user_id = [](int, const char *) { return 0; };  // no user of that name either
    set_schema_if(s);
    static bool once = [] {
      init_catalog_cache(8192);
      cache_add_schema(1, "APP", new_schema(1, 21, "APP"));
      cache_add_schema(1, "HR", new_schema(1, 22, "HR"));
      return true;
    }();
    (void)once;
    saved_schema_ = curr_thd->schema_id;
    saved_db_ = curr_thd->db_id;
    curr_thd->schema_id = 21;
    curr_thd->db_id = 1;
  }
  ~TempEnv() {
    close_temp_tables(&g_session_list);
    set_temp_list_fn(nullptr);
    reset_schema_if();
    set_link_describe_fn(nullptr);
    curr_thd->schema_id = saved_schema_;
    curr_thd->db_id = saved_db_;
  }
  static Schema *new_schema(int db, int id, const char *name) {
    auto *s = (Schema *)mc_alloc0(cata_mem, sizeof(Schema));
    strcpy(s->name, name);
    s->db_id = db;
    s->schema_id = id;
    s->user_id = id;
    return s;
  }
  // A record as the open road leaves a local temporary table: its own
  // memory and temporary id, no store.
  static Table *temp(int32_t schema, const char *name, int kind = TEMP_LOCAL) {
    auto *t = (Table *)mc_alloc0(cata_mem, sizeof(Table));
    t->obj_type = OBJ_TYPE_TABLE;
    t->db_id = 1;
    t->schema_id = schema;
    t->obj_id = (int32_t)alloc_temp_oid(1);
    t->temp_type = kind;
    t->on_commit_del = 1;  // a global one then holds no lock reference
    t->mem = (MemCtx *)create_link_mem(cata_mem, false);
    t->name = mc_strdup(t->mem, name);
    tab_open_if().temp_add(t);
    return t;
  }
  void link(const char *name, int32_t db = 1) {
    add("SYS_DBLINKS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", db);
      set_field_i4(r, t, "DBLK_ID", 4100);
      set_field_i4(r, t, "DB_TYPE", 0);
      set_field_str(r, t, "DBLK_NAME", name);
      set_field_str(r, t, "IP", "10.1.2.3");
      set_field_i4(r, t, "PORT", 5236);
      set_field_str(r, t, "RDB_NAME", "SALES");
      set_field_str(r, t, "USER", "READER");
      set_field_str(r, t, "PASSWORD", link_seal(name, "s3cret-pw").c_str());
    });
  }

 private:
  int32_t saved_schema_ = 0, saved_db_ = 0;
};

TEST(TabTempTest, SessionListLookups) {
  TempEnv env;
  Table *a = TempEnv::temp(21, "T1");
  Table *b = TempEnv::temp(22, "T1");
  Table *g = TempEnv::temp(21, "G1", TEMP_GLOBAL);
  const TabOpenIf &o = tab_open_if();
  EXPECT_EQ(temp_list_count(), 3);
  EXPECT_EQ(o.temp_by_id(1, b->obj_id), b);
  EXPECT_EQ(o.temp_by_id(2, b->obj_id), nullptr) << "another database";
  EXPECT_EQ(o.temp_by_name(1, 21, "t1", 0), a) << "name rule";
  EXPECT_EQ(o.temp_by_name(1, 22, "T1", 0), b);
  EXPECT_EQ(o.temp_by_name(1, 21, "G1", TEMP_LOCAL), nullptr) << "kind filter";
  EXPECT_EQ(o.temp_by_name(1, 21, "G1", TEMP_GLOBAL), g);
  g_cata_caps = 0;
  EXPECT_EQ(o.temp_by_name(1, 21, "t1", 0), nullptr) << "case kept with the rule off";
  g_cata_caps = 1;

  // get_temp_table: the current schema, a schema part, the refusals.
  EXPECT_EQ(get_temp_table("t1"), a);
  EXPECT_EQ(get_temp_table("HR.T1"), b);
  EXPECT_EQ(get_temp_table("hr.t1"), b);
  EXPECT_EQ(get_temp_table("T2"), nullptr);
  EXPECT_EQ(err_of([] { get_temp_table("A.B.C"); }), 279);
  EXPECT_EQ(err_of([] { get_temp_table(std::string(400, 'X').c_str()); }), 279);
  EXPECT_EQ(get_temp_table(std::string(399, 'X').c_str()), nullptr);
  EXPECT_EQ(err_of([] { get_temp_table("NOSUCH.T1"); }), 280);

  // The open road finds the session's table by id without a lock.
  EXPECT_EQ(open_table(1, a->obj_id, LOCK_X), a);

  // Closing one takes it off the list and gives back its id.
  close_table(b, false);
  EXPECT_EQ(temp_list_count(), 2);
  EXPECT_EQ(get_temp_table("HR.T1"), nullptr);

  // Without a session no table can be kept.
  g_no_session = true;
  EXPECT_EQ(tab_open_if().temp_by_id(1, a->obj_id), nullptr);
  Table scratch{};
  EXPECT_EQ(err_of([&] { tab_open_if().temp_add(&scratch); }), 245);
  g_no_session = false;

  // Session end: the whole list closed and emptied.
  close_temp_tables(&g_session_list);
  EXPECT_EQ(g_session_list, nullptr);
  EXPECT_EQ(temp_list_count(), 0);
}

std::string g_seen_text, g_seen_pw;

// The link key lives in the home's SETUP/: the test's own.
struct InHome {
  TempDir home{false};
  char old[4096] = {};
  InHome() {
    if (!getcwd(old, sizeof old)) abort();
    mkdir((home.path() + "/SETUP").c_str(), 0700);
    if (chdir(home.path().c_str()) != 0) abort();
    link_key_reset();
  }
  ~InHome() {
    link_key_reset();
    if (chdir(old) != 0) abort();
  }
};

TEST(TabTempTest, RemoteTableThroughTheLinkRow) {
  InHome in_home;
  TempEnv env;
  env.link("SALESLNK");
  env.link("OTHERDB", 2);
  curr_thd->user_id = -1;  // the internal user may use every link
  EXPECT_EQ(err_of([] { open_remote_table(1, "NOLINK", "T", LOCK_S); }), 331);
  EXPECT_EQ(err_of([] { open_remote_table(1, "OTHERDB", "T", LOCK_S); }), 331) << "a link of another database";
  // Until the link layer describes remote tables: 1167 with the link name,
  // and the password appears in no message.
  EXPECT_EQ(err_of([] { open_remote_table(1, "SALESLNK", "EMP", LOCK_S); }), 1167);
  EXPECT_NE(std::string(curr_thd->err_msg).find("SALESLNK"), std::string::npos) << curr_thd->err_msg;
  EXPECT_EQ(std::string(curr_thd->err_msg).find("s3cret"), std::string::npos);

  set_link_describe_fn([](int32_t, const LinkRow &l, const char *text) -> RemoteTabRec * {
    g_seen_text = text;
    g_seen_pw = l.password;
    EXPECT_EQ(l.link_id, 4100);
    EXPECT_EQ(l.port, 5236);
    EXPECT_EQ(l.ip, "10.1.2.3");
    EXPECT_EQ(l.rdb_name, "SALES");
    EXPECT_EQ(l.user, "READER");
    EXPECT_TRUE(l.password_ok);
    return nullptr;
  });
  EXPECT_EQ(open_remote_table(1, "saleslnk", "HR.EMP", LOCK_S), nullptr);
  EXPECT_EQ(g_seen_text, "HR.EMP");
  EXPECT_EQ(g_seen_pw, "s3cret-pw");

  // A user without the link right.
  EXPECT_TRUE(init_auth_mgr(32, 32, 32, 32));
  curr_thd->user_id = 77;
  EXPECT_EQ(err_of([] { open_remote_table(1, "SALESLNK", "EMP", LOCK_S); }), 168);
  curr_thd->user_id = -1;

  // DROP DATABASE LINK deletes that database's link only.
  env.link("SALESLNK", 2);
  drop_db_link(1, "saleslnk");
  drop_db_link(1, "NOLINK");
  LinkRow a, b;
  EXPECT_FALSE(read_link_row(1, "SALESLNK", a));
  EXPECT_TRUE(read_link_row(2, "SALESLNK", b));
}

}  // namespace

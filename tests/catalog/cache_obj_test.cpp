// Cached objects, synonyms, temporary tables and opening markers: keys by
// name and id, re-adds, renames, the opening list seen only by its own
// thread, ObjInfo copies, the marker replaced with its trace line, and
// the first-row rule of cache_check_depend.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "cata_env.h"
#include "catalog/core/cache_obj.h"
#include "runtime/sys_state.h"

using namespace cata_test;

namespace {

// Drives the object cache with tables and synonyms that live on the test's stack, and compares the
// pointers it returns with their addresses. The cache holds the object itself, not a copy, so
// whatever was added has to be removed before its scope ends. Lookups can be answered from the
// cached keys or from the thread's opening list, while opening markers have a lookup of their own.
// Obj fills the fields that the lookups report and owns a copy of its name.
struct Obj : ZMDBObj {
  Obj(int db, int schema, int id, const char *n, int type = OBJ_TYPE_TABLE) : ZMDBObj{} {
    db_id = db;
    schema_id = schema;
    obj_id = id;
    user_id = 12;
    obj_type = type;
    name = mc_strdup(cata_mem, n);
  }
  // Asks mc_owner for the context instead of assuming cata_mem, since the temporary table test
  // gives its object a name from another one. The name may also be null by then, after a rename to
  // null.
  ~Obj() {
    if (name) mc_free(mc_owner(name), name);
  }
};

std::string trace() { return read_file("ZMLOG/TRACE.LOG"); }

}  // namespace

TEST(CacheObjTest, Obj_KeysReaddRenameRemove) {
  CataEnv env;
  Obj t(301, 2, 0x100005, "ORDERS");
  cache_add_obj(301, 2, "ORDERS", &t);
  EXPECT_EQ(cata_hash_get("T3|301|2|ORDERS"), &t);
  EXPECT_EQ(cata_hash_get("T03|301|??|1048581"), &t);
  EXPECT_EQ(cache_get_obj(301, 2, "orders"), &t);
  EXPECT_EQ(cache_get_obj(301, 0x100005), &t);

  // Keys mapped already: the cached object stays, the listener is
  // registered again.
  Obj t2(301, 2, 0x100005, "ORDERS");
  cache_add_obj(301, 2, "ORDERS", &t2);
  EXPECT_EQ(cache_get_obj(301, 0x100005), &t);
  EXPECT_EQ(listener_log, (std::vector<std::string>{"+301,1048581", "+301,1048581"}));

  // Rename: found under the new name and the id, not the old name.
  sys_time_us = 5555;
  // Moves the name key and stamps the object from sys_time_us, so the clock is set first. The
  // object's own name field is left to the caller.
  cache_adj_obj(301, 2, "ORDERS", "ORDERS_OLD");
  EXPECT_EQ(cache_get_obj(301, 2, "ORDERS_OLD"), &t);
  EXPECT_EQ(cache_get_obj(301, 2, "ORDERS"), nullptr);
  EXPECT_EQ(t.stamp.load(), 5555u);
  cache_adj_obj(301, 2, "NOT_CACHED", "X");   // does nothing
  EXPECT_EQ(cache_get_obj(301, 2, "X"), nullptr);
  // The caller replaces the object's own name right after the call.
  mc_free(mc_owner(t.name), t.name);
  t.name = mc_strdup(cata_mem, "ORDERS_OLD");

  ObjInfo info{};
  ASSERT_TRUE(cache_get_obj_info(301, 0x100005, info));
  EXPECT_EQ(info.obj_id, 0x100005u);
  EXPECT_EQ(info.schema_id, 2u);
  EXPECT_EQ(info.user_id, 12u);
  EXPECT_EQ(info.obj_type, 5);
  EXPECT_EQ(info.stamp, 5555u);
  ASSERT_NE(info.obj_name, nullptr);
  EXPECT_STREQ(info.obj_name, "ORDERS_OLD");
  EXPECT_NE(info.obj_name, t.name) << "by id: a copy";
  // The copy from the lookup by id is the caller's to free; the lookup by name below hands back
  // the pointer it was given, so nothing is freed there.
  mc_free(mc_owner(info.obj_name), (void *)info.obj_name);
  const char *asked = "orders_old";
  ASSERT_TRUE(cache_get_obj_info(301, 2, asked, info));
  EXPECT_EQ(info.obj_name, asked) << "by name: the caller's pointer";

  // Remove by an uncached id: null, no unregistration.
  listener_log.clear();
  EXPECT_EQ(cache_remove_obj(301, 999), nullptr);
  EXPECT_TRUE(listener_log.empty());
  EXPECT_EQ(cache_remove_obj(301, 0x100005), &t);
  EXPECT_EQ(listener_log, std::vector<std::string>{"-301,1048581"});
  EXPECT_EQ(cache_get_obj(301, 2, "ORDERS_OLD"), nullptr) << "name key gone with the id key";

  cache_add_obj(301, 2, "ORDERS_OLD", &t);
  EXPECT_EQ(cache_remove_obj(301, 2, "Orders_Old"), &t);
  EXPECT_EQ(cache_get_obj(301, 0x100005), nullptr);
  ObjInfo none{};
  none.obj_id = 4;
  EXPECT_FALSE(cache_get_obj_info(301, 0x100005, none));
  EXPECT_EQ(none.obj_id, 4u) << "out untouched on a miss";
}

// An object being opened is found by its own thread (by id, by name, and
// through ObjInfo) and not by another, which sees only the marker.
TEST(CacheObjTest, OpeningList_OwnThreadOnly) {
  CataEnv env;
  Obj t(302, 1, 0x100010, "LOADING");
  cache_add_opening_tab(302, 1, "LOADING", &t);
  cata_open_push(&t);
  // The cache holds only the marker so far, so these hits come from the opening list that
  // cata_open_push filled.
  EXPECT_EQ(cache_get_obj(302, 0x100010), &t);
  EXPECT_EQ(cache_get_obj(302, 1, "loading"), &t);
  EXPECT_EQ(cache_get_temp_tab(302, 0x100010), &t);
  ObjInfo info{};
  EXPECT_TRUE(cache_get_obj_info(302, 1, "LOADING", info));
  EXPECT_EQ(info.obj_id, 0x100010u);
  EXPECT_EQ(cache_get_obj(302, 2, "LOADING"), nullptr) << "another schema";

  std::thread other([&] {
    // Gives the new thread a record of its own. The join comes before cata_open_pop, so t is still
    // on the first thread's list while this one looks and misses.
    ThdScope thd;
    EXPECT_EQ(cache_get_obj(302, 0x100010), nullptr);
    EXPECT_EQ(cache_get_obj(302, 1, "LOADING"), nullptr);
    ObjInfo o{};
    EXPECT_FALSE(cache_get_obj_info(302, 0x100010, o));
    EXPECT_EQ(cache_get_opening_tab(302, 0x100010), &t);
  });
  other.join();

  // Loaded: off the list, marker replaced by the cached table.
  cata_open_pop(&t);
  cache_remove_opening_tab(302, 0x100010);
  EXPECT_EQ(cache_get_obj(302, 0x100010), nullptr);
  EXPECT_EQ(cache_get_opening_tab(302, 0x100010), nullptr);
  cache_add_obj(302, 1, "LOADING", &t);
  EXPECT_EQ(cache_remove_obj(302, 0x100010), &t);
}

TEST(CacheObjTest, OpeningMarker_ReplacedWithTrace) {
  CataEnv env;
  Obj a(303, 1, 0x100020, "T_A"), b(303, 1, 0x100020, "T_A");
  cache_add_opening_tab(303, 1, "T_A", &a);
  EXPECT_EQ(trace().find("remove last cached table"), std::string::npos);
  cache_add_opening_tab(303, 1, "T_A", &b);
  EXPECT_EQ(cache_get_opening_tab(303, 0x100020), &b);
  EXPECT_NE(trace().find("remove last cached table(303,1048608,T_A)"), std::string::npos) << trace();
  EXPECT_NE(trace().find("CATA_CACHE"), std::string::npos);
  cache_remove_opening_tab(303, 0x100020);
  // The hash allows duplicate keys and finds the latest first, so a marker for a left underneath b
  // would show up here after the single remove.
  EXPECT_EQ(cache_get_opening_tab(303, 0x100020), nullptr) << "two markers never coexist";
  EXPECT_TRUE(listener_log.empty()) << "markers register nothing";
}

TEST(CacheObjTest, Synonyms_PublicAndPrivate) {
  CataEnv env;
  Synonym pub{}, priv{};
  pub.db_id = priv.db_id = 304;
  pub.obj_id = 0x100030;
  pub.schema_id = 0;
  pub.name = (char *)"EMP";
  pub.targ_schema_id = 5;
  pub.targ_name = (char *)"EMPLOYEES";
  priv.obj_id = 0x100031;
  priv.schema_id = 6;
  priv.name = (char *)"EMP";
  priv.targ_schema_id = 6;
  priv.targ_name = nullptr;
  cache_add_synonym(304, 0, "EMP", &pub);
  cache_add_synonym(304, 6, "EMP", &priv);

  int targ = -1;
  char *n = cache_get_synonym(304, 0, "emp", targ);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n, "EMPLOYEES");
  EXPECT_EQ(targ, 5);
  mc_free(mc_owner(n), n);
  targ = -1;
  // A null result has two meanings that targ tells apart: a cached synonym without a target name
  // still sets it, here to 6, while an uncached one leaves it at -1. That is why targ is reset
  // before each call.
  EXPECT_EQ(cache_get_synonym(304, 6, "EMP", targ), nullptr) << "no target name";
  EXPECT_EQ(targ, 6);
  targ = -1;
  EXPECT_EQ(cache_get_synonym(304, 7, "EMP", targ), nullptr);
  EXPECT_EQ(targ, -1) << "untouched when not cached";

  listener_log.clear();
  EXPECT_EQ(cache_remove_synonym(304, 0x100030), &pub);
  EXPECT_EQ(cache_remove_synonym(304, 6, "EMP"), &priv);
  EXPECT_EQ(cache_remove_synonym(304, 6, "EMP"), nullptr);
  EXPECT_EQ(listener_log, (std::vector<std::string>{"-304,1048624", "-304,1048625"}));
  // Each synonym is checked through the key its remove did not use: pub went by id, so its name
  // key is read; priv went by name, so its id key is read, 0x100031 = 1048625.
  EXPECT_EQ(cata_hash_get("TA|304|0|EMP"), nullptr);
  EXPECT_EQ(cata_hash_get("T0A|304|??|1048625"), nullptr);
}

TEST(CacheObjTest, TempTab_AddRenameRemove) {
  CataEnv env;
  auto mem = create_link_mem(cata_mem, true);
  Obj t(305, 1, (int)0xC0000001, "TMP1");
  mc_free(mc_owner(t.name), t.name);
  t.name = mc_strdup(mem, "TMP1");
  t.mem = mem;
  cache_add_temp_tab(305, 1, "IGNORED", &t);
  // 0xC0000001 is 3221225473, beyond a 32-bit int; the cast gives 3221225473 - 4294967296 =
  // -1073741823, the text that both the key and the listener entry carry.
  EXPECT_EQ(cata_hash_get("T0B|305|??|-1073741823"), &t) << "a negative id keeps its sign";
  Obj t2(305, 1, (int)0xC0000001, "TMP1");
  cache_add_temp_tab(305, 1, "TMP1", &t2);
  EXPECT_EQ(cache_get_temp_tab(305, (int)0xC0000001), &t) << "mapped: nothing done";
  EXPECT_EQ(listener_log.size(), 1u);

  sys_time_us = 777;
  cache_adj_temp_tab(305, (int)0xC0000001, "TMP_RENAMED");
  EXPECT_STREQ(t.name, "TMP_RENAMED");
  EXPECT_EQ(mc_owner(t.name), (MemCtx *)mem) << "taken from the table's context";
  EXPECT_EQ(t.stamp.load(), 777u);
  // Matters for the end of the test too: with a null name, ~Obj has nothing to free after mem has
  // been cleared.
  cache_adj_temp_tab(305, (int)0xC0000001, nullptr);
  EXPECT_EQ(t.name, nullptr);

  EXPECT_EQ(cache_remove_temp_tab(305, (int)0xC0000001), &t);
  EXPECT_EQ(cache_remove_temp_tab(305, (int)0xC0000001), nullptr);
  EXPECT_EQ(listener_log.back(), "-305,-1073741823");
  mem->clear(mem);
}

TEST(CacheObjTest, CheckDepend_FirstRowOnly) {
  CataEnv env;
  Obj dep(306, 1, 0x100040, "V1", 9);
  cache_add_obj(306, 1, "V1", &dep);
  depends[{306, 0x100041}] = 0x100040;   // first row names a cached object
  depends[{306, 0x100042}] = 0x100099;   // ... an uncached one
  // 0x100041 leads to 0x100040, which is cached, so true; 0x100042 leads to 0x100099, which is
  // not, so false. The depends map holds one row for each object, which stands for the first row.
  EXPECT_TRUE(cache_check_depend(306, 0x100041));
  EXPECT_FALSE(cache_check_depend(306, 0x100042));
  EXPECT_FALSE(cache_check_depend(306, 0x100043)) << "no row";
  // Done while the door is still set, since a remove calls its unreg_listener, and before dep goes
  // out of scope.
  cache_remove_obj(306, 0x100040);

  // Without the catalog cursor the answer is an error, never a guess.
  reset_cata_if();
  // The row for 0x100041 is still in depends, but the door that reads it is gone; the error keeps
  // this case apart from a plain false.
  EXPECT_EQ(CATA_ERR(cache_check_depend(306, 0x100041)), ERR_NO_SUPPORT);
}

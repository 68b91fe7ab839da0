// Dependencies over real SYS_DEPENDS rows: registering, the removals, the
// tests, the walk (order, tables not followed, cycles), the locks and a
// lock that is not granted, invalidation and closing by kind, the access
// tree's rows and the rebuild of a table's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/core/cache_obj.h"
#include "catalog/depend/depend.h"
#include "catalog/depend/depend_items.h"
#include "catalog/obj/obj_ops.h"
#include "common/err_of.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/trans.h"
#include "storage/undo/undo.h"
#include "tests/catalog/obj_env.h"
#include "tests/storage/tx_worker.h"

using namespace obj_test;

namespace {

// The low byte of each id is unique, running from 1 for kDepX to 7 for kDepB, because dep_edges
// and the recorded calls print only that byte. In the expected strings below, "close 2" is
// therefore kDepP and "1>4" is kDepT depending on kDepX.
constexpr int kDepX = 0x100a01, kDepP = 0x100a02, kDepV = 0x100a03, kDepT = 0x100a04, kDepVT = 0x100a05, kDepA = 0x100a06, kDepB = 0x100a07;

struct DepEnv : ObjEnv {
  DepEnv() : ObjEnv(1700) {}
  // Counts the rows in which id2 depends on id1. It returns a number rather than a yes or no, so a
  // dependency registered twice would show as 2.
  static int rows_of(int id1, int id2) {
    int n = 0;
    rows("SYS_DEPENDS", "OBJ_ID1", id1, [&](CScan *cs) { n += get_field_i4(cs, "OBJ_ID2") == id2; });
    return n;
  }
};

// Writes the edges in list order, each followed by a blank, so a comparison checks the order of
// the walk as well as its contents. The expected strings need that trailing blank.
std::string dep_edges(const DependList &l) {
  std::string s;
  for (const DependObj &e : l)
    s += std::to_string(e.obj_id1 & 0xFF) + ">" + std::to_string(e.obj_id2 & 0xFF) + " ";
  return s;
}

// The record sits behind a function because the closers and the reload hook are lambdas without
// captures and cannot reach a test's locals. It lives as long as the process, so a test clears it
// before counting.
std::vector<std::string> &dep_calls() {
  static std::vector<std::string> v;
  return v;
}

}  // namespace

TEST(DependTest, Rows_RegisterOnceRemoveTest) {
  DepEnv env;
  // The arguments after the database are type, owner and id of the object depended on, then the
  // same three for the dependant.
  reg_depend(kObjDb, 19, 5, kDepX, 7, 5, kDepX);  // on itself: nothing
  EXPECT_EQ(DepEnv::rows("SYS_DEPENDS", "OBJ_ID1", kDepX), 0);
  reg_depend(kObjDb, 19, 5, kDepX, 7, 6, kDepP);
  reg_depend(kObjDb, 19, 5, kDepX, 7, 6, kDepP);
  EXPECT_EQ(DepEnv::rows_of(kDepX, kDepP), 1);
  EXPECT_TRUE(check_depend(kObjDb, kDepX));
  // The direction matters: kDepP depends on kDepX, but nothing depends on kDepP.
  EXPECT_FALSE(check_depend(kObjDb, kDepP));
  EXPECT_TRUE(check_user_depend(kObjDb, 5)) << "user 6 owns a dependant";
  // User 6 only owns the dependant. None of that user's objects has anything depending on it.
  EXPECT_FALSE(check_user_depend(kObjDb, 6));

  // kDepA view first, then a table: the answer is from all rows.
  reg_depend(kObjDb, 5, 5, kDepT, 9, 5, kDepVT);
  // A view on the table does not count here. Only the table dependant added next turns the answer
  // to true.
  EXPECT_FALSE(check_tab_depend(kObjDb, kDepT));
  reg_depend(kObjDb, 5, 5, kDepT, 5, 5, kDepA);  // a foreign key of kDepA on kDepT
  EXPECT_TRUE(check_tab_depend(kObjDb, kDepT));

  // With false, the row of the view goes and the row of the dependent table stays. With true, that
  // one goes too.
  remove_depended(kObjDb, kDepT, false);
  EXPECT_EQ(DepEnv::rows_of(kDepT, kDepA), 1) << "foreign-key rows stay";
  EXPECT_EQ(DepEnv::rows_of(kDepT, kDepVT), 0);
  remove_depended(kObjDb, kDepT, true);
  EXPECT_EQ(DepEnv::rows_of(kDepT, kDepA), 0);
  // This removes by the other end: the rows in which kDepP is the dependant, where remove_depended
  // takes those in which the object is depended on.
  remove_depend(kObjDb, kDepP);
  EXPECT_EQ(DepEnv::rows_of(kDepX, kDepP), 0);
}

TEST(DependTest, Walk_OrderTablesNotFollowedCyclesEnd) {
  DepEnv env;
  reg_depend(kObjDb, 19, 5, kDepX, 7, 5, kDepP);   // type -> procedure
  reg_depend(kObjDb, 7, 5, kDepP, 9, 5, kDepV);    // procedure -> view
  reg_depend(kObjDb, 19, 5, kDepX, 5, 5, kDepT);   // type -> table
  reg_depend(kObjDb, 5, 5, kDepT, 9, 5, kDepVT);   // a view on the table
  // The walk goes level by level: both direct dependants of kDepX (2 and 4) come before 3, which
  // is reached through 2. The edge 4>5 is missing because the walk lists a table but does not go
  // on from it.
  EXPECT_EQ(dep_edges(get_depend_list(kObjDb, kDepX)), "1>2 1>4 2>3 ");
  reg_depend(kObjDb, 9, 5, kDepA, 9, 5, kDepB);
  reg_depend(kObjDb, 9, 5, kDepB, 9, 5, kDepA);
  // The edge 7>6 leads back to the start, so it is left out and the walk ends.
  EXPECT_EQ(dep_edges(get_depend_list(kObjDb, kDepA)), "6>7 ");
  EXPECT_TRUE(get_depend_list(kObjDb, kDepV).empty());
}

TEST(DependTest, Locks_TimeOutGives874AndKeepsTheEarlierOnes) {
  DepEnv env;
  reg_depend(kObjDb, 19, 5, kDepX, 7, 5, kDepP);
  reg_depend(kObjDb, 7, 5, kDepP, 9, 5, kDepV);
  // The worker brings a transaction of its own, so its lock on kDepV conflicts with the ones this
  // thread asks for.
  txn_test::TxWorker w;
  w.run([&] {
    init_trans(w.trans(), false);
    EXPECT_NE(glock(depend_lock_id(kObjDb, kDepV), LOCK_X, -1), 0);
  });
  // The locks are taken in walk order: kDepX itself, then kDepP, then kDepV, where the wait runs
  // out. The error does not give back the first two, which stay with the caller's transaction.
  EXPECT_EQ(err_of([] { lock_depend_objs(kObjDb, 19, kDepX, 50); }), 874);
  EXPECT_TRUE(trans_holds_lock(depend_lock_id(kObjDb, kDepX) | LOCK_GLOBAL_BIT));
  EXPECT_TRUE(trans_holds_lock(depend_lock_id(kObjDb, kDepP) | LOCK_GLOBAL_BIT));
  EXPECT_FALSE(trans_holds_lock(depend_lock_id(kObjDb, kDepV) | LOCK_GLOBAL_BIT));
  w.commit();
  w.run([&] { destroy_undo_log(w.trans()->undo_log); });
  // With the worker's transaction ended, the same call goes through, although this transaction
  // already holds the first two locks.
  lock_depend_objs(kObjDb, 19, kDepX, 50);
  EXPECT_TRUE(trans_holds_lock(depend_lock_id(kObjDb, kDepV) | LOCK_GLOBAL_BIT));
}

TEST(DependTest, Invalidate_ByKindOfDependant) {
  DepEnv env;
  dep_calls().clear();
  // Each closer also takes the object out of the cache, so a null from cache_get_obj shows that a
  // close took place.
  for (int type : {OBJ_TYPE_TABLE, OBJT_PROC, OBJT_VIEW})
    set_obj_closer(type, [](ZMDBObj *o, int) {
      dep_calls().push_back("close " + std::to_string(o->obj_id & 0xFF));
      cache_remove_obj(o->db_id, o->obj_id);
    });
  // The hook receives the cached table that owns the trigger, and the record names both: "reload 7
  // in 4" is kDepB in kDepT.
  set_trig_reload([](void *owner, int trig) {
    dep_calls().push_back("reload " + std::to_string(trig & 0xFF) + " in " +
                          std::to_string(((ZMDBObj *)owner)->obj_id & 0xFF));
  });
  env.def_row("SYS_PROCEDURES", "PROC_ID", kDepP, 5);
  env.def_row("SYS_VIEWS", "VIEW_ID", kDepV, 5);
  // In this test kDepVT stands for a table and kDepA for its index, unlike their use as views
  // elsewhere.
  env.add("SYS_INDEXES", [](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", kObjDb);
    set_field_i4(r, t, "TABLE_ID", kDepVT);
    set_field_i4(r, t, "INDEX_ID", kDepA);
    set_field_bool(r, t, "VALID", 1);
  });
  env.add("SYS_TRIGGERS", [](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", kObjDb);
    set_field_i4(r, t, "TRIG_ID", kDepB);
    set_field_i4(r, t, "OBJ_ID", kDepT);
    set_field_bool(r, t, "VALID", 1);
  });
  reg_obj_info(kObjDb, 5, kObjSch, kDepT, "kDepT", OBJ_TYPE_TABLE, false);
  env.cache_head(kDepP, kObjSch, "kDepP", OBJT_PROC);
  env.cache_head(kDepV, kObjSch, "kDepV", OBJT_VIEW);
  ZMDBObj *tab = env.cache_head(kDepT, kObjSch, "kDepT", OBJ_TYPE_TABLE);
  (void)tab;

  invalidate_obj(kObjDb, DependObj{19, kDepX, 7, kDepP}, true, false);
  EXPECT_FALSE(ObjEnv::valid("SYS_PROCEDURES", "PROC_ID", kDepP));
  // The view is still closed, which gives the "close 3" below. Only its VALID column is left
  // alone.
  invalidate_obj(kObjDb, DependObj{5, kDepT, 9, kDepV}, true, false);
  EXPECT_TRUE(ObjEnv::valid("SYS_VIEWS", "VIEW_ID", kDepV)) << "views turn invalid only with views-too";
  invalidate_obj(kObjDb, DependObj{7, kDepP, 11, kDepB}, true, true);
  EXPECT_FALSE(ObjEnv::valid("SYS_TRIGGERS", "TRIG_ID", kDepB));
  // The type of the object depended on decides: the same cached table stays open for type 5 here
  // and is closed for type 19 two steps on.
  invalidate_obj(kObjDb, DependObj{5, kDepX, 5, kDepT}, true, true);  // a table on a table: nothing
  EXPECT_NE(cache_get_obj(kObjDb, kDepT), nullptr);
  invalidate_obj(kObjDb, DependObj{19, kDepX, 5, kDepT}, true, true);  // a table on a type closes
  EXPECT_EQ(cache_get_obj(kObjDb, kDepT), nullptr);
  // The table-on-table call left no entry, and the trigger was reloaded without its table being
  // closed.
  EXPECT_EQ(dep_calls(), (std::vector<std::string>{"close 2", "close 3", "reload 7 in 4", "close 4"}));

  // An index: its row and its cached table's copy turn invalid.
  Table vt{};
  Index ix{};
  Index *ixs[1] = {&ix};
  vt.obj_id = kDepVT;
  vt.db_id = kObjDb;
  vt.schema_id = kObjSch;
  vt.name = (char *)"kDepVT";
  vt.obj_type = OBJ_TYPE_TABLE;
  vt.indexes = ixs;
  vt.idx_num = 1;
  ix.index_id = kDepA;
  ix.usable = 1;
  // The cache is given the address of this local table, which is why the change shows up in
  // ix.usable. It has to be taken out again before vt and ix go out of scope.
  cache_add_obj(kObjDb, kObjSch, "kDepVT", &vt);
  invalidate_obj(kObjDb, DependObj{5, kDepVT, 10, kDepA}, false, false);
  EXPECT_FALSE(ObjEnv::valid("SYS_INDEXES", "INDEX_ID", kDepA));
  EXPECT_EQ(ix.usable, 0);
  cache_remove_obj(kObjDb, kDepVT);

  // Closing: tables and indexes stay unless what they depend on is a type.
  reg_depend(kObjDb, 8, 5, kDepX, 7, 5, kDepP);
  reg_depend(kObjDb, 8, 5, kDepX, 5, 5, kDepT);
  // The calls above closed both objects and so removed them from the cache. They must be cached
  // again to have something to close.
  env.cache_head(kDepP, kObjSch, "kDepP", OBJT_PROC);
  env.cache_head(kDepT, kObjSch, "kDepT", OBJ_TYPE_TABLE);
  dep_calls().clear();
  // kDepX is registered as type 8 here, not 19, so the procedure is closed and the table stays.
  close_depend_objs(kObjDb, 8, kDepX, 1000, true, true);
  EXPECT_EQ(dep_calls(), (std::vector<std::string>{"close 2"}));
  cache_remove_obj(kObjDb, kDepT);

  set_trig_reload(nullptr);
  env.cache_head(kDepT, kObjSch, "kDepT", OBJ_TYPE_TABLE);
  EXPECT_EQ(err_of([] { invalidate_obj(kObjDb, DependObj{7, kDepP, 11, kDepB}, false, false); }), ERR_NO_SUPPORT)
      << "a trigger to reload with no stored-program layer";
  cache_remove_obj(kObjDb, kDepT);
  // Closers are registered by object type, not in env, so they are taken out by hand to keep them
  // from running in later tests.
  for (int type : {OBJ_TYPE_TABLE, OBJT_PROC, OBJT_VIEW}) set_obj_closer(type, nullptr);
}

TEST(DependTest, Items_TreeLeavesAndTableRebuild) {
  DepEnv env;
  const int32_t kSelf = kDepT;
  // Leaves have operator 0 and carry id, owner and type; inner nodes carry only an operator and
  // two children. A column reference like this one gives no row.
  DependNode field{0, nullptr, nullptr, 0x100a20, 0, 5, OBJT_FIELD};
  DependNode proc{0, nullptr, nullptr, kDepP, 0, 6, OBJT_PROC};
  // An id of 0 names no object, so this leaf gives no row.
  DependNode none{0, nullptr, nullptr, 0, 0, 6, OBJT_PROC};
  DependNode self{0, nullptr, nullptr, kSelf, 0, 5, OBJ_TYPE_TABLE};
  DependNode seq{0, nullptr, nullptr, kDepX, 0, 6, OBJT_SEQ};
  DependNode sys{0, nullptr, nullptr, kDepV, 0, 1, OBJT_VIEW};
  DependNode or1{DEPEND_OR, &proc, &none, 0, 0, 0, 0};
  DependNode or2{DEPEND_OR, &self, &seq, 0, 0, 0, 0};
  DependNode and2{DEPEND_AND, &or2, &sys, 0, 0, 0, 0};
  DependNode root{DEPEND_AND, &field, &or1, 0, 0, 0, 0};
  // The whole tree is (field AND (proc OR none)) AND ((self OR seq) AND sys). Both sides of AND
  // and OR are visited, and of the six leaves only proc and seq leave a row.
  DependNode top{DEPEND_AND, &root, &and2, 0, 0, 0, 0};
  ZMDBObj *v = env.cache_head(kDepV, kObjSch, "SYSV", OBJT_VIEW);
  // The mark on the cached view is what makes the sys leaf a system object, for which no row is
  // written.
  v->is_sys = 1;
  reg_proc_depend_items(kObjDb, &top, OBJ_TYPE_TABLE, 5, kSelf);
  EXPECT_EQ(DepEnv::rows("SYS_DEPENDS", "OBJ_ID2", kSelf), 2) << "the procedure and the sequence";
  EXPECT_EQ(DepEnv::rows_of(kDepP, kSelf), 1);
  EXPECT_EQ(DepEnv::rows_of(kDepX, kSelf), 1);
  cache_remove_obj(kObjDb, kDepV);

  // kDepT refers to kDepA, no longer to kDepB; kDepC refers to kDepT; a column of kDepT is of
  // object type kDepU; kDepT used to depend on object type kDepU2 as well.
  constexpr int kDepC = 0x100a08, kDepU = 0x100a09, kDepU2 = 0x100a0a, kDepDom = 0x100a0b;
  reg_obj_info(kObjDb, 5, kObjSch, kDepT, "kDepT", OBJ_TYPE_TABLE, false);
  reg_obj_info(kObjDb, 6, kObjSch, kDepA, "kDepA", OBJ_TYPE_TABLE, false);
  reg_obj_info(kObjDb, 7, kObjSch, kDepC, "kDepC", OBJ_TYPE_TABLE, false);
  reg_obj_info(kObjDb, 5, kObjSch, kDepU, "kDepU", OBJT_UDT, false);
  // A ref of 0 stands for a constraint that refers to no table, and without a define the DEFINE
  // column is not set.
  auto cons = [&](int table, int ref, const char *type, const char *define = nullptr) {
    env.add("SYS_CONSTRAINTS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", kObjDb);
      set_field_i4(r, t, "TABLE_ID", table);
      set_field_i4(r, t, "REF_TABLE_ID", ref);
      set_field_str(r, t, "CONS_TYPE", type);
      if (define) set_field_str(r, t, "DEFINE", define);
    });
  };
  cons(kDepT, kDepA, "F");
  cons(kDepC, kDepT, "F");
  cons(kDepT, 0, "P");
  auto col = [&](const char *type, const char *def) {
    env.add("SYS_COLUMNS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", kObjDb);
      set_field_i4(r, t, "TABLE_ID", kDepT);
      set_field_str(r, t, "TYPE_NAME", type);
      if (def) set_field_str(r, t, "DEF_VAL", def);
    });
  };
  col("INTEGER", nullptr);
  col("kDepU", nullptr);
  reg_depend(kObjDb, 5, 6, kDepB, 5, 5, kDepT);    // a dropped foreign key
  reg_depend(kObjDb, 19, 5, kDepU2, 5, 5, kDepT);  // a type no column uses
  reg_depend(kObjDb, 5, 5, kDepT, 9, 5, kDepVT);   // a view on kDepT
  reg_depend(kObjDb, 5, 5, kDepT, 5, 9, kDepB);    // kDepB no longer refers to kDepT
  reg_depend(kObjDb, OBJT_DOMAIN, 5, kDepDom, 5, 5, kDepT);  // a column's domain
  // The rebuild works in both directions: rows in which kDepT is the dependant and rows in which
  // other tables depend on it. Stale foreign-key rows go on either side, while the view's row is
  // kept.
  rebuild_tab_depends(kObjDb, 5, kDepT);
  EXPECT_EQ(DepEnv::rows_of(kDepA, kDepT), 1);
  EXPECT_EQ(DepEnv::rows_of(kDepB, kDepT), 0);
  // No row for kDepU was registered above, so the rebuild adds it from the column's TYPE_NAME.
  EXPECT_EQ(DepEnv::rows_of(kDepU, kDepT), 1) << "the column's object type stays";
  EXPECT_EQ(DepEnv::rows_of(kDepU2, kDepT), 0);
  EXPECT_EQ(DepEnv::rows_of(kDepDom, kDepT), 1) << "a domain is a column type too";
  EXPECT_EQ(DepEnv::rows_of(kDepT, kDepC), 1);
  EXPECT_EQ(DepEnv::rows_of(kDepT, kDepVT), 1);
  EXPECT_EQ(DepEnv::rows_of(kDepT, kDepB), 0);
  // This row came from the access tree in the first half of the test.
  EXPECT_EQ(DepEnv::rows_of(kDepP, kDepT), 0) << "found again from the defaults and checks, of which there are none";

  col("INTEGER", "F(1)");
  EXPECT_EQ(err_of([] { rebuild_tab_depends(kObjDb, 5, kDepT); }), ERR_NO_SUPPORT) << "a default, and no analyser";

  // With the analyser: each default and each check's text, of no other
  // constraint kind, goes to it with the table and the owner.
  cons(kDepT, 0, "C", "A > 1");
  cons(kDepT, 0, "U", "\"A\"");
  // Static, so that the hooks below can reach it without captures.
  static std::vector<std::string> calls;
  DependTextIf f{};
  f.reg_chk_constraint_depend = [](int, int id, const char *c) { calls.push_back("chk " + std::to_string(id) + " " + c); };
  f.reg_def_constraint_depend = [](int, int owner, int id, const char *d) {
    calls.push_back("def " + std::to_string(owner) + " " + std::to_string(id) + " " + d);
  };
  set_depend_text_if(f);
  rebuild_tab_depends(kObjDb, 5, kDepT);
  std::string t = std::to_string(kDepT);
  // Defaults go before checks, and only the default call carries the owner. The two columns
  // without DEF_VAL and the unique constraint's text cause no call.
  EXPECT_EQ(calls, (std::vector<std::string>{"def 5 " + t + " F(1)", "chk " + t + " A > 1"}));
}

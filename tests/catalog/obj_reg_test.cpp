// The object registry over real SYS_OBJECTS and SYS_SYNONYMS rows: names
// qualified and not, the synonym schema, chains, dropped objects; the
// synonym layer's create, replace, drop and their errors; one object's
// validity, owner, closing and drop by type; and the sweeps.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/setup.h"
#include "catalog/core/cache_obj.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_sweep.h"
#include "catalog/syn/synonym.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_ddl_if.h"
#include "common/err_of.h"
#include "tests/catalog/obj_env.h"

using namespace obj_test;

namespace {

constexpr int kRegT1 = 0x100501, kRegV1 = 0x100502, kRegD1 = 0x100503, kRegTR = 0x100504, kRegDom = 0x100505;

struct RegEnv : ObjEnv {
  RegEnv() : ObjEnv(1500) {
    reg_obj_info(kObjDb, 5, kObjSch, kRegT1, "kRegT1", OBJ_TYPE_TABLE, false);
    reg_obj_info(kObjDb, 6, kObjSch2, kRegV1, "kRegV1", OBJT_VIEW, false);
    reg_obj_info(kObjDb, 5, kObjSch, kRegD1, "kRegD1", OBJT_PROC, false);
    set_obj_droped(kObjDb, kRegD1, true);
    reg_obj_info(kObjDb, 5, kObjSch, kRegTR, "kRegTR", OBJT_TRIGGER, false);
    reg_obj_info(kObjDb, 5, kObjSch, kRegDom, "kRegDom", OBJT_DOMAIN, false);
  }
};

std::string reg_info(const ObjInfo &o) {
  if (o.obj_type == 0) return "none";
  return std::to_string(o.obj_id - 0x100500) + "/" + std::to_string(o.schema_id) + "/" + std::to_string(o.obj_type);
}

}  // namespace

TEST(ObjRegTest, Names_QualifiedUnqualifiedSynonymsAndDropped) {
  RegEnv env;
  env.synonym(0x100601, 0, "PUB", kObjSch2, "kRegV1");      // public: kRegV1
  env.synonym(0x100602, kObjSch, "PUB", kObjSch, "kRegT1");     // private in S1 shadows it
  env.synonym(0x100603, kObjSch2, "BACK", kObjSch, "NONE"); // to nothing
  std::string longq(129, 'Q');
  struct Case {
    std::string name;
    int schema;
    const char *want;
  } cases[] = {
      {"kRegT1", 0, "1/10/5"},              // the thread's schema
      {"kRegT1", -1, "1/10/5"},
      {"S2.kRegV1", 0, "2/11/9"},
      {"S2.kRegV1", kObjSch, "2/11/9"},         // a qualifier wins over the argument
      {"NOPE.kRegT1", 0, "none"},
      {longq + ".kRegT1", 0, "none"},       // an over-long qualifier names nothing
      {"kRegV1", kObjSch2, "2/11/9"},
      {"kRegV1", 0, "none"},
      {"kRegD1", 0, "none"},                // dropped: by id only
      {"PUB", 0, "1/10/5"},             // the schema's own synonym first
      {"PUB", kObjSch2, "2/11/9"},          // elsewhere the public one
      {"S2.PUB", 0, "2/11/9"},
      {"BACK", kObjSch2, "none"},
  };
  for (const Case &c : cases) EXPECT_EQ(reg_info(get_obj_info(kObjDb, c.schema, c.name.c_str())), c.want) << c.name;
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, kRegD1)), "3/10/7");
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, 0x100999)), "none");
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, kObjSch, nullptr)), "none");

  set_obj_droped(kObjDb, kRegD1, false);
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, 0, "kRegD1")), "3/10/7");
  delete_obj_info(kObjDb, kRegD1);
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, kRegD1)), "none");

  char *qn = get_obj_name(kObjDb, kRegV1);
  ASSERT_NE(qn, nullptr);
  EXPECT_STREQ(qn, "S2.kRegV1");
  EXPECT_EQ(get_obj_name(kObjDb, 0x100999), nullptr);
  EXPECT_STREQ(obj_type_name(0), "Unknow");
  EXPECT_STREQ(obj_type_name(31), "Unknow");
  EXPECT_STREQ(obj_type_name(4), "Shcema");
}

TEST(ObjRegTest, Chains_ElevenSynonymsResolveTwelveEndAtTheEleventhTarget) {
  RegEnv env;
  // A1 -> A2 -> ... -> A11 -> kRegT1 and B1 -> ... -> B12 -> kRegT1.
  for (int k = 1; k <= 11; ++k)
    env.synonym(0x100700 + k, kObjSch, ("A" + std::to_string(k)).c_str(), kObjSch,
                k < 11 ? ("A" + std::to_string(k + 1)).c_str() : "kRegT1");
  for (int k = 1; k <= 12; ++k)
    env.synonym(0x100720 + k, kObjSch, ("B" + std::to_string(k)).c_str(), kObjSch,
                k < 12 ? ("B" + std::to_string(k + 1)).c_str() : "kRegT1");
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, 0, "A1")), "1/10/5");
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, 0, "B1")), "none");
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, 0, "B2")), "1/10/5");
}

TEST(ObjRegTest, Synonyms_CachedListenedAndSearchSwitch) {
  RegEnv env;
  env.synonym(0x100801, kObjSch, "S", kObjSch, "kRegT1");
  int ts = 0;
  EXPECT_EQ(cache_get_synonym(kObjDb, kObjSch, "S", ts), nullptr);
  char *t = get_synonym(kObjDb, 0, "S", ts);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "kRegT1");
  EXPECT_EQ(ts, kObjSch);
  char *c = cache_get_synonym(kObjDb, kObjSch, "S", ts);
  ASSERT_NE(c, nullptr) << "read once, cached";
  EXPECT_STREQ(c, "kRegT1");

  env.synonym(0x100802, kObjSch, "U", kObjSch, "kRegT1");
  enable_find_synonym = false;
  EXPECT_EQ(get_synonym(kObjDb, kObjSch, "U", ts), nullptr) << "not cached anywhere";
  EXPECT_NE(get_synonym(kObjDb, kObjSch, "S", ts), nullptr);
  enable_find_synonym = true;
  if (auto *s = (Synonym *)cache_remove_synonym(kObjDb, 0x100801)) free_synonym(s);
}

TEST(ObjRegTest, Synonyms_CreateReplaceDropAndTheirErrors) {
  RegEnv env;
  reg_synonym(kObjDb, "P", "S2.kRegV1", true, false);
  reg_synonym(kObjDb, "P", "kRegT1", false, false);  // a private one beside the public one
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, 0, "P")), "1/10/5");
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, kObjSch2, "P")), "2/11/9");

  std::string long_name(129, 'N');
  struct Case {
    const char *what;
    std::function<void()> run;
    int err;
  } cases[] = {
      {"public taken", [] { reg_synonym(kObjDb, "P", "kRegT1", true, false); }, 876},
      {"private taken", [] { reg_synonym(kObjDb, "P", "kRegT1", false, false); }, 877},
      {"an object's name", [] { reg_synonym(kObjDb, "kRegT1", "S2.kRegV1", false, false); }, 364},
      {"no target", [] { reg_synonym(kObjDb, "Q", "NOTHING", false, false); }, 438},
      {"trigger target", [] { reg_synonym(kObjDb, "Q", "kRegTR", false, false); }, ERR_NO_SUPPORT},
      {"long name", [&] { reg_synonym(kObjDb, long_name.c_str(), "kRegT1", false, false); }, NAME_TOO_LONG},
      {"unknown schema", [] { reg_synonym(kObjDb, "NOPE.Q", "kRegT1", false, false); }, SCHEMA_NOT_EXIST},
      {"two dots", [] { reg_synonym(kObjDb, "A.B.C", "kRegT1", false, false); }, OBJ_NAME_ERR},
      {"drop missing public", [] { drop_synonym(kObjDb, "Q", true); }, 878},
      {"drop missing", [] { drop_synonym(kObjDb, "Q", false); }, 879},
  };
  for (const Case &c : cases) EXPECT_EQ(err_of(c.run), c.err) << c.what;

  // A replace of an existing synonym is no clash with itself.
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, 0, "P")), "1/10/5");
  reg_synonym(kObjDb, "P", "S2.kRegV1", false, true);
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, 0, "P")), "2/11/9");
  reg_synonym(kObjDb, "P", "kRegT1", false, true);
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, 0, "P")), "1/10/5") << "the cached copy went with the replace";

  // Only a private synonym of that name: no public one to drop.
  reg_synonym(kObjDb, "ONLY", "kRegT1", false, false);
  EXPECT_EQ(err_of([] { drop_synonym(kObjDb, "ONLY", true); }), 878);
  drop_synonym(kObjDb, "ONLY", false);
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, 0, "ONLY")), "none");

  // An object's synonyms go with it, private and public.
  reg_synonym(kObjDb, "W", "S2.kRegV1", false, false);
  drop_synonym_of(kObjDb, kObjSch2, "kRegV1");
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, 0, "W")), "none");
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, kObjSch2, "P")), "none");
  EXPECT_EQ(reg_info(get_obj_info(kObjDb, 0, "P")), "1/10/5");
}

namespace {

std::vector<std::string> &op_calls() {
  static std::vector<std::string> v;
  return v;
}

struct OpsEnv : RegEnv {
  OpsEnv() {
    op_calls().clear();
    for (int type : {OBJ_TYPE_TABLE, OBJT_PROC, OBJT_VIEW})
      set_obj_closer(type, [](ZMDBObj *o, int) {
        op_calls().push_back("close " + std::to_string(o->obj_id - 0x100500));
        cache_remove_obj(o->db_id, o->obj_id);
      });
    set_obj_dropper(OBJT_VIEW, [](int, const ObjInfo &oi) { op_calls().push_back("drop " + std::string(oi.obj_name)); });
    set_obj_dropper(OBJ_TYPE_TABLE,
                    [](int, const ObjInfo &oi) { op_calls().push_back("drop " + std::string(oi.obj_name)); });
    set_obj_dropper(OBJT_PROC, [](int, const ObjInfo &oi) { op_calls().push_back("drop " + std::string(oi.obj_name)); });
    TabDdlIf d{};
    d.using_table = [](int32_t, int32_t id) { return in_use().count(id) > 0; };
    set_tab_ddl_if(d);
  }
  ~OpsEnv() {
    for (int type : {OBJ_TYPE_TABLE, OBJT_PROC, OBJT_VIEW}) {
      set_obj_closer(type, nullptr);
      set_obj_dropper(type, nullptr);
    }
    reset_tab_ddl_if();
  }
  static std::set<int32_t> &in_use() {
    static std::set<int32_t> s;
    return s;
  }
};

}  // namespace

TEST(ObjOpsTest, ValidityOwnerCloseDrop) {
  OpsEnv env;
  env.def_row("SYS_TRIGGERS", "TRIG_ID", kRegTR, 5);
  env.def_row("SYS_INDEXES", "INDEX_ID", 0x100510, 0);
  env.def_row("SYS_TABLES", "TABLE_ID", kRegT1, 5);
  set_obj_valid(kObjDb, OBJT_TRIGGER, kRegTR, false);
  EXPECT_FALSE(ObjEnv::valid("SYS_TRIGGERS", "TRIG_ID", kRegTR));
  set_obj_valid(kObjDb, OBJT_INDEX, 0x100510, false);
  EXPECT_TRUE(ObjEnv::valid("SYS_INDEXES", "INDEX_ID", 0x100510)) << "indexes go through their own row";

  ZMDBObj *dom = env.cache_head(kRegDom, kObjSch, "kRegDom", OBJT_DOMAIN);
  chg_obj_owner(kObjDb, kRegDom, 77);
  EXPECT_EQ(get_obj_info(kObjDb, kRegDom).user_id, 77u);
  EXPECT_EQ(dom->user_id, 77);
  cache_remove_obj(kObjDb, kRegDom);
  chg_obj_owner(kObjDb, kRegT1, 78);
  int owner = 0;
  ObjEnv::rows("SYS_TABLES", "TABLE_ID", kRegT1, [&](CScan *cs) { owner = get_field_i4(cs, "USER_ID"); });
  EXPECT_EQ(owner, 78);
  EXPECT_EQ(get_obj_info(kObjDb, kRegT1).user_id, 78u);

  // Closing the database's objects leaves its tables open.
  env.cache_head(kRegT1, kObjSch, "kRegT1", OBJ_TYPE_TABLE);
  env.cache_head(kRegV1, kObjSch2, "kRegV1", OBJT_VIEW);
  env.cache_head(kRegD1, kObjSch, "kRegD1", OBJT_PROC);
  close_other_objs(kObjDb);
  EXPECT_NE(cache_get_obj(kObjDb, kRegT1), nullptr);
  EXPECT_EQ(cache_get_obj(kObjDb, kRegV1), nullptr);
  EXPECT_EQ(cache_get_obj(kObjDb, kRegD1), nullptr);
  EXPECT_EQ(op_calls(), (std::vector<std::string>{"close 2", "close 3"}));
  cache_remove_obj(kObjDb, kRegT1);

  op_calls().clear();
  drop_obj(kObjDb, 0x100999);  // nothing known
  drop_obj(kObjDb, kRegDom);       // no definition row: left alone
  drop_obj(kObjDb, kRegV1);
  EXPECT_EQ(op_calls(), (std::vector<std::string>{"drop kRegV1"}));
  EXPECT_EQ(err_of([] { drop_obj(kObjDb, kRegTR); }), ERR_NO_SUPPORT) << "a kind whose drop is not built";

  env.cache_head(kRegV1, kObjSch2, "kRegV1", OBJT_VIEW);
  UndoOpenObj u{kObjDb, kRegV1};
  undo_open_obj(&u);
  EXPECT_EQ(cache_get_obj(kObjDb, kRegV1), nullptr);
  undo_open_obj(&u);  // nothing cached: nothing to do
}

TEST(ObjOpsTest, Sweeps_RefuseFirstThenDropOrGiveAway) {
  OpsEnv env;
  set_obj_dropper(OBJT_TRIGGER, [](int, const ObjInfo &oi) { op_calls().push_back("drop " + std::string(oi.obj_name)); });
  OpsEnv::in_use() = {kRegTR};
  EXPECT_EQ(err_of([] { drop_schema_objs(kObjDb, kObjSch); }), 1114);
  EXPECT_TRUE(op_calls().empty()) << "nothing dropped before the refusal";
  OpsEnv::in_use().clear();
  drop_schema_objs(kObjDb, kObjSch);
  std::set<std::string> dropped(op_calls().begin(), op_calls().end());
  EXPECT_EQ(dropped, (std::set<std::string>{"drop kRegT1", "drop kRegD1", "drop kRegTR"})) << "the domain is left alone";
  set_obj_dropper(OBJT_TRIGGER, nullptr);

  ZMDBObj *v = env.cache_head(kRegV1, kObjSch2, "kRegV1", OBJT_VIEW);
  on_chg_schema_objs_owner(kObjDb, kObjSch, 90);  // caches nothing of S1
  EXPECT_EQ(v->user_id, 0);
  on_chg_schema_objs_owner(kObjDb, kObjSch2, 91);
  EXPECT_EQ(v->user_id, 91);
  cache_remove_obj(kObjDb, kRegV1);
  chg_schema_objs_owner(kObjDb, kObjSch2, 92);
  EXPECT_EQ(get_obj_info(kObjDb, kRegV1).user_id, 92u);
  chg_user_objs_owner(kObjDb, 92, 93);
  EXPECT_EQ(get_obj_info(kObjDb, kRegV1).user_id, 93u);
  drop_user_objs(kObjDb, 12345);  // owns nothing
}

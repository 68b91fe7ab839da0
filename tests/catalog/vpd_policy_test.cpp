// Row-level policies: the function-name split and statement-kind flags,
// the SYS_VPD_POLICIES row written and read back into a table's chain,
// closing one policy of two, and deleting rows with their SYS_OBJECTS rows
// (recorded through the door).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "catalog/auth/vpd_policy.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/table/table.h"
#include "tests/catalog/sys_rows_env.h"

using namespace sys_rows_test;

namespace {

// The fixture tests write policies with reg_vpd_policy and read them back in two ways: opened one
// by one into the chain of a Table, or loaded as a free-standing list whose nodes the caller must
// free. Calls that would touch the object rows go to hooks that append short text entries to a
// static log, and the tests compare that log. The name split and the kind flags are plain
// functions, checked without any store.
constexpr int VPD_DB = 5;
constexpr int32_t TAB_ID = 9001;

TEST(VpdPolicyTest, FuncNameSplit) {
  VpdFuncName a = vpd_split_func("PKG.F");
  EXPECT_TRUE(a.has_package);
  EXPECT_STREQ(a.package, "PKG");
  EXPECT_STREQ(a.function, "F");
  VpdFuncName b = vpd_split_func("F");
  EXPECT_FALSE(b.has_package);
  EXPECT_STREQ(b.function, "F");
  try {
    vpd_split_func("A.B.C");
    // FAIL returns from the test, so clear_error below runs only after the expected exception.
    FAIL() << "two dots";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 279);
  }
  clear_error();
}

TEST(VpdPolicyTest, KindFlags_CaseSensitiveSubstrings) {
  // The word may sit anywhere in the text: "REINDEX" contains "INDEX" and so counts as YES. Lower
  // case does not match, and empty text matches none of the words.
  struct Case {
    const char *kinds, *word, *want;
  } cases[] = {
      {"SELECT,INSERT", "SELECT", "YES"}, {"select", "SELECT", "NO"},  {"XSELECTY", "SELECT", "YES"},
      {"REINDEX", "INDEX", "YES"},        {"UPDATE", "DELETE", "NO"},  {"", "INSERT", "NO"},
  };
  for (const Case &c : cases) EXPECT_STREQ(vpd_kind_flag(c.kinds, c.word), c.want) << c.kinds << "/" << c.word;
}

class VpdRowsTest : public ::testing::Test {
 protected:
  VpdRowsTest() : env_({SYSTAB_VPD_POLICIES}, 680) {
    // The log is static and outlives the fixture object, so entries of the previous test have to
    // be dropped here.
    objs().clear();
    VpdIf v{};
    // An entry reads +id/schema/owner/kind, for example "+700/101/101/30"; a delete is logged as
    // "-700".
    v.reg_obj_info = [](int, int32_t schema, int32_t owner, int32_t id, const char *, int kind, bool) {
      objs().push_back("+" + std::to_string(id) + "/" + std::to_string(schema) + "/" + std::to_string(owner) + "/" +
                       std::to_string(kind));
    };
    v.delete_obj_info = [](int, int32_t id) { objs().push_back("-" + std::to_string(id)); };
    set_vpd_if(v);
    tab_.obj_id = TAB_ID;
    tab_.db_id = VPD_DB;
    tab_.obj_type = 5;
  }
  ~VpdRowsTest() override {
    // The chain is closed in the destructor's body, while the table and the stores are still
    // alive, and the global hooks are reset after it.
    close_table_vpd_policies(&tab_);
    reset_vpd_if();
  }
  // A function-local static can be reached from the hooks, which capture nothing and so have no
  // fixture pointer.
  static std::vector<std::string> &objs() {
    static std::vector<std::string> o;
    return o;
  }
  // Lists the names in link order, so a test checks the order of the chain as well as its
  // contents.
  std::vector<std::string> chain() {
    std::vector<std::string> out;
    for (auto *p = (VpdPolicy *)tab_.vpd_policies; p; p = p->next) out.push_back(p->name);
    return out;
  }
  SysRowsEnv env_;
  Table tab_{};
};

TEST_F(VpdRowsTest, RowWrittenAndLoaded) {
  reg_vpd_policy(VPD_DB, 101, 700, "P1", "S", TAB_ID, "T", "FS", "PKG.F", "SELECT,DELETE,INDEX", true, true);
  // P2 has no statement kinds and is disabled, so the checks on the second node show how null
  // input reads back.
  reg_vpd_policy(VPD_DB, 101, 701, "P2", nullptr, TAB_ID, "T", "FS", "G", nullptr, false, false);
  EXPECT_EQ(objs(), (std::vector<std::string>{"+700/101/101/30", "+701/101/101/30"}));
  open_vpd_policy(&tab_, 700);
  open_vpd_policy(&tab_, 701);
  open_vpd_policy(&tab_, 799);  // no row: nothing
  ASSERT_EQ(chain(), (std::vector<std::string>{"P1", "P2"}));
  auto *p = (VpdPolicy *)tab_.vpd_policies;
  EXPECT_EQ(p->obj_type, OBJ_KIND_VPD);
  EXPECT_STREQ(p->package, "PKG");
  EXPECT_STREQ(p->function, "F");
  EXPECT_STREQ(p->pf_owner, "FS");
  EXPECT_EQ(p->enabled, 1);
  // "SELECT,DELETE,INDEX" gives 1, 0, 0, 1, 1 in the order select, insert, update, delete, index.
  EXPECT_EQ((std::vector<int>{p->on_select, p->on_insert, p->on_update, p->on_delete, p->on_index}),
            (std::vector<int>{1, 0, 0, 1, 1}));
  VpdPolicy *q = p->next;
  EXPECT_EQ(q->package, nullptr);
  EXPECT_EQ(q->enabled, 0);
  EXPECT_EQ(q->on_select, 0) << "no statement kinds: NULL columns";

  VpdPolicy *loaded = load_obj_vpd_policies(VPD_DB, TAB_ID);
  int n = 0;
  for (VpdPolicy *l = loaded; l; n++) {
    // The link is saved before the node is freed, since it can't be read afterwards.
    VpdPolicy *next = l->next;
    free_vpd_policy(l);
    l = next;
  }
  EXPECT_EQ(n, 2);
  EXPECT_EQ(load_obj_vpd_policies(VPD_DB, TAB_ID + 1), nullptr);

  close_vpd_policy(&tab_, 700);
  EXPECT_EQ(chain(), (std::vector<std::string>{"P2"})) << "exactly the closed one goes";
  // Closing a policy that is no longer in the chain must leave P2 alone.
  close_vpd_policy(&tab_, 700);
  EXPECT_EQ(chain(), (std::vector<std::string>{"P2"}));
}

TEST_F(VpdRowsTest, DropByIdAndDeleteAll) {
  reg_vpd_policy(VPD_DB, 101, 700, "P1", "S", TAB_ID, "T", "FS", "F", "SELECT", true, true);
  reg_vpd_policy(VPD_DB, 101, 701, "P2", "S", TAB_ID, "T", "FS", "F", "SELECT", true, true);
  reg_vpd_policy(VPD_DB, 101, 702, "P3", "S", TAB_ID + 1, "T2", "FS", "F", "SELECT", true, true);
  // Drops the three "+" entries of the registrations so that the log below holds deletes only.
  objs().clear();
  drop_vpd_policy_by_id(VPD_DB, 700, 0);
  EXPECT_EQ(objs(), (std::vector<std::string>{"-700"}));
  drop_vpd_policy_by_id(VPD_DB, 700, 0);
  EXPECT_EQ(objs().size(), 1u) << "no row: nothing";
  delete_vpd_policies(VPD_DB, TAB_ID);
  // 700 is not logged again because its row is gone, and 702 is missing because it belongs to the
  // next table id.
  EXPECT_EQ(objs(), (std::vector<std::string>{"-700", "-701"}));
  EXPECT_EQ(load_obj_vpd_policies(VPD_DB, TAB_ID), nullptr);
  VpdPolicy *other = load_obj_vpd_policies(VPD_DB, TAB_ID + 1);
  // Fatal, because the name is read through the pointer on the next line.
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(other->name, "P3");
  free_vpd_policy(other);
}

}  // namespace

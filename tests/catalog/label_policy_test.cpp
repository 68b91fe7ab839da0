// Security-label policies over real policy, user and table stores: label
// texts, category ids, the catalog errors, user bindings and what a
// binding pins; the doors to sessions and the modify log are recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/label_policy.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/sysdb/cata_rows.h"
#include "tests/catalog/err_cleared.h"
#include "tests/catalog/sys_rows_env.h"

using namespace sys_rows_test;

namespace {

constexpr int LBL_DB = 5;

struct Pushed {
  int32_t user;
  uint64_t label;
};
// The recording callback captures nothing, so the list lives outside the fixture. It outlasts a
// single test, which is why the constructor clears it.
std::vector<Pushed> &pushed() {
  static std::vector<Pushed> p;
  return p;
}

class LabelPolicyTest : public ::testing::Test {
 protected:
  LabelPolicyTest()
      : env_({SYSTAB_DATABASES, SYSTAB_USERS, SYSTAB_ROLE_MEMBERS, SYSTAB_ACLS, SYSTAB_TABLES, SYSTAB_POLICIES,
              SYSTAB_LEVELS, SYSTAB_CATEGORIES},
             660) {
    install_cata_rows();
    EXPECT_TRUE(init_auth_mgr(32, 32, 32, 32));
    Table *d = env_.table(SYSTAB_DATABASES);
    sys_rows_test::Rec r(d);
    set_field_i4(&r.rec, d, "DB_ID", LBL_DB);
    set_field_str(&r.rec, d, "DB_NAME", "D5");
    set_field_i4(&r.rec, d, "MAX_OBJ_ID", 0x100000);
    // Matches the highest user id inserted below.
    set_field_i4(&r.rec, d, "MAX_USER_ID", 102);
    env_.insert(d, &r.rec);
    add_user(101, "U1");
    add_user(102, "U2");
    // The tests change the thread's user, so the destructor puts this value back for whatever runs
    // next on the thread.
    saved_user_ = curr_thd->user_id;
    curr_thd->user_id = -1;  // the DDL executor's internal session
    pushed().clear();
    PolicyIf pif{};
    // Label pushes are recorded for the tests to read, while the drop messages to the modify log
    // are swallowed.
    pif.set_dbcs_policy = [](int, int32_t user, uint64_t label) { pushed().push_back({user, label}); };
    pif.modi_send_drop = [](int, int32_t, int, int32_t, const char *) {};
    set_policy_if(pif);
  }
  // The body runs before env_ is destroyed, so the doors are emptied while the stores still exist.
  ~LabelPolicyTest() override {
    reset_policy_if();
    curr_thd->user_id = saved_user_;
  }
  void add_user(int32_t id, const char *name) {
    Table *t = env_.table(SYSTAB_USERS);
    sys_rows_test::Rec r(t);
    set_field_i4(&r.rec, t, "DB_ID", LBL_DB);
    set_field_i4(&r.rec, t, "USER_ID", id);
    set_field_str(&r.rec, t, "USER_NAME", name);
    set_field_bool(&r.rec, t, "IS_ROLE", 0);
    set_field_bool(&r.rec, t, "LOCKED", 0);
    set_field_bool(&r.rec, t, "EXPIRED", 0);
    set_field_i8(&r.rec, t, "START_TIME", 0);
    set_field_i8(&r.rec, t, "UNTIL_TIME", INT64_MAX / 2);
    // Three zeros mean a user without a binding, the same state drop_user_policy() must leave
    // behind.
    set_field_i4(&r.rec, t, "XLS_PID", 0);
    set_field_i4(&r.rec, t, "XLS_LID", 0);
    set_field_i8(&r.rec, t, "XLS_CIDS", 0);
    env_.insert(t, &r.rec);
  }
  // (XLS_PID, XLS_LID, XLS_CIDS) of a user's row.
  std::vector<int64_t> user_label(int32_t id) {
    ZMVar k{};
    var_set_scalar<int32_t>(&k, id);
    CScan cs(LBL_DB, env_.table(SYSTAB_USERS), "USER_ID", &k, false);
    // A missing row gives an empty vector, which cannot be mistaken for the three zeros of an
    // unbound user.
    if (!cs.begin() || !cs.next()) return {};
    return {get_field_i4(&cs, "XLS_PID"), get_field_i4(&cs, "XLS_LID"), get_field_i8(&cs, "XLS_CIDS")};
  }
  uint64_t label(int32_t pid, const char *text) {
    // str_to_label() gets a writable buffer, which a string literal is not.
    std::string copy(text);
    return str_to_label(LBL_DB, pid, copy.data());
  }
  // Policy P with levels L (3) and Z (0), categories C1 (0), X1-X4, C2 (5).
  int32_t make_p() {
    int32_t pid = create_policy(LBL_DB, "P");
    add_policy_level(LBL_DB, "P", "L", 3);
    add_policy_level(LBL_DB, "P", "Z", 0);
    // Ids are dealt from 0 in the order of adding, so the four X names push C2 to id 5. C1 with C2
    // is then the mask 1 + 32 = 0x21.
    for (const char *c : {"C1", "X1", "X2", "X3", "X4", "C2"}) add_policy_category(LBL_DB, "P", c);
    return pid;
  }

  SysRowsEnv env_;
  int32_t saved_user_;
};

TEST_F(LabelPolicyTest, StrToLabel_Texts) {
  int32_t pid = make_p();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(get_cate_id(LBL_DB, pid, "C2"), 5);
  struct Case {
    const char *text;
    // The level id sits from bit 48 up and category i is bit i below it: L:C1,C2 is 3 << 48 with
    // bits 0 and 5 set.
    uint64_t want;
    int err;
  } cases[] = {
      {"L:C1,C2", (3ull << 48) | 0x21, 0},
      {"C2", 0x20, 0},
      {"L:", 3ull << 48, 0},
      {"C1,", 0x1, 0},            // an empty last piece is ignored
      {"", 0, 0},
      {"Z:C1", 0, 299},           // a level of id 0 is no label level
      {"Q:C1", 0, 299},
      {"C1,,C2", 0, 301},         // an empty piece in the middle is a name
      {",C1", 0, 301},
      {"C9", 0, 301},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t got = 0;
    int err = err_cleared([&] { got = label(pid, c.text); });
    EXPECT_EQ(err, c.err);
    // A failed call leaves got at 0, which says nothing, so the value is compared for good texts
    // alone.
    if (!c.err) {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST_F(LabelPolicyTest, Categories_FortyEightThenReuseOfDroppedId) {
  create_policy(LBL_DB, "P");
  // Ids 0 to 47 fill exactly the bits below the level in a label, so the next category has no bit
  // left and raises 306.
  for (int i = 0; i < LABEL_MAX_CATEGORIES; i++)
    ASSERT_EQ(add_policy_category(LBL_DB, "P", ("K" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(err_cleared([] { add_policy_category(LBL_DB, "P", "K48"); }), 306);
  drop_policy_category(LBL_DB, "P", "K5");
  // With the other 47 ids still taken, the new name has to get the freed 5.
  EXPECT_EQ(add_policy_category(LBL_DB, "P", "NEW"), 5);
}

TEST_F(LabelPolicyTest, Catalog_Errors) {
  make_p();
  create_policy(LBL_DB, "P2");
  struct Case {
    const char *what;
    std::function<void()> f;
    int err;
  } cases[] = {
      {"create taken", [] { create_policy(LBL_DB, "P"); }, 296},
      {"rename onto taken", [] { rename_policy(LBL_DB, "P2", "P"); }, 296},
      {"rename missing", [] { rename_policy(LBL_DB, "NOPE", "Q"); }, 297},
      {"level of missing policy", [] { add_policy_level(LBL_DB, "NOPE", "L", 1); }, 297},
      {"level name taken", [] { add_policy_level(LBL_DB, "P", "L", 9); }, 298},
      {"level id taken", [] { add_policy_level(LBL_DB, "P", "L9", 3); }, 863},
      {"rename missing level", [] { rename_level(LBL_DB, "P", "NOPE", "M"); }, 299},
      {"rename level onto taken", [] { rename_level(LBL_DB, "P", "Z", "L"); }, 298},
      {"drop missing level", [] { drop_policy_level(LBL_DB, "P", "NOPE"); }, 299},
      {"category name taken", [] { add_policy_category(LBL_DB, "P", "C1"); }, 300},
      {"rename missing category", [] { rename_category(LBL_DB, "P", "NOPE", "K"); }, 301},
      {"rename category onto taken", [] { rename_category(LBL_DB, "P", "C1", "C2"); }, 300},
      {"drop missing category", [] { drop_policy_category(LBL_DB, "P", "NOPE"); }, 301},
      {"drop missing policy", [] { drop_policy(LBL_DB, "NOPE"); }, 297},
  };
  // The cases share one catalog and run in order, so a refused call must change nothing that a
  // later one relies on. The two "taken" level cases keep one half free: L comes with the unused
  // id 9, and the unused name L9 with id 3.
  for (const Case &c : cases) EXPECT_EQ(err_cleared(c.f), c.err) << c.what;
  // P2 is still there under its old name, since the refused rename above did not touch it.
  rename_policy(LBL_DB, "P2", "P3");
  EXPECT_TRUE(check_exist_policy(LBL_DB, "P3"));
  EXPECT_FALSE(check_exist_policy(LBL_DB, "P2"));
}

TEST_F(LabelPolicyTest, UserBinding_KeepsWhatIsNotNamedAndPinsThePolicy) {
  int32_t pid = make_p();
  const char *cats[] = {"C1", "C2"};
  set_user_policy(LBL_DB, "U1", "P", "L", cats, 2);
  EXPECT_EQ(user_label(101), (std::vector<int64_t>{pid, 3, 0x21}));
  ASSERT_FALSE(pushed().empty());
  EXPECT_EQ(pushed().back().user, 101);
  EXPECT_EQ(pushed().back().label, (3ull << 48) | 0x21);
  // A null list with count -1 means the categories are not named, so 0x21 stays while the level
  // drops to 0.
  set_user_policy(LBL_DB, "U1", "P", "Z", nullptr, -1);  // ALTER LEVEL: level 0 is fine here
  EXPECT_EQ(user_label(101), (std::vector<int64_t>{pid, 0, 0x21}));
  const char *one[] = {"X1"};
  // The named list replaces the old one instead of adding to it: X1 has id 1, so 0x21 becomes 0x2.
  set_user_policy(LBL_DB, "U1", "P", nullptr, one, 1);   // ALTER CATEGORY keeps the level
  EXPECT_EQ(user_label(101), (std::vector<int64_t>{pid, 0, 0x2}));
  const char *bad[] = {"NOPE"};
  // An unknown category raises 351 here, but 301 when it stands in a label text.
  EXPECT_EQ(err_cleared([&] { set_user_policy(LBL_DB, "U1", "P", nullptr, bad, 1); }), 351);
  EXPECT_EQ(err_cleared([] { set_user_policy(LBL_DB, "NOBODY", "P", "L", nullptr, -1); }), 158);
  EXPECT_EQ(err_cleared([] { set_user_policy(LBL_DB, "U1", "NOPE", "L", nullptr, -1); }), 297);
  EXPECT_EQ(err_cleared([] { set_user_policy(LBL_DB, "U1", "P", "NOPE", nullptr, -1); }), 299);

  EXPECT_TRUE(policy_in_use(LBL_DB, pid));
  EXPECT_EQ(err_cleared([] { drop_policy(LBL_DB, "P"); }), 302);
  // U1 now holds level Z and category X1, not L or C1. Both drops are refused all the same,
  // because one bound user pins the whole policy.
  EXPECT_EQ(err_cleared([] { drop_policy_level(LBL_DB, "P", "L"); }), 302);
  EXPECT_EQ(err_cleared([] { drop_policy_category(LBL_DB, "P", "C1"); }), 314);
  add_policy_category(LBL_DB, "P", "LATE");  // adding stays possible
  create_policy(LBL_DB, "OTHER");
  // Both names exist, but U1 is bound to P and not to OTHER; U2 in the next line has no binding at
  // all.
  EXPECT_EQ(err_cleared([] { drop_user_policy(LBL_DB, "U1", "OTHER"); }), 1156);
  EXPECT_EQ(err_cleared([] { drop_user_policy(LBL_DB, "U2", "P"); }), 1156);
  drop_user_policy(LBL_DB, "U1", "P");
  EXPECT_EQ(user_label(101), (std::vector<int64_t>{0, 0, 0}));
  // Unbinding also reaches the sessions, as a push of label 0.
  EXPECT_EQ(pushed().back().label, 0u);
  EXPECT_FALSE(policy_in_use(LBL_DB, pid));
  drop_policy(LBL_DB, "P");
  EXPECT_FALSE(check_exist_policy(LBL_DB, "P"));
  // The old pid is used on purpose: the policy name is gone, so leftover rows could be found just
  // by the id.
  EXPECT_EQ(get_level_id(LBL_DB, pid, "L"), -1) << "levels go with the policy";
  EXPECT_EQ(get_cate_id(LBL_DB, pid, "C1"), -1);
}

TEST_F(LabelPolicyTest, DropPolicy_NeedsThePolicyRight) {
  make_p();
  // The switch comes after make_p(), which needs the internal session's rights; U1 was granted
  // nothing.
  curr_thd->user_id = 101;
  EXPECT_EQ(err_cleared([] { drop_policy(LBL_DB, "P"); }), 168);
  EXPECT_TRUE(check_exist_policy(LBL_DB, "P"));
}

TEST_F(LabelPolicyTest, Doors_UnfilledRaise245) {
  make_p();
  // Policy, level and user are all in place, so the error can come from the emptied door and not
  // from a failed lookup.
  reset_policy_if();
  EXPECT_EQ(err_cleared([] { set_user_policy(LBL_DB, "U1", "P", "L", nullptr, -1); }), ERR_NO_SUPPORT);
}

}  // namespace

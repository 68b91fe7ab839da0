// The connection-policy statement: its checks in order (addresses, names,
// right, database, SYSTEM-only forms, other nodes) and what each accepted
// form leaves in the rules and in trust.ini.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <functional>

#include "base/err.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "net/conn_policy.h"
#include "net/login_if.h"
#include "net/trust.h"
#include "net_env.h"
#include "sql/nodes/nodes.h"

namespace {

constexpr int SYS_DB = 1, DB1 = 5, DB2 = 6;
// SetUp grants rights to the first two only. NOBODY stays without a grant, which is what the "no
// right" case needs to get 168.
constexpr int32_t SYS_ADMIN = 50, DB1_ADMIN = 60, NOBODY = 70;

// Names match without regard to case. On a miss the function returns false and leaves `out`
// untouched.
bool fake_db(const char *name, LoginDb *out) {
  struct {
    const char *name;
    int id;
  } dbs[] = {{"SYSTEM", SYS_DB}, {"DB1", DB1}, {"DB2", DB2}};
  for (auto &d : dbs)
    if (strcasecmp(d.name, name) == 0) {
      *out = LoginDb{d.id, true, nullptr};
      return true;
    }
  return false;
}

// Only the database lookup is filled in; a call through one of the null entries would crash the
// test.
const LoginIf policy_login_if = {fake_db, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Gives the number left in curr_thd->err_no, not one read from the exception, and 0 when nothing
// was thrown.
int raised(const std::function<void()> &fn) {
  try {
    fn();
  } catch (ZMEx &) {
    return curr_thd->err_no;
  }
  return 0;
}

class ConnPolicyTest : public testing::Test {
 protected:
  void SetUp() override {
    ensure_net();
    ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
    cache_add_auth(SYS_DB, SYS_ADMIN, 0, AK_ALL, AUTH_ALL_DB);
    cache_add_auth(DB1, DB1_ADMIN, 0, AK_ALL, AUTH_ALL_DB);
    set_login_if(&policy_login_if);
    // The starting rule, which rules() shows as "+everydb/everyone@anywhere ". Both tests count on
    // it being there.
    write_file(path_, " trust everydb everyone from anywhere\r\n");
    std::string why;
    ASSERT_TRUE(load_trust_file(path_, &why)) << why;
    as(SYS_DB, SYS_ADMIN);
  }
  void TearDown() override { set_login_if(nullptr); }
  void as(int db, int32_t user) {
    thd_->db_id = db;
    thd_->user_id = user;
  }
  // action 1 add / 2 drop; mode 1 trust, 2 untrust, 3 both.
  static ConnectPolicyStmt stmt(int action, int mode, const char *db, const char *login, const char *from,
                                const char *to = nullptr, bool drop_all = false, int node = 0) {
    ConnectPolicyStmt s;
    // Clears the fields not set below too, so the statement carries no stray stack bytes.
    memset((void *)&s, 0, sizeof s);
    s.action = action;
    s.mode = mode;
    // The strings are borrowed, not copied, so they must outlive the statement; the callers pass
    // literals or null.
    s.db_name = (char *)db;
    s.login = (char *)login;
    s.ip_from = (char *)from;
    s.ip_to = (char *)to;
    s.drop_all = drop_all;
    s.node_id = node;
    return s;
  }
  // One entry per row in trust_rows() order, "-" for untrust and "+" for trust. Each entry ends in
  // a space, so expected strings do too.
  std::string rules() {
    std::string out;
    for (const TrustRow &r : trust_rows())
      out += std::string(r.black ? "-" : "+") + r.rule.database + "/" + r.rule.user + "@" +
             trust_range_text(r.rule) + " ";
    return out;
  }
  // Must stay declared before path_, whose initialiser uses it: members are built in declaration
  // order.
  TempDir dir_{false};
  ThdScope thd_;
  std::string path_ = dir_ / "trust.ini";
};

TEST_F(ConnPolicyTest, Refusals_InOrder) {
  struct Case {
    const char *what;
    int db;
    int32_t user;
    ConnectPolicyStmt st;
    int err;
  } cases[] = {
      {"bad address", SYS_DB, SYS_ADMIN, stmt(1, 1, "DB1", "U", "10.0.0.256"), 1039},
      {"high below low", SYS_DB, SYS_ADMIN, stmt(1, 1, "DB1", "U", "10.0.0.9", "10.0.0.1"), 1039},
      {"empty user", SYS_DB, SYS_ADMIN, stmt(1, 1, "DB1", "", "10.0.0.1"), 1039},
      {"empty database", SYS_DB, SYS_ADMIN, stmt(1, 1, "", "U", "10.0.0.1"), 1039},
      {"a name the file cannot hold", SYS_DB, SYS_ADMIN, stmt(1, 1, "DB1", "a b", "10.0.0.1"), 1039},
      {"no right", SYS_DB, NOBODY, stmt(1, 1, "DB1", "U", "10.0.0.1"), 168},
      {"unknown database", SYS_DB, SYS_ADMIN, stmt(1, 1, "NODB", "U", "10.0.0.1"), 181},
      {"another database from outside SYSTEM", DB1, DB1_ADMIN, stmt(1, 1, "DB2", "U", "10.0.0.1"), 168},
      {"every database from outside SYSTEM", DB1, DB1_ADMIN, stmt(1, 1, "everydb", "U", "anywhere"), 188},
      {"drop all from outside SYSTEM", DB1, DB1_ADMIN, stmt(2, 3, nullptr, nullptr, nullptr, nullptr, true), 188},
      {"a node not in service", SYS_DB, SYS_ADMIN, stmt(1, 1, "DB1", "U", "10.0.0.1", nullptr, false, 7), 1125},
  };
  std::string before = read_file(path_);
  for (Case &c : cases) {
    as(c.db, c.user);
    EXPECT_EQ(raised([&] { ddl_alter_connect_policy(&c.st); }), c.err) << c.what;
  }
  // Checked once after the loop: a refusal that had still changed the rules or the file would show
  // here.
  EXPECT_EQ(rules(), "+everydb/everyone@anywhere ");
  EXPECT_EQ(read_file(path_), before);
}

// The steps build on one another, so their order matters: each expectation counts on the rules
// left by the runs before it.
TEST_F(ConnPolicyTest, AcceptedForms) {
  auto run = [&](ConnectPolicyStmt st) { ddl_alter_connect_policy(&st); };
  run(stmt(1, 2, "DB1", "U1", "10.0.0.1", "10.0.0.9"));
  run(stmt(1, 1, "DB1", "U2", "10.0.0.5"));
  // The untrust rule is listed ahead of the trust rule loaded before it, while the new trust rule
  // comes after that one.
  EXPECT_EQ(rules(), "-DB1/U1@10.0.0.1-10.0.0.9 +everydb/everyone@anywhere +DB1/U2@10.0.0.5 ");
  EXPECT_NE(read_file(path_).find(" untrust DB1 U1 from 10.0.0.1 to 10.0.0.9\r\n"), std::string::npos);
  EXPECT_FALSE(check_trust("DB1", "U1", 0x0A000003u));
  // A DB1 administrator in DB1 manages DB1's rules.
  as(DB1, DB1_ADMIN);
  run(stmt(2, 2, "DB1", "U1", "10.0.0.1", "10.0.0.9"));
  // With the untrust rule gone, the everydb rule admits the same address again.
  EXPECT_TRUE(check_trust("DB1", "U1", 0x0A000003u));
  // Naming DB1 keeps this drop-all within the administrator's right; the form without a database
  // is refused with 188 above. U2's rule goes and the everydb rule stays.
  run(stmt(2, 1, "DB1", nullptr, nullptr, nullptr, true));   // every DB1 trust rule
  EXPECT_EQ(rules(), "+everydb/everyone@anywhere ");
  as(SYS_DB, SYS_ADMIN);
  // From SYSTEM with no database named, mode 3 clears both kinds, the everydb rule included.
  run(stmt(2, 3, nullptr, nullptr, nullptr, nullptr, true));
  EXPECT_EQ(rules(), "");
  EXPECT_EQ(read_file(path_),
            "#Trusted db user ip setup:\r\n"
            "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n");
}

}  // namespace

// Trust rules: the file's forms and errors, the decision order, adds and
// drops with their rewrite of trust.ini, and the names the file cannot hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/err.h"
#include "net/trust.h"
#include "net_env.h"

namespace {

constexpr uint32_t ip4(int a, int b, int c, int d) { return (uint32_t)(a << 24 | b << 16 | c << 8 | d); }

const char HEAD[] =
    "#Trusted db user ip setup:\r\n"
    "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n";

class TrustTest : public testing::Test {
 protected:
  void SetUp() override { ensure_net(); }
  bool load(const std::string &text, std::string *why = nullptr) {
    if (!text.empty()) write_file(path_, text);
    std::string w;
    bool ok = load_trust_file(path_, &w);
    if (why) *why = w;
    return ok;
  }
  TempDir dir_{false};
  ThdScope thd_;
  std::string path_ = dir_ / "trust.ini";
};

TEST_F(TrustTest, DefaultFile_EveryoneAndBuiltIn) {
  ASSERT_TRUE(load(""));
  EXPECT_EQ(read_file(path_), std::string(HEAD) + "  trust everydb everyone from anywhere\r\n");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_TRUE(check_trust("DB1", "u", ip4(10, 1, 2, 3)));
  // Dropping the single rule leaves only SYSDBA into SYSTEM from 127.0.0.1.
  alter_conn_policy(0, 0, "everyone", "everydb", 2, 1, false);
  EXPECT_FALSE(check_trust("DB1", "u", ip4(127, 0, 0, 1)));
  EXPECT_FALSE(check_trust("SYSTEM", "SYSDBA", ip4(10, 0, 0, 1)));
  EXPECT_TRUE(check_trust("system", "sysdba", ip4(127, 0, 0, 1)));
  EXPECT_EQ(read_file(path_), HEAD);
}

TEST_F(TrustTest, FileForms) {
  struct Case {
    const char *id;
    const char *text;
    const char *why;      // "" accepted
    int rules;
  } cases[] = {
      {"user-only", "trust SYSDBA from 192.168.1.10\n", "", 1},
      {"untrust-no-from", "untrust SYSDBA from 192.168.1.10\n", "", 0},
      {"quotes-split", "trust 'DB1' \"u\" from anywhere\n# comment\n", "", 1},
      {"range", "untrust DB1 u from 10.0.0.1 to 10.0.0.9\r\n", "", 1},
      {"three-words", "trust DB1 u\n", "trust.ini format error.", 0},
      {"from-no-addr", "trust DB1 u from\n", "trust.ini format error.", 0},
      {"bad-first", "allow DB1 u from anywhere\n", "trust.ini format error.", 0},
      {"high-below-low", "trust DB1 u from 10.0.0.9 to 10.0.0.1\n", "trust.ini ip addr format error.", 0},
      {"octet-256", "trust DB1 u from 10.0.0.256\n", "trust.ini ip addr format error.", 0},
  };
  for (const Case &c : cases) {
    std::string why;
    bool ok = load(c.text, &why);
    EXPECT_EQ(ok, !*c.why) << c.id;
    EXPECT_EQ(why, c.why) << c.id;
    if (ok) {
      EXPECT_EQ((int)trust_rows().size(), c.rules) << c.id;
    }
  }
  ASSERT_TRUE(load("trust SYSDBA from 192.168.1.10\n"));
  std::vector<TrustRow> rows = trust_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rule.database, "everydb");
}

// An existing file that cannot be read refuses the start instead of
// falling back to everyone from anywhere.
TEST_F(TrustTest, UnreadableFile_Refused) {
  if (geteuid() == 0) {
    // root reads any file: a directory in its place cannot be read either.
    mkdir(path_.c_str(), 0700);
  } else {
    write_file(path_, "trust everydb everyone from anywhere\n");
    chmod(path_.c_str(), 0);
  }
  std::string why;
  EXPECT_FALSE(load("", &why));
  EXPECT_FALSE(why.empty());
}

TEST_F(TrustTest, Decision_BlackBeforeWhite) {
  ASSERT_TRUE(load("trust everydb everyone from anywhere\nuntrust DB1 u from 10.0.0.5\n"));
  EXPECT_FALSE(check_trust("db1", "U", ip4(10, 0, 0, 5)));
  EXPECT_TRUE(check_trust("DB1", "u", ip4(10, 0, 0, 6)));
  EXPECT_TRUE(check_trust("DB2", "u", ip4(10, 0, 0, 5)));
}

TEST_F(TrustTest, Add_DuplicatesAndWidening) {
  ASSERT_TRUE(load("#\n"));
  alter_conn_policy(ip4(10, 0, 0, 0), ip4(10, 0, 0, 255), "u", "DB1", 1, 1, false);
  alter_conn_policy(ip4(10, 0, 0, 5), ip4(10, 0, 0, 5), "u", "DB1", 1, 1, false);   // inside: no change
  EXPECT_EQ(trust_rows().size(), 1u);
  alter_conn_policy(ip4(10, 0, 1, 5), ip4(10, 0, 1, 5), "v", "DB1", 1, 1, false);
  alter_conn_policy(ip4(10, 0, 1, 0), ip4(10, 0, 1, 9), "v", "DB1", 1, 1, false);   // wider: replaces
  alter_conn_policy(ip4(10, 0, 0, 1), ip4(10, 0, 0, 1), "u", "DB1", 1, 2, false);
  std::vector<TrustRow> rows = trust_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].black);
  EXPECT_EQ(trust_range_text(rows[0].rule), "10.0.0.1");
  EXPECT_EQ(trust_range_text(rows[2].rule), "10.0.1.0-10.0.1.9");
  EXPECT_EQ(read_file(path_), std::string(HEAD) +
                                  " trust DB1 u from 10.0.0.0 to 10.0.0.255\r\n"
                                  " trust DB1 v from 10.0.1.0 to 10.0.1.9\r\n"
                                  " untrust DB1 u from 10.0.0.1\r\n");
  // The rewrite reads back as the same lists.
  ASSERT_TRUE(load(""));
  EXPECT_EQ(trust_rows().size(), 3u);
}

// A rewrite that cannot be written whole leaves the old file as it was
// (here the side file it is written to cannot be made), never a cut one
// the next start would refuse; a rewrite that can replaces it whole.
TEST_F(TrustTest, Rewrite_FailedLeavesTheOldFile) {
  ASSERT_TRUE(load(""));
  const std::string before = read_file(path_);
  ASSERT_EQ(mkdir((path_ + ".TMP").c_str(), 0770), 0);
  alter_conn_policy(ip4(10, 0, 0, 0), ip4(10, 0, 0, 255), "u", "DB1", 1, 1, false);
  EXPECT_EQ(read_file(path_), before);
  ASSERT_EQ(rmdir((path_ + ".TMP").c_str()), 0);
  save_trust_setups();
  EXPECT_NE(read_file(path_).find(" trust DB1 u from 10.0.0.0 to 10.0.0.255\r\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_TRUE(load(""));
  EXPECT_EQ(trust_rows().size(), 2u);
}

// Names the file could not hold as one word are refused, so a rewrite
// never produces a line that reads back differently.
TEST_F(TrustTest, Add_UnwritableNamesRefused) {
  ASSERT_TRUE(load("#\n"));
  for (const char *name : {"a b", "a'b", "a\"b", "#a", "a\nuntrust", ""}) {
    int err = 0;
    try {
      alter_conn_policy(0, 0, name, "DB1", 1, 1, false);
    } catch (ZMEx &e) {
      err = e.no;
    }
    EXPECT_EQ(err, 1039) << name;
  }
  EXPECT_TRUE(trust_rows().empty());
}

TEST_F(TrustTest, ParseAddrs) {
  uint32_t lo = 1, hi = 1;
  EXPECT_TRUE(parse_ip_addrs("AnyWhere", nullptr, &lo, &hi));
  EXPECT_EQ(lo | hi, 0u);
  EXPECT_TRUE(parse_ip_addrs("10..0.1", nullptr, &lo, &hi));   // an empty number is 0
  EXPECT_EQ(lo, ip4(10, 0, 0, 1));
  EXPECT_FALSE(parse_ip_addrs("10.0.0", nullptr, &lo, &hi));
  EXPECT_FALSE(parse_ip_addrs("10.0.0.1", "", &lo, &hi));
  EXPECT_FALSE(parse_ip_addrs(nullptr, nullptr, &lo, &hi));
}

}  // namespace

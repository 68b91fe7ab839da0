// ALTER TABLE ... REBUILD HEAP over the wire: every row and every index
// path after the move into fresh stores, large objects read back after the
// old stores are dropped, the stores the table names all new, and the
// refusals.
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace rebuild_server_test {

int code_of(int no) { return err_info_tab[no].code; }

// One server per test on its own data home.
class RebuildServer : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.path() + "/SETUP/zamo.ini", std::ios::app) << "support_global_tab = TRUE;\r\n";
    ASSERT_TRUE(s_.open());
  }
  void TearDown() override { EXPECT_TRUE(s_.stop()); }

  std::string one(const std::string &sql) {
    ZmResult r = s_.c.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    return r.ok() && !r.rows.empty() ? r.text(0, 0) : "";
  }
  void ok(const std::string &sql) { s_.ok(sql); }
  std::set<std::string> stores(const std::string &table) {
    std::set<std::string> out;
    for (const char *q : {"SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '%s'",
                          "SELECT I.GSTO_NO FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                          "T.TABLE_NAME = '%s'"}) {
      char sql[512];
      snprintf(sql, sizeof sql, q, table.c_str());
      ZmResult r = s_.c.exec(sql);
      EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
      for (size_t i = 0; i < r.rows.size(); ++i) out.insert(r.text(i, 0));
    }
    return out;
  }

  TempDir dir_{false};
  SqlServer s_{dir_.path()};
};

constexpr int kRows = 20000;

TEST_F(RebuildServer, RebuildHeap_KeepsEveryRowIndexAndLob) {
  ok("CREATE TABLE rb (id INTEGER PRIMARY KEY, v VARCHAR(20), n BIGINT, doc CLOB)");
  ok("CREATE INDEX rb_v ON rb (v)");
  for (int b = 0; b < kRows; b += 1000) {
    std::string sql = "INSERT INTO rb (id, v, n) VALUES ";
    for (int i = b + 1; i <= b + 1000; ++i)
      sql += (i > b + 1 ? ",(" : "(") + std::to_string(i) + ",'v" + std::to_string(i % 97) + "'," +
             std::to_string(i * 3LL) + ")";
    ok(sql);
  }
  // Long enough to live as stored objects, not in the row.
  const std::string big(3000, 'x');
  ok("UPDATE rb SET doc = '" + big + "' || id WHERE id <= 50");
  const std::string sum = one("SELECT SUM(n) FROM rb");
  std::set<std::string> before = stores("RB");

  ok("ALTER TABLE rb REBUILD HEAP");

  EXPECT_EQ(one("SELECT COUNT(*) FROM rb"), std::to_string(kRows));
  EXPECT_EQ(one("SELECT SUM(n) FROM rb"), sum);
  // Each index path answers as a scan does.
  EXPECT_EQ(one("SELECT n FROM rb WHERE id = 777"), "2331");
  EXPECT_EQ(one("SELECT COUNT(*) FROM rb WHERE v = 'v5'"), one("SELECT COUNT(*) FROM rb WHERE v || '' = 'v5'"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM rb WHERE id BETWEEN 100 AND 199"), "100");
  // The objects the moved rows name are still there after the drop.
  EXPECT_EQ(one("SELECT COUNT(*) FROM rb WHERE doc = '" + big + "' || id"), "50");
  EXPECT_EQ(one("SELECT LENGTH(doc) FROM rb WHERE id = 7"), std::to_string(big.size() + 1));
  // Unique keys stay unique through the new index.
  EXPECT_FALSE(s_.c.exec("INSERT INTO rb (id) VALUES (5)").ok());
  ok("INSERT INTO rb (id, v, n) VALUES (" + std::to_string(kRows + 1) + ", 'new', 1)");
  EXPECT_EQ(one("SELECT v FROM rb WHERE id = " + std::to_string(kRows + 1)), "new");

  std::set<std::string> after = stores("RB");
  ASSERT_EQ(after.size(), before.size());
  for (const std::string &s : after) EXPECT_EQ(before.count(s), 0u) << "store " << s << " kept";
  EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'ALT_TMP%'"), "0");
}

TEST_F(RebuildServer, RebuildHeap_Refusals) {
  struct Case {
    const char *sql;
    int no;
  };
  ok("CREATE GLOBAL TEMPORARY TABLE rb_tmp (a INTEGER) ON COMMIT PRESERVE ROWS");
  const Case cases[] = {
      {"ALTER TABLE rb_none REBUILD HEAP", 191},
      {"ALTER TABLE rb_tmp REBUILD HEAP", 403},
      {"ALTER TABLE SYS_TABLES REBUILD HEAP", 402},
  };
  for (const Case &c : cases) {
    ZmResult r = s_.c.exec(c.sql);
    EXPECT_FALSE(r.ok()) << c.sql;
    EXPECT_EQ(r.code, code_of(c.no)) << c.sql << ": " << r.error;
  }
}

}  // namespace rebuild_server_test

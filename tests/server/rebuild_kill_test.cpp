// SIGKILL at random moments of the ALTER TABLE changes that rewrite a
// table's rows (DROP COLUMN, ADD with a default, a type change, REBUILD
// HEAP), one fresh table per round on one data home. After each restart
// the table is either the old definition with every old row or the new one
// with every row (never a mix: the column rows, the values and the index
// answers agree), an acknowledged change is there, every user store is one
// a catalog row names (the start-up sweep takes the rest), and no scratch
// name reached SYS_TABLES.
//
// ZAMO_REBUILD_KILL_ROUNDS sets the rounds (default 8; 4 in the sanitizer
// builds), ZAMO_REBUILD_KILL_SEED replays a run.
#include <atomic>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"

namespace rebuild_kill_test {

constexpr int kRows = 20000;

struct Change {
  const char *alter;
  const char *old_cols;
  const char *new_cols;
};
const Change kChanges[] = {
    {"DROP COLUMN a", "ID,A,B,D,DOC", "ID,B,D,DOC"},
    {"ADD COLUMN e INTEGER DEFAULT 7", "ID,A,B,D,DOC", "ID,A,B,D,DOC,E"},
    {"ALTER COLUMN a BIGINT", "ID,A,B,D,DOC", "ID,A,B,D,DOC"},
    {"REBUILD HEAP", "ID,A,B,D,DOC", "ID,A,B,D,DOC"},
};

class RebuildKill : public SqlKillNode {
 public:
  using SqlKillNode::SqlKillNode;

  std::string text(const std::string &sql) {
    ZmResult r = c_->exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    return r.ok() && !r.rows.empty() && r.rows[0][0] ? r.text(0, 0) : "";
  }
  void ok(const std::string &sql) {
    ZmResult r = c_->exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  }

  void fill(const std::string &t) {
    ok("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, a INTEGER, b VARCHAR(20), d BIGINT, doc CLOB)");
    ok("CREATE INDEX " + t + "_b ON " + t + " (b)");
    for (int b = 0; b < kRows; b += 1000) {
      std::string sql = "INSERT INTO " + t + " (id, a, b, d) VALUES ";
      for (int i = b + 1; i <= b + 1000; ++i)
        sql += (i > b + 1 ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 13) + ",'b" +
               std::to_string(i % 50) + "'," + std::to_string(i * 7LL) + ")";
      ok(sql);
    }
    ok("UPDATE " + t + " SET doc = '" + std::string(1500, 'z') + "' || id WHERE id <= 20");
  }

  std::string cols(const std::string &t) {
    ZmResult r = c_->exec("SELECT C.COL_NAME FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
                          "T.TABLE_NAME = '" + t + "' ORDER BY C.COL_NO");
    EXPECT_TRUE(r.ok()) << r.error;
    std::string out;
    for (size_t i = 0; r.ok() && i < r.rows.size(); ++i) out += (i ? "," : "") + r.text(i, 0);
    return out;
  }

  int64_t user_heads() { return one("SELECT COUNT(*) FROM SYS_GSTORES WHERE OBJ_ID >= 1048576 AND GSTO_NO = HEAD_NO"); }
  int64_t named_heads() {
    return one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_ID >= 1048576 AND GSTO_NO <> 0") +
           one("SELECT COUNT(*) FROM SYS_PARTIS WHERE TABLE_ID >= 1048576 AND GSTO_NOS <> 0") +
           one("SELECT COUNT(*) FROM SYS_LOBS WHERE TABLE_ID >= 1048576 AND LOB_GSTOS <> 0") +
           one("SELECT COUNT(*) FROM SYS_INDEXES WHERE TABLE_ID >= 1048576 AND GSTO_NO <> 0") +
           one("SELECT COUNT(*) FROM SYS_IDX_PARTIS WHERE INDEX_ID IN (SELECT INDEX_ID FROM SYS_INDEXES WHERE "
               "TABLE_ID >= 1048576) AND GSTO_NOS <> 0");
  }

  // The table after the restart: wholly old or wholly new.
  void verify(const std::string &t, const Change &c, bool acked) {
    const std::string have = cols(t);
    const bool is_new = have == c.new_cols &&
                        (std::string(c.alter).rfind("ALTER", 0) != 0 ||
                         text("SELECT TYPE_NAME FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
                              "T.TABLE_NAME = '" + t + "' AND C.COL_NAME = 'A'") == "BIGINT");
    EXPECT_TRUE(is_new || have == c.old_cols) << t << ": columns " << have;
    if (acked) {
      EXPECT_TRUE(is_new) << t << ": acknowledged " << c.alter;
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM " + t), kRows) << t;
    EXPECT_EQ(one("SELECT SUM(d) FROM " + t), 7LL * kRows * (kRows + 1) / 2) << t;
    if (have.find(",A,") != std::string::npos) {
      EXPECT_EQ(one("SELECT COUNT(*) FROM " + t + " WHERE a = 3"), 1539);
    }
    if (have.find(",E") != std::string::npos) {
      EXPECT_EQ(one("SELECT COUNT(*) FROM " + t + " WHERE e = 7"), kRows);
    }
    EXPECT_EQ(one("SELECT d FROM " + t + " WHERE id = 4321"), 30247) << t;
    EXPECT_EQ(one("SELECT COUNT(*) FROM " + t + " WHERE b = 'b9'"),
              one("SELECT COUNT(*) FROM " + t + " WHERE b || '' = 'b9'"))
        << t;
    EXPECT_EQ(one("SELECT COUNT(*) FROM " + t + " WHERE LENGTH(doc) = 1501 OR LENGTH(doc) = 1502"), 20) << t;
    EXPECT_FALSE(c_->exec("INSERT INTO " + t + " (id, d) VALUES (9, 0)").ok()) << t << ": key 9 taken twice";
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'ALT_TMP%'"), 0);
    EXPECT_EQ(user_heads(), named_heads()) << "a store no row names";
  }
};

TEST(ServerRebuildCrash, KilledRewrites_OldOrNewTableWholeNoStoreLeft) {
  TempDir dir(false);
  const int64_t rounds = env_int("ZAMO_REBUILD_KILL_ROUNDS", soak_rounds(8, 4));
  std::mt19937_64 rng(soak_seed("ZAMO_REBUILD_KILL_SEED"));
  RebuildKill k(dir.path());
  ASSERT_TRUE(k.start());
  for (int64_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    const Change &c = kChanges[r % 4];
    const std::string t = "RK_" + std::to_string(r);
    k.fill(t);
    std::atomic<bool> acked{false};
    std::thread w([&] {
      ZmClient &cl = k.client();
      if (cl.exec("ALTER TABLE " + t + " " + c.alter).ok()) acked = true;
    });
    k.kill_after(10 + (int)(rng() % 600));
    w.join();
    ASSERT_TRUE(k.start());
    ASSERT_NO_FATAL_FAILURE(k.verify(t, c, acked));
    printf("round %lld: %s %s\n", (long long)r, c.alter, acked ? "acknowledged" : "cut");
  }
  k.client().close();
  EXPECT_TRUE(stop_clean(k.srv()));
}

}  // namespace rebuild_kill_test

// Two sessions over TCP on one table read without an index (sequential
// scans): one session's uncommitted insert stays invisible to the other
// and its uncommitted delete leaves the row readable in its before image;
// after the commit both show. A FOR UPDATE read of a row another open
// transaction changed waits for that transaction (while other rows lock
// at once), then tests its condition again on the committed image.
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

// Each test on a server of its own.
class ScanVisibilityServer : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(start_listening(srv)); }

  TempDir dir{false};
  ServerProc srv{dir.path()};
};


TEST_F(ScanVisibilityServer, SessionsSeeOnlyCommittedRowsAndForUpdateWaits) {
  ZmClient a, b;
  ASSERT_NO_FATAL_FAILURE(sql_login(a, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_login(b, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE TABLE sv (a INTEGER, b VARCHAR(20))"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO sv VALUES (1, 'one'), (2, 'two')"));
  const std::string all = "SELECT a, b FROM sv";

  // Step 1: a changes rows in an open transaction; b sees none of it.
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "BEGIN"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO sv VALUES (3, 'three')"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "DELETE FROM sv WHERE a = 1"));
  EXPECT_EQ(sql_pairs(a, all), (std::set<std::string>{"2 two", "3 three"})) << "its own changes";
  EXPECT_EQ(sql_pairs(b, all), (std::set<std::string>{"1 one", "2 two"}));
  // Step 2: a commits; b sees the new state at once.
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "COMMIT"));
  EXPECT_EQ(sql_pairs(b, all), (std::set<std::string>{"2 two", "3 three"}));

  // Step 3: a changes row 2 and holds it; b's FOR UPDATE read of the old
  // value waits for a.
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "BEGIN"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "UPDATE sv SET b = 'deux' WHERE a = 2"));
  // Another row is locked at once: the wait below is for row 2 alone.
  EXPECT_EQ(sql_pairs(b, "SELECT a, b FROM sv WHERE a = 3 FOR UPDATE"), (std::set<std::string>{"3 three"}));
  std::atomic<bool> answered{false};
  ZmResult locked;
  std::thread reader([&] {
    locked = b.exec("SELECT a, b FROM sv WHERE b = 'two' FOR UPDATE");
    answered.store(true, std::memory_order_release);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  bool early = answered.load(std::memory_order_acquire);
  // Step 4: a commits; b's read ends, its condition tested on 'deux'.
  ZmResult commit = a.exec("COMMIT");
  reader.join();
  EXPECT_FALSE(early) << "the FOR UPDATE read did not wait for the open change";
  EXPECT_TRUE(commit.ok()) << commit.error;
  EXPECT_TRUE(locked.ok()) << locked.error;
  EXPECT_TRUE(locked.rows.empty()) << "the row no longer matches after the wait: " << (locked.rows.empty() ? "" : locked.text(0, 0) + " " + locked.text(0, 1));
  EXPECT_EQ(sql_pairs(b, "SELECT a, b FROM sv WHERE a = 2 FOR UPDATE"), (std::set<std::string>{"2 deux"}));

  // Step 4b: the same through an index on the changed column: the read
  // finds the row by its old key, waits for a, then tests the committed
  // image again.
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE INDEX sv_b ON sv (b)"));
  const std::string by_b = "SELECT /*+ INDEX(sv SV_B) */ a, b FROM sv WHERE b = 'deux' FOR UPDATE";
  ZmResult plan = b.exec("EXPLAIN " + by_b);
  ASSERT_TRUE(plan.ok() && !plan.rows.empty()) << plan.error;
  EXPECT_NE(plan.text(0, 0).find("BtIdxScan"), std::string::npos) << plan.text(0, 0);
  for (bool commit_it : {false, true}) {
    ASSERT_NO_FATAL_FAILURE(sql_ok(a, "BEGIN"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(a, "UPDATE sv SET b = 'zwei' WHERE a = 2"));
    std::atomic<bool> done{false};
    ZmResult got;
    std::thread r2([&] {
      got = b.exec(by_b);
      done.store(true, std::memory_order_release);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool waited = !done.load(std::memory_order_acquire);
    ZmResult end = a.exec(commit_it ? "COMMIT" : "ROLLBACK");
    r2.join();
    EXPECT_TRUE(waited) << "the read through the index did not wait, commit " << commit_it;
    EXPECT_TRUE(end.ok()) << end.error;
    ASSERT_TRUE(got.ok()) << got.error;
    // Rolled back, the row still holds 'deux'; committed, it no longer matches.
    EXPECT_EQ(got.rows.size(), commit_it ? 0u : 1u) << "commit " << commit_it;
    ASSERT_NO_FATAL_FAILURE(sql_ok(b, "COMMIT"));
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "UPDATE sv SET b = 'deux' WHERE a = 2"));

  // Step 5: a serializable transaction of b took its snapshot; a commits a
  // change of row 3 after it; b's update scan over that row fails (372).
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, "BEGIN"));
  EXPECT_EQ(sql_pairs(b, all), (std::set<std::string>{"2 deux", "3 three"}));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "UPDATE sv SET b = 'drei' WHERE a = 3"));
  EXPECT_EQ(sql_pairs(b, all), (std::set<std::string>{"2 deux", "3 three"})) << "the snapshot holds";
  ZmResult late = b.exec("SELECT a, b FROM sv WHERE a = 3 FOR UPDATE");
  EXPECT_EQ(late.code, err_info_tab[372].code) << late.error;  // the client sees error 372's code
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, "ROLLBACK"));
  a.close();
  b.close();
  EXPECT_TRUE(stop_clean(srv));
}

// Under every isolation level another session's open update and delete
// leave the rows as they were committed, through a full scan and an
// index; once committed, a transaction begun after sees the change.
TEST_F(ScanVisibilityServer, OpenChangesInvisibleAtEveryLevel) {
  ZmClient a, b;
  ASSERT_NO_FATAL_FAILURE(sql_login(a, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_login(b, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE TABLE ov (a INTEGER, b VARCHAR(20))"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE INDEX ov_a ON ov (a)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO ov VALUES (1, 'one'), (2, 'two'), (3, 'three')"));
  const std::set<std::string> committed{"1 one", "2 two", "3 three"};
  for (const char *level : {"READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"}) {
    SCOPED_TRACE(level);
    ASSERT_NO_FATAL_FAILURE(sql_ok(a, "BEGIN"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(a, "UPDATE ov SET b = 'deux' WHERE a = 2"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(a, "DELETE FROM ov WHERE a = 3"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(b, std::string("SET TRANSACTION ISOLATION LEVEL ") + level));
    ASSERT_NO_FATAL_FAILURE(sql_ok(b, "BEGIN"));
    EXPECT_EQ(sql_pairs(b, "SELECT a, b FROM ov"), committed);
    EXPECT_EQ(sql_pairs(b, "SELECT /*+ INDEX(ov OV_A) */ a, b FROM ov WHERE a >= 2"),
              (std::set<std::string>{"2 two", "3 three"}));
    ASSERT_NO_FATAL_FAILURE(sql_ok(b, "COMMIT"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(a, "ROLLBACK"));
  }
  a.close();
  b.close();
  EXPECT_TRUE(stop_clean(srv));
}

// ROWID IN (...) names each row once however often it is listed, and a
// ROWID of another table's row names nothing here.
TEST_F(ScanVisibilityServer, RowIdListGivesEachRowOnce) {
  ZmClient a;
  ASSERT_NO_FATAL_FAILURE(sql_login(a, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE TABLE r1 (a INTEGER, b VARCHAR(20))"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE TABLE r2 (a INTEGER, b VARCHAR(20))"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO r1 VALUES (1, 'one'), (2, 'two'), (3, 'three')"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO r2 VALUES (9, 'nine')"));
  auto rowid_of = [&](const std::string &tab, int key) {
    ZmResult r = a.exec("SELECT ROWIDTOCHAR(ROWID) FROM " + tab + " WHERE a = " + std::to_string(key));
    EXPECT_TRUE(r.ok() && r.rows.size() == 1) << r.error;
    return r.rows.empty() ? std::string() : r.text(0, 0);
  };
  std::string one = rowid_of("r1", 1), three = rowid_of("r1", 3), other = rowid_of("r2", 9);
  ASSERT_FALSE(one.empty() || three.empty() || other.empty());
  EXPECT_EQ(sql_pairs(a, "SELECT a, b FROM r1 WHERE ROWID IN ('" + one + "', '" + three + "', '" + one + "', '" +
                             other + "')"),
            (std::set<std::string>{"1 one", "3 three"}));
  ZmResult plan = a.exec("EXPLAIN SELECT a, b FROM r1 WHERE ROWID IN ('" + one + "', '" + three + "')");
  ASSERT_TRUE(plan.ok() && !plan.rows.empty()) << plan.error;
  EXPECT_NE(plan.text(0, 0).find("TidScan"), std::string::npos) << plan.text(0, 0);
  ZmResult n = a.exec("SELECT COUNT(*) FROM r1 WHERE ROWID IN ('" + one + "', '" + one + "')");
  ASSERT_TRUE(n.ok()) << n.error;
  EXPECT_EQ(n.text(0, 0), "1");
  EXPECT_TRUE(sql_pairs(a, "SELECT a, b FROM r1 WHERE ROWID = '" + other + "'").empty());
  a.close();
  EXPECT_TRUE(stop_clean(srv));
}

// Row ids known only as the statement runs (a parameter, a sub-query, an
// outer row's column, beside constant ones) name the rows a full scan of
// the same condition finds; the reference defeats the row-id path with
// an OR branch no row meets.
TEST_F(ScanVisibilityServer, RowIdsFromRunTimeValuesAnswerAsAFullScan) {
  ZmClient a;
  ASSERT_NO_FATAL_FAILURE(sql_login(a, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE TABLE rt (a INTEGER, b INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO rt VALUES (1, 10), (2, 20), (3, 30), (4, 20)"));
  // Enough rows that the row-id path is the cheaper one.
  for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO rt SELECT a + 100, 0 FROM rt"));
  ZmResult ids = a.exec("SELECT ROWIDTOCHAR(ROWID) FROM rt WHERE a IN (1, 3) ORDER BY a");
  ASSERT_TRUE(ids.ok() && ids.rows.size() == 2) << ids.error;
  const std::string one = ids.text(0, 0), three = ids.text(1, 0);
  auto char_param = [](const std::string &v) {
    return ZmClient::be32(1) + be16(0) + be16(1) + be16(30) + ZmClient::be32((uint32_t)v.size()) + v;
  };
  auto two_params = [](const std::string &v, const std::string &w) {
    return ZmClient::be32(2) + be16(0) + be16(1) + be16(30) + ZmClient::be32((uint32_t)v.size()) + v + be16(0) +
           be16(1) + be16(30) + ZmClient::be32((uint32_t)w.size()) + w;
  };
  struct Case {
    std::string tid, full, params;
  };
  const std::string never = " OR a = -999";
  const Case cases[] = {
      {"SELECT a FROM rt WHERE ROWID IN (?, ?)", "SELECT a FROM rt WHERE ROWID IN (?, ?)" + never,
       two_params(one, three)},
      {"SELECT a FROM rt WHERE ROWID IN ('" + one + "', ?)", "SELECT a FROM rt WHERE ROWID IN ('" + one + "', ?)" + never,
       char_param(three)},
      {"SELECT a FROM rt WHERE ROWID IN ((SELECT ROWID FROM rt WHERE a = 3), (SELECT ROWID FROM rt WHERE a = 2))",
       "SELECT a FROM rt WHERE ROWID IN ((SELECT ROWID FROM rt WHERE a = 3), (SELECT ROWID FROM rt WHERE a = 2))" +
           never,
       ""},
      {"SELECT x.a FROM rt x WHERE x.b = 20 AND EXISTS (SELECT 1 FROM rt y WHERE y.ROWID IN (x.ROWID, '" + one + "'))",
       "SELECT x.a FROM rt x WHERE x.b = 20 AND EXISTS (SELECT 1 FROM rt y WHERE y.ROWID IN (x.ROWID, '" + one +
           "') OR y.a = -999)",
       ""},
      {"SELECT y.a FROM rt x, rt y WHERE y.ROWID IN (x.ROWID, '" + one + "') AND x.b = 20",
       "SELECT y.a FROM rt x, rt y WHERE (y.ROWID IN (x.ROWID, '" + one + "') OR y.a = -999) AND x.b = 20", ""},
  };
  auto answer = [&](const std::string &sql, const std::string &params) {
    ZmResult r = params.empty() ? a.exec(sql) : a.exec(sql, params);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    std::multiset<std::string> out;
    for (size_t i = 0; i < r.rows.size(); ++i) out.insert(r.text(i, 0));
    return out;
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.tid);
    std::multiset<std::string> want = answer(k.full, k.params);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(answer(k.tid, k.params), want);
  }
  a.close();
  EXPECT_TRUE(stop_clean(srv));
}

// CREATE INDEX beside another session's open changes: the index ends up
// with every row the table holds once that session is done, committed or
// rolled back, whether the build waited for it or read around it.
TEST_F(ScanVisibilityServer, IndexBuiltBesideOpenChanges) {
  ZmClient a, b;
  ASSERT_NO_FATAL_FAILURE(sql_login(a, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_login(b, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE TABLE ci (a INTEGER, b VARCHAR(20))"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO ci VALUES (1, 'one'), (2, 'two'), (3, 'three')"));
  struct Case {
    const char *end;     // how a ends its transaction
    const char *index;
    std::set<std::string> want;
  } cases[] = {
      {"COMMIT", "CREATE INDEX ci_a ON ci (a)", {"2 two", "3 three", "7 seven"}},
      {"ROLLBACK", "CREATE INDEX ci_ab ON ci (a, b)", {"2 two", "3 three", "7 seven"}},
  };
  for (const Case &c : cases) {
    ASSERT_NO_FATAL_FAILURE(sql_ok(a, "BEGIN"));
    if (std::string(c.end) == "COMMIT") {
      ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO ci VALUES (7, 'seven')"));
      ASSERT_NO_FATAL_FAILURE(sql_ok(a, "DELETE FROM ci WHERE a = 1"));
    } else {
      ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO ci VALUES (8, 'eight')"));
      ASSERT_NO_FATAL_FAILURE(sql_ok(a, "DELETE FROM ci WHERE a = 2"));
    }
    ZmResult built;
    std::thread builder([&] { built = b.exec(c.index); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ZmResult end = a.exec(c.end);
    builder.join();
    ASSERT_TRUE(end.ok()) << end.error;
    ASSERT_TRUE(built.ok()) << c.index << ": " << built.error;
    std::string idx = std::string(c.index).substr(13, std::string(c.index).find(" ON") - 13);
    ZmResult plan = a.exec("EXPLAIN SELECT /*+ INDEX(ci " + idx + ") */ a, b FROM ci WHERE a = 1");
    ASSERT_TRUE(plan.ok() && !plan.rows.empty()) << plan.error;
    EXPECT_NE(plan.text(0, 0).find("BtIdxScan"), std::string::npos) << plan.text(0, 0);
    // Each key looked up through the new index beside a full scan.
    for (int k : {1, 2, 3, 7, 8}) {
      std::set<std::string> full = sql_pairs(a, "SELECT /*+ FULL(ci) */ a, b FROM ci WHERE a = " + std::to_string(k));
      EXPECT_EQ(sql_pairs(a, "SELECT /*+ INDEX(ci " + idx + ") */ a, b FROM ci WHERE a = " + std::to_string(k)), full)
          << c.index << " key " << k;
    }
    EXPECT_EQ(sql_pairs(a, "SELECT /*+ FULL(ci) */ a, b FROM ci"), c.want) << c.end;
  }
  a.close();
  b.close();
  EXPECT_TRUE(stop_clean(srv));
}

}  // namespace

// Bitmap index scans over the wire: a table with bitmap indexes answers
// as a copy without them does, through INSERT, UPDATE, DELETE, a rolled
// back key change (whose bits stay set) and a SIGKILL; EXPLAIN shows the
// bitmap scan where the indexes serve and the plain plan where they do
// not; partitioned tables with local and global bitmap indexes, also one
// partitioned by month as rows arrive; changes of every kind rolled back,
// whole and to a savepoint. Indexes built by merge (the threshold lowered,
// 1 MiB pieces, so that a wide key fills several pieces) answer as the
// table does, through later changes and a SIGKILL; one index list grown
// past 128 pieces by row upkeep answers so too, also after a restart.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

// Conditions over c and d; c holds NULLs.
const std::vector<std::string> kBmpConds = {
    "c = 3 AND d IN (1, 2)",
    "c = 3 OR d = 4",
    "c BETWEEN 2 AND 4 AND NOT d = 1",
    "c BETWEEN 2 AND 4 AND NOT d IN (1, 2)",
    "c IN (0, 6)",
    "c >= 5",
    "c = 3 AND 1 = 0",
    "(c = 1 OR c = 2) AND d = 0",
};

void bmp_make_tables(SqlServer &s, const char *parts = "") {
  for (const char *t : {"t", "p"}) {
    std::string T = t;
    s.ok("CREATE TABLE " + T + " (a INTEGER PRIMARY KEY, c INTEGER, d INTEGER)" + parts);
    s.ok("INSERT INTO " + T + " VALUES (1, 1, 1)");
    for (int i = 0, n = 1; i < 12; ++i, n *= 2) {
      std::string N = std::to_string(n);
      s.ok("INSERT INTO " + T + " SELECT a + " + N + ", MOD(a + " + N + ", 7), MOD(a + " + N + ", 5) FROM " + T);
    }
    s.ok("UPDATE " + T + " SET c = NULL WHERE MOD(a, 13) = 0");
  }
}

void bmp_expect_same(SqlServer &s, const std::string &when) {
  for (const std::string &w : kBmpConds) {
    std::string sel = "SELECT a, c, d FROM ";
    std::string got = s.rows(sel + "t WHERE " + w + " ORDER BY a");
    std::string want = s.rows(sel + "p WHERE " + w + " ORDER BY a");
    EXPECT_EQ(got, want) << when << ": " << w;
  }
}

class BitmapScan : public testing::Test {
 protected:
  TempDir dir_{false};
};

TEST_F(BitmapScan, SameRowsAsWithoutTheIndexes) {
  SqlServer s(dir_.path());
  ASSERT_TRUE(s.open());
  bmp_make_tables(s);
  s.ok("CREATE INDEX bc ON t(c) INDEXTYPE IS BITMAP");
  s.ok("CREATE INDEX bd ON t(d) INDEXTYPE IS BITMAP");
  for (const std::string &w : {std::string("c = 3 AND d IN (1, 2)"), std::string("c = 3 OR d = 4"),
                               std::string("c BETWEEN 2 AND 4 AND NOT d IN (1, 2)")}) {
    EXPECT_NE(s.rows("EXPLAIN SELECT a FROM t WHERE " + w).find("BitmapScan"), std::string::npos) << w;
    std::string plain = s.rows("EXPLAIN SELECT a FROM p WHERE " + w);
    EXPECT_EQ(plain.find("BitmapScan"), std::string::npos) << w;
    EXPECT_NE(plain.find("SeqScan"), std::string::npos) << plain;
  }
  // An OR whose other side no index serves reads the table.
  EXPECT_EQ(s.rows("EXPLAIN SELECT a FROM t WHERE c = 3 OR a + 0 = 5").find("BitmapScan"), std::string::npos);
  bmp_expect_same(s, "built");
  // NULL keys have no entry: an equality never returns them.
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM t WHERE c = NULL"), "0;");

  for (const char *t : {"t", "p"}) {
    std::string T = t;
    s.ok("UPDATE " + T + " SET d = 1 WHERE MOD(a, 3) = 0");
    s.ok("UPDATE " + T + " SET c = MOD(a, 4) WHERE MOD(a, 10) = 7");
    s.ok("DELETE FROM " + T + " WHERE MOD(a, 17) = 0");
    s.ok("INSERT INTO " + T + " SELECT a + 10000, d, c FROM " + T + " WHERE a < 300");
    // Changes whose rows a bitmap scan finds.
    s.ok("UPDATE " + T + " SET d = 0, c = c + 1 WHERE c = 2 AND d IN (3, 4)");
    s.ok("DELETE FROM " + T + " WHERE c = 6 OR d = 2");
  }
  EXPECT_NE(s.rows("EXPLAIN UPDATE t SET d = 0 WHERE c = 2 AND d IN (3, 4)").find("BitmapScan"), std::string::npos);
  bmp_expect_same(s, "changed");
  // A join whose one side is read through the bitmap indexes.
  s.ok("CREATE TABLE o (x INTEGER)");
  s.ok("INSERT INTO o VALUES (100), (3), (200), (5), (0)");
  EXPECT_EQ(s.rows("SELECT o.x, t.a FROM o, t WHERE t.c = o.x AND t.d = 1 ORDER BY 1, 2"),
            s.rows("SELECT o.x, p.a FROM o, p WHERE p.c = o.x AND p.d = 1 ORDER BY 1, 2"));

  // A rolled-back key change leaves the new key's bit set: the rows still
  // answer by what they hold.
  ZmClient tx;
  ASSERT_TRUE(tx.connect(listen_port_of(dir_.path())));
  ASSERT_TRUE(sysdba_login(tx, dir_.path(), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << tx.refusal();
  ASSERT_TRUE(tx.exec("UPDATE t SET d = 1, c = 3 WHERE MOD(a, 2) = 0").ok());
  ASSERT_TRUE(tx.exec("INSERT INTO t VALUES (50000, 3, 1)").ok());
  ASSERT_TRUE(tx.exec("ROLLBACK").ok());
  tx.close();
  bmp_expect_same(s, "after a rollback");

  // Restarted after a SIGKILL, the index still answers as the table does.
  s.kill();
  ASSERT_TRUE(s.open());
  bmp_expect_same(s, "after a kill");
  EXPECT_TRUE(s.stop());
}

// Changes of every kind rolled back over the wire, whole and to a
// savepoint, each statement ended first (a delete clears its bits at
// statement end): the restored rows answer through the bitmap scan again,
// and rows inserted afterwards into the freed places answer by their own
// keys.
TEST_F(BitmapScan, RolledBackChanges_AnswerAsBefore) {
  SqlServer s(dir_.path());
  ASSERT_TRUE(s.open());
  bmp_make_tables(s);
  s.ok("CREATE INDEX bc ON t(c) INDEXTYPE IS BITMAP");
  s.ok("CREATE INDEX bd ON t(d) INDEXTYPE IS BITMAP");
  ZmClient tx;
  ASSERT_TRUE(tx.connect(listen_port_of(dir_.path())));
  ASSERT_TRUE(sysdba_login(tx, dir_.path(), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << tx.refusal();
  auto run = [&](const std::string &sql) {
    ZmResult r = tx.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  };
  const std::vector<std::string> changes = {
      "DELETE FROM t WHERE c = 3 OR d = 4",
      "DELETE FROM t WHERE MOD(a, 5) = 1",
      "UPDATE t SET c = 6, d = 0 WHERE c = 2 AND d IN (1, 3)",
      "UPDATE t SET c = NULL WHERE MOD(a, 9) = 0",
      "UPDATE t SET c = MOD(a, 3) WHERE c IS NULL",
      "INSERT INTO t SELECT a + 20000, d, c FROM t WHERE a < 500",
  };
  // The transaction sees its own changes through the index as through the
  // table (an OR no index serves reads the table).
  auto own = [&](const std::string &when) {
    for (const std::string &w : kBmpConds) {
      std::string sel = "SELECT COUNT(*), SUM(a), SUM(c), SUM(d) FROM t WHERE ";
      ZmResult got = tx.exec(sel + w), want = tx.exec(sel + "(" + w + ") OR a + 0 < 0");
      ASSERT_TRUE(got.ok() && want.ok()) << w << ": " << got.error << want.error;
      EXPECT_EQ(got.rows, want.rows) << when << ": " << w;
    }
  };
  for (const std::string &c : changes) run(c);
  own("inside the transaction");
  run("ROLLBACK");
  bmp_expect_same(s, "after a rollback of every kind of change");

  // Kept changes before a savepoint, rolled back ones after it.
  run("UPDATE t SET d = 2 WHERE MOD(a, 4) = 0");
  run("SAVEPOINT sp");
  for (const std::string &c : changes) run(c);
  run("ROLLBACK TO SAVEPOINT sp");
  own("after the rollback to the savepoint");
  run("COMMIT");
  s.ok("UPDATE p SET d = 2 WHERE MOD(a, 4) = 0");
  bmp_expect_same(s, "after a rollback to a savepoint");

  // New rows take the places the rolled-back inserts left.
  for (const char *t : {"t", "p"}) {
    std::string T = t;
    s.ok("INSERT INTO " + T + " SELECT a + 30000, MOD(a, 7), MOD(a + 1, 5) FROM " + T + " WHERE a < 700");
  }
  bmp_expect_same(s, "after inserts into the freed places");
  tx.close();
  EXPECT_TRUE(s.stop());
}

TEST_F(BitmapScan, PartitionedTablesLocalAndGlobal) {
  SqlServer s(dir_.path());
  ASSERT_TRUE(s.open());
  bmp_make_tables(s, " PARTITION BY RANGE (a) PARTITIONS ((1000), (3000), (MAXVALUES))");
  s.ok("CREATE INDEX bc ON t(c) INDEXTYPE IS BITMAP LOCAL");
  s.ok("CREATE INDEX bd ON t(d) INDEXTYPE IS BITMAP GLOBAL");
  bmp_expect_same(s, "partitioned");
  for (const char *w : {"a < 900 AND c = 2", "a > 3500 AND (c = 1 OR d = 2)", "a BETWEEN 1500 AND 2500 AND d = 3"}) {
    std::string sel = "SELECT a, c, d FROM ";
    EXPECT_EQ(s.rows(sel + "t WHERE " + w + " ORDER BY a"), s.rows(sel + "p WHERE " + w + " ORDER BY a")) << w;
  }
  EXPECT_TRUE(s.stop());
}

// A table partitioned by month as its rows arrive, with a local and a
// global bitmap index: inserts that make partitions, key changes, rows
// moved to another partition and deletes (whose deferred part finds the
// local slot again from the row's partition key), a rolled-back
// transaction of the same, and a SIGKILL; the indexes answer as the table
// does throughout.
TEST_F(BitmapScan, IntervalPartitionedTable_LocalAndGlobal) {
  SqlServer s(dir_.path());
  ASSERT_TRUE(s.open());
  for (const char *t : {"t", "p"}) {
    std::string T = t;
    s.ok("CREATE TABLE " + T + " (a INTEGER, dt DATE, c INTEGER, d INTEGER) PARTITION BY RANGE (dt) INTERVAL 1 "
         "MONTH PARTITIONS (('2024-01-01'))");
    s.ok("INSERT INTO " + T + " VALUES (1, '2023-12-15', 1, 1)");
    for (int i = 0, n = 1; i < 11; ++i, n *= 2) {
      std::string N = std::to_string(n);
      s.ok("INSERT INTO " + T + " SELECT a + " + N + ", ADD_MONTHS(CAST('2023-12-15' AS DATE), MOD(a + " + N +
           ", 9)), MOD(a + " + N + ", 7), MOD(a + " + N + ", 5) FROM " + T);
    }
  }
  EXPECT_NE(s.rows("SELECT parti_num FROM SYS_TABLES WHERE table_name = 'T'"), "1;");
  s.ok("CREATE INDEX bc ON t(c) INDEXTYPE IS BITMAP LOCAL");
  s.ok("CREATE INDEX bd ON t(d) INDEXTYPE IS BITMAP GLOBAL");
  EXPECT_NE(s.rows("EXPLAIN SELECT a FROM t WHERE c = 3 AND d IN (1, 2)").find("BitmapScan"), std::string::npos);
  auto same = [&](const std::string &when) {
    bmp_expect_same(s, when);
    for (const char *w : {"dt >= '2024-03-01' AND c = 2", "dt < '2024-02-01' AND (c = 1 OR d = 4)"}) {
      std::string sel = "SELECT a, dt, c, d FROM ";
      EXPECT_EQ(s.rows(sel + "t WHERE " + w + " ORDER BY a"), s.rows(sel + "p WHERE " + w + " ORDER BY a"))
          << when << ": " << w;
    }
  };
  same("built");
  const std::vector<std::string> changes = {
      "INSERT INTO # SELECT a + 5000, ADD_MONTHS(dt, 10), d, c FROM # WHERE a < 300",
      "UPDATE # SET c = c + 1 WHERE MOD(a, 3) = 0",
      "UPDATE # SET dt = ADD_MONTHS(dt, 2), d = MOD(d + 1, 5) WHERE MOD(a, 4) = 1",
      "DELETE FROM # WHERE MOD(a, 7) = 2 OR c = 6",
  };
  auto on = [](std::string sql, const char *t) {
    for (size_t at; (at = sql.find('#')) != std::string::npos;) sql.replace(at, 1, t);
    return sql;
  };
  ZmClient tx;
  ASSERT_TRUE(tx.connect(listen_port_of(dir_.path())));
  ASSERT_TRUE(sysdba_login(tx, dir_.path(), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << tx.refusal();
  for (const std::string &c : changes) {
    ZmResult r = tx.exec(on(c, "t"));
    EXPECT_TRUE(r.ok()) << c << ": " << r.error;
  }
  ASSERT_TRUE(tx.exec("ROLLBACK").ok());
  tx.close();
  same("after a rollback");
  for (const std::string &c : changes)
    for (const char *t : {"t", "p"}) s.ok(on(c, t));
  same("changed");
  s.kill();
  ASSERT_TRUE(s.open());
  same("after a kill");
  EXPECT_TRUE(s.stop());
}

// The merge road: every table here past 1,000 rows is built by merge.
class BitmapMergeBuild : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() + "/SETUP");
    write_file(dir_.path() + "/SETUP/zamo.ini",
               "size_per_chunk = 1;\r\ndef_data_space_size = 64;\r\nbmp_build_merge_rows = 1000;\r\n");
  }
  TempDir dir_{false};
};

void bmp_make_wide(SqlServer &s) {
  for (const char *t : {"t", "p"}) {
    std::string T = t;
    s.ok("ALTER TABLE " + T + " ADD COLUMN w VARCHAR(300)");
    s.ok("UPDATE " + T + " SET w = a || REPLICATE('w', 250)");
  }
}

void bmp_expect_same_wide(SqlServer &s, const std::string &when) {
  for (const char *w : {"d = 2", "d = 4 AND w = '77' || REPLICATE('w', 250)", "d BETWEEN 1 AND 2 AND c = 5"}) {
    std::string sel = "SELECT a, c, d FROM ";
    EXPECT_EQ(s.rows(sel + "t WHERE " + w + " ORDER BY a"), s.rows(sel + "p WHERE " + w + " ORDER BY a"))
        << when << ": " << w;
  }
}

TEST_F(BitmapMergeBuild, MergedIndexesAnswerAsTheTable) {
  SqlServer s(dir_.path());
  ASSERT_TRUE(s.open());
  bmp_make_tables(s);
  bmp_make_wide(s);
  s.ok("CREATE INDEX bc ON t(c) INDEXTYPE IS BITMAP");
  s.ok("CREATE INDEX bd ON t(d) INDEXTYPE IS BITMAP");
  // About 290 bytes a row with every key distinct: several pieces.
  s.ok("CREATE INDEX bw ON t(d, w) INDEXTYPE IS BITMAP");
  EXPECT_NE(s.rows("EXPLAIN SELECT a FROM t WHERE d = 4 AND w = 'x'").find("BitmapScan"), std::string::npos);
  bmp_expect_same(s, "merged");
  bmp_expect_same_wide(s, "merged");
  for (const char *t : {"t", "p"}) {
    std::string T = t;
    s.ok("UPDATE " + T + " SET d = 1, w = 'u' || w WHERE MOD(a, 3) = 0");
    s.ok("DELETE FROM " + T + " WHERE MOD(a, 17) = 0");
    s.ok("INSERT INTO " + T + " SELECT a + 10000, d, c, w FROM " + T + " WHERE a < 600");
  }
  bmp_expect_same(s, "merged, changed");
  bmp_expect_same_wide(s, "merged, changed");
  s.kill();
  ASSERT_TRUE(s.open());
  bmp_expect_same(s, "merged, after a kill");
  bmp_expect_same_wide(s, "merged, after a kill");
  EXPECT_TRUE(s.stop());
}

TEST_F(BitmapMergeBuild, PartitionedLocalAndGlobalByMerge) {
  SqlServer s(dir_.path());
  ASSERT_TRUE(s.open());
  bmp_make_tables(s, " PARTITION BY RANGE (a) PARTITIONS ((1000), (3000), (MAXVALUES))");
  s.ok("CREATE INDEX bc ON t(c) INDEXTYPE IS BITMAP LOCAL");
  // A global index partitioned on its own key: each merged row to the slot
  // of its key.
  s.ok("CREATE INDEX bd ON t(d) INDEXTYPE IS BITMAP GLOBAL PARTITION BY RANGE (d) PARTITIONS ((2), (MAXVALUES))");
  bmp_expect_same(s, "partitioned, merged");
  EXPECT_TRUE(s.stop());
}

// One index list past 128 pieces, grown by row upkeep on 1 MiB pieces:
// keys of about a kilobyte, each row its own, split pieces well past the
// list's first array; the index answers as the table does, through
// changes and a restart that loads the long list again.
class BitmapManyPieces : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() + "/SETUP");
    write_file(dir_.path() + "/SETUP/zamo.ini",
               "size_per_chunk = 1;\r\ndef_data_space_size = 64;\r\nmax_trans_modify = 0;\r\n");
  }
  TempDir dir_{false};
};

TEST_F(BitmapManyPieces, ListPast128Pieces_AnswersAsTheTable) {
  SqlServer s(dir_.path());
  ASSERT_TRUE(s.open());
  s.c.set_timeout(1200);
  const std::string pad = "REPLICATE('w', 980)";
  for (const char *t : {"t", "p"})
    s.ok(std::string("CREATE TABLE ") + t + " (a INTEGER PRIMARY KEY, c INTEGER, w VARCHAR(1000))");
  s.ok("CREATE INDEX bw ON t(w) INDEXTYPE IS BITMAP");
  s.ok("CREATE INDEX bc ON t(c) INDEXTYPE IS BITMAP");
  for (const char *t : {"t", "p"}) {
    std::string T = t;
    s.ok("INSERT INTO " + T + " VALUES (1, 1, '1' || " + pad + ")");
    for (int i = 0, n = 1; i < 16; ++i, n *= 2) {
      std::string N = std::to_string(n);
      s.ok("INSERT INTO " + T + " SELECT a + " + N + ", MOD(a + " + N + ", 20), (a + " + N + ") || " + pad +
           " FROM " + T);
    }
  }
  // The longest chain of global stores is the wide index's one list.
  ZmResult chains = s.c.exec("SELECT COUNT(*) FROM SYS_GSTORES GROUP BY HEAD_NO ORDER BY 1 DESC");
  ASSERT_TRUE(chains.ok() && !chains.rows.empty()) << chains.error;
  EXPECT_GT(std::stoi(chains.text(0, 0)), 128) << "pieces of the wide index";
  const std::vector<std::string> conds = {
      "w = '777' || " + pad,
      "w = '65536' || " + pad,
      "w BETWEEN '5' AND '6'",
      "w > '9' AND c = 3",
      "c IN (1, 19) OR w < '11'",
  };
  EXPECT_NE(s.rows("EXPLAIN SELECT a FROM t WHERE " + conds[0]).find("BitmapScan"), std::string::npos);
  auto same = [&](const std::string &when) {
    for (const std::string &w : conds) {
      std::string sel = "SELECT COUNT(*), SUM(a), MIN(a), MAX(a) FROM ";
      EXPECT_EQ(s.rows(sel + "t WHERE " + w), s.rows(sel + "p WHERE " + w)) << when << ": " << w.substr(0, 40);
    }
  };
  same("grown");
  for (const char *t : {"t", "p"}) {
    std::string T = t;
    s.ok("DELETE FROM " + T + " WHERE MOD(a, 3) = 0");
    s.ok("UPDATE " + T + " SET w = 'u' || w, c = c + 1 WHERE MOD(a, 5) = 0");
  }
  same("changed");
  ASSERT_TRUE(s.stop());
  ASSERT_TRUE(s.open());
  s.c.set_timeout(1200);
  same("after a restart");
  EXPECT_TRUE(s.stop());
}

// Both roads at the default threshold: 1,048,576 rows are built by merge,
// 1,048,575 row by row; every key counts its rows either way.
class BitmapRoads : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() + "/SETUP");
    write_file(dir_.path() + "/SETUP/zamo.ini", "max_trans_modify = 0;\r\n");
  }
  TempDir dir_{false};
};

TEST_F(BitmapRoads, AtTheThresholdBothRoadsCountEveryKey) {
  constexpr int64_t kRows = 1048576;
  SqlServer s(dir_.path());
  ASSERT_TRUE(s.open());
  s.c.set_timeout(1200);
  s.ok("CREATE TABLE t (a INTEGER, c INTEGER)");
  s.ok("INSERT INTO t VALUES (0, 0)");
  for (int64_t n = 1; n < kRows; n *= 2) {
    std::string N = std::to_string(n);
    s.ok("INSERT INTO t SELECT a + " + N + ", MOD(a + " + N + ", 7) FROM t");
  }
  ASSERT_EQ(s.rows("SELECT COUNT(*) FROM t"), std::to_string(kRows) + ";");
  auto check = [&](const std::string &when) {
    for (int k = 0; k < 7; ++k) {
      std::string w = " WHERE c = " + std::to_string(k);
      EXPECT_EQ(s.rows("SELECT COUNT(*) FROM t" + w), s.rows("SELECT COUNT(*) FROM t WHERE c = " + std::to_string(k) + " OR a < 0"))
          << when << w;
    }
  };
  s.ok("CREATE INDEX bc ON t(c) INDEXTYPE IS BITMAP");
  EXPECT_NE(s.rows("EXPLAIN SELECT COUNT(*) FROM t WHERE c = 3").find("BitmapScan"), std::string::npos);
  EXPECT_EQ(s.rows("EXPLAIN SELECT COUNT(*) FROM t WHERE c = 3 OR a < 0").find("BitmapScan"), std::string::npos);
  check("merged");
  s.ok("DROP INDEX t.bc");
  s.ok("DELETE FROM t WHERE a = 0");
  s.ok("CREATE INDEX bc ON t(c) INDEXTYPE IS BITMAP");
  check("row by row");
  EXPECT_TRUE(s.stop());
}

}  // namespace

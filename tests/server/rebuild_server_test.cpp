// Table rebuilds over the wire: ALTER TABLE ... REBUILD HEAP and the
// column changes that rewrite the rows (DROP COLUMN, ADD with a default, a
// type change). After each: every row, every index path equal to a scan,
// large objects read back after the old stores are dropped, the stores the
// table names all new, the column rows numbered contiguously; and the
// refusals.
#include <fstream>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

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
    // Unpartitioned stores in the table and index rows (0 for partitioned
    // ones), partition stores in the partition rows.
    for (const char *q : {"SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '%s'",
                          "SELECT I.GSTO_NO FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                          "T.TABLE_NAME = '%s'",
                          "SELECT P.GSTO_NOS FROM SYS_PARTIS P, SYS_TABLES T WHERE P.TABLE_ID = T.TABLE_ID AND "
                          "T.TABLE_NAME = '%s'",
                          "SELECT P.GSTO_NOS FROM SYS_IDX_PARTIS P, SYS_INDEXES I, SYS_TABLES T WHERE P.INDEX_ID = "
                          "I.INDEX_ID AND I.TABLE_ID = T.TABLE_ID AND T.TABLE_NAME = '%s'"}) {
      char sql[512];
      snprintf(sql, sizeof sql, q, table.c_str());
      ZmResult r = s_.c.exec(sql);
      EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
      for (size_t i = 0; i < r.rows.size(); ++i)
        if (r.text(i, 0) != "0") out.insert(r.text(i, 0));
    }
    return out;
  }

  // None of `old` is a store any more, and every user store is one a
  // catalog row names.
  void old_stores_gone(const std::set<std::string> &old) {
    std::string list;
    for (const std::string &g : old) list += (list.empty() ? "" : ",") + g;
    if (!list.empty()) {
      EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_GSTORES WHERE GSTO_NO IN (" + list + ")"), "0");
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_GSTORES WHERE OBJ_ID >= 1048576 AND GSTO_NO = HEAD_NO"),
              std::to_string(std::stoll(one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_ID >= 1048576 AND GSTO_NO <> 0")) +
                             std::stoll(one("SELECT COUNT(*) FROM SYS_PARTIS WHERE TABLE_ID >= 1048576 AND GSTO_NOS <> 0")) +
                             std::stoll(one("SELECT COUNT(*) FROM SYS_LOBS WHERE TABLE_ID >= 1048576 AND LOB_GSTOS <> 0")) +
                             std::stoll(one("SELECT COUNT(*) FROM SYS_INDEXES WHERE TABLE_ID >= 1048576 AND GSTO_NO <> 0")) +
                             std::stoll(one("SELECT COUNT(*) FROM SYS_IDX_PARTIS WHERE INDEX_ID IN (SELECT INDEX_ID FROM "
                                            "SYS_INDEXES WHERE TABLE_ID >= 1048576) AND GSTO_NOS <> 0"))))
        << "a user store no catalog row names";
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
  old_stores_gone(before);
  EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'ALT_TMP%'"), "0");
}

// A partitioned table with a primary key, a secondary index, a local
// index and a CLOB column whose first 30 and last 10 values are stored
// objects. Every tenth c is no number unless `numeric`.
constexpr int kColRows = 6000;
const std::string kBig(2000, 'y');

void fill_parted(SqlServer &s, int rows = kColRows, bool numeric = false) {
  s.ok("CREATE TABLE pc (id INTEGER PRIMARY KEY, a INTEGER, b VARCHAR(20), c VARCHAR(20), d BIGINT, doc CLOB) "
       "PARTITION BY RANGE (id) PARTITIONS (p1 VALUES LESS THAN (3000), p2 VALUES LESS THAN (1000000))");
  s.ok("CREATE INDEX pc_b ON pc (b)");
  s.ok("CREATE INDEX pc_d ON pc (d) LOCAL");
  for (int b = 0; b < rows; b += 1000) {
    std::string sql = "INSERT INTO pc (id, a, b, c, d) VALUES ";
    for (int i = b + 1; i <= b + 1000; ++i)
      sql += (i > b + 1 ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 13) + ",'b" +
             std::to_string(i % 50) + "','" + (i % 10 == 0 && !numeric ? "x" + std::to_string(i) : std::to_string(i)) +
             "'," + std::to_string(i * 7LL) + ")";
    s.ok(sql);
  }
  s.ok("UPDATE pc SET doc = '" + kBig + "' || id WHERE id <= 30 OR id > " + std::to_string(rows - 10));
}

TEST_F(RebuildServer, ColumnRewrites_EveryRowAndIndexAfterEachChange) {
#ifdef ZAMO_SHORT_SOAKS
  // The sanitizer trees rewrite a fifth: 100,000 rows outlast the client's
  // wait for one ALTER there.
  constexpr int kRows = 20000;
#else
  constexpr int kRows = 100000;
#endif
  struct Case {
    const char *alter;
    const char *check;  // a query whose one value must be `want`
    std::string want;
    const char *cols;  // the column names in order afterwards
  };
  const std::string n = std::to_string(kRows);
  const Case cases[] = {
      {"ALTER TABLE pc DROP COLUMN b", "SELECT COUNT(*) FROM pc WHERE a = 3", "", "ID,A,C,D,DOC"},
      {"ALTER TABLE pc ADD COLUMN e INTEGER DEFAULT 7", "SELECT COUNT(*) FROM pc WHERE e = 7", n,
       "ID,A,B,C,D,DOC,E"},
      {"ALTER TABLE pc ALTER COLUMN a BIGINT", "SELECT SUM(a) FROM pc", "", "ID,A,B,C,D,DOC"},
      {"ALTER TABLE pc ALTER COLUMN c INTEGER FORCE", "SELECT SUM(c) - SUM(id) FROM pc", "0", "ID,A,B,C,D,DOC"},
      {"ALTER TABLE pc ALTER COLUMN doc BLOB FORCE", "SELECT COUNT(*) FROM pc WHERE doc IS NOT NULL", "40",
       "ID,A,B,C,D,DOC"},
      {"ALTER TABLE pc REBUILD HEAP", "SELECT COUNT(*) FROM pc WHERE b = 'b7'", "", "ID,A,B,C,D,DOC"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.alter);
    ok("DROP TABLE IF EXISTS pc");
    fill_parted(s_, kRows, true);
    const std::string sum_d = one("SELECT SUM(d) FROM pc");
    const std::string want = std::string(c.want).empty() ? one(c.check) : c.want;
    std::set<std::string> before = stores("PC");
    ok(c.alter);
    EXPECT_EQ(one("SELECT COUNT(*) FROM pc"), n);
    EXPECT_EQ(one("SELECT SUM(d) FROM pc"), sum_d);
    EXPECT_EQ(one(c.check), want);
    // Index paths answer as scans do.
    EXPECT_EQ(one("SELECT d FROM pc WHERE id = 4321"), "30247");
    EXPECT_EQ(one("SELECT COUNT(*) FROM pc WHERE d = 700"), "1");
    EXPECT_EQ(one("SELECT COUNT(*) FROM pc WHERE d BETWEEN 7 AND 70000"), "10000");
    EXPECT_EQ(one("SELECT COUNT(*) FROM pc WHERE id BETWEEN 2990 AND 3009"), "20");
    EXPECT_FALSE(s_.c.exec("INSERT INTO pc (id, d) VALUES (17, 1)").ok());
    // Column rows numbered 0.. in order, as SELECT * shows them.
    ZmResult cols = s_.c.exec(
        "SELECT C.COL_NAME, C.COL_NO FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
        "T.TABLE_NAME = 'PC' ORDER BY C.COL_NO");
    ASSERT_TRUE(cols.ok()) << cols.error;
    std::string names;
    for (size_t i = 0; i < cols.rows.size(); ++i) {
      EXPECT_EQ(cols.text(i, 1), std::to_string(i));
      names += (i ? "," : "") + cols.text(i, 0);
    }
    EXPECT_EQ(names, c.cols);
    ZmResult star = s_.c.exec("SELECT * FROM pc WHERE id = 10");
    ASSERT_TRUE(star.ok()) << star.error;
    ASSERT_EQ(star.rows.size(), 1u);
    EXPECT_EQ(star.rows[0].size(), std::count(names.begin(), names.end(), ',') + 1u);
    // The stored objects survive the drop of the old stores.
    EXPECT_EQ(one("SELECT LENGTH(doc) FROM pc WHERE id = 7"), std::to_string(kBig.size() + 1));
    EXPECT_EQ(one("SELECT LENGTH(doc) FROM pc WHERE id = " + std::to_string(kRows - 3)),
              std::to_string(kBig.size() + std::to_string(kRows - 3).size()));
    if (std::string(c.alter).find("doc") == std::string::npos) {
      EXPECT_EQ(one("SELECT COUNT(*) FROM pc WHERE doc = '" + kBig + "' || id"), "40");
    }
    std::set<std::string> after = stores("PC");
    EXPECT_GE(after.size(), 4u);
    for (const std::string &st : after) EXPECT_EQ(before.count(st), 0u) << "store " << st << " kept";
    old_stores_gone(before);
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'ALT_TMP%'"), "0");
  }
}

// A new identity column numbers the stored rows from its sequence in the
// order the copy reads them (the order they were filled, id order here),
// takes its unique index, and goes on from there for new rows. On a
// partitioned table that index cannot be made: the whole change fails after
// the copy and leaves the table, its rows and the sequences as they were.
TEST_F(RebuildServer, IdentityColumn_NumbersStoredRowsInOrder) {
  constexpr int kRows = 20000;
  ok("CREATE TABLE ic (id INTEGER PRIMARY KEY, v VARCHAR(20), doc CLOB)");
  ok("CREATE INDEX ic_v ON ic (v)");
  for (int b = 0; b < kRows; b += 1000) {
    std::string sql = "INSERT INTO ic (id, v) VALUES ";
    for (int i = b + 1; i <= b + 1000; ++i)
      sql += (i > b + 1 ? ",(" : "(") + std::to_string(i) + ",'v" + std::to_string(i % 97) + "')";
    ok(sql);
  }
  ok("UPDATE ic SET doc = '" + kBig + "' || id WHERE id <= 20");
  struct Case {
    const char *type;
    int64_t start, step;
  };
  const Case cases[] = {{"INT IDENTITY", 1, 1}, {"BIGINT IDENTITY(100, 5)", 100, 5}};
  const std::string n = std::to_string(kRows);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    std::set<std::string> before = stores("IC");
    ok(std::string("ALTER TABLE ic ADD COLUMN s ") + c.type);
    const std::string at = std::to_string(c.start) + " + " + std::to_string(c.step) + " * (id - 1)";
    EXPECT_EQ(one("SELECT COUNT(*) FROM ic WHERE s = " + at), n);
    EXPECT_EQ(one("SELECT COUNT(DISTINCT s) FROM ic"), n);
    // The unique index on it answers as a scan does, and keeps it unique.
    EXPECT_EQ(one("SELECT id FROM ic WHERE s = " + std::to_string(c.start + c.step * 4320)), "4321");
    EXPECT_EQ(one("SELECT COUNT(*) FROM ic WHERE v = 'v5'"), one("SELECT COUNT(*) FROM ic WHERE v || '' = 'v5'"));
    EXPECT_EQ(one("SELECT COUNT(*) FROM ic WHERE doc = '" + kBig + "' || id"), "20");
    ok("INSERT INTO ic (id, v) VALUES (" + std::to_string(kRows + 1) + ", 'new')");
    EXPECT_EQ(one("SELECT s FROM ic WHERE id = " + std::to_string(kRows + 1)),
              std::to_string(c.start + c.step * kRows));
    EXPECT_FALSE(s_.c.exec("UPDATE ic SET s = " + std::to_string(c.start) + " WHERE id = 2").ok());
    old_stores_gone(before);
    ok("DELETE FROM ic WHERE id = " + std::to_string(kRows + 1));
    ok("ALTER TABLE ic DROP COLUMN s");
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_SEQUENCES WHERE SEQ_NAME LIKE '$SYS_SEQ_%'"), "0");

  fill_parted(s_);
  const std::string seqs = one("SELECT COUNT(*) FROM SYS_SEQUENCES");
  std::set<std::string> before = stores("PC");
  ZmResult r = s_.c.exec("ALTER TABLE pc ADD COLUMN s INT IDENTITY");
  EXPECT_EQ(r.code, code_of(420)) << r.error;
  EXPECT_EQ(stores("PC"), before);
  EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_SEQUENCES"), seqs);
  EXPECT_EQ(one("SELECT COUNT(*) FROM pc"), std::to_string(kColRows));
  EXPECT_EQ(one("SELECT COUNT(*) FROM pc WHERE doc = '" + kBig + "' || id"), "40");
  ZmResult star = s_.c.exec("SELECT * FROM pc WHERE id = 10");
  ASSERT_TRUE(star.ok()) << star.error;
  ASSERT_EQ(star.rows.size(), 1u);
  EXPECT_EQ(star.rows[0].size(), 6u);
}

// A CLOB column redefined as BLOB keeps every value, stored objects and
// short ones in the row alike, read back as the same bytes after the old
// stores are dropped.
TEST_F(RebuildServer, LobRedefinition_ClobToBlobKeepsEveryValue) {
  fill_parted(s_);
  ok("UPDATE pc SET doc = 'short' || id WHERE id BETWEEN 100 AND 109");
  auto bytes = [&](int id) {
    ZmResult r = s_.c.exec("SELECT doc FROM pc WHERE id = " + std::to_string(id));
    EXPECT_TRUE(r.ok()) << r.error;
    return r.ok() && !r.rows.empty() ? r.text(0, 0) : "?";
  };
  const std::string stored = bytes(7), inrow = bytes(105);
  // A query's cast takes the same road as the copy.
  EXPECT_EQ(one("SELECT LENGTH(CAST(doc AS BLOB)) FROM pc WHERE id = 7"), std::to_string(kBig.size() + 1));
  std::set<std::string> before = stores("PC");
  ok("ALTER TABLE pc ALTER COLUMN doc BLOB FORCE");
  EXPECT_EQ(one("SELECT C.TYPE_NAME FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
                "T.TABLE_NAME = 'PC' AND C.COL_NAME = 'DOC'"),
            "BLOB");
  old_stores_gone(before);
  EXPECT_EQ(one("SELECT COUNT(*) FROM pc"), std::to_string(kColRows));
  EXPECT_EQ(one("SELECT COUNT(*) FROM pc WHERE doc IS NOT NULL"), "50");
  EXPECT_EQ(one("SELECT LENGTH(doc) FROM pc WHERE id = 7"), std::to_string(kBig.size() + 1));
  EXPECT_EQ(one("SELECT LENGTH(doc) FROM pc WHERE id = 5995"), std::to_string(kBig.size() + 4));
  EXPECT_EQ(one("SELECT LENGTH(doc) FROM pc WHERE id = 105"), "8");
  EXPECT_EQ(bytes(7), stored);
  EXPECT_EQ(bytes(105), inrow);
}

// A copy that fails part way (a stored text that does not convert to
// INTEGER) leaves the old definition with every row, its stores and its
// objects, and the new stores freed.
TEST_F(RebuildServer, FailedCopy_LeavesTheOldTableWhole) {
  fill_parted(s_);
  const std::string sum_d = one("SELECT SUM(d) FROM pc");
  std::set<std::string> before = stores("PC");
  ZmResult r = s_.c.exec("ALTER TABLE pc ALTER COLUMN c INTEGER FORCE");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(one("SELECT COUNT(*) FROM pc"), std::to_string(kColRows));
  EXPECT_EQ(one("SELECT SUM(d) FROM pc"), sum_d);
  EXPECT_EQ(one("SELECT COUNT(*) FROM pc WHERE doc = '" + kBig + "' || id"), "40");
  EXPECT_EQ(one("SELECT COUNT(*) FROM pc WHERE b = 'b7'"), one("SELECT COUNT(*) FROM pc WHERE b || '' = 'b7'"));
  EXPECT_EQ(stores("PC"), before);
  EXPECT_EQ(one("SELECT C.TYPE_NAME FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
                "T.TABLE_NAME = 'PC' AND C.COL_NAME = 'C'"),
            "CHAR");
  // The table takes changes as before.
  ok("INSERT INTO pc (id, d) VALUES (" + std::to_string(kColRows + 1) + ", 5)");
  EXPECT_EQ(one("SELECT d FROM pc WHERE id = " + std::to_string(kColRows + 1)), "5");
}

// A dropped column takes the CHECKs that read it and the foreign keys on
// it, from either side; the others stay enforced and the rows stay whole.
// Both tables' cached halves of a dropped key go with the commit; a failed
// ALTER leaves every key where it was.
TEST_F(RebuildServer, ColumnDrop_PrunesItsChecksAndForeignKeys) {
  ok("CREATE TABLE cp (k INTEGER PRIMARY KEY, j INTEGER UNIQUE, v INTEGER)");
  ok("CREATE TABLE cc (id INTEGER PRIMARY KEY, pk INTEGER, pj INTEGER, x INTEGER, y INTEGER, "
     "CONSTRAINT cc_x CHECK (x > 0), CONSTRAINT cc_y CHECK (y > 0), CONSTRAINT cc_xy CHECK (x < y + 1000), "
     "CONSTRAINT cc_fk FOREIGN KEY (pk) REFERENCES cp (k), CONSTRAINT cc_fj FOREIGN KEY (pj) REFERENCES cp (j))");
  ok("CREATE TABLE cd (id INTEGER PRIMARY KEY, r INTEGER, CONSTRAINT cd_fk FOREIGN KEY (r) REFERENCES cp (j))");
  ok("INSERT INTO cp VALUES (1, 10, 0), (2, 20, 0), (3, 30, 0)");
  std::string sql = "INSERT INTO cc VALUES ";
  for (int i = 1; i <= 300; ++i)
    sql += (i > 1 ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 3 + 1) + ",30," + std::to_string(i) + "," + std::to_string(i + 1) + ")";
  ok(sql);
  ok("INSERT INTO cd VALUES (1, 30), (2, 30)");
  auto names = [&](const std::string &table) {
    ZmResult r = s_.c.exec("SELECT C.CONS_NAME FROM SYS_CONSTRAINTS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID "
                           "AND T.TABLE_NAME = '" + table + "' AND C.CONS_TYPE IN ('C', 'F') ORDER BY 1");
    EXPECT_TRUE(r.ok()) << r.error;
    std::string out;
    for (size_t i = 0; i < r.rows.size(); ++i) out += (i ? "," : "") + r.text(i, 0);
    return out;
  };
  auto refused = [&](const std::string &q) {
    ZmResult r = s_.c.exec(q);
    EXPECT_FALSE(r.ok()) << q;
  };
  // Warm every cache, both sides of each key.
  refused("INSERT INTO cc VALUES (900, 9, 10, 1, 1)");
  refused("DELETE FROM cp WHERE k = 1");
  refused("INSERT INTO cd VALUES (9, 99)");

  // A failure after the checks (a NOT NULL column joining stored rows)
  // keeps the key and the check in the catalog and in force.
  ZmResult r = s_.c.exec("ALTER TABLE cc ADD COLUMN z INTEGER NOT NULL DROP COLUMN pk");
  EXPECT_EQ(r.code, code_of(ERR_NULL_VAL)) << r.error;
  EXPECT_EQ(names("CC"), "CC_FJ,CC_FK,CC_X,CC_XY,CC_Y");
  refused("DELETE FROM cp WHERE k = 1");
  refused("INSERT INTO cc VALUES (900, 9, 10, 1, 1)");

  struct Case {
    const char *alter;
    const char *cc_left, *cd_left;
    std::vector<std::string> now_ok, still_refused;
  };
  const Case cases[] = {
      // The checks reading x go, the one on y alone stays.
      {"ALTER TABLE cc DROP COLUMN x", "CC_FJ,CC_FK,CC_Y", "CD_FK",
       {"INSERT INTO cc (id, pk, pj, y) VALUES (901, 1, 30, 5000)"},
       {"INSERT INTO cc (id, pk, pj, y) VALUES (902, 1, 10, -1)", "INSERT INTO cc (id, pk, pj, y) VALUES (903, 9, 10, 1)",
        "DELETE FROM cp WHERE k = 1"}},
      // The child's own key goes: the parent forgets it too.
      {"ALTER TABLE cc DROP COLUMN pk", "CC_FJ,CC_Y", "CD_FK", {"DELETE FROM cp WHERE k = 1"},
       {"INSERT INTO cc (id, pj, y) VALUES (904, 99, 1)", "DELETE FROM cp WHERE j = 30"}},
      // The parent's column goes with the keys of both children onto it
      // (they depend on it: CASCADE).
      {"ALTER TABLE cp DROP COLUMN j CASCADE", "CC_Y", "",
       {"INSERT INTO cc (id, pj, y) VALUES (905, 99, 1)", "INSERT INTO cd VALUES (9, 99)", "DELETE FROM cp WHERE k = 2"},
       {"INSERT INTO cc (id, pj, y) VALUES (906, 1, -1)", "INSERT INTO cp VALUES (3, 0)"}},
      // A new type takes the checks on the column too.
      {"ALTER TABLE cc ALTER COLUMN y BIGINT", "", "", {"INSERT INTO cc (id, pj, y) VALUES (907, 1, -1)"},
       {"INSERT INTO cc (id, pj, y) VALUES (150, 1, 1)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.alter);
    const std::string rows = one("SELECT COUNT(*) FROM cc"), sum = one("SELECT SUM(id) + SUM(y) FROM cc");
    ok(c.alter);
    EXPECT_EQ(names("CC"), c.cc_left);
    EXPECT_EQ(names("CD"), c.cd_left);
    EXPECT_EQ(one("SELECT COUNT(*) FROM cc"), rows);
    EXPECT_EQ(one("SELECT SUM(id) + SUM(y) FROM cc"), sum);
    EXPECT_EQ(one("SELECT COUNT(*) FROM cc WHERE id = 150"), "1");
    for (const std::string &q : c.still_refused) refused(q);
    for (const std::string &q : c.now_ok) ok(q);
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM cp"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_CONSTRAINTS C, SYS_TABLES T WHERE C.REF_TABLE_ID = T.TABLE_ID AND "
                "T.TABLE_NAME = 'CP' AND C.CONS_TYPE = 'F'"),
            "0");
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

// Above tab_rebuild_limit x 1048576 rows a rewriting change is an
// administrator's: another user's is refused before anything is written,
// while the same user's changes of a smaller table go through.
TEST(RebuildLimit, NonAdministratorAboveTheLimitRefused) {
  TempDir dir(false);
  SqlServer s(dir.path());
  std::ofstream(dir.path() + "/SETUP/zamo.ini", std::ios::app) << "tab_rebuild_limit = 1;\r\nmax_trans_modify = 0;\r\n";
  ASSERT_TRUE(s.open());
  s.ok("CREATE USER u_r IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT CREATE TABLE TO u_r");
  // Half a million rows a statement outlast the client's usual wait in a
  // loaded sanitizer tree.
  s.c.set_timeout(600);
  ZmClient u;
  u.set_timeout(600);
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U_R", "Abc_12345")) << u.refusal();
  auto run = [&](const std::string &sql) {
    ZmResult r = u.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  };
  run("CREATE TABLE small (a INTEGER, b INTEGER)");
  run("INSERT INTO small VALUES (1, 1), (2, 2)");
  run("CREATE TABLE big (a INTEGER, b INTEGER)");
  run("INSERT INTO big VALUES (1, 1)");
  for (int i = 0; i < 20; ++i) run("INSERT INTO big SELECT a + " + std::to_string(1 << i) + ", b FROM big");
  run("INSERT INTO big VALUES (0, 0)");
  const std::string rows = std::to_string((1 << 20) + 1);
  ASSERT_EQ(sql_text(u, "SELECT COUNT(*) FROM big"), rows);
  for (const char *alter : {"ALTER TABLE %s DROP COLUMN b", "ALTER TABLE %s ADD COLUMN c INTEGER DEFAULT 7",
                            "ALTER TABLE %s ADD COLUMN c INTEGER IDENTITY", "ALTER TABLE %s ALTER COLUMN b BIGINT"}) {
    char sql[128];
    snprintf(sql, sizeof sql, alter, "big");
    SCOPED_TRACE(sql);
    ZmResult r = u.exec(sql);
    EXPECT_EQ(r.code, code_of(1209)) << r.error;
    snprintf(sql, sizeof sql, alter, "small");
    run(sql);
    run("DROP TABLE small");
    run("CREATE TABLE small (a INTEGER, b INTEGER)");
  }
  EXPECT_EQ(sql_text(u, "SELECT COUNT(*) FROM big"), rows);
  EXPECT_EQ(sql_text(s.c, "SELECT COUNT(*) FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
                        "T.TABLE_NAME = 'BIG'"),
            "2");
}

}  // namespace rebuild_server_test

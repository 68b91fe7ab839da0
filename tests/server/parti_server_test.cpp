// A partitioned table survives a SIGKILL: its partitions, the rows in each
// (one moved there by an acknowledged update) and the routing of new rows
// are all there after the restart, pruned and unpruned reads agree, and it
// can still be dropped, and a local index finds them. Acknowledged partition changes stay: an added
// partition with its store and rows, a dropped one gone with its rows, a
// truncated one empty, and the global index they left not valid until
// REINDEX. Large objects stay with their rows: in each partition's store,
// with a moved row, and numbered with the partitions.
#include <signal.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

TEST(PartiServer, PartitionedTableSurvivesKill) {
  TempDir dir(false);
  {
    SqlServer s(dir.path());
    ASSERT_TRUE(s.open());
    s.ok("CREATE TABLE pt (a INTEGER, b VARCHAR(8), c CLOB) PARTITION BY RANGE (a) PARTITIONS ((10), (20), "
         "(MAXVALUES))");
    s.ok("CREATE INDEX pt_b ON pt (b) LOCAL");
    s.ok("INSERT INTO pt VALUES (1, 'a', NULL), (11, 'b', NULL), (21, 'c', NULL), (2, 'd', REPLICATE('m', 20000))");
    s.ok("UPDATE pt SET a = 12 WHERE a = 2");
    s.ok("CREATE TABLE ph (k INTEGER) PARTITION BY HASH (k) PARTITIONS 3");
    s.ok("INSERT INTO ph VALUES (1), (2), (3), (4)");
    s.ok("CREATE TABLE pc (a INTEGER, b VARCHAR(8), c CLOB) PARTITION BY LIST (a) PARTITIONS (c1 VALUES (1), "
         "c5 VALUES (5), c9 VALUES (9))");
    s.ok("CREATE INDEX pc_b ON pc (b) GLOBAL");
    s.ok("INSERT INTO pc VALUES (1, 'a', REPLICATE('x', 15000)), (5, 'b', REPLICATE('y', 16000)), "
         "(9, 'c', REPLICATE('w', 14000))");
    s.ok("ALTER TABLE pc ADD PARTITION c3 VALUES (3)");
    s.ok("INSERT INTO pc VALUES (3, 'd', REPLICATE('z', 17000))");
    s.ok("ALTER TABLE pc DROP PARTITION c1");
    s.ok("ALTER TABLE pc TRUNCATE PARTITION c9");
    s.kill();
  }
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  EXPECT_EQ(s.rows("SELECT a, b FROM pt PARTITION (part1) ORDER BY a"), "1 a;");
  EXPECT_EQ(s.rows("SELECT a, b FROM pt PARTITION (part2) ORDER BY a"), "11 b;12 d;");
  EXPECT_EQ(s.rows("SELECT a FROM pt WHERE a >= 10 AND a < 20 ORDER BY a"), "11;12;");
  EXPECT_EQ(s.rows("SELECT a FROM pt WHERE a = 21"), "21;");
  // The local index's entry of the moved row is in its new partition's list.
  EXPECT_EQ(s.rows("SELECT /*+ INDEX(pt PT_B) */ a FROM pt WHERE b = 'd'"), "12;");
  EXPECT_EQ(s.rows("SELECT /*+ INDEX(pt PT_B) */ a FROM pt WHERE b = 'd' AND a < 10"), "");
  EXPECT_EQ(s.rows("SELECT a, LENGTH(c) FROM pt WHERE c = REPLICATE('m', 20000)"), "12 20000;");
  s.ok("INSERT INTO pt (a, b) VALUES (15, 'e')");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM pt PARTITION (part2)"), "3;");
  EXPECT_EQ(s.rows("SELECT k FROM ph ORDER BY k"), "1;2;3;4;");
  EXPECT_EQ(s.rows("SELECT k FROM ph WHERE k = 3"), "3;");
  EXPECT_EQ(s.rows("SELECT parti_no, parti_name FROM SYS_PARTIS WHERE table_id = (SELECT table_id FROM SYS_TABLES "
                   "WHERE table_name = 'PC') ORDER BY parti_no"),
            "0 C3;1 C5;2 C9;");
  EXPECT_EQ(s.rows("SELECT a, b FROM pc ORDER BY a"), "3 d;5 b;");
  EXPECT_EQ(s.rows("SELECT a, LENGTH(c) FROM pc WHERE c = REPLICATE(SUBSTR(TO_CHAR(c), 1, 1), LENGTH(c)) ORDER BY a"),
            "3 17000;5 16000;");
  EXPECT_EQ(s.rows("SELECT parti_no FROM SYS_LOBS WHERE table_id = (SELECT table_id FROM SYS_TABLES WHERE "
                   "table_name = 'PC') ORDER BY parti_no"),
            "0;1;2;");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_INDEXES WHERE index_name = 'PC_B' AND valid = FALSE"), "1;");
  s.ok("INSERT INTO pc (a, b) VALUES (9, 'e'), (3, 'f')");
  s.ok("REINDEX pc.pc_b");
  EXPECT_EQ(s.rows("SELECT a FROM pc WHERE b = 'f'"), "3;");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM pc PARTITION (c9)"), "1;");
  s.ok("DROP TABLE pt");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_PARTIS WHERE table_id NOT IN (SELECT table_id FROM SYS_TABLES)"), "0;");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_LOBS WHERE table_id NOT IN (SELECT table_id FROM SYS_TABLES)"), "0;");
  EXPECT_TRUE(s.stop());
}

// Two sessions insert beyond the last partition at once: rows in one
// interval make one partition, rows in two intervals make two, and every
// row is in the partition its key belongs to, its local index entry too,
// its large object in that partition's store.
TEST(PartiServer, ConcurrentIntervalExtension) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE ie (d DATE, n INTEGER, c CLOB) PARTITION BY RANGE (d) INTERVAL 1 MONTH PARTITIONS "
       "(('2024-01-01'))");
  // A local index grows with the table while both sessions insert.
  s.ok("CREATE INDEX ie_n ON ie (n)");
  int port = listen_port_of(dir.path());
  auto pair = [&](const char *a, const char *b) {
    std::string err[2];
    auto one = [&](int i, const char *day) {
      ZmClient c;
      if (!c.connect(port) || !c.login("SYSDBA", "SYSDBA")) {
        err[i] = "no session";
        return;
      }
      for (int k = 0; k < 20; ++k) {
        ZmResult r = c.exec(std::string("INSERT INTO ie VALUES ('") + day + "', " + std::to_string(k) +
                            ", REPLICATE('x', " + std::to_string(2000 + k) + "))");
        if (!r.ok()) err[i] = r.error;
      }
    };
    std::thread t0(one, 0, a), t1(one, 1, b);
    t0.join();
    t1.join();
    EXPECT_EQ(err[0], "");
    EXPECT_EQ(err[1], "");
  };
  pair("2024-03-05", "2024-03-20");
  EXPECT_EQ(s.rows("SELECT parti_num FROM SYS_TABLES WHERE table_name = 'IE'"), "2;");
  pair("2024-05-05", "2024-07-20");
  EXPECT_EQ(s.rows("SELECT parti_num FROM SYS_TABLES WHERE table_name = 'IE'"), "4;");
  EXPECT_EQ(s.rows("SELECT parti_name FROM SYS_PARTIS WHERE table_id = (SELECT table_id FROM SYS_TABLES WHERE "
                   "table_name = 'IE') ORDER BY parti_no"),
            "PART1;EXT_PART_19814;EXT_PART_19875;EXT_PART_19936;");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM ie PARTITION (ext_part_19875)"), "20;");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM ie WHERE d >= '2024-03-01' AND d < '2024-04-01'"), "40;");
  EXPECT_EQ(s.rows("SELECT /*+ INDEX(ie IE_N) */ COUNT(*) FROM ie WHERE n = 7"), "4;");
  EXPECT_EQ(s.rows("SELECT /*+ INDEX(ie IE_N) */ COUNT(*) FROM ie WHERE n = 7 AND d >= '2024-07-01'"), "1;");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM ie WHERE LENGTH(c) = 2000 + n AND c = REPLICATE('x', 2000 + n)"), "80;");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_LOBS WHERE table_id = (SELECT table_id FROM SYS_TABLES WHERE "
                   "table_name = 'IE')"),
            "4;");
  EXPECT_TRUE(s.stop());
}

}  // namespace

// LOAD TABLE ... FROM STREAM over the wire: a generated text of INTEGER,
// BIGINT, NUMERIC, VARCHAR and DATETIME records loads completely (count
// and per-column checksums equal the file's) with one task each, with the
// most tasks and with pieces of 250 records; dropped records are counted
// in an "M" message; the table's index answers as a scan does afterwards;
// a table that adds its own partitions is refused.
// ZAMO_LOAD_MB sets the size of the large load (default 50, 4 in the
// sanitizer builds; the soak runs 1024).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"

namespace load_server_test {

int code_of(int no) { return err_info_tab[no].code; }

class LoadServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir(false);
    std::filesystem::create_directories(dir_->path() + "/SETUP");
    write_file(dir_->path() + "/SETUP/zamo.ini", "enable_stream_import = TRUE;\r\n");
    srv_ = new ServerProc(dir_->path());
    ASSERT_TRUE(start_listening(*srv_));
  }
  static void TearDownTestSuite() {
    delete srv_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sql_login(c_, dir_->path()));
    c_.set_timeout(1200);
  }
  void TearDown() override { c_.close(); }

  std::string row(const std::string &sql) {
    ZmResult r = c_.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    std::string out;
    if (r.ok() && !r.rows.empty())
      for (size_t j = 0; j < r.rows[0].size(); ++j) out += (j ? " " : "") + r.text(0, j);
    return out;
  }
  void ok(const std::string &sql) {
    ZmResult r = c_.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  }

  static TempDir *dir_;
  static ServerProc *srv_;
  ZmClient c_;
};
TempDir *LoadServer::dir_ = nullptr;
ServerProc *LoadServer::srv_ = nullptr;

// Generated records and the checksums a correct load gives.
struct Gen {
  std::vector<std::string> recs;
  int64_t sum_a = 0, sum_b = 0, sum_len = 0, sum_cents = 0, second_half = 0;
  size_t bytes = 0;
  explicit Gen(size_t target_bytes) {
    for (int64_t i = 0; bytes < target_bytes; ++i) {
      int64_t b = i * 1000003 % 9999991;
      int64_t cents = i % 100000;
      std::string v = "name" + std::to_string(i * 7919 % 100003) + std::string((size_t)(i % 23), 'x');
      char dt[32];
      snprintf(dt, sizeof dt, "2024-%02d-%02d %02d:%02d:%02d", (int)(i % 12) + 1, (int)(i % 28) + 1,
               (int)(i % 24), (int)(i % 60), (int)(i * 7 % 60));
      std::string r = std::to_string(i) + "," + std::to_string(b) + "," + std::to_string(cents / 100) + "." +
                      (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100) + "," + v + "," + dt + ",";
      second_half += (i % 12) + 1 >= 7;
      sum_a += i;
      sum_b += b;
      sum_len += (int64_t)v.size();
      sum_cents += cents;
      bytes += r.size() + 1;
      recs.push_back(std::move(r));
    }
  }
  std::string expect() const {
    std::string cents = std::to_string(sum_cents);
    return std::to_string(recs.size()) + " " + std::to_string(sum_a) + " " + std::to_string(sum_b) + " " + cents +
           " " + std::to_string(sum_len);
  }
};

const char kSums[] = "SELECT COUNT(*), SUM(a), SUM(b), CAST(SUM(c) * 100 AS BIGINT), SUM(LENGTH(v)) FROM ";

TEST_F(LoadServer, GeneratedText_LoadsCompletelyAtEveryParallelism) {
  // 4 MB under the sanitizers, whose 32 parse tasks crawl.
  size_t mb = (size_t)env_int("ZAMO_LOAD_MB", soak_rounds(50, 4));
  struct Case {
    const char *table;
    const char *parallel;   // the statement's PARALLEL clause
    size_t bytes;
    size_t per_piece;
  } cases[] = {
      {"ld_one", "", 2u << 20, 1000},                     // word 1: one task each
      {"ld_most", "PARALLEL 20, 40", mb << 20, 5000},     // 32 parse, 16 insert tasks
      {"ld_250", "PARALLEL 3, 2", 1u << 20, 250},         // lists of 100, 100, 50
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.table);
    Gen g(c.bytes);
    std::string t = c.table;
    ok("CREATE TABLE " + t + " (a INTEGER, b BIGINT, c NUMERIC(12,2), v VARCHAR(40), d DATETIME)");
    ok("CREATE INDEX " + t + "_b ON " + t + " (b)");
    ZmStream st = c_.stream_load("LOAD TABLE " + t + " FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ',' " +
                                     c.parallel,
                                 0, g.recs, c.per_piece);
    ASSERT_TRUE(st.result.ok()) << st.result.error;
    EXPECT_EQ(st.position, 0);
    EXPECT_TRUE(st.result.messages.empty());
    EXPECT_EQ(row(kSums + t), g.expect());
    EXPECT_EQ(row("SELECT COUNT(*) FROM " + t + " WHERE d >= CAST('2024-07-01 00:00:00' AS DATETIME)"),
              std::to_string(g.second_half));
    EXPECT_EQ(row("SELECT CAST(MIN(d) AS VARCHAR(30)) FROM " + t).substr(0, 19), "2024-01-01 00:00:00");
    std::string scan = row("SELECT /*+ FULL(" + t + ") */ COUNT(*), SUM(a) FROM " + t + " WHERE b < 500000");
    EXPECT_EQ(row("SELECT /*+ INDEX(" + t + " " + t + "_b) */ COUNT(*), SUM(a) FROM " + t + " WHERE b < 500000"),
              scan);
  }
}

TEST_F(LoadServer, BadRecords_DroppedAndCounted) {
  ok("CREATE TABLE ld_bad (a INTEGER, v VARCHAR(10))");
  // No final delimiter, a word for INTEGER, too few columns: dropped; an
  // empty piece carries nothing.
  ZmStream st = c_.stream_load("LOAD TABLE ld_bad FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','", 3,
                               {"1,abc,", "2,abc", "x,y,", "3,", "4,d,"}, 2);
  ASSERT_TRUE(st.result.ok()) << st.result.error;
  EXPECT_EQ(row("SELECT COUNT(*), SUM(a) FROM ld_bad"), "2 5");
  ASSERT_EQ(st.result.messages.size(), 1u);
  EXPECT_NE(st.result.messages[0].find("3 records skipped"), std::string::npos) << st.result.messages[0];
  // The load records no position.
  EXPECT_EQ(row("SELECT COUNT(*) FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 3"), "0");
}

// The loader writes only the partitions that exist: a table that adds its
// own (interval partitioning) is refused before the stream starts, and
// the session goes on.
TEST_F(LoadServer, IntervalPartitionedTable_Refused) {
  ok("CREATE TABLE ld_iv (d DATE, n INTEGER) PARTITION BY RANGE (d) INTERVAL 1 MONTH PARTITIONS (('2024-01-01'))");
  ok("INSERT INTO ld_iv VALUES ('2023-12-31', 1)");
  const std::string parts = row("SELECT parti_num FROM SYS_TABLES WHERE table_name = 'LD_IV'");
  ZmStream st = c_.stream_load("LOAD TABLE ld_iv FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY '|'", 4,
                               {"2024-03-15|2|", "2024-07-01|3|"}, 1);
  EXPECT_EQ(st.result.code, code_of(ERR_NO_SUPPORT)) << st.result.error;
  EXPECT_EQ(st.position, -1);
  EXPECT_EQ(row("SELECT COUNT(*), SUM(n) FROM ld_iv"), "1 1");
  EXPECT_EQ(row("SELECT parti_num FROM SYS_TABLES WHERE table_name = 'LD_IV'"), parts);
  EXPECT_EQ(row("SELECT COUNT(*) FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 4"), "0");
  // A plain range-partitioned table loads.
  ok("CREATE TABLE ld_rg (d DATE, n INTEGER) PARTITION BY RANGE (d) PARTITIONS (('2024-06-01'), ('2025-01-01'))");
  ZmStream rg = c_.stream_load("LOAD TABLE ld_rg FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY '|'", 0,
                               {"2024-03-15|2|", "2024-07-01|3|"}, 1);
  ASSERT_TRUE(rg.result.ok()) << rg.result.error;
  EXPECT_EQ(row("SELECT COUNT(*), SUM(n) FROM ld_rg WHERE d >= '2024-06-01'"), "1 3");
}

}  // namespace load_server_test

// IMPORT ... FROM STREAM over the wire: delimited lines into an indexed,
// partitioned table (every row, every index path equal to a scan), the
// per-piece reports, resuming by import number, load mode 2 and the
// refusals.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace import_server_test {

int code_of(int no) { return err_info_tab[no].code; }

std::string upper(std::string s) {
  for (char &c : s) c = (char)toupper((unsigned char)c);
  return s;
}

class ImportServer : public testing::Test {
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
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(sql_login(c_, dir_->path())); }
  void TearDown() override { c_.close(); }

  std::string one(const std::string &sql) {
    ZmResult r = c_.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    return r.ok() && !r.rows.empty() ? r.text(0, 0) : "";
  }
  void ok(const std::string &sql) {
    ZmResult r = c_.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  }

  static TempDir *dir_;
  static ServerProc *srv_;
  ZmClient c_;
};
TempDir *ImportServer::dir_ = nullptr;
ServerProc *ImportServer::srv_ = nullptr;

constexpr int kLines = 100000;

TEST_F(ImportServer, DelimitedLines_EveryRowAndEveryIndexPath) {
  ok("CREATE TABLE imp_p (a INTEGER, b VARCHAR(20), c BIGINT) PARTITION BY RANGE (a) PARTITIONS "
     "(p1 VALUES LESS THAN (50000), p2 VALUES LESS THAN (200000))");
  ok("CREATE INDEX imp_p_b ON imp_p (b)");
  ok("CREATE INDEX imp_p_c ON imp_p (c)");
  std::vector<std::string> lines;
  int64_t sum = 0;
  for (int i = 0; i < kLines; ++i) {
    lines.push_back(std::to_string(i) + "|v" + std::to_string(i % 977) + "|" + std::to_string(i * 3LL));
    sum += i;
  }
  // Bad lines among them: too few columns, a word for INTEGER, a key no
  // partition takes; each comes back once, the others load.
  const std::vector<std::string> bad = {"17|short", "abc|x|1", "500000|far|2"};
  lines.insert(lines.begin() + 10, bad[0]);
  lines.insert(lines.begin() + 5000, bad[1]);
  lines.push_back(bad[2]);
  // The socket buffers can take the whole stream (under 2 MB) at once, so
  // the wait for the reports after the last piece spans the whole load: on
  // a busy 2-core machine that can pass the client's usual 60 s.
  c_.set_timeout(300);
  ZmStream st = c_.stream_import("IMPORT TABLE imp_p FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY '|'",
                                 0, lines);
  ASSERT_TRUE(st.result.ok()) << st.result.error;
  EXPECT_EQ(st.position, 0);
  ASSERT_EQ(st.reports.size(), bad.size());
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(st.reports[i].piece, bad[i]);
    EXPECT_FALSE(st.reports[i].message.empty());
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM imp_p"), std::to_string(kLines));
  EXPECT_EQ(one("SELECT SUM(a) FROM imp_p"), std::to_string(sum));
  // Each index answers what a scan answers.
  const char *probes[] = {"b = 'v5'", "b >= 'v9'", "c < 3000", "c BETWEEN 150000 AND 150300"};
  for (const char *w : probes) {
    std::string scan = one(std::string("SELECT /*+ FULL(imp_p) */ COUNT(*), SUM(a) FROM imp_p WHERE ") + w);
    EXPECT_EQ(one(std::string("SELECT /*+ INDEX(imp_p imp_p_b) */ COUNT(*), SUM(a) FROM imp_p WHERE ") + w), scan) << w;
    EXPECT_EQ(one(std::string("SELECT /*+ INDEX(imp_p imp_p_c) */ COUNT(*), SUM(a) FROM imp_p WHERE ") + w), scan) << w;
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM imp_p WHERE b = 'v5'"), std::to_string(kLines / 977 + (5 < kLines % 977)));
}

// A client that dies after the server has taken ten pieces: the import
// commits them under its number, and the next session resumes from there.
// The receive thread sees the hang-up while the import still runs, and
// must leave it to finish. Both importers: the one that keeps the index
// row by row, and the batch one (WITH REINDEX) whose detached index stays
// not valid until the completing import rebuilds it.
TEST_F(ImportServer, ImportNumber_ResumesAfterACut) {
  struct {
    const char *table;
    const char *tail;
  } cases[] = {{"imp_r", ""}, {"imp_rb", " WITH REINDEX"}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.table);
    const std::string t = k.table;
    ok("CREATE TABLE " + t + " (a INTEGER, b VARCHAR(10))");
    ok("CREATE INDEX " + t + "_a ON " + t + " (a)");
    std::vector<std::string> first, rest;
    for (int i = 0; i < 9; ++i) first.push_back(std::to_string(i) + ",x");
    // The tenth piece is refused: its report tells the client that the
    // server has handled all ten, and the client dies then.
    first.push_back("bad,x");
    for (int i = 10; i < 15; ++i) rest.push_back(std::to_string(i) + ",y");
    const std::string sql =
        "IMPORT TABLE " + t + " FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','" + k.tail;
    ZmStream cut = c_.stream_import(sql, 7, first, ZmClient::Cut::AfterReport);
    EXPECT_EQ(cut.reports.size(), 1u);
    EXPECT_EQ(cut.position, 0);
    ASSERT_NO_FATAL_FAILURE(sql_login(c_, dir_->path()));
    // The server may still be finishing the cut import when the next
    // session asks: the position commits after a checkpoint.
    const std::string ask = "SELECT IMPORT_POS FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 7 AND TABLE_ID = (SELECT "
                            "TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + upper(t) + "')";
    std::string pos;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (pos != "10" && std::chrono::steady_clock::now() < until) {
      pos = one(ask);
      if (pos != "10") usleep(50 * 1000);
    }
    ASSERT_EQ(pos, "10") << trace_tail(dir_->path());
    EXPECT_EQ(one("SELECT COUNT(*) FROM " + t), "9");
    ZmStream again = c_.stream_import(sql, 7, rest);
    ASSERT_TRUE(again.result.ok()) << again.result.error;
    EXPECT_EQ(again.position, 10);
    EXPECT_EQ(one(ask), "15");
    EXPECT_EQ(one("SELECT COUNT(*) FROM " + t), "14");
    EXPECT_EQ(one("SELECT /*+ INDEX(" + t + " " + t + "_a) */ COUNT(*), SUM(a) FROM " + t + " WHERE a >= 0"),
              one("SELECT /*+ FULL(" + t + ") */ COUNT(*), SUM(a) FROM " + t + " WHERE a >= 0"));
  }
  // Another table's number 7 starts from nothing.
  ok("CREATE TABLE imp_r2 (a INTEGER, b VARCHAR(10))");
  std::vector<std::string> rest = {"1,z"};
  ZmStream other = c_.stream_import(
      "IMPORT TABLE imp_r2 FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','", 7, rest);
  ASSERT_TRUE(other.result.ok()) << other.result.error;
  EXPECT_EQ(other.position, 0);
}

// An indexed heap table keeps its indexes row by row in the importing
// transaction: a duplicate unique key fails the statement (12), which
// takes back every row and index entry it had made; without it every row
// and index answer is there. An interval-partitioned table makes its
// partitions as the rows come, also when each row's large object is
// stored before its partition exists.
TEST_F(ImportServer, IndexedHeapAndIntervalTargets) {
  ok("CREATE TABLE imp_u (a INTEGER, b VARCHAR(10))");
  ok("CREATE UNIQUE INDEX imp_u_a ON imp_u (a)");
  ok("INSERT INTO imp_u VALUES (-1, 'old')");
  std::vector<std::string> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back(std::to_string(i) + ",r");
  const std::string sql = "IMPORT TABLE imp_u FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','";
  std::vector<std::string> dup = rows;
  dup.insert(dup.begin() + 2500, "17,again");
  ZmStream bad = c_.stream_import(sql, 0, dup);
  EXPECT_EQ(bad.result.code, code_of(ERR_DUP_VAL_ON_INDEX)) << bad.result.error;
  EXPECT_EQ(one("SELECT COUNT(*) FROM imp_u"), "1");
  EXPECT_EQ(one("SELECT /*+ INDEX(imp_u imp_u_a) */ COUNT(*) FROM imp_u WHERE a >= -5"), "1");
  ZmStream good = c_.stream_import(sql, 0, rows);
  ASSERT_TRUE(good.result.ok()) << good.result.error;
  EXPECT_EQ(one("SELECT COUNT(*), SUM(a) FROM imp_u"), "3001");
  EXPECT_EQ(one("SELECT /*+ INDEX(imp_u imp_u_a) */ COUNT(*), SUM(a) FROM imp_u WHERE a >= -5"),
            one("SELECT /*+ FULL(imp_u) */ COUNT(*), SUM(a) FROM imp_u WHERE a >= -5"));
  EXPECT_EQ(c_.exec("INSERT INTO imp_u VALUES (5, 'x')").code, code_of(ERR_DUP_VAL_ON_INDEX));

  ok("CREATE TABLE imp_iv (d DATE, n INTEGER) PARTITION BY RANGE (d) INTERVAL 1 MONTH PARTITIONS (('2024-01-01'))");
  ok("CREATE INDEX imp_iv_n ON imp_iv (n)");
  std::vector<std::string> days;
  for (int i = 0; i < 300; ++i)
    days.push_back("2024-0" + std::to_string(1 + i % 5) + "-1" + std::to_string(i % 10) + "|" + std::to_string(i));
  ZmStream iv = c_.stream_import(
      "IMPORT TABLE imp_iv FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY '|'", 0, days);
  ASSERT_TRUE(iv.result.ok()) << iv.result.error;
  EXPECT_TRUE(iv.reports.empty());
  EXPECT_EQ(one("SELECT parti_num FROM SYS_TABLES WHERE table_name = 'IMP_IV'"), "6");
  EXPECT_EQ(one("SELECT COUNT(*) FROM imp_iv WHERE d >= '2024-03-01' AND d < '2024-04-01'"), "60");
  EXPECT_EQ(one("SELECT /*+ INDEX(imp_iv imp_iv_n) */ COUNT(*), SUM(n) FROM imp_iv WHERE n >= 0"),
            one("SELECT /*+ FULL(imp_iv) */ COUNT(*), SUM(n) FROM imp_iv WHERE n >= 0"));
  // Large objects are stored by the inserting thread while the tasks store
  // rows: each new month's partition is made for the object first.
  ok("CREATE TABLE imp_ivl (d DATE, c CLOB) PARTITION BY RANGE (d) INTERVAL 1 MONTH PARTITIONS (('2024-01-01'))");
  std::vector<std::string> lob_days;
  // Month by month, so that each partition is wanted while the tasks
  // still store the month before.
  for (int i = 0; i < 2400; ++i)
    lob_days.push_back("2024-" + std::string(i / 200 < 9 ? "0" : "") + std::to_string(1 + i / 200) + "-15|" +
                       std::string((size_t)(50 + i % 7), (char)('a' + i % 26)));
  ZmStream ivl = c_.stream_import(
      "IMPORT TABLE imp_ivl FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY '|'", 0, lob_days);
  ASSERT_TRUE(ivl.result.ok()) << ivl.result.error;
  EXPECT_TRUE(ivl.reports.empty());
  EXPECT_EQ(one("SELECT COUNT(*) FROM imp_ivl"), "2400");
  EXPECT_EQ(one("SELECT COUNT(*) FROM imp_ivl WHERE d >= '2024-12-01'"), "200");
  EXPECT_EQ(one("SELECT SUM(LENGTH(c)) FROM imp_ivl"), [] {
    long n = 0;
    for (int i = 0; i < 2400; ++i) n += 50 + i % 7;
    return std::to_string(n);
  }());
}

TEST_F(ImportServer, LoadModes_AndRefusals) {
  ok("CREATE TABLE imp_m (a INTEGER, b VARCHAR(10))");
  ok("INSERT INTO imp_m VALUES (100, 'old'), (101, 'old')");
  const std::vector<std::string> rows = {"1,a,", "2,b"};
  ZmStream app = c_.stream_import(
      "IMPORT APPEND TABLE imp_m FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','", 0, rows);
  ASSERT_TRUE(app.result.ok()) << app.result.error;
  EXPECT_EQ(one("SELECT COUNT(*) FROM imp_m"), "4");
  ZmStream rep = c_.stream_import(
      "IMPORT REPLACE TABLE imp_m FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','", 0, rows);
  ASSERT_TRUE(rep.result.ok()) << rep.result.error;
  EXPECT_EQ(one("SELECT COUNT(*), SUM(a) FROM imp_m"), "2");
  // An empty stream imports nothing and records nothing.
  ZmStream none = c_.stream_import(
      "IMPORT TABLE imp_m FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','", 9, {});
  ASSERT_TRUE(none.result.ok()) << none.result.error;
  EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 9"), "0");
  ZmStream missing = c_.stream_import("IMPORT TABLE imp_none FROM STREAM", 0, {});
  EXPECT_EQ(missing.position, -1);
  EXPECT_EQ(missing.result.code, code_of(ERR_TAB_NO_EXIST));
  // Length-prefixed records: flag byte, u16 lengths.
  ZmStream bin = c_.stream_import("IMPORT TABLE imp_m FROM STREAM", 0,
                                  {std::string("\x00\x00\x02" "77\x00\x01" "z", 8)});
  ASSERT_TRUE(bin.result.ok()) << bin.result.error;
  EXPECT_EQ(one("SELECT b FROM imp_m WHERE a = 77"), "z");
}

TEST_F(ImportServer, FromSelect_ColumnListDefaultsAndRefusals) {
  ok("CREATE TABLE imp_src (x INTEGER, y VARCHAR(10), z BIGINT)");
  ok("INSERT INTO imp_src VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30)");
  ok("CREATE TABLE imp_dst (k INTEGER, t VARCHAR(10) DEFAULT 'dflt', n NUMERIC(10,2) DEFAULT 7)");
  ok("CREATE INDEX imp_dst_k ON imp_dst (k)");
  // A column list shorter than the select list: the others get defaults,
  // the items are cast to their columns.
  ok("IMPORT TABLE imp_dst (k, n) FROM SELECT z, x, y FROM imp_src");
  EXPECT_EQ(one("SELECT COUNT(*) FROM imp_dst WHERE t = 'dflt'"), "3");
  EXPECT_EQ(one("SELECT SUM(k) FROM imp_dst"), "60");
  EXPECT_EQ(one("SELECT CAST(SUM(n) AS INTEGER) FROM imp_dst"), "6");
  EXPECT_EQ(one("SELECT /*+ INDEX(imp_dst imp_dst_k) */ COUNT(*) FROM imp_dst WHERE k >= 20"), "2");
  ok("IMPORT TABLE imp_dst FROM SELECT x, y, z FROM imp_src WHERE x = 1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM imp_dst"), "4");
  ok("IMPORT REPLACE TABLE imp_dst FROM SELECT x, y, z FROM imp_src WHERE x > 1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM imp_dst"), "2");
  struct {
    const char *sql;
    int err;
  } refusals[] = {
      {"IMPORT TABLE imp_dst FROM SELECT k, t, n FROM imp_dst", ERR_TARG_SRC},
      {"IMPORT TABLE imp_dst FROM SELECT x FROM imp_src WHERE x IN (SELECT k FROM imp_dst)", ERR_TARG_SRC},
      {"IMPORT TABLE imp_dst FROM SELECT x, y FROM imp_src", ERR_VAL_NUM},
      {"IMPORT TABLE imp_dst (k, t) FROM SELECT x FROM imp_src", ERR_VAL_NUM},
      {"IMPORT TABLE imp_dst (k, nope) FROM SELECT x, y FROM imp_src", ERR_FIELD_NO_EXIST},
      {"IMPORT TABLE imp_none FROM SELECT x FROM imp_src", ERR_TAB_NO_EXIST},
  };
  for (const auto &r : refusals) EXPECT_EQ(c_.exec(r.sql).code, code_of(r.err)) << r.sql;
  EXPECT_EQ(one("SELECT COUNT(*) FROM imp_dst"), "2");
}

}  // namespace import_server_test

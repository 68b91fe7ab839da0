// Automatic analysis over the wire, the report and check jobs brought down
// to a second (ZAMO_STATIS_SECS): an IMME table of 100,000 rows is not
// analysed after 10,000 changed rows (not above its 10 %), and is, once,
// after 101 more; then SYS_COLUMNS holds the key's bounds and the range
// query plans through the index.
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/wait_for.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

constexpr int kAutoRows = 100000;

// k = 1 .. kAutoRows, b = k % 7, indexed on k.
void auto_load(SqlServer &s) {
  s.ok("CREATE TABLE g (i INTEGER)");
  s.ok("INSERT INTO g VALUES (0)");
  for (int have = 1; have < 1000; have *= 2)
    s.ok("INSERT INTO g SELECT i + " + std::to_string(have) + " FROM g WHERE i < " +
         std::to_string(std::min(have, 1000 - have)));
  s.ok("CREATE TABLE t (k INTEGER, b INTEGER)");
  for (int y = 0; y < kAutoRows / 1000; y += 5)
    s.ok("INSERT INTO t SELECT 1 + y.i * 1000 + z.i, MOD(1 + y.i * 1000 + z.i, 7) FROM g y, g z WHERE y.i >= " +
         std::to_string(y) + " AND y.i < " + std::to_string(y + 5));
  s.ok("CREATE INDEX t_k ON t (k)");
  s.ok("DROP TABLE g");
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string explain(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec("EXPLAIN " + sql);
  EXPECT_TRUE(r.ok()) << r.error;
  std::string out;
  for (size_t i = 0; i < r.rows.size(); ++i) out += r.text(i, 0) + "\n";
  return out;
}

void pause_s(double s) { std::this_thread::sleep_for(std::chrono::milliseconds((int)(s * 1000))); }

TEST(AutoAnalyzeServer, ImmeTableAnalysedOnceItsChangesPassTheThreshold) {
  TempDir dir(false);
  setenv("ZAMO_STATIS_SECS", "1", 1);
  const std::string trace = dir.path() + "/ZMLOG/TRACE.LOG";
  const std::string range = "SELECT k FROM t WHERE k BETWEEN 1000 AND 1999";
  {
    // Loaded, then restarted: the registry's first report of the table is
    // then its full 100,000 rows, not a point of the load.
    SqlServer s(dir.path());
    ASSERT_TRUE(s.open());
    ASSERT_NO_FATAL_FAILURE(auto_load(s));
    s.ok("CREATE PROCEDURE scheme(t VARCHAR, l VARCHAR, s INTEGER) IS LANGUAGE C NAME BLDIN_SET_ANALYZE_SCHEME");
    ASSERT_TRUE(s.stop());
  }
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  unsetenv("ZAMO_STATIS_SECS");
  EXPECT_EQ(sql_one(s.c, "SELECT COUNT(*) FROM t"), kAutoRows);
  s.ok("CALL scheme('SYSDBA.T', 'IMME', 1)");
  EXPECT_NE(explain(s.c, range).find("SeqScan"), std::string::npos);
  pause_s(3);  // reported at least once

  // 10,000 changes: exactly 10 %, not above it.
  s.ok("UPDATE t SET b = b + 1 WHERE k <= 5000");
  s.ok("UPDATE t SET b = b + 1 WHERE k > 5000 AND k <= 10000");
  pause_s(4);
  EXPECT_EQ(count_of(read_file(trace), "samp_interval:"), 0u) << trace_tail(dir.path());
  EXPECT_EQ(s.rows("SELECT c.MIN_VAL, c.MAX_VAL FROM SYS_COLUMNS c, SYS_TABLES t WHERE c.TABLE_ID = t.TABLE_ID AND "
                   "t.TABLE_NAME = 'T' AND c.COL_NO = 0"),
            "NULL NULL;");

  s.ok("UPDATE t SET b = b + 1 WHERE k > 10000 AND k <= 10101");
  EXPECT_TRUE(wait_for([&] { return read_file(trace).find("  analyze completed") != std::string::npos; }, 120000))
      << trace_tail(dir.path());
  pause_s(3);  // a second analysis would have started by now
  std::string log = read_file(trace);
  EXPECT_EQ(count_of(log, "samp_interval:"), 1u) << trace_tail(dir.path());
  EXPECT_EQ(count_of(log, "  analyze completed"), 1u) << trace_tail(dir.path());
  EXPECT_EQ(count_of(log, "ANALYZE_ERR"), 0u) << trace_tail(dir.path());
  // Mode 1, level 2: the key column alone, every 16th row at most.
  auto bounds = [&](int col) {
    return s.rows("SELECT c.MIN_VAL, c.MAX_VAL FROM SYS_COLUMNS c, SYS_TABLES t WHERE c.TABLE_ID = t.TABLE_ID AND "
                  "t.TABLE_NAME = 'T' AND c.COL_NO = " + std::to_string(col));
  };
  std::string k = bounds(0);
  EXPECT_EQ(k.find("NULL"), std::string::npos) << k;
  EXPECT_EQ(k.back(), ';');
  EXPECT_EQ(bounds(1), "NULL NULL;") << "b is no key";
  std::string after = explain(s.c, range);
  EXPECT_NE(after.find("BtIdxScan"), std::string::npos) << after;
  EXPECT_EQ(sql_one(s.c, "SELECT COUNT(*) FROM (" + range + ")"), 1000);
  EXPECT_TRUE(s.stop());
}

}  // namespace

// A lone COUNT(*) over TCP reads the table's stored row count only while
// that count is exactly what the reader's snapshot sees, and counts
// through the scan otherwise; either way it answers what COUNT of a NOT
// NULL column (always scanned) answers. Two sessions: an open insert of
// the other, the reader's own changes, a commit after a serializable
// snapshot, a plan kept from before such a commit, a restart, commits
// landing while a serializable reader compares both counts.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

constexpr const char *kCount = "SELECT COUNT(*) FROM cs";

// The plan reads the stored count when it has no scan of the table.
void expect_count(ZmClient &c, bool stored, int64_t want, const char *step) {
  ZmResult plan = c.exec(std::string("EXPLAIN ") + kCount);
  ASSERT_TRUE(plan.ok()) << step << ": " << plan.error;
  std::string text = plan.rows.empty() ? std::string() : plan.text(0, 0);
  EXPECT_EQ(text.find("SeqScan") == std::string::npos, stored) << step << ": " << text;
  EXPECT_EQ(sql_one(c, kCount), want) << step;
  EXPECT_EQ(sql_one(c, "SELECT COUNT(k) FROM cs"), want) << step;
}

TEST(CountStarServer, StoredCountOnlyWhereItIsTheSnapshots) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  ZmClient a, b;
  ASSERT_NO_FATAL_FAILURE(sql_login(a, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_login(b, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE TABLE cs (k INTEGER NOT NULL, v INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO cs VALUES (1, 10), (2, 20), (3, 30)"));
  expect_count(a, true, 3, "nothing since the last commit");

  // b's open insert is not in the stored count, nor in a's scan; b's own
  // count holds it.
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, "BEGIN"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, "INSERT INTO cs VALUES (4, 40)"));
  expect_count(a, true, 3, "another session's open insert");
  expect_count(b, true, 4, "own changes only");

  // a's snapshot predates b's commit: the stored count is not a's.
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "BEGIN"));
  EXPECT_EQ(sql_one(a, "SELECT COUNT(k) FROM cs"), 3);
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "PREPARE pc AS SELECT COUNT(*) FROM cs"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(b, "COMMIT"));
  expect_count(a, false, 3, "a commit after the snapshot");
  // The plan kept from before that commit counts through the scan.
  EXPECT_EQ(sql_one(a, "? pc"), 3);
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "COMMIT"));
  expect_count(a, true, 4, "a new transaction after the commit");
  EXPECT_EQ(sql_one(a, "? pc"), 4);

  // After a restart nothing vouches for the stored count until the table
  // takes a committed change again.
  a.close();
  b.close();
  ASSERT_TRUE(stop_clean(srv));
  ServerProc again(dir.path());
  ASSERT_TRUE(start_listening(again));
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  expect_count(c, false, 4, "after a restart");
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "DELETE FROM cs WHERE k = 1"));
  expect_count(c, true, 3, "a committed change after the restart");

  // Commits landing all the time: within one serializable snapshot the
  // stored-count read (or its fallback) and the scan agree every time.
  ZmClient w;
  ASSERT_NO_FATAL_FAILURE(sql_login(w, dir.path()));
  std::atomic<bool> done{false};
  std::string werr;
  std::thread writer([&] {
    for (int i = 0; i < 60 && werr.empty(); ++i) {
      std::string k = std::to_string(100 + 2 * i);
      ZmResult r = w.exec("INSERT INTO cs VALUES (" + k + ", 0), (" + k + "1, 0)");
      if (!r.ok()) werr = r.error;
    }
    done.store(true, std::memory_order_release);
  });
  int rounds = 0;
  while (!done.load(std::memory_order_acquire) || rounds < 5) {
    ++rounds;
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "BEGIN"));
    int64_t stored = sql_one(c, kCount), scanned = sql_one(c, "SELECT COUNT(k) FROM cs");
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "COMMIT"));
    EXPECT_EQ(stored, scanned) << "round " << rounds;
    if (stored != scanned) break;
  }
  writer.join();
  EXPECT_TRUE(werr.empty()) << werr;
  EXPECT_EQ(sql_one(c, kCount), 123);
  w.close();
  c.close();
  EXPECT_TRUE(stop_clean(again));
}

}  // namespace

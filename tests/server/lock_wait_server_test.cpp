// Lock waits of a statement over TCP: while session a holds row 1 of a
// table (an open UPDATE), session b's SELECT ... FOR UPDATE (through the
// primary key and through a sequential scan), UPDATE, DELETE and
// LOCK TABLE fail at once with NOWAIT and after the time with WAIT n
// (milliseconds), with the lock-timeout error; without a clause they wait
// until a commits. a's hold stays, and b's transaction goes on with what
// it did before. A timed wait still ends when its transaction is killed.
// CHECKPOINT runs for SYSDBA and is refused to a user without the right.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

// The codes replies carry for errors 874 (a row's lock not had in time),
// 900 (a table's lock not had in time) and 168 (a right missing).
constexpr int LW_ROW_TIMEOUT = 14019, LW_TAB_TIMEOUT = 14021, LW_NO_AUTH = 18012;

double lw_seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class LockWaitServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start_listening(srv));
    ASSERT_NO_FATAL_FAILURE(sql_login(a, dir.path()));
    ASSERT_NO_FATAL_FAILURE(sql_login(b, dir.path()));
  }

  TempDir dir{false};
  ServerProc srv{dir.path()};
  ZmClient a, b;
};

// One statement of b on a's locked row.
struct LwCase {
  const char *kind;      // the case's statement, without its wait clause
  const char *stmt;
  int code;              // the reply's code when the wait runs out
  // b then locks another row of the table at once. Not after LOCK TABLE:
  // b would hold the table, and its next LOCK TABLE, a conversion, aborts
  // the transaction when its wait runs out.
  bool other_row;
  // Row 1's value once b's statement without a clause ran after a's
  // commit: b's UPDATE sets it; b's DELETE of v = 10 finds 11 and passes.
  int after;
};

const LwCase lw_cases[] = {
    {"FOR UPDATE by key", "SELECT v FROM lw WHERE id = 1 FOR UPDATE", LW_ROW_TIMEOUT, true, 11},
    {"FOR UPDATE by scan", "SELECT v FROM lw WHERE v = 10 FOR UPDATE", LW_ROW_TIMEOUT, true, 11},
    {"UPDATE", "UPDATE lw SET v = 99 WHERE id = 1", LW_ROW_TIMEOUT, true, 99},
    {"DELETE", "DELETE FROM lw WHERE v = 10", LW_ROW_TIMEOUT, true, 11},
    {"LOCK TABLE", "LOCK TABLE lw IN EXCLUSIVE MODE", LW_TAB_TIMEOUT, false, 11},
};

// Bounds of a failed wait, in seconds: loose, the server is shared.
struct LwWait {
  const char *clause;
  double at_least;
  double at_most;
};

const LwWait lw_waits[] = {
    {" NOWAIT", 0, 0.5},
    {" WAIT 1", 0, 0.5},       // one millisecond
    {" WAIT 1000", 0.9, 10},
};

TEST_F(LockWaitServer, NowaitAndWaitN_FailInTime_NoClauseWaitsForTheHolder) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE TABLE lw (id INTEGER PRIMARY KEY, v INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE TABLE lw_side (n INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO lw_side VALUES (0)"));
  int round = 0;
  for (const LwCase &c : lw_cases) {
    SCOPED_TRACE(c.kind);
    ++round;
    ASSERT_NO_FATAL_FAILURE(sql_ok(a, "DELETE FROM lw"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(a, "INSERT INTO lw VALUES (1, 10), (2, 20)"));
    // a holds row 1 (and the table in a shared mode).
    ASSERT_NO_FATAL_FAILURE(sql_ok(a, "BEGIN"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(a, "UPDATE lw SET v = 11 WHERE id = 1"));
    // b has work of its own in its transaction before it meets the lock.
    ASSERT_NO_FATAL_FAILURE(sql_ok(b, "BEGIN"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(b, "UPDATE lw_side SET n = n + 1"));
    for (const LwWait &w : lw_waits) {
      const std::string sql = std::string(c.stmt) + w.clause;
      auto t0 = std::chrono::steady_clock::now();
      ZmResult r = b.exec(sql);
      double took = lw_seconds_since(t0);
      EXPECT_EQ(r.code, c.code) << sql << ": " << r.error;
      EXPECT_GE(took, w.at_least) << sql;
      EXPECT_LE(took, w.at_most) << sql;
      // b's transaction goes on: its earlier change is there, and another
      // row of the table locks at once.
      EXPECT_EQ(sql_one(b, "SELECT n FROM lw_side"), round) << sql;
      if (c.other_row) {
        EXPECT_EQ(sql_one(b, "SELECT v FROM lw WHERE id = 2 FOR UPDATE NOWAIT"), 20) << sql;
      }
      // a's change stands (its lock too: the next wait meets it).
      EXPECT_EQ(sql_one(a, "SELECT v FROM lw WHERE id = 1"), 11) << sql;
    }
    // Without a clause b waits until a ends.
    std::atomic<bool> answered{false};
    ZmResult late;
    std::thread waiter([&] {
      late = b.exec(c.stmt);
      answered.store(true, std::memory_order_release);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    bool early = answered.load(std::memory_order_acquire);
    ZmResult commit = a.exec("COMMIT");
    waiter.join();
    EXPECT_FALSE(early) << c.stmt << " did not wait for a";
    EXPECT_TRUE(commit.ok()) << commit.error;
    EXPECT_TRUE(late.ok()) << c.stmt << ": " << late.error;
    ASSERT_NO_FATAL_FAILURE(sql_ok(b, "COMMIT"));
    EXPECT_EQ(sql_one(a, "SELECT n FROM lw_side"), round) << "b's change was lost";
    EXPECT_EQ(sql_one(a, "SELECT v FROM lw WHERE id = 1"), c.after);
  }
}

// A statement in a long timed wait still ends when its transaction is
// killed: DROP DATABASE closes the database's sessions, busy ones by
// killing their transactions.
TEST_F(LockWaitServer, TimedWait_EndsWhenItsTransactionIsKilled) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE DATABASE lwd"));
  ZmClient h, w;
  for (ZmClient *c : {&h, &w}) {
    ASSERT_TRUE(c->connect(listen_port_of(dir.path())));
    ASSERT_TRUE(sysdba_login(*c, dir.path(), "LWD")) << c->refusal();
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(h, "CREATE TABLE lwk (id INTEGER PRIMARY KEY, v INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(h, "INSERT INTO lwk VALUES (1, 10)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(h, "BEGIN"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(h, "UPDATE lwk SET v = 11 WHERE id = 1"));
  std::atomic<bool> answered{false};
  std::thread waiter([&] {
    w.exec("SELECT v FROM lwk WHERE id = 1 FOR UPDATE WAIT 60000");
    answered.store(true, std::memory_order_release);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto t0 = std::chrono::steady_clock::now();
  ZmResult drop = a.exec("DROP DATABASE lwd");
  double took = lw_seconds_since(t0);
  waiter.join();
  EXPECT_TRUE(drop.ok()) << drop.error;
  EXPECT_TRUE(answered.load(std::memory_order_acquire));
  EXPECT_LE(took, 10) << "the timed wait ran on after its transaction was killed";
  EXPECT_EQ(sql_one(a, "SELECT COUNT(*) FROM SYS_DATABASES WHERE db_name = 'LWD'"), 0);
}

TEST_F(LockWaitServer, Checkpoint_SysdbaRuns_UserWithoutTheRightRefused) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CHECKPOINT"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CREATE USER lw_u IDENTIFIED BY \"Pass_1234\""));
  ZmClient u;
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("LW_U", "Pass_1234")) << u.refusal();
  ZmResult r = u.exec("CHECKPOINT");
  EXPECT_EQ(r.code, LW_NO_AUTH) << r.error;
  // The refusal ends the statement only.
  EXPECT_EQ(sql_one(u, "SELECT 1 FROM DUAL"), 1);
  ASSERT_NO_FATAL_FAILURE(sql_ok(a, "CHECKPOINT"));
}

}  // namespace

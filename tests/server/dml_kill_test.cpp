// SIGKILL while one large statement runs: a whole-table INSERT ... SELECT,
// UPDATE and DELETE are each cut by a kill part-way, and after the restart
// the table holds the rows of before the statement or, when its commit
// was already made, of after it, never a part of it; a statement answered
// before the kill must be there whole. The kill comes when about half the
// statement's expected time has passed (the same work run to its end on a
// copy of the table), so it usually lands part-way.
#include <csignal>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDoublings = 14;  // 16,384 rows
constexpr int64_t kRows = int64_t(1) << kDoublings;

struct Shape {
  int64_t count = -1, sum = -1, updated = -1;
  bool operator==(const Shape &o) const { return count == o.count && sum == o.sum && updated == o.updated; }
};

std::ostream &operator<<(std::ostream &os, const Shape &s) {
  return os << "{rows " << s.count << ", sum " << s.sum << ", updated " << s.updated << "}";
}

Shape shape_of(ZmClient &c) {
  Shape s;
  ZmResult r = c.exec("SELECT COUNT(*), SUM(a), SUM(CASE WHEN b = 'u' THEN 1 ELSE 0 END) FROM big");
  EXPECT_TRUE(r.ok()) << r.error;
  if (!r.ok() || r.rows.size() != 1) return s;
  auto num = [&](size_t col) { return r.rows[0][col] ? std::stoll(r.text(0, col)) : 0; };
  s.count = num(0);
  s.sum = num(1);
  s.updated = num(2);
  return s;
}

int64_t sum_to(int64_t n) { return n * (n + 1) / 2; }

int timed(ZmClient &c, const std::string &sql) {
  auto t0 = std::chrono::steady_clock::now();
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  return (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

class DmlKill : public testing::Test {
 protected:
  void start(ServerProc &srv, ZmClient &c) {
    ASSERT_TRUE(start_child(srv));
    ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
    c.set_timeout(600);
    ASSERT_TRUE(c.connect(listen_port_of(dir_.path())));
    ASSERT_TRUE(sysdba_login(c, dir_.path(), "SYSTEM", "RESULT=CHAR")) << c.refusal();
  }
  // Runs `sql` on its own connection and kills the server after `ms`.
  // Returns whether the statement was answered before the kill; `count`
  // gets the rows it answered with.
  bool kill_during(ServerProc &srv, ZmClient &c, const std::string &sql, int ms, int64_t &count) {
    bool answered = false;
    count = -1;
    std::thread t([&] {
      ZmResult r = c.exec(sql);
      answered = r.ok();
      if (answered) count = r.count;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    srv.signal(SIGKILL);
    srv.wait_exit();
    srv.kill_all();
    t.join();
    return answered;
  }

  void SetUp() override {
    // Stores of 4 MiB pieces (the table twice over does not fit in the
    // test servers' usual 1 MiB), and no limit on a transaction's changes.
    fs::create_directories(dir_.path() + "/SETUP");
    write_file(dir_.path() + "/SETUP/zamo.ini", "size_per_chunk = 4;\r\ndef_data_space_size = 32;\r\nmax_trans_modify = 0;\r\n");
  }

  TempDir dir_{false};
};

TEST_F(DmlKill, LargeStatementCutByKill_OnlyCommittedRowsRemain) {
  const Shape base{kRows, sum_to(kRows), 0};
  struct Round {
    const char *sql;
    Shape after;
    const char *timing;  // the same work on the copy big2, run to its end
    const char *undo;    // puts the table back for the next round
  } rounds[] = {
      {"INSERT INTO big SELECT a + 1000000, b FROM big", {2 * kRows, 2 * sum_to(kRows) + 1000000 * kRows, 0},
       "INSERT INTO big2 SELECT a + 1000000, b FROM big", "DELETE FROM big WHERE a > 1000000"},
      {"UPDATE big SET b = 'u'", {kRows, sum_to(kRows), kRows}, "UPDATE big2 SET b = 'u'", "UPDATE big SET b = 'x'"},
      {"DELETE FROM big WHERE a > 0", {0, 0, 0}, "DELETE FROM big2 WHERE a > 0", nullptr},
  };
  int run_ms[std::size(rounds)] = {};

  auto srv = std::make_unique<ServerProc>(dir_.path());
  auto c = std::make_unique<ZmClient>();
  ASSERT_NO_FATAL_FAILURE(start(*srv, *c));
  ASSERT_TRUE(c->exec("CREATE TABLE big (a INTEGER PRIMARY KEY, b VARCHAR(40))").ok());
  ASSERT_TRUE(c->exec("CREATE TABLE big2 (a INTEGER PRIMARY KEY, b VARCHAR(40))").ok());
  ASSERT_TRUE(c->exec("INSERT INTO big VALUES (1, 'row of the table before the statement')").ok());
  for (int i = 0, n = 1; i < kDoublings; ++i, n *= 2) {
    ZmResult r = c->exec("INSERT INTO big SELECT a + " + std::to_string(n) + ", b FROM big");
    ASSERT_TRUE(r.ok()) << "doubling " << i << ": " << r.error;
    ASSERT_EQ(r.count, n);
  }
  ASSERT_EQ(shape_of(*c), base);
  ASSERT_TRUE(c->exec("INSERT INTO big2 SELECT a, b FROM big").ok());
  for (size_t k = 0; k < std::size(rounds); ++k) run_ms[k] = timed(*c, rounds[k].timing);

  for (size_t k = 0; k < std::size(rounds); ++k) {
    const Round &r = rounds[k];
    SCOPED_TRACE(r.sql);
    // Each round starts from the committed table of before.
    Shape before = shape_of(*c);
    ASSERT_EQ(before, base);
    int kill_ms = run_ms[k] / 2 > 1 ? run_ms[k] / 2 : 1;
    int64_t count = -1;
    bool answered = kill_during(*srv, *c, r.sql, kill_ms, count);
    // Every round's statement works on each row of the table once.
    if (answered) {
      EXPECT_EQ(count, kRows) << "the rows an answered statement counted";
    }
    printf("%s: killed after %d ms of %d, %s\n", r.sql, kill_ms, run_ms[k], answered ? "answered" : "cut");

    c = std::make_unique<ZmClient>();
    srv = std::make_unique<ServerProc>(dir_.path());
    ASSERT_NO_FATAL_FAILURE(start(*srv, *c));
    Shape got = shape_of(*c);
    if (answered) {
      EXPECT_EQ(got, r.after) << "answered before the kill, so committed";
    } else {
      EXPECT_TRUE(got == before || got == r.after) << got << ": neither " << before << " nor " << r.after;
    }
    // The key index came back with the rows: a duplicate is refused.
    if (got.count > 0) {
      EXPECT_FALSE(c->exec("INSERT INTO big VALUES (1, 'again')").ok());
    }
    if (!(got == before) && r.undo) {
      ASSERT_TRUE(c->exec(r.undo).ok()) << r.undo;
    }
  }
  c->close();
  EXPECT_TRUE(stop_clean(*srv));
}

}  // namespace

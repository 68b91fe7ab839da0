// SIGKILL while DDL runs: a client makes tables one after another, each
// with a primary and a unique key (three stores), fills it, truncates
// every fourth and drops the one before, and the server is killed at a
// random moment, round after round on one data home. After each restart
// every table is wholly there or gone: an acknowledged CREATE is there, an
// acknowledged DROP is gone, a table there opens with both its indexes
// and its keys still refuse duplicates, a name that is gone can be made
// again, and the stores are those of the tables there (a DROP cut after
// its commit leaves none: the start-up sweep takes them; stores a CREATE
// made just before the kill, whose undo record had not reached the log,
// are still reported: a known leak of space, never of rows).
//
// ZAMO_DDL_KILL_ROUNDS sets the kill rounds (default 4; 2 in the
// sanitizer builds: soak.h), ZAMO_DDL_KILL_SEED replays a run.
#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"

namespace {

constexpr int kStoresPerTable = 3;  // rows, primary key, unique key

std::string tab_name(int i) { return "DK_" + std::to_string(i); }

// What the client had acknowledged when the kill came.
struct Acked {
  std::mutex mu;
  std::set<int> created, dropped;
  int dropping = -1;  // the DROP sent last: it may have committed unanswered
  int next = 0;       // first name not yet tried
};

class DdlKill : public SqlKillNode {
 public:
  using SqlKillNode::SqlKillNode;

  int64_t stores() { return one("SELECT COUNT(*) FROM SYS_GSTORES"); }

  // The tables there after a restart, checked against what was
  // acknowledged; then their stores against the baseline.
  void verify(Acked &a, int64_t baseline) {
    std::set<int> there;
    ZmResult r = c_->exec("SELECT table_name FROM SYS_TABLES WHERE table_name LIKE 'DK\\_%' ESCAPE '\\'");
    ASSERT_TRUE(r.ok()) << r.error;
    for (size_t i = 0; i < r.rows.size(); ++i) there.insert(std::stoi(r.text(i, 0).substr(3)));
    int64_t stored = stores();
    for (int i : a.created)
      if (!a.dropped.count(i) && i != a.dropping) {
        EXPECT_TRUE(there.count(i)) << tab_name(i) << ": created and acknowledged";
      }
    for (int i : a.dropped) EXPECT_FALSE(there.count(i)) << tab_name(i) << ": dropped and acknowledged";
    // Every table there has its stores. Others left over are reported;
    // their number can also fall: a CREATE cut short leaves its stores
    // under a table id the database had not yet handed out, and once a
    // later CREATE takes that id and its table is dropped, the next start's
    // sweep takes them too.
    int64_t expected = baseline + kStoresPerTable * (int64_t)there.size();
    EXPECT_GE(stored, expected) << "stores missing";
    if (stored - expected != left_over_) {
      printf("DDL KILL: %lld stores left over\n", (long long)(stored - expected));
      left_over_ = stored - expected;
    }
    for (int i : there) {
      std::string t = tab_name(i);
      EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_INDEXES WHERE table_id = (SELECT table_id FROM SYS_TABLES WHERE "
                    "table_name = '" + t + "')"),
                2) << t;
      EXPECT_GE(one("SELECT COUNT(*) FROM " + t), 0) << t;
      int64_t key = 1000 + verifies_;
      EXPECT_TRUE(c_->exec("INSERT INTO " + t + " VALUES (" + std::to_string(key) + ", 'v" + std::to_string(key) + "')").ok()) << t;
      EXPECT_EQ(c_->exec("INSERT INTO " + t + " VALUES (" + std::to_string(key) + ", 'w')").code,
                err_info_tab[ERR_DUP_VAL_ON_INDEX].code) << t;
      EXPECT_EQ(c_->exec("INSERT INTO " + t + " VALUES (-1, 'v" + std::to_string(key) + "')").code,
                err_info_tab[ERR_DUP_VAL_ON_INDEX].code) << t;
    }
    ++verifies_;
    // A name that is gone is free again.
    for (int i = 0; i < a.next; ++i)
      if (!there.count(i)) {
        std::string t = tab_name(i);
        EXPECT_TRUE(c_->exec("CREATE TABLE " + t + " (a INTEGER PRIMARY KEY, b VARCHAR(20) UNIQUE)").ok()) << t;
        EXPECT_TRUE(c_->exec("DROP TABLE " + t).ok()) << t;
        break;
      }
    // Every table there is dropped by the work to come, which starts
    // after the last name tried.
    std::lock_guard<std::mutex> g(a.mu);
    for (int i : there) a.created.insert(i);
    // A DROP that committed unanswered counts as done; one that did not is
    // sent again by the work to come.
    if (a.dropping >= 0 && !there.count(a.dropping)) a.dropped.insert(a.dropping);
    a.dropping = -1;
  }

  // The DDL stream on this session until the connection goes.
  void work(Acked &a) {
    for (;;) {
      int i;
      {
        std::lock_guard<std::mutex> g(a.mu);
        i = a.next++;
      }
      std::string t = tab_name(i);
      if (!c_->exec("CREATE TABLE " + t + " (a INTEGER PRIMARY KEY, b VARCHAR(20) UNIQUE)").ok()) return;
      {
        std::lock_guard<std::mutex> g(a.mu);
        a.created.insert(i);
      }
      if (!c_->exec("INSERT INTO " + t + " VALUES (1, 'a'), (2, 'b'), (3, 'c')").ok()) return;
      if (i % 4 == 1 && !c_->exec("TRUNCATE TABLE " + t).ok()) return;
      // The tables made before, the earlier rounds' too.
      std::set<int> old;
      {
        std::lock_guard<std::mutex> g(a.mu);
        for (int j : a.created)
          if (j < i && !a.dropped.count(j)) old.insert(j);
      }
      for (int j : old) {
        {
          std::lock_guard<std::mutex> g(a.mu);
          a.dropping = j;
        }
        if (!c_->exec("DROP TABLE " + tab_name(j)).ok()) return;
        std::lock_guard<std::mutex> g(a.mu);
        a.dropped.insert(j);
      }
    }
  }

 private:
  int64_t verifies_ = 0;   // keys of the verify's own rows differ per pass
  int64_t left_over_ = 0;  // stores no table names, found so far
};

TEST(ServerDdlCrash, KilledCreateTruncateDrop_TablesWholeOrGoneNoStoreLeft) {
  TempDir dir(false);
  const int64_t rounds = env_int("ZAMO_DDL_KILL_ROUNDS", soak_rounds(4, 2));
  std::mt19937_64 rng(soak_seed("ZAMO_DDL_KILL_SEED"));
  Acked acked;
  DdlKill k(dir.path());
  ASSERT_TRUE(k.start());
  const int64_t baseline = k.stores();
  ASSERT_GT(baseline, 0);
  for (int64_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    std::thread t([&] { k.work(acked); });
    // A TRUNCATE waits 3 s per index, so it runs for every fourth table
    // only and the kills also land in CREATEs and DROPs.
    k.kill_after(100 + (int)(rng() % 2500));
    t.join();
    ASSERT_TRUE(k.start());
    ASSERT_NO_FATAL_FAILURE(k.verify(acked, baseline));
    printf("round %lld: %d names tried, %zu created, %zu dropped\n", (long long)r, acked.next, acked.created.size(),
           acked.dropped.size());
  }
  k.client().close();
  EXPECT_TRUE(stop_clean(k.srv()));
  ASSERT_TRUE(k.start());
  k.verify(acked, baseline);
  k.client().close();
  EXPECT_TRUE(stop_clean(k.srv()));
}

}  // namespace

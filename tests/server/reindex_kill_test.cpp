// SIGKILL while REINDEX rebuilds an index: a client rebuilds the secondary
// index of a filled table again and again and the server is killed at a
// random moment (in the pause before the index is emptied, during the
// build, or around the commits). After each restart every row is there,
// the index is either marked valid and answers every key with all its
// rows, or marked not valid, and a REINDEX then leaves it valid.
//
// ZAMO_REINDEX_KILL_ROUNDS sets the kill rounds (default 3; 1 in the
// sanitizer builds: soak.h), ZAMO_REINDEX_KILL_SEED replays a run.
#include <csignal>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"

namespace {

constexpr int kRiRows = 300, kRiKeys = 10;

class ReindexKill : public SqlKillNode {
 public:
  using SqlKillNode::SqlKillNode;

  void fill() {
    ASSERT_TRUE(c_->exec("CREATE TABLE RK_T (id INTEGER PRIMARY KEY, k INTEGER, v VARCHAR(20))").ok());
    for (int i = 0; i < kRiRows; i += 50) {
      std::string sql = "INSERT INTO RK_T VALUES ";
      for (int j = i; j < i + 50; ++j)
        sql += (j > i ? ", (" : "(") + std::to_string(j) + ", " + std::to_string(j % kRiKeys) + ", 'v')";
      ASSERT_TRUE(c_->exec(sql).ok()) << sql;
    }
    ASSERT_TRUE(c_->exec("CREATE INDEX RK_K ON RK_T (k)").ok());
  }

  void verify() {
    EXPECT_EQ(one("SELECT COUNT(*) FROM RK_T"), kRiRows);
    int64_t valid = one("SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'RK_K' AND VALID = TRUE");
    printf("index valid after the restart: %lld\n", (long long)valid);
    // A valid index answers every key whole; a not valid one is not used.
    for (int k = 0; k < kRiKeys; ++k)
      EXPECT_EQ(one("SELECT COUNT(*) FROM RK_T WHERE k = " + std::to_string(k)), kRiRows / kRiKeys) << "key " << k;
    EXPECT_TRUE(c_->exec("REINDEX RK_T.RK_K").ok());
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'RK_K' AND VALID = TRUE"), 1);
    for (int k = 0; k < kRiKeys; ++k)
      EXPECT_EQ(one("SELECT COUNT(*) FROM RK_T WHERE k = " + std::to_string(k)), kRiRows / kRiKeys) << "key " << k;
  }

  void work() {
    while (c_->exec("REINDEX RK_T.RK_K").ok()) {
    }
  }
};

TEST(ServerReindexCrash, KilledDuringReindex_RowsWholeIndexValidOrMarked) {
  TempDir dir(false);
  const int64_t rounds = env_int("ZAMO_REINDEX_KILL_ROUNDS", soak_rounds(3, 1));
  std::mt19937_64 rng(soak_seed("ZAMO_REINDEX_KILL_SEED"));
  ReindexKill k(dir.path());
  ASSERT_TRUE(k.start());
  ASSERT_NO_FATAL_FAILURE(k.fill());
  for (int64_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    std::thread t([&] { k.work(); });
    // Each REINDEX pauses 3 s before it empties the index: the kills land
    // in the pause, in the build and around the commits.
    k.kill_after(500 + (int)(rng() % 4000));
    t.join();
    ASSERT_TRUE(k.start());
    ASSERT_NO_FATAL_FAILURE(k.verify());
  }
}

}  // namespace

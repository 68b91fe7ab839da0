// SIGKILL while large objects are written: a client inserts CLOB values of
// many sizes (in the row, one unit, many units, the double index), updates
// some to other sizes, deletes some, and keeps a transaction of inserts
// open that it rolls back later; the server is killed at a random moment,
// round after round on one data home. After each restart every
// acknowledged value reads back exactly (its length and its bytes), a
// deleted row is gone and a row of an open or rolled-back transaction is
// absent.
//
// Then a transaction inserting a large value is left open at each kill:
// its sections come back at recovery, so the LOB store stops growing.
//
// ZAMO_LOB_KILL_ROUNDS and ZAMO_LOB_KILL_OPEN_ROUNDS set the rounds of the
// two phases (default 4; 2 in the sanitizer builds: soak.h),
// ZAMO_LOB_KILL_SEED replays a run.
#include <csignal>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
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

const int kSizes[] = {0, 100, 511, 512, 1909, 1910, 5000, 70000, 600000};

// A row's value: REPLICATE of one letter, n times.
struct Val {
  char ch;
  int n;
};
std::string val_sql(const Val &v) { return "REPLICATE('" + std::string(1, v.ch) + "', " + std::to_string(v.n) + ")"; }

struct LobBook {
  std::mutex mu;
  std::map<int, Val> rows;    // acknowledged committed rows
  int in_flight = -1;         // a change sent, its answer not seen
  Val in_flight_val{};        // the value it would leave (n < 0: deleted)
  Val in_flight_old{};        // the value before it (n < 0: no row)
  int next = 0;
};

class LobKill : public SqlKillNode {
 public:
  using SqlKillNode::SqlKillNode;

  bool ok(const std::string &sql) { return c_->exec(sql).ok(); }

  // Length and a match flag of a row's value, or -1 when the row is gone.
  std::pair<int64_t, int64_t> probe(int id, const Val &v) {
    ZmResult r = c_->exec("SELECT LENGTH(c), CASE WHEN c = " + val_sql(v) + " THEN 1 ELSE 0 END FROM lk WHERE id = " +
                          std::to_string(id));
    EXPECT_TRUE(r.ok()) << r.error;
    if (!r.ok() || r.rows.empty()) return {-1, -1};
    // REPLICATE(x, 0) is NULL: the row keeps a NULL value.
    if (!r.rows[0][0]) return {0, v.n == 0 ? 1 : 0};
    return {std::stoll(r.text(0, 0)), r.rows[0][1] ? std::stoll(r.text(0, 1)) : 0};
  }

  void verify(LobBook &b) {
    std::lock_guard<std::mutex> g(b.mu);
    // The change in flight may have committed unanswered: either state.
    if (b.in_flight >= 0) {
      // A delete in flight: only whether the row is there counts.
      auto now = probe(b.in_flight, b.in_flight_val.n < 0 ? Val{'a', 1} : b.in_flight_val);
      bool is_new = b.in_flight_val.n < 0 ? now.first < 0 : now.first == b.in_flight_val.n && now.second == 1;
      if (is_new) {
        if (b.in_flight_val.n < 0)
          b.rows.erase(b.in_flight);
        else
          b.rows[b.in_flight] = b.in_flight_val;
      } else if (b.in_flight_old.n < 0) {
        b.rows.erase(b.in_flight);
      } else {
        b.rows[b.in_flight] = b.in_flight_old;
      }
      b.in_flight = -1;
    }
    for (auto &[id, v] : b.rows) {
      auto got = probe(id, v);
      EXPECT_EQ(got.first, v.n) << "row " << id;
      EXPECT_EQ(got.second, 1) << "row " << id << " reads back other bytes";
    }
    ZmResult r = c_->exec("SELECT id FROM lk");
    ASSERT_TRUE(r.ok()) << r.error;
    for (size_t i = 0; i < r.rows.size(); ++i) {
      int id = std::stoi(r.text(i, 0));
      EXPECT_TRUE(b.rows.count(id)) << "row " << id << " was never committed or was deleted";
    }
  }

  // The write stream on this session until the connection goes.
  void work(LobBook &b, uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (;;) {
      int id;
      {
        std::lock_guard<std::mutex> g(b.mu);
        id = b.next++;
      }
      Val v{(char)('a' + id % 26), kSizes[rng() % (sizeof kSizes / sizeof kSizes[0])]};
      int op = (int)(rng() % 8);
      if (op == 0) {
        // Inserts left open, then rolled back: never visible.
        if (!ok("BEGIN")) return;
        if (!ok("INSERT INTO lk VALUES (" + std::to_string(id) + ", " + val_sql(v) + ")")) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 50));
        if (!ok("ROLLBACK")) return;
        continue;
      }
      int target = id;
      Val old{0, -1};
      Val now = v;
      std::string sql = "INSERT INTO lk VALUES (" + std::to_string(id) + ", " + val_sql(v) + ")";
      {
        std::lock_guard<std::mutex> g(b.mu);
        if (op >= 5 && !b.rows.empty()) {
          auto it = b.rows.begin();
          std::advance(it, (long)(rng() % b.rows.size()));
          target = it->first;
          old = it->second;
          if (op == 5) {
            now = Val{0, -1};
            sql = "DELETE FROM lk WHERE id = " + std::to_string(target);
          } else {
            sql = "UPDATE lk SET c = " + val_sql(v) + " WHERE id = " + std::to_string(target);
          }
        }
        b.in_flight = target;
        b.in_flight_val = now;
        b.in_flight_old = old;
      }
      if (!ok(sql)) return;
      std::lock_guard<std::mutex> g(b.mu);
      if (now.n < 0)
        b.rows.erase(target);
      else
        b.rows[target] = now;
      b.in_flight = -1;
    }
  }
};

TEST(ServerLobCrash, KilledLobWrites_CommittedReadBackUncommittedGone) {
  TempDir dir(false);
  const int64_t rounds = env_int("ZAMO_LOB_KILL_ROUNDS", soak_rounds(4, 2));
  std::mt19937_64 rng(soak_seed("ZAMO_LOB_KILL_SEED"));
  LobBook book;
  LobKill k(dir.path());
  ASSERT_TRUE(k.start());
  ASSERT_TRUE(k.ok("CREATE TABLE lk (id INTEGER PRIMARY KEY, c CLOB)"));
  for (int64_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    uint64_t s = rng();
    std::thread t([&] { k.work(book, s); });
    k.kill_after(300 + (int)(rng() % 3000));
    t.join();
    ASSERT_TRUE(k.start());
    ASSERT_NO_FATAL_FAILURE(k.verify(book));
    printf("round %lld: %d changes tried, %zu rows\n", (long long)r, book.next, book.rows.size());
  }
  // A transaction inserting 700 KB, cut by the kill while it writes or
  // left open after: recovery takes it back, its sections with it, so its
  // key is free again and the LOB store's chain stays as long as a whole
  // such insert, rolled back once beforehand, made it (a kill lands at any
  // point of the insert, so the first killed round alone may have grown
  // the chain less than a later one needs). Commits on a second session
  // push the insert's log to disk meanwhile.
  const int64_t open_rounds = env_int("ZAMO_LOB_KILL_OPEN_ROUNDS", soak_rounds(4, 2));
  ASSERT_TRUE(k.ok("CREATE TABLE lk_flush (n INTEGER)"));
  const std::string lob_stores =
      "SELECT COUNT(*) FROM SYS_GSTORES WHERE HEAD_NO = (SELECT LOB_GSTOS FROM SYS_LOBS WHERE TABLE_ID = "
      "(SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'LK'))";
  ASSERT_TRUE(k.ok("BEGIN"));
  ASSERT_TRUE(k.ok("INSERT INTO lk VALUES (" + std::to_string(book.next) + ", " + val_sql(Val{'z', 700000}) + ")"));
  ASSERT_TRUE(k.ok("ROLLBACK"));
  const int64_t stores_then = k.one(lob_stores);
  ASSERT_GE(stores_then, 1) << "the LOB store's chain";
  for (int64_t r = 0; r < open_rounds; ++r) {
    SCOPED_TRACE("open round " + std::to_string(r));
    const int open_id = book.next++;
    ZmClient other;
    other.set_timeout(600);
    ASSERT_TRUE(sql_connect(other, dir.path()));
    std::thread big([&] {
      if (k.ok("BEGIN")) k.ok("INSERT INTO lk VALUES (" + std::to_string(open_id) + ", " + val_sql(Val{'z', 700000}) + ")");
    });
    std::thread flush([&] {
      for (int i = 0; other.exec("INSERT INTO lk_flush VALUES (" + std::to_string(i) + ")").ok(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    k.kill_after(100 + (int)(rng() % 1500));
    big.join();
    flush.join();
    ASSERT_TRUE(k.start());
    ASSERT_NO_FATAL_FAILURE(k.verify(book));
    ZmResult again = k.client().exec("INSERT INTO lk VALUES (" + std::to_string(open_id) + ", " + val_sql(Val{'x', 5}) + ")");
    EXPECT_TRUE(again.ok()) << again.error;
    if (again.ok()) book.rows[open_id] = Val{'x', 5};
    EXPECT_EQ(k.one(lob_stores), stores_then) << "sections of a killed transaction were not given back";
  }
  k.client().close();
  EXPECT_TRUE(stop_clean(k.srv()));
  ASSERT_TRUE(k.start());
  k.verify(book);
  k.client().close();
  EXPECT_TRUE(stop_clean(k.srv()));
}

}  // namespace

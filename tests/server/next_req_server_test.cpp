// The worker that answered a request keeps its session a short while and
// takes the client's next request itself. As clients see it over TCP:
//   - requests sent at once, in one write, are the PipelinedRequests tests;
//   - a client that closes right after a reply, while the worker waits for
//     its next request, leaves no session behind, and the row lock of its
//     open transaction is freed (its change rolled back);
//   - DROP SESSION of a session sending requests back to back closes it;
//   - with more clients sending back to back than there are workers (16
//     here), every one of them goes on being served.
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/wait_for.h"
#include "server/sql_session.h"

namespace {

class NextRequest : public testing::Test {
 protected:
  void SetUp() override {
    s_ = std::make_unique<SqlServer>(dir_.path());
    ASSERT_TRUE(s_->open());
    obs().set_timeout(60);
  }
  void TearDown() override {
    if (s_) {
      EXPECT_TRUE(s_->stop());
    }
  }

  ZmClient &obs() { return s_->c; }
  std::set<std::string> session_ids() {
    ZmResult r = obs().exec("SELECT session_id FROM SYS_SESSIONS");
    EXPECT_TRUE(r.ok()) << r.error;
    std::set<std::string> out;
    for (size_t i = 0; i < r.rows.size(); ++i) out.insert(r.text(i, 0));
    return out;
  }
  // `c` logged in; its session id.
  std::string login_new(ZmClient &c) {
    std::set<std::string> before = session_ids();
    EXPECT_TRUE(sql_connect(c, dir_.path()));
    for (const std::string &id : session_ids())
      if (!before.count(id)) return id;
    ADD_FAILURE() << "no new session";
    return "-1";
  }
  bool listed(const std::string &id) {
    return sql_one(obs(), "SELECT COUNT(*) FROM SYS_SESSIONS WHERE session_id = " + id) != 0;
  }

  TempDir dir_{false};
  std::unique_ptr<SqlServer> s_;
};

// Each client begins a transaction, changes the row, reads the reply and
// closes at once. The next client's change of the same row waits for that
// lock, so a session left behind would hold it up for good.
TEST_F(NextRequest, ClientClosesWhileWaited_SessionGoneLockFreed) {
  sql_ok(obs(), "CREATE TABLE t (i INT PRIMARY KEY, v INT, w INT)");
  sql_ok(obs(), "INSERT INTO t VALUES (1, 0, 0)");
  const size_t base = session_ids().size();
  constexpr int kRounds = 20;
  for (int k = 0; k < kRounds; ++k) {
    ZmClient a;
    ASSERT_TRUE(sql_connect(a, dir_.path()));
    sql_ok(a, "BEGIN");
    sql_ok(a, "UPDATE t SET v = v + 1 WHERE i = 1");
    a.close();
    sql_ok(obs(), "UPDATE t SET w = w + 1 WHERE i = 1");
  }
  EXPECT_EQ(s_->rows("SELECT v, w FROM t"), "0 " + std::to_string(kRounds) + ";");
  EXPECT_TRUE(wait_for([&] { return session_ids().size() == base; }, 20000))
      << session_ids().size() << " sessions, " << base << " before";
}

// A session sending requests back to back spends much of its time with
// its worker waiting for the next one: DROP SESSION still closes it.
TEST_F(NextRequest, DropSessionOfBusyClient_Closes) {
  for (int k = 0; k < 3; ++k) {
    ZmClient v;
    const std::string id = login_new(v);
    v.set_timeout(60);
    std::atomic<int> done{0};
    std::atomic<bool> ended{false};
    std::thread loop([&] {
      while (v.exec("SELECT 1 FROM DUAL").ok()) done.fetch_add(1);
      ended = true;
    });
    ASSERT_TRUE(wait_for([&] { return done.load() >= 200 || ended.load(); }, 60000));
    ASSERT_FALSE(ended.load()) << "the session failed before the drop";
    sql_ok(obs(), "DROP SESSION " + id);
    EXPECT_TRUE(wait_for([&] { return ended.load(); }, 20000)) << "round " << k << ": still answering";
    if (!ended.load()) v.close();
    loop.join();
    EXPECT_TRUE(wait_for([&] { return !listed(id); }, 20000)) << "round " << k;
  }
}

// 40 clients sending back to back and 16 workers: a worker waiting for its
// own client's next request gives way to the others' queued requests, so
// within any few seconds every client is answered.
TEST_F(NextRequest, MoreBusyClientsThanWorkers_NoneStarves) {
  constexpr int kClients = 40;
  std::vector<std::unique_ptr<ZmClient>> cs;
  for (int i = 0; i < kClients; ++i) {
    cs.push_back(std::make_unique<ZmClient>());
    ASSERT_TRUE(sql_connect(*cs.back(), dir_.path())) << i;
    cs.back()->set_timeout(60);
  }
  std::atomic<bool> stop{false};
  std::vector<std::atomic<int64_t>> done(kClients);
  std::atomic<int> failed{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kClients; ++i)
    ts.emplace_back([&, i] {
      const std::string sql = "SELECT " + std::to_string(i) + " FROM DUAL";
      while (!stop.load()) {
        ZmResult r = cs[i]->exec(sql);
        if (!r.ok() || r.rows.size() != 1 || r.text(0, 0) != std::to_string(i)) {
          failed.fetch_add(1);
          return;
        }
        done[i].fetch_add(1);
      }
    });
  auto counts = [&] {
    std::vector<int64_t> v;
    for (auto &d : done) v.push_back(d.load());
    return v;
  };
  EXPECT_TRUE(wait_for(
      [&] {
        for (auto &d : done)
          if (d.load() == 0) return false;
        return true;
      },
      60000))
      << "a client was never answered";
  for (int window = 0; window < 2; ++window) {
    std::vector<int64_t> a = counts();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::vector<int64_t> b = counts();
    for (int i = 0; i < kClients; ++i) EXPECT_GT(b[i], a[i]) << "client " << i << " got no answer in 3 s";
  }
  stop = true;
  for (auto &t : ts) t.join();
  EXPECT_EQ(failed.load(), 0);
}

}  // namespace

// The loop bookkeeping of PL as a client sees it: the g_max_loop_num limit
// over every counted jump of one invocation (loop ends and GOTO, all loops
// together) and past every handler, the "LOOP_NUM" progress messages when
// there is no limit, and a loop that DROP SESSION or a client's hang-up
// stops.
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "server/sql_session.h"

namespace fs = std::filesystem;

namespace pl_loop_test {

#ifdef ZAMO_SHORT_SOAKS
constexpr int kGoneMs = 20000;
#else
constexpr int kGoneMs = 5000;
#endif
// The codes the wire carries for errors 1200 and 1.
const int kLoopLimitErr = err_info_tab[1200].code;
const int kAbortErr = err_info_tab[ERR_ABORT].code;

// A WHILE loop of n passes: n counted jumps.
std::string while_block(int n) {
  return "DECLARE i INT := 0; BEGIN WHILE i < " + std::to_string(n) + " LOOP i := i + 1; END LOOP; END";
}

class PlLoop : public testing::Test {
 protected:
  void start(const std::string &ini) {
    fs::create_directories(dir_.path() + "/SETUP");
    write_file(dir_.path() + "/SETUP/zamo.ini", ini);
    s_ = std::make_unique<SqlServer>(dir_.path());
    ASSERT_TRUE(s_->open());
  }
  void TearDown() override {
    if (s_) {
      EXPECT_TRUE(s_->stop());
    }
  }
  std::set<std::string> sessions() {
    ZmResult r = s_->c.exec("SELECT session_id FROM SYS_SESSIONS");
    EXPECT_TRUE(r.ok()) << r.error;
    std::set<std::string> out;
    for (size_t i = 0; i < r.rows.size(); ++i) out.insert(r.text(i, 0));
    return out;
  }
  // A new session logged in as `c`; its id.
  std::string login_new(ZmClient &c) {
    std::set<std::string> before = sessions();
    EXPECT_TRUE(sql_connect(c, dir_.path()));
    for (const std::string &id : sessions())
      if (!before.count(id)) return id;
    ADD_FAILURE() << "no new session";
    return "-1";
  }
  bool listed(const std::string &id) {
    return sql_one(s_->c, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE session_id = " + id) != 0;
  }
  bool working(const std::string &id) {
    return sql_one(s_->c, "SELECT COUNT(*) FROM SYS_THD_SESSION WHERE session_id = " + id) != 0;
  }
  // `c` sends an endless loop without waiting for its reply; true once a
  // worker runs it.
  bool start_endless(ZmClient &c, const std::string &id) {
    std::string sql = "BEGIN LOOP NULL; END LOOP; END";
    if (!c.put("?" + ZmClient::be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + ZmClient::be32(0)))
      return false;
    return wait_until([&] { return working(id); }, 60000);
  }

  TempDir dir_{false};
  std::unique_ptr<SqlServer> s_;
};

// With the default limit of 100000, 100000 counted jumps run and the jump
// that makes 100100 raises 1200, which no handler takes; loops and GOTOs
// of one invocation count together.
TEST_F(PlLoop, LimitCountsEveryJumpOfTheInvocation) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  const std::string goto_loop = "j := 0; <<again>> j := j + 1; IF j < 60000 THEN GOTO again; END IF;";
  struct Case {
    const char *what;
    std::string sql;
    int code;
  } cases[] = {
      {"100000 passes", while_block(100000), 0},
      {"100099 passes: no check after 100000", while_block(100099), 0},
      {"100100 passes", while_block(100100), kLoopLimitErr},
      {"an endless loop inside a handler's block",
       "BEGIN LOOP NULL; END LOOP; EXCEPTION WHEN OTHERS THEN NULL; END", kLoopLimitErr},
      {"one FOR loop of 60000", "BEGIN FOR i IN 1..60000 LOOP NULL; END LOOP; END", 0},
      {"two FOR loops of 60000",
       "BEGIN FOR i IN 1..60000 LOOP NULL; END LOOP; FOR i IN 1..60000 LOOP NULL; END LOOP; END", kLoopLimitErr},
      {"a GOTO loop of 60000", "DECLARE j INT; BEGIN " + goto_loop + " END", 0},
      {"a WHILE and a GOTO loop of 60000 each",
       "DECLARE i INT := 0; j INT; BEGIN WHILE i < 60000 LOOP i := i + 1; END LOOP; " + goto_loop + " END",
       kLoopLimitErr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ZmResult r = s_->c.exec(k.sql);
    EXPECT_EQ(r.code, k.code) << r.error;
    if (k.code == kLoopLimitErr) {
      EXPECT_NE(r.error.find("100000"), std::string::npos) << r.error;
    }
  }
  // Each invocation counts from 0.
  ZmResult again = s_->c.exec(while_block(100000));
  EXPECT_TRUE(again.ok()) << again.error;
}

// Without a limit every 1,000,000th counted jump sends "LOOP_NUM(n)" to
// the client before the reply.
TEST_F(PlLoop, ProgressMessagesWithoutLimit) {
  ASSERT_NO_FATAL_FAILURE(start("g_max_loop_num = 0;\r\n"));
  ZmResult r = s_->c.exec(while_block(2000000));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.messages, (std::vector<std::string>{"LOOP_NUM(1000000)", "LOOP_NUM(2000000)"}));
  r = s_->c.exec(while_block(999999));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.messages.empty());
}

// DROP SESSION of a session in an endless loop ends the loop with error 1,
// which its client reads, and the session and its worker go.
TEST_F(PlLoop, DropSessionEndsALoop) {
  ASSERT_NO_FATAL_FAILURE(start("g_max_loop_num = 0;\r\n"));
  ZmClient victim;
  victim.set_timeout(60);
  std::string id = login_new(victim);
  ASSERT_TRUE(start_endless(victim, id));
  ZmResult d = s_->c.exec("DROP SESSION " + id);
  ASSERT_TRUE(d.ok()) << d.error;
  EXPECT_TRUE(wait_until([&] { return !listed(id) && !working(id); }, kGoneMs)) << trace_tail(dir_.path());
  ZmResult r = victim.read_reply();
  EXPECT_EQ(r.code, kAbortErr) << r.error;
}

// A client that hangs up stops its loop at the next hundredth jump: the
// worker is free again and the session goes.
TEST_F(PlLoop, HangUpStopsALoop) {
  ASSERT_NO_FATAL_FAILURE(start("g_max_loop_num = 0;\r\n"));
  ZmClient victim;
  std::string id = login_new(victim);
  ASSERT_TRUE(start_endless(victim, id));
  victim.close();
  EXPECT_TRUE(wait_until([&] { return !listed(id) && !working(id); }, kGoneMs)) << trace_tail(dir_.path());
  EXPECT_TRUE(s_->c.exec(while_block(10)).ok());
}

}  // namespace pl_loop_test

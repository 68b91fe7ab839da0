// Stored procedures across a restart: nothing compiled survives it, so the
// first DISASSEMBLE after the start loads and compiles the stored text,
// and sessions that open the uncached procedure together compile it once
// (the loads are counted in the trace). The start-up console shows the
// system views being opened.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

int occurrences(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(ProcServer, AfterRestart_FirstOpenCompilesOnceForConcurrentSessions) {
  TempDir dir(false);
  {
    ServerProc srv(dir.path());
    ASSERT_TRUE(start_listening(srv));
    EXPECT_NE(srv.output().find("Open all system views...ok\r\n"), std::string::npos) << srv.output();
    ZmClient c;
    ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE PROCEDURE p(a INT) IS BEGIN NULL; END"));
    c.close();
    ASSERT_TRUE(stop_clean(srv));
  }
  ServerProc again(dir.path());
  ASSERT_TRUE(start_listening(again));
  const std::string loaded = "Procedure P (";
  const std::string trace = dir.path() + "/ZMLOG/TRACE.LOG";
  const int before = occurrences(read_file(trace), loaded);
  constexpr int kSessions = 4;
  std::vector<ZmClient> cs(kSessions);
  for (ZmClient &c : cs) ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  std::vector<std::string> listings(kSessions), errors(kSessions);
  std::vector<std::thread> ts;
  for (int i = 0; i < kSessions; ++i)
    ts.emplace_back([&, i] {
      ZmResult r = cs[i].exec("DISASSEMBLE p");
      if (!r.ok() || r.rows.size() != 1) {
        errors[i] = r.ok() ? "no row" : r.error;
        return;
      }
      listings[i] = r.text(0, 0);
    });
  for (std::thread &t : ts) t.join();
  for (int i = 0; i < kSessions; ++i) {
    EXPECT_EQ(errors[i], "") << "session " << i;
    EXPECT_NE(listings[i].find("Procedure P"), std::string::npos) << listings[i];
    EXPECT_NE(listings[i].find("RET_NULL"), std::string::npos) << listings[i];
    EXPECT_EQ(listings[i], listings[0]) << "session " << i;
  }
  EXPECT_EQ(occurrences(read_file(trace), loaded) - before, 1) << "one compilation for all sessions";
  for (ZmClient &c : cs) c.close();
  EXPECT_TRUE(stop_clean(again));
}

}  // namespace

// Server-level start of the catalog: every start opens the system tables
// ("Open all system tables..." "ok") with all their indexes; the first
// start on an empty data home creates the system database ("Create system
// database..." "ok.") and commits it, a restart finds its users and
// creates nothing. A start that leaves out only what is not built yet
// logs no error. (The first start with security_level, which also makes
// the audit result tables, is tests/sql/logic/setup/audit.test.)
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/server_proc.h"

namespace {

constexpr const char *kOpen = "Open all system tables...ok\r\n";
constexpr const char *kCreate = "Create system database...ok.\r\n";
constexpr const char *kStarted = "All service started.\r\n";
constexpr const char *kNotReady = "System database not ready: ";

}  // namespace

TEST(SysDbServer, FirstStartCreates_RestartOpens) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(start_child(srv)) << round;
    const std::string &out = srv.output();
    size_t open = out.find(kOpen);
    size_t create = out.find(kCreate);
    size_t started = out.find(kStarted);
    ASSERT_NE(open, std::string::npos) << out;
    ASSERT_NE(started, std::string::npos) << out;
    if (round == 0) {
      ASSERT_NE(create, std::string::npos) << out;
      EXPECT_LT(open, create) << out;
      EXPECT_LT(create, started) << out;
    } else {
      EXPECT_EQ(out.find("Create system database"), std::string::npos) << "a restart creates nothing\n" << out;
    }
    EXPECT_EQ(out.find(kNotReady), std::string::npos) << out;
    ASSERT_TRUE(stop_clean(srv));
  }
  // Every system index opened on both starts.
  std::string trace = read_file(dir / "ZMLOG/TRACE.LOG");
  EXPECT_EQ(count_of(trace, "System Index Open Error(idx_name:"), 0u) << trace;
  std::string ev = read_file(dir / "ZMLOG/EVENT.LOG");
  EXPECT_EQ(count_of(ev, "Open all system tables..."), 2u);
  EXPECT_EQ(count_of(ev, kNotReady), 0u) << ev;
  // Nothing the start leaves out (the system views have no compiler yet)
  // is an error: two quiet starts log none.
  std::string errors = read_file(dir / "ZMLOG/ERROR.LOG");
  EXPECT_EQ(errors.find("\tERROR"), std::string::npos) << errors;
}

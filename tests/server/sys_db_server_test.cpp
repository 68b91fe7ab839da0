// Server-level start of the catalog: every start opens the system tables
// ("Open all system tables..." "ok"), and while the catalog's row writers
// and built-in users are not there the creation of the system database
// stops at error 245, which is logged while the start goes on; a restart
// does the same on the data home the first start made.
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/server_proc.h"

TEST(SysDbServer, FirstStartAndRestart_OpenSystemTables) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(start_child(srv)) << round;
    const std::string &out = srv.output();
    size_t open = out.find("Open all system tables...ok\r\n");
    size_t create = out.find("Create system database...");
    size_t started = out.find("All service started.\r\n");
    EXPECT_NE(open, std::string::npos) << out;
    EXPECT_LT(open, create) << out;
    EXPECT_LT(create, started) << out;
    EXPECT_NE(out.find("System database not ready: "), std::string::npos) << out;
    ASSERT_TRUE(stop_clean(srv));
  }
  // Each start traced every system index it could not open yet, and
  // logged the system database as not ready.
  std::string trace = read_file(dir / "ZMLOG/TRACE.LOG");
  EXPECT_EQ(count_of(trace, "System Index Open Error(idx_name:"), 50u);
  EXPECT_NE(trace.find("System Index Open Error(idx_name:TAB_IDX1)"), std::string::npos);
  std::string ev = read_file(dir / "ZMLOG/EVENT.LOG");
  EXPECT_EQ(count_of(ev, "Open all system tables..."), 2u);
  EXPECT_EQ(count_of(ev, "System database not ready: "), 2u);
}

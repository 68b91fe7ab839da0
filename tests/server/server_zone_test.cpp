// The server zone at start-up: a def_timezone the zone reader refuses stops
// the start with error 155 and status 3 (no restart loop under a watchdog).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_dir.h"
#include "server/server_proc.h"

namespace fs = std::filesystem;

TEST(ServerZone, BadZoneText_RefusedWith155AndStatus3) {
  TempDir dir(false);
  fs::create_directories(dir / "SETUP");
  write_file(dir / "SETUP/zamo.ini", "def_timezone = \"UTC+01:00\";\r\n");
  ServerProc srv(dir.path());
  srv.start({"-child"});
  int status = srv.wait_exit();
  EXPECT_TRUE(exited_with(status, 3)) << status << "\n" << srv.output();
  EXPECT_NE(srv.output().find("zamo.ini: 不正确的时区设置UTC+01:00 (SETUP/zamo.ini line 1)\r\n"), std::string::npos)
      << srv.output();
  EXPECT_EQ(srv.output().find("All service started."), std::string::npos) << srv.output();
  EXPECT_NE(read_file(dir / "ZMLOG/ERROR.LOG").find("ERROR   \x1f\t155\x1f\t"), std::string::npos);
}

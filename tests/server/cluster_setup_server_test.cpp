// Server-level cluster setup: with no SETUP/cluster.ini the server says so
// and starts alone; each format error of the file is traced under
// CLU_SETUP and ends the process with status 3 (so the watchdog does not
// restart it), before any database file is made.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/server_proc.h"

namespace fs = std::filesystem;

namespace {

// A complete set of global keys in the order the parser accepts, MAX_NODES first. It ends with a
// line break so that a case can append node lines and get past this section to the role check.
const std::string GLOBALS =
    "MAX_NODES=2 MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128\r\n"
    " MSG_HAVE_CRC=0 MERGE_SMALL_MSG=0 MSG_SIZE=8192 TIMEOUT=10000 RPC_WINDOW=8\r\n"
    " EJE_WINDOW=8 MAX_SHAKE_TIME=30 MY_NID=1 CHECK_RACK=0\r\n";

}  // namespace

TEST(ClusterSetupServerTest, NoFile_StartsAlone) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  srv.start({"-child"});
  ASSERT_TRUE(srv.wait_for("All service started.\r\n")) << srv.output();
  EXPECT_NE(srv.output().find("Open file cluster.ini failed.\r\n"), std::string::npos) << srv.output();
  EXPECT_NE(read_file(dir / "ZMLOG/EVENT.LOG").find("Open file cluster.ini failed,start in singleton mode."),
            std::string::npos);
  // No client ever asks this server to stop, so the signal ends it. The status is 3 here too, so 3
  // alone does not prove a format error.
  srv.signal(SIGTERM);
  EXPECT_TRUE(exited_with(srv.wait_exit(), 3)) << srv.output();
}

TEST(ClusterSetupServerTest, FormatErrors_TracedAndExitThree) {
  // `text` is the whole cluster.ini and `trace` the message expected for it. The first case only
  // swaps the two leading keys of GLOBALS; the last keeps GLOBALS valid and gives its one node
  // ROLE='SW', without M.
  struct Case {
    const char *id;
    std::string text;
    const char *trace;
  } cases[] = {
      {"keys out of order", "MASTER_GRPS=1 MAX_NODES=2\r\n", "cluster.ini format error."},
      {"TCP", "MAX_NODES=2 MASTER_GRPS=1 PROTOCOL='TCP' MSG_PORT_NUM=1", "TCP protocol not supported."},
      {"no master", GLOBALS + " NID=1 RACK=1 PORTS='127.0.0.1:7000' ROLE='SW' LPU=1 STORE_WEIGHT=1 STATE=DETECT;\r\n",
       "Have not master node ."},
  };
  // A new directory and process for each case keep one case's log from satisfying the next.
  for (const Case &c : cases) {
    TempDir dir(false);
    fs::create_directories(dir / "SETUP");
    write_file(dir / "SETUP/cluster.ini", c.text);
    ServerProc srv(dir.path());
    srv.start({"-child"});
    // No signal is sent here: the process has to end by itself.
    EXPECT_TRUE(exited_with(srv.wait_exit(), 3)) << c.id << "\n" << srv.output();
    std::string trace = read_file(dir / "ZMLOG/TRACE.LOG");
    EXPECT_NE(trace.find("CLU_SETUP"), std::string::npos) << c.id << "\n" << trace;
    EXPECT_NE(trace.find(c.trace), std::string::npos) << c.id << "\n" << trace;
    EXPECT_NE(srv.output().find(c.trace), std::string::npos) << c.id << ": the console names the cause\n"
                                                             << srv.output();
    EXPECT_FALSE(fs::exists(dir / "XHOME/CATA/ZAMO.CTL")) << c.id << ": stopped before the storage";
  }
}

// CREATE DIRECTORY with a node choice on a server of a two-node setup
// whose second node never joined: ON ALL NODE and ON NODE 1 make the
// directory on this node through the directory call (the operating-system
// directory, mode 0770 under the umask), an existing one or a missing
// parent is refused, and a node that is not alive or not in the setup is
// 1125 with nothing made.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "server/cluster_harness.h"
#include "server/logic_run.h"
#include "server/sql_session.h"

namespace fs = std::filesystem;

namespace {

// The gates on addresses of this process's own block: a fixed port could
// be another test's.
std::string two_nodes(const AddrBlock &blk) {
  return "MAX_NODES=2 MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128\r\n"
         " MSG_HAVE_CRC=0 MERGE_SMALL_MSG=0 MSG_SIZE=8192 TIMEOUT=10000 RPC_WINDOW=8\r\n"
         " EJE_WINDOW=8 MAX_SHAKE_TIME=30 MY_NID=1 CHECK_RACK=0\r\n"
         " NID=1 RACK=1 PORTS='" + blk.addr(1) + ":7311' ROLE='MSQW' LPU=1 STORE_WEIGHT=1 STATE=DETECT;\r\n"
         " NID=2 RACK=1 PORTS='" + blk.addr(2) + ":7311' ROLE='SW' LPU=1 STORE_WEIGHT=1 STATE=DETECT;\r\n";
}

}  // namespace

TEST(DirNodeServer, TwoNodeSetup_AliveNodesOnly) {
  AddrBlock blk;
  TempDir dir(false);
  fs::create_directories(dir / "SETUP");
  write_file(dir / "SETUP/cluster.ini", two_nodes(blk));
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  ASSERT_NE(s.srv.output().find("This machine cluster id is 1."), std::string::npos) << s.srv.output();
  fs::path backup = dir / "XHOME/BACKUP";

  s.ok("CREATE DIR '/BACKUP/all' ON ALL NODE");
  struct stat st;
  ASSERT_EQ(stat((backup / "all").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0770u & ~mask);
  EXPECT_EQ(s.err("CREATE DIR '/BACKUP/all' ON ALL NODE"), slt_code_of_err(496));
  EXPECT_EQ(s.err("CREATE DIR '/BACKUP/all' ON NODE 1"), slt_code_of_err(496));

  s.ok("CREATE DIR '/BACKUP/one' ON NODE 1");
  EXPECT_TRUE(fs::is_directory(backup / "one"));
  EXPECT_EQ(s.err("CREATE DIR '/BACKUP/no/x' ON ALL NODE"), slt_code_of_err(494));
  EXPECT_EQ(s.err("CREATE DIR '/NO_MOUNT/x' ON NODE 1"), slt_code_of_err(336));

  // Node 2 is in the setup but not alive; node 3 is not in it.
  for (const char *sql : {"CREATE DIR '/BACKUP/two' ON NODE 2", "CREATE DIR '/BACKUP/two' ON NODE 3"})
    EXPECT_EQ(s.err(sql), slt_code_of_err(1125)) << sql;
  EXPECT_FALSE(fs::exists(backup / "two"));
  EXPECT_FALSE(fs::exists(backup / "no"));
  EXPECT_TRUE(s.stop());
}

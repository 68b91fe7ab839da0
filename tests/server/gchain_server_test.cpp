// Chain changes through the gstore calls at server level, on the torture
// node with its chain driver (tests/server/torture/gchains.h), one node
// and one master group, killed with SIGKILL between the rounds: appends
// link the chains, truncation keeps the emptied head, a dropped chain's
// last entry is the next one handed out, temporary numbers start at
// 0xC0000000, and all of it comes back through replay.
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/server_proc.h"

namespace fs = std::filesystem;

namespace {

class ChainNode {
 public:
  ChainNode() {
    fs::create_directories(dir_ / "SETUP");
    // Control blocks leave with the ordinary write-back: what a kill keeps
    // comes from the redo log.
    write_file(dir_ / "SETUP/zamo.ini",
               "def_redo_file_size = 16;\r\ndata_buff_mem = 16;\r\nxlog_buff_mem = 2;\r\n"
               "def_txlog_file_size = 32;\r\ndef_txlog_buff_size = 8;\r\ndef_txlog_buff_gnum = 8;\r\n"
               "def_data_space_size = 32;\r\ndef_file_step_size = 8;\r\nsize_per_chunk = 1;\r\n"
               "def_temp_space_size = 8;\r\ndef_undo_space_size = 8;\r\ninit_data_space_num = 1;\r\n"
               "init_temp_space_num = 1;\r\ninit_undo_space_num = 1;\r\nswap_buff_mem = 8;\r\n"
               "catalog_write_through = 0;\r\n");
    write_file(dir_ / "SETUP/cluster.ini",
               "MAX_NODES=1 MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128\r\n"
               " MSG_HAVE_CRC=0 MERGE_SMALL_MSG=0 MSG_SIZE=8192 TIMEOUT=10000 RPC_WINDOW=8\r\n"
               " EJE_WINDOW=8 MAX_SHAKE_TIME=30 MY_NID=1 CHECK_RACK=0\r\n"
               " NID=1 RACK=1 PORTS='127.0.0.1:7010' ROLE='MSQW' LPU=1 STORE_WEIGHT=1 STATE=DETECT;\r\n");
    srv_ = std::make_unique<ServerProc>(dir_.path());
    fs::copy_file(TORTURE_NODE_BIN, srv_->program(), fs::copy_options::overwrite_existing);
  }
  void start(int mode) {
    setenv("ZAMO_TORTURE_THREADS", "0", 1);
    setenv("ZAMO_TORTURE_CHKPT_MS", "0", 1);
    setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
    setenv("ZAMO_TORTURE_REDO_KB", "0", 1);
    setenv("ZAMO_TORTURE_ROUND", std::to_string(++round_).c_str(), 1);
    setenv("ZAMO_TORTURE_GSTORES", "-1", 1);
    setenv("ZAMO_TORTURE_GCHAIN", std::to_string(mode).c_str(), 1);
    srv_->start({"-child"});
  }
  void kill9() {
    srv_->signal(SIGKILL);
    srv_->wait_exit();
  }
  bool has(const std::string &line) const { return srv_->output().find(line) != std::string::npos; }
  ServerProc &srv() { return *srv_; }

 private:
  TempDir dir_{false};
  std::unique_ptr<ServerProc> srv_;
  int round_ = 0;
};

TEST(GChainServer, TruncateKeepsTheHeadAndDropsComeBackAfterAKill) {
  ChainNode node;
  node.start(1);
  ASSERT_TRUE(node.srv().wait_for("GCH DONE", 60000)) << node.srv().output();
  EXPECT_FALSE(node.has("GCH ERROR")) << node.srv().output();
  EXPECT_TRUE(node.has("GCH MADE 201 202 203 204 205 3221225472\n")) << node.srv().output();
  EXPECT_TRUE(node.has("GCH ACK")) << node.srv().output();
  node.kill9();

  node.start(2);
  ASSERT_TRUE(node.srv().wait_for("GCH DONE", 60000)) << node.srv().output();
  EXPECT_FALSE(node.has("GCH ERROR")) << node.srv().output();
  EXPECT_TRUE(node.has("GCH ENTRY 201 present=1 next=0 head=201\n")) << node.srv().output();
  for (int n = 202; n <= 205; ++n)
    EXPECT_TRUE(node.has("GCH ENTRY " + std::to_string(n) + " present=0")) << n << node.srv().output();
  EXPECT_TRUE(node.has("GCH FREE 205\n")) << node.srv().output();
  EXPECT_TRUE(node.has("GCH NEXT 205\n")) << "the dropped chain's last entry first\n" << node.srv().output();
  node.srv().signal(SIGTERM);
  node.srv().wait_exit();
}

}  // namespace

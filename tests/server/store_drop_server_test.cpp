// Store drops and media errors at server level, on the torture node (the
// server with drivers built in, tests/server/torture/drops.h):
//   - dropped and delayed stores keep their chunks until their delay and
//     a checkpoint have passed, and a kill -9 before or after the freeing
//     leaves no chunk owned twice and none lost; the next start frees what
//     a run left dropped;
//   - writes to a data space failing with EIO stop a node alone with
//     status 3 and a MEDIA_ERR event line; every change acknowledged
//     before is found at the next start.
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/server_proc.h"

namespace fs = std::filesystem;

namespace {

class DropNode {
 public:
  // Synchronous write-back (datafile_use_aio off) for the media-error
  // test: its failures are injected into positioned writes.
  explicit DropNode(bool aio = true) {
    fs::create_directories(dir_ / "SETUP");
    write_file(dir_ / "SETUP/zamo.ini",
               "def_redo_file_size = 8;\r\ndata_buff_mem = 8;\r\nblock_data_crc = true;\r\n"
               "xlog_buff_mem = 2;\r\ndef_txlog_file_size = 32;\r\ndef_txlog_buff_size = 8;\r\n"
               "def_txlog_buff_gnum = 8;\r\ndef_data_space_size = 32;\r\ndef_file_step_size = 8;\r\n"
               "size_per_chunk = 1;\r\ndef_temp_space_size = 8;\r\ndef_undo_space_size = 8;\r\n"
               "init_data_space_num = 1;\r\ninit_temp_space_num = 1;\r\ninit_undo_space_num = 1;\r\n"
               "write_back_thd_num = 2;\r\nswap_buff_mem = 8;\r\n" +
                   std::string(aio ? "" : "datafile_use_aio = false;\r\n"));
    srv_ = std::make_unique<ServerProc>(dir_.path());
    fs::copy_file(TORTURE_NODE_BIN, srv_->program(), fs::copy_options::overwrite_existing);
    ack_file_ = dir_ / "acks.txt";
    write_file(ack_file_, "");
  }

  void start(int drops, bool free_them, int threads, int eio_ms = 0) {
    setenv("ZAMO_TORTURE_ACKS", ack_file_.c_str(), 1);
    setenv("ZAMO_TORTURE_THREADS", std::to_string(threads).c_str(), 1);
    setenv("ZAMO_TORTURE_DROPS", std::to_string(drops).c_str(), 1);
    setenv("ZAMO_TORTURE_DROP_FREE", free_them ? "1" : "0", 1);
    setenv("ZAMO_TORTURE_EIO_MS", std::to_string(eio_ms).c_str(), 1);
    setenv("ZAMO_TORTURE_CHKPT_MS", threads ? "300" : "0", 1);
    setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
    setenv("ZAMO_TORTURE_REDO_KB", "0", 1);
    setenv("ZAMO_TORTURE_ROUND", std::to_string(++round_).c_str(), 1);
    srv_->start({"-child"});
  }
  bool has(const std::string &line) const { return srv_->output().find(line) != std::string::npos; }
  ServerProc &srv() { return *srv_; }
  std::string path(const std::string &rel) const { return dir_ / rel; }
  const std::string &ack_file() const { return ack_file_; }

 private:
  TempDir dir_{false};
  std::unique_ptr<ServerProc> srv_;
  std::string ack_file_;
  int round_ = 0;
};

TEST(StoreDropServer, ChunksKeptUntilDelayAndCheckpointAcrossKills) {
  DropNode node;
  // Drops and delayed drops, killed before any checkpoint freed them.
  node.start(6, false, 0);
  ASSERT_TRUE(node.srv().wait_for("DROP READY")) << node.srv().output();
  EXPECT_TRUE(node.has("DROP LISTS dropped=0 delayed=0")) << node.srv().output();
  EXPECT_TRUE(node.has("twice=0 lost=0")) << node.srv().output();
  EXPECT_TRUE(node.has("DROP EARLY reuse=0")) << "a dropped chunk is not handed out before a checkpoint";
  EXPECT_TRUE(node.has("DROP DELAYED left=0")) << node.srv().output();
  EXPECT_FALSE(node.has("DROP ERROR")) << node.srv().output();
  node.srv().signal(SIGKILL);
  node.srv().wait_exit();

  // The start frees what the killed run left dropped; then drops freed by
  // a checkpoint and their chunks reused, killed again.
  node.start(6, true, 0);
  ASSERT_TRUE(node.srv().wait_for("DROP READY")) << node.srv().output();
  EXPECT_TRUE(node.has("DROP LISTS dropped=0 delayed=0")) << node.srv().output();
  EXPECT_TRUE(node.has("twice=0 lost=0")) << node.srv().output();
  EXPECT_TRUE(node.has("DROP EARLY reuse=0")) << node.srv().output();
  EXPECT_TRUE(node.has("DROP REUSED 6 of 6")) << node.srv().output();
  EXPECT_FALSE(node.has("DROP ERROR")) << node.srv().output();
  node.srv().signal(SIGKILL);
  node.srv().wait_exit();

  // After the second kill: nothing owned twice, nothing lost.
  node.start(0, false, 0);
  ASSERT_TRUE(node.srv().wait_for("DROP READY")) << node.srv().output();
  EXPECT_TRUE(node.has("DROP LISTS dropped=0 delayed=0")) << node.srv().output();
  EXPECT_TRUE(node.has("twice=0 lost=0")) << node.srv().output();
  node.srv().signal(SIGTERM);
  EXPECT_TRUE(exited_with(node.srv().wait_exit(), 3)) << node.srv().output();
}

TEST(StoreDropServer, MediaErrorStopsNodeAloneNothingAcknowledgedLost) {
  DropNode node(false);
  node.start(-1, false, 2, 1500);
  ASSERT_TRUE(node.srv().wait_for("EIO ON")) << node.srv().output();
  int status = node.srv().wait_exit();
  ASSERT_TRUE(exited_with(status, 3)) << "status " << status << "\n" << node.srv().output();
  std::string events = read_file(node.path("ZMLOG/EVENT.LOG"));
  EXPECT_NE(events.find("MEDIA_ERR"), std::string::npos) << events;
  EXPECT_NE(events.find("media error at block"), std::string::npos) << events;
  size_t acked = 0;
  for (size_t p = node.srv().output().find("ACK "); p != std::string::npos;
       p = node.srv().output().find("ACK ", p + 1))
    ++acked;
  EXPECT_GT(acked, 0u) << "the work acknowledged changes before the failure";

  // The media mended (no more failures): every acknowledged change is there.
  write_file(node.ack_file(), node.srv().output());
  node.start(-1, false, 0);
  ASSERT_TRUE(node.srv().wait_for("VERIFY DONE")) << node.srv().output();
  // The checks of acknowledged changes, their stores and ids (other
  // checks of the verify belong to other tests).
  for (const char *check : {"VERIFY FAIL change", "VERIFY FAIL store", "VERIFY FAIL ids", "VERIFY FAIL error"})
    EXPECT_FALSE(node.has(check)) << node.srv().output();
  EXPECT_TRUE(node.has("Repairing database")) << "the stop left the redo to replay";
  node.srv().signal(SIGTERM);
  EXPECT_TRUE(exited_with(node.srv().wait_exit(), 3)) << node.srv().output();
}

}  // namespace

// The data home of the global-store server tests: one node on the torture
// node program, small storage, control blocks left to the ordinary
// write-back (so what a kill keeps comes from the redo log), a cluster
// file with `grps` master groups, and rounds started with the torture
// workload off and the driver settings a test gives.
#pragma once

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "common/test_dir.h"
#include "server/server_proc.h"

class GstoHome {
 public:
  GstoHome(int grps, int port) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "SETUP");
    write_file(dir_ / "SETUP/zamo.ini",
               "def_redo_file_size = 16;\r\ndata_buff_mem = 16;\r\nxlog_buff_mem = 2;\r\n"
               "def_txlog_file_size = 32;\r\ndef_txlog_buff_size = 8;\r\ndef_txlog_buff_gnum = 8;\r\n"
               "def_data_space_size = 32;\r\ndef_file_step_size = 8;\r\nsize_per_chunk = 1;\r\n"
               "def_temp_space_size = 8;\r\ndef_undo_space_size = 8;\r\ninit_data_space_num = 1;\r\n"
               "init_temp_space_num = 1;\r\ninit_undo_space_num = 1;\r\nswap_buff_mem = 8;\r\n"
               "catalog_write_through = 0;\r\n");
    write_file(dir_ / "SETUP/cluster.ini",
               "MAX_NODES=1 MASTER_GRPS=" + std::to_string(grps) +
                   " PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128\r\n"
                   " MSG_HAVE_CRC=0 MERGE_SMALL_MSG=0 MSG_SIZE=8192 TIMEOUT=10000 RPC_WINDOW=8\r\n"
                   " EJE_WINDOW=8 MAX_SHAKE_TIME=30 MY_NID=1 CHECK_RACK=0\r\n"
                   " NID=1 RACK=1 PORTS='127.0.0.1:" +
                   std::to_string(port) + "' ROLE='MSQW' LPU=1 STORE_WEIGHT=1 STATE=DETECT;\r\n");
    srv_ = std::make_unique<ServerProc>(dir_.path());
    fs::copy_file(TORTURE_NODE_BIN, srv_->program(), fs::copy_options::overwrite_existing);
  }

  // The next round, with the driver's settings.
  void start(std::initializer_list<std::pair<const char *, std::string>> env) {
    setenv("ZAMO_TORTURE_THREADS", "0", 1);
    setenv("ZAMO_TORTURE_CHKPT_MS", "0", 1);
    setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
    setenv("ZAMO_TORTURE_REDO_KB", "0", 1);
    setenv("ZAMO_TORTURE_ROUND", std::to_string(++round_).c_str(), 1);
    for (const auto &[name, value] : env) setenv(name, value.c_str(), 1);
    srv_->start({"-child"});
  }
  void kill9() {
    srv_->signal(SIGKILL);
    srv_->wait_exit();
  }
  bool has(const std::string &line) const { return srv_->output().find(line) != std::string::npos; }
  ServerProc &srv() { return *srv_; }
  std::string path(const std::string &rel) const { return dir_ / rel; }

 private:
  TempDir dir_{false};
  std::unique_ptr<ServerProc> srv_;
  int round_ = 0;
};

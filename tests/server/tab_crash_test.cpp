// Tables and indexes across kills, at server level: the torture node
// (tests/server/torture/) with only its table load running
// (torture/table_load.h: tables made through the server's internal SQL, a
// drop rolled back, then index builds and drops on a table of 16,384 rows
// one after another), killed with SIGKILL at a random moment of its work,
// round after round on one data home. Each start first opens every table
// the earlier rounds made, cold and then warm, and compares both
// descriptors with the one the creating process had; the index whose
// build the kill may have cut must be complete and usable, or absent.
// The last round stops cleanly and a last start verifies again.
//
// ZAMO_TORTURE_TAB_ROUNDS sets the kill rounds (default 4; 2 in the
// sanitizer builds: soak.h), ZAMO_TORTURE_SEED replays a run.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/torture/table_load.h"

namespace fs = std::filesystem;

namespace {

std::string tab_tail(const std::string &s, size_t n = 3000) { return s.size() > n ? s.substr(s.size() - n) : s; }

std::string tab_lines_with(const std::string &text, const std::string &key) {
  std::string out;
  std::istringstream in(text);
  for (std::string ln; std::getline(in, ln);)
    if (ln.find(key) != std::string::npos) out += ln + "\n";
  return out;
}

class TabHome {
 public:
  TabHome() {
    fs::create_directories(dir_ / "SETUP");
    write_file(dir_ / "SETUP/zamo.ini",
               "def_redo_file_size = 8;\r\ndata_buff_mem = 16;\r\nblock_data_crc = true;\r\n"
               "xlog_buff_mem = 2;\r\ndef_txlog_file_size = 32;\r\ndef_txlog_buff_size = 8;\r\n"
               "def_txlog_buff_gnum = 8;\r\ndef_data_space_size = 128;\r\ndef_file_step_size = 8;\r\n"
               "size_per_chunk = 8;\r\ndef_temp_space_size = 8;\r\ndef_undo_space_size = 8;\r\n"
               "init_data_space_num = 1;\r\ninit_temp_space_num = 1;\r\ninit_undo_space_num = 1;\r\n"
               "write_back_thd_num = 2;\r\nswap_buff_mem = 8;\r\n");
    srv_ = std::make_unique<ServerProc>(dir_.path());
    fs::copy_file(TORTURE_NODE_BIN, srv_->program(), fs::copy_options::overwrite_existing);
    book_file_ = dir_ / "tabbook.txt";
    write_file(book_file_, "");
  }
  ~TabHome() { unsetenv("ZAMO_TORTURE_TABLES"); }

  void start(uint64_t round, uint64_t seed, bool work) {
    setenv("ZAMO_TORTURE_TABLE_BOOK", book_file_.c_str(), 1);
    setenv("ZAMO_TORTURE_TABLES", work ? "1" : "0", 1);
    setenv("ZAMO_TORTURE_ROUND", std::to_string(round).c_str(), 1);
    setenv("ZAMO_TORTURE_SEED", std::to_string(seed).c_str(), 1);
    setenv("ZAMO_TORTURE_THREADS", "0", 1);
    setenv("ZAMO_TORTURE_CHKPT_MS", "0", 1);
    setenv("ZAMO_TORTURE_REDO_KB", "0", 1);
    setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
    srv_->start({"-child"});
  }

  bool wait_verified(const std::string &what) {
    if (!srv_->wait_for("TABLE VERIFY DONE")) {
      note(what + ": no table verify:\n" + tab_tail(srv_->output()));
      return false;
    }
    std::string fails = tab_lines_with(srv_->output(), "TABLE VERIFY FAIL");
    if (!fails.empty()) note(what + ":\n" + fails);
    return true;
  }

  // Waits for the work to reach `text`; false at once when it failed.
  bool wait_work(const std::string &text) {
    for (int waited = 0; waited < SERVER_WAIT_MS; waited += 200) {
      if (srv_->wait_for(text, 200)) return true;
      if (srv_->output().find("WORK ERROR") != std::string::npos) return false;
    }
    return false;
  }
  void work_for(int ms) { srv_->wait_for("\x01 never printed", ms); }

  int end(int sig, const std::string &what) {
    srv_->signal(sig);
    int status = srv_->wait_exit();
    book_.add(srv_->output());
    write_file(book_file_, book_.text());
    std::string errors = tab_lines_with(srv_->output(), "WORK ERROR") + tab_lines_with(srv_->output(), "TABLE WORK FAIL");
    if (!errors.empty()) note(what + ":\n" + errors);
    return status;
  }

  const std::string &output() const { return srv_->output(); }
  const torture::TableBook &book() const { return book_; }
  void note(const std::string &s) { findings_ += s + "\n"; }
  const std::string &findings() const { return findings_; }

 private:
  TempDir dir_{false};
  std::unique_ptr<ServerProc> srv_;
  std::string book_file_;
  torture::TableBook book_;
  std::string findings_;
};

}  // namespace

TEST(ServerTabCrash, KilledIndexBuilds_TablesReopenAlike) {
  int64_t rounds = env_int("ZAMO_TORTURE_TAB_ROUNDS", soak_rounds(4, 2));
  uint64_t seed = (uint64_t)env_int("ZAMO_TORTURE_SEED", (int64_t)(std::random_device()() & 0x7fffffff));
  std::cout << "[ tables   ] " << rounds << " rounds, ZAMO_TORTURE_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  TabHome home;
  bool alive = true;
  int builds_cut = 0, present = 0;
  for (int64_t r = 0; r < rounds && alive; ++r) {
    std::string what = "round " + std::to_string(r) + " (seed " + std::to_string(seed) + ")";
    home.start((uint64_t)r, rng(), true);
    alive = home.wait_verified(what);
    present += tab_lines_with(home.output(), "TABLE INDEX X").find(" present") != std::string::npos;
    // The first index build of the round has begun: the tables are made
    // and the rolled-back drop is done.
    if (alive && !home.wait_work("TAB X TL_BIG")) {
      home.note(what + ": no index build began:\n" + tab_tail(home.output()));
      alive = false;
    }
    if (alive && home.output().find("TAB ROLLBACK OK TL_A") == std::string::npos)
      home.note(what + ": the rolled-back drop was not confirmed");
    if (alive) home.work_for((int)(rng() % 200));
    int status = home.end(SIGKILL, what);
    if (alive && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
      home.note(what + ": ended by itself, status " + std::to_string(status) + ":\n" + tab_tail(home.output()));
    builds_cut += home.book().index().rfind("X ", 0) == 0;
    std::cout << "[ round    ] " << r << ": killed at \"" << home.book().index() << "\"" << std::endl;
  }
  if (alive) {
    home.start((uint64_t)rounds, rng(), true);
    if (home.wait_verified("clean stop") && home.wait_work("TAB C TL_BIG")) {
      int status = home.end(SIGTERM, "clean stop");
      if (!exited_with(status, 3))
        home.note("clean stop: status " + std::to_string(status) + ":\n" + tab_tail(home.output()));
      home.start((uint64_t)rounds + 1, rng(), false);
      home.wait_verified("last verify");
      home.end(SIGTERM, "last verify");
    }
  }
  std::cout << "[ tables   ] " << builds_cut << " kills inside an index build, " << present
            << " of those builds found committed" << std::endl;
  EXPECT_EQ(home.book().descs().size(), 2u) << tab_tail(home.output());
  EXPECT_NE(home.output().find("TABLE VERIFY PASSED 2"), std::string::npos) << tab_tail(home.output());
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

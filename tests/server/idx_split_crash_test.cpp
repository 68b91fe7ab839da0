// Crash recovery of index piece splits at server level: the torture node
// with only its index-split load running (torture/idx_split_load.h:
// threads inserting into one index of 1 MiB pieces, so pieces split all
// the time), killed with SIGKILL, in most rounds right when a split has
// begun, else at a random moment. Each start replays the redo and
// verifies, before any new work, that the chain of pieces and the list
// read from it agree, every piece is in key order within its bounds, no
// index row is there twice and every acknowledged insert is there: a kill
// during a split leaves the old piece or both halves, never a key lost or
// twice. The last round stops cleanly and a last start verifies again.
//
// ZAMO_TORTURE_IDX_ROUNDS sets the kill rounds (default 6; 2 in the
// sanitizer builds: soak.h), ZAMO_TORTURE_SEED replays a run.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/server_proc.h"
#include "server/soak.h"

namespace fs = std::filesystem;

namespace {

std::string tail(const std::string &s, size_t n = 3000) { return s.size() > n ? s.substr(s.size() - n) : s; }

std::string lines_with(const std::string &text, const std::string &key) {
  std::string out;
  std::istringstream in(text);
  for (std::string ln; std::getline(in, ln);)
    if (ln.find(key) != std::string::npos) out += ln + "\n";
  return out;
}

class IdxHome {
 public:
  IdxHome() {
    fs::create_directories(dir_ / "SETUP");
    write_file(dir_ / "SETUP/zamo.ini",
               "def_redo_file_size = 16;\r\ndata_buff_mem = 16;\r\nblock_data_crc = true;\r\n"
               "xlog_buff_mem = 2;\r\ndef_txlog_file_size = 32;\r\ndef_txlog_buff_size = 8;\r\n"
               "def_txlog_buff_gnum = 8;\r\ndef_data_space_size = 32;\r\ndef_file_step_size = 16;\r\n"
               "size_per_chunk = 1;\r\ndef_temp_space_size = 8;\r\ndef_undo_space_size = 8;\r\n"
               "init_data_space_num = 1;\r\ninit_temp_space_num = 1;\r\ninit_undo_space_num = 1;\r\n"
               "write_back_thd_num = 2;\r\nswap_buff_mem = 8;\r\n");
    srv_ = std::make_unique<ServerProc>(dir_.path());
    fs::copy_file(TORTURE_NODE_BIN, srv_->program(), fs::copy_options::overwrite_existing);
    ack_file_ = dir_ / "idxacks.txt";
    write_file(ack_file_, "");
  }
  ~IdxHome() { unsetenv("ZAMO_TORTURE_IDXSPLIT"); }

  void start(uint64_t round, uint64_t seed, int threads) {
    setenv("ZAMO_TORTURE_ACKS", ack_file_.c_str(), 1);
    setenv("ZAMO_TORTURE_ROUND", std::to_string(round).c_str(), 1);
    setenv("ZAMO_TORTURE_SEED", std::to_string(seed).c_str(), 1);
    setenv("ZAMO_TORTURE_THREADS", "0", 1);
    setenv("ZAMO_TORTURE_IDXSPLIT", std::to_string(threads).c_str(), 1);
    setenv("ZAMO_TORTURE_CHKPT_MS", "0", 1);
    setenv("ZAMO_TORTURE_REDO_KB", "0", 1);
    setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
    srv_->start({"-child"});
  }
  bool wait_verified(const std::string &what) {
    if (!srv_->wait_for("IDX VERIFY DONE")) {
      note(what + ": no index verify:\n" + tail(srv_->output()));
      return false;
    }
    std::string fails = lines_with(srv_->output(), "IDX VERIFY FAIL") + lines_with(srv_->output(), "Btree order error");
    if (!fails.empty()) note(what + ":\n" + fails);
    verified_ = lines_with(srv_->output(), "IDX VERIFY OK");
    if (!verified_.empty()) verified_.pop_back();
    return true;
  }
  // Waits up to ms for a split to begin; true when one did.
  bool wait_split(int ms) { return srv_->wait_for("IDX SPLIT ", ms); }
  void work_for(int ms) { srv_->wait_for("\x01 never printed", ms); }

  // Ends the node with `sig` and books its complete lines.
  int end(int sig, const std::string &what) {
    srv_->signal(sig);
    int status = srv_->wait_exit();
    const std::string &out = srv_->output();
    std::istringstream in(out.substr(0, out.rfind('\n') + 1));
    std::set<std::string> open;
    for (std::string ln; std::getline(in, ln);) {
      size_t at = ln.find("IDX ");
      if (at == std::string::npos) continue;
      std::string l = ln.substr(at);
      if (l.rfind("IDX H ", 0) == 0 || l.rfind("IDX I ", 0) == 0) {
        book_ += l + "\n";
        if (l[4] == 'I') ++inserts_;
      } else if (l.rfind("IDX SPLIT DONE ", 0) == 0) {
        open.erase(l.substr(15));
        ++splits_;
      } else if (l.rfind("IDX SPLIT ", 0) == 0) {
        open.insert(l.substr(10));
      }
    }
    if (sig == SIGKILL && !open.empty()) ++cut_splits_;
    write_file(ack_file_, book_);
    std::string errors = lines_with(out, "WORK ERROR");
    if (!errors.empty() && sig == SIGKILL) note(what + ":\n" + errors);
    return status;
  }

  const std::string &output() const { return srv_->output(); }
  const std::string &verified() const { return verified_; }
  void note(const std::string &s) { findings_ += s + "\n"; }
  const std::string &findings() const { return findings_; }
  size_t inserts() const { return inserts_; }
  size_t splits() const { return splits_; }
  size_t cut_splits() const { return cut_splits_; }

 private:
  TempDir dir_{false};
  std::unique_ptr<ServerProc> srv_;
  std::string ack_file_;
  std::string book_;
  std::string findings_;
  std::string verified_;
  size_t inserts_ = 0, splits_ = 0, cut_splits_ = 0;
};

}  // namespace

TEST(ServerIdxSplitCrash, KilledDuringSplits_NoKeyLostOrTwice) {
  int64_t rounds = env_int("ZAMO_TORTURE_IDX_ROUNDS", soak_rounds(6, 2));
  uint64_t seed = (uint64_t)env_int("ZAMO_TORTURE_SEED", (int64_t)(std::random_device()() & 0x7fffffff));
  std::cout << "[ idxsplit ] " << rounds << " rounds, ZAMO_TORTURE_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  IdxHome home;
  const int threads = 3;
  bool alive = true;
  for (int64_t r = 0; r < rounds && alive; ++r) {
    std::string what = "round " + std::to_string(r) + " (seed " + std::to_string(seed) + ")";
    home.start((uint64_t)r, rng(), threads);
    alive = home.wait_verified(what);
    // Most rounds die right as a split begins; the others at a random moment.
    bool at_split = rng() % 4 != 0;
    if (alive) {
      home.work_for(100 + (int)(rng() % 300));
      if (at_split) home.wait_split(20000);
      else home.work_for((int)(rng() % 400));
    }
    int status = home.end(SIGKILL, what);
    if (alive && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
      home.note(what + ": ended by itself, status " + std::to_string(status) + ":\n" + tail(home.output()));
    std::cout << "[ round    ] " << r << ": killed" << (at_split ? " at a split" : "") << ", " << home.inserts()
              << " inserts, " << home.splits() << " splits done, " << home.cut_splits() << " cut ("
              << home.verified() << ")" << std::endl;
  }
  if (alive) {
    home.start((uint64_t)rounds, rng(), threads);
    if (home.wait_verified("clean stop")) {
      home.work_for(200);
      int status = home.end(SIGTERM, "clean stop");
      if (!exited_with(status, 3)) home.note("clean stop: status " + std::to_string(status) + ":\n" + tail(home.output()));
      home.start((uint64_t)rounds + 1, rng(), 0);
      home.wait_verified("last verify");
      home.end(SIGTERM, "last verify");
    }
  }
  EXPECT_GT(home.splits(), 0u) << tail(home.output());
  std::cout << "[ idxsplit ] " << home.splits() << " splits done, " << home.cut_splits() << " cut by a kill"
            << std::endl;
  // A split takes milliseconds: the short rounds of the sanitizer builds
  // may see every kill land just after one.
#ifndef ZAMO_SHORT_SOAKS
  EXPECT_GT(home.cut_splits(), 0u) << "no kill landed in a split";
#endif
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

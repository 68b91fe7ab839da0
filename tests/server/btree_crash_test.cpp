// Crash recovery of B-tree pieces at server level: the torture node
// (tests/server/torture/) with only its B-tree load running
// (torture/btree_load.h: inserts, deletes, splits, new pieces when one is
// full, forced checkpoints), killed with SIGKILL at a random moment of its
// work, round after round on one data home. Each start replays the redo
// (kinds 40-45 among them, over blocks the checkpoints wrote at any point
// of it) and verifies, before any new work, that every piece passes the
// order check and holds exactly the logged changes: what was acknowledged
// durable, plus at most a gap-free run of the inserts made after the last
// acknowledgement. The last round stops cleanly and a last start verifies
// again.
//
// ZAMO_TORTURE_BT_ROUNDS sets the kill rounds (default 5; 2 in the sanitizer builds: soak.h),
// ZAMO_TORTURE_SEED replays a run (the seed is printed).
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/server_proc.h"
#include "server/soak.h"

namespace fs = std::filesystem;

namespace {

std::string tail(const std::string &s, size_t n = 3000) { return s.size() > n ? s.substr(s.size() - n) : s; }

// Lines of `text` that contain `key`.
std::string lines_with(const std::string &text, const std::string &key) {
  std::string out;
  std::istringstream in(text);
  for (std::string ln; std::getline(in, ln);)
    if (ln.find(key) != std::string::npos) out += ln + "\n";
  return out;
}

// The B-tree lines the next start verifies: the pieces, the rows that
// live and those deleted (each once), and the delete intents of the last
// round only (the start after it resolves them).
class BtBook {
 public:
  void add(const std::string &out) {
    intents_.clear();
    // Complete lines only: a kill may tear the last one.
    std::istringstream in(out.substr(0, out.rfind('\n') + 1));
    for (std::string ln; std::getline(in, ln);) {
      size_t at = ln.find("BTR ");
      if (at == std::string::npos) continue;
      char what = 0;
      int t = -1;
      unsigned store = 0;
      long long pos = -1;
      int got = sscanf(ln.c_str() + at, "BTR %c %d %u %lld", &what, &t, &store, &pos);
      if (got == 3 && what == 'S') stores_.insert({store, t});
      if (got != 4) continue;
      Row r{store, t, pos};
      if (what == 'I') {
        live_.insert(r);
        ++inserts_;
      } else if (what == 'D') {
        live_.erase(r);
        intents_.erase(r);
        dead_.insert(r);
        ++deletes_;
      } else if (what == 'X') {
        intents_.insert(r);
      }
    }
  }
  std::string text() const {
    std::string out;
    char buf[100];
    for (auto &[s, t] : stores_) out += "BTR S " + std::to_string(t) + " " + std::to_string(s) + "\n";
    auto put = [&](char c, const std::set<Row> &rows) {
      for (const Row &r : rows) {
        snprintf(buf, sizeof buf, "BTR %c %d %u %lld\n", c, std::get<1>(r), std::get<0>(r), std::get<2>(r));
        out += buf;
      }
    };
    put('I', live_);
    put('D', dead_);
    put('X', intents_);
    return out;
  }
  size_t stores() const { return stores_.size(); }
  size_t live() const { return live_.size(); }
  size_t inserts() const { return inserts_; }
  size_t deletes() const { return deletes_; }

 private:
  using Row = std::tuple<unsigned, int, long long>;   // store, thread, position
  std::set<std::pair<unsigned, int>> stores_;
  std::set<Row> live_, dead_, intents_;
  size_t inserts_ = 0, deletes_ = 0;
};

class BtHome {
 public:
  BtHome() {
    fs::create_directories(dir_ / "SETUP");
    // Small storage as the other torture tests use: 1 MiB pieces (128
    // blocks, so the ascending threads fill theirs), an 8 MiB pool.
    write_file(dir_ / "SETUP/zamo.ini",
               "def_redo_file_size = 8;\r\ndata_buff_mem = 8;\r\nblock_data_crc = true;\r\n"
               "xlog_buff_mem = 2;\r\ndef_txlog_file_size = 32;\r\ndef_txlog_buff_size = 8;\r\n"
               "def_txlog_buff_gnum = 8;\r\ndef_data_space_size = 16;\r\ndef_file_step_size = 8;\r\n"
               "size_per_chunk = 1;\r\ndef_temp_space_size = 8;\r\ndef_undo_space_size = 8;\r\n"
               "init_data_space_num = 1;\r\ninit_temp_space_num = 1;\r\ninit_undo_space_num = 1;\r\n"
               "write_back_thd_num = 2;\r\nswap_buff_mem = 8;\r\n");
    srv_ = std::make_unique<ServerProc>(dir_.path());
    fs::copy_file(TORTURE_NODE_BIN, srv_->program(), fs::copy_options::overwrite_existing);
    ack_file_ = dir_ / "btacks.txt";
    write_file(ack_file_, "");
  }
  // Other tests of the same run start the node without the load.
  ~BtHome() { unsetenv("ZAMO_TORTURE_BTREE"); }

  // Starts round `round` with `threads` B-tree threads (0: verify only).
  void start(uint64_t round, uint64_t seed, int threads) {
    setenv("ZAMO_TORTURE_ACKS", ack_file_.c_str(), 1);
    setenv("ZAMO_TORTURE_ROUND", std::to_string(round).c_str(), 1);
    setenv("ZAMO_TORTURE_SEED", std::to_string(seed).c_str(), 1);
    setenv("ZAMO_TORTURE_THREADS", "0", 1);
    setenv("ZAMO_TORTURE_BTREE", std::to_string(threads).c_str(), 1);
    setenv("ZAMO_TORTURE_CHKPT_MS", "0", 1);
    setenv("ZAMO_TORTURE_REDO_KB", "0", 1);
    setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
    srv_->start({"-child"});
  }

  // Waits for the B-tree verify; its failures are noted.
  bool wait_verified(const std::string &what) {
    if (!srv_->wait_for("BTREE VERIFY DONE")) {
      note(what + ": no B-tree verify:\n" + tail(srv_->output()));
      return false;
    }
    std::string fails = lines_with(srv_->output(), "BTREE VERIFY FAIL") +
                        lines_with(srv_->output(), "Btree order error") + lines_with(srv_->output(), "irow_len");
    if (!fails.empty()) note(what + ":\n" + fails + lines_with(srv_->output(), "Rollforward"));
    verified_ = lines_with(srv_->output(), "BTREE VERIFY OK");
    if (!verified_.empty()) verified_.pop_back();
    return true;
  }

  void work_for(int ms) { srv_->wait_for("\x01 never printed", ms); }

  // Works `ms`, then on until `min_inserts` inserts are acknowledged in
  // all (booked ones and this round's lines so far) or `cap_ms` has
  // passed: the load's bar then measures progress, not the machine's
  // speed beside other tests.
  void work_until(int ms, size_t min_inserts, int cap_ms) {
    work_for(ms);
    for (int waited = ms; waited < cap_ms && acked_inserts() < min_inserts; waited += 100) work_for(100);
  }
  size_t acked_inserts() const {
    const std::string &out = srv_->output();
    size_t n = book_.inserts();
    size_t end = out.rfind('\n');
    for (size_t at = out.find("BTR I "); at != std::string::npos && at < end; at = out.find("BTR I ", at + 1)) ++n;
    return n;
  }

  // Ends the node with `sig` and books its lines; work errors are noted.
  int end(int sig, const std::string &what) {
    srv_->signal(sig);
    int status = srv_->wait_exit();
    book_.add(srv_->output());
    write_file(ack_file_, book_.text());
    std::string errors = lines_with(srv_->output(), "WORK ERROR");
    if (!errors.empty() && sig == SIGKILL) note(what + ":\n" + errors);
    return status;
  }

  const std::string &output() const { return srv_->output(); }
  const BtBook &book() const { return book_; }
  // The last start's verify line.
  const std::string &verified() const { return verified_; }
  void note(const std::string &s) { findings_ += s + "\n"; }
  const std::string &findings() const { return findings_; }

 private:
  TempDir dir_{false};
  std::unique_ptr<ServerProc> srv_;
  std::string ack_file_;
  BtBook book_;
  std::string findings_;
  std::string verified_;
};

}  // namespace

TEST(ServerBtreeCrash, KilledLoad_RecoversExactlyTheLoggedChanges) {
  int64_t rounds = env_int("ZAMO_TORTURE_BT_ROUNDS", soak_rounds(5, 2));
  uint64_t seed = (uint64_t)env_int("ZAMO_TORTURE_SEED", (int64_t)(std::random_device()() & 0x7fffffff));
  std::cout << "[ btree    ] " << rounds << " rounds, ZAMO_TORTURE_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  BtHome home;
  const int threads = 4;
  // Enough work that the pieces split and fill: a load that did nothing
  // proves nothing. The sanitizer builds' short rounds are fewer.
#ifdef ZAMO_SHORT_SOAKS
  constexpr uint64_t kMinInserts = 1000;
#else
  constexpr uint64_t kMinInserts = 2000;
#endif
  bool alive = true;
  for (int64_t r = 0; r < rounds && alive; ++r) {
    std::string what = "round " + std::to_string(r) + " (seed " + std::to_string(seed) + ")";
    int work_ms = 150 + (int)(rng() % 450);
    home.start((uint64_t)r, rng(), threads);
    alive = home.wait_verified(what);
    // Each round brings its share of the load's bar; a round that cannot
    // within the cap has stalled, and the bar below fails.
    if (alive) home.work_until(work_ms, (size_t)(kMinInserts * (r + 1) / rounds + 1), 60000);
    size_t before = home.book().inserts();
    int status = home.end(SIGKILL, what);
    if (alive && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
      home.note(what + ": ended by itself, status " + std::to_string(status) + ":\n" + tail(home.output()));
    std::cout << "[ round    ] " << r << ": killed after " << work_ms << " ms, " << home.book().inserts() - before
              << " inserts, " << home.book().stores() << " pieces, " << home.book().live() << " live rows ("
              << home.verified() << ")" << std::endl;
  }
  if (alive) {
    home.start((uint64_t)rounds, rng(), threads);
    if (home.wait_verified("clean stop")) {
      home.work_for(200);
      int status = home.end(SIGTERM, "clean stop");
      if (!exited_with(status, 3)) home.note("clean stop: status " + std::to_string(status) + ":\n" + tail(home.output()));
      home.start((uint64_t)rounds + 1, rng(), 0);
      if (home.wait_verified("last verify") && home.output().find("Rollforward repairing") != std::string::npos)
        home.note("last verify: a replay after a clean stop");
      home.end(SIGTERM, "last verify");
    }
  }
  std::cout << "[ btree    ] " << home.book().inserts() << " inserts and " << home.book().deletes()
            << " deletes acknowledged in " << home.book().stores() << " pieces" << std::endl;
  EXPECT_GT(home.book().inserts(), kMinInserts) << tail(home.output());
  EXPECT_GT(home.book().deletes(), 0u);
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

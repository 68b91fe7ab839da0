// Crash recovery of the LOB store at storage level: the torture node
// (tests/server/torture/) with only its large-object load running
// (torture/lob_load.h: objects created, written, grown, cut and deleted
// at commit in committed, rolled-back and open transactions, sizes from
// empty to the double index, forced checkpoints), killed with SIGKILL at a
// random moment, round after round on one data home. Each start replays
// the redo (kinds 34-39), rolls back what the kill left open (undo 108,
// 109, 114) and verifies before any new work that every committed object
// reads back exactly with its unit count, objects of batches that did not
// commit are gone, every bitmap is well formed, no section is owned by
// two objects, every owned section is marked in use and every section in
// use is owned (save those of a deletion the kill cut after its commit).
// The last round stops cleanly and a last start verifies again.
//
// ZAMO_TORTURE_LOB_ROUNDS sets the kill rounds (default 4; 2 in the
// sanitizer builds: soak.h), ZAMO_TORTURE_SEED replays a run.
#include <signal.h>

#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "server/crash_home.h"

namespace {

// The book is every complete "LOB" line in the order the nodes printed
// them (the verify's own decisions among them).
class LobHome : public InsertCrashHome {
 public:
  LobHome() : InsertCrashHome(crash_ini(8, 8, 32, 16, 2), "lobacks.txt", "ZAMO_TORTURE_ACKS", "ZAMO_TORTURE_LOB") {}

  bool wait_verified(const std::string &what) override {
    if (!srv().wait_for("LOB VERIFY DONE")) {
      note(what + ": no LOB verify:\n" + crash_tail(output()));
      return false;
    }
    std::string fails = crash_lines_with(output(), "LOB VERIFY FAIL");
    if (!fails.empty()) note(what + ":\n" + fails);
    verified_ = crash_lines_with(output(), "LOB VERIFY OK");
    if (!verified_.empty()) verified_.pop_back();
    return true;
  }

  int end(int sig, const std::string &what) override {
    srv().signal(sig);
    int status = srv().wait_exit();
    const std::string &out = output();
    std::istringstream in(out.substr(0, out.rfind('\n') + 1));
    for (std::string ln; std::getline(in, ln);) {
      size_t at = ln.find("LOB ");
      if (at == std::string::npos || ln.find("VERIFY") != std::string::npos) continue;
      book_ += ln.substr(at) + "\n";
      if (ln.compare(at, 6, "LOB A ") == 0) ++batches_;
      if (ln.compare(at, 6, "LOB C ") == 0) ++creates_;
      if (ln.compare(at, 6, "LOB X ") == 0) ++deletes_;
      if (ln.compare(at, 6, "LOB Z ") == 0) ++rollbacks_;
    }
    write_book(book_);
    note_errors(sig, what, crash_lines_with(output(), "WORK ERROR"));
    return status;
  }

  size_t acked_inserts() const override {
    const std::string &out = output();
    size_t n = batches_;
    size_t end = out.rfind('\n');
    for (size_t at = out.find("LOB A "); at != std::string::npos && at < end; at = out.find("LOB A ", at + 1)) ++n;
    return n;
  }

  size_t batches_ = 0, creates_ = 0, deletes_ = 0, rollbacks_ = 0;
  const std::string &verified() const { return verified_; }

 private:
  std::string book_;
  std::string verified_;
};

}  // namespace

TEST(ServerLobStoreCrash, KilledLobLoad_CommittedReadBackNoSectionFreeAndInUse) {
  int64_t rounds = env_int("ZAMO_TORTURE_LOB_ROUNDS", soak_rounds(4, 2));
  uint64_t seed = crash_seed();
  std::cout << "[ lob      ] " << rounds << " rounds, ZAMO_TORTURE_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  LobHome home;
  const int threads = 4;
#ifdef ZAMO_SHORT_SOAKS
  constexpr uint64_t kMinBatches = 40;
#else
  constexpr uint64_t kMinBatches = 150;
#endif
  bool alive = home.kill_rounds(rounds, seed, rng, std::to_string(threads), kMinBatches, [&](int64_t r, int work_ms) {
    std::cout << "[ round    ] " << r << ": killed after " << work_ms << " ms, " << home.batches_ << " batches ("
              << home.verified() << ")" << std::endl;
  });
  bool verified = alive && home.finish((uint64_t)rounds, rng, std::to_string(threads), "0", [&] {
    home.work_for(200);
    return true;
  });
  EXPECT_TRUE(verified);
  std::cout << "[ lob      ] " << home.batches_ << " batches committed, " << home.rollbacks_ << " rolled back, "
            << home.creates_ << " objects made, " << home.deletes_ << " deleted" << std::endl;
  EXPECT_GT(home.batches_, kMinBatches) << crash_tail(home.output());
  EXPECT_GT(home.rollbacks_, 0u);
  EXPECT_GT(home.deletes_, 0u);
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

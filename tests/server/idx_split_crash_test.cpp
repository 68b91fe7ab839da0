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
#include <sys/wait.h>

#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "server/crash_home.h"

namespace {

class IdxHome : public CrashHome {
 public:
  IdxHome()
      : CrashHome(crash_ini(16, 16, 32, 16, 1), "idxacks.txt", "ZAMO_TORTURE_ACKS", "ZAMO_TORTURE_IDXSPLIT") {}

  bool wait_verified(const std::string &what) override {
    if (!srv().wait_for("IDX VERIFY DONE")) {
      note(what + ": no index verify:\n" + crash_tail(output()));
      return false;
    }
    std::string fails = crash_lines_with(output(), "IDX VERIFY FAIL") + crash_lines_with(output(), "Btree order error");
    if (!fails.empty()) note(what + ":\n" + fails);
    verified_ = crash_lines_with(output(), "IDX VERIFY OK");
    if (!verified_.empty()) verified_.pop_back();
    return true;
  }
  // Waits up to ms for a split to begin; true when one did.
  bool wait_split(int ms) { return srv().wait_for("IDX SPLIT ", ms); }
  bool wait_split_done(int ms) { return srv().wait_for("IDX SPLIT DONE ", ms); }

  // Books the node's complete lines.
  int end(int sig, const std::string &what) override {
    srv().signal(sig);
    int status = srv().wait_exit();
    const std::string &out = output();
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
    write_book(book_);
    note_errors(sig, what, crash_lines_with(out, "WORK ERROR"));
    return status;
  }

  const std::string &verified() const { return verified_; }
  size_t inserts() const { return inserts_; }
  size_t splits() const { return splits_; }
  size_t cut_splits() const { return cut_splits_; }

 private:
  std::string book_;
  std::string verified_;
  size_t inserts_ = 0, splits_ = 0, cut_splits_ = 0;
};

}  // namespace

TEST(ServerIdxSplitCrash, KilledDuringSplits_NoKeyLostOrTwice) {
  int64_t rounds = env_int("ZAMO_TORTURE_IDX_ROUNDS", soak_rounds(6, 2));
  uint64_t seed = crash_seed();
  std::cout << "[ idxsplit ] " << rounds << " rounds, ZAMO_TORTURE_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  IdxHome home;
  const int threads = 3;
  bool alive = true;
  for (int64_t r = 0; r < rounds && alive; ++r) {
    std::string what = "round " + std::to_string(r) + " (seed " + std::to_string(seed) + ")";
    home.start((uint64_t)r, rng(), std::to_string(threads));
    alive = home.wait_verified(what);
    // Most rounds die right as a split begins; the others at a random moment.
    bool at_split = rng() % 4 != 0;
    if (alive) {
      home.work_for(100 + (int)(rng() % 300));
      if (at_split) home.wait_split(20000);
      else home.work_for((int)(rng() % 400));
    }
    int status = home.end(SIGKILL, what);
    if (alive) home.check_killed(status, what);
    std::cout << "[ round    ] " << r << ": killed" << (at_split ? " at a split" : "") << ", " << home.inserts()
              << " inserts, " << home.splits() << " splits done, " << home.cut_splits() << " cut ("
              << home.verified() << ")" << std::endl;
  }
  if (alive) home.finish((uint64_t)rounds, rng, std::to_string(threads), "0", [&] {
    home.work_for(200);
    // Rounds that all died at a random moment may have seen no split (the
    // short form has two): the clean round works on until one is done.
    if (home.splits() == 0) home.wait_split_done(60000);
    return true;
  });
  EXPECT_GT(home.splits(), 0u) << crash_tail(home.output());
  std::cout << "[ idxsplit ] " << home.splits() << " splits done, " << home.cut_splits() << " cut by a kill"
            << std::endl;
  // A split takes milliseconds: the short rounds of the sanitizer builds
  // may see every kill land just after one.
#ifndef ZAMO_SHORT_SOAKS
  EXPECT_GT(home.cut_splits(), 0u) << "no kill landed in a split";
#endif
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

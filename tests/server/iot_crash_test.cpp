// Crash recovery of index-organised tables at server level: the torture
// node (tests/server/torture/) with only its index-organised load running
// (torture/iot_load.h: inserts that split leaves and roots, value updates,
// deletes, a new iotlet when one is full, forced checkpoints), killed with
// SIGKILL at a random moment of its work, round after round on one data
// home. Each start replays the redo (kinds 46-54) and verifies before any
// new work that every acknowledged row is found by key and by ROWID with
// its acknowledged value, keys stay ordered, deleted rows stay gone and no
// row nobody acknowledged is live beyond the inserts of the last batch.
// The last round stops cleanly and a last start verifies again.
//
// ZAMO_TORTURE_IOT_ROUNDS sets the kill rounds (default 5; 2 in the
// sanitizer builds: soak.h), ZAMO_TORTURE_SEED replays a run.
#include <signal.h>

#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "server/crash_home.h"

namespace {

// The book is every complete "IOT" line in the order the nodes printed
// them, each round closed by "IOT R" (the node drops older intents there).
class IotHome : public InsertCrashHome {
 public:
  IotHome() : InsertCrashHome(crash_ini(8, 8, 16, 8, 1), "iotacks.txt", "ZAMO_TORTURE_ACKS", "ZAMO_TORTURE_IOT") {}

  bool wait_verified(const std::string &what) override {
    if (!srv().wait_for("IOT VERIFY DONE")) {
      note(what + ": no index-organised verify:\n" + crash_tail(output()));
      return false;
    }
    std::string fails = crash_lines_with(output(), "IOT VERIFY FAIL");
    if (!fails.empty()) note(what + ":\n" + fails);
    verified_ = crash_lines_with(output(), "IOT VERIFY OK");
    if (!verified_.empty()) verified_.pop_back();
    return true;
  }

  int end(int sig, const std::string &what) override {
    srv().signal(sig);
    int status = srv().wait_exit();
    const std::string &out = output();
    std::istringstream in(out.substr(0, out.rfind('\n') + 1));
    for (std::string ln; std::getline(in, ln);) {
      size_t at = ln.find("IOT ");
      if (at == std::string::npos || ln.find("VERIFY") != std::string::npos) continue;
      book_ += ln.substr(at) + "\n";
      if (ln.compare(at, 6, "IOT I ") == 0) ++inserts_;
      if (ln.compare(at, 6, "IOT U ") == 0) ++updates_;
      if (ln.compare(at, 6, "IOT D ") == 0) ++deletes_;
    }
    book_ += "IOT R\n";
    write_book(book_);
    note_errors(sig, what, crash_lines_with(output(), "WORK ERROR"));
    return status;
  }

  size_t acked_inserts() const override {
    const std::string &out = output();
    size_t n = inserts_;
    size_t end = out.rfind('\n');
    for (size_t at = out.find("IOT I "); at != std::string::npos && at < end; at = out.find("IOT I ", at + 1)) ++n;
    return n;
  }

  size_t inserts_ = 0, updates_ = 0, deletes_ = 0;
  const std::string &verified() const { return verified_; }

 private:
  std::string book_;
  std::string verified_;
};

}  // namespace

TEST(ServerIotCrash, KilledLoad_RecoversEveryCommittedRow) {
  int64_t rounds = env_int("ZAMO_TORTURE_IOT_ROUNDS", soak_rounds(5, 2));
  uint64_t seed = crash_seed();
  std::cout << "[ iot      ] " << rounds << " rounds, ZAMO_TORTURE_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  IotHome home;
  const int threads = 4;
#ifdef ZAMO_SHORT_SOAKS
  constexpr uint64_t kMinInserts = 1000;
#else
  constexpr uint64_t kMinInserts = 3000;
#endif
  bool alive = home.kill_rounds(rounds, seed, rng, std::to_string(threads), kMinInserts, [&](int64_t r, int work_ms) {
    std::cout << "[ round    ] " << r << ": killed after " << work_ms << " ms, " << home.inserts_ << " inserts ("
              << home.verified() << ")" << std::endl;
  });
  bool verified = alive && home.finish((uint64_t)rounds, rng, std::to_string(threads), "0", [&] {
    home.work_for(200);
    return true;
  });
  EXPECT_TRUE(verified);
  std::cout << "[ iot      ] " << home.inserts_ << " inserts, " << home.updates_ << " updates and " << home.deletes_
            << " deletes acknowledged" << std::endl;
  EXPECT_GT(home.inserts_, kMinInserts) << crash_tail(home.output());
  EXPECT_GT(home.updates_, 0u);
  EXPECT_GT(home.deletes_, 0u);
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

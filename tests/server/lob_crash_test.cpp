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
#include <string>

#include <gtest/gtest.h>

#include "server/crash_home.h"

namespace {

// Each round's "LOB" lines go to the book as they are.
class LobHome : public TaggedCrashHome {
 public:
  LobHome()
      : TaggedCrashHome(crash_ini(8, 8, 32, 16, 2), "lobacks.txt", "ZAMO_TORTURE_ACKS", "ZAMO_TORTURE_LOB", "LOB", 'A',
                        "LOB") {}

  size_t batches() const { return booked_inserts(); }
  size_t creates_ = 0, deletes_ = 0, rollbacks_ = 0;

 protected:
  void count_kind(char kind) override {
    if (kind == 'C') ++creates_;
    if (kind == 'X') ++deletes_;
    if (kind == 'Z') ++rollbacks_;
  }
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
    std::cout << "[ round    ] " << r << ": killed after " << work_ms << " ms, " << home.batches() << " batches ("
              << home.verified() << ")" << std::endl;
  });
  bool verified = alive && home.finish((uint64_t)rounds, rng, std::to_string(threads), "0", [&] {
    home.work_for(200);
    return true;
  });
  EXPECT_TRUE(verified);
  std::cout << "[ lob      ] " << home.batches() << " batches committed, " << home.rollbacks_ << " rolled back, "
            << home.creates_ << " objects made, " << home.deletes_ << " deleted" << std::endl;
  EXPECT_GT(home.batches(), kMinBatches) << crash_tail(home.output());
  EXPECT_GT(home.rollbacks_, 0u);
  EXPECT_GT(home.deletes_, 0u);
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

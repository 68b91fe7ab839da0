// Crash recovery of bitmap index pages at server level: the torture node
// (tests/server/torture/) with only its bitmap load running
// (torture/bmp_load.h: bits set under keys spread over many rows and
// leaves, so leaves and roots split, bits cleared, a new bmplet when one is
// full, forced checkpoints), killed with SIGKILL at a random moment of its
// work, round after round on one data home. Each start replays the redo
// (kinds 70-76) and verifies before any new work that the tree reads in
// key order, that each key's own read returns its positions, that every
// acknowledged set bit is set and every acknowledged clear is clear, and
// nothing nobody acknowledged is set beyond the round that was killed. The
// last round stops cleanly and a last start verifies again.
//
// ZAMO_TORTURE_BMP_ROUNDS sets the kill rounds (default 5; 2 in the
// sanitizer builds: soak.h), ZAMO_TORTURE_SEED replays a run.
#include <iostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "server/crash_home.h"

namespace {

class BmpHome : public TaggedCrashHome {
 public:
  BmpHome()
      : TaggedCrashHome(crash_ini(8, 8, 16, 8, 1), "bmpacks.txt", "ZAMO_TORTURE_ACKS", "ZAMO_TORTURE_BMP", "BMP",
                        'I', "bitmap") {}
  size_t clears_ = 0;

 protected:
  void count_kind(char kind) override {
    if (kind == 'D') ++clears_;
  }
};

}  // namespace

TEST(ServerBmpCrash, KilledLoad_RecoversEveryDurableBit) {
  int64_t rounds = env_int("ZAMO_TORTURE_BMP_ROUNDS", soak_rounds(5, 2));
  uint64_t seed = crash_seed();
  std::cout << "[ bmp      ] " << rounds << " rounds, ZAMO_TORTURE_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  BmpHome home;
#ifdef ZAMO_SHORT_SOAKS
  constexpr uint64_t kMinInserts = 1000;
#else
  constexpr uint64_t kMinInserts = 3000;
#endif
  bool alive = home.kill_rounds(rounds, seed, rng, "3", kMinInserts, [&](int64_t r, int work_ms) {
    std::cout << "[ round    ] " << r << ": killed after " << work_ms << " ms, " << home.booked_inserts()
              << " sets (" << home.verified() << ")" << std::endl;
  });
  bool verified = alive && home.finish((uint64_t)rounds, rng, "3", "0", [&] {
    home.work_for(200);
    return true;
  });
  EXPECT_TRUE(verified);
  std::cout << "[ bmp      ] " << home.booked_inserts() << " sets and " << home.clears_ << " clears acknowledged"
            << std::endl;
  EXPECT_GT(home.booked_inserts(), kMinInserts) << crash_tail(home.output());
  EXPECT_GT(home.clears_, 0u);
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

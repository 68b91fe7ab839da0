// Crash recovery of R-tree pages at server level: the torture node
// (tests/server/torture/) with only its R-tree load running
// (torture/rt_load.h: rectangles inserted with rtlet_insert, so leaves and
// roots split, a new rtlet when one is full, forced checkpoints), killed
// with SIGKILL at a random moment of its work, round after round on one
// data home. Each start replays the redo (kinds 55-60) and verifies before
// any new work that every rtlet's tree is sound and that every
// acknowledged rectangle is found once, by a search of the whole plane and
// by its own rectangle. The last round stops cleanly and a last start
// verifies again.
//
// ZAMO_TORTURE_RT_ROUNDS sets the kill rounds (default 5; 2 in the
// sanitizer builds: soak.h), ZAMO_TORTURE_SEED replays a run.
#include <iostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "server/crash_home.h"

namespace {

class RtHome : public TaggedCrashHome {
 public:
  RtHome()
      : TaggedCrashHome(crash_ini(8, 8, 16, 8, 1), "rtacks.txt", "ZAMO_TORTURE_ACKS", "ZAMO_TORTURE_RT", "RT", 'I',
                        "R-tree") {}
};

}  // namespace

TEST(ServerRtCrash, KilledLoad_RecoversEveryDurableRectangle) {
  int64_t rounds = env_int("ZAMO_TORTURE_RT_ROUNDS", soak_rounds(5, 2));
  uint64_t seed = crash_seed();
  std::cout << "[ rt       ] " << rounds << " rounds, ZAMO_TORTURE_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  RtHome home;
#ifdef ZAMO_SHORT_SOAKS
  constexpr uint64_t kMinInserts = 1000;
#else
  constexpr uint64_t kMinInserts = 3000;
#endif
  bool alive = home.kill_rounds(rounds, seed, rng, "3", kMinInserts, [&](int64_t r, int work_ms) {
    std::cout << "[ round    ] " << r << ": killed after " << work_ms << " ms, " << home.booked_inserts()
              << " inserts (" << home.verified() << ")" << std::endl;
  });
  bool verified = alive && home.finish((uint64_t)rounds, rng, "3", "0", [&] {
    home.work_for(200);
    return true;
  });
  EXPECT_TRUE(verified);
  std::cout << "[ rt       ] " << home.booked_inserts() << " inserts acknowledged" << std::endl;
  EXPECT_GT(home.booked_inserts(), kMinInserts) << crash_tail(home.output());
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

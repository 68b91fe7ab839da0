// Crash recovery of full-text pages at server level: the torture node
// (tests/server/torture/) with only its full-text load running
// (torture/ft_load.h: items added to words spread over many rows and
// leaves, so leaves and roots split, items marked deleted, a new ftlet when
// one is full, forced checkpoints), killed with SIGKILL at a random moment
// of its work, round after round on one data home. Each start replays the
// redo (kinds 62-69) and verifies before any new work that a prefix read
// of every word returns each acknowledged item once under its own word,
// no acknowledged delete, and nothing nobody acknowledged beyond the
// inserts of the round that was killed. The last round stops cleanly and a
// last start verifies again.
//
// ZAMO_TORTURE_FT_ROUNDS sets the kill rounds (default 5; 2 in the
// sanitizer builds: soak.h), ZAMO_TORTURE_SEED replays a run.
#include <iostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "server/crash_home.h"

namespace {

class FtHome : public TaggedCrashHome {
 public:
  FtHome()
      : TaggedCrashHome(crash_ini(8, 8, 16, 8, 1), "ftacks.txt", "ZAMO_TORTURE_ACKS", "ZAMO_TORTURE_FT", "FT", 'I',
                        "full-text") {}
  size_t deletes_ = 0;

 protected:
  void count_kind(char kind) override {
    if (kind == 'D') ++deletes_;
  }
};

}  // namespace

TEST(ServerFtCrash, KilledLoad_RecoversEveryDurableItem) {
  int64_t rounds = env_int("ZAMO_TORTURE_FT_ROUNDS", soak_rounds(5, 2));
  uint64_t seed = crash_seed();
  std::cout << "[ ft       ] " << rounds << " rounds, ZAMO_TORTURE_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  FtHome home;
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
  std::cout << "[ ft       ] " << home.booked_inserts() << " inserts and " << home.deletes_ << " deletes acknowledged"
            << std::endl;
  EXPECT_GT(home.booked_inserts(), kMinInserts) << crash_tail(home.output());
  EXPECT_GT(home.deletes_, 0u);
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

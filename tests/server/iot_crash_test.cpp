// Crash recovery of index-organised tables at server level: the torture
// node (tests/server/torture/) with only its index-organised load running
// (torture/iot_load.h: inserts that split leaves and roots, value updates,
// deletes, a new iotlet when one is full, a table whose iotlets overflow
// into new pieces while transactions that changed them are open, a quarter
// of its batches rolled back, forced checkpoints), killed with
// SIGKILL at a random moment of its work, round after round on one data
// home. Each start replays the redo (kinds 46-54) and verifies before any
// new work that every acknowledged row is found by key and by ROWID with
// its acknowledged value, keys stay ordered, deleted rows stay gone and no
// row nobody acknowledged is live beyond the inserts of the last batch;
// for the split table, that the pieces hold every acknowledged row in key
// order and no rolled-back one, whether a batch was taken back by its
// transaction or by the recovery, and that each is read back by the ROWID
// its insert gave, also once piece splits moved it into another piece.
// The last round stops cleanly and a last start verifies again.
//
// ZAMO_TORTURE_IOT_ROUNDS sets the kill rounds (default 5; 2 in the
// sanitizer builds: soak.h), ZAMO_TORTURE_SEED replays a run.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "server/crash_home.h"

namespace {

// Each round closes with "IOT R" in the book (the node drops older
// intents there).
class IotHome : public TaggedCrashHome {
 public:
  IotHome()
      : TaggedCrashHome(crash_ini(8, 8, 16, 8, 1), "iotacks.txt", "ZAMO_TORTURE_ACKS", "ZAMO_TORTURE_IOT", "IOT", 'I',
                        "index-organised") {}

  size_t inserts() const { return booked_inserts(); }
  size_t updates_ = 0, deletes_ = 0;

 protected:
  void count_kind(char kind) override {
    if (kind == 'U') ++updates_;
    if (kind == 'D') ++deletes_;
  }
  void close_round(std::string &book) override { book += "IOT R\n"; }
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
  // "s": the split table's thread runs too (kill rounds only; the last,
  // cleanly stopped round verifies it without changing it).
  const std::string with_split = std::to_string(threads) + "s";
  bool alive = home.kill_rounds(rounds, seed, rng, with_split, kMinInserts, [&](int64_t r, int work_ms) {
    std::cout << "[ round    ] " << r << ": killed after " << work_ms << " ms, " << home.inserts() << " inserts ("
              << home.verified() << ")" << std::endl;
  });
  bool verified = alive && home.finish((uint64_t)rounds, rng, std::to_string(threads), "0", [&] {
    home.work_for(200);
    return true;
  });
  EXPECT_TRUE(verified);
  std::cout << "[ iot      ] " << home.inserts() << " inserts, " << home.updates_ << " updates and " << home.deletes_
            << " deletes acknowledged" << std::endl;
  EXPECT_GT(home.inserts(), kMinInserts) << crash_tail(home.output());
  EXPECT_GT(home.updates_, 0u);
  // The table over a chain of iotlets overflowed into new pieces (the
  // short rounds of the sanitizer builds may end before its first split).
  // Rows the splits moved were read by their ROWIDs after restarts.
  size_t at = home.output().rfind("IOT PIECES ");
  ASSERT_NE(at, std::string::npos) << crash_tail(home.output());
  int pieces = 0, moved = 0;
  sscanf(home.output().c_str() + at + 11, "%d %d", &pieces, &moved);
#ifdef ZAMO_SHORT_SOAKS
  EXPECT_GE(pieces, 1) << crash_tail(home.output());
#else
  EXPECT_GT(pieces, 1) << crash_tail(home.output());
  EXPECT_GT(moved, 0) << crash_tail(home.output());
#endif
  EXPECT_GT(home.deletes_, 0u);
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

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
// use is owned, also those of a deletion the kill cut after its commit.
// The last round stops cleanly and a last start verifies again.
//
// A second test has the node kill itself on either side of the commit
// record of a batch that deletes objects, a few times in a row: right
// after it, before their sections are freed, each start must find them
// free; right before it, the objects whole.
//
// ZAMO_TORTURE_LOB_ROUNDS sets the kill rounds (default 4; 2 in the
// sanitizer builds: soak.h), ZAMO_TORTURE_SEED replays a run.
#include <signal.h>

#include <cstdlib>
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

  // Waits for the node to end itself at its kill point; false (noted) when
  // it did not.
  bool wait_self_kill(const std::string &what) {
    if (srv().wait_for("LOB KILLED")) return true;
    note(what + ": the kill point was not reached:\n" + crash_tail(output()));
    return false;
  }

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

// The node kills itself at a commit that deletes objects, a few rounds in
// a row: after the commit record and before the sections are freed (the
// recovery must free them), or after the sections are logged and before
// the commit record (the objects must stay whole).
TEST(ServerLobStoreCrash, KilledAroundTheCommitOfADeletion_EverySectionOwnedOrFree) {
  const int64_t rounds = env_int("ZAMO_TORTURE_LOB_ROUNDS", soak_rounds(3, 2));
  for (const char *mode : {"after_commit", "before_commit"}) {
    SCOPED_TRACE(mode);
    uint64_t seed = crash_seed();
    std::mt19937_64 rng(seed);
    LobHome home;
    struct KillVar {
      explicit KillVar(const char *m) { setenv("ZAMO_TORTURE_LOB_KILL", m, 1); }
      ~KillVar() { unsetenv("ZAMO_TORTURE_LOB_KILL"); }
    };
    int kills = 0;
    {
      KillVar kv(mode);
      for (int64_t r = 0; r < rounds; ++r) {
        std::string what = "round " + std::to_string(r) + " (ZAMO_TORTURE_SEED=" + std::to_string(seed) + ")";
        home.start((uint64_t)r, rng(), "2");
        bool ok = home.wait_verified(what) && home.wait_self_kill(what);
        int status = home.end(SIGKILL, what);
        if (!ok) break;
        home.check_killed(status, what);
        ++kills;
      }
    }
    bool verified = kills == rounds && home.finish((uint64_t)rounds, rng, "2", "0", [&] {
      home.work_for(200);
      return true;
    });
    EXPECT_TRUE(verified);
    EXPECT_EQ(kills, rounds);
    EXPECT_GT(home.deletes_, 0u);
    EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
  }
}

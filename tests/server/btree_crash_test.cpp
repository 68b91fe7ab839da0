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

#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "server/crash_home.h"

namespace {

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

// Small storage as the other torture tests use: 1 MiB pieces (128 blocks,
// so the ascending threads fill theirs), an 8 MiB pool.
class BtHome : public InsertCrashHome {
 public:
  BtHome() : InsertCrashHome(crash_ini(8, 8, 16, 8, 1), "btacks.txt", "ZAMO_TORTURE_ACKS", "ZAMO_TORTURE_BTREE") {}

  bool wait_verified(const std::string &what) override {
    if (!srv().wait_for("BTREE VERIFY DONE")) {
      note(what + ": no B-tree verify:\n" + crash_tail(output()));
      return false;
    }
    std::string fails = crash_lines_with(output(), "BTREE VERIFY FAIL") +
                        crash_lines_with(output(), "Btree order error") + crash_lines_with(output(), "irow_len");
    if (!fails.empty()) note(what + ":\n" + fails + crash_lines_with(output(), "Rollforward"));
    verified_ = crash_lines_with(output(), "BTREE VERIFY OK");
    if (!verified_.empty()) verified_.pop_back();
    return true;
  }

  size_t acked_inserts() const override {
    const std::string &out = output();
    size_t n = book_.inserts();
    size_t end = out.rfind('\n');
    for (size_t at = out.find("BTR I "); at != std::string::npos && at < end; at = out.find("BTR I ", at + 1)) ++n;
    return n;
  }

  int end(int sig, const std::string &what) override {
    srv().signal(sig);
    int status = srv().wait_exit();
    book_.add(output());
    write_book(book_.text());
    note_errors(sig, what, crash_lines_with(output(), "WORK ERROR"));
    return status;
  }

  const BtBook &book() const { return book_; }
  // The last start's verify line.
  const std::string &verified() const { return verified_; }

 private:
  BtBook book_;
  std::string verified_;
};

}  // namespace

TEST(ServerBtreeCrash, KilledLoad_RecoversExactlyTheLoggedChanges) {
  int64_t rounds = env_int("ZAMO_TORTURE_BT_ROUNDS", soak_rounds(5, 2));
  uint64_t seed = crash_seed();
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
  // Each round brings its share of the load's bar; a round that cannot
  // within the cap has stalled, and the bar below fails.
  size_t before = 0;  // the book changes only at a round's end
  bool alive = home.kill_rounds(rounds, seed, rng, std::to_string(threads), kMinInserts, [&](int64_t r, int work_ms) {
    std::cout << "[ round    ] " << r << ": killed after " << work_ms << " ms, " << home.book().inserts() - before
              << " inserts, " << home.book().stores() << " pieces, " << home.book().live() << " live rows ("
              << home.verified() << ")" << std::endl;
    before = home.book().inserts();
  });
  bool verified = alive && home.finish((uint64_t)rounds, rng, std::to_string(threads), "0", [&] {
    home.work_for(200);
    return true;
  });
  if (verified && home.output().find("Rollforward repairing") != std::string::npos)
    home.note("last verify: a replay after a clean stop");
  std::cout << "[ btree    ] " << home.book().inserts() << " inserts and " << home.book().deletes()
            << " deletes acknowledged in " << home.book().stores() << " pieces" << std::endl;
  EXPECT_GT(home.book().inserts(), kMinInserts) << crash_tail(home.output());
  EXPECT_GT(home.book().deletes(), 0u);
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

// Tables and indexes across kills, at server level: the torture node
// (tests/server/torture/) with only its table load running
// (torture/table_load.h: tables made through the server's internal SQL, a
// drop rolled back, then index builds and drops on a table of 16,384 rows
// one after another), killed with SIGKILL at a random moment of its work,
// round after round on one data home. Each start first opens every table
// the earlier rounds made, cold and then warm, and compares both
// descriptors with the one the creating process had; the index whose
// build the kill may have cut must be complete and usable, or absent.
// The last round stops cleanly and a last start verifies again.
//
// ZAMO_TORTURE_TAB_ROUNDS sets the kill rounds (default 4; 2 in the
// sanitizer builds: soak.h), ZAMO_TORTURE_SEED replays a run.
#include <signal.h>

#include <iostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "server/crash_home.h"
#include "server/torture/table_load.h"

namespace {

class TabHome : public CrashHome {
 public:
  TabHome()
      : CrashHome(crash_ini(8, 16, 128, 8, 8), "tabbook.txt", "ZAMO_TORTURE_TABLE_BOOK", "ZAMO_TORTURE_TABLES") {}

  bool wait_verified(const std::string &what) override {
    if (!srv().wait_for("TABLE VERIFY DONE")) {
      note(what + ": no table verify:\n" + crash_tail(output()));
      return false;
    }
    std::string fails = crash_lines_with(output(), "TABLE VERIFY FAIL");
    if (!fails.empty()) note(what + ":\n" + fails);
    return true;
  }

  // Waits for the work to reach `text`; false at once when it failed.
  bool wait_work(const std::string &text) {
    for (int waited = 0; waited < SERVER_WAIT_MS; waited += 200) {
      if (srv().wait_for(text, 200)) return true;
      if (output().find("WORK ERROR") != std::string::npos) return false;
    }
    return false;
  }

  int end(int sig, const std::string &what) override {
    srv().signal(sig);
    int status = srv().wait_exit();
    book_.add(output());
    write_book(book_.text());
    note_errors(sig, what, crash_lines_with(output(), "WORK ERROR") + crash_lines_with(output(), "TABLE WORK FAIL"),
                true);
    return status;
  }

  const torture::TableBook &book() const { return book_; }

 private:
  torture::TableBook book_;
};

}  // namespace

TEST(ServerTabCrash, KilledIndexBuilds_TablesReopenAlike) {
  int64_t rounds = env_int("ZAMO_TORTURE_TAB_ROUNDS", soak_rounds(4, 2));
  uint64_t seed = crash_seed();
  std::cout << "[ tables   ] " << rounds << " rounds, ZAMO_TORTURE_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  TabHome home;
  bool alive = true;
  int builds_cut = 0, present = 0;
  for (int64_t r = 0; r < rounds && alive; ++r) {
    std::string what = "round " + std::to_string(r) + " (seed " + std::to_string(seed) + ")";
    home.start((uint64_t)r, rng(), "1");
    alive = home.wait_verified(what);
    present += crash_lines_with(home.output(), "TABLE INDEX X").find(" present") != std::string::npos;
    // The first index build of the round has begun: the tables are made
    // and the rolled-back drop is done.
    if (alive && !home.wait_work("TAB X TL_BIG")) {
      home.note(what + ": no index build began:\n" + crash_tail(home.output()));
      alive = false;
    }
    if (alive && home.output().find("TAB ROLLBACK OK TL_A") == std::string::npos)
      home.note(what + ": the rolled-back drop was not confirmed");
    if (alive) home.work_for((int)(rng() % 200));
    int status = home.end(SIGKILL, what);
    if (alive) home.check_killed(status, what);
    builds_cut += home.book().index().rfind("X ", 0) == 0;
    std::cout << "[ round    ] " << r << ": killed at \"" << home.book().index() << "\"" << std::endl;
  }
  if (alive) home.finish((uint64_t)rounds, rng, "1", "0", [&] { return home.wait_work("TAB C TL_BIG"); });
  std::cout << "[ tables   ] " << builds_cut << " kills inside an index build, " << present
            << " of those builds found committed" << std::endl;
  EXPECT_EQ(home.book().descs().size(), 2u) << crash_tail(home.output());
  EXPECT_NE(home.output().find("TABLE VERIFY PASSED 2"), std::string::npos) << crash_tail(home.output());
  EXPECT_TRUE(home.findings().empty()) << "ZAMO_TORTURE_SEED=" << seed << "\n" << home.findings();
}

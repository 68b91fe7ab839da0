// The statistics registry: reports, the threshold and periodic decisions,
// the daily decision's first and later runs, the request's interval and
// mode, removal, and the request run that leaves the entry idle whatever
// the analysis did.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/statis/statis_ana_if.h"
#include "catalog/statis/statis_daem.h"
#include "catalog/statis/statis_reg.h"
#include "runtime/sys_state.h"
#include "tests/storage/sto_thd_scope.h"

namespace {

constexpr int32_t kStatDb = 7;

// Gives each test a registry of eight buckets and an unset daily time. Registry, request queue and
// analysis door are global, so the destructor puts them back for the next test.
struct StatisRegTest : ::testing::Test {
  StoThdScope thd;
  StatisRegTest() {
    init_statis_registry(8);
    set_statis_schedule_time(0);
  }
  ~StatisRegTest() override {
    // Requests left in the global queue would otherwise be taken by the next test.
    drain();
    init_statis_registry(8);
    set_statis_ana_if(StatisAnaIf{});
  }
  // Takes every queued request off, returning copies.
  std::vector<AnaReq> drain() {
    std::vector<AnaReq> out;
    while (AnaReq *r = take_analyze_task()) {
      // The copy is made before the request is freed, so callers can look at it afterwards.
      // Nothing is run, so the table's entry stays marked as queued.
      out.push_back(*r);
      free_analyze_task(r);
    }
    return out;
  }
  StatisEnt ent(int32_t tab) {
    StatisEnt e{};
    // An expectation rather than an assertion: for a missing table the test goes on with a zeroed
    // entry.
    EXPECT_TRUE(get_statis_ent(kStatDb, tab, e)) << "table " << tab;
    return e;
  }
};

TEST_F(StatisRegTest, ThresholdCountsOnlyChangesStrictlyAboveIt) {
  struct Case {
    const char *what;
    uint64_t growth;
    int32_t threshold;
    bool queued;
  } cases[] = {
      {"100 of 1,000 rows at 10 %", 100, 10, false},
      {"101 of 1,000 rows at 10 %", 101, 10, true},
      {"threshold 0 is the setting (10 %)", 101, 0, true},
      {"50 of 1,000 at 5 %", 50, 5, false},
      {"51 of 1,000 at 5 %", 51, 5, true},
  };
  int32_t tab = 100;
  for (const Case &c : cases) {
    // A fresh table for each case, because a table already queued would not be queued again.
    ++tab;
    // The first report sets the base that later changes are counted from: 5000 changes and 1000
    // rows.
    sys_reg_statis(1, kStatDb, tab, 5000, 1000, ANA_POL_IMME, 0, c.threshold, 0);
    // The limit comes from the base rows, not the new ones: 101 changes pass 10 % of 1000, but
    // would not pass 10 % of 1100, which is 110.
    sys_reg_statis(1, kStatDb, tab, 5000 + c.growth, 1100, ANA_POL_IMME, 0, c.threshold, 0);
    check_tables_immediate_at(sys_time.load() + 1);
    std::vector<AnaReq> q = drain();
    EXPECT_EQ(q.size(), c.queued ? 1u : 0u) << c.what;
    StatisEnt e = ent(tab);
    EXPECT_EQ(e.queued, c.queued ? 1 : 0) << c.what;
    if (!c.queued) continue;
    EXPECT_TRUE(q[0].b_threshold) << c.what;
    EXPECT_FALSE(q[0].fast) << c.what;
    EXPECT_EQ(e.base_changes, 5000 + c.growth) << "the base moves to the queued counters";
    EXPECT_EQ(e.base_rows, 1100u);
    // Queued once: the next run leaves it, even after more changes.
    sys_reg_statis(1, kStatDb, tab, 9000, 1100, ANA_POL_IMME, 0, c.threshold, 0);
    check_tables_immediate_at(sys_time.load() + 2);
    EXPECT_TRUE(drain().empty()) << c.what;
  }
}

TEST_F(StatisRegTest, OlderReportKeepsLatestCountersButTakesNodeAndSettings) {
  sys_reg_statis(1, kStatDb, 5, 900, 40, ANA_POL_TIME, 0, 0, 0);
  // Its counter, 800, is behind the 900 already known, so both counters are kept, while node,
  // policy, period, threshold and level are taken as the latest word.
  sys_reg_statis(2, kStatDb, 5, 800, 30, ANA_POL_OPTI, 7, 20, 3);
  StatisEnt e = ent(5);
  EXPECT_EQ(e.latest_changes, 900u);
  EXPECT_EQ(e.latest_rows, 40u);
  EXPECT_EQ(e.node_id, 2);
  EXPECT_EQ(e.policy, ANA_POL_OPTI);
  EXPECT_EQ(e.period, 7);
  EXPECT_EQ(e.threshold, 20);
  EXPECT_EQ(e.level, 3);
  EXPECT_EQ(e.base_changes, 900u) << "the first report is the base";
  sys_reg_statis(2, kStatDb, 5, 900, 41, ANA_POL_OPTI, 7, 20, 3);
  EXPECT_EQ(ent(5).latest_rows, 41u) << "an equal counter is taken";
}

TEST_F(StatisRegTest, PeriodicFastAnalysisAfterItsPeriod) {
  // The period of 5 is in minutes, hence the 300 seconds below.
  sys_reg_statis(3, kStatDb, 9, 10, 10, ANA_POL_OPTI | ANA_POL_OPTIMIZE_2 | ANA_POL_OPTIMIZE_3, 5, 0, 0);
  // Times are counted from the entry's own base time, so the test does not depend on the clock.
  int64_t base = ent(9).base_time;
  check_tables_immediate_at(base + 300);
  EXPECT_TRUE(drain().empty()) << "exactly 300 s is not past the period";
  check_tables_immediate_at(base + 301);
  std::vector<AnaReq> q = drain();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_TRUE(q[0].fast);
  EXPECT_FALSE(q[0].b_threshold);
  EXPECT_EQ(q[0].mode, 2) << "OPTIMIZE_2 before OPTIMIZE_3";
  EXPECT_EQ(q[0].node_id, 3);
  // The base time moves to the time of the check that queued the request, so the next period
  // starts there.
  EXPECT_EQ(ent(9).base_time, base + 301);
  // Period 0 never queues.
  sys_reg_statis(3, kStatDb, 10, 10, 10, ANA_POL_OPTI, 0, 0, 0);
  check_tables_immediate_at(base + 100000);
  EXPECT_TRUE(drain().empty());
}

// The interval halves with each level, 32 at level 1 down to 1 at level 6, and levels outside that
// range are clamped. A full analysis takes its mode from the MODE bits, a fast one from the
// OPTIMIZE bits.
TEST_F(StatisRegTest, RequestIntervalAndMode) {
  int32_t saved_level = analyze_level.load(), saved_mode = analyze_mode.load();
  // Restores the global settings in its destructor, so they come back even when an ASSERT leaves
  // the test early.
  struct Back {
    int32_t l, m;
    ~Back() {
      analyze_level = l;
      analyze_mode = m;
    }
  } back{saved_level, saved_mode};
  // Level 2 gives interval 16, which the first case expects when the table's own level is 0.
  analyze_level = 2;
  analyze_mode = 1;
  struct Case {
    const char *what;
    int32_t policy, level;
    bool fast;
    int interval, mode;
  } cases[] = {
      {"level 0 is the setting", 0, 0, false, 16, 1},
      {"level 1", 0, 1, false, 32, 1},
      {"level 6", 0, 6, false, 1, 1},
      {"level above 6 clamped", 0, 9, false, 1, 1},
      {"negative level clamped", 0, -3, false, 32, 1},
      {"MODE_2", ANA_POL_MODE_2, 3, false, 8, 2},
      {"MODE_1 before MODE_2", ANA_POL_MODE_1 | ANA_POL_MODE_2, 4, false, 4, 1},
      {"fast without bits", 0, 5, true, 2, 2},
      {"OPTIMIZE_1", ANA_POL_OPTIMIZE_1 | ANA_POL_OPTIMIZE_3, 5, true, 2, 1},
      {"OPTIMIZE_3", ANA_POL_OPTIMIZE_3, 5, true, 2, 3},
  };
  for (const Case &c : cases) {
    // Queues directly, without a report, so interval and mode depend only on the arguments and the
    // two settings.
    add_analyze_task(1, kStatDb, 1, c.policy, c.level, c.fast, false);
    std::vector<AnaReq> q = drain();
    ASSERT_EQ(q.size(), 1u) << c.what;
    EXPECT_EQ(q[0].interval, c.interval) << c.what;
    EXPECT_EQ(q[0].mode, c.mode) << c.what;
  }
  // The setting outside 1..6 too.
  analyze_level = 0;
  // Level 0 falls back to the setting, which is clamped as well: 0 counts as level 1, and 12 below
  // as level 6.
  EXPECT_EQ(statis_level_interval(0), 32);
  analyze_level = 12;
  EXPECT_EQ(statis_level_interval(0), 1);
}

TEST_F(StatisRegTest, DailyRunFirstSetsTheTimeThenQueuesTimeTables) {
  int32_t saved = g_analyze_secs.load();
  struct Back {
    int32_t s;
    ~Back() { g_analyze_secs = s; }
  } back{saved};
  // The daily time in seconds after midnight: 7200, which is 02:00.
  g_analyze_secs = 2 * 3600;
  // A whole multiple of 86400, so day is a midnight and day + 3600 is 01:00.
  const int64_t day = 20000LL * 86400;
  sys_reg_statis(1, kStatDb, 1, 100, 1000, ANA_POL_TIME, 0, 10, 0);
  sys_reg_statis(1, kStatDb, 2, 100, 1000, ANA_POL_IMME, 0, 10, 0);
  // 200 changes since the first report, above the limit of 100 for 1000 rows at 10 %.
  sys_reg_statis(1, kStatDb, 1, 300, 1000, ANA_POL_TIME, 0, 10, 0);
  // Started at 01:00: the last daily time is yesterday's 02:00.
  check_tables_timer_at(day + 3600);
  // At 01:00 today's 02:00 is still ahead, so the time is set one day back. This first run only
  // sets the time and queues nothing.
  EXPECT_EQ(statis_schedule_time(), day - 86400 + 7200);
  EXPECT_TRUE(drain().empty());
  check_tables_timer_at(day + 7199);
  EXPECT_TRUE(drain().empty()) << "a day has not passed yet";
  // Exactly 86400 seconds after the stored time is enough here, while the periodic check needs
  // strictly more than its period.
  check_tables_timer_at(day + 7200);
  std::vector<AnaReq> q = drain();
  ASSERT_EQ(q.size(), 1u) << "the TIME table only";
  EXPECT_EQ(q[0].tab_id, 1);
  EXPECT_TRUE(q[0].b_threshold) << "200 changes of 1,000 rows passed 10 %";
  EXPECT_EQ(statis_schedule_time(), day + 7200);
  // Later the same day nothing more.
  statis_ent_done(kStatDb, 1);
  check_tables_timer_at(day + 20000);
  EXPECT_TRUE(drain().empty());
  // Started after 02:00: today's time.
  set_statis_schedule_time(0);
  // At 02:30 today's time has passed, so it is stored as the last one and the next run is due
  // tomorrow.
  check_tables_timer_at(day + 9000);
  EXPECT_EQ(statis_schedule_time(), day + 7200);
  // Off: nothing at all.
  enable_analyze = 0;
  set_statis_schedule_time(0);
  // With the analysis switched off the check returns without even setting the daily time, which
  // stays 0.
  check_tables_timer_at(day + 9000);
  EXPECT_EQ(statis_schedule_time(), 0);
  enable_analyze = 1;
}

TEST_F(StatisRegTest, RemovalAndUnknownTables) {
  sys_reg_statis(1, kStatDb, 1, 10, 10, 0, 0, 0, 0);
  // With eight buckets, tables 1 and 9 share one, so removing 1 must unlink it without losing 9.
  sys_reg_statis(1, kStatDb, 1 + 8, 10, 10, 0, 0, 0, 0);  // same bucket
  unreg_statis(kStatDb, 1);
  StatisEnt e{};
  EXPECT_FALSE(get_statis_ent(kStatDb, 1, e));
  EXPECT_TRUE(get_statis_ent(kStatDb, 9, e)) << "its bucket neighbour stays";
  sys_unreg_statis(kStatDb, 12345);  // not registered: nothing
  sys_unreg_statis(kStatDb, 9);
  EXPECT_FALSE(get_statis_ent(kStatDb, 9, e));
}

// Records which table each door ran for: the auto door adds the number as it is, the fast door
// adds it negated.
std::vector<int> door_runs;
void raising_auto(int, int tab, int, int, bool, bool) {
  door_runs.push_back(tab);
  // Raised after the run is recorded, so the test can tell a failed analysis from one never
  // started.
  zm_raise(ERROR, 284, "7");
}
void plain_fast(int, int tab, int, int, bool) { door_runs.push_back(-tab); }

TEST_F(StatisRegTest, RunLeavesTheEntryIdleWhateverTheOutcome) {
  set_statis_ana_if(StatisAnaIf{raising_auto, plain_fast});
  door_runs.clear();
  // Reported under this node's own number, so the analysis runs here, through the doors set above.
  sys_reg_statis((uint16_t)my_node_id, kStatDb, 4, 10, 100, ANA_POL_IMME, 0, 10, 0);
  sys_reg_statis((uint16_t)my_node_id, kStatDb, 4, 30, 100, ANA_POL_IMME, 0, 10, 0);
  sys_reg_statis((uint16_t)my_node_id, kStatDb, 6, 10, 100, ANA_POL_OPTI, 1, 10, 0);
  // One check queues both: table 4 by 20 changes against a limit of 10, table 6 because 61 seconds
  // are past its period of one minute.
  check_tables_immediate_at(ent(6).base_time + 61);
  EXPECT_EQ(ent(4).queued, 1);
  EXPECT_EQ(ent(6).queued, 1);
  ASSERT_EQ(queued_analyze_tasks().size(), 2u);
  while (AnaReq *r = take_analyze_task()) run_analyze_task(r);
  // Sorted, so the test does not depend on the order in which the two requests were queued.
  std::sort(door_runs.begin(), door_runs.end());
  EXPECT_EQ(door_runs, (std::vector<int>{-6, 4}));
  EXPECT_EQ(ent(4).queued, 0) << "a failed analysis is forgotten";
  EXPECT_EQ(ent(6).queued, 0);
  EXPECT_EQ(curr_thd->err_level, 0) << "the error is not left on the thread";
  // A request whose table was removed meanwhile.
  add_analyze_task((uint16_t)my_node_id, kStatDb, 77, 0, 0, true, false);
  run_analyze_task(take_analyze_task());
  StatisEnt e{};
  EXPECT_FALSE(get_statis_ent(kStatDb, 77, e)) << "no entry is made";
}

}  // namespace

// The retried index build of CREATE INDEX and REINDEX (stmt/ddl/idx_retry.h):
// only a node failure (1125 up to level 3) with more than one node is tried
// again, at most IDX_BUILD_TRIES times, and a store switching (847) until
// the wait's bound, each retry announced on standard output, and the error
// that stands is the attempt's own. REINDEX over a
// real catalog meets the failure where a cluster gives it: the replica
// wait of the rebuilt index answering that a participant was lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/table/tab_ddl_if.h"
#include "cluster/gstore/gcall.h"
#include "cluster/setup/clu_setup.h"
#include "common/err_of.h"
#include "exec/settings/sys_setting.h"
#include "runtime/sys_state.h"
#include "stmt/ddl/idx_retry.h"
#include "tests/sql/parse_util.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "tests/stmt/ddl_cata_env.h"
#include "tests/stmt/ddl_run.h"

namespace idx_retry_test {

using ddl_cata::DdlCataEnv;

using ddl_cata::run_ddl;

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Sets the cluster's node count for one scope.
class Nodes {
 public:
  explicit Nodes(int32_t n) : was_(max_node_num) { max_node_num = n; }
  ~Nodes() { max_node_num = was_; }
  Nodes(const Nodes &) = delete;
  Nodes &operator=(const Nodes &) = delete;

 private:
  int32_t was_;
};

}  // namespace idx_retry_test

using namespace idx_retry_test;

TEST(IdxRetryTest, OnlyNodeFailuresInAClusterAreRetried_BoundedAndAnnounced) {
  DdlCataEnv env;
  struct Case {
    const char *id;
    int32_t nodes;
    int level, no, fails;
    bool emptied;          // what the clean-up answers
    const char *parti;
    int want_err, want_calls;
  } cases[] = {
      {"two failures, then built", 2, ERROR, 1125, 2, true, nullptr, 0, 3},
      {"every attempt fails: the bound", 2, ERROR, 1125, 100, true, nullptr, 1125, IDX_BUILD_TRIES},
      {"one node", 1, ERROR, 1125, 100, true, nullptr, 1125, 1},
      {"another error", 2, ERROR, 12, 100, true, nullptr, 12, 1},
      {"above level 3", 2, ABORT, 1125, 100, true, nullptr, 1125, 1},
      {"index not emptied", 2, ERROR, 1125, 100, false, nullptr, 1125, 1},
      {"one partition", 2, ERROR, 1125, 1, true, "P2", 0, 2},
  };
  for (const Case &c : cases) {
    Nodes nodes(c.nodes);
    int calls = 0, cleanups = 0, retried = 0;
    testing::internal::CaptureStdout();
    int err = err_of([&] {
      idx_build_with_retry(
          "T", "I", c.parti,
          [&] {
            if (++calls <= c.fails) zm_raise(c.level, c.no);
          },
          [&](const ZMEx &e, int err_no, bool may_retry) {
            ++cleanups;
            EXPECT_EQ(err_no, c.no) << c.id;
            EXPECT_EQ(e.level, c.level) << c.id;
            retried += may_retry;
            // A clean-up that fails itself must not change the error that stands.
            err_of([] { zm_raise(ERROR, 245); });
            return c.emptied;
          });
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, c.want_err) << c.id;
    EXPECT_EQ(calls, c.want_calls) << c.id;
    EXPECT_EQ(cleanups, c.want_calls - (c.want_err == 0 ? 1 : 0)) << c.id;
    const int retries = c.want_calls - 1;
    EXPECT_EQ(retried, retries + (c.emptied ? 0 : 1)) << c.id;
    const std::string line = c.parti ? std::string("Retry build index partition T.I.") + c.parti + "\r\n"
                                     : std::string("Retry build index T.I\r\n");
    EXPECT_EQ(occurrences(out, line), (size_t)retries) << c.id << "\n" << out;
    EXPECT_EQ(occurrences(out, "Retry build index"), (size_t)retries) << c.id << "\n" << out;
    if (c.want_err != 0) {
      EXPECT_EQ(curr_thd->err_no, c.want_err) << c.id << ": the attempt's record stands";
    }
    clear_error();
  }
}

// A store with no live major yet is waited out, bounded by time rather than
// by tries, and mixed with node failures that keep their own bound.
TEST(IdxRetryTest, StoreSwitchingIsWaitedOutUntilTheBound) {
  DdlCataEnv env;
  enum Fail { kNone, kSwitch, kSwitchL7, kChainLoop, kNode };
  struct Case {
    const char *id;
    int32_t nodes;
    std::vector<Fail> fails;  // of the attempts in turn; the last repeats
    int total_ms;
    int want_err;
    int min_calls, max_calls;  // a range where the bound is a time
  } cases[] = {
      {"switch twice, then built", 2, {kSwitch, kSwitch, kNone}, 60000, 0, 3, 3},
      {"node lost, switching, built", 3, {kNode, kSwitch, kSwitch, kNone}, 60000, 0, 4, 4},
      {"switching for good: the bound", 2, {kSwitch}, 150, 847, 3, 20},
      {"one node", 1, {kSwitch}, 60000, 847, 1, 1},
      {"local store missing (level 7)", 2, {kSwitchL7}, 60000, 847, 1, 1},
      {"looping chain", 2, {kChainLoop}, 60000, 847, 1, 1},
      {"switching, then a looping chain", 2, {kSwitch, kChainLoop}, 60000, 847, 2, 2},
      {"switches do not use up the node failures' tries", 2,
       {kSwitch, kSwitch, kSwitch, kSwitch, kSwitch, kNode, kNone}, 60000, 0, 7, 7},
      {"node failures keep their bound", 2, {kSwitch, kNode}, 60000, 1125, IDX_BUILD_TRIES + 1,
       IDX_BUILD_TRIES + 1},
  };
  for (const Case &c : cases) {
    Nodes nodes(c.nodes);
    int calls = 0, cleanups = 0;
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    int err = err_of([&] {
      idx_build_with_retry(
          "T", "I", nullptr,
          [&] {
            const Fail f = c.fails[std::min((size_t)calls++, c.fails.size() - 1)];
            switch (f) {
              case kNone: return;
              case kSwitch: zm_raise(ERROR, 847); break;
              case kSwitchL7: zm_raise(SYSEX, 847); break;
              case kChainLoop: raise_gstore_chain_loop(); break;
              case kNode: zm_raise(ERROR, 1125); break;
            }
          },
          [&](const ZMEx &, int, bool) {
            ++cleanups;
            return true;
          },
          IdxSwitchWait{c.total_ms, 10});
    });
    const auto waited = std::chrono::steady_clock::now() - start;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, c.want_err) << c.id;
    EXPECT_GE(calls, c.min_calls) << c.id;
    EXPECT_LE(calls, c.max_calls) << c.id;
    EXPECT_EQ(cleanups, calls - (c.want_err == 0 ? 1 : 0)) << c.id << ": every failed attempt is emptied";
    EXPECT_EQ(occurrences(out, "Retry build index T.I\r\n"), (size_t)calls - 1) << c.id << "\n" << out;
    if (c.max_calls > c.min_calls) {
      EXPECT_GE(waited, std::chrono::milliseconds(c.total_ms)) << c.id << ": stands only after the bound";
    }
    if (c.want_err != 0) {
      EXPECT_EQ(curr_thd->err_no, c.want_err) << c.id;
    }
    clear_error();
  }
}

// After a node failure the next attempt waits for the death handling to
// end (the lost node's stores get new majors there), but not past the
// wait's bound.
TEST(IdxRetryTest, NodeFailureRetryWaitsForTheDeathHandling) {
  DdlCataEnv env;
  Nodes nodes(3);
  struct Case {
    const char *id;
    int handled_after_ms;  // -1: the handling does not end
    int64_t want_deading;  // at the second attempt
  } cases[] = {
      {"handling ends", 100, 0},
      {"handling never ends: the bound", -1, 1},
  };
  for (const Case &c : cases) {
    deading_num.store(1);
    std::thread handler([&] {
      if (c.handled_after_ms < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.handled_after_ms));
      deading_num.store(0);
    });
    int calls = 0;
    int64_t deading_at_retry = -1;
    testing::internal::CaptureStdout();
    const int err = err_of([&] {
      idx_build_with_retry(
          "T", "I", nullptr,
          [&] {
            if (++calls == 1) zm_raise(ERROR, 1125);
            deading_at_retry = deading_num.load();
          },
          [](const ZMEx &, int, bool) { return true; }, IdxSwitchWait{300, 10});
    });
    testing::internal::GetCapturedStdout();
    handler.join();
    deading_num.store(0);
    EXPECT_EQ(err, 0) << c.id;
    EXPECT_EQ(calls, 2) << c.id;
    EXPECT_EQ(deading_at_retry, c.want_deading) << c.id;
    clear_error();
  }
}

namespace idx_retry_test {

// The build door of the fixture: the tables are empty, so a build has
// nothing to insert. The first `fails` builds leave the transaction as a
// participant lost during the build does: one replica acknowledgement
// awaited that will not come, the participant marked dead.
int g_builds, g_fails;

void build_losing_a_replica(Index *, Table *, int, int, int) {
  if (++g_builds > g_fails) return;
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  MutexLock g(trans_op_mutex(t));
  t->part_dead = 1;
  t->sync_want += 1;
}

std::string valid_of(const char *table) {
  auto rows = DdlCataEnv::rows("SYS_INDEXES", "TABLE_ID", DdlCataEnv::obj_id(table), {"VALID:b"});
  return rows.size() == 1 ? rows[0]["VALID"] : "rows: " + std::to_string(rows.size());
}

}  // namespace idx_retry_test

// Each REINDEX pauses 3 s before it empties an index: four statements.
// The fixture's tables are made by the internal user, so they are system
// tables: REINDEX takes them in maintenance mode only (402 otherwise).
TEST(IdxRetryTest, ReindexRebuildsAgainWhenTheReplicaWaitLosesANode) {
  DdlCataEnv env;
  struct MaintMode {
    MaintMode() { g_sys_maint_mode.store(true); }
    ~MaintMode() { g_sys_maint_mode.store(false); }
  } maint;
  const TabDdlIf real = tab_ddl_if();
  TabDdlIf d = real;
  d.build_btree_index = build_losing_a_replica;
  set_tab_ddl_if(d);
  struct Case {
    const char *table;
    const char *stmt;     // %s: the table
    int32_t nodes;
    int fails;
    int want_err, want_builds;
    bool errno_line;      // REINDEX of one index prints "ErrNo=%d "
  } cases[] = {
      {"RX1", "REINDEX RX1.RX1_A", 2, 2, 0, 3, true},
      {"RX2", "REINDEX RX2.RX2_A", 2, 100, 1125, IDX_BUILD_TRIES, true},
      {"RX3", "REINDEX RX3.RX3_A", 1, 1, 1125, 1, true},
      {"RX4", "REINDEX RX4.*", 2, 1, 0, 2, false},
  };
  for (const Case &c : cases) {
    const std::string t = c.table;
    g_fails = 0;
    ASSERT_EQ(run_ddl(("CREATE TABLE " + t + " (A INTEGER)").c_str()), 0) << t;
    ASSERT_EQ(run_ddl(("CREATE INDEX " + t + "_A ON " + t + " (A)").c_str()), 0) << t;
    g_sys_maint_mode.store(false);
    EXPECT_EQ(run_ddl(c.stmt), 402) << t;
    g_sys_maint_mode.store(true);
    g_builds = 0;
    g_fails = c.fails;
    int err;
    testing::internal::CaptureStdout();
    {
      Nodes nodes(c.nodes);
      err = run_ddl(c.stmt);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, c.want_err) << t << "\n" << out;
    EXPECT_EQ(g_builds, c.want_builds) << t;
    const size_t failures = (size_t)std::min(c.fails, c.want_builds);
    EXPECT_EQ(occurrences(out, "Cancel sync wait("), failures) << t << "\n" << out;
    EXPECT_EQ(occurrences(out, "ErrNo=1125 "), c.errno_line ? failures : 0) << t << "\n" << out;
    EXPECT_EQ(occurrences(out, "Retry build index " + t + "." + t + "_A\r\n"), (size_t)c.want_builds - 1)
        << t << "\n" << out;
    // Valid again once built; a rebuild that fails for good leaves the
    // committed mark of its start.
    EXPECT_EQ(valid_of(c.table), c.want_err == 0 ? "1" : "0") << t;
  }
  set_tab_ddl_if(real);
}

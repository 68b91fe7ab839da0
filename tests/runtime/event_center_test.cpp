// The event centre: events handled in report order, unknown kinds dropped,
// a failing handler loses only its own event, validity reports become
// type-14 tasks, and the system maintenance thread's rounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"
#include "tests/runtime/thd_env.h"

namespace {

// Has no lock: the fixture's tests call process_events themselves, so record runs on the test
// thread.
std::vector<std::string> handled;
// The pointer itself is volatile, so the compiler has to load it and cannot treat the store
// through it as a known null write.
int *volatile null_target = nullptr;
// Faults on purpose; the undefined-behaviour sanitizer must let it reach
// the processor.
__attribute__((noinline, no_sanitize("undefined"))) void null_write() { *null_target = 0; }
// These three are atomic because the maintenance thread's callbacks write them while the test
// thread polls.
std::atomic<int> prints{0};
std::atomic<int> bad_round{0};
std::atomic<int> handled_n{0};

// Flattens an event to kind:op0,op1,id,err,ext0,ext1 so that whole sequences compare as text. For
// example, report_store_error(7, 8, -5) becomes "3:7,8,0,-5,0,0".
void record(const SysEvent *ev) {
  char buf[96];
  snprintf(buf, sizeof buf, "%d:%d,%d,%llu,%d,%d,%d", ev->kind, ev->op[0], ev->op[1],
           (unsigned long long)ev->id, ev->err, ev->ext[0], ev->ext[1]);
  handled.push_back(buf);
}

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_thd_mgr();
    init_event_center();
    handled.clear();
    for (int k = 1; k <= 8; ++k) set_event_handler(k, record);
  }
  void TearDown() override {
    // Handlers are process-wide, so they are taken out again before another test can run into
    // record.
    for (int k = 1; k <= 8; ++k) set_event_handler(k, nullptr);
  }
  ThdScope thd_;
};

}  // namespace

TEST_F(EventTest, Process_BurstHandledInReportOrder) {
  // The id is wider than 32 bits, so a truncated one would not print as 4886718345.
  report_old_trans(0x123456789ull);
  report_store_error(7, 8, -5);
  report_dsync_error(9, 10, 11, 12);
  report_xlog_rewind();
  report_node_dead(3);
  SysEvent space = {};
  space.kind = EV_SPACE_ERROR;
  space.op[0] = 4;
  space.op[1] = 99;
  report_event(space);
  process_events();
  std::vector<std::string> expect = {
      "6:0,0,4886718345,0,0,0", "3:7,8,0,-5,0,0", "4:9,10,0,0,11,12",
      "5:0,0,0,0,0,0",          "1:3,0,0,0,0,0",  "2:4,99,0,0,0,0",
  };
  // The kinds come out as 6, 3, 4, 5, 1, 2, the order of the reports and not of the numbers.
  EXPECT_EQ(handled, expect);
  process_events();
  EXPECT_EQ(handled.size(), expect.size()) << "queue not drained";
}

TEST_F(EventTest, Process_UnknownKindConsumedWithoutAction) {
  // SetUp registered record for 7 as well, yet nothing may arrive for it; 0 and 42 have no handler
  // at all.
  for (int kind : {7, 0, 42}) {
    SysEvent ev = {};
    ev.kind = kind;
    report_event(ev);
  }
  // A known event behind the three dropped ones shows that they left the queue and did not block
  // it.
  report_xlog_rewind();
  process_events();
  EXPECT_EQ(handled, std::vector<std::string>{"5:0,0,0,0,0,0"});
}

TEST_F(EventTest, Process_FailingHandlerLosesOnlyItsEvent) {
  set_event_handler(EV_OLD_TRANS, [](const SysEvent *ev) {
    if (ev->id == 2) zm_raise(ERROR, ERR_MEM_ALLOC);
    record(ev);
  });
  for (uint64_t id = 1; id <= 3; ++id) report_old_trans(id);
  // The exception leaves process_events with event 2 already taken out and event 3 still queued.
  // The next call therefore goes on with 3 and does not try 2 again.
  EXPECT_THROW(process_events(), ZMEx);
  EXPECT_EQ(handled, std::vector<std::string>{"6:0,0,1,0,0,0"});
  process_events();
  EXPECT_EQ(handled, (std::vector<std::string>{"6:0,0,1,0,0,0", "6:0,0,3,0,0,0"}));
}

TEST_F(EventTest, NodeDead_BroadcastsState3ThenState4BeforeHandling) {
  // The broadcast callback writes to the same vector as record, so the order between broadcasts
  // and handling can be checked.
  static std::vector<std::string> *log = &handled;
  set_node_state_broadcast([](int32_t node, int32_t state) {
    log->push_back("state " + std::to_string(node) + "=" + std::to_string(state));
  });
  report_node_dead(5);
  process_events();
  // TearDown resets handlers but not this callback.
  set_node_state_broadcast(nullptr);
  EXPECT_EQ(handled, (std::vector<std::string>{"state 5=3", "state 5=4", "1:5,0,0,0,0,0"}));
}

TEST(EventValidityTest, Reports_QueueType14Tasks) {
  ensure_task_pool();
  static std::vector<std::string> got;
  static std::atomic<int> n{0};
  got.clear();
  n = 0;
  // The handler owns the record and frees it after its last read. It raises n at the very end, so
  // a waiter that sees the new count also sees the finished entry in got.
  set_task_handler(TASK_VALIDITY, [](void *data) {
    ValidityRec *r = (ValidityRec *)data;
    got.push_back(std::to_string(r->obj_kind) + "/" + std::to_string(r->db) + "/" +
                  std::to_string(r->obj) + "/" + std::to_string(r->all_valid) +
                  std::to_string(r->body_valid));
    mc_free(mc_owner(r), r);
    ++n;
  });
  // One at a time, so the order is the report order.
  void (*reports[])(int32_t, int32_t) = {report_trig_invalid, report_view_invalid,
                                         report_proc_invalid, report_index_invalid,
                                         report_pack_invalid};
  for (auto report : reports) {
    int before = n;
    // The count doubles as the object number, giving 30 to 34 for the five reports.
    report(2, 30 + before);
    ASSERT_TRUE(wait_until([&] { return n == before + 1; }));
  }
  // Uses the same kind, 18, as report_pack_invalid but sets all_valid; the last argument becomes
  // body_valid, so the entries end in 11 and 10.
  report_pack_all_ok(2, 40, true);
  ASSERT_TRUE(wait_until([&] { return n == 6; }));
  report_pack_all_ok(2, 41, false);
  ASSERT_TRUE(wait_until([&] { return n == 7; }));
  set_task_handler(TASK_VALIDITY, nullptr);
  EXPECT_EQ(got, (std::vector<std::string>{"11/2/30/00", "9/2/31/00", "7/2/32/00", "10/2/33/00",
                                           "18/2/34/00", "18/2/40/11", "18/2/41/10"}));
  EXPECT_EQ(sizeof(ValidityRec), 24u);
}

// The system maintenance thread runs in a child process of its own: it
// never ends. It waits for sys_state 1, wakes once a second, prints the
// resend counters every third round and survives a fault in a handler.
TEST(SysMaintDeathTest, Thread_RoundsPrintsEveryThirdAndSurvivesFault) {
  // This style runs the test binary anew for the child instead of going on from a fork of a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code names the step that failed: 2 printed before sys_state was 1, 3 the second event
  // was not handled, 4 nothing was printed, 5 printed in a round that is not a multiple of three.
  EXPECT_EXIT(
      {
        ensure_thd_mgr();
        init_event_center();
        set_resend_printer([] {
          if (curr_thd->loops % 3 != 0) bad_round = (int)curr_thd->loops;
          ++prints;
        });
        set_event_handler(EV_OLD_TRANS, [](const SysEvent *ev) {
          // Event 1 faults before the counter is raised, so handled_n reaches 1 only if the thread
          // lives on and handles event 2.
          if (ev->id == 1) null_write();
          ++handled_n;
        });
        make_sys_maint_thd();
        usleep(100 * 1000);
        if (prints != 0) _exit(2);  // must wait for sys_state 1
        sys_state = 1;
        report_old_trans(1);
        report_old_trans(2);
        if (!wait_until([] { return handled_n == 1; }, 5000)) _exit(3);
        if (!wait_until([] { return prints >= 1; }, 10000)) _exit(4);
        _exit(bad_round ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

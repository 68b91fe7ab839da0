// The scheduler queue without its thread: order by next run (jobs due at
// the same second keep their arrival order), a running job leaving the
// queue waits on the dead list, an end time already past takes a job off,
// a rule change keeps the coming run and a bad rule keeps the old one;
// and the packed bytes of a job's arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "catalog/job/job_param.h"
#include "catalog/job/job_queue.h"
#include "common/test_dir.h"
#include "common/types_init.h"
#include "runtime/sys_state.h"
#include "sql/parser/keywords.h"
#include "sql/parser/sched_lex.h"

namespace {

constexpr int kDb = 7;
constexpr int64_t kUs = 1000000;

class JobQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    init_lexer_keyword();
    install_sched_lexer();
    init_job_scheduler();
    saved_time_ = sys_time.load();
    sys_time.store(1000);
  }
  void TearDown() override {
    unreg_db_jobs(kDb);
    release_dead();
    sys_time.store(saved_time_);
  }
  static void add(int id, int64_t begin_s, const char *rule, int64_t end_s = -1) {
    sched_queue_add_job(kDb, id, nullptr, nullptr, begin_s * kUs, end_s < 0 ? -1 : end_s * kUs, rule, true, true,
                        false);
  }
  // "id@next_run" of the queue, first to last.
  static std::string queue() {
    MutexLock l(job_op_lock);
    std::string s;
    for (ZMJob *j = job_sched_queue.next; j != &job_sched_queue; j = j->next)
      s += (s.empty() ? "" : " ") + std::to_string(j->job_id) + "@" + std::to_string(j->next_run);
    return s;
  }
  static ZMJob *find(int id) {
    MutexLock l(job_op_lock);
    for (ZMJob *j = job_sched_queue.next; j != &job_sched_queue; j = j->next)
      if (j->job_id == id) return j;
    return nullptr;
  }
  static std::vector<int> dead() {
    MutexLock l(job_op_lock);
    std::vector<int> ids;
    for (ZMJob *j = dead_job_queue.next; j != &dead_job_queue; j = j->next) ids.push_back(j->job_id);
    return ids;
  }
  static void release_dead() {
    MutexLock l(job_op_lock);
    while (dead_job_queue.next != &dead_job_queue) {
      ZMJob *j = dead_job_queue.next;
      j->prev->next = j->next;
      j->next->prev = j->prev;
      release_job(j);
    }
  }
  ThdScope thd_;
  int64_t saved_time_ = 0;
};

TEST_F(JobQueueTest, OrderByNextRun_EqualTimesKeepArrivalOrder) {
  add(1, 1000, "FREQ=SECONDLY;INTERVAL=10;");
  add(2, 1000, "FREQ=SECONDLY;INTERVAL=5;");
  add(3, 1000, "FREQ=SECONDLY;INTERVAL=10;");
  add(4, 1000, "FREQ=SECONDLY;INTERVAL=10;");
  add(5, 2000, "FREQ=ONCE;");
  EXPECT_EQ(queue(), "2@1005 1@1010 3@1010 4@1010 5@2000");
  // A moved begin time re-queues the job behind those due with it.
  sched_queue_set_job_begin_t(kDb, 1, 1000 * kUs);
  EXPECT_EQ(queue(), "2@1005 3@1010 4@1010 1@1010 5@2000");
  sched_queue_remove_job(kDb, 3);
  EXPECT_EQ(queue(), "2@1005 4@1010 1@1010 5@2000");
  EXPECT_TRUE(dead().empty()) << "an idle job is freed at once";
  // A rule that does not parse queues nothing.
  EXPECT_THROW(add(9, 1000, "FREQ=DAILY"), ZMEx);
  clear_error();
  EXPECT_EQ(job_queue_len(), 4);
}

TEST_F(JobQueueTest, RunningJobLeavingTheQueueWaitsOnTheDeadList) {
  add(1, 1000, "FREQ=SECONDLY;INTERVAL=10;");
  add(2, 1000, "FREQ=SECONDLY;INTERVAL=10;");
  find(1)->state.store(1);
  sched_queue_remove_job(kDb, 1);
  EXPECT_EQ(dead(), std::vector<int>{1}) << "its run still holds the record";
  find(2)->state.store(1);
  unreg_db_jobs(kDb);
  EXPECT_EQ(dead(), (std::vector<int>{1, 2}));
  EXPECT_EQ(queue(), "");
}

TEST_F(JobQueueTest, EndTime_PastTakesTheJobOff_FutureKeepsIt) {
  add(1, 1000, "FREQ=SECONDLY;INTERVAL=10;");
  add(2, 1000, "FREQ=SECONDLY;INTERVAL=10;");
  sched_queue_set_job_end_t(kDb, 1, 5000 * kUs);
  sched_queue_set_job_end_t(kDb, 2, 999 * kUs);
  EXPECT_EQ(queue(), "1@1010");
  sched_queue_set_job_end_t(kDb, 1, 1000 * kUs);  // now
  EXPECT_EQ(queue(), "");
}

TEST_F(JobQueueTest, RuleChange_KeepsTheComingRun_BadRuleKeepsTheOld) {
  add(1, 1000, "FREQ=SECONDLY;INTERVAL=10;");
  sched_queue_set_job_sched_str(kDb, 1, "FREQ=SECONDLY;INTERVAL=3;");
  ZMJob *j = find(1);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->next_run, 1010);
  EXPECT_EQ(compute_next_runtime(j->next_run, &j->schedule), 1013);
  sched_queue_set_job_sched_str(kDb, 1, "FREQ=SECONDLY;INTERVAL=3");  // no ";"
  EXPECT_EQ(compute_next_runtime(j->next_run, &j->schedule), 1013) << "the old rule is kept";
  EXPECT_EQ(curr_thd->err_no, 0) << "a bad rule raises nothing here";
}

ZMVar bytes_of(const std::string &s) {
  ZMVar v{};
  SetData(&v, s.data(), (uint32_t)s.size());
  return v;
}

// Argument 2 of 3 set: one item for slot 1; a value over 127 bytes is
// refused; unpacking gives back the slots, and short bytes fail.
TEST_F(JobQueueTest, PackedArguments_Bytes) {
  JobParam slots[JOB_PARAM_MAX] = {};
  slots[1].type = 30;
  slots[1].value = bytes_of("abc");
  ZMVar out{};
  pack_job_params(3, slots, &out);
  const std::string want("\x01\x01\x1e\x03" "abc", 7);
  EXPECT_EQ(std::string(var_ptr(&out), var_len(&out)), want);

  slots[0].type = 5;
  var_set_scalar(&slots[0].value, (int32_t)0x01020304);
  pack_job_params(3, slots, &out);
  const std::string two("\x02\x00\x05\x04\x04\x03\x02\x01\x01\x1e\x03" "abc", 14);
  EXPECT_EQ(std::string(var_ptr(&out), var_len(&out)), two);

  JobParam back[JOB_PARAM_MAX] = {};
  ASSERT_EQ(unpack_job_params0(back, (const uint8_t *)two.data(), (int)two.size()), 1);
  EXPECT_EQ(back[0].type, 5);
  EXPECT_EQ(std::string(var_ptr(&back[0].value), var_len(&back[0].value)), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(back[1].type, 30);
  EXPECT_EQ(std::string(var_ptr(&back[1].value), var_len(&back[1].value)), "abc");
  EXPECT_EQ(back[2].type, 0);
  EXPECT_EQ(unpack_job_params0(back, (const uint8_t *)two.data(), 12), 0) << "an item cut off";

  slots[2].type = 30;
  slots[2].value = bytes_of(std::string(128, 'x'));
  EXPECT_THROW(pack_job_params(3, slots, &out), ZMEx);
  EXPECT_EQ(curr_thd->err_no, 1279);
  clear_error();
  slots[2].value = bytes_of(std::string(127, 'x'));
  pack_job_params(3, slots, &out);
  EXPECT_EQ(var_len(&out), 14u + 3 + 127);
}

}  // namespace

// Job-queue calls 118-123 to this node over the call loop: each change
// reaches the queue as the local operation would make it; a repeat text
// longer than one message chains and arrives whole, a null text leaves the
// rule, an empty one is dropped as a bad rule; forged text counts are
// refused (570) and change nothing.
#include <gtest/gtest.h>

#include <string>

#include "base/err.h"
#include "catalog/job/job_queue.h"
#include "catalog/job/job_rfc.h"
#include "catalog/job/job_rule.h"
#include "common/types_init.h"
#include "runtime/sys_state.h"
#include "sql/parser/keywords.h"
#include "sql/parser/sched_lex.h"
#include "tests/cluster/call_env.h"

namespace {

constexpr int kRfcDb = 9;
constexpr int64_t kRfcUs = 1000000;

class JobRfcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    init_lexer_keyword();
    install_sched_lexer();
    init_job_scheduler();
    init_job_rfc();
    saved_time_ = sys_time.load();
    sys_time.store(1000);
    sched_queue_add_job(kRfcDb, 1, nullptr, nullptr, 1000 * kRfcUs, -1, "FREQ=SECONDLY;INTERVAL=10;", true, true, false);
  }
  void TearDown() override {
    unreg_db_jobs(kRfcDb);
    sys_time.store(saved_time_);
  }
  static ZMJob *find(int id) {
    MutexLock l(job_op_lock);
    for (ZMJob *j = job_sched_queue.next; j != &job_sched_queue; j = j->next)
      if (j->job_id == id) return j;
    return nullptr;
  }
  // The run after the coming one under the job's rule.
  static int64_t after_next(int id) {
    ZMJob *j = find(id);
    return j ? compute_next_runtime(j->next_run, &j->schedule) : -1;
  }

  CallThdScope thd_;
  int64_t saved_time_ = 0;
};

}  // namespace

TEST_F(JobRfcTest, QueueChangesReachTheQueue) {
  rfc_sched_queue_set_job_begin_t(1, kRfcDb, 1, 2000 * kRfcUs);
  ASSERT_NE(find(1), nullptr);
  EXPECT_EQ(find(1)->next_run, 2010);
  rfc_sched_queue_set_job_auto_drop(1, kRfcDb, 1, true);
  EXPECT_EQ(find(1)->auto_drop, 1);
  rfc_sched_queue_set_job_auto_drop(1, kRfcDb, 1, false);
  EXPECT_EQ(find(1)->auto_drop, 0);
  rfc_sched_queue_set_job_end_t(1, kRfcDb, 1, 5000 * kRfcUs);
  EXPECT_EQ(find(1)->end_t, 5000);
  // A job the queue does not hold: answered, nothing changes.
  EXPECT_EQ(CALL_ERR(rfc_sched_queue_set_job_end_t(1, kRfcDb, 77, 5000 * kRfcUs)), CallErr(0, 0));
  rfc_sched_queue_set_job_end_t(1, kRfcDb, 1, 999 * kRfcUs);
  EXPECT_EQ(find(1), nullptr) << "an end already past takes the job off";
}

TEST_F(JobRfcTest, RepeatText_NullEmptyAndChained) {
  struct Case {
    const char *what;
    std::string text;
    bool null;
    int64_t want;  // the run after the coming one (1010)
  } cases[] = {
      {"a text over several messages arrives whole", "FREQ=SECONDLY;INTERVAL=3;" + std::string(3000, ' '), false,
       1013},
      {"a null text is no rule: the old one stays", "", true, 1013},
      {"an empty text does not parse: the old one stays", "", false, 1013},
      {"a short text", "FREQ=SECONDLY;INTERVAL=7;", false, 1017},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(CALL_ERR(rfc_sched_queue_set_job_sched_str(1, kRfcDb, 1, c.null ? nullptr : c.text.c_str())),
              CallErr(0, 0));
    EXPECT_EQ(after_next(1), c.want);
  }
  rfc_sched_queue_remove_job(1, kRfcDb, 1);
  EXPECT_EQ(find(1), nullptr);
}

TEST_F(JobRfcTest, ForgedTextCountsAreRefused) {
  struct Case {
    const char *what;
    int32_t n;
    std::string bytes;
  } cases[] = {
      {"a negative count", -1, ""},
      {"a count past the bound, nothing allocated", 1 << 30, ""},
      {"a count past the bytes sent", 40, "FREQ=SECONDLY;INTERVAL=3;"},
      {"no zero byte at the end", 25, "FREQ=SECONDLY;INTERVAL=3;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto call = [&] {
      MsgHold res(rfc_call_with(1, RFC_SCHED_SET_SCHED_STR, [&](MsgBuff **w) {
        msg_put_i4(w, kRfcDb);
        msg_put_i4(w, 1);
        msg_put_i4(w, c.n);
        if (!c.bytes.empty()) msg_put_any(w, c.bytes.data(), (uint32_t)c.bytes.size());
      }));
    };
    EXPECT_EQ(CALL_ERR(call()), CallErr(ERROR, ERR_CALL_MSG_SHORT));
    EXPECT_EQ(after_next(1), 1020) << "the rule is unchanged";
  }
}

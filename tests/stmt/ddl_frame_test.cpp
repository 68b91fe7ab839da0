// The DDL frame over real transactions: a statement from inside a trigger
// touches nothing; the user's open work is committed before the DDL runs
// and stays committed when it fails; the error leaves the frame as it was
// raised; the user's transaction is reopened in its old mode, none when
// none was open; queued store drops are forgotten on failure; the
// thread's schema and user come back on every exit.
#include <gtest/gtest.h>

#include <functional>

#include "base/err.h"
#include "base/thd.h"
#include "cluster/gstore/gcall.h"
#include "common/err_of.h"
#include "stmt/ddl/ddl_doors.h"
#include "stmt/ddl/ddl_frame.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/gstore_env.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/heap_tx_env.h"

namespace ddl_frame_test {

int frame_trig_depth = 0;

TransCtl *frame_trans() { return sto_thd(curr_thd)->curr_trans; }

class DdlFrameEnv {
 public:
  DdlFrameEnv() : cl_(1, 1, {1}) {
    DdlDoors d{};
    d.trig_depth = [] { return frame_trig_depth; };
    d.proc_ctx = [] { return 0; };
    set_ddl_doors(d);
    frame_trig_depth = 0;
    saved_user_ = curr_thd->user_id;
    saved_schema_ = curr_thd->schema_id;
    saved_db_ = curr_thd->db_id;
    curr_thd->user_id = -1;  // the internal user passes every right check
    curr_thd->db_id = 1;
  }
  ~DdlFrameEnv() {
    if (frame_trans()->active) {
      rollback_trans();
      commit_trans();
    }
    reset_ddl_doors();
    curr_thd->user_id = saved_user_;
    curr_thd->schema_id = saved_schema_;
    curr_thd->db_id = saved_db_;
  }
  heap_test::HeapEnv heap;

 private:
  GsCluster cl_;
  heap_test::HeapTxSystem tx_;
  int32_t saved_user_, saved_schema_, saved_db_;
};

struct FrameSeen {
  int commits = 0;
};

void count_commit(void *data, bool ok) {
  if (ok) ++static_cast<FrameSeen *>(data)->commits;
}

// Runs `work` inside a frame the way a handler does.
void run_ddl(const std::function<void(DdlFrame &)> &work) {
  DdlFrame f;
  f.lock_catalog();
  f.check_right(0, 0, 0, 5, 10);
  work(f);
  f.finish();
}

}  // namespace ddl_frame_test

using namespace ddl_frame_test;

TEST(DdlFrameTest, InsideTriggerRefusedAndUserTransactionUntouched) {
  DdlFrameEnv env;
  begin_trans(false);
  uint64_t tid = frame_trans()->tid;
  FrameSeen seen;
  on_trans_commit(count_commit, &seen);
  frame_trig_depth = 1;
  EXPECT_EQ(err_of([] { run_ddl([](DdlFrame &) {}); }), 1273);
  EXPECT_EQ(seen.commits, 0);
  EXPECT_TRUE(frame_trans()->active);
  EXPECT_EQ(frame_trans()->tid, tid);
}

TEST(DdlFrameTest, FailureKeepsUserWorkCommittedAndRethrowsSameError) {
  struct Case {
    const char *what;
    bool open, deferred;
    int level, no;
  } cases[] = {
      {"writing transaction, error", true, false, ERROR, 221},
      {"deferred transaction, error", true, true, ERROR, 364},
      {"no transaction, error", false, false, ERROR, 918},
      {"writing transaction, fatal level", true, false, 5, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DdlFrameEnv env;
    FrameSeen seen;
    uint64_t tid = 0;
    if (c.open) {
      begin_trans(c.deferred);
      tid = frame_trans()->tid;
      on_trans_commit(count_commit, &seen);
    }
    curr_thd->schema_id = 7;
    int level = 0, no = 0;
    try {
      run_ddl([&](DdlFrame &) {
        curr_thd->schema_id = 99;  // the handler works in the target schema
        curr_thd->user_id = 42;
        delay_drop_gstores(123456);
        zm_raise(c.level, c.no, "T", "C");
      });
    } catch (ZMEx &e) {
      level = e.level;
      no = e.no;
    }
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(no, c.no);
    EXPECT_EQ(seen.commits, c.open ? 1 : 0);
    EXPECT_EQ(delay_drop_gstore_count(), 0);  // forgotten, not dropped
    EXPECT_EQ(curr_thd->schema_id, 7);
    EXPECT_EQ(curr_thd->user_id, -1);
    EXPECT_EQ((bool)frame_trans()->active, c.open);
    if (c.open) {
      EXPECT_NE(frame_trans()->tid, tid);
      EXPECT_EQ((bool)frame_trans()->no_write, c.deferred);
    }
  }
}

TEST(DdlFrameTest, SuccessCommitsDdlAndReopensInOldMode) {
  for (bool open : {false, true}) {
    for (bool deferred : {false, true}) {
      if (!open && deferred) continue;
      SCOPED_TRACE(open ? (deferred ? "deferred" : "writing") : "none open");
      DdlFrameEnv env;
      FrameSeen user, ddl;
      curr_thd->schema_id = 3;
      if (open) {
        begin_trans(deferred);
        on_trans_commit(count_commit, &user);
      }
      run_ddl([&](DdlFrame &) {
        EXPECT_TRUE(frame_trans()->active);
        EXPECT_FALSE(frame_trans()->no_write);  // the DDL's own writing transaction
        curr_thd->schema_id = 99;
        on_trans_commit(count_commit, &ddl);
      });
      EXPECT_EQ(user.commits, open ? 1 : 0);
      EXPECT_EQ(ddl.commits, 1);
      EXPECT_EQ(curr_thd->schema_id, 3);
      EXPECT_EQ((bool)frame_trans()->active, open);
      if (open) {
        EXPECT_EQ((bool)frame_trans()->no_write, deferred);
      }
    }
  }
}

TEST(DdlFrameTest, DefaultDoorsLetClientStatementsThrough) {
  DdlFrameEnv env;
  // Before the procedural runtime fills the doors every statement comes
  // from a client: the frame opens and commits.
  reset_ddl_doors();
  EXPECT_EQ(err_of([] { ddl_frame_test::run_ddl([](DdlFrame &) {}); }), 0);
  EXPECT_FALSE(ddl_frame_test::frame_trans()->active);
}

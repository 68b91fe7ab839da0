// The statement dispatcher without storage behind it: the tag table's
// refusals (245, 1210, 188, 168), registered handlers, statements accepted
// and ignored, the recorded error of the vocable loaders, SHUTDOWN's exit
// state and its session count, and exec_sql's bookkeeping around the one
// statement it runs.
#include "catalog/auth/auth_cache.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pe/clu_pe.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/dispatch/stmt_reg.h"
#include "runtime/sys_state.h"
#include "tests/stmt/dml_env.h"

namespace {

using namespace dml_test;

// A statement node: only its tag is read by the dispatcher; the rest is
// what the test's facts door answers for it.
struct FakeStmt {
  int32_t tag;
  StmtFacts facts;
};

struct Calls {
  int n = 0;
  int32_t last_tag = 0;
  uint8_t implicit_seen = 0xFF;
  const char *text_seen = nullptr;
  MemCtx *mem_seen = nullptr;
};
Calls *g_calls = nullptr;
int g_fault_level = 0;
int g_active_sessions = 0;

void record_call(Node *stmt) {
  ++g_calls->n;
  g_calls->last_tag = *(int32_t *)stmt;
  g_calls->implicit_seen = curr_thd->sto->curr_trans->implicit;
  g_calls->text_seen = curr_thd->stmt_text;
  g_calls->mem_seen = curr_thd->curr_mem;
}

class RunCommandTest : public DmlTest {
 protected:
  void SetUp() override {
    DmlTest::SetUp();
    g_calls = &calls_;
    DispatchDoors d = dispatch_doors();
    d.stmt_facts = [](const Node *stmt, StmtFacts *f) { *f = ((const FakeStmt *)stmt)->facts; };
    set_dispatch_doors(d);
    saved_rif_ = gstore_remote_if();
    GStoreRemoteIf rif = saved_rif_;
    rif.fault_level = [] { return g_fault_level; };
    set_gstore_remote_if(rif);
    set_act_sess_if(ActSessIf{[] { return g_active_sessions; }, nullptr});
    thd_->db_id = 1;
    thd_->user_id = -1;  // internal: every right
  }
  void TearDown() override {
    for (int32_t tag : registered_) set_stmt_handler(tag, nullptr);
    set_gstore_remote_if(saved_rif_);
    set_act_sess_if(ActSessIf{});
    g_fault_level = 0;
    g_active_sessions = 0;
    g_calls = nullptr;
    DmlTest::TearDown();
  }
  void reg(int32_t tag, StmtHandler h = record_call) {
    set_stmt_handler(tag, h);
    registered_.push_back(tag);
  }
  int run(int32_t tag, StmtFacts f = {}) {
    FakeStmt s{tag, f};
    return raised([&] { run_command((Node *)&s); });
  }

  Calls calls_;
  GStoreRemoteIf saved_rif_{};
  std::vector<int32_t> registered_;
};

TEST_F(RunCommandTest, TagsWithoutRow_NotSupported) {
  // Outside the table's range, grammar-only statements, transaction
  // control (the request handler's), procedural statement nodes.
  for (int32_t tag : {0, 399, 410, 418, 419, 424, 439, 442, 444, 446, 451, 470, 483, 603, 605, 606, 705, 736,
                      741, 746, 935, 937, 1000}) {
    reg(tag);
    EXPECT_EQ(run(tag), ERR_NO_SUPPORT) << tag;
  }
  EXPECT_EQ(calls_.n, 0);
}

TEST_F(RunCommandTest, Handler_RunsOnceRegistered) {
  EXPECT_EQ(run(423), ERR_NO_SUPPORT);  // COMMENT ON before its handler lands
  reg(423);
  EXPECT_EQ(run(423), 0);
  EXPECT_EQ(calls_.n, 1);
  EXPECT_EQ(calls_.last_tag, 423);
  set_stmt_handler(423, nullptr);
  EXPECT_EQ(run(423), ERR_NO_SUPPORT);
}

TEST_F(RunCommandTest, ContextAndProfile_AcceptedChangeNothing) {
  g_fault_level = 1;
  EXPECT_EQ(run(437), 0);
  EXPECT_EQ(run(936), 0);
  EXPECT_TRUE(wire_.out.empty());
  EXPECT_EQ(trans_.cmd_open, 0);
}

TEST_F(RunCommandTest, DegradedCluster_WritingRowsRefused) {
  g_fault_level = 1;
  struct Case {
    int32_t tag;
    int want;
  } cases[] = {
      {400, 1210}, {401, 1210}, {404, 1210}, {405, 1210}, {406, 1210}, {407, 1210}, {408, 1210},
      {420, 1210}, {421, 1210}, {422, 1210}, {426, 1210}, {464, 1210}, {750, 1210},
      {423, 0},    {455, 0},    {456, 0},    {482, 0},
  };
  for (const Case &c : cases) {
    reg(c.tag);
    EXPECT_EQ(run(c.tag), c.want) << c.tag;
  }
  EXPECT_EQ(calls_.n, 4);
  g_fault_level = 0;
  EXPECT_EQ(run(420), 0);
}

TEST_F(RunCommandTest, SystemDatabaseOnly_188) {
  thd_->db_id = 2;
  for (int32_t tag : {400, 401, 602}) {
    reg(tag);
    EXPECT_EQ(run(tag, StmtFacts{0, 0, 0, 1, 0, 0, nullptr}), ERR_NEED_SYS_DB) << tag;
  }
  EXPECT_EQ(calls_.n, 0);
  EXPECT_EQ(exit_signal.load(), 0);
  thd_->db_id = 1;
  EXPECT_EQ(run(602), 0);
  EXPECT_EQ(calls_.n, 1);
}

TEST_F(RunCommandTest, MissingSystemRight_168) {
  static bool auth = init_auth_mgr(32, 32, 32, 32);
  ASSERT_TRUE(auth);
  thd_->user_id = 555;  // no grants
  for (int32_t tag : {400, 401, 474, 602, 743}) {
    reg(tag);
    EXPECT_EQ(run(tag, StmtFacts{0, 0, 0, 1, 0, 0, nullptr}), ERR_NO_AUTH) << tag;
  }
  EXPECT_EQ(calls_.n, 0);
  EXPECT_EQ(exit_signal.load(), 0);
}

TEST_F(RunCommandTest, VocableLoad_RecordedErrorRaised) {
  reg(433, [](Node *) { set_error(ERROR, 820, "V"); });
  reg(434, [](Node *) {});
  EXPECT_EQ(run(433), 820);
  clear_error();
  EXPECT_EQ(run(434), 0);
}

TEST_F(RunCommandTest, Shutdown_ExitStateAndSessionCount) {
  struct Case {
    bool restart, immediate;
    int sessions;
    int want_err, want_state;
  } cases[] = {
      {false, false, 1, 0, 3},
      {true, false, 0, 0, 1},
      {false, false, 2, 46, -1},  // others connected
      {true, true, 5, 0, 1},      // IMMEDIATE does not count them
  };
  for (const Case &c : cases) {
    exit_signal = 0;
    exit_state = -1;
    g_active_sessions = c.sessions;
    EXPECT_EQ(run(401, StmtFacts{0, 0, c.restart, c.immediate, 0, 0, nullptr}), c.want_err)
        << c.restart << c.immediate << c.sessions;
    EXPECT_EQ(exit_state.load(), c.want_state) << c.restart << c.immediate << c.sessions;
    EXPECT_EQ(exit_signal.load(), c.want_state < 0 ? 0 : 1);
  }
  exit_signal = 0;
  exit_state = 0;
}

TEST_F(RunCommandTest, Use_RefusedInTriggerAndWithTempTables) {
  reg(445);
  DispatchDoors d = dispatch_doors();
  d.in_trigger = [] { return true; };
  d.has_temp_tables = [](DBC *) { return true; };
  set_dispatch_doors(d);
  EXPECT_EQ(run(445), 1273);
  d.in_trigger = nullptr;
  set_dispatch_doors(d);
  trans_.active = 1;
  EXPECT_EQ(run(445), 1253);
  trans_.active = 0;
  EXPECT_EQ(calls_.n, 0);
}

// What the session had open goes first, before the commit and the
// switch (the door stops the statement here: this fixture has no storage
// to commit to); without the door USE is refused, nothing switched.
TEST_F(RunCommandTest, Use_ClosesSessionObjectsFirst) {
  static int closes;
  closes = 0;
  reg(445);
  DispatchDoors d = dispatch_doors();
  d.in_trigger = nullptr;
  d.has_temp_tables = [](DBC *) { return false; };
  d.close_session_objects = nullptr;
  set_dispatch_doors(d);
  EXPECT_EQ(run(445), ERR_NO_SUPPORT);
  d.close_session_objects = [](DBC *) {
    ++closes;
    zm_raise(ERROR, 820, "stop");
  };
  set_dispatch_doors(d);
  trans_.active = 1;
  EXPECT_EQ(run(445), 820);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(trans_.active, 1) << "not committed yet";
  trans_.active = 0;
  EXPECT_EQ(calls_.n, 0);
}

// In a read-only transaction a writing command is refused with 849 before
// the statement is analysed; a plain SELECT at isolation level 2 or lower
// begins a read-only command and goes on to analysis (the door raises 820
// to stop there). FOR UPDATE, INTO and isolation level 3 make SELECT write.
TEST_F(RunCommandTest, ReadOnlyTransaction_WritingDml849BeforeAnalysis) {
  static int planned;
  planned = 0;
  DispatchDoors d = dispatch_doors();
  d.plan_stmt = [](Node *, int8_t) -> DMLNode * {
    ++planned;
    zm_raise(ERROR, 820, "stop");
    return nullptr;
  };
  set_dispatch_doors(d);
  struct Case {
    int32_t tag;
    int32_t iso;
    StmtFacts facts;
    int want;
  } cases[] = {
      {404, 1, {}, 849}, {405, 1, {}, 849}, {406, 1, {}, 849}, {407, 1, {}, 849}, {408, 2, {}, 849},
      {409, 1, {}, 820},
      {409, 2, {}, 820},
      {409, 1, StmtFacts{1, 0, 0, 0, 0, 0, nullptr}, 849},  // FOR UPDATE
      {409, 1, StmtFacts{0, 1, 0, 0, 0, 0, nullptr}, 849},  // INTO
      {409, 3, {}, 849},
  };
  trans_.active = 1;
  trans_.read_only_level = 1;
  for (const Case &c : cases) {
    trans_.iso_level = c.iso;
    trans_.cmd_open = 0;
    int before = planned;
    EXPECT_EQ(run(c.tag, c.facts), c.want) << c.tag << " iso " << c.iso;
    EXPECT_EQ(planned - before, c.want == 849 ? 0 : 1) << c.tag << " iso " << c.iso;
    EXPECT_EQ(trans_.cmd_open, c.want == 849 ? 0 : 1) << "command begun";
    clear_error();
  }
  trans_.active = trans_.read_only_level = trans_.cmd_open = 0;
  trans_.iso_level = 0;
}

// exec_sql over a parse door of the test's own: the text is handed over
// as it is, and its first "statement" is the FakeStmt the text points to.
class ExecSqlTest : public RunCommandTest {
 protected:
  void SetUp() override {
    RunCommandTest::SetUp();
    DispatchDoors d = dispatch_doors();
    d.parse_first = [](const char *text, int) -> Node * {
      if (!*text) return nullptr;
      if (text[0] == '!') zm_raise(ERROR, ERR_PARSE);
      return (Node *)g_next_stmt;
    };
    set_dispatch_doors(d);
  }
  static inline FakeStmt *g_next_stmt = nullptr;
};

TEST_F(ExecSqlTest, EmptyText_TrueNothingRun) {
  char text[] = "";
  trans_.cmd_no = 7;
  EXPECT_TRUE(exec_sql(text, 0));
  EXPECT_EQ(trans_.cmd_no, 8);
  EXPECT_EQ(calls_.n, 0);
}

TEST_F(ExecSqlTest, Statement_RunsWithOwnTextAndMemoryCallerKeepsCommit) {
  reg(423);
  FakeStmt st{423, {}};
  g_next_stmt = &st;
  char text[] = "COMMENT ON TABLE T IS 'x'";
  const char *outer_text = "outer";
  thd_->stmt_text = outer_text;
  MemCtx *outer_mem = thd_->curr_mem;
  trans_.implicit = 1;
  EXPECT_TRUE(exec_sql(text, (int)sizeof text - 1));
  EXPECT_EQ(calls_.n, 1);
  // The internal statement's end_command must not commit the caller's
  // implicit transaction.
  EXPECT_EQ(calls_.implicit_seen, 0);
  EXPECT_EQ(trans_.implicit, 1);
  EXPECT_EQ(calls_.text_seen, text);
  EXPECT_NE(calls_.mem_seen, outer_mem);
  EXPECT_EQ(thd_->stmt_text, outer_text);
  EXPECT_EQ(thd_->curr_mem, outer_mem);
}

TEST_F(ExecSqlTest, Failures_FalseErrorRecordedStateRestored) {
  FakeStmt commit{442, {}};         // transaction control
  FakeStmt named{706, {}};          // a named block definition
  named.facts.named = 1;
  FakeStmt block{706, {}};          // anonymous: no procedural runtime yet
  struct Case {
    const char *what;
    FakeStmt *stmt;
    char text[8];
    int want;
  } cases[] = {
      {"COMMIT", &commit, "x", ERR_NO_SUPPORT},
      {"named block", &named, "x", ERR_NO_SUPPORT},
      {"anonymous block", &block, "x", ERR_NO_SUPPORT},
      {"syntax error", nullptr, "!", ERR_PARSE},
  };
  MemCtx *outer_mem = thd_->curr_mem;
  for (Case &c : cases) {
    g_next_stmt = c.stmt;
    clear_error();
    trans_.implicit = 1;
    EXPECT_FALSE(exec_sql(c.text, 1)) << c.what;
    EXPECT_EQ(thd_->err_no, c.want) << c.what;
    EXPECT_EQ(trans_.implicit, 1) << c.what;
    EXPECT_EQ(thd_->curr_mem, outer_mem) << c.what;
    EXPECT_EQ(trans_.cmd_open, 0) << c.what;
  }
  clear_error();
}

}  // namespace

// The statement dispatcher without storage behind it: the tag table's
// refusals (245, 1210, 188, 168), the table's own handlers and those
// registered for owners not landed, statements accepted and ignored, the
// recorded error of the vocable loaders, SHUTDOWN's exit state and its
// session count, and exec_sql's bookkeeping around the one statement it
// runs, over the real grammar.
#include "catalog/auth/auth_cache.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pe/clu_pe.h"
#include "sql/analyze/cata_door.h"
#include "sql/parser/keywords.h"
#include "stmt/dispatch/dispatch_door.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/dispatch/stmt_reg.h"
#include "runtime/sys_state.h"
#include "tests/sql/parse_util.h"
#include "tests/stmt/dml_env.h"

namespace {

using namespace dml_test;

// A statement node of which the dispatcher reads only the tag: the rows
// run by a handler. A handler registered for the tag replaces the row's
// own (stmt_reg.h), so the row's checks are seen without running DDL.
struct FakeStmt {
  int32_t tag;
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
    saved_doors_ = dispatch_doors();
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
    set_dispatch_doors(saved_doors_);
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
  int run(int32_t tag) {
    FakeStmt s{tag};
    return raised([&] { run_command((Node *)&s); });
  }
  int run(Node *stmt) {
    return raised([&] { run_command(stmt); });
  }

  Calls calls_;
  DispatchDoors saved_doors_{};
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

// Every statement built in this layer has its handler in its row; only
// the statements whose owner has not landed wait for a registration.
TEST_F(RunCommandTest, Handlers_BuiltInRowsOwnersNotLandedRegister) {
  for (int32_t tag : {400, 402, 403, 411, 412, 414, 415, 416, 417, 420, 421, 422, 423, 425, 426, 431, 435, 436,
                      438, 443, 445, 447, 448, 449, 450, 453, 454, 455, 456, 457, 458, 459, 464, 467, 469, 471,
                      472, 473, 474, 476, 477, 479, 480, 481, 482, 484, 602, 604, 607, 608, 609, 718, 737, 738,
                      748, 749, 750, 432})
    EXPECT_NE(stmt_handler_of(tag), nullptr) << tag;
  // Triggers, stored programs, vocables, DISASSEMBLE, TRACE, backup and
  // import; and the rows the dispatcher runs itself.
  for (int32_t tag : {433, 434, 460, 700, 701, 702, 703, 704, 739, 740, 743, 744, 401, 404, 409, 452})
    EXPECT_EQ(stmt_handler_of(tag), nullptr) << tag;
}

TEST_F(RunCommandTest, Handler_RunsOnceRegistered) {
  EXPECT_EQ(run(739), ERR_NO_SUPPORT);  // DISASSEMBLE before its owner lands
  reg(739);
  EXPECT_EQ(run(739), 0);
  EXPECT_EQ(calls_.n, 1);
  EXPECT_EQ(calls_.last_tag, 739);
  set_stmt_handler(739, nullptr);
  EXPECT_EQ(run(739), ERR_NO_SUPPORT);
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
    EXPECT_EQ(run(tag), ERR_NEED_SYS_DB) << tag;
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
    EXPECT_EQ(run(tag), ERR_NO_AUTH) << tag;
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
    auto *stmt = make_node<ShutdownStmt>();
    stmt->restart = c.restart;
    stmt->immediate = c.immediate;
    EXPECT_EQ(run((Node *)stmt), c.want_err)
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
  set_dispatch_doors(d);
  int head = 0;
  sess_.open_tables = &head;  // the session holds a temporary table
  EXPECT_EQ(run(445), 1273);
  d.in_trigger = nullptr;
  set_dispatch_doors(d);
  trans_.active = 1;
  EXPECT_EQ(run(445), 1253);
  trans_.active = 0;
  sess_.open_tables = nullptr;
  EXPECT_EQ(calls_.n, 0);
}

// In a read-only transaction a writing command is refused with 849 before
// the statement is analysed; a plain SELECT at isolation level 2 or lower
// begins a read-only command and goes on to analysis (the table lookup
// raises 820 to stop there). FOR UPDATE, INTO and isolation level 3 make
// SELECT write.
TEST_F(RunCommandTest, ReadOnlyTransaction_WritingDml849BeforeAnalysis) {
  static bool keywords = [] {
    init_lexer_keyword();
    return true;
  }();
  (void)keywords;
  static int looked_up;
  looked_up = 0;
  auto saved_open = g_cata_door.open_table;
  g_cata_door.open_table = [](int32_t, const char *, int, int32_t) -> CataTable * {
    ++looked_up;
    zm_raise(ERROR, 820, "stop");
    return nullptr;
  };
  enum Form { PLAIN, FOR_UPDATE, INTO };
  struct Case {
    int32_t tag;
    int32_t iso;
    Form form;
    int want;
  } cases[] = {
      {404, 1, PLAIN, 849}, {405, 1, PLAIN, 849}, {406, 1, PLAIN, 849}, {407, 1, PLAIN, 849}, {408, 2, PLAIN, 849},
      {409, 1, PLAIN, 820},
      {409, 2, PLAIN, 820},
      {409, 1, FOR_UPDATE, 849},
      {409, 1, INTO, 849},
      {409, 3, PLAIN, 849},
  };
  trans_.active = 1;
  trans_.read_only_level = 1;
  for (const Case &c : cases) {
    trans_.iso_level = c.iso;
    trans_.cmd_open = 0;
    int before = looked_up;
    FakeStmt writer{c.tag};
    Node *stmt = (Node *)&writer;  // refused before the node is read
    if (c.tag == 409) {
      auto *sel = (SelectStmt *)parse_one("SELECT a FROM t");
      ASSERT_NE(sel, nullptr);
      if (c.form == FOR_UPDATE) sel->for_update = lappend(nullptr, sel);
      if (c.form == INTO) sel->into_table = (char *)"T2";
      stmt = (Node *)sel;
    }
    EXPECT_EQ(run(stmt), c.want) << c.tag << " iso " << c.iso << " form " << c.form;
    EXPECT_EQ(looked_up - before, c.want == 849 ? 0 : 1) << c.tag << " iso " << c.iso;
    EXPECT_EQ(trans_.cmd_open, c.want == 849 ? 0 : 1) << "command begun";
    clear_error();
  }
  g_cata_door.open_table = saved_open;
  trans_.active = trans_.read_only_level = trans_.cmd_open = 0;
  trans_.iso_level = 0;
}

// exec_sql over the real grammar: its first statement runs.
class ExecSqlTest : public RunCommandTest {
 protected:
  void SetUp() override {
    RunCommandTest::SetUp();
    static bool keywords = [] {
      init_lexer_keyword();
      return true;
    }();
    (void)keywords;
  }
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
  char text[] = "COMMENT ON TABLE T IS 'x'";
  const char *outer_text = "outer";
  thd_->stmt_text = outer_text;
  MemCtx *outer_mem = thd_->curr_mem;
  trans_.implicit = 1;
  EXPECT_TRUE(exec_sql(text, 0));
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
  struct Case {
    const char *what;
    std::string text;
    int want;
  } cases[] = {
      {"transaction control", "COMMIT", ERR_NO_SUPPORT},
      {"named block: a definition", "PROCEDURE p AS BEGIN NULL; END;", ERR_NO_SUPPORT},
      {"anonymous block: no procedural runtime yet", "BEGIN NULL; END;", ERR_NO_SUPPORT},
      {"syntax error", "SELEC 1", ERR_PARSE},
  };
  MemCtx *outer_mem = thd_->curr_mem;
  for (Case &c : cases) {
    clear_error();
    trans_.implicit = 1;
    EXPECT_FALSE(exec_sql(c.text.data(), 0)) << c.what;
    EXPECT_EQ(thd_->err_no, c.want) << c.what;
    EXPECT_EQ(trans_.implicit, 1) << c.what;
    EXPECT_EQ(thd_->curr_mem, outer_mem) << c.what;
    EXPECT_EQ(trans_.cmd_open, 0) << c.what;
  }
  clear_error();
}

// An anonymous block goes to the procedural runtime in a writing command;
// a named one is a definition, which the dispatcher refuses unrun.
TEST_F(ExecSqlTest, Blocks_AnonymousRunsNamedRefused) {
  static int runs;
  static bool in_command;
  runs = 0;
  DispatchDoors d = dispatch_doors();
  d.run_proc = [](Node *def, const char *) {
    ++runs;
    in_command = curr_thd->sto->curr_trans->cmd_open != 0;
    EXPECT_EQ(((ProcDef *)def)->name, nullptr);
  };
  set_dispatch_doors(d);
  std::string anon = "BEGIN NULL; END;", named = "PROCEDURE p AS BEGIN NULL; END;";
  // This fixture has no storage to begin a transaction in.
  trans_.active = 1;
  trans_.iso_level = 1;
  EXPECT_TRUE(exec_sql(anon.data(), 0)) << thd_->err_no;
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(in_command);
  EXPECT_FALSE(exec_sql(named.data(), 0));
  EXPECT_EQ(thd_->err_no, ERR_NO_SUPPORT);
  EXPECT_EQ(runs, 1);
  trans_.active = trans_.cmd_open = 0;
  trans_.iso_level = 0;
  clear_error();
}

}  // namespace

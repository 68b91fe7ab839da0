// The dispatcher over the real grammar, in process: exec_sql
// runs only a text's first statement, answers true for a text without one
// and false (error kept) for transaction control, a named block or a
// syntax error; SHUTDOWN leaves the exit state the watchdog reads.
#include <gtest/gtest.h>

#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "common/test_dir.h"
#include "stmt/dispatch/run_command.h"
#include "runtime/sys_state.h"
#include "sql/parser/keywords.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"

namespace {

void ensure_dispatch_env() {
  static bool done = [] {
    if (!g_mem->alloc) init_mem_mgr();
    init_lexer_keyword();
    init_charsets();
    init_sto_thd();
    return true;
  }();
  (void)done;
}

class DispatchSqlTest : public testing::Test {
 protected:
  void SetUp() override {
    ensure_dispatch_env();
    thd_->sto = &sto_;
    thd_take_trans(thd_.get(), my_node_id);
    thd_->db_id = 1;
    thd_->user_id = -1;
    clear_error();
  }
  void TearDown() override {
    thd_give_trans(thd_.get());
    exit_signal = 0;
    exit_state = 0;
    clear_error();
  }
  bool sql(std::string text) { return exec_sql(text.data(), 0); }
  TransCtl *trans() { return thd_->sto->curr_trans; }

  ThdScope thd_;
  StoThd sto_{};
};

TEST_F(DispatchSqlTest, FirstStatementOnly) {
  // The COMMIT after it would be refused with 245.
  EXPECT_TRUE(sql("CREATE CONTEXT c1 USING p1; COMMIT"));
  EXPECT_EQ(thd_->err_level, 0);
  EXPECT_FALSE(sql("COMMIT; CREATE CONTEXT c1 USING p1"));
  EXPECT_EQ(thd_->err_no, ERR_NO_SUPPORT);
}

TEST_F(DispatchSqlTest, TextWithoutStatement_True) {
  for (const char *text : {"", "   ", "-- only a comment\n", ";"}) {
    int32_t cmd = trans()->cmd_no;
    EXPECT_TRUE(sql(text)) << "[" << text << "]";
    EXPECT_EQ(trans()->cmd_no, cmd + 1);
  }
}

TEST_F(DispatchSqlTest, Refusals_FalseWithError) {
  struct Case {
    const char *text;
    int want;
  } cases[] = {
      {"ROLLBACK", ERR_NO_SUPPORT},
      {"SELEC 1", ERR_PARSE},
      {"CREATE PROFILE", ERR_PARSE},
  };
  MemCtx *mem = thd_->curr_mem;
  for (const Case &c : cases) {
    clear_error();
    EXPECT_FALSE(sql(c.text)) << c.text;
    EXPECT_EQ(thd_->err_no, c.want) << c.text;
    EXPECT_EQ(thd_->curr_mem, mem) << c.text;
  }
}

TEST_F(DispatchSqlTest, Shutdown_ExitState) {
  struct Case {
    const char *text;
    int state;
  } cases[] = {
      {"SHUTDOWN IMMEDIATE", 3},
      {"SHUTDOWN RESTART IMMEDIATE", 1},
      {"SHUTDOWN", 3},  // no other session is active
  };
  for (const Case &c : cases) {
    exit_signal = 0;
    exit_state = 0;
    EXPECT_TRUE(sql(c.text)) << c.text << " " << thd_->err_no;
    EXPECT_EQ(exit_signal.load(), 1) << c.text;
    EXPECT_EQ(exit_state.load(), c.state) << c.text;
  }
  // Only in the system database.
  exit_signal = 0;
  thd_->db_id = 3;
  EXPECT_FALSE(sql("SHUTDOWN IMMEDIATE"));
  EXPECT_EQ(thd_->err_no, ERR_NEED_SYS_DB);
  EXPECT_EQ(exit_signal.load(), 0);
}

}  // namespace

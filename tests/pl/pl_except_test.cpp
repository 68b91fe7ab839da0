// Calls, returns and the exception dispatch on compiled routines: user
// exceptions with their number, text and statement position, handlers of
// blocks and of calling routines, re-raising, and the frame limit that no
// handler survives.
#include <string>
#include <vector>

#include "pl_run_env.h"

namespace {

class PlExceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    stacks_ = std::make_unique<PlStacksScope>(thd_.get());
  }
  ThdScope thd_;
  std::unique_ptr<PlStacksScope> stacks_;
  CapsScope caps_{1};
  NoCatalogScope no_catalog_;
};

int32_t pos(int line, int col) { return (line << 16) | col; }

struct ExCase {
  const char *what;
  const char *text;
  int raised;            // error number leaving the call, 0 none
  int code;              // the thread's error code then (0: not checked)
  const char *msg;       // the thread's message (null: not checked)
  int32_t loc;           // error start position (-1: not checked)
  int32_t result;        // INTEGER result when nothing is raised
};

void run_cases(const ExCase *cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const ExCase &k = cases[i];
    SCOPED_TRACE(k.what);
    clear_error();
    Runnable fn = compile_runnable(k.text);
    RunOut r = run_proc(fn.p);
    EXPECT_EQ(r.raised, k.raised) << listing_of(fn.p);
    EXPECT_EQ(r.depth_after, 0);
    EXPECT_EQ(r.top_after, 0);
    if (k.raised) {
      if (k.code) {
        EXPECT_EQ(r.code, k.code);
      }
      if (k.msg) {
        EXPECT_EQ(r.msg, k.msg);
      }
      if (k.loc >= 0) {
        EXPECT_EQ(r.loc, k.loc);
      }
      continue;
    }
    EXPECT_EQ(r.level, 0) << r.msg;
    ASSERT_FALSE(var_is_null(&r.result));
    EXPECT_EQ(r.result.data.i4, k.result);
  }
}

TEST_F(PlExceptTest, UserExceptions) {
  const ExCase cases[] = {
      {"unhandled: its number, text and the raising statement's position",
       "CREATE PROCEDURE p IS e EXCEPTION; BEGIN\n  NULL;\n    RAISE e 'boom';\nEND", 50001, 50001, "boom",
       pos(2, 4), 0},
      {"the second declared exception is 50002",
       "CREATE PROCEDURE p IS e EXCEPTION; f EXCEPTION; BEGIN RAISE f 'second'; END", 50002, 50002, "second", -1,
       0},
      {"WHEN e takes it",
       "CREATE FUNCTION f RETURN INTEGER IS e EXCEPTION; BEGIN RAISE e 'x'; RETURN 1; EXCEPTION WHEN e THEN "
       "RETURN 2; END",
       0, 0, nullptr, -1, 2},
      {"a handler for another exception does not",
       "CREATE FUNCTION f RETURN INTEGER IS e EXCEPTION; g EXCEPTION; BEGIN RAISE e 'x'; RETURN 1; EXCEPTION "
       "WHEN g THEN RETURN 2; END",
       50001, 50001, "x", -1, 0},
      {"a handler's RAISE reaches the outer block",
       "CREATE FUNCTION f RETURN INTEGER IS e EXCEPTION; BEGIN BEGIN RAISE e 'x'; EXCEPTION WHEN e THEN RAISE; "
       "END; RETURN 1; EXCEPTION WHEN e THEN RETURN 3; END",
       0, 0, nullptr, -1, 3},
      {"an error inside a handler is searched below its frame",
       "CREATE FUNCTION f RETURN INTEGER IS e EXCEPTION; g EXCEPTION; BEGIN BEGIN RAISE e 'x'; EXCEPTION WHEN e "
       "THEN RAISE g 'y'; WHEN g THEN RETURN 9; END; RETURN 1; EXCEPTION WHEN g THEN RETURN 4; END",
       0, 0, nullptr, -1, 4},
      {"bare RAISE outside a handler does nothing",
       "CREATE FUNCTION f RETURN INTEGER IS BEGIN RAISE; RETURN 5; END", 0, 0, nullptr, -1, 5},
      {"OTHERS after the inner block is left",
       "CREATE FUNCTION f RETURN INTEGER IS e EXCEPTION; BEGIN BEGIN RAISE e; END; RETURN 1; EXCEPTION WHEN "
       "OTHERS THEN RETURN 6; END",
       0, 0, nullptr, -1, 6},
      {"an exception of a local routine handled in its caller",
       "CREATE FUNCTION f RETURN INTEGER IS e EXCEPTION; BEGIN FUNCTION g(n INTEGER) RETURN INTEGER IS BEGIN "
       "RAISE e; RETURN n; END; RETURN g(1); EXCEPTION WHEN e THEN RETURN 7; END",
       0, 0, nullptr, -1, 7},
  };
  run_cases(cases, std::size(cases));
}

// 128 procedure frames in one invocation: error 7, which no handler of
// the invocation takes, however deep its handlers sit.
TEST_F(PlExceptTest, RecursionPast128FramesPassesEveryHandler) {
  const ExCase cases[] = {
      {"recursing local function with handlers at every level",
       "CREATE FUNCTION f RETURN INTEGER IS BEGIN FUNCTION g(n INTEGER) RETURN INTEGER IS BEGIN RETURN g(n); "
       "EXCEPTION WHEN OTHERS THEN RETURN -1; END; RETURN g(1); EXCEPTION WHEN OTHERS THEN RETURN -2; END",
       ERR_FRAME_STACK_OV, err_info_tab[ERR_FRAME_STACK_OV].code, nullptr, -1, 0},
  };
  run_cases(cases, std::size(cases));
  // The invocation left nothing behind: the next one runs from the bottom.
  Runnable ok = compile_runnable("CREATE FUNCTION f RETURN INTEGER IS BEGIN RETURN 8; END");
  RunOut r = run_proc(ok.p);
  EXPECT_EQ(r.raised, 0);
  EXPECT_EQ(r.result.data.i4, 8);
}

// A local function's result owns its bytes in the caller; the callee's
// cells are gone.
TEST_F(PlExceptTest, LocalCallReturnsAnOwnedString) {
  std::string hundred(100, 'q');
  std::string text = "CREATE FUNCTION f RETURN VARCHAR IS BEGIN FUNCTION g RETURN VARCHAR IS BEGIN RETURN '" +
                     hundred + "'; END; RETURN g(); END";
  Runnable fn = compile_runnable(text.c_str());
  RunOut r = run_proc(fn.p);
  ASSERT_EQ(r.raised, 0) << listing_of(fn.p);
  ASSERT_EQ(var_len(&r.result), 100u);
  EXPECT_EQ(r.result.data.ptr, (void *)r.result.buf);
  EXPECT_EQ(std::string(var_ptr(&r.result), 100), hundred);
  var_release(&r.result);
}

// Transaction control inside a trigger body is refused with 1273, which a
// handler of the body can take.
TEST_F(PlExceptTest, TransactionControlRefusedInTriggers) {
  for (int32_t op : {OP_TRANS_BEGIN, OP_TRANS_COMMIT, OP_TRANS_ABORT}) {
    SCOPED_TRACE(op);
    Asm a;
    a.op(OP_ADJ_SP, {0, 0});
    int32_t push = a.here();
    a.op(OP_PUSH_FRAME, {0}).op(op).op(OP_CONST_I, {1}).op(OP_RET, {2});
    int32_t tab = a.here();
    a.code.insert(a.code.end(), {1, err_info_tab[ERR_TRIG_NO_DDL].code, tab + 3});
    a.op(OP_CONST_I, {2}).op(OP_RET, {2});
    a.code[push + 1] = tab;
    Procedure p = a.proc();
    Executor *ex = pl_executor();
    ex->no_tcl = 1;
    RunOut r = run_proc(p);
    ex->no_tcl = 0;
    ASSERT_EQ(r.raised, 0) << r.msg;
    EXPECT_EQ(r.result.data.i4, 2);
  }
}

// T-SQL code: user errors and warnings do not interrupt it; an error runs
// the CATCH code once, and an error inside the CATCH code leaves.
TEST_F(PlExceptTest, TsqlCatch) {
  struct Case {
    const char *what;
    bool second_error;  // the CATCH code fails too
    bool user_error;    // a THROW of a user exception instead
    int raised;
    int32_t result;
  } cases[] = {
      {"a user error goes on", false, true, 0, 4},
      {"an error runs CATCH", false, false, 0, 3},
      {"an error in CATCH leaves", true, false, ERR_FUNC_STACK_OV, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Asm a;
    a.op(OP_ADJ_SP, {0, 0});
    if (k.user_error)
      a.op(OP_CONST_NULL).op(OP_THROW, {50001});
    else
      a.op(OP_ADJ_SP, {5000, 0});
    a.op(OP_CONST_I, {4}).op(OP_RET, {1});
    a.code[0] = a.here();  // the CATCH code
    if (k.second_error) a.op(OP_ADJ_SP, {5000, 0});
    a.op(OP_CONST_I, {3}).op(OP_RET, {1});
    Procedure p = a.proc("TS");
    p.is_tsql = 1;
    RunOut r = run_proc(p);
    EXPECT_EQ(r.raised, k.raised) << r.msg;
    EXPECT_EQ(r.depth_after, 0);
    if (!k.raised) {
      EXPECT_EQ(r.result.data.i4, k.result);
    }
  }
}

// A routine run from a built-in while PL runs (as SQL in PL calling a
// function does) works above the caller's published stack and frames and
// leaves the caller's cells as they were.
Procedure *g_nested = nullptr;
int32_t g_nested_depth = -1;
void run_nested(ZMVar *, ZMVar *res) {
  Executor *ex = pl_executor();
  int32_t top = ex->top;
  g_nested_depth = ex->depth;
  ex->stack[ex->top++] = int_cell(20);
  call_user_func(g_nested, res, 2);
  ex->top = top;
}

TEST_F(PlExceptTest, NestedInvocationAboveTheCaller) {
  Runnable inner = compile_runnable("CREATE FUNCTION g(n INTEGER) RETURN INTEGER IS BEGIN RETURN n; END");
  g_nested = &inner.p;
  Asm a;
  a.op(OP_ADJ_SP, {2, 0}).op(OP_CONST_I, {11}).op(OP_STO, {0});
  a.op_ptr(OP_SYS_CALL, (void *)run_nested, {0, 5}).op(OP_STO, {1});
  a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {1});
  Procedure p = a.proc();
  g_probe = ProbeSeen{};
  RunOut r = run_proc(p);
  ASSERT_EQ(r.raised, 0) << r.msg;
  EXPECT_EQ(g_nested_depth, 1);
  ASSERT_EQ(g_probe.cells.size(), 2u);
  EXPECT_EQ(g_probe.cells[0].data.i4, 11);
  EXPECT_EQ(g_probe.cells[1].data.i4, 20);
  g_nested = nullptr;
}

}  // namespace

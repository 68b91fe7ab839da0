// POP, the counted jumps and their loop limit, the NULL tests, the FOR-loop
// counters and the IN and BETWEEN tests, on hand-assembled code.
#include <string>
#include <vector>

#include "base/setup.h"
#include "pl/runtime/interp.h"
#include "pl_run_env.h"

namespace {

class PlFlowOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    g_probe = ProbeSeen{};
  }
  void TearDown() override {
    g_max_loop_num = 100000;
    empty_str_as_null = 0;
  }
  ThdScope thd_;
  PlStacksScope stacks_{thd_.get()};
  CapsScope caps_{1};
  NoCatalogScope no_catalog_;
};


// A loop that never ends by itself: each pass calls the probe, drops its
// result and jumps back with REP, or with a GOTO and a REP when `with_goto`.
// The probe's count is the number of passes when the limit strikes.
TEST_F(PlFlowOpsTest, LoopLimitCountsRepAndGoto) {
  struct Case {
    int32_t limit;
    bool with_goto;
    int passes;  // the pass whose jump makes loop_count the first multiple of 100 above the limit
  } cases[] = {
      {100000, false, 100100},
      {100000, true, 50050},
      {250, false, 300},
      {300, false, 400},
      {1, true, 50},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.limit);
    g_max_loop_num = k.limit;
    g_probe = ProbeSeen{};
    Asm a;
    a.op(OP_ADJ_SP, {0, 0});
    int32_t head = a.here();
    a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_POP);
    if (k.with_goto) a.op(OP_GOTO, {a.here() + 3, 0});
    a.op(OP_REP, {head}).op(OP_RET_NULL, {1});
    a.srcpos.push_back(CodeSrcPos{head, a.here(), 17, 40});
    Procedure p = a.proc();
    RunOut r = run_proc(p);
    EXPECT_EQ(r.raised, 1200);
    EXPECT_EQ(g_probe.calls, k.passes);
    EXPECT_EQ(r.loc, 17);
    EXPECT_EQ(r.top_after, 0);
    EXPECT_EQ(r.depth_after, 0);
  }
}

// The error leaves past every handler: a block frame with OTHERS does not
// take it.
TEST_F(PlFlowOpsTest, LoopLimitIsNotCaught) {
  g_max_loop_num = 100;
  Asm a;
  a.op(OP_ADJ_SP, {0, 0});
  int32_t push_at = a.here();
  a.op(OP_PUSH_FRAME, {0});
  int32_t head = a.here();
  a.op(OP_REP, {head});
  int32_t tab = a.here();
  a.code.insert(a.code.end(), {1, EXCEPT_OTHERS, tab + 3});
  a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {2});
  a.code[push_at + 1] = tab;
  Procedure p = a.proc();
  RunOut r = run_proc(p);
  EXPECT_EQ(r.raised, 1200);
  EXPECT_EQ(g_probe.calls, 0);
  EXPECT_EQ(r.depth_after, 0);
}

// GOTO t, 2 out of two nested blocks frees their cells and leaves depth
// two lower: the probe after the jump sees only the routine's own cell.
TEST_F(PlFlowOpsTest, GotoLeavesBlocks) {
  Asm a;
  a.op(OP_ADJ_SP, {1, 0}).op(OP_PUSH_FRAME, {0}).op(OP_CONST_I, {7}).op(OP_PUSH_FRAME, {0}).op(OP_CONST_I, {8});
  int32_t g = a.here();
  a.op(OP_GOTO, {0, 2});
  a.code[g + 1] = a.here();
  a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {1});
  Procedure p = a.proc();
  RunOut r = run_proc(p);
  EXPECT_EQ(r.raised, 0) << r.msg;
  ASSERT_EQ(g_probe.calls, 1);
  EXPECT_EQ(g_probe.depth, 1);
  EXPECT_EQ(g_probe.top - g_probe.base, 1);
}

// IF NULL, IF NULL NO POP and IF NOTNULL on NULL, '' and a value, with and
// without empty_str_as_null: the routine returns 1 for the first target,
// 2 for the second.
TEST_F(PlFlowOpsTest, NullTests) {
  enum Val { kNull, kEmpty, kValue };
  struct Case {
    int32_t op;
    Val v;
    bool esn;
    int32_t want;
  } cases[] = {
      {OP_IF_NULL, kNull, false, 1},     {OP_IF_NULL, kEmpty, false, 2},    {OP_IF_NULL, kEmpty, true, 1},
      {OP_IF_NULL, kValue, true, 2},     {OP_IF_NOTNULL, kNull, false, 2},  {OP_IF_NOTNULL, kEmpty, false, 1},
      {OP_IF_NOTNULL, kEmpty, true, 2},  {OP_IF_NOTNULL, kValue, false, 1}, {OP_IF_NULL_NOPOP, kNull, false, 1},
      {OP_IF_NULL_NOPOP, kEmpty, true, 1}, {OP_IF_NULL_NOPOP, kValue, false, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.op << " " << k.v << " " << k.esn);
    empty_str_as_null = k.esn;
    Asm a;
    int32_t empty = a.text("");
    a.op(OP_ADJ_SP, {0, 0});
    if (k.v == kNull) a.op(OP_CONST_NULL);
    if (k.v == kEmpty) a.op(OP_CONST_STR, {empty});
    if (k.v == kValue) a.op(OP_CONST_I, {5});
    int32_t at = a.here();
    a.op(k.op, {0, 0});
    bool keeps = k.op == OP_IF_NULL_NOPOP;
    a.code[at + 1] = a.here();
    if (keeps) a.op(OP_POP);
    a.op(OP_CONST_I, {1}).op(OP_RET, {1});
    a.code[at + 2] = a.here();
    if (keeps) a.op(OP_POP);
    a.op(OP_CONST_I, {2}).op(OP_RET, {1});
    Procedure p = a.proc();
    RunOut r = run_proc(p);
    EXPECT_EQ(r.raised, 0) << r.msg;
    EXPECT_EQ(r.result.data.i4, k.want);
  }
}

TEST_F(PlFlowOpsTest, CountersWrapAndSetTheCell) {
  struct Case {
    int32_t op;
    int64_t from, want;
  } cases[] = {
      {OP_INC_I, 41, 42},
      {OP_DEC_I, 0, -1},
      {OP_INC_I, 2147483647, -2147483648LL},
      {OP_DEC_I, -2147483648LL, 2147483647},
      {OP_INC_L, 4294967295LL, 4294967296LL},
      {OP_DEC_L, INT64_MIN, INT64_MAX},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.op << " " << k.from);
    bool wide = k.op == OP_INC_L || k.op == OP_DEC_L;
    ZMVar arg{};
    arg.len = VF_NOT_NULL | (wide ? 8 : 4);
    if (wide)
      arg.data.i64 = k.from;
    else
      arg.data.i4 = (int32_t)k.from;
    Asm a;
    a.op(OP_ADJ_SP, {0, 1}).op(k.op, {0}).op(OP_LOAD_VAR, {0}).op(OP_RET, {1});
    Procedure p = a.proc();
    RunOut r = run_proc(p, {arg});
    EXPECT_EQ(r.raised, 0) << r.msg;
    EXPECT_EQ(var_len(&r.result), wide ? 8u : 4u);
    EXPECT_FALSE(var_is_null(&r.result));
    EXPECT_EQ(wide ? r.result.data.i64 : (int64_t)r.result.data.i4, k.want);
  }
}

// IN and BETWEEN over INTEGER with three-valued outcomes (-1 UNKNOWN): a
// NULL tested value or a NULL member that leaves the outcome open is
// UNKNOWN, never compared as zero bytes.
TEST_F(PlFlowOpsTest, InAndBetweenThreeValued) {
  const int N = INT32_MIN;  // stands for NULL in the table
  struct Case {
    int32_t op;
    std::vector<int32_t> vals;  // x, then the members or low, high
    int want;
  } cases[] = {
      {OP_TEST_IN, {1, 2, 1}, 1},         {OP_TEST_IN, {1, 2, 3}, 0},
      {OP_TEST_IN, {1}, 0},               {OP_TEST_NOT_IN, {1}, 1},
      {OP_TEST_IN, {N, 0}, -1},           {OP_TEST_IN, {1, N, 2}, -1},
      {OP_TEST_IN, {1, N, 1}, 1},         {OP_TEST_NOT_IN, {N, 1, 2}, -1},
      {OP_TEST_NOT_IN, {1, N, 2}, -1},    {OP_TEST_NOT_IN, {3, 1, 2}, 1},
      {OP_TEST_NOT_IN, {1, 2, 1}, 0},     {OP_TEST_BETWEEN, {2, 1, 3}, 1},
      {OP_TEST_BETWEEN, {1, 1, 1}, 1},    {OP_TEST_BETWEEN, {0, 1, 3}, 0},
      {OP_TEST_BETWEEN, {4, 1, 3}, 0},    {OP_TEST_BETWEEN, {N, 1, 3}, -1},
      {OP_TEST_BETWEEN, {2, N, 3}, -1},   {OP_TEST_BETWEEN, {4, N, 3}, 0},
      {OP_TEST_BETWEEN, {0, 1, N}, 0},    {OP_TEST_NOT_BETWEEN, {N, 1, 3}, -1},
      {OP_TEST_NOT_BETWEEN, {0, 1, 3}, 1}, {OP_TEST_NOT_BETWEEN, {2, 1, 3}, 0},
      {OP_TEST_NOT_BETWEEN, {0, N, 3}, -1}, {OP_TEST_NOT_BETWEEN, {0, 1, N}, 1},
      {OP_TEST_NOT_BETWEEN, {4, 1, N}, -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.op << " case of " << k.vals.size());
    Asm a;
    a.op(OP_ADJ_SP, {0, 0});
    for (int32_t v : k.vals) {
      if (v == N)
        a.op(OP_CONST_NULL);
      else
        a.op(OP_CONST_I, {v});
    }
    a.op(k.op, {TID_I4, (int32_t)k.vals.size() - 1});
    // The outcome alone is left above the routine's cells.
    a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_POP).op(OP_RET, {1});
    Procedure p = a.proc();
    RunOut r = run_proc(p);
    EXPECT_EQ(r.raised, 0) << r.msg;
    ASSERT_EQ(g_probe.cells.size(), 1u);
    EXPECT_FALSE(var_is_null(&r.result));
    EXPECT_EQ(var_len(&r.result), 1u);
    EXPECT_EQ((int)(int8_t)r.result.data.c[0], k.want);
  }
}

}  // namespace

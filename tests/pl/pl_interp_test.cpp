// The interpreter loop and its limits, constants, loads, references and
// stores, on hand-assembled code where a case needs exact cells and on
// compiled routines where the language shows it.
#include <cstring>
#include <string>
#include <vector>

#include "base/setup.h"
#include "exec/exec_thd.h"
#include "pl/runtime/interp.h"
#include "pl_run_env.h"
#include "text/charset.h"

namespace {

class PlInterpTest : public PlRunTest {};

int code_no(int no) { return err_info_tab[no].code; }

// The thread's executor follows each of its record's arrays: a stack
// placed anew while the frame array landed where the old one was (a
// thread record made again) is the one the next run writes to.
TEST_F(PlInterpTest, ExecutorFollowsEveryArrayOfTheThreadRecord) {
  Thd *thd = thd_.get();
  Executor *ex = pl_executor();
  ASSERT_EQ((void *)ex->stack, thd->pl_stacks[1]);
  void *old = thd->pl_stacks[1];
  void *moved = calloc(1, g_func_stack_size * sizeof(ZMVar) + 1024);
  thd->pl_stacks[1] = moved;
  EXPECT_EQ((void *)pl_executor()->stack, moved);
  free(old);
}

TEST_F(PlInterpTest, AdjSpMakesArgumentsTheFirstLocals) {
  Asm a;
  a.op(OP_ADJ_SP, {3, 1}).op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {1});
  Procedure p = a.proc();
  Executor *ex = pl_executor();
  ex->top = 5;  // cells of an outer caller below
  RunOut r = run_proc(p, {int_cell(42)});
  EXPECT_EQ(r.raised, 0);
  ASSERT_EQ(g_probe.calls, 1);
  EXPECT_EQ(g_probe.base, 5);
  EXPECT_EQ(g_probe.top, 5 + 4);
  ASSERT_EQ(g_probe.cells.size(), 4u);
  EXPECT_EQ(g_probe.cells[0].data.i4, 42);
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(var_is_null(&g_probe.cells[i])) << i;
  // Every exit puts depth back; top is the entry frame's base.
  EXPECT_EQ(r.depth_after, 0);
  EXPECT_EQ(r.top_after, 5);
  ex->top = 0;
}

// Pushes until the stack is full; an OTHERS handler of a block frame sees
// where the error struck.
TEST_F(PlInterpTest, StackLimitStrikesAtCell1022) {
  Asm a;
  a.op(OP_ADJ_SP, {0, 0});
  int32_t push_at = a.here();
  a.op(OP_PUSH_FRAME, {0});
  for (int i = 0; i < 1030; ++i) a.op(OP_CONST_I, {i});
  a.op(OP_RET_NULL, {2});
  int32_t tab = a.here();
  a.code.insert(a.code.end(), {1, EXCEPT_OTHERS, tab + 3});
  a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {2});
  a.code[push_at + 1] = tab;
  Procedure p = a.proc();
  RunOut r = run_proc(p);
  ASSERT_EQ(g_probe.calls, 1);
  EXPECT_EQ(g_probe.top, g_func_stack_size - 1);
  ASSERT_EQ(g_probe.cells.size(), 1023u);
  EXPECT_EQ(g_probe.cells[1022].data.i4, 1022);
  // The probe's own result was one push too many; the handler's frame is
  // passed over and the error leaves the invocation.
  EXPECT_EQ(r.code, code_no(ERR_FUNC_STACK_OV));
  EXPECT_EQ(r.raised, ERR_FUNC_STACK_OV);
  EXPECT_EQ(r.depth_after, 0);
}

// Opcodes without a handler are refused with 870 naming the procedure,
// never taken for a successful end.
TEST_F(PlInterpTest, OpcodeWithoutHandlerRaises870) {
  for (int32_t op : {11, 25, 33, 42, 53, 214, 231, 261, 315, 354, 355, 356, 400, 100000, -1}) {
    SCOPED_TRACE(op);
    Asm a;
    a.op(OP_ADJ_SP, {0, 0}).op(OP_CONST_I, {9}).op(op).op(OP_RET, {1});
    Procedure p = a.proc("BADCODE");
    RunOut r = run_proc(p);
    EXPECT_EQ(r.raised, 870);
    EXPECT_NE(r.msg.find("BADCODE"), std::string::npos) << r.msg;
    EXPECT_TRUE(var_is_null(&r.result));
    EXPECT_EQ(r.depth_after, 0);
    EXPECT_EQ(r.top_after, 0);
  }
}

TEST_F(PlInterpTest, EntryRefusals) {
  Asm a;
  a.op(OP_ADJ_SP, {0, 0}).op(OP_RET_NULL, {1});
  Procedure p = a.proc();
  Executor *ex = pl_executor();
  struct Case {
    const char *what;
    int32_t depth, top;
    uint8_t valid;
    int raised;
  } cases[] = {
      {"invalid", 0, 0, 0, 870},
      {"no frame left", PL_FRAME_NUM - 1, 0, 1, ERR_FRAME_STACK_OV},
      {"arguments past the stack", 0, g_func_stack_size - 1, 1, ERR_FUNC_STACK_OV},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ex->depth = k.depth;
    ex->top = k.top;
    p.valid = k.valid;
    int raised = 0;
    try {
      call_user_func(&p, nullptr, 2);
    } catch (ZMEx &e) {
      raised = e.no;
    }
    EXPECT_EQ(raised, k.raised);
    EXPECT_EQ(ex->depth, k.depth);
  }
  ex->depth = 0;
  ex->top = 0;
}

// An enclosing-scope operand that no frame of the invocation has.
TEST_F(PlInterpTest, EnclosingScopeWithoutFrameRaises870) {
  Asm a;
  int32_t v = (int32_t)(0x80000000u | (5u << 12) | 1u);
  a.op(OP_ADJ_SP, {0, 0}).op(OP_LOAD_VAR, {v}).op(OP_RET, {1});
  Procedure p = a.proc();
  RunOut r = run_proc(p);
  EXPECT_EQ(r.raised, 870);
}

TEST_F(PlInterpTest, ConstantsPushTheirCells) {
  Asm a;
  int32_t guid_bytes[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  int32_t guid = a.item(guid_bytes, 16);
  int32_t empty = a.text("");
  int32_t clob = a.text("clob text");
  a.op(OP_ADJ_SP, {0, 0})
      .op(OP_CONST_L, {1, 2})
      .op(OP_CONST_I2, {0x12345})
      .op(OP_CONST_BOOL, {-1})
      .op(OP_CONST_STR, {empty})
      .op(OP_CONST_GUID, {guid})
      .op(OP_CONST_CLOB, {clob})
      .op(OP_CONST_NULL)
      .op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0})
      .op(OP_RET_NULL, {1});
  Procedure p = a.proc();
  RunOut r = run_proc(p);
  ASSERT_EQ(r.raised, 0);
  ASSERT_EQ(g_probe.cells.size(), 7u);
  const std::vector<ZMVar> &c = g_probe.cells;
  EXPECT_EQ(c[0].data.u64, (2ull << 32) | 1u);
  EXPECT_EQ(c[0].len, VF_NOT_NULL | 8);
  EXPECT_EQ(c[1].data.u64, 0x2345u);
  EXPECT_EQ(c[2].data.i1, -1);
  EXPECT_EQ(c[2].len, VF_NOT_NULL | 1);
  EXPECT_EQ(c[3].len, VF_NOT_NULL | VF_OUT_OF_LINE);  // empty, not NULL
  EXPECT_EQ(var_len(&c[4]), 16u);
  EXPECT_EQ(memcmp(g_probe.bytes[4].data(), guid_bytes, 16), 0);
  EXPECT_EQ(c[4].buf, nullptr);
  ASSERT_TRUE(c[5].len & VF_OBJECT);
  EXPECT_TRUE(c[5].cap & CF_OWNS_OBJECT);
  const auto *blob = (const uint8_t *)g_probe.bytes[5].data();
  EXPECT_EQ(blob[0], 42);
  uint32_t blen;
  memcpy(&blen, blob + 4, 4);
  EXPECT_EQ(blen, 9u);
  EXPECT_TRUE(var_is_null(&c[6]));
}

// L_REF of a cell holding a reference refers to the original; a store
// through either reaches it.
TEST_F(PlInterpTest, ReferenceOfAReferenceNamesTheOriginal) {
  Asm a;
  a.op(OP_ADJ_SP, {3, 0})
      .op(OP_L_REF, {0})
      .op(OP_STO, {1})  // local 1 := reference to local 0
      .op(OP_L_REF, {1})
      .op(OP_STO, {2})  // local 2 := L_REF of the reference
      .op(OP_CONST_I, {7})
      .op(OP_STO, {2})  // through local 2
      .op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0})
      .op(OP_RET_NULL, {1});
  Procedure p = a.proc();
  RunOut r = run_proc(p);
  ASSERT_EQ(r.raised, 0);
  ASSERT_EQ(g_probe.cells.size(), 3u);
  Executor *ex = pl_executor();
  EXPECT_EQ(g_probe.cells[2].data.ref, &ex->stack[g_probe.base]);
  EXPECT_EQ(g_probe.cells[0].data.i4, 7);
  EXPECT_EQ(g_probe.cells[0].len, VF_NOT_NULL | 4);
}

TEST_F(PlInterpTest, ParaRefNeedsTheRequestParameter) {
  ParamEntry params[1]{};
  params[0].val = int_cell(1);
  struct Case {
    int32_t n;
    bool with_params;
    int raised;
  } cases[] = {{0, false, 789}, {1, true, 789}, {0, true, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.n);
    thd_->params = k.with_params ? params : nullptr;
    thd_->param_num = k.with_params ? 1 : 0;
    Asm a;
    a.op(OP_ADJ_SP, {0, 0}).op(OP_PARA_REF, {k.n}).op(OP_CONST_I, {5}).op(OP_STO, {0}).op(OP_RET_NULL, {1});
    // STO 0 stores through the reference at local 0.
    Procedure p = a.proc();
    RunOut r = run_proc(p);
    EXPECT_EQ(r.raised, k.raised);
    if (k.raised) {
      EXPECT_NE(r.msg.find(std::to_string(k.n + 1)), std::string::npos) << r.msg;
    } else {
      EXPECT_EQ(params[0].val.data.i4, 5);
    }
  }
  thd_->params = nullptr;
  thd_->param_num = 0;
}

// The own buffer of a text variable: inline up to 6 bytes, then exactly
// the size first needed, then twice the size needed, reused when smaller.
struct StrStep {
  const char *text;
  uint32_t cap;
  bool inline_value;
};

TEST_F(PlInterpTest, StoStrBufferSteps) {
  const std::vector<StrStep> steps = {{"abcdef", 0, true}, {"abcdefg", 9, false}, {"xxxxxxxxxxxxxxxxxxxx", 44, false},
                                      {"short", 44, true}};
  for (size_t upto = 1; upto <= steps.size(); ++upto) {
    SCOPED_TRACE(upto);
    Asm a;
    std::vector<int32_t> items;
    for (size_t i = 0; i < upto; ++i) items.push_back(a.text(steps[i].text));
    a.op(OP_ADJ_SP, {1, 0});
    for (int32_t t : items) a.op(OP_CONST_STR, {t}).op(OP_STO_STR, {0, 0});
    a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {1});
    Procedure p = a.proc();
    RunOut r = run_proc(p);
    ASSERT_EQ(r.raised, 0);
    const StrStep &k = steps[upto - 1];
    const ZMVar &v = g_probe.cells[0];
    EXPECT_EQ(g_probe.bytes[0], k.text);
    EXPECT_EQ(var_cap(&v), k.cap);
    EXPECT_EQ((v.len & VF_OUT_OF_LINE) == 0, k.inline_value);
    if (k.inline_value) {
      EXPECT_EQ(v.data.b[var_len(&v)], 0);
    }
  }
}

// STO_N rescales to the declared scale and refuses what the precision
// cannot hold, leaving the variable as it was.
TEST_F(PlInterpTest, StoNumericRescaleAndRange) {
  struct Case {
    const char *decl;  // n's type
    const char *arg;   // the value stored, NULL for NULL
    bool handler;      // an OTHERS handler returns n
    int raised;
    const char *result;
    int scale;         // of the stored image
  } cases[] = {
      {"NUMERIC(5,2)", "12345.6", false, ERR_DATA_LEN, nullptr, 0},
      {"NUMERIC(5,2)", "12345.6", true, 0, "1.5", 2},
      {"NUMERIC(5,2)", "123.45", false, 0, "123.45", 2},
      {"NUMERIC(6,2)", "7.1", false, 0, "7.1", 2},
      {"NUMERIC(12,1)", "12345.678", false, 0, "12345.6", 1},
      {"NUMERIC(5,2)", nullptr, false, 0, "NULL", 0},
  };
  for (const Case &k : cases) {
    std::string text = std::string("CREATE FUNCTION f(x NUMERIC) RETURN NUMERIC IS n ") + k.decl +
                       " := 1.5; BEGIN n := x; RETURN n; " + (k.handler ? "EXCEPTION WHEN OTHERS THEN RETURN n; " : "") +
                       "END";
    SCOPED_TRACE(text);
    Runnable fn = compile_runnable(text.c_str());
    RunOut r = run_proc(fn.p, {k.arg ? num_cell(k.arg) : ZMVar{}});
    EXPECT_EQ(r.raised, k.raised) << listing_of(fn.p);
    if (k.raised) {
      EXPECT_EQ(r.code, code_no(k.raised));
      continue;
    }
    EXPECT_EQ(as_text(r.result, TID_NUM), k.result) << listing_of(fn.p);
    if (!var_is_null(&r.result)) {
      EXPECT_EQ(((const uint8_t *)var_ptr(&r.result))[0] & 0x3F, k.scale);
    }
    var_release(&r.result);
  }
  // Scale 0xFFFF keeps the value's own scale.
  ZMVar img = num_cell("12.345");
  Asm a;
  int32_t item = a.item(var_ptr(&img), (int32_t)var_len(&img));
  a.op(OP_ADJ_SP, {1, 0}).op(OP_CONST_N, {item}).op(OP_STO_N, {0, (3 << 16) | 0xFFFF});
  a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_RET_NULL, {1});
  Procedure p = a.proc();
  RunOut r = run_proc(p);
  ASSERT_EQ(r.raised, 0);
  EXPECT_EQ(g_probe.bytes[0], std::string(var_ptr(&img), var_len(&img)));
  var_release(&img);
}

// STO_STR cuts to the declared characters: a warning by default, an error
// a handler sees with the setting off.
TEST_F(PlInterpTest, StoStrCutsToPrecision) {
  struct Case {
    const char *text;
    bool warn_setting;
    int raised;
    int level;
    const char *result;
  } cases[] = {
      {"CREATE FUNCTION f RETURN VARCHAR IS s VARCHAR(3); BEGIN s := 'abcdef'; RETURN s; END", true, 0, NOTICE,
       "abc"},
      {"CREATE FUNCTION f RETURN VARCHAR IS s VARCHAR(3); BEGIN s := 'abcdef'; RETURN s; END", false, 963, ERROR,
       nullptr},
      {"CREATE FUNCTION f RETURN VARCHAR IS s VARCHAR(3); BEGIN s := 'abcdef'; RETURN 'x'; "
       "EXCEPTION WHEN OTHERS THEN RETURN s; END",
       false, 0, 0, "abc"},
      {"CREATE FUNCTION f RETURN VARCHAR IS s VARCHAR(4); BEGIN s := '中文字'; RETURN s; END", true, 0, 0,
       "中文字"},
      {"CREATE FUNCTION f RETURN VARCHAR IS s VARCHAR(3); BEGIN s := ''; RETURN s; END", true, 0, 0, ""},
  };
  uint8_t saved = str_trunc_warning;
  const CharSet *saved_cs = thd_->db_cs;
  thd_->db_cs = &zm_charset_utf8_general_ci;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    str_trunc_warning = k.warn_setting;
    clear_error();
    Runnable fn = compile_runnable(k.text);
    RunOut r = run_proc(fn.p);
    EXPECT_EQ(r.raised, k.raised) << listing_of(fn.p);
    EXPECT_EQ(r.level, k.level);
    if (k.level) {
      EXPECT_EQ(r.code, code_no(963));
    }
    if (!k.raised) {
      EXPECT_FALSE(var_is_null(&r.result));
      EXPECT_EQ(as_text(r.result, TID_CHAR), k.result);
    }
    var_release(&r.result);
  }
  str_trunc_warning = saved;
  thd_->db_cs = saved_cs;
}

// A function's result owns its memory after the callee's cells are gone.
TEST_F(PlInterpTest, ResultOwnsItsBuffer) {
  Runnable fn = compile_runnable(
      "CREATE FUNCTION f RETURN VARCHAR IS s VARCHAR(200); BEGIN s := "
      "'0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789'; "
      "RETURN s; END");
  RunOut r = run_proc(fn.p);
  ASSERT_EQ(r.raised, 0) << listing_of(fn.p);
  ASSERT_EQ(var_len(&r.result), 100u);
  EXPECT_NE(r.result.buf, nullptr);
  EXPECT_EQ(r.result.data.ptr, (void *)r.result.buf);
  EXPECT_EQ(std::string(var_ptr(&r.result), 10), "0123456789");
  // The callee's locals were freed: its cell is zero.
  EXPECT_EQ(pl_executor()->stack[0].buf, nullptr);
  var_release(&r.result);
}

}  // namespace

// Arithmetic, concatenation, unary minus and the three-valued AND, OR and
// NOT on hand-assembled code: results, NULL rules, wrapping, and which
// errors a WHEN OTHERS handler sees.
#include <string>
#include <vector>

#include "pl/runtime/interp.h"
#include "pl_run_env.h"

namespace {

class PlArithOpsTest : public PlRunTest {};

struct OpRow {
  int32_t op;
  int32_t type;  // of the operands and the result
  std::vector<std::string> in;
  std::string want;
};

void run_rows(const std::vector<OpRow> &rows) {
  for (const OpRow &k : rows) {
    SCOPED_TRACE(testing::Message() << "op " << k.op << " on " << k.in[0] << (k.in.size() > 1 ? ", " + k.in[1] : ""));
    int cells = -1;
    EXPECT_EQ(run_ops(k.type, k.in, {k.op}, k.type, &cells), k.want);
    if (k.want.rfind("caught", 0) != 0 && k.want.rfind("raised", 0) != 0) {
      EXPECT_EQ(cells, 1);
    }
  }
}

TEST_F(PlArithOpsTest, IntegersWrapAndDivisionErrors) {
  run_rows({
      {OP_ADD_I, TID_I4, {"2147483647", "1"}, "-2147483648"},
      {OP_SUB_I, TID_I4, {"-2147483648", "1"}, "2147483647"},
      {OP_MUL_I, TID_I4, {"65536", "65537"}, "65536"},
      {OP_DIV_I, TID_I4, {"-7", "2"}, "-3"},
      {OP_MOD_I, TID_I4, {"-7", "3"}, "-1"},
      {OP_MOD_I, TID_I4, {"7", "-3"}, "1"},
      {OP_DIV_I, TID_I4, {"5", "0"}, "caught 5"},
      {OP_MOD_I, TID_I4, {"5", "0"}, "caught 5"},
      {OP_DIV_I, TID_I4, {"NULL", "0"}, "NULL"},
      {OP_MOD_I, TID_I4, {"NULL", "0"}, "NULL"},
      {OP_ADD_I, TID_I4, {"NULL", "3"}, "NULL"},
      {OP_SUB_I, TID_I4, {"3", "NULL"}, "NULL"},
      // The quotient that does not fit is refused, not trapped.
      {OP_DIV_I, TID_I4, {"-2147483648", "-1"}, "caught 73"},
      {OP_MOD_I, TID_I4, {"-2147483648", "-1"}, "caught 73"},
      {OP_ADD_L, TID_I8, {"9223372036854775807", "1"}, "-9223372036854775808"},
      {OP_MUL_L, TID_I8, {"4294967296", "4294967297"}, "4294967296"},
      {OP_SUB_L, TID_I8, {"5", "7"}, "-2"},
      {OP_DIV_L, TID_I8, {"-9", "4"}, "-2"},
      {OP_MOD_L, TID_I8, {"-9", "4"}, "-1"},
      {OP_DIV_L, TID_I8, {"1", "0"}, "caught 5"},
      {OP_DIV_L, TID_I8, {"-9223372036854775808", "-1"}, "caught 73"},
      {OP_MOD_L, TID_I8, {"-9223372036854775808", "-1"}, "caught 73"},
      {OP_MOD_L, TID_I8, {"NULL", "0"}, "NULL"},
  });
}

TEST_F(PlArithOpsTest, FloatingFollowsIeee) {
  run_rows({
      {OP_ADD_D, TID_R8, {"0.5", "0.25"}, "0.75"},
      {OP_SUB_D, TID_R8, {"1", "2.5"}, "-1.5"},
      {OP_MUL_D, TID_R8, {"1e308", "10"}, "inf"},
      {OP_DIV_D, TID_R8, {"-7", "2"}, "-3.5"},
      {OP_DIV_D, TID_R8, {"1", "0"}, "caught 5"},
      // -0.0 is equal to zero: an error too.
      {OP_DIV_D, TID_R8, {"1", "-0.0"}, "caught 5"},
      {OP_DIV_D, TID_R8, {"1", "nan"}, "nan"},
      {OP_DIV_D, TID_R8, {"NULL", "0"}, "NULL"},
      {OP_ADD_F, TID_R4, {"1.5", "2.25"}, "3.75"},
      {OP_MUL_F, TID_R4, {"3e38", "10"}, "inf"},
      {OP_DIV_F, TID_R4, {"1", "-0.0"}, "caught 5"},
      {OP_SUB_F, TID_R4, {"NULL", "1"}, "NULL"},
  });
}

// NUMERIC errors come from the operator and pass every handler.
TEST_F(PlArithOpsTest, NumericThroughTheOperators) {
  run_rows({
      {OP_ADD_N, TID_NUM, {"2147483647", "1"}, "2147483648"},
      {OP_SUB_N, TID_NUM, {"1.50", "0.5"}, "1"},
      {OP_MUL_N, TID_NUM, {"123456789012345678", "1000000"}, "123456789012345678000000"},
      {OP_DIV_N, TID_NUM, {"5", "0"}, "raised 5"},
      {OP_MUL_N, TID_NUM, {"99999999999999999999999999999999999999", "99999999999999999999"}, "raised 73"},
      {OP_ADD_N, TID_NUM, {"NULL", "1"}, "NULL"},
      {OP_DIV_N, TID_NUM, {"1", "NULL"}, "NULL"},
  });
}

TEST_F(PlArithOpsTest, ConcatenationTakesNullAsAbsent) {
  run_rows({
      {OP_ADD_STR, TID_CHAR, {"ab", "NULL"}, "ab"},
      {OP_ADD_STR, TID_CHAR, {"NULL", "cd"}, "cd"},
      {OP_ADD_STR, TID_CHAR, {"NULL", "NULL"}, "NULL"},
      {OP_ADD_STR, TID_CHAR, {"", "NULL"}, ""},
      {OP_ADD_STR, TID_CHAR, {"", "xy"}, "xy"},
      {OP_ADD_STR, TID_CHAR, {"abc", "def"}, "abcdef"},
      {OP_ADD_STR, TID_CHAR, {"abcd", "efg"}, "abcdefg"},
  });
}

// The cell built: 6 bytes and their two zero bytes fit the data word; 7
// take a buffer of 9 ending in two zero bytes, which the result owns.
TEST_F(PlArithOpsTest, ConcatenationCell) {
  struct Case {
    const char *l, *r;
    bool inline_;
  } cases[] = {{"abc", "def", true}, {"abcd", "efg", false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.l);
    Asm a;
    a.op(OP_ADJ_SP, {0, 0}).lit(TID_CHAR, k.l).lit(TID_CHAR, k.r).op(OP_ADD_STR);
    a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_POP).op(OP_RET, {1});
    Procedure p = a.proc();
    RunOut r = run_proc(p);
    ASSERT_EQ(r.raised, 0) << r.msg;
    ASSERT_EQ(g_probe.cells.size(), 1u);
    const ZMVar &c = g_probe.cells[0];
    size_t n = strlen(k.l) + strlen(k.r);
    EXPECT_EQ(var_len(&c), n);
    EXPECT_EQ(!(c.len & VF_OUT_OF_LINE), k.inline_);
    if (!k.inline_) {
      EXPECT_NE(c.buf, nullptr);
      EXPECT_EQ(c.data.ptr, (void *)c.buf);
      EXPECT_EQ(var_cap(&c), n + 2);
    }
    EXPECT_EQ(std::string(var_ptr(&c), n + 2), std::string(k.l) + k.r + std::string(2, '\0'));
    var_release(&r.result);
  }
}

TEST_F(PlArithOpsTest, UnaryMinus) {
  struct Case {
    int32_t op, type;
    const char *in, *want;
  } cases[] = {
      {OP_NEG_I1, TID_I1, "-128", "-128"}, {OP_NEG_I1, TID_I1, "5", "-5"},
      {OP_NEG_I2, TID_I2, "-32768", "-32768"}, {OP_NEG_I, TID_I4, "-2147483648", "-2147483648"},
      {OP_NEG_I, TID_I4, "7", "-7"},         {OP_NEG_I, TID_I4, "NULL", "NULL"},
      {OP_NEG_L, TID_I8, "-9223372036854775808", "-9223372036854775808"},
      {OP_NEG_L, TID_I8, "3", "-3"},         {OP_NEG_D, TID_R8, "0", "-0"},
      {OP_NEG_D, TID_R8, "-2.5", "2.5"},     {OP_NEG_D, TID_R8, "nan", "nan"},
      {OP_NEG_F, TID_R4, "1.5", "-1.5"},     {OP_NEG_F, TID_R4, "NULL", "NULL"},
      {OP_NEG_N, TID_NUM, "1.50", "-1.5"},  {OP_NEG_N, TID_NUM, "-12345678901234567890", "12345678901234567890"},
      {OP_NEG_N, TID_NUM, "NULL", "NULL"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.op << " " << k.in);
    int cells = -1;
    EXPECT_EQ(run_ops(k.type, {k.in}, {k.op}, k.type, &cells), k.want);
    EXPECT_EQ(cells, 1);
  }
}

// 1 TRUE, 0 FALSE, -1 UNKNOWN; a NULL operand is UNKNOWN.
TEST_F(PlArithOpsTest, ThreeValuedLogic) {
  run_rows({
      {OP_AND, TID_BOOL, {"1", "1"}, "1"},
      {OP_AND, TID_BOOL, {"1", "0"}, "0"},
      {OP_AND, TID_BOOL, {"-1", "0"}, "0"},
      {OP_AND, TID_BOOL, {"NULL", "0"}, "0"},
      {OP_AND, TID_BOOL, {"1", "-1"}, "-1"},
      {OP_AND, TID_BOOL, {"NULL", "1"}, "-1"},
      {OP_OR, TID_BOOL, {"0", "0"}, "0"},
      {OP_OR, TID_BOOL, {"0", "1"}, "1"},
      {OP_OR, TID_BOOL, {"-1", "1"}, "1"},
      {OP_OR, TID_BOOL, {"0", "-1"}, "-1"},
      {OP_OR, TID_BOOL, {"NULL", "0"}, "-1"},
      {OP_NOT, TID_BOOL, {"1"}, "0"},
      {OP_NOT, TID_BOOL, {"0"}, "1"},
      {OP_NOT, TID_BOOL, {"-1"}, "-1"},
      {OP_NOT, TID_BOOL, {"NULL"}, "-1"},
  });
}

}  // namespace

namespace {

// The two bytes after the text of the cell below the probe's own place,
// read while the routine still holds it.
std::string g_tail;
void tail_probe(ZMVar *, ZMVar *) {
  Executor *ex = pl_executor();
  const ZMVar *c = &ex->stack[ex->top - 1];
  g_tail.assign(var_ptr(c) + var_len(c), 2);
}

// s := s || r appends in s's buffer (STO_STR right after, the whole text
// kept): the result is the same as building a new text, with s || s, with
// a store into another variable (s unchanged) and with a store that cuts.
TEST_F(PlArithOpsTest, AppendToTheStoredVariable) {
  struct Case {
    const char *what;
    int32_t right_var;   // -1: the constant "xy"; else LOAD_VAR of this slot
    int32_t target;      // slot the result is stored into
    int32_t chars;       // STO_STR's precision
    int passes;
    std::string want_s, want_t;
  };
  std::string many = "abcdefgh", doubled = "abcdefgh";
  for (int i = 0; i < 300; ++i) many += "xy";
  for (int i = 0; i < 4; ++i) doubled += doubled;
  const Case cases[] = {
      {"s := s || 'xy', 300 times", -1, 0, -1, 300, many, "NULL"},
      {"s := s || s, 4 times", 0, 0, -1, 4, doubled, "NULL"},
      {"t := s || 'xy' leaves s", -1, 1, -1, 3, "abcdefgh", "abcdefghxy"},
      {"s := s || 'xy' into VARCHAR(9)", -1, 0, 9, 2, "abcdefghx", "NULL"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Asm a;
    int32_t init = a.text("abcdefgh"), xy = a.text("xy");
    a.op(OP_ADJ_SP, {2, 0}).op(OP_CONST_STR, {init}).op(OP_STO_STR, {0, -1});
    for (int i = 0; i < k.passes; ++i) {
      a.op(OP_LOAD_VAR, {0});
      if (k.right_var < 0)
        a.op(OP_CONST_STR, {xy});
      else
        a.op(OP_LOAD_VAR, {k.right_var});
      a.op(OP_ADD_STR).op(OP_STO_STR, {k.target, k.chars});
    }
    a.op(OP_LOAD_VAR, {0}).op_ptr(OP_SYS_CALL, (void *)tail_probe, {0, 0}).op(OP_POP);
    a.op(OP_LOAD_VAR, {1}).op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0});
    a.op(OP_RET_NULL, {1});
    Procedure p = a.proc();
    g_probe = ProbeSeen{};
    RunOut r = run_proc(p);
    ASSERT_EQ(r.raised, 0) << r.msg;
    ASSERT_EQ(g_probe.cells.size(), 4u);
    EXPECT_EQ(g_probe.bytes[2], k.want_s);
    EXPECT_EQ(var_is_null(&g_probe.cells[3]) ? "NULL" : g_probe.bytes[3], k.want_t);
    // The text is followed by its two zero bytes.
    EXPECT_EQ(g_tail, std::string(2, '\0'));
  }
}

}  // namespace

namespace {

// A concatenation past the cell's 28-bit length is refused with 963, which
// a handler may take; the operands' bytes are never read. The operands
// claim their lengths (arguments of the routine) over a few real bytes.
TEST_F(PlArithOpsTest, ConcatenationPastTheCellLength) {
  static char bytes[16] = "abcdefghijklmno";
  struct Case {
    uint32_t l, r;
  } cases[] = {{VAR_MAX_LEN - 9, 8}, {VAR_MAX_LEN, 1}, {1, VAR_MAX_LEN - 2}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.l);
    ZMVar a{}, b{};
    a.len = VF_NOT_NULL | VF_OUT_OF_LINE | k.l;
    a.data.ptr = bytes;
    b.len = VF_NOT_NULL | VF_OUT_OF_LINE | k.r;
    b.data.ptr = bytes;
    Asm as;
    int32_t push = as.here() + 3;
    as.op(OP_ADJ_SP, {0, 2}).op(OP_PUSH_FRAME, {0}).op(OP_LOAD_VAR, {0}).op(OP_LOAD_VAR, {1}).op(OP_ADD_STR);
    as.op(OP_CONST_I, {1}).op(OP_RET, {2});
    int32_t tab = as.here();
    as.code[push + 1] = tab;
    as.code.insert(as.code.end(), {1, EXCEPT_OTHERS, tab + 3});
    g_caught_code = 0;
    as.op_ptr(OP_SYS_CALL, (void *)caught_probe, {0, 0}).op(OP_POP).op(OP_CONST_I, {2}).op(OP_RET, {2});
    Procedure p = as.proc();
    RunOut r = run_proc(p, {a, b});
    EXPECT_EQ(r.raised, 0) << r.msg;
    EXPECT_EQ(r.result.data.i4, 2);
    EXPECT_EQ(g_caught_code, 963);
  }
}

}  // namespace

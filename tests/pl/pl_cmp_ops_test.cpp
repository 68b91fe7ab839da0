// Comparisons that leave a three-valued BOOLEAN, and MIN and MAX, on
// hand-assembled code.
#include <string>
#include <vector>

#include "pl/runtime/interp.h"
#include "pl_run_env.h"

namespace {

class PlCmpOpsTest : public PlRunTest {};

// Operands and result are written as text. std::string rather than a plain char pointer lets an
// operand hold a zero byte, as ab0 does below.
struct CmpRow {
  int32_t op;
  int32_t type;
  std::string l, r;
  std::string want;  // "1", "0", "-1" for a comparison; the value for MIN and MAX
};

// Both operands get the row's type. A comparison's result is read as a BOOLEAN, while MIN and MAX
// give back the type of their operands, so the flag picks how the result turns into text for
// `want`.
void run_cmp_rows(const std::vector<CmpRow> &rows, bool boolean) {
  for (const CmpRow &k : rows) {
    SCOPED_TRACE(testing::Message() << "op " << k.op << " on '" << k.l << "', '" << k.r << "'");
    // Starts at -1, so a run that never sets it cannot pass the check for 1.
    int cells = -1;
    EXPECT_EQ(run_ops(k.type, {k.l, k.r}, {k.op}, boolean ? TID_BOOL : k.type, &cells), k.want);
    EXPECT_EQ(cells, 1);
  }
}

// NaN is a value here, not NULL: comparing it gives 1 or 0, and -1 appears just where an operand
// is NULL, even for NULL against NULL. The row with both ends of the 64-bit range would fail for a
// comparison by subtraction, because the difference overflows.
TEST_F(PlCmpOpsTest, ComparisonsLeaveThreeValues) {
  // The length is needed: built from the literal alone the string would stop at the zero byte, and
  // its row would compare "ab" with "ab".
  const std::string ab0("ab\0", 3);
  run_cmp_rows(
      {
          {OP_CMPGI, TID_I4, "5", "3", "1"},
          {OP_CMPGI, TID_I4, "-5", "3", "0"},
          {OP_CMPEI, TID_I4, "NULL", "1", "-1"},
          {OP_CMPNEI, TID_I4, "1", "NULL", "-1"},
          {OP_CMPLEI, TID_I4, "3", "3", "1"},
          {OP_CMPGL, TID_I8, "4294967296", "-1", "1"},
          {OP_CMPLL, TID_I8, "-9223372036854775808", "9223372036854775807", "1"},
          {OP_CMPGEL, TID_I8, "NULL", "NULL", "-1"},
          {OP_CMPNED, TID_R8, "nan", "nan", "1"},
          {OP_CMPED, TID_R8, "nan", "nan", "0"},
          {OP_CMPGED, TID_R8, "nan", "1", "0"},
          {OP_CMPLED, TID_R8, "-0.0", "0", "1"},
          {OP_CMPEF, TID_R4, "1.5", "1.5", "1"},
          {OP_CMPLF, TID_R4, "nan", "1", "0"},
          {OP_CMPGN, TID_NUM, "1.50", "1.5", "0"},
          {OP_CMPEN, TID_NUM, "1.50", "1.5", "1"},
          {OP_CMPLN, TID_NUM, "-12345678901234567890.5", "1", "1"},
          {OP_CMPNEN, TID_NUM, "NULL", "1", "-1"},
          // CHAR compares the whole bytes: a text that starts a longer one
          // is before it, trailing blanks and zero bytes count.
          {OP_CMPLS, TID_CHAR, "ab", "ab ", "1"},
          {OP_CMPES, TID_CHAR, "ab", "ab ", "0"},
          {OP_CMPES, TID_CHAR, "ab", ab0, "0"},
          {OP_CMPES, TID_CHAR, "ab", "ab", "1"},
          {OP_CMPGS, TID_CHAR, "b", "abc", "1"},
          {OP_CMPGES, TID_CHAR, "NULL", "a", "-1"},
      },
      true);
}

// A NULL on either side makes the result NULL. Operand order matters in the NaN rows, where the
// left operand comes back both times: MIN of nan and 1 is nan, MAX of 1 and nan is 1.
TEST_F(PlCmpOpsTest, MinAndMax) {
  run_cmp_rows(
      {
          {OP_MIN_I, TID_I4, "3", "NULL", "NULL"},
          {OP_MIN_I, TID_I4, "3", "-4", "-4"},
          {OP_MAX_I, TID_I4, "3", "-4", "3"},
          {OP_MAX_I1, TID_I1, "-128", "127", "127"},
          {OP_MIN_I1, TID_I1, "-128", "127", "-128"},
          {OP_MIN_I2, TID_I2, "300", "-300", "-300"},
          {OP_MAX_L, TID_I8, "-1", "4294967296", "4294967296"},
          {OP_MIN_D, TID_R8, "nan", "1", "nan"},
          {OP_MAX_D, TID_R8, "1", "nan", "1"},
          {OP_MAX_F, TID_R4, "NULL", "2", "NULL"},
          {OP_MIN_F, TID_R4, "2.5", "-1", "-1"},
          {OP_MIN_NUM, TID_NUM, "1.5", "1.25", "1.25"},
          {OP_MAX_NUM, TID_NUM, "1.5", "1.50", "1.5"},
          {OP_MAX_NUM, TID_NUM, "NULL", "1", "NULL"},
          {OP_MAX_STR, TID_CHAR, "b", "a", "b"},
          {OP_MIN_STR, TID_CHAR, "b", "a", "a"},
          {OP_MIN_STR, TID_CHAR, "a", "NULL", "NULL"},
      },
      false);
}

// Operands that own their buffers: the value taken moves with its buffer,
// the other is freed (a leak or double free shows under the sanitizers).
TEST_F(PlCmpOpsTest, MinMaxMoveOwnedText) {
  struct Case {
    int32_t op;
    const char *want;
  } cases[] = {{OP_MIN_STR, "aaaaaaaa"}, {OP_MAX_STR, "bbbbbbbb"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.op);
    Asm a;
    a.op(OP_ADJ_SP, {0, 0});
    // The texts are joined at run time, so the operands are computed values and not constants. The
    // b text lies below the a text: MIN must keep the upper operand and MAX the lower, which
    // covers the move from both positions.
    a.lit(TID_CHAR, "bbbb").lit(TID_CHAR, "bbbb").op(OP_ADD_STR);
    a.lit(TID_CHAR, "aaaa").lit(TID_CHAR, "aaaa").op(OP_ADD_STR);
    a.op(k.op).op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_POP).op(OP_RET, {1});
    Procedure p = a.proc();
    RunOut r = run_proc(p);
    ASSERT_EQ(r.raised, 0) << r.msg;
    ASSERT_EQ(g_probe.cells.size(), 1u);
    EXPECT_NE(g_probe.cells[0].buf, nullptr);
    EXPECT_EQ(g_probe.bytes[0], k.want);
    var_release(&r.result);
  }
}

}  // namespace

// Compare-and-jump by type family, JTRUE and JZ, on hand-assembled code:
// which target is taken, and that both operands leave the stack.
#include <string>
#include <vector>

#include "pl/runtime/interp.h"
#include "pl/values/pls_obj.h"
#include "pl/values/udt_value.h"
#include "pl_run_env.h"

namespace {

class PlJumpOpsTest : public PlRunTest {};

// Runs `pushes` then the two-target instruction `op`; 'T' or 'E' for the
// target taken. The probe at each target sees the cells left.
char run_branch(Asm &a, int32_t op, size_t *cells, const std::vector<ZMVar> &args = {}) {
  int32_t at = a.here();
  a.op(op, {0, 0});
  a.code[at + 1] = a.here();
  a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_POP).op(OP_CONST_I, {1}).op(OP_RET, {1});
  a.code[at + 2] = a.here();
  a.op_ptr(OP_SYS_CALL, (void *)probe_builtin, {0, 0}).op(OP_POP).op(OP_CONST_I, {2}).op(OP_RET, {1});
  Procedure p = a.proc();
  g_probe = ProbeSeen{};
  RunOut r = run_proc(p, args);
  EXPECT_EQ(r.raised, 0) << r.msg;
  *cells = g_probe.cells.size();
  return r.result.data.i4 == 1 ? 'T' : r.result.data.i4 == 2 ? 'E' : '?';
}

TEST_F(PlJumpOpsTest, CompareAndJumpByFamily) {
  const std::string ab00("ab\0\0", 4);
  struct Case {
    int32_t op, type;
    std::string l, r;
    char want;
  } cases[] = {
      {OP_CMPJGI, TID_I4, "5", "3", 'T'},
      {OP_CMPJGI, TID_I4, "3", "5", 'E'},
      {OP_CMPJGI, TID_I4, "NULL", "5", 'E'},
      {OP_CMPJNEI, TID_I4, "NULL", "5", 'E'},
      {OP_CMPJNEI, TID_I4, "4", "5", 'T'},
      {OP_CMPJLEI, TID_I4, "5", "5", 'T'},
      {OP_CMPJGI1, TID_I1, "-1", "1", 'E'},
      {OP_CMPJLI2, TID_I2, "-300", "2", 'T'},
      {OP_CMPJGEL, TID_I8, "4294967296", "4294967295", 'T'},
      {OP_CMPJLL, TID_I8, "4294967296", "-1", 'E'},
      {OP_CMPJEF, TID_R4, "nan", "nan", 'E'},
      {OP_CMPJNEF, TID_R4, "nan", "1", 'T'},
      {OP_CMPJGEF, TID_R4, "nan", "1", 'E'},
      {OP_CMPJED, TID_R8, "-0.0", "0", 'T'},
      {OP_CMPJLED, TID_R8, "nan", "1", 'E'},
      {OP_CMPJNED, TID_R8, "nan", "nan", 'T'},
      {OP_CMPJEB, TID_BOOL, "-1", "-1", 'T'},
      {OP_CMPJNEB, TID_BOOL, "1", "0", 'T'},
      {OP_CMPJEB, TID_BOOL, "NULL", "0", 'E'},
      {OP_CMPJEN, TID_NUM, "1.50", "1.5", 'T'},
      {OP_CMPJGN, TID_NUM, "100000000000000000000", "99999999999999999999.99", 'T'},
      {OP_CMPJNEN, TID_NUM, "NULL", "1", 'E'},
      // Trailing zero bytes do not count here; blanks do.
      {OP_CMPJES, TID_CHAR, "ab", ab00, 'T'},
      {OP_CMPJES, TID_CHAR, "ab", "ab ", 'E'},
      {OP_CMPJLS, TID_CHAR, "ab", "abc", 'T'},
      {OP_CMPJGES, TID_CHAR, "b", "abc", 'T'},
      {OP_CMPJNES, TID_CHAR, "NULL", "x", 'E'},
      {OP_CMPJETZ, TID_TIMEZ, "10:00:00+08:00", "10:00:00+08:00", 'T'},
      {OP_CMPJGTZ, TID_TIMEZ, "10:00:00+08:00", "09:00:00+08:00", 'T'},
      {OP_CMPJLDTZ, TID_DTZ, "2024-01-02 03:04:05 +08:00", "2024-01-03 03:04:05 +08:00", 'T'},
      {OP_CMPJNEDTZ, TID_DTZ, "2024-01-02 03:04:05 +08:00", "2024-01-02 03:04:05 +08:00", 'E'},
      {OP_CMPJEGUID, TID_GUID, "0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDEF", 'T'},
      {OP_CMPJNEGUID, TID_GUID, "0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDEE", 'T'},
      {OP_CMPJELOB, TID_CLOB, "some text", "some text", 'T'},
      {OP_CMPJELOB, TID_CLOB, "some text", "some texts", 'E'},
      {OP_CMPJNELOB, TID_CLOB, "some text", "other text", 'T'},
      {OP_CMPJNELOB, TID_CLOB, "NULL", "other text", 'E'},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "op " << k.op << " on '" << k.l << "', '" << k.r << "'");
    Asm a;
    a.op(OP_ADJ_SP, {0, 0}).lit(k.type, k.l).lit(k.type, k.r);
    size_t cells = 99;
    EXPECT_EQ(run_branch(a, k.op, &cells), k.want);
    EXPECT_EQ(cells, 0u);
  }
}

// The families a routine compares release both cells, NULL or not, and
// leave them zero; the scalar families only drop theirs. The right cell's
// slot is above everything the targets push, so it shows what was left.
TEST_F(PlJumpOpsTest, CalledFamiliesZeroTheirCells) {
  struct Case {
    int32_t op, type;
    const char *l, *r;
    bool zeroed;
  } cases[] = {
      {OP_CMPJES, TID_CHAR, "abcd", "efghijkl", true},   {OP_CMPJNES, TID_CHAR, "NULL", "efghijkl", true},
      {OP_CMPJEN, TID_NUM, "1.5", "2.5", true},           {OP_CMPJELOB, TID_CLOB, "x", "y", true},
      {OP_CMPJEI, TID_I4, "1", "2", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.op);
    Asm a;
    a.op(OP_ADJ_SP, {0, 0}).lit(k.type, k.l).lit(k.type, k.r);
    // The right operand owns a buffer: concatenated with nothing.
    if (k.type == TID_CHAR) a.lit(TID_CHAR, "").op(OP_ADD_STR);
    size_t cells = 99;
    run_branch(a, k.op, &cells);
    const ZMVar &slot = pl_executor()->stack[1];
    ZMVar zero{};
    EXPECT_EQ(memcmp(&slot, &zero, sizeof zero) == 0, k.zeroed);
  }
}

// JTRUE takes T only for a positive byte: FALSE, UNKNOWN and a NULL
// (zero data word) take E. It pops its operand.
TEST_F(PlJumpOpsTest, JtrueTakesOnlyPositive) {
  struct Case {
    const char *v;
    char want;
  } cases[] = {{"1", 'T'}, {"0", 'E'}, {"-1", 'E'}, {"NULL", 'E'}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.v);
    Asm a;
    a.op(OP_ADJ_SP, {0, 0}).lit(TID_BOOL, k.v);
    size_t cells = 99;
    EXPECT_EQ(run_branch(a, OP_JTRUE, &cells), k.want);
    EXPECT_EQ(cells, 0u);
  }
  // A comparison that met a NULL: its UNKNOWN takes E.
  Asm a;
  a.op(OP_ADJ_SP, {0, 0}).op(OP_CONST_NULL).op(OP_CONST_I, {2}).op(OP_CMPEI);
  size_t cells = 99;
  EXPECT_EQ(run_branch(a, OP_JTRUE, &cells), 'E');
}

// No CURSOR_NEXT yet: the flag is clear and JZ goes on to the next
// instruction.
TEST_F(PlJumpOpsTest, JzFallsThroughBeforeAnyFetch) {
  Asm a;
  a.op(OP_ADJ_SP, {0, 0});
  int32_t at = a.here();
  a.op(OP_JZ, {0}).op(OP_CONST_I, {1}).op(OP_RET, {1});
  a.code[at + 1] = a.here();
  a.op(OP_CONST_I, {2}).op(OP_RET, {1});
  Procedure p = a.proc();
  RunOut r = run_proc(p);
  EXPECT_EQ(r.raised, 0) << r.msg;
  EXPECT_EQ(r.result.data.i4, 1);
}

// The user-defined-type members over live values and packed images: a
// NULL operand, members that leave the values incomparable and an image
// that cannot be read all take E for both members; images of different
// lengths differ without a read.
TEST_F(PlJumpOpsTest, UdtMembersOverLiveValuesAndImages) {
  ensure_obj_hooks();
  auto obj = [](int32_t a, const char *b) {
    PlsObject *o = make_pls_object(2, false);
    *o->types[0] = TID_I4;
    *o->types[1] = TID_CHAR;
    ZMVar x = int_cell(a), y = str_cell(b ? b : "");
    if (a) pls_store(o->members[0], &x, PLACE_SESSION);
    if (b) pls_store(o->members[1], &y, PLACE_SESSION);
    return o;
  };
  auto image = [](const void *o) {
    std::string img(get_udt_len(o), '\0');
    pack_udt_data(o, img.data(), (uint32_t)img.size());
    return img;
  };
  PlsObject *x = obj(1, "abc"), *y = obj(1, "abc"), *z = obj(2, "abcd"), *empty = obj(0, nullptr);
  std::string ix = image(x), iz = image(z), ie = image(empty);
  std::string junk(ix.size(), '\xff');
  ASSERT_NE(ix.size(), iz.size());
  auto live = [](void *o) {
    ZMVar c{};
    c.len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8;
    c.data.ptr = o;
    return c;
  };
  auto img = [](const std::string &b) {
    ZMVar c{};
    var_point_bytes(&c, b.data(), (uint32_t)b.size());
    return c;
  };
  struct Case {
    const char *what;
    ZMVar l, r;
    char eq, ne;  // the target CMPJEUDT and CMPJNEUDT take
  } cases[] = {
      {"equal live values", live(x), live(y), 'T', 'E'},
      {"different live values", live(x), live(z), 'E', 'T'},
      {"a live value and its image", live(x), img(ix), 'T', 'E'},
      {"an image and another live value", img(ix), live(z), 'E', 'T'},
      {"equal images", img(ix), img(ix), 'T', 'E'},
      {"images of different lengths", img(ix), img(iz), 'E', 'T'},
      {"an unreadable image", img(junk), img(ix), 'E', 'E'},
      {"members all NULL", live(empty), img(ie), 'E', 'E'},
      {"a NULL operand", live(x), ZMVar{}, 'E', 'E'},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    for (auto [op, want] : {std::pair{OP_CMPJEUDT, k.eq}, std::pair{OP_CMPJNEUDT, k.ne}}) {
      Asm a;
      a.op(OP_ADJ_SP, {0, 2}).op(OP_LOAD_VAR, {0}).op(OP_LOAD_VAR, {1});
      size_t cells = 99;
      EXPECT_EQ(run_branch(a, op, &cells, {k.l, k.r}), want) << op;
    }
  }
  for (PlsObject *o : {x, y, z, empty}) free_obj(o);
}

}  // namespace

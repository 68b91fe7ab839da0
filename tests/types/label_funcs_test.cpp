// Security labels: the dominance operators (@ answer, ^ raise 348), their
// NULL rules and LABEL_CMP; MY_LABEL and the label text functions over a
// fake policy catalog.
#include <cstring>
#include <string>

#include "base/thd.h"
#include "types/label_funcs.h"
#include "types/late_hooks.h"
#include "types_env.h"

namespace {

// Runs each comparison case through the five plain operators, their five raising twins and
// LABEL_CMP, so one table row fixes eleven answers. A label is a 64-bit value with a signed 16-bit
// level in the top bits and a category mask in the lower 48; lbl(1, 0x6) is 0x0001000000000006.
// The catalog test then installs a hook table that stands in for policy storage and walks from no
// hooks, to hooks without a current database, to full conversions. The hook table is global state,
// so the fixture takes it out after each test.
constexpr uint64_t lbl(int level, uint64_t cats) { return (uint64_t)(uint16_t)level << 48 | cats; }

using Fn = void (*)(ZMVar *, ZMVar *);

// -1 unknown, else the truth value; 348 when it raised.
int op_result(Fn f, const ZMVar &a, const ZMVar &b) {
  ZMVar args[2] = {a, b}, r{};
  // A nonzero result from raised is the error number and is returned before r is read, so 348
  // cannot be confused with a truth value.
  int err = raised([&] { f(args, &r); });
  if (err) return err;
  return var_get<uint8_t>(&r) == BOOL_UNKNOWN ? -1 : var_get<uint8_t>(&r);
}

int32_t cmp_result(const ZMVar &a, const ZMVar &b) {
  ZMVar args[2] = {a, b}, r{};
  label_cmp(args, &r);
  return var_get<int32_t>(&r);
}

class LabelFuncsTest : public TypesTest {
 protected:
  void TearDown() override {
    // Runs before the base teardown so that no later test finds the fake catalog still installed.
    set_label_hooks(nullptr);
    TypesTest::TearDown();
  }
};

TEST_F(LabelFuncsTest, Dominance_OperatorsAndLabelCmp) {
  // eq and l1c12 hold the same bits in separate cells, so the equal row compares values and not
  // one cell with itself.
  const ZMVar eq = cell<int64_t>((int64_t)lbl(1, 0x6)), l2c1 = cell<int64_t>((int64_t)lbl(2, 0x2)),
              l1c12 = cell<int64_t>((int64_t)lbl(1, 0x6)), l1c1 = cell<int64_t>((int64_t)lbl(1, 0x2)),
              neg = cell<int64_t>((int64_t)lbl(-3, 0x2)), null = cell_null();
  // ge le e g l, then LABEL_CMP.
  struct Case {
    const char *id;
    const ZMVar *a, *b;
    // Expected answers in the order of the two function arrays below. In the operator columns -1
    // means unknown; in the cmp column -1 is the answer for lower, for incomparable and for NULL
    // alike. Level 2 with mask 0x2 against level 1 with mask 0x6 has the higher level but lacks
    // bit 2, so all five operators are false and cmp is still -1.
    int ge, le, e, g, l, cmp;
  } cases[] = {
      {"equal", &eq, &l1c12, 1, 1, 1, 0, 0, 0},
      {"neither dominates", &l2c1, &l1c12, 0, 0, 0, 0, 0, -1},
      {"more categories", &l1c12, &l1c1, 1, 0, 0, 1, 0, 1},
      {"fewer categories", &l1c1, &l1c12, 0, 1, 0, 0, 1, -1},
      {"negative level is low", &neg, &l1c1, 0, 1, 0, 0, 1, -1},
      {"NULL", &null, &l1c1, -1, -1, -1, -1, -1, -1},
  };
  // Index i must mean the same operator here, in strict and in want, because the loop pairs them
  // by position.
  const Fn plain[] = {label_ge, label_le, label_e, label_g, label_l};
  const Fn strict[] = {label_ge1, label_le1, label_e1, label_g1, label_l1};
  for (const Case &c : cases) {
    const int want[] = {c.ge, c.le, c.e, c.g, c.l};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(op_result(plain[i], *c.a, *c.b), want[i]) << c.id << " op " << i;
      // The raising form answers true or unknown, and raises for false.
      EXPECT_EQ(op_result(strict[i], *c.a, *c.b), want[i] == 0 ? 348 : want[i]) << c.id << " ^op " << i;
    }
    EXPECT_EQ(cmp_result(*c.a, *c.b), c.cmp) << c.id;
  }
}

// A policy P (id 5) with level PUBLIC (id 1) and categories A (0), B (2).
uint64_t fake_label(int32_t, int32_t pid, char *text) {
  // 0 is the answer for a foreign policy or an unknown text, so no text of this fake may map to
  // label 0.
  if (pid != 5) return 0;
  if (strcmp(text, "PUBLIC:A,B") == 0) return lbl(1, 0x5);
  if (strcmp(text, "PUBLIC:A") == 0) return lbl(1, 0x1);
  return 0;
}
// Filled by position: the session's label, policy name to id, text to label, label to text.
const LabelHooks kHooks = {
    [] { return lbl(7, 0x3); },
    [](int32_t, const char *name) { return strcmp(name, "P") == 0 ? 5 : 0; },
    fake_label,
    [](int32_t, int32_t pid, uint64_t label, char *out, int cap) {
      // The label 5 used below has level 0 in its top 16 bits, so it fails here and LABEL_TO_STR
      // has to turn the false into NULL.
      if (pid != 5 || (label >> 48) != 1) return false;
      snprintf(out, (size_t)cap, "%s", (label & 0x4) ? "PUBLIC:A,B" : "PUBLIC:A");
      return true;
    },
};

TEST_F(LabelFuncsTest, Functions_OverThePolicyCatalog) {
  ZMVar p = cell_text("P"), full = cell_text("PUBLIC:A,B"), part = cell_text("PUBLIC:A"), null = cell_null(), r{};
  ZMVar no_level = cell<int64_t>(5), with_level = cell<int64_t>((int64_t)lbl(1, 0x5));
  ZMVar one[1] = {p};
  // The database is set before the first call so that the missing catalog is the sole reason for
  // the error.
  thd_->db_id = 4;
  EXPECT_EQ(raised([&] { zm_label(one, &r); }), ERR_NO_SUPPORT) << "no policy catalog: 245";
  set_label_hooks(&kHooks);
  thd_->db_id = 0;
  zm_label(one, &r);
  EXPECT_TRUE(var_is_null(&r)) << "no current database";
  thd_->db_id = 4;
  zm_label(one, &r);
  EXPECT_EQ(var_get<int64_t>(&r), (int64_t)lbl(7, 0x3));

  ZMVar from[2] = {p, full};
  str_to_label(from, &r);
  EXPECT_EQ(var_get<int64_t>(&r), (int64_t)lbl(1, 0x5));
  ZMVar to[2] = {p, with_level};
  label_to_str(to, &r);
  EXPECT_EQ(text_of(&r), "PUBLIC:A,B");
  ZMVar to_none[2] = {p, no_level};
  label_to_str(to_none, &r);
  EXPECT_TRUE(var_is_null(&r)) << "a label without its level has no text";

  struct Cmp {
    ZMVar *a, *b;
    // 2 lies outside the -1, 0, 1 range of real results, so it can stand for NULL.
    int want;  // 2: NULL
  } cmps[] = {{&full, &part, 1}, {&part, &full, -1}, {&full, &full, 0}, {&full, &null, 2}};
  // Both texts have level 1; the masks 0x5 and 0x1 differ in category B, so the fuller label
  // compares as 1 and the reverse order as -1.
  for (const Cmp &c : cmps) {
    ZMVar args[3] = {p, *c.a, *c.b};
    label_str_cmp(args, &r);
    if (c.want == 2) {
      EXPECT_TRUE(var_is_null(&r));
    } else {
      EXPECT_EQ(var_get<int32_t>(&r), c.want);
    }
  }
  for (ZMVar *v : {&p, &full, &part, &r}) var_release(v);
}

}  // namespace

// Partition pruning ranges of a heap scan (plan_parti.h): which key ranges
// a WHERE clause gives on a table partitioned by its first column, as a
// table of cases; a condition that restrains nothing gives no range, so
// the scan reads every partition.
#include <string>

#include <gtest/gtest.h>

#include "catalog/table/table.h"
#include "exec/scan/parti_keys.h"
#include "plan_env.h"
#include "sql/plan/plan_parti.h"

namespace {

class PlanPartiTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    fields_[0].type = SysTypeI4;
    fields_[0].type_id = TID_I4;
    fields_[1].type = SysTypeI4;
    fields_[1].type_id = TID_I4;
    tab_.field_num = 2;
    tab_.fields = fields_;
    tab_.parti_type = 1;
    tab_.parti_key_num = 1;
    tab_.parti_keys = keys_;
    fake_catalog()->tables["T"]->handle = &tab_;
  }
  void TearDown() override {
    fake_catalog()->tables["T"]->handle = nullptr;
    tab_.fields = nullptr;
    tab_.parti_keys = nullptr;
    PlanTest::TearDown();
  }
  static std::string bound(IKey *k) {
    Eval *v = k->vals()[0];
    if (v == IKEY_BELOW) return "-";
    if (v == IKEY_ABOVE) return "+";
    ZMVar z{};
    compute_expr(v, &z, nullptr);
    std::string s = var_is_null(&z) ? "null" : std::to_string(z.data.i4);
    var_release(&z);
    return s;
  }
  // "lo..hi" per range, blank-separated; "" for no pruning. With an index,
  // the ranges of that index's partitions.
  std::string ranges(const char *where, const Index *ix = nullptr) {
    std::string sql = std::string("SELECT a FROM t WHERE ") + where;
    Query *q = analyse(sql.c_str());
    auto *rel = (RTable *)lfirst(q->from);
    PartiRanges r = ix ? plan_index_parti_ranges(ctx_, rel, q->where, ix) : plan_parti_ranges(ctx_, rel, q->where);
    std::string out;
    for (int32_t i = 0; i < r.num; ++i) out += (i ? " " : "") + bound(r.lows[i]) + ".." + bound(r.highs[i]);
    return out;
  }
  FieldInfo fields_[2]{};
  int32_t keys_[1] = {0};
  Table tab_{};
};

TEST_F(PlanPartiTest, RangesFromTheFilter) {
  struct Case {
    const char *where, *want;
  } cases[] = {
      {"a >= 5 AND a < 10", "5..10"},
      {"a = 7", "7..7"},
      {"5 > a", "-..5"},
      {"a > 3 AND a > 8", "8..+"},
      {"a BETWEEN 2 AND 4", "2..4"},
      {"a IN (1, 5)", "1..1 5..5"},
      {"a = 1 OR a > 8", "1..1 8..+"},
      {"b = 2 AND a < 4", "-..4"},
      // Nothing to prune by: every partition is read.
      {"a = 1 OR b = 2", ""},
      {"b = 2", ""},
      {"a + 1 = 3", ""},
      {"a NOT IN (1, 2)", ""},
      {"a <> 3", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(ranges(c.where), c.want) << c.where;
}

// A local index is pruned by its table's key (a), an index with a scheme
// of its own by that scheme's key (b), an unpartitioned one not at all.
TEST_F(PlanPartiTest, IndexRangesByTheIndexScheme) {
  int32_t b_key[1] = {1};
  Index local{}, global{}, plain{};
  local.parti_type = global.parti_type = 1;
  local.is_local = 1;
  global.parti_key_num = 1;
  global.parti_keys = b_key;
  struct Case {
    const Index *ix;
    const char *where, *want;
  } cases[] = {
      {&local, "a = 3 AND b = 9", "3..3"},   {&local, "b = 9", ""},
      {&global, "a = 3 AND b = 9", "9..9"},  {&global, "b IN (1, 4)", "1..1 4..4"},
      {&global, "a = 3", ""},                {&plain, "a = 3 AND b = 9", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(ranges(c.where, c.ix), c.want) << c.where;
}

}  // namespace

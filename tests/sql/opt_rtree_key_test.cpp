// R-tree keys of conditions: a spatial comparison with the key column on
// either side (the commuted operator's code on the right), AND and OR of
// such comparisons, conditions that give none; and the planned key, its
// codes copied and its leaves compiled.
#include <string>

#include "catalog/table/table.h"
#include "exec/scan/rt_key.h"
#include "plan_env.h"
#include "sql/opt/rt_scan_key.h"
#include "sql/plan/plan_rtscan.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

class OptRtreeKeyTest : public PlanTest {
 protected:
  // G is registered only when the catalog has no entry under that name, so a later set-up reuses
  // the one it finds. SHAPE is G's second column, which is why key_cols_ holds 1: key columns
  // count from zero. ix_ points into the fixture itself, so both live exactly as long as the test.
  void SetUp() override {
    PlanTest::SetUp();
    if (!fake_catalog()->tables.count("G"))
      fake_catalog()->tables["G"] =
          FakeCatalog::make("G", 77, {col("ID", SysTypeI4, -1), col("SHAPE", get_type_by_id(TID_POLYGON), -1)});
    ix_.key_num = 1;
    ix_.key_cols = key_cols_;
    ix_.index_type = IDX_RTREE;
  }
  // The key as text: a leaf "code", a node "(code l r)", none "-".
  static std::string shape(const RtPathKey *k) {
    // Recursion is decided by the left child alone: a key with one is printed as a node and its
    // right child is visited too, where a null would show as "-".
    if (!k) return "-";
    if (k->left) return "(" + std::to_string(k->code) + " " + shape(k->left) + " " + shape(k->right) + ")";
    return std::to_string(k->code);
  }
  int32_t key_cols_[1] = {1};
  Index ix_{};
};

// An operator that does not resolve gives -1, so a check for a value above 0 covers both a failed
// lookup and a class of 0.
int rtk_class(const char *op, int l, int r) {
  Operator *o = get_operator(op, get_type_by_id(l), get_type_by_id(r));
  return o ? o->rtree_class : -1;
}

TEST_F(OptRtreeKeyTest, KeysOfConditions) {
  int inter = rtk_class("INTERSECTS", TID_POLYGON, TID_BOX);
  // With the box on the left, the expected code belongs to the commuted operator, the one that
  // would take the column first.
  int inter_sw = get_operator("INTERSECTS", get_type_by_id(TID_BOX), get_type_by_id(TID_POLYGON))->swapped->rtree_class;
  ASSERT_GT(inter, 0);
  const std::string I = std::to_string(inter), S = std::to_string(inter_sw);
  const char *box = "BOX('0,0,1,1')";
  // Under AND, a side without a key can be dropped: the key then admits too many rows, never too
  // few. Under OR it cannot, since a row with id = 1 may lie outside the box, so the whole
  // condition gives no key. Node codes are 5 for AND and 6 for OR.
  struct Case {
    std::string where, want;
  } cases[] = {
      {std::string("shape INTERSECTS ") + box, I},
      {std::string(box) + " INTERSECTS shape", S},
      {std::string("shape INTERSECTS ") + box + " AND " + box + " INTERSECTS shape", "(5 " + I + " " + S + ")"},
      {std::string("shape INTERSECTS ") + box + " OR " + box + " INTERSECTS shape", "(6 " + I + " " + S + ")"},
      {std::string("shape INTERSECTS ") + box + " AND id = 1", I},
      {std::string("id = 1 AND shape INTERSECTS ") + box, I},
      {std::string("shape INTERSECTS ") + box + " OR id = 1", "-"},
      {std::string(box) + " DISJOINT shape", "-"},
      {"id = 1", "-"},
  };
  for (const Case &c : cases) {
    std::string sql = "SELECT id FROM g WHERE " + c.where;
    Query *q = select(sql.c_str());
    ASSERT_NE(q, nullptr) << sql;
    auto *r = (RTable *)lfirst(q->from);
    EXPECT_EQ(shape(get_rtscan_ikeys(r, &ix_, q->where)), c.want) << c.where;
  }
  // Another relation's column is not the key.
  Query *q = select("SELECT g.id FROM g, g g2 WHERE g2.shape INTERSECTS BOX('0,0,1,1')");
  ASSERT_NE(q, nullptr);
  // Both relations are table G with the same column number, so only the relation a column belongs
  // to can tell them apart here.
  EXPECT_EQ(get_rtscan_ikeys((RTable *)lfirst(q->from), &ix_, q->where), nullptr);
}

TEST_F(OptRtreeKeyTest, PlannedKeyCompilesItsLeaves) {
  Query *q = select("SELECT id FROM g WHERE shape INTERSECTS BOX('0,0,1,1') OR BOX('2,2,3,3') INTERSECTS shape");
  ASSERT_NE(q, nullptr);
  RtPathKey *k = get_rtscan_ikeys((RTable *)lfirst(q->from), &ix_, q->where);
  ASSERT_NE(k, nullptr);
  RKey *p = plan_rtscan_key(ctx_, k);
  ASSERT_NE(p, nullptr);
  // The OR node keeps code 6 and has no expression of its own; the comparison values hang on the
  // two leaves.
  EXPECT_EQ(p->type, 6);
  ASSERT_NE(p->left, nullptr);
  ASSERT_NE(p->right, nullptr);
  EXPECT_EQ(p->left->type, k->left->code);
  EXPECT_EQ(p->right->type, k->right->code);
  EXPECT_NE(p->left->expr, nullptr);
  EXPECT_NE(p->right->expr, nullptr);
  EXPECT_EQ(p->expr, nullptr);
  EXPECT_EQ(plan_rtscan_key(ctx_, nullptr), nullptr);
}

}  // namespace

// Planner-side data of grouping sets, hierarchies and windows: grouping
// vectors and rollup chains (with the refusals of clauses the masks cannot
// describe), PRIOR key pairs, window groups, the RANGE compare table and
// the bounds of a descending RANGE frame.
#include "plan_env.h"
#include "sql/plan/plan_group.h"
#include "sql/plan/plan_ltree_keys.h"
#include "types/date_type.h"
#include "types/int_type.h"

namespace {

class PlanGroupTest : public PlanTest {
 protected:
  // The chains of the block's grouping clause as "keys/sizes" texts, the
  // set sizes ascending (the operator holds them widest first).
  std::vector<std::string> chains(const char *sql) {
    Query *q = select(sql);
    int n = -1;
    GroupingCore *g = plan_grouping_sets(ctx_, q->grouping, 0, n);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      std::string s;
      for (int k = 0; k < g[i].col_num; ++k) s += std::to_string(g[i].cols[k]);
      s += "/";
      for (int k = g[i].level_num - 1; k >= 0; --k)
        s += (k == g[i].level_num - 1 ? "" : ",") + std::to_string(g[i].widths[k]);
      out.push_back(s);
    }
    return out;
  }
  using Chains = std::vector<std::string>;
};

TEST_F(PlanGroupTest, RollupChains) {
  struct Case {
    const char *group_by;
    Chains want;
  } cases[] = {
      {"ROLLUP(a, b)", {"01/0,1,2"}},
      {"CUBE(a, b)", {"01/0,1,2", "1/1"}},
      {"GROUPING SETS ((a), (a, b), ())", {"01/0,1,2"}},
      // Duplicate sets are one set.
      {"GROUPING SETS ((a, b), (b, a))", {"01/2"}},
      {"a, CUBE(b)", {"01/1,2"}},
      {"a, ROLLUP(b, c)", {"012/1,2,3"}},
      // b is expression 0 here: {b} and {a, b} nest.
      {"b, GROUPING SETS ((b), (a))", {"01/1,2"}},
      {"GROUPING SETS ((b), (a)), a, b", {"01/2"}},
      {"ROLLUP(a, b, c, p, a + 1, a + 2, a + 3, a + 4, a + 5, a + 6)", {"0123456789/0,1,2,3,4,5,6,7,8,9,10"}},
  };
  for (const Case &c : cases) {
    std::string sql = std::string("SELECT COUNT(*) FROM t GROUP BY ") + c.group_by;
    Chains got;
    ASSERT_EQ(raised([&] { got = chains(sql.c_str()); }), 0) << c.group_by;
    EXPECT_EQ(got, c.want) << c.group_by;
  }
}

TEST_F(PlanGroupTest, GroupingSetsWithGroupsOfTheirOwn) {
  // GROUPING SETS ((b), (a)) lists b before a: the sets {b}, {a} stay
  // apart, in that order.
  Chains got = chains("SELECT COUNT(*) FROM t GROUP BY GROUPING SETS ((b), (a))");
  EXPECT_EQ(got, (Chains{"0/1", "1/1"}));
}

TEST_F(PlanGroupTest, VectorsKeepFirstOccurrence) {
  uint32_t a[] = {2, 1, 2}, b[] = {2, 2, 4};
  uint32_t *m = merge_grouping_vector(a, b);
  ASSERT_EQ(m[0], 3u);
  EXPECT_EQ(m[1], 1u);
  EXPECT_EQ(m[2], 2u);
  EXPECT_EQ(m[3], 4u);
  uint32_t *x = vector_cross_product(a, b);  // 1|2, 1|4, 2|2, 2|4
  ASSERT_EQ(x[0], 4u);
  EXPECT_EQ(x[1], 3u);
  EXPECT_EQ(x[2], 5u);
  EXPECT_EQ(x[3], 2u);
  EXPECT_EQ(x[4], 6u);
  EXPECT_EQ(vector_cross_product(nullptr, b), b);
  EXPECT_EQ(merge_grouping_vector(a, nullptr), a);
}

TEST_F(PlanGroupTest, ClausesTheMasksCannotHoldAreRefused) {
  // 33 group expressions: expression 32 would share expression 0's bit.
  std::string sets = "GROUPING SETS ((a)";
  for (int i = 1; i <= 32; ++i) sets += ", (a + " + std::to_string(i) + ")";
  sets += ")";
  std::string sql = "SELECT COUNT(*) FROM t GROUP BY " + sets;
  EXPECT_EQ(raised([&] { chains(sql.c_str()); }), ERR_NO_SUPPORT);
  // A CUBE's sets double with each element.
  std::string cube = "CUBE(a";
  for (int i = 1; i <= GROUPING_CUBE_MAX; ++i) cube += ", a + " + std::to_string(i);
  cube += ")";
  sql = "SELECT COUNT(*) FROM t GROUP BY " + cube;
  EXPECT_EQ(raised([&] { chains(sql.c_str()); }), ERR_NO_SUPPORT);
}

TEST_F(PlanGroupTest, ConnectByKeyPairs) {
  for (const char *cond : {"PRIOR a = b", "b = PRIOR a"}) {
    std::string sql = std::string("SELECT a FROM t CONNECT BY ") + cond;
    Query *q = select(sql.c_str());
    List *prior = nullptr, *other = nullptr;
    plan_connect_by_keys(q->connect_by, &prior, &other);
    ASSERT_EQ(length(prior), 1) << cond;
    ASSERT_EQ(length(other), 1) << cond;
    auto *p = (Expr *)lfirst(prior);
    EXPECT_EQ(p->tag, T_ExprPrior) << cond;
    EXPECT_EQ(((ExprAttr *)((ExprUnary *)p)->arg)->col_no, 0) << cond;
    EXPECT_EQ(((ExprAttr *)lfirst(other))->col_no, 1) << cond;
  }
  for (const char *cond : {"PRIOR a = PRIOR b", "PRIOR a > b", "PRIOR a + 1 = b + PRIOR b"}) {
    std::string sql = std::string("SELECT a FROM t CONNECT BY ") + cond;
    Query *q = select(sql.c_str());
    List *prior = nullptr, *other = nullptr;
    EXPECT_EQ(raised([&] { plan_connect_by_keys(q->connect_by, &prior, &other); }), 1145) << cond;
  }
  Query *q = select("SELECT a FROM t CONNECT BY PRIOR a = b AND PRIOR c = c");
  List *prior = nullptr, *other = nullptr;
  plan_connect_by_keys(q->connect_by, &prior, &other);
  EXPECT_EQ(length(prior), 2);
  // Only conjuncts are keys: a child need not meet an equality under OR.
  struct Case {
    const char *cond;
    int keys;
  } cases[] = {{"PRIOR a = b OR (PRIOR a = 6 AND b = 1)", 0},
               {"PRIOR a = b AND (PRIOR c = c OR c IS NULL)", 1},
               {"NOT (PRIOR a = b) AND PRIOR c = 1", 1}};
  for (const Case &c : cases) {
    q = select((std::string("SELECT a FROM t CONNECT BY ") + c.cond).c_str());
    plan_connect_by_keys(q->connect_by, &prior, &other);
    EXPECT_EQ(length(prior), c.keys) << c.cond;
    EXPECT_EQ(length(other), c.keys) << c.cond;
  }
}

TEST_F(PlanGroupTest, HierarchyFields) {
  Query *q = select(
      "SELECT LEVEL, a, SYS_CONNECT_BY_PATH(c, '/') FROM t START WITH b IS NULL CONNECT BY PRIOR a = b");
  LtreeFields f{};
  plan_ltree_fields(q, &f);
  auto names = [](List *l) {
    std::string s;
    for (List *x = l; x; x = x->next) {
      auto *e = (Expr *)lfirst(x);
      s += e->tag == T_ExprAttr ? ((ExprAttr *)e)->col_name : e->tag == T_ExprPrior ? "PRIOR" : "PSEUDO";
      s += " ";
    }
    return s;
  };
  // c is carried for the path though no target reads it on its own; b
  // for START WITH and CONNECT BY.
  std::string carried = names(f.carried);
  EXPECT_EQ(carried.size(), 6u) << carried;
  for (const char *c : {"A ", "B ", "C "}) EXPECT_NE(carried.find(c), std::string::npos) << carried;
  EXPECT_EQ(names(f.exports), "PSEUDO A PSEUDO ");
  EXPECT_EQ(length(f.pseudos), 2);
  EXPECT_EQ(names(f.priors), "PRIOR ");
  EXPECT_EQ(plan_sibling_cols(q, f.carried), nullptr);

  q = select("SELECT a, b FROM t CONNECT BY PRIOR a = b ORDER SIBLINGS BY b, a");
  plan_ltree_fields(q, &f);
  List *cols = plan_sibling_cols(q, f.carried);
  ASSERT_EQ(length(cols), 2);
  EXPECT_EQ(nthi(0, cols), LTREE_FIRST_COL + member_no(((SortClause *)nth(1, q->order_by))->expr, f.carried));
  EXPECT_EQ(nthi(1, cols), LTREE_FIRST_COL + 0);
  // A sibling key that is not a column of the block.
  q = select("SELECT a FROM t CONNECT BY PRIOR a = b ORDER SIBLINGS BY a + 1");
  plan_ltree_fields(q, &f);
  EXPECT_EQ(raised([&] { plan_sibling_cols(q, f.carried); }), ERR_NO_COMP_FUNC);
}

TEST_F(PlanGroupTest, WindowGroups) {
  struct Case {
    const char *targets;
    std::vector<int> sizes;
  } cases[] = {
      {"RANK() OVER (PARTITION BY a ORDER BY b), SUM(p) OVER (PARTITION BY a ORDER BY b)", {2}},
      {"RANK() OVER (PARTITION BY a ORDER BY b), SUM(p) OVER (PARTITION BY a ORDER BY b DESC)", {1, 1}},
      {"SUM(p) OVER (PARTITION BY a, b), SUM(p) OVER (PARTITION BY b, a)", {1, 1}},
      {"SUM(p) OVER (PARTITION BY a), SUM(b) OVER (ORDER BY a), MAX(p) OVER (PARTITION BY a)", {2, 1}},
  };
  for (const Case &c : cases) {
    std::string sql = std::string("SELECT ") + c.targets + " FROM t";
    Query *q = select(sql.c_str());
    std::vector<int> got;
    for (List *g = plan_window_groups(q->windows); g; g = g->next) got.push_back(length((List *)lfirst(g)));
    EXPECT_EQ(got, c.sizes) << c.targets;
  }
}

TEST_F(PlanGroupTest, RangeCompareTable) {
  struct Case {
    int32_t key, bound, no;
  } cases[] = {
      {TID_I4, TID_I8, 2},  {TID_I2, TID_NUM, 6}, {TID_NUM, TID_I1, 5}, {TID_NUM, TID_R8, 7},
      {TID_R8, TID_I4, 4},  {TID_R4, TID_NUM, 8}, {TID_R4, TID_R8, 3},  {TID_R8, TID_R4, 3},
      {TID_DATE, TID_DT, 1}, {TID_DTZ, TID_DATE, 1},
      // Same type, or no entry: the key's own compare function serves.
      {TID_I4, TID_I4, 0},  {TID_DATE, TID_I4, 0}, {TID_NUM, TID_NUM, 0}, {TID_I4, TID_Y2M, 0},
  };
  for (const Case &c : cases) {
    int32_t no = -1;
    CmpFunc f = window_range_cmp(c.key, c.bound, &no);
    EXPECT_EQ(no, c.no) << c.key << "," << c.bound;
    EXPECT_EQ(f != nullptr, c.no != 0) << c.key << "," << c.bound;
  }
  int32_t no = 0;
  EXPECT_EQ(window_range_cmp(TID_DATE, TID_DT, &no), &w_date_cmp_datetime_op);
  EXPECT_EQ(window_range_cmp(TID_I1, TID_I2, &no), &w_int_cmp_int_op);
}

TEST_F(PlanGroupTest, DescendingRangeSwapsBounds) {
  Expr s{}, e{};
  Expr *lo = nullptr, *hi = nullptr;
  window_bounds(WIN_FRAME_RANGE, -1, &s, &e, &lo, &hi);
  EXPECT_EQ(lo, &e);
  EXPECT_EQ(hi, &s);
  window_bounds(WIN_FRAME_RANGE, 1, &s, &e, &lo, &hi);
  EXPECT_EQ(lo, &s);
  window_bounds(0, -1, &s, &e, &lo, &hi);  // ROWS frames keep them
  EXPECT_EQ(lo, &s);
  EXPECT_EQ(hi, &e);
}

}  // namespace

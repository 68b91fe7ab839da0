// Grouping sets by hashing: ROLLUP rows and grouping ids, CUBE-like sets,
// the grand total over empty input, NULL apart from '', HAVING per level,
// begin without init.
#include <algorithm>

#include "exec/ops/hash_grouping.h"
#include "grp_env.h"

namespace {

// Runs HashGrouping over rows of x, y and z and compares the output as text without sorting, so
// row order is part of what is checked. Each row reads x, y, COUNT(z), grouping id. In the id, 1
// marks y as rolled up and 2 marks x, so the grand total has 3. Tests build their sets with
// set_of, hand them to over, and mostly run one whole life cycle through drain.
class HashGroupingTest : public GrpTest {
 protected:
  // Keys x, y (INTEGER, or CHAR for y when `char_y`), SUM-free: COUNT(z)
  // over INTEGER column 2.
  HashGrouping *over(GrpListScan *ch, std::vector<GroupingCore> sets, bool char_y = false) {
    auto *cmps = (CmpFunc *)mc_alloc0(plan_, 2 * sizeof(CmpFunc));
    cmps[0] = SysTypeI4->cmp_func;
    // Comparison functions go by key position, so this one has to change together with the type of
    // y in the expression list below.
    cmps[1] = char_y ? SysTypeChar->cmp_func : SysTypeI4->cmp_func;
    // The sets are copied into plan_ memory because the vector parameter is gone once this
    // function returns.
    auto *gs = (GroupingCore *)mc_alloc0(plan_, (uint32_t)(sizeof(GroupingCore) * sets.size()));
    std::copy(sets.begin(), sets.end(), gs);
    return new (plan_) HashGrouping(
        plan_, ch, 2, 1,
        evals({col(ch, 0, TID_I4), col(ch, 1, char_y ? TID_CHAR : TID_I4), col(ch, 2, TID_I4)}),
        nullptr, cmps, aggrs({agg("COUNT", SysTypeI4)}), (int)sets.size(), gs, 10, 2, 1);
  }
  // `cols` lists key positions and `widths` the prefix lengths to group by. For example, {0, 1}
  // with {2, 1, 0} stands for (x, y), (x) and ().
  GroupingCore set_of(std::vector<int32_t> cols, std::vector<int32_t> widths) {
    // The spare element keeps the allocation above zero bytes for an empty list.
    auto *c = (int32_t *)mc_alloc0(plan_, (uint32_t)(sizeof(int32_t) * (cols.size() + 1)));
    auto *w = (int32_t *)mc_alloc0(plan_, (uint32_t)(sizeof(int32_t) * (widths.size() + 1)));
    std::copy(cols.begin(), cols.end(), c);
    std::copy(widths.begin(), widths.end(), w);
    return GroupingCore{(int32_t)cols.size(), (int32_t)widths.size(), c, w};
  }
  std::vector<std::vector<std::string>> xyz(std::vector<std::vector<int>> rows) {
    std::vector<std::vector<std::string>> out;
    for (auto &r : rows) {
      std::vector<std::string> line;
      // Negative numbers stand for NULL here, so rows built this way cannot hold negative values.
      for (int v : r) line.push_back(v < 0 ? kGrpNull : grp_img(v));
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> drain(HashGrouping *g) {
    char *f = frame();
    auto r = rows_of(g, f, grp_int_text);
    g->stop(f);
    g->clean(f);
    return r;
  }
};

TEST_F(HashGroupingTest, Rollup_RowsAndGroupingIdsInOrder) {
  auto *ch = child_of(xyz({{2, 1, 7}, {1, 1, 7}, {1, 2, 7}, {1, 2, -1}}), {TID_I4, TID_I4, TID_I4});
  auto rows = drain(over(ch, {set_of({0, 1}, {2, 1, 0})}));
  // Each subtotal follows its detail rows, and x = 1 comes first although the input starts with 2.
  // The row with NULL in z forms no count: x = 1 has three rows but counts 2, and the total is 3
  // of 4.
  EXPECT_EQ(rows, (std::vector<std::string>{"1|1|1|0", "1|2|1|0", "1|-|2|1", "2|1|1|0", "2|-|1|1",
                                            "-|-|3|3"}));
}

TEST_F(HashGroupingTest, SeveralSets_CubeOfTwoKeys) {
  auto *ch = child_of(xyz({{1, 1, 1}, {1, 2, 1}, {2, 1, 1}}), {TID_I4, TID_I4, TID_I4});
  // CUBE(x, y): (x, y) with (x) and (), then (y).
  auto rows = drain(over(ch, {set_of({0, 1}, {2, 1, 0}), set_of({1}, {1})}));
  EXPECT_EQ(rows, (std::vector<std::string>{"1|1|1|0", "1|2|1|0", "1|-|2|1", "2|1|1|0", "2|-|1|1",
                                            "-|-|3|3", "-|1|2|2", "-|2|1|2"}));
}

TEST_F(HashGroupingTest, EmptyInput_OnlyTheGrandTotal) {
  auto rows = drain(over(child_of({}, {TID_I4, TID_I4, TID_I4}),
                         {set_of({0, 1}, {2, 1, 0}), set_of({1}, {1})}));
  // Of the four groupings only () gives a row without input, and its COUNT is 0, not NULL.
  EXPECT_EQ(rows, std::vector<std::string>{"-|-|0|3"});
}

TEST_F(HashGroupingTest, NullKeyApartFromEmptyString_UnlessTheSetting) {
  std::vector<std::vector<std::string>> rows = {
      {grp_img(1), "", grp_img(1)}, {grp_img(1), kGrpNull, grp_img(1)}, {grp_img(1), "", grp_img(1)}};
  struct Case {
    bool esn;
    std::vector<std::string> out;
  } cases[] = {{false, {"1||2|0", "1|-|1|0"}}, {true, {"1|-|3|0"}}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.esn);
    empty_str_as_null = c.esn;
    // The single width 2 leaves no rolled-up level, so a "-" under y is a real NULL key and the id
    // stays 0.
    auto r = drain(over(child_of(rows, {TID_I4, TID_CHAR, TID_I4}), {set_of({0, 1}, {2})}, true));
    EXPECT_EQ(r, c.out);
  }
}

TEST_F(HashGroupingTest, Having_RejectedLevelLetsTheNextOneThrough) {
  auto *ch = child_of(xyz({{1, 1, 1}, {1, 2, 1}}), {TID_I4, TID_I4, TID_I4});
  HashGrouping *g = over(ch, {set_of({0, 1}, {2, 1, 0})});
  // HAVING COUNT(z) > 1: only the rolled-up rows pass.
  Operator *gt = get_operator(">", SysTypeI8, SysTypeI8);
  ASSERT_NE(gt, nullptr);
  // The constant is 8 bytes wide to match the operator and the COUNT cell, which is output cell 2
  // after the two keys.
  ZMVar one{};
  var_set_scalar<int64_t>(&one, 1);
  g->filter = make_oper_node(plan_, gt, col(g, 2, TID_I8), make_const_node(plan_, &one, TID_I8),
                             nullptr);
  // Both (x, y) groups count 1 and fail the filter, yet their rows still feed the levels above,
  // which count 2 and pass.
  EXPECT_EQ(drain(g), (std::vector<std::string>{"1|-|2|1", "-|-|2|3"}));
}

TEST_F(HashGroupingTest, BeginWithoutInit_MovesToTheNextSet) {
  auto *ch = child_of(xyz({{1, 2, 1}}), {TID_I4, TID_I4, TID_I4});
  HashGrouping *g = over(ch, {set_of({0}, {1}), set_of({1}, {1})});
  char *f = frame();
  // One walk goes through every set.
  EXPECT_EQ(rows_of(g, f, grp_int_text), (std::vector<std::string>{"1|-|1|1", "-|2|1|2"}));
  EXPECT_TRUE(rows_of(g, f, grp_int_text, false).empty());  // past the last set
  // Unlike HashGroup, a second begin without init does not replay the rows, and it does not read
  // the child again either.
  EXPECT_EQ(ch->state<GrpListScan::State>(f)->begins, 1);
  g->stop(f);
  g->clean(f);
}

}  // namespace

// Sort grouping: groups in key order with NULL keys last, COUNT(DISTINCT)
// and MEDIAN per group, groups split by the sort's comparator, empty
// input, HAVING, rescans.
#include <strings.h>

#include "exec/ops/sort_group.h"
#include "exec/sort.h"
#include "grp_spill_env.h"

namespace {

// Letters compared without case, so 'a' and 'A' are one key.
int sg_nocase_cmp(const void *a, int la, const void *b, int lb) {
  if (!a || !b) return a ? -1 : (b ? 1 : 0);
  int r = strncasecmp((const char *)a, (const char *)b, (size_t)std::min(la, lb));
  return r ? r : la - lb;
}

class SortGroupTest : public GrpSpillTest {
 protected:
  Eval *cast(Eval *e, int32_t from, int32_t to) {
    Eval *c = make_cast_node(plan_, e, from, to, -1);
    c->type = to;
    return c;
  }
  // GROUP BY col 0 (type kt, compared by `cmp`) with COUNT(DISTINCT col 1),
  // MEDIAN(col 1) and COUNT(col 1) over INTEGER col 1.
  SortGroup *grouper(GrpListScan *ch, int32_t kt, CmpFunc cmp, int k = 1) {
    auto *key = (CmpItem *)mc_alloc0(plan_, sizeof(CmpItem));
    key->col_no = 0;
    key->dir = 1;
    key->type_id = (uint32_t)kt;
    key->cmp = cmp;
    auto *dist = (bool *)mc_alloc0(plan_, 3);
    dist[0] = true;
    Eval *keys[1] = {col(ch, 0, kt)};
    Eval **ex = evals({col(ch, 1, TID_I4), cast(col(ch, 1, TID_I4), TID_I4, TID_NUM),
                       col(ch, 1, TID_I4)});
    if (k == 1) ex = evals({keys[0], ex[0], ex[1], ex[2]});
    auto *g = new (plan_) SortGroup(plan_, ch, k, 3, ex, k ? key : nullptr,
                                    aggrs({agg("COUNT", SysTypeI4), agg("MEDIAN", SysTypeNum),
                                           agg("COUNT", SysTypeI4)}),
                                    dist, 10, 2, 1);
    med_ = cast(make_scan_data(plan_, g, k + 1, TID_NUM), TID_NUM, TID_CHAR);
    return g;
  }
  // "key|distinct|median|count" per group; the key as text or INTEGER.
  std::vector<std::string> groups(SortGroup *g, char *f, bool run_init = true) {
    std::vector<std::string> out;
    if (run_init) g->init(f);
    if (!g->begin(f)) return out;
    while (g->next(f)) {
      ZMVar *c = scan_cells(g, f);
      int k = g->key_num;
      std::string line;
      if (k) line = (var_is_null(&c[0]) ? "-" : grp_int_text(0, c[0])) + "|";
      ZMVar m{};
      compute_expr(med_, &m, f);
      line += grp_int_text(0, c[k]) + "|" + bytes_of(m) + "|" + grp_int_text(0, c[k + 2]);
      var_release(&m);
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::vector<std::string>> kv(std::vector<std::pair<int, int>> rows) {
    std::vector<std::vector<std::string>> out;
    for (auto &r : rows)
      out.push_back({r.first < 0 ? kGrpNull : grp_img(r.first), r.second < 0 ? kGrpNull : grp_img(r.second)});
    return out;
  }
  Eval *med_ = nullptr;
};

TEST_F(SortGroupTest, Groups_DistinctAndMedianPerGroup_NullKeysLast) {
  auto *ch = child_of(kv({{2, 5}, {1, 3}, {-1, 7}, {1, 3}, {2, 1}, {1, 9}, {-1, -1}, {2, 5}, {1, 4}}),
                      {TID_I4, TID_I4});
  SortGroup *g = grouper(ch, TID_I4, SysTypeI4->cmp_func);
  char *f = frame();
  clear_error();
  EXPECT_EQ(groups(g, f), (std::vector<std::string>{"1|3|3.5|4", "2|2|5|3", "-|1|7|1"}));
  EXPECT_EQ(curr_thd->err_no, 964);
  g->stop(f);
  g->clean(f);
}

TEST_F(SortGroupTest, EmptyInput_BeginFalse_NoKeysOneGroup) {
  SortGroup *g = grouper(child_of({}, {TID_I4, TID_I4}), TID_I4, SysTypeI4->cmp_func);
  char *f = frame();
  g->init(f);
  EXPECT_FALSE(g->begin(f));
  g->stop(f);
  g->clean(f);

  SortGroup *g0 = grouper(child_of(kv({{1, 2}, {3, 4}, {5, 4}}), {TID_I4, TID_I4}), TID_I4,
                          SysTypeI4->cmp_func, 0);
  char *f0 = frame();
  EXPECT_EQ(groups(g0, f0), std::vector<std::string>{"2|4|3"});
  g0->stop(f0);
  g0->clean(f0);
}

TEST_F(SortGroupTest, EqualUnderTheComparator_OneGroup) {
  // 'a' and 'A' sort as equal and interleave; grouping by bytes would give
  // several groups of one key.
  std::vector<std::vector<std::string>> rows;
  for (const char *k : {"a", "A", "b", "a", "A", "a"}) rows.push_back({k, grp_img(1)});
  SortGroup *g = grouper(child_of(rows, {TID_CHAR, TID_I4}), TID_CHAR, sg_nocase_cmp);
  char *f = frame();
  auto got = groups(g, f);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(1), "|1|1|5");
  EXPECT_EQ(got[1], "b|1|1|1");
  g->stop(f);
  g->clean(f);
}

TEST_F(SortGroupTest, Rescans_BeginAgainRedelivers_StopThenBeginRereads) {
  auto *ch = child_of(kv({{1, 1}, {2, 2}, {1, 3}}), {TID_I4, TID_I4});
  SortGroup *g = grouper(ch, TID_I4, SysTypeI4->cmp_func);
  char *f = frame();
  auto first = groups(g, f);
  EXPECT_EQ(first, (std::vector<std::string>{"1|2|2|2", "2|1|2|1"}));
  EXPECT_EQ(groups(g, f, false), first);
  EXPECT_EQ(ch->state<GrpListScan::State>(f)->begins, 1);
  g->stop(f);
  EXPECT_EQ(groups(g, f, false), first);
  EXPECT_EQ(ch->state<GrpListScan::State>(f)->begins, 2);
  // HAVING COUNT(col 1) > 5 rejects every group.
  Operator *gt = get_operator(">", SysTypeI8, SysTypeI8);
  ZMVar five{};
  var_set_scalar<int64_t>(&five, 5);
  g->filter = make_oper_node(plan_, gt, col(g, 3, TID_I8), make_const_node(plan_, &five, TID_I8),
                             nullptr);
  g->stop(f);
  EXPECT_TRUE(groups(g, f, false).empty());
  g->stop(f);
  g->clean(f);
}

TEST_F(SortGroupTest, SpilledSort_SameGroups) {
  // At 1 MB the run files outgrow the 8 MB temporary pool: the spill goes
  // on only while the pool's blocks are written back and reused.
  std::vector<std::pair<int, int>> rows;
  for (int64_t i = 0; i < 200000; ++i) rows.push_back({(int)(i * 7919 % 1000), (int)(i % 7)});
  auto input = kv(rows);
  std::vector<std::string> in_memory;
  for (int32_t mb : {32, 1}) {
    SCOPED_TRACE(mb);
    sga_with(mb);
    SortGroup *g = grouper(child_of(input, {TID_I4, TID_I4}), TID_I4, SysTypeI4->cmp_func);
    char *f = frame();
    auto got = groups(g, f);
    EXPECT_EQ(got.size(), 1000u);
    if (mb == 32)
      in_memory = got;
    else
      EXPECT_EQ(got, in_memory);
    g->stop(f);
    g->clean(f);
  }
  EXPECT_EQ(in_memory[0], "0|7|3|200");
}

}  // namespace

// Hash grouping: groups with NULL keys, empty input, '' under
// empty_str_as_null, HAVING, the entry limit, rescans, bucket counts.
#include <algorithm>

#include "exec/ops/hash_group.h"
#include "grp_env.h"

namespace {

// Runs HashGroup over literal rows from a list scan and compares its output as text, with cells
// joined by "|", NULL shown as "-" and an empty string as nothing. A frame goes through init,
// begin and next until the rows end, then stop and clean. Groups come out in hash order, so tests
// that spell out several groups sort the rows before comparing.
class HashGroupTest : public GrpTest {
 protected:
  // GROUP BY column 0 of `ch` (type `kt`) with COUNT(col 1) and MAX(col 1)
  // over INTEGER column 1.
  HashGroup *by_col0(GrpListScan *ch, int32_t kt, TType *ktype, double est = 10) {
    auto *cmps = (CmpFunc *)mc_alloc0(plan_, sizeof(CmpFunc));
    cmps[0] = ktype->cmp_func;
    auto *types = (TypeID *)mc_alloc0(plan_, sizeof(TypeID));
    types[0] = (TypeID)kt;
    // The expression list holds the key first, then one argument per aggregate, which is why
    // column 1 appears twice. Output cells follow the same order: 0 is the key, 1 is COUNT, 2 is
    // MAX.
    return new (plan_) HashGroup(
        plan_, ch, 1, 2, evals({col(ch, 0, kt), col(ch, 1, TID_I4), col(ch, 1, TID_I4)}), types,
        cmps, aggrs({agg("COUNT", SysTypeI4), agg("MAX", SysTypeI4)}), est, 2, 1);
  }
  // The sort is by bytes: "-" comes before digits and letters, "|" after them, and expected lists
  // must be in that order too.
  std::vector<std::string> sorted_rows(Scan *s, char *f, bool run_init = true) {
    auto r = rows_of(s, f, grp_int_text, run_init);
    std::sort(r.begin(), r.end());
    return r;
  }
};

TEST_F(HashGroupTest, Groups_NullKeysFormOneGroup) {
  auto *ch = child_of({{grp_img(1), grp_img(10)},
                       {grp_img(2), grp_img(20)},
                       {grp_img(1), grp_img(30)},
                       {kGrpNull, grp_img(5)},
                       {kGrpNull, grp_img(7)},
                       {grp_img(2), kGrpNull}},
                      {TID_I4, TID_I4});
  HashGroup *g = by_col0(ch, TID_I4, SysTypeI4);
  char *f = frame();
  // Both NULL keys meet in one group, where 5 and 7 give "-|2|7". Key 2 has two rows, but COUNT
  // skips the NULL value, hence "2|1|20".
  EXPECT_EQ(sorted_rows(g, f), (std::vector<std::string>{"-|2|7", "1|2|30", "2|1|20"}));
  g->stop(f);
  g->clean(f);
}

TEST_F(HashGroupTest, EmptyInput_NoRows_NoKeysOneRow) {
  HashGroup *g = by_col0(child_of({}, {TID_I4, TID_I4}), TID_I4, SysTypeI4);
  char *f = frame();
  EXPECT_TRUE(rows_of(g, f, grp_int_text).empty());
  g->stop(f);
  g->clean(f);

  // No keys: every row lands in one entry.
  auto *ch = child_of({{grp_img(3)}, {grp_img(4)}, {kGrpNull}}, {TID_I4});
  // With 0 keys the only expression is COUNT's argument, and there are no key types or comparison
  // functions to pass. Three rows, one of them NULL, count as 2.
  auto *g0 = new (plan_) HashGroup(plan_, ch, 0, 1, evals({col(ch, 0, TID_I4)}), nullptr,
                                   nullptr, aggrs({agg("COUNT", SysTypeI4)}), 1, 3, 1);
  char *f0 = frame();
  EXPECT_EQ(rows_of(g0, f0, grp_int_text), std::vector<std::string>{"2"});
  g0->stop(f0);
  g0->clean(f0);
}

TEST_F(HashGroupTest, EmptyString_JoinsNullGroupOnlyUnderTheSetting) {
  std::vector<std::vector<std::string>> rows = {{"", grp_img(1)},
                                                {kGrpNull, grp_img(2)},
                                                {"a", grp_img(3)},
                                                {"", grp_img(4)}};
  // When the setting is off, the '' rows (1 and 4) give "|2|4" and the NULL row stays alone as
  // "-|1|2". When it is on, all three share the NULL group: count 3, maximum 4.
  struct Case {
    bool esn;
    std::vector<std::string> groups;
  } cases[] = {{false, {"-|1|2", "a|1|3", "|2|4"}}, {true, {"-|3|4", "a|1|3"}}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.esn);
    empty_str_as_null = c.esn;
    auto *g = by_col0(child_of(rows, {TID_CHAR, TID_I4}), TID_CHAR, SysTypeChar);
    char *f = frame();
    auto got = sorted_rows(g, f);
    std::sort(c.groups.begin(), c.groups.end());
    EXPECT_EQ(got, c.groups);
    g->stop(f);
    g->clean(f);
  }
}

TEST_F(HashGroupTest, Having_NullOrFalseSkipsTheGroup) {
  auto *ch = child_of({{grp_img(1), grp_img(10)}, {grp_img(2), grp_img(3)}, {grp_img(3), kGrpNull}},
                      {TID_I4, TID_I4});
  HashGroup *g = by_col0(ch, TID_I4, SysTypeI4);
  // HAVING MAX(col 1) > 5: group 2 fails, group 3's MAX is NULL.
  g->filter = oper(">", col(g, 2, TID_I4), c_i4(5), SysTypeI4, SysTypeI4);
  char *f = frame();
  EXPECT_EQ(sorted_rows(g, f), std::vector<std::string>{"1|1|10"});
  g->stop(f);
  g->clean(f);
}

TEST_F(HashGroupTest, EntryLimit_32768Bytes) {
  // One CHAR key, no aggregates: the entry is 28 bytes of head plus the key.
  struct Case {
    // 28 + 32740 is exactly 32768 and is accepted; one more key byte makes 32769 and raises 230.
    size_t key_len;
    int err;
  } cases[] = {{32740, 0}, {32741, 230}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.key_len);
    auto *ch = child_of({{std::string(c.key_len, 'k')}}, {TID_CHAR});
    auto *cmps = (CmpFunc *)mc_alloc0(plan_, sizeof(CmpFunc));
    cmps[0] = SysTypeChar->cmp_func;
    auto *g = new (plan_) HashGroup(plan_, ch, 1, 0, evals({col(ch, 0, TID_CHAR)}), nullptr, cmps,
                                    nullptr, 1, 2, 1);
    char *f = frame();
    g->init(f);
    // The ASSERTs return from the lambda only, so stop and clean below still run for both cases.
    EXPECT_EQ(raised([&] {
                ASSERT_TRUE(g->begin(f));
                ASSERT_TRUE(g->next(f));
                EXPECT_EQ(var_len(&scan_cells(g, f)[0]), c.key_len);
              }),
              c.err);
    g->stop(f);
    g->clean(f);
  }
}

TEST_F(HashGroupTest, Rescans_SameGroupsWithoutRereading_RebuiltAfterStop) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({grp_img(i % 37), grp_img(i)});
  auto *ch = child_of(rows, {TID_I4, TID_I4});
  HashGroup *g = by_col0(ch, TID_I4, SysTypeI4);
  char *f = frame();
  // Kept unsorted on purpose: the comparisons below also check that the row order repeats. Keys
  // are i % 37, so 300 rows give 37 groups.
  auto first = rows_of(g, f, grp_int_text);
  EXPECT_EQ(first.size(), 37u);
  EXPECT_EQ(rows_of(g, f, grp_int_text, false), first);  // same order, child not read
  EXPECT_EQ(ch->state<GrpListScan::State>(f)->begins, 1);
  // stop drops the built table, so the next begin has to read the child again and its begin count
  // goes from 1 to 2.
  g->stop(f);
  EXPECT_EQ(rows_of(g, f, grp_int_text, false), first);  // built again
  EXPECT_EQ(ch->state<GrpListScan::State>(f)->begins, 2);
  g->stop(f);
  g->clean(f);
}

TEST_F(HashGroupTest, BucketCount_FollowsTheEstimateWithinItsBounds) {
  // Estimates from 100 to 300000 are used as they are, and smaller ones, 0 included, give 100. A
  // negative estimate gives the upper bound, not the lower one.
  struct Case {
    double est;
    uint32_t buckets;
  } cases[] = {{0, 100}, {99, 100}, {100, 100}, {101, 101}, {250000, 250000},
               {1e7, 300000}, {-5, 300000}};
  for (auto &c : cases) EXPECT_EQ(HashGroup::buckets_for(c.est), c.buckets) << c.est;
}

}  // namespace

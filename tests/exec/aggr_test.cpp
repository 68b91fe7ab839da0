// Plain aggregation: one row always, NULL notices, no-child evaluation,
// the null-row flag, rescans.
#include "exec/ops/aggr.h"
#include "grp_spill_env.h"

namespace {

// Runs the aggregation operator over small in-memory child rows and compares the one row it
// delivers, rendered as text with "|" between the cells. One fixture builds streaming aggregates
// over two columns, the other builds DISTINCT and MEDIAN, which need their input sorted first.
// Tests that step by hand call init, begin, next, stop and clean in that order, passing the same
// frame throughout. The notice about skipped NULLs is read back as error number 964 on the thread
// record, so the case tables clear the error before each run.
class AggrTest : public GrpTest {
 protected:
  // COUNT, MIN, MAX and WM_CONCAT over column 0 (INTEGER) and column 1
  // (CHAR) of `rows`.
  Aggr *four_aggrs(GrpListScan *ch) {
    return new (plan_) Aggr(plan_, ch,
                            evals({col(ch, 0, TID_I4), col(ch, 0, TID_I4), col(ch, 0, TID_I4),
                                   col(ch, 1, TID_CHAR)}),
                            4,
                            aggrs({agg("COUNT", SysTypeI4), agg("MIN", SysTypeI4),
                                   agg("MAX", SysTypeI4), agg("WM_CONCAT", SysTypeChar)}),
                            nullptr, 2, 1);
  }
};

TEST_F(AggrTest, OneRow_EmptyOrNot_NullsNoticed) {
  // With no input COUNT gives 0 and the others NULL, shown as "-". In "nulls", column 0 holds 1,
  // NULL, 2 and column 1 only one value, hence "2|1|2|a".
  struct Case {
    const char *id;
    std::vector<std::vector<std::string>> rows;
    std::string row;
    bool notice;
  } cases[] = {
      {"empty", {}, "0|-|-|-", false},
      {"values", {{grp_img(3), "a"}, {grp_img(-7), "b"}, {grp_img(5), "c"}}, "3|-7|5|a,b,c", false},
      {"nulls", {{grp_img(1), "a"}, {kGrpNull, kGrpNull}, {grp_img(2), kGrpNull}},
       "2|1|2|a", true},
      {"all null", {{kGrpNull, kGrpNull}}, "0|-|-|-", true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.id);
    // "all null" follows "nulls", which leaves 964 behind; without the reset it would pass even if
    // it raised no notice itself.
    clear_error();
    Aggr *a = four_aggrs(child_of(c.rows, {TID_I4, TID_CHAR}));
    char *f = frame();
    auto got = rows_of(a, f, grp_int_text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.row);
    EXPECT_EQ(thd_->err_no == 964, c.notice);
    EXPECT_FALSE(a->next(f));  // the row once
    a->stop(f);
    a->clean(f);
  }
}

TEST_F(AggrTest, NoChild_EachArgumentOnce_NullSkippedSilently) {
  // The constants act as a single input row: COUNT(5) is 1, COUNT(NULL) is 0 and MAX(5) is 5.
  Aggr *a = new (plan_) Aggr(plan_, nullptr, evals({c_i4(5), c_null(TID_I4), c_i4(5)}), 3,
                             aggrs({agg("COUNT", SysTypeI4), agg("COUNT", SysTypeI4),
                                    agg("MAX", SysTypeI4)}),
                             nullptr, 2, 1);
  char *f = frame();
  auto got = rows_of(a, f, grp_int_text);
  EXPECT_EQ(got, std::vector<std::string>{"1|0|5"});
  EXPECT_NE(thd_->err_no, 964);
  a->stop(f);
  a->clean(f);
}

TEST_F(AggrTest, NullRowFlag_DeliversNulls) {
  auto *ch = child_of({{grp_img(4), "x"}}, {TID_I4, TID_CHAR});
  Aggr *a = four_aggrs(ch);
  char *f = frame();
  a->init(f);
  ASSERT_TRUE(a->begin(f));
  // Set between begin and next, which is why this test steps by hand. Even COUNT must then come
  // out NULL, although the child has a row.
  a->head(f)->null_row = 1;
  ASSERT_TRUE(a->next(f));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(var_is_null(&scan_cells(a, f)[i])) << i;
  a->stop(f);
  a->clean(f);
}

TEST_F(AggrTest, BeginAfterStop_ComputesAgainOverANewPass) {
  auto *ch = child_of({{grp_img(4), "x"}, {grp_img(9), "y"}}, {TID_I4, TID_CHAR});
  Aggr *a = four_aggrs(ch);
  char *f = frame();
  EXPECT_EQ(rows_of(a, f, grp_int_text), std::vector<std::string>{"2|4|9|x,y"});
  a->stop(f);
  // The count is 2 again, not 4, so nothing accumulated in the first pass survives into the
  // second.
  EXPECT_EQ(rows_of(a, f, grp_int_text, false), std::vector<std::string>{"2|4|9|x,y"});
  EXPECT_EQ(ch->state<GrpListScan::State>(f)->begins, 2);
  a->stop(f);
  a->stop(f);  // no slots left: nothing to free twice
  a->clean(f);
}

// DISTINCT and MEDIAN go through a raw-data sort of the argument values.
class AggrSortedTest : public GrpSpillTest {
 protected:
  Eval *cast(Eval *e, int32_t from, int32_t to) {
    Eval *c = make_cast_node(plan_, e, from, to, -1);
    c->type = to;
    return c;
  }
  // COUNT(DISTINCT col 0), MEDIAN(col 0) and COUNT(col 0) over INTEGER
  // values (NULL for -1).
  Aggr *over(const std::vector<int> &vals) {
    std::vector<std::vector<std::string>> rows;
    // Any negative value becomes NULL, not just -1, so negative inputs can't be tested through
    // this helper.
    for (int v : vals) rows.push_back({v < 0 ? kGrpNull : grp_img(v)});
    auto *ch = child_of(rows, {TID_I4});
    // Zero-filled, so only the first COUNT is DISTINCT; the plain COUNT in the last cell still
    // includes duplicates.
    auto *dist = (bool *)mc_alloc0(plan_, 3);
    dist[0] = true;
    return new (plan_) Aggr(plan_, ch,
                            evals({col(ch, 0, TID_I4), cast(col(ch, 0, TID_I4), TID_I4, TID_NUM),
                                   col(ch, 0, TID_I4)}),
                            3,
                            aggrs({agg("COUNT", SysTypeI4), agg("MEDIAN", SysTypeNum),
                                   agg("COUNT", SysTypeI4)}),
                            dist, 2, 1);
  }
  // The row as "distinct count|median|count".
  std::string row(Aggr *a) {
    char *f = frame();
    a->init(f);
    EXPECT_TRUE(a->begin(f));
    EXPECT_TRUE(a->next(f));
    ZMVar *c = scan_cells(a, f);
    ZMVar med{};
    // The median is a NUM, so it is cast to CHAR for printing, unlike the two integer counts. Its
    // text is copied into the result before the variable is released.
    compute_expr(cast(make_scan_data(plan_, a, 1, TID_NUM), TID_NUM, TID_CHAR), &med, f);
    std::string out = grp_int_text(0, c[0]) + "|" + bytes_of(med) + "|" + grp_int_text(0, c[2]);
    var_release(&med);
    EXPECT_FALSE(a->next(f));
    a->stop(f);
    a->clean(f);
    return out;
  }
};

TEST_F(AggrSortedTest, CountDistinct_And_Median) {
  // An even number of values averages the middle two: 2, 4, 6, 8 gives (4 + 6) / 2 = 5.
  struct Case {
    const char *id;
    std::vector<int> vals;
    std::string row;
    bool notice;
  } cases[] = {
      {"distinct 1,1,NULL,2", {1, 1, -1, 2}, "2|1|3", true},
      {"median of 5", {9, 3, 7, 1, 5}, "5|5|5", false},
      {"median of 4", {8, 2, 6, 4}, "4|5|4", false},
      {"median of duplicates", {4, 4, 4, 10}, "2|4|4", false},
      {"empty", {}, "0|<null>|0", false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.id);
    clear_error();
    EXPECT_EQ(row(over(c.vals)), c.row);
    EXPECT_EQ(curr_thd->err_no == 964, c.notice);  // the storage's thread record
  }
}

TEST_F(AggrSortedTest, SpilledSort_SameDistinctCountAndMedian) {
  // 300,000 values (about 2 MiB of sort items) against 1 MiB of work memory.
  std::vector<int> vals;
  // 7919 shares no factor with 300000, so this yields every value from 0 to 299999 exactly once,
  // out of order. The 64-bit index matters: 299999 * 7919 exceeds the int range.
  for (int64_t i = 0; i < 300000; ++i) vals.push_back((int)(i * 7919 % 300000));
  std::string in_memory;
  // The 32 run must come first, since it supplies the result the 1 run is compared with.
  for (int32_t mb : {32, 1}) {
    SCOPED_TRACE(mb);
    sga_with(mb);
    std::string got = row(over(vals));
    if (mb == 32)
      in_memory = got;
    else
      EXPECT_EQ(got, in_memory);
  }
  // Catches an error common to both runs. The middle values are 149999 and 150000, hence the
  // median 149999.5.
  EXPECT_EQ(in_memory, "300000|149999.5|300000");
}

}  // namespace

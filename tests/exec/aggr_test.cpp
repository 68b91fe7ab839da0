// Plain aggregation: one row always, NULL notices, no-child evaluation,
// the null-row flag, rescans.
#include "exec/ops/aggr.h"
#include "grp_env.h"

namespace {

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
  EXPECT_EQ(rows_of(a, f, grp_int_text, false), std::vector<std::string>{"2|4|9|x,y"});
  EXPECT_EQ(ch->state<GrpListScan::State>(f)->begins, 2);
  a->stop(f);
  a->stop(f);  // no slots left: nothing to free twice
  a->clean(f);
}

}  // namespace

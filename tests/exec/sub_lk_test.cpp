// Sub-query links: each comparison form answered against the prepared
// result of an uncorrelated sub-query and, for the same rows, by running
// the sub-query per outer row: both must give standard SQL's three-valued
// answer. Also the single-row errors (892 prepared, 960 per row), the
// scalar forms, the decorrelated probe and the mode-8 memo.
#include <string>

#include "common/err_of.h"
#include "sub_lk_env.h"

namespace {

using SubLkTest = SubLkEnv;

struct CmpCase {
  const char *id;
  int32_t kind;
  int32_t cmp;
  std::vector<int32_t> rows;
  int32_t left;
  int answer;
};

TEST_F(SubLkTest, ComparisonForms_SameAnswerPreparedAndPerRow) {
  const CmpCase cases[] = {
      {"in-hit", SLK_ANY, ROP_EQ, {1, 2, 3}, 2, T},
      {"in-miss", SLK_ANY, ROP_EQ, {1, 2, 3}, 5, F},
      {"in-miss-null-row", SLK_ANY, ROP_EQ, {1, NUL}, 5, U},
      {"in-hit-null-row", SLK_ANY, ROP_EQ, {NUL, 5}, 5, T},
      {"in-null-left", SLK_ANY, ROP_EQ, {1}, NUL, U},
      {"in-null-left-empty", SLK_ANY, ROP_EQ, {}, NUL, F},
      {"in-empty", SLK_ANY, ROP_EQ, {}, 2, F},
      {"notin-miss", SLK_ALL, ROP_NE, {1, 2}, 5, T},
      {"notin-hit", SLK_ALL, ROP_NE, {1, 2}, 2, F},
      {"notin-null-row", SLK_ALL, ROP_NE, {1, NUL}, 5, U},
      {"notin-hit-null-row", SLK_ALL, ROP_NE, {2, NUL}, 2, F},
      {"notin-null-left-empty", SLK_ALL, ROP_NE, {}, NUL, T},
      {"notin-null-left", SLK_ALL, ROP_NE, {1}, NUL, U},
      {"gt-any-true", SLK_ANY, ROP_GT, {3, 1}, 2, T},
      {"gt-any-false", SLK_ANY, ROP_GT, {1, 3}, 0, F},
      {"gt-any-null-row", SLK_ANY, ROP_GT, {1, NUL}, 0, U},
      {"gt-any-empty", SLK_ANY, ROP_GT, {}, 5, F},
      {"gt-all-true", SLK_ALL, ROP_GT, {1, 3}, 5, T},
      {"gt-all-false", SLK_ALL, ROP_GT, {1, 3}, 2, F},
      {"gt-all-null-row", SLK_ALL, ROP_GT, {1, NUL}, 5, U},
      {"gt-all-null-row-false", SLK_ALL, ROP_GT, {1, NUL}, 0, F},
      {"gt-all-empty", SLK_ALL, ROP_GT, {}, 5, T},
      {"lt-any", SLK_ANY, ROP_LT, {0, 2}, 1, T},
      {"lt-any-false", SLK_ANY, ROP_LT, {0, 2}, 3, F},
      {"le-all", SLK_ALL, ROP_LE, {1, 2}, 1, T},
      {"le-all-false", SLK_ALL, ROP_LE, {1, 2}, 2, F},
      {"eq-all-same", SLK_ALL, ROP_EQ, {1, 1}, 1, T},
      {"eq-all-two-values", SLK_ALL, ROP_EQ, {1, 2}, 1, F},
      {"eq-all-two-values-null-left", SLK_ALL, ROP_EQ, {1, 2}, NUL, U},
      {"eq-all-null-row", SLK_ALL, ROP_EQ, {1, NUL}, 1, U},
      {"eq-all-null-row-false", SLK_ALL, ROP_EQ, {1, NUL}, 2, F},
      {"ne-any-two-values", SLK_ANY, ROP_NE, {1, 2}, 1, T},
      {"ne-any-same", SLK_ANY, ROP_NE, {1, 1}, 1, F},
      {"ne-any-null-left", SLK_ANY, ROP_NE, {1, 2}, NUL, U},
      {"ne-any-null-row", SLK_ANY, ROP_NE, {1, NUL}, 1, U},
      {"single-eq", SLK_ONE_CMP, ROP_EQ, {1}, 1, T},
      {"single-ne", SLK_ONE_CMP, ROP_EQ, {2}, 1, F},
      {"single-empty", SLK_ONE_CMP, ROP_EQ, {}, 1, U},
      {"row-empty", SLK_ROW, ROP_EQ, {}, 1, U},
      {"row-eq", SLK_ROW, ROP_EQ, {1}, 1, T},
  };
  for (const CmpCase &c : cases) {
    for (bool correlated : {false, true}) {
      SubLk *l = link(c.kind, c.cmp, one_col(c.rows), c.left, correlated);
      EXPECT_EQ(truth(l), c.answer) << c.id << (correlated ? " per row" : " prepared");
    }
  }
}

TEST_F(SubLkTest, ExistenceForms_ByRowCount) {
  struct Case {
    int32_t kind;
    int answers[3];  // over 0, 1 and 2 rows
  } cases[] = {
      {SLK_EXISTS, {F, T, T}},
      {SLK_NOT_EXISTS, {T, F, F}},
      {SLK_UNIQUE, {T, T, F}},
      {SLK_ONE_EXISTS, {F, T, -9}},
  };
  for (const Case &c : cases)
    for (int n = 0; n < 3; ++n)
      for (bool correlated : {false, true}) {
        std::vector<int32_t> rows(n, 7);
        SubLk *l = link(c.kind, ROP_NONE, one_col(rows), 0, correlated, false);
        std::string id = std::to_string(c.kind) + "/" + std::to_string(n) + (correlated ? " per row" : "");
        if (c.answers[n] == -9)
          EXPECT_EQ(err_of([&] { truth(l); }), 960) << id;
        else
          EXPECT_EQ(truth(l), c.answers[n]) << id;
      }
}

TEST_F(SubLkTest, Scalar_EmptyNullZeroAndTwoRows) {
  for (bool correlated : {false, true}) {
    const char *how = correlated ? "per row" : "prepared";
    SubLk *l = link(SLK_SCALAR, ROP_NONE, one_col({5}), 0, correlated, false);
    ZMVar r{};
    sublk_eval(l, frame(), &r);
    ASSERT_FALSE(var_is_null(&r)) << how;
    EXPECT_EQ(var_get<int32_t>(&r), 5) << how;

    EXPECT_EQ(truth(link(SLK_SCALAR, ROP_NONE, {}, 0, correlated, false)), NUL_ANSWER) << how;
    EXPECT_EQ(truth(link(SLK_SCALAR, ROP_NONE, one_col({NUL}), 0, correlated, false)), NUL_ANSWER) << how;

    // A moved COUNT reads 0 when it finds nothing.
    SubLk *z = link(SLK_SCALAR, ROP_NONE, {}, 0, correlated, false);
    z->zero_when_empty = 1;
    ZMVar zr{};
    sublk_eval(z, frame(), &zr);
    ASSERT_FALSE(var_is_null(&zr)) << how;
    EXPECT_EQ(var_len(&zr), 8u) << how;
    EXPECT_EQ(var_get<int64_t>(&zr), 0) << how;

    SubLk *two = link(SLK_SCALAR, ROP_NONE, one_col({1, 2}), 0, correlated, false);
    EXPECT_EQ(err_of([&] { truth(two); }), correlated ? 960 : 892) << how;
  }
}

TEST_F(SubLkTest, Uncorrelated_RunsOncePerExecution) {
  SubLk *l = link(SLK_ANY, ROP_EQ, one_col({1, 2}), 2, false);
  char *f = frame();
  EXPECT_EQ(truth(l, f), T);
  EXPECT_EQ(truth(l, f), T);
  EXPECT_EQ(sub_->begins, 1);
  // A new execution (a new frame) prepares again; so does one after pause.
  EXPECT_EQ(truth(l), T);
  EXPECT_EQ(sub_->begins, 2);
  sublk_pause(l, f);
  EXPECT_EQ(truth(l, f), T);
  EXPECT_EQ(sub_->begins, 3);
}

TEST_F(SubLkTest, EqAll_StopsReadingAtTheSecondValue) {
  SubLk *l = link(SLK_ALL, ROP_EQ, one_col({1, 2, 3, 4, 5}), 1, false);
  EXPECT_EQ(truth(l), F);
  EXPECT_EQ(sub_->nexts, 2);
}

TEST_F(SubLkTest, InOverManyRows_HashTableAndSgaLimit) {
  std::vector<int32_t> rows;
  for (int i = 0; i < 2500; ++i) rows.push_back(i * 2);
  SubLk *l = link(SLK_ANY, ROP_EQ, one_col(rows), 4998, false);
  char *f = frame();
  EXPECT_EQ(truth(l, f), T);
  sublk_pause(l, f);
  // Rows past the first 2,000 need work memory: none at all gives 1040.
  set_work_mem(0);
  EXPECT_EQ(err_of([&] { truth(l, f); }), 1040);
  EXPECT_EQ(sub_->stops, sub_->begins);
}

// Mode 7: rows keyed by the correlation column (column 0), the compared
// value in column 1; the outer key comes from a constant.
TEST_F(SubLkTest, Decorrelated_ProbeByKey) {
  struct Case {
    const char *id;
    int32_t kind;
    int32_t cmp;
    int32_t key;
    int32_t left;
    int answer;
  } cases[] = {
      {"exists-hit", SLK_EXISTS, ROP_NONE, 1, 0, T},
      {"exists-miss", SLK_EXISTS, ROP_NONE, 9, 0, F},
      {"exists-null-key", SLK_EXISTS, ROP_NONE, NUL, 0, F},
      {"not-exists-null-key", SLK_NOT_EXISTS, ROP_NONE, NUL, 0, T},
      {"in-hit", SLK_ANY, ROP_EQ, 1, 20, T},
      {"in-null-value", SLK_ANY, ROP_EQ, 2, 20, U},
      {"notin-null-value", SLK_ALL, ROP_NE, 2, 20, U},
      {"notin-miss", SLK_ALL, ROP_NE, 1, 30, T},
      {"notin-no-candidate", SLK_ALL, ROP_NE, 9, 30, T},
      {"unique-two", SLK_UNIQUE, ROP_NONE, 1, 0, F},
      {"unique-one", SLK_UNIQUE, ROP_NONE, 2, 0, T},
  };
  for (const Case &c : cases) {
    SubLk *l = link(c.kind, c.cmp, {{1, 10}, {1, 20}, {2, NUL}, {NUL, 20}}, c.left, true,
                    c.cmp != ROP_NONE, 2);
    l->mode = 7;
    l->positions[0] = 1;
    l->key_num = 1;
    l->key_exprs = (Eval **)mc_alloc0(mem_, sizeof(Eval *));
    l->key_exprs[0] = int_const(c.key);
    l->key_cmps = l->cmps;
    EXPECT_EQ(truth(l), c.answer) << c.id;
  }
}

TEST_F(SubLkTest, Mode8Memo_SparesTheSecondRun) {
  SubLk *l = link(SLK_EXISTS, ROP_NONE, one_col({1}), 0, true, false);
  l->mode = 8;
  l->key_num = 1;
  l->key_exprs = (Eval **)mc_alloc0(mem_, sizeof(Eval *));
  l->key_exprs[0] = int_const(3);
  l->key_cmps = (CmpFunc *)mc_alloc0(mem_, sizeof(CmpFunc));
  l->key_cmps[0] = get_type_by_id(TID_I4)->cmp_func;
  char *f = frame();
  EXPECT_EQ(truth(l, f), T);
  EXPECT_EQ(truth(l, f), T);
  EXPECT_EQ(sub_->begins, 1);
}

}  // namespace

// OrderBy over a list input: order and NULL placement, DISTINCT by the
// keys' comparators, WITH TIES, rescans with and without stop, matched
// marks, label and rewind, the killed transaction.
#include "exec/op_env.h"
#include "exec/ops/order_by.h"
#include "storage/sto_thd.h"
#include "types/decimal.h"

namespace {

class OrderByTest : public OpTest {
 protected:
  // OrderBy over `in` with targets = every column of `in`, keyed on col 0
  // and then the other columns ascending.
  OrderBy *order(RowsScan *in, int dir, int64_t ties = 0, bool distinct = false, bool marks = false,
                 int32_t type = TID_I4) {
    std::vector<std::pair<Scan *, int>> refs;
    for (int c = 0; c < in->cols; ++c) refs.push_back({in, c});
    Eval **t = cols_of(refs);
    CmpItem *k = nullptr;
    for (int c = in->cols - 1; c >= 1; --c) k = key(c, type, 1, -1, k);
    k = key(0, type, dir, -1, k);
    return new (mem_) OrderBy(mem_, in, in->cols, t, k, ties, distinct, 0, marks, (uint16_t)++steps_, 1);
  }
};

TEST_F(OrderByTest, OrderNullsAndEmptyInput) {
  std::vector<IntRow> in = {{3, 0}, {NUL, 1}, {1, 2}, {2, 3}};
  EXPECT_EQ(drain(order(rows_scan(in, 2), 1)),
            (std::vector<IntRow>{{1, 2}, {2, 3}, {3, 0}, {NUL, 1}}));
  EXPECT_EQ(drain(order(rows_scan(in, 2), 0)),
            (std::vector<IntRow>{{NUL, 1}, {3, 0}, {2, 3}, {1, 2}}));
  // An empty input: begin is false and the input is stopped.
  RowsScan *e = rows_scan({}, 2);
  OrderBy *o = order(e, 1);
  char *f = frame();
  o->init(f);
  EXPECT_FALSE(o->begin(f));
  EXPECT_EQ(e->stops, 1);
  o->stop(f);
  o->clean(f);
}

TEST_F(OrderByTest, DistinctAndWithTies) {
  struct Case {
    const char *id;
    std::vector<IntRow> in;
    int64_t ties;
    bool distinct;
    std::vector<IntRow> want;
  } cases[] = {
      {"all identical, distinct", {{4, 4}, {4, 4}, {4, 4}}, 0, true, {{4, 4}}},
      {"ties 2 over 1,2,2,2,3", {{2, 0}, {3, 0}, {1, 0}, {2, 0}, {2, 0}}, 2, false, {{1, 0}, {2, 0}, {2, 0}, {2, 0}}},
      {"ties 1, first unique", {{1, 0}, {2, 0}, {2, 0}}, 1, false, {{1, 0}}},
      {"distinct before ties", {{1, 0}, {1, 0}, {2, 0}, {2, 0}, {3, 0}}, 1, true, {{1, 0}}},
      {"distinct, NULLs are one value", {{NUL, NUL}, {1, 1}, {NUL, NUL}}, 0, true, {{1, 1}, {NUL, NUL}}},
  };
  for (const Case &c : cases) {
    // WITH TIES compares on the first key only.
    RowsScan *in = rows_scan(c.in, 2);
    OrderBy *o = order(in, 1, c.ties, c.distinct);
    if (!c.distinct) o->keys->next = nullptr;
    EXPECT_EQ(drain(o), c.want) << c.id;
  }
}

// Duplicates are decided by the comparator: 1.5 and 1.50 are one value
// even though their images differ (a byte test let them interleave).
TEST_F(OrderByTest, Distinct_EqualValuesWithDifferentBytes) {
  auto dec = [](const char *t) {
    Decimal d{};
    EXPECT_EQ(str2numeric(t, (int)strlen(t), &d, DEC_UNCONSTRAINED), DEC_OK);
    return std::string((const char *)&d, sizeof d);
  };
  RowsScan *in = rows_scan({}, 1);
  in->raw = {{dec("1.5")}, {dec("2")}, {dec("1.50")}, {dec("1.5")}, {dec("2.00")}, {dec("1.500")}};
  OrderBy *o = order(in, 1, 0, true, false, TID_NUM);
  char *f = frame();
  o->init(f);
  ASSERT_TRUE(o->begin(f));
  int n = 0;
  while (o->next(f)) ++n;
  EXPECT_EQ(n, 2);
  o->stop(f);
  o->clean(f);
}

TEST_F(OrderByTest, Rescan_WithoutStopKeepsRows_StopRerunsChild) {
  RowsScan *in = rows_scan({{2, 0}, {1, 0}, {2, 0}}, 2);
  OrderBy *o = order(in, 1, 0, true);
  char *f = frame();
  o->init(f);
  std::vector<IntRow> want = {{1, 0}, {2, 0}};
  EXPECT_EQ(pass(o, f), want);
  EXPECT_EQ(pass(o, f), want);  // distinct rescan: the first row is not hidden
  EXPECT_EQ(in->begins, 1);
  o->stop(f);
  EXPECT_EQ(pass(o, f), want);
  EXPECT_EQ(in->begins, 2);
  o->stop(f);
  o->clean(f);
}

TEST_F(OrderByTest, LabelRewindAndMarks_InMemoryAndSpilled) {
  for (int mb : {64, 1}) {
    set_work_mem(mb);
    // Rows {key, 300-byte payload}: 1 MB of work memory spills.
    RowsScan *src = rows_scan({}, 2);
    for (int32_t i = 0; i < 6000; ++i) {
      int32_t k = (i * 37) % 6000;
      src->raw.push_back({std::string((const char *)&k, 4), std::string(300, 'r')});
    }
    OrderBy *o = order(src, 1, 0, false, true);
    o->keys->next = nullptr;
    char *f = frame();
    o->init(f);
    ASSERT_TRUE(o->begin(f));
    EXPECT_EQ(sort_spilled(o->st(f)->sort), mb == 1);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(o->next(f));
    o->label(f);
    o->mark(f);
    EXPECT_TRUE(o->marked(f));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(o->next(f));
    EXPECT_FALSE(o->marked(f));
    o->rewind(f);
    EXPECT_TRUE(o->marked(f));
    ASSERT_TRUE(o->next(f));
    EXPECT_EQ(var_get<int32_t>(&scan_cells(o, f)[0]), 100);
    o->pause(f);
    ASSERT_TRUE(o->next(f));
    EXPECT_EQ(var_get<int32_t>(&scan_cells(o, f)[0]), 101);
    o->stop(f);
    o->clean(f);
  }
}

TEST_F(OrderByTest, KilledTransaction_StopsWithError1) {
  RowsScan *in = rows_scan({{1, 0}, {2, 0}}, 2);
  OrderBy *o = order(in, 1);
  char *f = frame();
  o->init(f);
  ASSERT_TRUE(o->begin(f));
  sto_thd(curr_thd)->cancel_code = 101;
  EXPECT_EQ(ZM_ERR(o->next(f)), ERR_ABORT);
  EXPECT_FALSE(o->st(f)->sorted);
  o->clean(f);
}

}  // namespace

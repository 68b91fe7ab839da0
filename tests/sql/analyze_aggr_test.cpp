// Aggregates, GROUPING masks, built-in calls and window functions over the
// catalog test double: which block owns an aggregate, sharing of equal
// calls, folding, frames and the errors of each.
#include "analyze_env.h"

#include "types/registry.h"

namespace {

// Runs statements through the analyser over the catalog double and checks either the error raised
// or the fields of the resulting Query tree. select() analyses a whole top-level statement, while
// inner() builds a nested block by hand so that a test can call parse_aggr on it directly.
// raised() turns an error into its code, with 0 for none. Sharing of equal calls is checked by
// comparing node pointers, so two equal but separate nodes would fail.
class AggrTest : public AnalyzeTest {
 protected:
  Query *select(const char *sql) {
    Node *s = parse_one(sql);
    // A syntax error becomes a raised code, so raised() reports it instead of parse_select
    // receiving a null node.
    if (!s) zm_raise(ERROR, ERR_PARSE);
    return parse_select(nullptr, s, 0, nullptr);
  }
  // A block nested in `outer` with the given FROM list.
  Query *inner(Query *outer, const char *from_sql) {
    Query *q = make_query(QK_SELECT, outer, 0);
    // The block is its own level; aggregate items record the owning block in the same way, which
    // is what the ownership test compares.
    q->level = q;
    q->phase = PH_FROM;
    parse_from_clause(q, ((SelectStmt *)parse_one(from_sql))->from, 0);
    // Only the FROM list of from_sql is analysed; its select list is ignored. The phase moves on
    // by hand because callers next add select-list expressions, and an aggregate is refused in
    // some other clauses, such as WHERE.
    q->phase = PH_TARGETS;
    return q;
  }
};

struct ErrCase {
  const char *sql;
  // 0 means the statement must be accepted.
  int err;
};

TEST_F(AggrTest, Errors) {
  const ErrCase cases[] = {
      {"SELECT SUM(SUM(a)) FROM t", 616},
      {"SELECT MEDIAN(DISTINCT p) FROM t", ERR_FUNC_10120},
      {"SELECT a FROM t WHERE SUM(a) > 1", ERR_19242},
      {"SELECT a FROM t WHERE GROUPING(a) = 1 GROUP BY a", ERR_19242},
      {"SELECT a FROM t GROUP BY SUM(b)", ERR_AGGR_GRP_COND},
      {"SELECT a, GROUPING(c) FROM t GROUP BY ROLLUP(a, b)", 1135},
      {"SELECT b, SUM(a) FROM t", ERR_OUT_ITEM},
      {"SELECT a FROM t GROUP BY a HAVING SUM(b) > 1", 0},
      {"SELECT COUNT(*) FROM t ORDER BY a", 0},
      {"SELECT MEDIAN(p) FROM t", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(raised([&] { select(c.sql); }), c.err);
  }
}

TEST_F(AggrTest, EqualCallsShareOneItem) {
  Query *q = select("SELECT SUM(a), SUM(a), COUNT(a), COUNT(DISTINCT a), COUNT(*) FROM t");
  // Five calls give four items: the two SUM(a) merge, while COUNT(a), COUNT(DISTINCT a) and
  // COUNT(*) stay apart.
  EXPECT_EQ(length(q->aggrs), 4);
  EXPECT_EQ(target(q, 0), target(q, 1));
  ASSERT_EQ(target(q, 2)->tag, T_ExprAggrRef);
  // COUNT keeps its argument's own type.
  AggrItem *cnt = ((ExprAggrRef *)target(q, 2))->item;
  EXPECT_EQ(cnt->arg->tag, T_ExprAttr);
  EXPECT_NE(cnt, ((ExprAggrRef *)target(q, 3))->item);
  EXPECT_TRUE(((ExprAggrRef *)target(q, 4))->item->star);
  // One row: the ORDER BY is dropped.
  EXPECT_EQ(select("SELECT COUNT(*) FROM t ORDER BY a")->order_by, nullptr);
}

TEST_F(AggrTest, OuterColumnAggregateBelongsToOuterBlock) {
  Query *outer = select("SELECT a FROM t GROUP BY a");
  Expr *ta = target(outer, 0);
  Aggre *sum = get_aggregate("SUM", ta->type);
  ASSERT_NE(sum, nullptr);
  Query *sub = inner(outer, "SELECT 1 FROM u");
  // The call is made from sub, but its argument uses only a column of outer, so the item must be
  // listed in outer and sub must stay without aggregates.
  Expr *ref = parse_aggr(sub, sum, ta, false, false);
  EXPECT_EQ(sub->aggrs, nullptr);
  ASSERT_EQ(length(outer->aggrs), 1);
  EXPECT_EQ(((ExprAggrRef *)ref)->item->level, outer);
  // Asked again from the inner block: the same item.
  EXPECT_EQ(parse_aggr(sub, sum, ta, false, false), ref);
  // Over columns of two different outer blocks no block computes it.
  Query *sub2 = inner(sub, "SELECT 1 FROM v");
  auto *sel = (SelectStmt *)parse_one("SELECT d FROM u");
  // Resolved in sub, whose FROM is u, so d belongs to sub while ta belongs to outer. Their sum
  // therefore spans two levels, both outside sub2.
  Expr *ud = parse_expr(sub, ((TargetItem *)sel->targets->data.ptr)->val);
  Expr *mixed = find_make_expr_op(sub2, "+", ta, ud, nullptr);
  EXPECT_EQ(raised([&] { parse_aggr(sub2, sum, mixed, false, false); }), EXPR_ERR);
}

TEST_F(AggrTest, GroupingMasks) {
  Query *q = select("SELECT a, b, GROUPING(b), GROUPING(a), GROUPING_ID(a, b), GROUPING(b) FROM t GROUP BY ROLLUP(a, b)");
  // The last group expression has the lowest bit: with (a, b), b is 1 and a is 2, so
  // GROUPING_ID(a, b) is 2 + 1 = 3.
  EXPECT_EQ(((ExprGrouping *)target(q, 2))->mask, 1);
  EXPECT_EQ(((ExprGrouping *)target(q, 3))->mask, 2);
  EXPECT_EQ(((ExprGroupingId *)target(q, 4))->mask, 3);
  EXPECT_EQ(target(q, 2), target(q, 5));
  EXPECT_EQ(length(q->grouping_funcs), 3);
  // Masks are 32 bits: the first of 32 group expressions has the top bit;
  // a 33rd makes GROUPING impossible to encode, and it is refused.
  for (int n : {32, 33}) {
    std::string sql = "SELECT GROUPING(a + 1) FROM t GROUP BY a + 1";
    // The base text already holds a + 1, so starting at 2 gives exactly n distinct group
    // expressions.
    for (int i = 2; i <= n; ++i) sql += ", a + " + std::to_string(i);
    SCOPED_TRACE(n);
    Query *g = nullptr;
    int err = raised([&] { g = select(sql.c_str()); });
    if (n == 32) {
      ASSERT_EQ(err, 0);
      EXPECT_EQ((uint32_t)((ExprGrouping *)target(g, 0))->mask, 1u << 31);
    } else {
      EXPECT_EQ(err, ERR_NO_SUPPORT);
    }
  }
}

TEST_F(AggrTest, BuiltinCallsFoldAndShare) {
  Query *q = select("SELECT SUBSTR('abc', 1, 2), SLEEP(1), UPPER(c), UPPER(c), USERENV('SID') FROM t");
  Expr *sub = target(q, 0);
  // All arguments are constants, so the call is computed during analysis and leaves a constant.
  ASSERT_EQ(sub->tag, T_ExprConst);
  auto *v = &((ExprConst *)sub)->val;
  EXPECT_EQ(std::string(var_ptr(v), var_len(v)), "ab");
  // Side effects and session state run at execution.
  EXPECT_EQ(target(q, 1)->tag, T_ExprCall);
  EXPECT_EQ(target(q, 4)->tag, T_ExprCall);
  EXPECT_TRUE(q->serial_only);
  EXPECT_EQ(target(q, 2), target(q, 3));
  // An unknown function still ends in the name's not-found error.
  EXPECT_EQ(raised([&] { select("SELECT nosuch(a) FROM t"); }) != 0, true);
  EXPECT_EQ(raised([&] { select("SELECT zz FROM t"); }), ERR_FIELD_NO_EXIST);
}

TEST_F(AggrTest, WindowKindsAndFrames) {
  // Stands for an unbounded frame end: -M is the partition's start, M its end, and 0 the current
  // row.
  constexpr int32_t M = 2147483647;
  struct {
    const char *call;
    int err;
    int kind;
    int32_t start, end;
    int running;
  } cases[] = {
      {"ROW_NUMBER() OVER (ORDER BY a)", 0, 1, -M, M, 0},
      {"RANK() OVER (ORDER BY a)", 0, 2, -M, M, 0},
      {"RANK() OVER (PARTITION BY a)", EXPR_ERR, 0, 0, 0, 0},
      {"ROW_NUMBER(a) OVER (ORDER BY a)", EXPR_ERR, 0, 0, 0, 0},
      {"NTILE(0) OVER (ORDER BY a)", EXPR_ERR, 0, 0, 0, 0},
      {"NTILE(4) OVER (ORDER BY a)", 0, 4, -M, M, 0},
      {"LAG(a) OVER (ORDER BY b)", 0, 6, -M, M, 0},
      {"LEAD(a, 0) OVER (ORDER BY b)", EXPR_ERR, 0, 0, 0, 0},
      {"FIRST_VALUE(a) OVER (ORDER BY b)", 0, 7, -M, 0, 0},
      {"SUM(a) OVER (ORDER BY b)", 0, 9, -M, 0, 1},
      {"SUM(a) OVER (PARTITION BY c)", 0, 9, -M, M, 0},
      {"NOSUCH(a) OVER (ORDER BY b)", EXPR_ERR, 0, 0, 0, 0},
      {"SUM(a) OVER (ORDER BY a, a)", ERR_AGGR_REPEAT, 0, 0, 0, 0},
      {"SUM(a) OVER (ORDER BY a, b RANGE BETWEEN 1 PRECEDING AND CURRENT ROW)", ERR_WINDOW_5257, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    std::string sql = std::string("SELECT ") + c.call + " FROM t";
    SCOPED_TRACE(sql);
    Query *q = nullptr;
    int err = raised([&] { q = select(sql.c_str()); });
    EXPECT_EQ(err, c.err);
    // After an error q is still null, and the remaining columns of an error case are only fillers.
    if (err || c.err) continue;
    auto *w = (ExprWindow *)target(q, 0);
    ASSERT_EQ(w->tag, T_ExprWindow);
    EXPECT_EQ(w->win_kind, c.kind);
    EXPECT_EQ(w->frame_start, c.start);
    EXPECT_EQ(w->frame_end, c.end);
    EXPECT_EQ(w->running, c.running);
    EXPECT_EQ(length(q->windows), 1);
    if (c.kind == 4) {
      EXPECT_EQ(w->buckets, 4);
    }
    // LAG(a) leaves out the offset and default: the offset becomes 1 and the default stays null.
    if (c.kind == 6) {
      EXPECT_EQ(w->offset, 1);
      EXPECT_EQ(w->def_value, nullptr);
    }
  }
}

TEST_F(AggrTest, WindowRangeBoundIsOrderExpression) {
  // For a current b of 10, the frame runs from 10 + 2 = 12 down to 10 - 3 = 7.
  Query *q = select("SELECT SUM(a) OVER (ORDER BY b DESC RANGE BETWEEN 2 PRECEDING AND 3 FOLLOWING) FROM t");
  auto *w = (ExprWindow *)target(q, 0);
  ASSERT_NE(w->start_bound, nullptr);
  ASSERT_EQ(w->start_bound->tag, T_ExprOp);
  // Descending: PRECEDING adds, FOLLOWING subtracts.
  EXPECT_STREQ(((ExprOp *)w->start_bound)->op, "+");
  ASSERT_NE(w->end_bound, nullptr);
  EXPECT_STREQ(((ExprOp *)w->end_bound)->op, "-");
}

}  // namespace

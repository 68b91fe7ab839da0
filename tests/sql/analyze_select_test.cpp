// SELECT analysis over the catalog test double: targets and `*`, naming,
// ORDER BY / GROUP BY positions and checks, grouping sets, FOR UPDATE,
// LIMIT/OFFSET, hints, hidden ROWID targets and the clause errors.
#include "analyze_env.h"

namespace {

class SelectTest : public AnalyzeTest {
 protected:
  void SetUp() override {
    AnalyzeTest::SetUp();
    if (!fake_catalog()->tables.count("DUAL"))
      fake_catalog()->tables["DUAL"] = FakeCatalog::make("DUAL", 1, {col("DUMMY", SysTypeI4, -1)});
  }
  Query *select(const char *sql, int8_t mode = 0) {
    Node *s = parse_one(sql);
    if (!s) zm_raise(ERROR, ERR_PARSE);
    return parse_select(nullptr, s, mode, nullptr);
  }
  static const char *col_of(Expr *e) {
    if (e->tag != T_ExprAttr) return "?";
    auto *a = (ExprAttr *)e;
    return a->col_no < 0 ? "ROWID" : a->rel->cols[a->col_no]->name;
  }
  std::string cols(Query *q) {
    std::string s;
    for (List *c = q->targets; c; c = c->next) s += std::string(s.empty() ? "" : ",") + col_of((Expr *)c->data.ptr);
    return s;
  }
};

struct SelectErrCase {
  const char *sql;
  int err;
};

TEST_F(SelectTest, ClauseErrors) {
  const SelectErrCase cases[] = {
      {"SELECT a, b FROM t ORDER BY 3", 952},
      {"SELECT a, b FROM t ORDER BY 0", 952},
      {"SELECT a FROM t GROUP BY 0", 953},
      {"SELECT a FROM t GROUP BY 2", 953},
      {"SELECT a FROM t WHERE a", ERR_MUST_BOOL},
      {"SELECT a FROM t GROUP BY a, a", ERR_GRP_REPEAT},
      {"SELECT a FROM t GROUP BY ROLLUP(a, a)", ERR_GRP_REPEAT},
      {"SELECT b FROM t GROUP BY a", ERR_OUT_ITEM},
      {"SELECT a FROM t GROUP BY a HAVING b > 1", ERR_HAV_EXPR_CHECK},
      {"SELECT a FROM t GROUP BY a ORDER BY b", ERR_ORDER_ITEM_CHECK},
      {"SELECT DISTINCT a FROM t ORDER BY b", 1070},
      {"SELECT a FROM t ORDER BY a, 1", ERR_AGGR_REPEAT},
      {"SELECT x.* FROM t", 652},
      {"SELECT nosuch.t.* FROM t", SCHEMA_NOT_EXIST},
      {"SELECT db.sysdba.u.* FROM t", 652},
      {"SELECT new.a FROM t", 653},
      {"SELECT old.* FROM t", 653},
      {"SELECT a FROM t FOR UPDATE OF zz", 648},
      {"SELECT a FROM t FOR UPDATE OF nosuch.t.a", SCHEMA_NOT_EXIST},
      {"SELECT s.x FROM (SELECT a x FROM t) s FOR UPDATE OF s.x", 664},
      {"SELECT zz FROM t", ERR_FIELD_NO_EXIST},
      // Fine: the same clauses in their legal forms.
      {"SELECT a FROM t GROUP BY a HAVING a > 1 ORDER BY a", 0},
      {"SELECT DISTINCT a FROM t ORDER BY a", 0},
      {"SELECT a, b FROM t GROUP BY 1, 2", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(raised([&] { select(c.sql); }), c.err);
  }
}

TEST_F(SelectTest, StarSkipsListedColumns) {
  struct {
    const char *sql;
    const char *cols;
  } cases[] = {
      {"SELECT a, * FROM t", "A,B,C,P"},
      {"SELECT c, * FROM t, v", "C,A,B,P,S,K"},
      {"SELECT * FROM v", "S,K"},
      {"SELECT u.*, t.a FROM t, u", "A,D,E,Q,A"},
      {"SELECT x.* FROM t x JOIN v ON x.a = v.k", "A,B,C,P"},
      // The schema may be written; a table is found by its alias, or its
      // name when it has none.
      {"SELECT sysdba.u.* FROM t, u", "A,D,E,Q"},
      {"SELECT x.* FROM t x", "A,B,C,P"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(cols(select(c.sql)), c.cols);
  }
  EXPECT_EQ(raised([&] { select("SELECT t.* FROM t x"); }), 652);
  // The member of a join is found through the join: t.* names the join's
  // own columns, never v's.
  Query *q = select("SELECT v.* FROM t JOIN v ON t.a = v.k");
  ASSERT_EQ(length(q->targets), 2);
  for (List *c = q->targets; c; c = c->next) EXPECT_EQ(((ExprAttr *)c->data.ptr)->rel->tag, T_RSubJoin);
}

TEST_F(SelectTest, AliasOnSharedReference) {
  Query *q = select("SELECT a AS x, a FROM t");
  Expr *t0 = target(q, 0), *t1 = target(q, 1);
  EXPECT_STREQ(t0->name, "X");
  EXPECT_NE(t0, t1);
  EXPECT_EQ(t1->name, nullptr);
  // The shared column reference of the block is the named one.
  EXPECT_TRUE(member(t0, q->attrs));
}

TEST_F(SelectTest, OrderByPositionsAndNulls) {
  struct {
    const char *order;
    int target;   // target the sort item uses, -1 not a target
    int dir;
    int nulls_first;
  } cases[] = {
      {"2", 1, 1, 0},
      {"b DESC", 1, -1, 1},
      {"a", 0, 1, 0},
      {"a DESC NULLS LAST", 0, -1, 0},
      {"a NULLS FIRST", 0, 1, 1},
      {"c", -1, 1, 0},
  };
  for (const auto &c : cases) {
    std::string sql = std::string("SELECT a, b FROM t ORDER BY ") + c.order;
    SCOPED_TRACE(sql);
    Query *q = select(sql.c_str());
    ASSERT_EQ(length(q->order_by), 1);
    auto *sc = (SortClause *)q->order_by->data.ptr;
    if (c.target >= 0) {
      EXPECT_EQ(sc->expr, target(q, c.target));
    }
    EXPECT_EQ(sc->dir, c.dir);
    EXPECT_EQ(sc->nulls_first, c.nulls_first);
  }
}

TEST_F(SelectTest, GroupingSetsKeepTheirShape) {
  Query *q = select("SELECT a, b FROM t GROUP BY ROLLUP(a, b)");
  ASSERT_EQ(length(q->group_exprs), 2);
  EXPECT_EQ(nth(0, q->group_exprs), target(q, 0));
  ASSERT_EQ(length(q->grouping), 1);
  auto *gs = (GroupingSet *)q->grouping->data.ptr;
  ASSERT_EQ(gs->tag, T_GroupingSet);
  ASSERT_EQ(length(gs->items), 2);
  EXPECT_EQ(((GroupItem *)nth(1, gs->items))->idx, 1);
  // A plain GROUP BY needs no grouping clause.
  q = select("SELECT a, b FROM t GROUP BY b, a");
  EXPECT_EQ(q->grouping, nullptr);
  EXPECT_EQ(nth(0, q->group_exprs), target(q, 1));
}

// In GROUPING SETS every item is a set: a repeated one is a repeated set,
// which the planner drops, not a repeated key.
TEST_F(SelectTest, RepeatedGroupingSetIsNoRepeatedKey) {
  Query *q = select("SELECT a FROM t GROUP BY GROUPING SETS ((a), (a))");
  ASSERT_EQ(length(q->group_exprs), 1);
  ASSERT_EQ(length(q->grouping), 1);
  auto *gs = (GroupingSet *)q->grouping->data.ptr;
  ASSERT_EQ(length(gs->items), 2);
  for (List *c = gs->items; c; c = c->next) EXPECT_EQ(((GroupItem *)c->data.ptr)->idx, 0);
  EXPECT_EQ(raised([&] { select("SELECT a FROM t GROUP BY GROUPING SETS ((a, a))"); }), ERR_GRP_REPEAT);
}

// No syntax sets the top-N byte; a caller that does asks for a sort keeping
// only the LIMIT rows, which needs ORDER BY and LIMIT (not error 1126, a
// table gone).
TEST_F(SelectTest, TopNNeedsOrderByAndLimit) {
  struct Case {
    const char *sql;
    int err;
  } cases[] = {
      {"SELECT a FROM t ORDER BY a LIMIT 3", 0},
      {"SELECT a FROM t LIMIT 3", ERR_TOPN_NEEDS_ORDER_LIMIT},
      {"SELECT a FROM t ORDER BY a", ERR_TOPN_NEEDS_ORDER_LIMIT},
      {"SELECT a FROM t UNION SELECT a FROM u ORDER BY 1 LIMIT 2", 0},
      {"SELECT a FROM t UNION SELECT a FROM u LIMIT 2", ERR_TOPN_NEEDS_ORDER_LIMIT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    auto *s = (SelectStmt *)parse_one(c.sql);
    ASSERT_NE(s, nullptr);
    s->top_n = 1;
    Query *q = nullptr;
    EXPECT_EQ(raised([&] { q = s->set_op ? parse_setop(nullptr, (Node *)s, 0, nullptr)
                                         : parse_select(nullptr, (Node *)s, 0, nullptr); }),
              c.err);
    if (!c.err) {
      EXPECT_EQ(q->top_n, 1);
    }
  }
  EXPECT_EQ(select("SELECT a FROM t ORDER BY a LIMIT 3")->top_n, 0);
}

TEST_F(SelectTest, LimitOffsetAndDual) {
  Query *q = select("SELECT a FROM t LIMIT 5 OFFSET 2");
  EXPECT_EQ(q->limit, 5);
  EXPECT_EQ(q->offset, 2);
  q = select("SELECT a FROM t");
  EXPECT_EQ(q->limit, -1);
  EXPECT_EQ(q->offset, 0);
  q = select("SELECT 1");
  ASSERT_EQ(length(q->from), 1);
  EXPECT_STREQ(((Relation *)q->from->data.ptr)->name, "DUAL");
  EXPECT_EQ(length(q->targets), 1);
  EXPECT_TRUE(q->read_only);
  EXPECT_FALSE(select("SELECT a FROM t FOR UPDATE")->read_only);
}

// CREATE TABLE ... (names) AS SELECT: the listed names become the target
// names (they were read from the wrong node, so the new columns had none),
// also through a set operation; a count that differs is refused.
TEST_F(SelectTest, CreateAsNamesTheTargets) {
  Query *q = select("CREATE TABLE n (x, y) AS SELECT a, b FROM t");
  EXPECT_STREQ(q->into_table, "N");
  EXPECT_STREQ(target(q, 0)->name, "X");
  EXPECT_STREQ(target(q, 1)->name, "Y");
  EXPECT_EQ(q->into_opt, 0);
  q = parse_setop(nullptr, parse_one("CREATE TEMP TABLE IF NOT EXISTS n (z) AS SELECT a FROM t UNION SELECT b FROM t"),
                  0, nullptr);
  EXPECT_STREQ(col_of(target(q, 0)), "Z");
  EXPECT_EQ(q->into_opt, 1 | INTO_IF_NOT_EXISTS);
  EXPECT_EQ(raised([&] { select("CREATE TABLE n (x) AS SELECT a, b FROM t"); }), ERR_CRE_AS_COL_NUM);
}

TEST_F(SelectTest, ForUpdateMarksColumnAndTable) {
  Query *q = select("SELECT b, d FROM t, u FOR UPDATE OF t.b");
  auto *a = (ExprAttr *)target(q, 0);
  EXPECT_TRUE(a->for_update);
  EXPECT_TRUE(a->rel->is_target);
  EXPECT_FALSE(((ExprAttr *)target(q, 1))->rel->is_target);
  q = select("SELECT b, d FROM t, u FOR UPDATE");
  for (List *c = q->from; c; c = c->next) EXPECT_TRUE(((Relation *)c->data.ptr)->is_target);
}

TEST_F(SelectTest, BadHintIsIgnored) {
  Query *q = select("SELECT /*+ ((( not a hint */ a FROM t");
  EXPECT_EQ(q->hints, nullptr);
  EXPECT_EQ(length(q->targets), 1);
}

TEST_F(SelectTest, HiddenRowidTargets) {
  AnDoor saved = g_an_door;
  g_an_door.return_rowid = [](DBC *) { return 1; };
  int dummy;
  curr_thd->dbc = (DBC *)&dummy;
  Query *top = nullptr, *sub = nullptr;
  int err = raised([&] {
    top = select("SELECT a FROM t");
    sub = select("SELECT x FROM (SELECT a x FROM t) s");
  });
  // Aggregates, DISTINCT and grouping give rows no single ROWID.
  Query *dist = nullptr;
  raised([&] { dist = select("SELECT DISTINCT a FROM t"); });
  curr_thd->dbc = nullptr;
  g_an_door = saved;
  ASSERT_EQ(err, 0);
  ASSERT_EQ(length(top->targets), 2);
  EXPECT_STREQ(col_of(target(top, 1)), "ROWID");
  EXPECT_TRUE(target(top, 1)->flags & EXPR_SYS_TARGET);
  // Inside a sub-query the reference is made but is no target.
  EXPECT_EQ(length(sub->targets), 1);
  Query *inner = ((RSubQry *)sub->from->data.ptr)->query;
  EXPECT_EQ(length(inner->targets), 1);
  bool has_rowid = false;
  for (List *c = inner->attrs; c; c = c->next) has_rowid |= ((ExprAttr *)c->data.ptr)->col_no == -1;
  EXPECT_TRUE(has_rowid);
  ASSERT_NE(dist, nullptr);
  EXPECT_EQ(length(dist->targets), 1);
}

}  // namespace

// Set operations over the catalog test double: the tree, common types cast
// into the branches, CORRESPONDING reorder and cut, and the errors.
#include "analyze_env.h"

namespace {

class SetOpTest : public AnalyzeTest {
 protected:
  Query *query(const char *sql, int8_t mode = 0) {
    Node *s = parse_one(sql);
    if (!s) zm_raise(ERROR, ERR_PARSE);
    return parse_setop(nullptr, s, mode, nullptr);
  }
  static Query *leaf(Relation *r, bool left) {
    auto *s = (RSetOp *)r;
    return ((RSubQry *)(left ? s->left : s->right))->query;
  }
};

struct SetopErrCase {
  const char *sql;
  int err;
};

TEST_F(SetOpTest, Errors) {
  const SetopErrCase cases[] = {
      {"SELECT a, b FROM t UNION SELECT a FROM u", 123},
      {"SELECT a FROM t INTERSECT SELECT a, d FROM u", 123},
      {"SELECT a FROM t UNION SELECT X'0A' FROM u", 649},
      {"SELECT a FROM t UNION CORRESPONDING SELECT d FROM u", 967},
      {"SELECT a FROM t UNION CORRESPONDING BY (zz) SELECT a FROM u", 968},
      {"SELECT a FROM t UNION SELECT a FROM u ORDER BY 2", 952},
      {"SELECT a FROM t UNION SELECT a FROM u LIMIT 2", 0},
      {"SELECT a FROM t UNION ALL SELECT d FROM u", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(raised([&] { query(c.sql); }), c.err);
  }
}

TEST_F(SetOpTest, CommonTypeCastIntoBranches) {
  Query *q = query("SELECT s FROM v UNION SELECT a FROM t");
  ASSERT_EQ(length(q->from), 1);
  auto *tree = (RSetOp *)q->from->data.ptr;
  ASSERT_EQ(tree->tag, T_RSetOp);
  EXPECT_EQ(q->setop, (Relation *)tree);
  ASSERT_EQ(tree->col_num, 1);
  EXPECT_EQ(tree->cols[0]->type->type_id, TID_I4);
  // The SMALLINT branch's target is cast; the INTEGER one is left alone.
  EXPECT_EQ(((Expr *)leaf(tree, true)->targets->data.ptr)->tag, T_ExprCast);
  EXPECT_EQ(((Expr *)leaf(tree, false)->targets->data.ptr)->tag, T_ExprAttr);
  auto *t0 = (ExprAttr *)q->targets->data.ptr;
  EXPECT_EQ(t0->rel, (Relation *)tree);
  EXPECT_EQ(t0->level, q);
  EXPECT_EQ(leaf(tree, true)->outer, q);
}

TEST_F(SetOpTest, CorrespondingReordersAndCuts) {
  // Pairs by name in the left's order: a, b. The right side is reordered
  // (b, a -> a, b) and its extra column dropped.
  Query *q = query("SELECT a, b, c FROM t UNION CORRESPONDING SELECT b, a FROM t");
  auto *tree = (RSetOp *)q->from->data.ptr;
  ASSERT_EQ(tree->col_num, 2);
  EXPECT_STREQ(tree->cols[0]->name, "A");
  EXPECT_STREQ(tree->cols[1]->name, "B");
  Query *l = leaf(tree, true), *r = leaf(tree, false);
  EXPECT_EQ(length(l->targets), 2);
  EXPECT_EQ(length(r->targets), 2);
  EXPECT_EQ(((ExprAttr *)r->targets->data.ptr)->col_no, 0);
  EXPECT_EQ(length(q->targets), 2);
  q = query("SELECT a, b, c FROM t UNION CORRESPONDING BY (c) SELECT c, a FROM t");
  tree = (RSetOp *)q->from->data.ptr;
  ASSERT_EQ(tree->col_num, 1);
  EXPECT_EQ(((ExprAttr *)leaf(tree, true)->targets->data.ptr)->col_no, 2);
}

}  // namespace

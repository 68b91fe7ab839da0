// Query analysis: constants and casts, operators, the dispatcher's folding
// and sharing, names, joins and the outer-join marker, over the catalog
// test double of analyze_env.h.
#include "analyze_env.h"

#include "base/setup.h"
#include "types/time_type.h"

namespace {

struct ConstCase {
  const char *sql;   // SELECT <expr> FROM t
  int tid;
  int32_t prec;      // -99: not checked
  int err;
};

TEST_F(AnalyzeTest, Constants_TypesAndPrecision) {
  const ConstCase cases[] = {
      {"SELECT 127 FROM t", TID_I1, -99, 0},
      {"SELECT 128 FROM t", TID_I2, -99, 0},
      {"SELECT 40000 FROM t", TID_I4, -99, 0},
      {"SELECT -5 FROM t", TID_I4, -99, 0},
      {"SELECT 123.45 FROM t", TID_NUM, 6 << 16 | 2, 0},
      {"SELECT 'abc' FROM t", TID_CHAR, 5, 0},
      {"SELECT X'0A0B' FROM t", TID_BIN, -99, 0},
      {"SELECT X'ABC' FROM t", 0, 0, CONST_ERR},
      {"SELECT CAST(NULL AS INTEGER) FROM t", TID_I4, -99, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Query *q = nullptr;
    int err = raised([&] { q = analyse(c.sql); });
    EXPECT_EQ(err, c.err);
    if (c.err || err) continue;
    Expr *e = target(q, 0);
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_EQ(e->type->type_id, c.tid);
    if (c.prec != -99) {
      EXPECT_EQ(e->prec, c.prec);
    }
  }
}

// A non-hex character inside X'..' is refused, not decoded as zero bits.
TEST_F(AnalyzeTest, Constants_HexWithNonHexDigit) {
  auto *lit = make_node<ConstExpr>();
  lit->val.tag = T_BitString;
  lit->val.val.str = (char *)"0G";
  EXPECT_EQ(raised([&] { parse_const(nullptr, (Node *)lit); }), CONST_ERR);
  lit->val.val.str = (char *)"0a";
  Expr *e = parse_const(nullptr, (Node *)lit);
  EXPECT_EQ((uint8_t)var_ptr(&((ExprConst *)e)->val)[0], 0x0A);
  // Typed literals: BOOLEAN 'yes' is FALSE; DOUBLE X'..' needs 16 digits.
  lit->type_name = (char *)"DOUBLE";
  EXPECT_EQ(raised([&] { parse_const(nullptr, (Node *)lit); }), CONST_ERR);
  lit->val.tag = T_String;
  lit->val.val.str = (char *)"yes";
  lit->type_name = (char *)"BOOLEAN";
  e = parse_const(nullptr, (Node *)lit);
  EXPECT_EQ(e->type->type_id, TID_BOOL);
  EXPECT_EQ(var_ptr(&((ExprConst *)e)->val)[0], 0);
  lit->val.val.str = (char *)"true";
  EXPECT_EQ(var_ptr(&((ExprConst *)parse_const(nullptr, (Node *)lit))->val)[0], 1);
}

TEST_F(AnalyzeTest, Constants_Values) {
  Query *q = analyse("SELECT 0 - 5, 1, 2, X'0A0B' FROM t");
  auto *neg = (ExprConst *)target(q, 0);
  EXPECT_EQ(var_get<int8_t>(&neg->val), -5);
  // TIME with a zone is TIME WITH TIME ZONE: UTC milliseconds, offset.
  auto *lit = make_node<ConstExpr>();
  lit->val.tag = T_String;
  lit->val.val.str = (char *)"10:00:00+08:00";
  lit->type_name = (char *)"TIME";
  auto *tz = (ExprConst *)parse_const(nullptr, (Node *)lit);
  ASSERT_EQ(tz->type->type_id, TID_TIMEZ);
  EXPECT_EQ(var_get<int32_t>(&tz->val), 7200000);
  int16_t off;
  memcpy(&off, var_ptr(&tz->val) + 4, 2);
  EXPECT_EQ(off, 480);
  auto *bin = (ExprConst *)target(q, 3);
  EXPECT_EQ(var_len(&bin->val), 2u);
  EXPECT_EQ((uint8_t)var_ptr(&bin->val)[1], 0x0B);
}

// Folded unary minus never wraps round.
TEST_F(AnalyzeTest, Constants_FoldedMinusAtTheMinimum) {
  EXPECT_EQ(raised([&] { analyse("SELECT - CAST(-32768 AS SMALLINT) FROM t"); }), ERR_DATA_LEN);
  EXPECT_EQ(raised([&] { analyse("SELECT - CAST(-2147483648 AS BIGINT) FROM t"); }), 0);
  Query *q = analyse("SELECT - CAST(-128 AS TINYINT) FROM t");
  auto *c = (ExprConst *)target(q, 0);
  EXPECT_EQ(c->type->type_id, TID_I2);
  EXPECT_EQ(var_get<int16_t>(&c->val), 128);
}

// Two constants under LIKE fold to the truth value, with the ESCAPE text
// in the cell after the operands (a null cell when there is none).
TEST_F(AnalyzeTest, Operators_LikeOfConstantsFolds) {
  struct Case {
    const char *sql;
    int truth;
  } cases[] = {
      {"SELECT a FROM t WHERE 'abc' LIKE 'a%'", 1},
      {"SELECT a FROM t WHERE 'abc' LIKE 'b%'", 0},
      {"SELECT a FROM t WHERE 'abc' NOT LIKE 'a_c'", 0},
      {"SELECT a FROM t WHERE 'a_c' LIKE 'a!_c' ESCAPE '!'", 1},
      {"SELECT a FROM t WHERE 'abc' LIKE 'a!_c' ESCAPE '!'", 0},
      {"SELECT a FROM t WHERE 'a%c' LIKE 'a\\%c' ESCAPE '\\'", 1},
      {"SELECT a FROM t WHERE 'abc' NOT LIKE 'a!%c' ESCAPE '!'", 1},
  };
  for (const Case &c : cases) {
    Query *q = analyse(c.sql);
    ASSERT_EQ(q->where->tag, T_ExprConst) << c.sql;
    auto *k = (ExprConst *)q->where;
    ASSERT_FALSE(var_is_null(&k->val)) << c.sql;
    EXPECT_EQ(var_ptr(&k->val)[0], c.truth) << c.sql;
  }
}

TEST_F(AnalyzeTest, Operators_ImplicitCastsAndPrecision) {
  Query *q = analyse("SELECT '10' + b, c || e, 1 + 2 FROM t, u");
  auto *plus = (ExprOp *)target(q, 0);
  ASSERT_EQ(plus->tag, T_ExprOp);
  // The string operand was cast to BIGINT (a constant cast folds).
  Expr *l = plus->left->tag == T_ExprConst ? plus->left : plus->right;
  EXPECT_EQ(l->type->type_id, TID_I8);
  auto *cat = (ExprOp *)target(q, 1);
  ASSERT_EQ(cat->tag, T_ExprOp);
  EXPECT_EQ(cat->prec, 30);
  auto *three = (ExprConst *)target(q, 2);
  ASSERT_EQ(three->tag, T_ExprConst);
  EXPECT_EQ(three->prec, -1);
}

TEST_F(AnalyzeTest, Operators_NumericComparisonUnifiesTo38) {
  Query *q = analyse("SELECT b FROM t, u WHERE p = q");
  auto *eq = (ExprOp *)q->where;
  ASSERT_EQ(eq->tag, T_ExprOp);
  EXPECT_EQ(eq->left->prec, 38 << 16 | 4);
  // An operand already of the wanted scale stays as it is.
  EXPECT_EQ(eq->right->prec, 12 << 16 | 4);
  EXPECT_EQ(eq->left->tag, T_ExprCast);
}

// A constant meets an integer column in the column's type only when the
// column holds it exactly; else the column is cast to the common type, so
// that 2.5 is not compared as 2 nor 3000000000 overflows INTEGER.
TEST_F(AnalyzeTest, Operators_IntegerColumnAgainstInexactConstant) {
  struct Case {
    const char *sql;
    int const_tid;
    NodeTag col_tag;
  } cases[] = {
      {"SELECT a FROM t WHERE a = 2", TID_I4, T_ExprAttr},
      {"SELECT a FROM t WHERE a < 2.0", TID_I4, T_ExprAttr},
      {"SELECT a FROM t WHERE a = 2.5", TID_NUM, T_ExprCast},
      {"SELECT a FROM t WHERE a <> 2.5", TID_NUM, T_ExprCast},
      {"SELECT a FROM t WHERE 2.5 > a", TID_NUM, T_ExprCast},
      {"SELECT a FROM t WHERE a = 3000000000", TID_NUM, T_ExprCast},
      {"SELECT a FROM t WHERE a > -3000000000", TID_NUM, T_ExprCast},
      {"SELECT a FROM t WHERE a < 123456789012345678901234567890123456789012", TID_R8, T_ExprCast},
      {"SELECT s FROM v WHERE s = 40000", TID_I4, T_ExprCast},
      {"SELECT s FROM v WHERE s >= 3.00", TID_I2, T_ExprAttr},
  };
  for (const Case &c : cases) {
    Query *q = analyse(c.sql);
    auto *op = (ExprOp *)q->where;
    ASSERT_EQ(op->tag, T_ExprOp) << c.sql;
    bool const_left = op->left->tag == T_ExprConst;
    Expr *k = const_left ? op->left : op->right, *col = const_left ? op->right : op->left;
    ASSERT_EQ(k->tag, T_ExprConst) << c.sql;
    EXPECT_EQ(k->type->type_id, c.const_tid) << c.sql;
    EXPECT_EQ(col->tag, c.col_tag) << c.sql;
    EXPECT_EQ(col->type, k->type) << c.sql;
  }
  // BETWEEN: an inexact bound casts the column for both comparisons.
  auto *b = (ExprBool *)analyse("SELECT a FROM t WHERE a BETWEEN 1.5 AND 2.5")->where;
  ASSERT_EQ(b->tag, T_ExprAnd);
  for (Expr *e : {b->left, b->right}) {
    ASSERT_EQ(e->tag, T_ExprOp);
    EXPECT_EQ(((ExprOp *)e)->left->tag, T_ExprCast);
    EXPECT_EQ(((ExprOp *)e)->right->type->type_id, TID_NUM);
  }
}

// Only (INTERVAL DAY) * (INTEGER) is registered: 5 * dd is found with the
// operands swapped; "-" has no swap, so 5 - dd has no operator.
TEST_F(AnalyzeTest, Operators_PlusAndTimesSwap) {
  Query *q = analyse("SELECT 5 * dd FROM iv");
  auto *op = (ExprOp *)target(q, 0);
  ASSERT_EQ(op->tag, T_ExprOp);
  EXPECT_EQ(op->left->tag, T_ExprAttr);
  EXPECT_EQ(op->right->tag, T_ExprConst);
  EXPECT_EQ(op->type->type_id, TID_D);
  EXPECT_EQ(raised([&] { analyse("SELECT 5 - dd FROM iv"); }), ERR_OP_NO_EXIST);
}

TEST_F(AnalyzeTest, Operators_NoOperatorIs79) {
  EXPECT_EQ(raised([&] { analyse("SELECT b FROM t WHERE X'01' > 2"); }), ERR_OP_NO_EXIST);
}

TEST_F(AnalyzeTest, Sharing_OneNodePerColumnAndExpression) {
  Query *q = analyse("SELECT b + 1, b + 1, b FROM t WHERE b + 1 > 0");
  EXPECT_EQ(target(q, 0), target(q, 1));
  auto *gt = (ExprOp *)q->where;
  EXPECT_EQ(gt->left, target(q, 0));
  // b written four times: one column reference.
  int refs = 0;
  for (List *c = q->attrs; c; c = c->next) refs += ((ExprAttr *)c->data.ptr)->col_no == 1;
  EXPECT_EQ(refs, 1);
  EXPECT_EQ(((ExprOp *)target(q, 0))->left, target(q, 2));
  // IS [NOT] NULL too, so a CASE or COALESCE over it is one node.
  q = analyse("SELECT COALESCE(b, a), COALESCE(b, a), CASE WHEN b IS NULL THEN 1 END, "
              "CASE WHEN b IS NOT NULL THEN 1 END FROM t WHERE b IS NULL");
  EXPECT_EQ(target(q, 0), target(q, 1));
  Expr *is_null = ((ExprWhen *)((ExprCase *)target(q, 2))->whens->data.ptr)->cond;
  Expr *not_null = ((ExprWhen *)((ExprCase *)target(q, 3))->whens->data.ptr)->cond;
  EXPECT_EQ(q->where, is_null);
  EXPECT_EQ(is_null->tag, T_ExprIsNull);
  EXPECT_EQ(not_null->tag, T_ExprIsNotNull);
}

TEST_F(AnalyzeTest, Between_WrittenTwiceIsOneNode) {
  Query *q = analyse("SELECT a FROM t WHERE a BETWEEN 1 AND 10 OR a BETWEEN 1 AND 10");
  // x OR x with the very same node folds to the node itself.
  ASSERT_EQ(q->where->tag, T_ExprAnd);
  EXPECT_TRUE(q->no_plan_reuse);
  Query *n = analyse("SELECT a FROM t WHERE a NOT BETWEEN 1 AND 10");
  ASSERT_EQ(n->where->tag, T_ExprOr);
  EXPECT_STREQ(((ExprOp *)((ExprBool *)n->where)->left)->op, "<");
  // A DOUBLE bound of a NUMERIC(10,2) column becomes an unconstrained
  // NUMERIC: 2.505 keeps its third decimal, and the column is not cast.
  n = analyse("SELECT a FROM t WHERE p BETWEEN CAST(2.505 AS DOUBLE) AND 3");
  auto *ge = (ExprOp *)((ExprBool *)n->where)->left;
  ASSERT_EQ(ge->tag, T_ExprOp);
  EXPECT_EQ(ge->left->tag, T_ExprAttr);
  ASSERT_EQ(ge->right->tag, T_ExprConst);
  EXPECT_EQ(ge->right->type->type_id, TID_NUM);
  EXPECT_EQ(ge->right->prec, -1);
}

TEST_F(AnalyzeTest, Boolean_FoldingAndNotPushDown) {
  Query *q = analyse("SELECT a FROM t WHERE NOT (a = 1 AND b > 2)");
  auto *o = (ExprBool *)q->where;
  ASSERT_EQ(o->tag, T_ExprOr);
  EXPECT_STREQ(((ExprOp *)o->left)->op, "<>");
  EXPECT_STREQ(((ExprOp *)o->right)->op, "<=");
  struct {
    const char *sql;
    int tag;
  } folds[] = {
      {"SELECT a FROM t WHERE TRUE AND a = 1", T_ExprOp},
      {"SELECT a FROM t WHERE FALSE OR a = 1", T_ExprOp},
      {"SELECT a FROM t WHERE TRUE OR a = 1", T_ExprConst},
      {"SELECT a FROM t WHERE FALSE OR FALSE", T_ExprConst},
  };
  for (auto &f : folds) {
    SCOPED_TRACE(f.sql);
    EXPECT_EQ((int)analyse(f.sql)->where->tag, f.tag);
  }
  EXPECT_EQ(raised([&] { analyse("SELECT a FROM t WHERE a AND TRUE"); }), ERR_MUST_BOOL);
}

TEST_F(AnalyzeTest, Case_CommonTypeOr127) {
  Query *q = analyse("SELECT CASE WHEN a = 1 THEN 1 ELSE 40000 END FROM t");
  EXPECT_EQ(target(q, 0)->type->type_id, TID_I4);
  EXPECT_EQ(raised([&] { analyse("SELECT CASE WHEN a = 1 THEN 1 ELSE X'01' END FROM t"); }),
            ERR_CASE_WHEN_TYPE);
}

TEST_F(AnalyzeTest, Depth_Over2048Is1215) {
  std::string sql = "SELECT a FROM t WHERE a = 0";
  for (int i = 0; i < 2100; ++i) sql += " + 1";
  EXPECT_EQ(raised([&] { analyse(sql.c_str()); }), 1215);
}

TEST_F(AnalyzeTest, Names_RanksAndAmbiguity) {
  EXPECT_EQ(raised([&] { analyse("SELECT a FROM t x, u y"); }), 969);
  Query *q = analyse("SELECT x.a FROM t x, u y");
  EXPECT_EQ(((ExprAttr *)target(q, 0))->rel, nth(0, q->from));
  // An aliased table is known by its alias only: its table name names
  // nothing here, and the outer copy of the table in a sub-query.
  EXPECT_EQ(raised([&] { analyse("SELECT t.b FROM t x"); }), ERR_FIELD_NO_EXIST);
  EXPECT_EQ(raised([&] { analyse("SELECT zz FROM t"); }), ERR_FIELD_NO_EXIST);
  q = analyse("SELECT a FROM t WHERE EXISTS (SELECT 1 FROM t x WHERE t.b = x.a)");
  Query *sub = ((ExprSubLink *)q->where)->sub;
  auto *eq = (ExprOp *)sub->where;
  ASSERT_EQ(eq->left->tag, T_ExprAttr);
  EXPECT_EQ(((ExprAttr *)eq->left)->level, q);
  EXPECT_EQ(((ExprAttr *)eq->left)->rel, nth(0, q->from));
  EXPECT_TRUE(member(q, sub->outer_refs));
  // t.a names the one unaliased t, inside the join, over its aliased copy.
  q = analyse("SELECT t.a FROM u x CROSS JOIN t, t y");
  EXPECT_EQ(((ExprAttr *)target(q, 0))->rel, nth(0, q->from));
}

// An ON condition sees the join's members and outer blocks: a FROM item
// beside the join is refused by name; an outer block's column correlates
// the block the join is in.
TEST_F(AnalyzeTest, Names_JoinScope) {
  EXPECT_EQ(raised([&] { analyse("SELECT 1 FROM t, u LEFT JOIN t y ON t.a = y.a"); }), ERR_FIELD_NO_EXIST);
  EXPECT_NE(std::string(curr_thd->err_msg).find("T.A"), std::string::npos) << curr_thd->err_msg;
  EXPECT_EQ(raised([&] { analyse("SELECT 1 FROM t JOIN (u JOIN t y ON t.a = y.a) ON t.a = u.d"); }),
            ERR_FIELD_NO_EXIST);
  Query *q = analyse("SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u JOIN t y ON u.d = y.a AND y.b = t.b)");
  Query *sub = ((ExprSubLink *)q->where)->sub;
  EXPECT_TRUE(member(q, sub->outer_refs));
}

TEST_F(AnalyzeTest, Names_WherePrefersFromColumnOverAlias) {
  Query *q = analyse("SELECT b AS a FROM t WHERE a = 1");
  auto *eq = (ExprOp *)q->where;
  // a is t.a (column 0), not the target named a (t.b).
  ASSERT_EQ(eq->left->tag, T_ExprAttr);
  EXPECT_EQ(((ExprAttr *)eq->left)->col_no, 0);
  q = analyse("SELECT b AS z FROM t WHERE z = 1");
  EXPECT_EQ(((ExprAttr *)((ExprOp *)q->where)->left)->col_no, 1);
}

TEST_F(AnalyzeTest, Names_PseudoColumns) {
  Query *q = analyse("SELECT ROWID, ROWPOS FROM t");
  EXPECT_EQ(target(q, 0)->type->type_id, TID_ROWID);
  EXPECT_EQ(target(q, 1)->type->type_id, TID_I8);
  EXPECT_EQ(raised([&] { analyse("SELECT ROWID FROM t, u"); }), ERR_FIELD_NO_EXIST);
  q = analyse("SELECT LEVEL, CONNECT_BY_SIBLINGS, LEVEL FROM t");
  EXPECT_STREQ(target(q, 1)->name, "CONNECT_BY_SYBLINGS");
  EXPECT_EQ(target(q, 0), target(q, 2));
}

TEST_F(AnalyzeTest, From_DuplicatesAndProtection) {
  struct {
    const char *sql;
    int err;
  } cases[] = {
      {"SELECT 1 FROM t, t", ERR_NAME_CONFLICT},
      {"SELECT 1 FROM t, u, t", ERR_NAME_CONFLICT},
      {"SELECT 1 FROM t x, u x", ERR_NAME_CONFLICT},
      {"SELECT 1 FROM t x, t y", 0},
      {"SELECT 1 FROM nosuch", ERR_TAB_NO_EXIST},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(raised([&] { analyse(c.sql); }), c.err);
  }
  Query *q = make_query(QK_DELETE, nullptr, 0);
  q->level = q;
  auto *s = (SelectStmt *)parse_one("SELECT 1 FROM prot");
  EXPECT_EQ(raised([&] { parse_from_clause(q, s->from, 3); }), 376);
}

TEST_F(AnalyzeTest, Join_UsingAndNatural) {
  EXPECT_EQ(raised([&] { analyse("SELECT 1 FROM t JOIN u USING (a, a)"); }), ERR_USING_COL_NOT_IN_L);
  EXPECT_EQ(raised([&] { analyse("SELECT 1 FROM t JOIN u USING (zz)"); }), ERR_USING_COL_NOT_IN_L);
  Query *q = analyse("SELECT a FROM t LEFT JOIN u USING (a)");
  auto *j = (RSubJoin *)q->from->data.ptr;
  ASSERT_EQ(j->tag, T_RSubJoin);
  EXPECT_EQ(j->col_num, 7);
  EXPECT_TRUE(j->cols[0]->merged);
  EXPECT_EQ(((ExprAttr *)j->cols[0]->expr)->rel, j->left);
  ASSERT_NE(j->join_cond, nullptr);
  q = analyse("SELECT a FROM t FULL JOIN u USING (a)");
  j = (RSubJoin *)q->from->data.ptr;
  ASSERT_EQ(j->cols[0]->expr->tag, T_ExprCase);
  auto *ce = (ExprCase *)j->cols[0]->expr;
  EXPECT_EQ(((ExprAttr *)ce->else_expr)->rel, j->right);
  // Keys of two types: the merged column holds either side in their
  // common type, SMALLINT and INTEGER in INTEGER whichever side is first.
  for (const char *sql : {"SELECT 1 FROM v FULL JOIN (SELECT a AS s FROM t) w USING (s)",
                          "SELECT 1 FROM (SELECT a AS s FROM t) w FULL JOIN v USING (s)"}) {
    SCOPED_TRACE(sql);
    j = (RSubJoin *)analyse(sql)->from->data.ptr;
    ce = (ExprCase *)j->cols[0]->expr;
    ASSERT_EQ(ce->tag, T_ExprCase);
    EXPECT_EQ(j->cols[0]->type->type_id, TID_I4);
    EXPECT_EQ(ce->type->type_id, TID_I4);
    EXPECT_EQ(ce->else_expr->type->type_id, TID_I4);
    EXPECT_EQ(((ExprWhen *)ce->whens->data.ptr)->result->type->type_id, TID_I4);
  }
  q = analyse("SELECT 1 FROM t NATURAL JOIN v");
  j = (RSubJoin *)q->from->data.ptr;
  EXPECT_EQ(j->join_cond, nullptr);
  EXPECT_EQ(j->col_num, 6);
}

TEST_F(AnalyzeTest, OuterJoinMarker_MakesAndExtendsJoins) {
  Query *q = analyse("SELECT u.d FROM t, u WHERE t.a = u.a(+)");
  EXPECT_EQ(q->where, nullptr);
  ASSERT_EQ(length(q->from), 1);
  auto *j = (RSubJoin *)q->from->data.ptr;
  EXPECT_EQ(j->kind, JOIN_LEFT);
  // The target made before the marker now reads the join's column.
  EXPECT_EQ(((ExprAttr *)target(q, 0))->rel, (Relation *)j);

  q = analyse("SELECT 1 FROM t, u WHERE t.a = u.a(+) AND t.b = u.d(+)");
  j = (RSubJoin *)q->from->data.ptr;
  EXPECT_EQ(j->join_cond->tag, T_ExprAnd);

  q = analyse("SELECT 1 FROM t, u WHERE t.a = u.a(+) AND u.d(+) = 5 AND t.b(+) = 5");
  j = (RSubJoin *)q->from->data.ptr;
  EXPECT_EQ(j->join_cond->tag, T_ExprAnd);  // u.d = 5 joined the condition
  ASSERT_NE(j->filter, nullptr);            // t.b = 5 became the filter
  EXPECT_EQ(j->filter->tag, T_ExprOp);

  EXPECT_EQ(raised([&] { analyse("SELECT 1 FROM t WHERE t.a = t.b(+)"); }), 619);
}

TEST_F(AnalyzeTest, Dump_SharedNodesById) {
  Query *q = analyse("SELECT b + 1, b + 1 FROM t");
  std::string d = query_dump(q);
  EXPECT_NE(d.find("target[1]: => #"), std::string::npos) << d;
}

}  // namespace

namespace {

TEST_F(AnalyzeTest, Nvl_TypesAndReuse) {
  Query *q = analyse("SELECT NVL(NULL, 5), NVL(b, 0), NVL(b, 0), NVL2(b, 1, 2) FROM t");
  EXPECT_EQ(target(q, 0)->type->type_id, TID_I1);
  EXPECT_EQ(target(q, 1)->type->type_id, TID_I4);
  auto *nv = (ExprNvl *)target(q, 1);
  ASSERT_EQ(nv->tag, T_ExprNvl);
  EXPECT_EQ(nv->repl->type->type_id, TID_I4);  // the replacement takes b's type
  EXPECT_EQ(target(q, 1), target(q, 2));
  EXPECT_NE(((ExprNvl *)target(q, 3))->third, nullptr);
  // NVL2 yields its second or third argument: their common type, whatever
  // the first's.
  q = analyse("SELECT NVL2(c, 1, 2), NVL2(b, 1, 2.5), NVL2(c, b, a) FROM t");
  EXPECT_EQ(target(q, 0)->type->type_id, TID_I1);
  EXPECT_EQ(target(q, 1)->type->type_id, TID_NUM);
  EXPECT_EQ(target(q, 2)->type->type_id, TID_I4);
}

TEST_F(AnalyzeTest, Hierarchy_PseudoColumnsWithArguments) {
  Query *q = analyse("SELECT CONNECT_BY_ROOT(b), CONNECT_BY_ROOT(b), SYS_CONNECT_BY_PATH(c, '/') FROM t");
  EXPECT_EQ(target(q, 0), target(q, 1));
  auto *p = (ExprLevelPseudo *)target(q, 2);
  ASSERT_EQ(p->tag, T_ExprLevelPseudo);
  EXPECT_EQ(p->sub_kind, LP_PATH);
  EXPECT_STREQ(p->name, "SYS_CONNECT_BY_PATH");
  EXPECT_EQ(raised([&] { analyse("SELECT SYS_CONNECT_BY_PATH(c, c) FROM t"); }), EXPR_ERR);
  EXPECT_EQ(raised([&] { analyse("SELECT CONNECT_BY_ROOT(b, c) FROM t"); }), EXPR_ERR);
}

TEST_F(AnalyzeTest, From_FindParsedRelation) {
  curr_thd->schema_id = 1;  // the tables' schema
  Query *q = analyse("SELECT 1 FROM t x, u");
  auto *ref = make_node<RelationRef>();
  ref->rel_name = (char *)"T";
  EXPECT_EQ(find_parsed_relation(q, ref, 0), nth(0, q->from));
  ref->rel_name = (char *)"X";
  EXPECT_EQ(find_parsed_relation(q, ref, 2), nth(0, q->from));
  EXPECT_TRUE(((Relation *)nth(0, q->from))->is_target);
  ref->rel_name = (char *)"a.b.c.d";
  EXPECT_EQ(raised([&] { find_parsed_relation(q, ref, 0); }), OBJ_NAME_ERR);
  ref->rel_name = (char *)"nosuch.t";
  EXPECT_EQ(raised([&] { find_parsed_relation(q, ref, 0); }), SCHEMA_NOT_EXIST);
}

}  // namespace

namespace {

TTableType *int_table_type() {
  static TTableType *t = [] {
    auto *tt = (TTableType *)mc_alloc0(g_mem, sizeof(TTableType));
    tt->tag = 13;
    tt->type_id = TID_NTABLE;
    tt->name = "TABLE";
    tt->elem = SysTypeI4;
    tt->elem_prec = -1;
    return tt;
  }();
  return t;
}

// A procedural variable of a nested table of INTEGER read as a table.
TEST_F(AnalyzeTest, From_CollectionTableHasColumnValue) {
  auto saved = g_an_door.parse_plsql_param;
  g_an_door.parse_plsql_param = [](Query *, Ident *id) -> Expr * {
    if (!id->name || astricmp(id->name, "NUMS")) return nullptr;
    auto *p = (ExprParam *)newNode(sizeof(ExprParam), T_ExprParam);
    p->type = int_table_type();
    p->prec = -1;
    p->name = id->name;
    return p;
  };
  Query *q = analyse("SELECT COLUMN_VALUE FROM TABLE(nums) x");
  g_an_door.parse_plsql_param = saved;
  auto *r = (RTable *)q->from->data.ptr;
  ASSERT_EQ(r->tag, T_RTable);
  EXPECT_EQ(r->table->org, ORG_FUNC);
  ASSERT_EQ(r->col_num, 1);
  EXPECT_STREQ(r->cols[0]->name, "COLUMN_VALUE");
  EXPECT_EQ(target(q, 0)->type, SysTypeI4);
  EXPECT_EQ(raised([&] { analyse("SELECT 1 FROM TABLE(b) x"); }), ERR_FIELD_NO_EXIST);
  EXPECT_EQ(raised([&] { analyse("SELECT 1 FROM TABLE(1) x"); }), ERR_TAB_NO_EXIST);
}

TEST_F(AnalyzeTest, From_PartitionClip) {
  CataTable *t = fake_catalog()->tables["T"];
  static const char *parts[] = {"P1", "P2"};
  t->parti_num = 2;
  t->parti_names = parts;
  EXPECT_EQ(raised([&] { analyse("SELECT 1 FROM t PARTITION (p2)"); }), 0);
  EXPECT_EQ(raised([&] { analyse("SELECT 1 FROM t PARTITION (p3)"); }), ERR_PART_EXIST);
  EXPECT_EQ(raised([&] { analyse("SELECT 1 FROM t SUBPARTITION (p1)"); }), ERR_PART_EXIST);
  t->parti_num = 0;
  t->parti_names = nullptr;
}

}  // namespace

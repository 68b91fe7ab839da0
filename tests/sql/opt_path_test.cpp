// The optimizer over the analysis tests' catalog: set-operation and join
// estimates, selectivity rates, constraint merging and OR-to-IN, the
// relation limit, cross products, row-id scans and the COUNT(*) answer.
#include <cstring>
#include <string>
#include <vector>

#include "../common/err_of.h"
#include "base/setup.h"
#include "catalog/auth/label_policy.h"
#include "catalog/table/table.h"
#include "opt_stats_table.h"
#include "plan_env.h"
#include "sql/opt/bkey.h"
#include "sql/opt/opt_int.h"
#include "sql/opt/tab_stats.h"
#include "sql/plan/plan_door.h"
#include "sql/plan/plan_util.h"
#include "storage/sto_thd.h"
#include "text/charset.h"
#include "types/str_type.h"

namespace {

class OptPathTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    saved_opt_ = g_opt_door;
    // Row counts come from the double's records, not from catalog
    // records other tests may have hung on them.
    for (auto &kv : fake_catalog()->tables) {
      saved_rows_.push_back({kv.second, kv.second->rows, kv.second->handle});
      kv.second->handle = nullptr;
    }
  }
  void TearDown() override {
    for (auto &s : saved_rows_) {
      s.t->rows = s.rows;
      s.t->handle = s.handle;
    }
    g_opt_door = saved_opt_;
    select_table_num = 12;
    PlanTest::TearDown();
  }
  void rows(const char *table, int64_t n) { fake_catalog()->tables[table]->rows = n; }
  Table *stats_table(int64_t n, double repet, double dispersion) {
    return opt_stats_table(ctx_, n, repet, dispersion);
  }
  struct Saved {
    CataTable *t;
    int64_t rows;
    void *handle;
  };
  std::vector<Saved> saved_rows_;
  OptDoor saved_opt_{};
};

// The chosen path's conditions are cost-ordered: the cheaper operand of
// an OR goes first, so its short cut skips the dearer one.
TEST_F(OptPathTest, ChosenPathsConditionsCheaperFirst) {
  plan_util_seam_defaults(g_plan_door);
  Query *q = select("SELECT c FROM t WHERE a * b + a * b > 3 OR b = 1");
  Path *p = path_one_qry(q);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->filter, nullptr);
  ASSERT_EQ(p->filter->tag, T_ExprOr);
  auto *first = (ExprOp *)((ExprBool *)p->filter)->left;
  ASSERT_EQ(first->tag, T_ExprOp);
  EXPECT_STREQ(first->op, "=");
  g_plan_door.adjust_path_expr = nullptr;
}

TEST_F(OptPathTest, SetOperationRows) {
  rows("T", 100);
  rows("U", 50);
  struct Case {
    const char *op;
    double rows;
  } cases[] = {{"UNION ALL", 150}, {"UNION", 105}, {"INTERSECT", 15}, {"EXCEPT", 70}, {"MINUS", 70}};
  for (const Case &c : cases) {
    std::string sql = std::string("SELECT a FROM t ") + c.op + " SELECT a FROM u";
    Query *q = nullptr;
    ASSERT_EQ(err_of([&] { q = parse_setop(nullptr, parse_one(sql.c_str()), 0, nullptr); }), 0) << curr_thd->err_msg;
    ASSERT_NE(q->setop, nullptr) << c.op;
    auto *p = (SetOpPath *)path_setop((RSetOp *)q->setop);
    ASSERT_EQ(p->tag, T_SetOpPath) << c.op;
    EXPECT_DOUBLE_EQ(p->rows, c.rows) << c.op;
    EXPECT_DOUBLE_EQ(p->left->rows, 100) << c.op;
    EXPECT_DOUBLE_EQ(p->right->rows, 50) << c.op;
    // Both sides read in full, then a hash of the left side's rows.
    EXPECT_DOUBLE_EQ(p->startup_cost, 100 + 50 + 5 * 100) << c.op;
    EXPECT_DOUBLE_EQ(p->run_cost, 0) << c.op;
  }
}

TEST_F(OptPathTest, HashJoinBuildsTheSmallerInput) {
  rows("T", 1000);
  rows("U", 10);
  for (const char *sql : {"SELECT t.b FROM t, u WHERE t.a = u.a", "SELECT t.b FROM u, t WHERE u.a = t.a"}) {
    Query *q = select(sql);
    auto *j = (JoinPath *)path_one_qry(q);
    ASSERT_NE(j, nullptr) << sql;
    ASSERT_EQ(j->tag, T_HashJoinPath) << sql;
    EXPECT_DOUBLE_EQ(j->second->rows, 1000) << sql;   // probe
    EXPECT_DOUBLE_EQ(j->third->rows, 10) << sql;      // build
    EXPECT_DOUBLE_EQ(j->startup_cost, 1000 + 10 + 5 * 10) << sql;
    EXPECT_DOUBLE_EQ(j->run_cost, 2 * 1000) << sql;
    EXPECT_EQ(length((List *)j->fourth), 1) << sql;
    // Default rate 0.01 of an INT key: 1000 x 10 x 0.01.
    EXPECT_DOUBLE_EQ(j->rows, 100) << sql;
    EXPECT_NE(j->join_cond, nullptr) << sql;
    EXPECT_EQ(j->rels.count(), 2) << sql;
  }
}

TEST_F(OptPathTest, UnconnectedTablesJoinByNestedLoop) {
  rows("T", 20);
  rows("U", 30);
  Query *q = select("SELECT t.a, u.d FROM t, u");
  auto *j = (JoinPath *)path_one_qry(q);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->tag, T_NestJoinPath);
  EXPECT_EQ(j->join_cond, nullptr);
  EXPECT_DOUBLE_EQ(j->rows, 600);
  EXPECT_EQ(length(j->out_cols), 2);
}

TEST_F(OptPathTest, RelationLimit) {
  std::string sql = "SELECT 1 FROM t t1";
  for (int i = 2; i <= 13; i++) sql += ", t t" + std::to_string(i);
  Query *q = select(sql.c_str());
  EXPECT_EQ(err_of([&] { path_one_qry(q); }), 1252);
  EXPECT_NE(strstr(curr_thd->err_msg, "12"), nullptr) << curr_thd->err_msg;
  // The setting is capped at 64.
  select_table_num = 100;
  Query *q2 = select("SELECT 1 FROM t t1, t t2");
  EXPECT_EQ(err_of([&] { path_one_qry(q2); }), 0);
  select_table_num = 1;
  Query *q3 = select("SELECT 1 FROM t t1, t t2");
  EXPECT_EQ(err_of([&] { path_one_qry(q3); }), 1252);
}

// The join search reads the thread's cancel word at each pair: a killed
// transaction (101) stops it with error 1 at the abort level; any other
// word is cleared and the search goes on.
TEST_F(OptPathTest, JoinSearchStopsForAKilledTransaction) {
  StoThd sto{};
  StoThd *saved = curr_thd->sto;
  curr_thd->sto = &sto;
  struct Case {
    int32_t code;
    int err;
  } cases[] = {{CANCEL_KILLED, ERR_ABORT}, {7, 0}, {0, 0}};
  for (const Case &c : cases) {
    sto.cancel_code.store(c.code);
    Query *q = select("SELECT t.b FROM t, u WHERE t.a = u.a");
    int got = 0, level = 0;
    try {
      path_one_qry(q);
    } catch (ZMEx &e) {
      got = e.no;
      level = e.level;
      clear_error();
    }
    EXPECT_EQ(got, c.err) << c.code;
    if (c.err) {
      EXPECT_EQ(level, ABORT) << c.code;
    }
    EXPECT_EQ(sto.cancel_code.load(), 0) << c.code;
  }
  curr_thd->sto = saved;
}

TEST_F(OptPathTest, EqualityRates) {
  struct Case {
    double repet, dispersion;
    int col;
    double rate;
    bool exact;
  } cases[] = {
      {0, 50, 0, 0.02, true},      // 1 / DISPERSION
      {30, 50, 0, 0.03, true},     // REPET_RATE / rows first
      {0, 0, 0, 0.01, false},      // INT default
      {0, 0, 2, 0.01, false},      // CHAR(10) default
      {0, 0, -1, 0.001, true},     // pseudo column: one row
  };
  for (const Case &c : cases) {
    Table *t = stats_table(1000, c.repet, c.dispersion);
    bool exact = !c.exact;
    EXPECT_DOUBLE_EQ(get_field_select_rate(t, c.col, exact), c.rate) << c.repet << "/" << c.dispersion;
    EXPECT_EQ(exact, c.exact);
  }
  Table *one = stats_table(1, 0, 50);
  bool exact = false;
  EXPECT_DOUBLE_EQ(get_field_select_rate(one, 0, exact), 1.0);
}

TEST_F(OptPathTest, ScanRowsFromRates) {
  CataTable *ct = fake_catalog()->tables["T"];
  ct->handle = stats_table(1000, 0, 50);
  rows("V", 1000000);
  struct Case {
    const char *sql;
    double rows;
  } cases[] = {
      {"SELECT b FROM t WHERE a = 5", 20},              // DISPERSION 50
      {"SELECT b FROM t WHERE b = 5", 10},              // INT default
      {"SELECT b FROM t WHERE a = 5 AND a = 5", 20},    // one column counts once
      {"SELECT b FROM t WHERE a = 5 OR b = 7", 30},     // OR adds
      // Each OR branch rates the column anew; an IN list is the OR of its
      // equalities, whether written so or merged from one.
      {"SELECT b FROM t WHERE a = 5 OR a = 7", 40},
      {"SELECT b FROM t WHERE a IN (5, 7, 9)", 60},
      {"SELECT b FROM t WHERE a IN (5, 7) AND a IN (5, 9)", 40},
      {"SELECT b FROM t WHERE (a = 5 AND b = 1) OR (a = 7 AND b = 2)", 1},
      {"SELECT b FROM t WHERE b <> 5", 400},            // other comparisons
      {"SELECT k FROM v WHERE s = 5", 100},             // SMALLINT default
  };
  for (const Case &c : cases) {
    Query *q = select(c.sql);
    Path *p = path_one_qry(q);
    ASSERT_NE(p, nullptr) << c.sql;
    EXPECT_EQ(p->tag, T_ScanPath) << c.sql;
    EXPECT_DOUBLE_EQ(p->rows, c.rows) << c.sql;
  }
}

// Each statement numbers its column references from 1 again. A worker
// thread's counter carried over from earlier statements passed the
// counted-column set, so a second condition on a column cut the estimate
// again.
TEST_F(OptPathTest, ColumnNumberingStartsWithEachStatement) {
  fake_catalog()->tables["T"]->handle = stats_table(1000, 0, 50);
  const char *sql = "SELECT b FROM t WHERE a = 5 AND a <> 7";
  Path *first = path_one_qry(select(sql));
  ASSERT_NE(first, nullptr);
  exec_thd()->sel_no = 300;
  Path *later = path_one_qry(select(sql));
  ASSERT_NE(later, nullptr);
  EXPECT_DOUBLE_EQ(later->rows, first->rows);
  EXPECT_DOUBLE_EQ(first->rows, 20);
}

TEST_F(OptPathTest, ConstraintMerging) {
  struct Case {
    const char *where;
    const char *shape;   // "FALSE", "BETWEEN<kind>", "OP<text>", "IN<n>", "OR", "AND"
  } cases[] = {
      {"a > 5 AND a < 3", "FALSE"},
      {"a = 1 AND a = 2", "FALSE"},
      {"a < 3 AND a >= 3", "FALSE"},
      {"a > 1 AND a < 5", "BETWEEN0"},
      {"a >= 3 AND a <= 3", "OP="},
      {"a > 1 AND a > 3", "OP>"},
      {"5 < a AND a < 9", "BETWEEN0"},
      {"a >= 5 AND a <= 9 AND a > 7", "BETWEEN2"},
      {"a = 1 OR a = 2", "IN2"},
      {"a = 1 OR a = 2 OR a = 3", "IN3"},
      {"a = 1 OR b = 2", "OR"},
      {"a = 1 OR a > 2", "OR"},
      {"a IN (1, 2) AND a = 3", "AND"},
      {"a BETWEEN 1 AND 10 AND a < 5", "BETWEEN1"},
      {"a BETWEEN 1 AND 10 AND a = 20", "FALSE"},
      {"a BETWEEN 1 AND 10 AND a = 5", "OP="},
      {"a BETWEEN 1 AND 10 AND a <= 1", "OP="},
      {"a BETWEEN 1 AND 10 AND a BETWEEN 5 AND 20", "BETWEEN3"},
      {"a BETWEEN 1 AND 3 AND a BETWEEN 5 AND 9", "FALSE"},
      {"a >= 3 AND a > 3", "OP>"},
      {"a < 3 AND a <= 3", "OP<"},
  };
  for (const Case &c : cases) {
    std::string sql = std::string("SELECT c FROM t WHERE ") + c.where;
    Query *q = select(sql.c_str());
    Expr *e = simplify_where_clause(q, q->where);
    ASSERT_NE(e, nullptr) << c.where;
    std::string got;
    switch ((int)e->tag) {
      case T_ExprConst: got = var_is_null(&((ExprConst *)e)->val) ? "NULL" : (((ExprConst *)e)->val.data.i1 ? "TRUE" : "FALSE"); break;
      case T_ExprBetween: got = "BETWEEN" + std::to_string(((ExprBetween *)e)->mode); break;
      case T_ExprOp: got = std::string("OP") + ((ExprOp *)e)->op; break;
      case T_ExprIn: got = "IN" + std::to_string(length(((ExprIn *)e)->values)); break;
      case T_ExprOr: got = "OR"; break;
      case T_ExprAnd: got = "AND"; break;
      default: got = "tag" + std::to_string((int)e->tag);
    }
    EXPECT_EQ(got, c.shape) << c.where;
  }
}

TEST_F(OptPathTest, MergedRangeKeepsTheTightestBounds) {
  Query *q = select("SELECT c FROM t WHERE a >= 5 AND a <= 9 AND a > 7");
  auto *b = (ExprBetween *)simplify_where_clause(q, q->where);
  ASSERT_EQ(b->tag, T_ExprBetween);
  ASSERT_EQ(b->low->tag, T_ExprConst);
  ASSERT_EQ(b->high->tag, T_ExprConst);
  EXPECT_EQ(var_get<int32_t>(&((ExprConst *)b->low)->val), 7);
  EXPECT_EQ(var_get<int32_t>(&((ExprConst *)b->high)->val), 9);
  EXPECT_EQ(b->mode, 2);   // (7, 9]
}

TEST_F(OptPathTest, ContradictionFiltersTheScan) {
  Query *q = select("SELECT c FROM t WHERE a > 5 AND a < 3");
  Path *p = path_one_qry(q);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->filter, nullptr);
  ASSERT_EQ(p->filter->tag, T_ExprConst);
  EXPECT_EQ(((ExprConst *)p->filter)->val.data.i1, 0);
  EXPECT_EQ(q->where, nullptr);
}

TEST_F(OptPathTest, RedundantJoinEqualityDropped) {
  Query *q = select("SELECT t.c FROM t, u WHERE t.a = u.a AND t.b = u.d AND t.a = u.d");
  number_relations(q);
  auto *it = (JoinCondItem *)newNode(sizeof(JoinCondItem), T_JoinCondItem);
  it->left = (Relation *)lfirst(q->from);
  it->right = (Relation *)lfirst(q->from->next);
  it->cond = q->where;
  q->where_conjs = lappend(nullptr, it);
  Path *l = path_seqscan(q, (RTable *)it->left);
  Path *r = path_seqscan(q, (RTable *)it->right);
  List *conds = pick_join_cond_exprs(q, l, r);
  EXPECT_EQ(length(conds), 2);
  EXPECT_FALSE(member(lfirst(opt::and_terms(q->where)->next->next), conds));
}

}  // namespace

namespace {

// ROWID = constant, written with the operator node itself (the analysis
// double has no ROWID literal).
TEST_F(OptPathTest, RowIdEqualityReadsByRowId) {
  rows("T", 1000);
  auto eq = [](Expr *l, Expr *r) {
    auto *op = (ExprOp *)newNode(sizeof(ExprOp), T_ExprOp);
    op->type = SysTypeBool;
    op->op = "=";
    op->left = l;
    op->right = r;
    return (Expr *)op;
  };
  auto bin = [](NodeTag tag, Expr *l, Expr *r) {
    auto *b = (ExprBool *)newNode(sizeof(ExprBool), tag);
    b->type = SysTypeBool;
    b->left = l;
    b->right = r;
    return (Expr *)b;
  };
  struct Case {
    int shape;   // 0 ROWID = k AND b = 1, 1 ROWID = k OR b = 1, 2 ROWID = k OR k2 = ROWID
    int keys;
  } cases[] = {{0, 1}, {1, 0}, {2, 2}};
  for (const Case &c : cases) {
    Query *q = nullptr;
    ASSERT_EQ(err_of([&] { q = select("SELECT ROWID, b FROM t WHERE b = 1"); }), 0) << curr_thd->err_msg;
    auto *rid = (Expr *)lfirst(q->targets);
    ASSERT_EQ(rid->tag, T_ExprAttr);
    ASSERT_EQ(((ExprAttr *)rid)->col_no, -1);
    // A constant of the ROWID type (its bytes are never read here).
    auto *k = (ExprConst *)newNode(sizeof(ExprConst), T_ExprConst);
    *k = *(ExprConst *)((ExprOp *)q->where)->right;
    k->type = rid->type;
    Expr *w = c.shape == 0 ? bin(T_ExprAnd, eq(rid, k), q->where)
              : c.shape == 1 ? bin(T_ExprOr, eq(rid, k), q->where)
                             : bin(T_ExprOr, eq(rid, k), eq(k, rid));
    q->where = w;
    ScanPath *p = nullptr;
    ASSERT_EQ(err_of([&] { p = (ScanPath *)path_one_qry(q); }), 0) << c.shape << curr_thd->err_msg;
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->tag, T_ScanPath);
    EXPECT_EQ(length(p->rowids), c.keys) << c.shape;
    if (c.keys) {
      EXPECT_DOUBLE_EQ(p->startup_cost, 1) << c.shape;
      EXPECT_DOUBLE_EQ(p->rows, c.keys) << c.shape;
      EXPECT_NE(p->filter, nullptr) << c.shape;   // still checked on the rows read
    }
  }
}

TEST_F(OptPathTest, LoneCountStarReadsTheRowCount) {
  rows("T", 1000);
  // Without a snapshot-exact count the rows are counted.
  Query *q0 = select("SELECT COUNT(*) FROM t");
  EXPECT_NE(path_one_qry(q0), nullptr);
  g_opt_door.count_is_snapshot = [](RTable *) { return true; };
  Query *q = select("SELECT COUNT(*) FROM t");
  EXPECT_EQ(path_one_qry(q), nullptr);
  EXPECT_EQ(q->from, nullptr);
  EXPECT_EQ(q->aggrs, nullptr);
  auto *cs = (Expr *)lfirst(q->targets);
  ASSERT_EQ(cs->tag, T_ExprCountStar);
  EXPECT_EQ(((ExprCountStar *)cs)->tab_id, 101);
  for (const char *sql : {"SELECT COUNT(a) FROM t", "SELECT COUNT(DISTINCT a) FROM t",
                          "SELECT COUNT(*) FROM t WHERE a = 1", "SELECT COUNT(*) FROM t GROUP BY a",
                          "SELECT COUNT(*), SUM(a) FROM t", "SELECT COUNT(*) FROM t HAVING COUNT(*) > 5000",
                          "SELECT COUNT(*) FROM t CONNECT BY PRIOR a = b",
                          "SELECT COUNT(*) FROM t START WITH a = 1 CONNECT BY PRIOR a = b"}) {
    Query *o = select(sql);
    EXPECT_NE(path_one_qry(o), nullptr) << sql;
    EXPECT_NE(o->from, nullptr) << sql;
  }
  // Under a label or row-level policy the stored count holds rows the user
  // may not see: they are counted through the filter.
  CataTable *ct = fake_catalog()->tables["T"];
  void *handle = ct->handle;
  Table *labelled = stats_table(1000, 0, 0);
  labelled->xls_pid = 3;
  ct->handle = labelled;
  Query *ql = select("SELECT COUNT(*) FROM t");
  EXPECT_NE(path_one_qry(ql), nullptr);
  EXPECT_NE(ql->aggrs, nullptr);
  ct->handle = handle;
  Query *qp = select("SELECT COUNT(*) FROM t");
  List *policies = ct->policies;
  ct->policies = lappend(nullptr, ct);  // any entry: the fast path only asks whether there is one
  EXPECT_NE(path_one_qry(qp), nullptr);
  EXPECT_NE(qp->aggrs, nullptr);
  ct->policies = policies;
}

// Under a label policy every reading block is filtered on the label
// column, aggregating or not: @<= skips rows, ^<= (policies other than 0
// and 1) refuses them; planning the table again adds nothing.
TEST_F(OptPathTest, LabelFilterOnEveryReadingBlock) {
  struct Case {
    const char *sql;
    uint32_t policy;
    const char *op;
  };
  static const Case cases[] = {
      {"SELECT a FROM t", 0, "@<="},          {"SELECT COUNT(*) FROM t", 0, "@<="},
      {"SELECT SUM(a) FROM t", 1, "@<="},     {"SELECT a FROM t WHERE a > 1", 2, "^<="},
      {"SELECT MAX(a) FROM t", 3, "^<="},     {"DELETE FROM t WHERE a = 1", 0, "@<="},
      {"UPDATE t SET a = 2 WHERE b = 1", 2, "^<="},
  };
  CataTable *ct = fake_catalog()->tables["T"];
  void *handle = ct->handle;
  Table *labelled = stats_table(1000, 0, 0);
  labelled->xls_pid = 3;
  labelled->fields[1].xls_pid = 3;
  ct->handle = labelled;
  PolicyIf pif{};
  pif.sess_label = []() -> uint64_t { return 0x14000000000003ULL; };
  set_policy_if(pif);
  g_opt_door.count_is_snapshot = [](RTable *) { return true; };
  static uint32_t policy;
  g_opt_door.filter_policy = []() { return policy; };
  for (const Case &c : cases) {
    policy = c.policy;
    Query *q = nullptr;
    ASSERT_EQ(err_of([&] { q = stmt(c.sql); }), 0) << c.sql << curr_thd->err_msg;
    auto *r = (RTable *)lfirst(q->from);
    ASSERT_EQ(r->tag, T_RTable) << c.sql;
    add_label_filter(q, r);
    add_label_filter(q, r);
    int found = 0;
    std::vector<Expr *> todo{r->filter};
    while (!todo.empty()) {
      Expr *e = todo.back();
      todo.pop_back();
      if (!e) continue;
      if (e->tag == T_ExprAnd) {
        todo.push_back(((ExprBool *)e)->left);
        todo.push_back(((ExprBool *)e)->right);
      } else if (e->tag == T_ExprOp && ((ExprOp *)e)->op && strchr("@^", ((ExprOp *)e)->op[0])) {
        auto *op = (ExprOp *)e;
        ++found;
        EXPECT_STREQ(op->op, c.op) << c.sql;
        ASSERT_EQ(op->left->tag, T_ExprAttr) << c.sql;
        EXPECT_EQ(((ExprAttr *)op->left)->col_no, 1) << c.sql;
        ASSERT_EQ(op->right->tag, T_ExprConst) << c.sql;
        EXPECT_EQ(var_get<int64_t>(&((ExprConst *)op->right)->val), 0x14000000000003LL) << c.sql;
      }
    }
    EXPECT_EQ(found, 1) << c.sql;
  }
  // The lone COUNT(*) is counted through the filter, not read.
  Query *q = select("SELECT COUNT(*) FROM t");
  ScanPath *p = nullptr;
  ASSERT_EQ(err_of([&] { p = (ScanPath *)path_one_qry(q); }), 0) << curr_thd->err_msg;
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->filter, nullptr);
  reset_policy_if();
  ct->handle = handle;
}

}  // namespace

namespace {

class OptIndexTest : public OptPathTest {
 protected:
  void SetUp() override {
    OptPathTest::SetUp();
    tab_ = stats_table(1000, 0, 50);
    opt_stats_index(ctx_, tab_, "IA", 0, false);
    fake_catalog()->tables["T"]->handle = tab_;
  }
  Table *tab_ = nullptr;
};

int32_t bound_int(Expr *e) { return e && e->tag == T_ExprConst ? var_get<int32_t>(&((ExprConst *)e)->val) : -999; }

TEST_F(OptIndexTest, KeyBoundsFromConditions) {
  struct Case {
    const char *where;
    int keys;
    int32_t low, high;   // of the first key; -1 open
  } cases[] = {
      {"a >= 5 AND a <= 9 AND a > 7", 1, 7, 9},
      {"a = 4", 1, 4, 4},
      {"10 > a", 1, -1, 10},
      {"a IN (1, 2, 3)", 3, 1, 1},
      {"a = 1 OR a > 6", 2, 1, 1},
      {"a = 1 OR b = 2", 0, 0, 0},
      {"b = 2", 0, 0, 0},
  };
  for (const Case &c : cases) {
    std::string sql = std::string("SELECT c FROM t WHERE ") + c.where;
    Query *q = select(sql.c_str());
    auto *r = (RTable *)lfirst(q->from);
    List *keys = get_btscan_ikeys(r, tab_idx(tab_, 0), q->where);
    ASSERT_EQ(length(keys), c.keys) << c.where;
    if (!keys) continue;
    auto *k = (BKey *)lfirst(keys);
    EXPECT_EQ(k->count, 1) << c.where;
    EXPECT_EQ(k->bounds[0].low ? bound_int(k->bounds[0].low) : -1, c.low) << c.where;
    EXPECT_EQ(k->bounds[0].high ? bound_int(k->bounds[0].high) : -1, c.high) << c.where;
  }
}

// Bitmap key trees over bitmap indexes on a and b: comparisons and IN
// lists of an indexed column, AND as '&' (AND NOT as '-', both sides NOT
// none), OR as '|' only when both sides give keys, the first index that
// serves a comparison taken.
class OptBitmapKeyTest : public OptPathTest {
 protected:
  void SetUp() override {
    OptPathTest::SetUp();
    tab_ = stats_table(100000, 0, 50);
    opt_stats_bitmap_index(ctx_, tab_, "BA", 0);
    opt_stats_bitmap_index(ctx_, tab_, "BB", 1);
    fake_catalog()->tables["T"]->handle = tab_;
  }
  // The tree as text: a key "<index>[low,high]" (bounds as constants, "-"
  // open), a list "(k k)", an operator "(l op r)".
  static std::string shape(void *k) {
    if (!k) return "none";
    if (node_tag(k) == T_BKey) {
      auto *b = (BKey *)k;
      auto v = [](Expr *e) { return e ? std::to_string(bound_int(e)) : std::string("-"); };
      return std::string(idx_name(b->index)) + "[" + v(b->bounds[0].low) + "," + v(b->bounds[0].high) + "]";
    }
    auto *l = (KeyList *)k;
    if (l->keys) {
      std::string s = "(";
      for (List *c = l->keys; c; c = c->next) s += (c == l->keys ? "" : " ") + shape(lfirst(c));
      return s + ")";
    }
    return "(" + shape(l->left) + " " + l->op + " " + shape(l->right) + ")";
  }
  Table *tab_ = nullptr;
};

TEST_F(OptBitmapKeyTest, KeyTreesFromConditions) {
  struct Case {
    const char *where;
    const char *want;
  } cases[] = {
      {"a = 3", "BA[3,3]"},
      {"b = 4", "BB[4,4]"},
      // BETWEEN reaches the optimizer as two comparisons.
      {"b BETWEEN 2 AND 4", "(BB[2,-] & BB[-,4])"},
      {"a = 3 AND b IN (1, 2)", "(BA[3,3] & (BB[1,1] BB[2,2]))"},
      {"a = 3 OR b = 5", "(BA[3,3] | BB[5,5])"},
      {"a = 3 OR c = 'x'", "none"},
      {"a = 3 AND c = 'x'", "BA[3,3]"},
      {"a >= 2 AND NOT b IN (1, 2)", "(BA[2,-] - (BB[1,1] BB[2,2]))"},
      {"NOT a IN (1, 2) AND NOT b IN (3)", "none"},
      {"a IN (7)", "BA[7,7]"},
      {"a NOT IN (1, 2)", "none"},
      {"c = 'x'", "none"},
  };
  for (const Case &c : cases) {
    std::string sql = std::string("SELECT c FROM t WHERE ") + c.where;
    Query *q = select(sql.c_str());
    auto *r = (RTable *)lfirst(q->from);
    List *idxs = lappend(lappend(nullptr, tab_idx(tab_, 0)), tab_idx(tab_, 1));
    void *k = get_bmpscan_ikeys(r, idxs, q->where);
    EXPECT_EQ(shape(k), c.want) << c.where;
    EXPECT_EQ(is_valid_bmp_key(k), k != nullptr) << c.where;
  }
}

// The bitmap path: no B-tree key, the bitmap tree wins over reading the
// table, at the Part's fixed costs.
TEST_F(OptBitmapKeyTest, BitmapPathCosts) {
  Query *q = select("SELECT c FROM t WHERE a = 3 OR b = 5");
  auto *r = (RTable *)lfirst(q->from);
  r->filter = q->where;
  Path *p = path_idx_scan(q, r);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->tag, T_ScanPath);
  EXPECT_EQ(((ScanPath *)p)->method, SCAN_BITMAP);
  EXPECT_DOUBLE_EQ(p->startup_cost, 3.0 * ISCAN_INI_COST);
  EXPECT_DOUBLE_EQ(p->rows, 50);
  EXPECT_DOUBLE_EQ(p->run_cost, ISCAN_ONE_COST * 100000.0 / 200);
}

// A column plus or minus a constant compared with a constant keys the
// column by the moved value (a + 1 = 5 keys a = 4); the filter keeps the
// comparison as written. A value that does not evaluate (an overflow), a
// product, or a column on the subtracted side gives no key.
TEST_F(OptIndexTest, ArithmeticMovedToTheValueSide) {
  auto value = [](Expr *e) {
    opt::PlanValue v;
    return e && opt::plan_time_value(e, TID_I4, v) ? var_get<int32_t>(v.val) : -999;
  };
  struct Case {
    const char *where;
    int32_t low, high;   // -1 open; no key when both are 0
  } cases[] = {
      {"a + 1 = 5", 4, 4},
      {"1 + a = 5", 4, 4},
      {"a - 3 >= 5", 8, -1},
      {"5 > a + 2", -1, 3},
      {"7 <= a - 1", 8, -1},
      {"a + 1 < 26 AND a > 2", 2, 25},
      {"a - 1 > 2147483647", 0, 0},
      {"a * 2 = 4", 0, 0},
      {"10 - a = 4", 0, 0},
      {"a + b = 4", 0, 0},
  };
  for (const Case &c : cases) {
    std::string sql = std::string("SELECT c FROM t WHERE ") + c.where;
    Query *q = select(sql.c_str());
    auto *r = (RTable *)lfirst(q->from);
    Expr *written = q->where;
    List *keys = get_btscan_ikeys(r, tab_idx(tab_, 0), q->where);
    EXPECT_EQ(q->where, written) << c.where;
    if (c.low == 0 && c.high == 0) {
      EXPECT_EQ(keys, nullptr) << c.where;
      continue;
    }
    ASSERT_EQ(length(keys), 1) << c.where;
    auto *k = (BKey *)lfirst(keys);
    EXPECT_EQ(k->count, 1) << c.where;
    EXPECT_EQ(k->bounds[0].low ? value(k->bounds[0].low) : -1, c.low) << c.where;
    EXPECT_EQ(k->bounds[0].high ? value(k->bounds[0].high) : -1, c.high) << c.where;
  }
  // The comparison as written stays in the filter.
  Query *q = select("SELECT c FROM t WHERE a + 1 = 5");
  List *keys = get_btscan_ikeys((RTable *)lfirst(q->from), tab_idx(tab_, 0), q->where);
  ASSERT_EQ(length(keys), 1);
  ASSERT_EQ(q->where->tag, T_ExprOp);
  EXPECT_EQ(((ExprOp *)q->where)->left->tag, T_ExprOp);
}

// LIKE on a text key: every text the pattern matches lies within the
// bounds (texts with a tab after the prefix too, which sort below the bare
// prefix), texts far off lie outside; the comparison's own escape is used,
// none without ESCAPE; no bound for a leading wildcard or another collation.
TEST_F(OptIndexTest, LikeRangesOnATextKey) {
  opt_stats_index(ctx_, tab_, "IC", 2, false);
  Index *ic = tab_idx(tab_, 1);
  struct Case {
    const char *where;
    bool same_cs;
    std::vector<std::string> inside, outside;  // inside empty: no key
  } cases[] = {
      {"c LIKE 'ab%'", true, {"ab", "ab\t", "ab ", "abz", "ab\x01q"}, {"aa", "ac", "b"}},
      {"c LIKE 'ab_d'", true, {"abcd", "ab\td"}, {"ac"}},
      {"c LIKE 'abc'", true, {"abc", "abc "}, {"abd", "abb"}},
      {"c LIKE 'a!%%' ESCAPE '!'", true, {"a%", "a%x"}, {"ab", "a"}},
      {"c LIKE 'a\\%'", true, {"a\\", "a\\zz"}, {"ab"}},
      {"c LIKE '%ab'", true, {}, {}},
      {"c LIKE '_b'", true, {}, {}},
      {"c LIKE 'ab%'", false, {}, {}},
  };
  CmpFunc cmp = SysTypeChar->cmp_func;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.where);
    opt_stats_charset(tab_, c.same_cs ? str_sess_cs()->id : str_sess_cs()->id + 1);
    Query *q = select((std::string("SELECT c FROM t WHERE ") + c.where).c_str());
    List *keys = get_btscan_ikeys((RTable *)lfirst(q->from), ic, q->where);
    ASSERT_EQ(length(keys), c.inside.empty() ? 0 : 1);
    if (!keys) continue;
    BKeyBound &b = ((BKey *)lfirst(keys))->bounds[0];
    ASSERT_TRUE(b.low && b.high && b.low->tag == T_ExprConst && b.high->tag == T_ExprConst);
    const ZMVar *lo = &((ExprConst *)b.low)->val, *hi = &((ExprConst *)b.high)->val;
    auto within = [&](const std::string &t) {
      return cmp(var_ptr(lo), (int)var_len(lo), t.data(), (int)t.size()) <= 0 &&
             cmp(t.data(), (int)t.size(), var_ptr(hi), (int)var_len(hi)) <= 0;
    };
    for (auto &t : c.inside) EXPECT_TRUE(within(t)) << t;
    for (auto &t : c.outside) EXPECT_FALSE(within(t)) << t;
  }
  opt_stats_charset(tab_, 0);
}

// An expression key matches a call of the same function whose argument
// list has the same length and matches pairwise; a call over a prefix of
// the key's arguments (or the key over a prefix of the call's) is another
// value and bounds nothing.
TEST_F(OptIndexTest, CallsMatchExpressionKeysOfEqualArgumentLists) {
  auto call_of = [&](const char *where) {
    Query *q = select((std::string("SELECT c FROM t WHERE ") + where).c_str());
    return std::make_pair(q, (ExprCall *)((ExprOp *)q->where)->left);
  };
  struct Case {
    const char *key;   // the key's call, as a comparison's left side
    int resize;        // 0 as written, 1 one more constant argument, -1 one fewer
    const char *where;
    int pos, keys;
  } cases[] = {
      {"SUBSTR(c, 1, 2) = 'x'", 0, "SUBSTR(c, 1, 2) = 'ab'", 0, 1},
      {"SUBSTR(c, 1, 2) = 'x'", 0, "SUBSTR(c, 1, 3) = 'ab'", -1, 0},
      {"SUBSTR(c, 1) = 'x'", 1, "SUBSTR(c, 1) = 'ab'", -1, 0},
      {"SUBSTR(c, 1) = 'x'", -1, "SUBSTR(c, 1) = 'ab'", -1, 0},
      {"UPPER(c) = 'x'", 0, "LOWER(c) = 'ab'", -1, 0},
      {"UPPER(c) = 'x'", 0, "UPPER(c) = 'AB'", 0, 1},
      {"UPPER(c) = 'x'", 0, "UPPER(c) IN ('A', 'B')", 0, 2},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.where);
    auto [kq, kc] = call_of(c.key);
    ASSERT_EQ(kc->tag, T_ExprCall);
    auto *key = (ExprCall *)newNode(sizeof(ExprCall), T_ExprCall);
    *key = *kc;
    List *args = nullptr;
    for (List *l = kc->args; l; l = l->next) args = lappend(args, lfirst(l));
    if (c.resize > 0) args = lappend(args, nth(length(args) - 1, args));
    if (c.resize < 0) args = ltruncate(length(args) - 1, args);
    key->args = args;
    std::string name = "IX" + std::to_string(n++);
    opt_stats_expr_index(ctx_, tab_, name.c_str(), key, TID_CHAR);
    Index *ix = tab_idx(tab_, tab_idx_num(tab_) - 1);
    Query *q = select((std::string("SELECT c FROM t WHERE ") + c.where).c_str());
    auto *r = (RTable *)lfirst(q->from);
    Expr *x = q->where->tag == T_ExprIn ? ((ExprIn *)q->where)->x : ((ExprOp *)q->where)->left;
    EXPECT_EQ(get_index_fno(r, ix, x), c.pos);
    EXPECT_EQ(is_idx_key_expr(ix, x, r), c.pos == 0);
    EXPECT_EQ(length(get_btscan_ikeys(r, ix, q->where)), c.keys);
    (void)kq;
  }
}

TEST_F(OptIndexTest, IndexPathByCostAndHints) {
  struct Case {
    const char *sql;
    bool index;
  } cases[] = {
      // 0.02 x 1000 = 20 entries: 200 + 200 beats 1000 rows read.
      {"SELECT b FROM t WHERE a = 5", true},
      {"SELECT /*+ FULL(t) */ b FROM t WHERE a = 5", false},
      {"SELECT /*+ NOINDEX(t ia) */ b FROM t WHERE a = 5", false},
      // A wide range costs more than reading the table ...
      {"SELECT b FROM t WHERE a > 5", false},
      // ... unless the first hint demands the index.
      {"SELECT /*+ INDEX(t ia) */ b FROM t WHERE a > 5", true},
      {"SELECT b FROM t WHERE b = 5", false},
  };
  for (const Case &c : cases) {
    Query *q = select(c.sql);
    auto *p = (ScanPath *)path_one_qry(q);
    ASSERT_NE(p, nullptr) << c.sql;
    ASSERT_EQ(p->tag, T_ScanPath) << c.sql;
    EXPECT_EQ(p->index != nullptr, c.index) << c.sql;
    if (p->index) {
      EXPECT_DOUBLE_EQ(p->startup_cost, 200) << c.sql;
      EXPECT_NE(p->keys, nullptr) << c.sql;
    }
  }
}

// OR branches served by different indexes: one lookup per branch, each
// through its own index (an AND of ORs by the cross product of their
// branches); a branch without an index leaves the table to a full scan.
TEST_F(OptIndexTest, OrBranchesThroughTheirOwnIndexes) {
  opt_stats_index(ctx_, tab_, "IB", 1, false);
  Index *ia = tab_idx(tab_, 0), *ib = tab_idx(tab_, 1);
  struct Case {
    const char *sql;
    std::vector<Index *> keys;  // empty: no union path
  } cases[] = {
      {"SELECT c FROM t WHERE a = 5 OR b = 6", {ia, ib}},
      {"SELECT /*+ FULL(t) */ c FROM t WHERE b = 6 OR a = 5", {ib, ia}},
      {"SELECT c FROM t WHERE (a = 5 OR b = 6) AND (a = 7 OR b = 8)", {ia, ib, ib, ib}},  // b rates below a
      {"SELECT c FROM t WHERE a = 5 OR c = 'x'", {}},
      {"SELECT c FROM t WHERE a = 5 OR b > 6", {}},  // the wide branch costs more than the table
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    Query *q = select(c.sql);
    auto *p = (ScanPath *)path_one_qry(q);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->tag, T_ScanPath);
    if (c.keys.empty()) {
      EXPECT_NE(p->method, SCAN_BT_UNION);
      EXPECT_EQ(p->index, nullptr);
      continue;
    }
    ASSERT_EQ(p->method, SCAN_BT_UNION);
    std::vector<Index *> got;
    for (List *k = (List *)p->keys; k; k = k->next) got.push_back(((BKey *)lfirst(k))->index);
    EXPECT_EQ(got, c.keys);
    EXPECT_DOUBLE_EQ(p->startup_cost, 200);
  }
}

TEST_F(OptIndexTest, FewVisitedRowsCountTen) {
  Table *u = stats_table(1000, 0, 0);
  opt_stats_index(ctx_, u, "UA", 0, true);
  fake_catalog()->tables["T"]->handle = u;
  // A full-key equality on a unique index visits one row: ten are costed.
  Query *q = select("SELECT b FROM t WHERE a = 5");
  auto *p = (ScanPath *)path_one_qry(q);
  ASSERT_NE(p->index, nullptr);
  EXPECT_DOUBLE_EQ(compute_ikey_select_rate((RTable *)lfirst(q->from), p->keys), 0.001);
  EXPECT_DOUBLE_EQ(p->run_cost, 10 * 10);
}

// An equality on every key column of the primary key reads one row by
// the index whatever the table's size; on a small table (a scan of its
// rows costs less than the index's set-up) anything else, a unique
// index's equality too, is still left to the scan. (A 300-row table's
// primary-key lookup was planned as a scan.)
TEST_F(OptIndexTest, PrimaryKeyEqualityTakesTheIndexOnSmallTables) {
  enum Kind { PLAIN, UNIQUE, PRIMARY };
  struct Case {
    int64_t rows;
    Kind kind;
    const char *sql;
    bool index;
  } cases[] = {
      {300, PRIMARY, "SELECT b FROM t WHERE a = 5", true},
      {1, PRIMARY, "SELECT b FROM t WHERE a = 5", true},
      {300, PRIMARY, "SELECT b FROM t WHERE 5 = a AND b = 6", true},
      {300, PRIMARY, "SELECT b FROM t WHERE a > 5", false},
      {300, PRIMARY, "SELECT b FROM t WHERE a IN (5, 6)", false},
      {300, PRIMARY, "SELECT /*+ FULL(t) */ b FROM t WHERE a = 5", false},
      {300, UNIQUE, "SELECT b FROM t WHERE a = 5", false},
      {300, PLAIN, "SELECT b FROM t WHERE a = 5", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, kind " + std::to_string(c.kind) + ": " + c.sql);
    Table *u = stats_table(c.rows, 0, 0);
    opt_stats_index(ctx_, u, "UA", 0, c.kind != PLAIN, c.kind == PRIMARY);
    fake_catalog()->tables["T"]->handle = u;
    auto *p = (ScanPath *)path_one_qry(select(c.sql));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->tag, T_ScanPath);
    EXPECT_EQ(p->index != nullptr, c.index);
  }
}

// Range rates over MIN 0 and MAX 100: a value known while planning
// (a constant, an expression over constants and parameters, a call
// marked computable in advance) is evaluated and placed in the range,
// for the filter and for the index key; any other value takes the
// defaults (0.4 for the filter, 0.2 one-sided and 0.1 two-sided for the
// key), and so does one whose evaluation fails (no error is raised).
// A two-sided key range on a large table: without the column's bounds it
// is rated as a tenth of the table, which reading through the index costs
// more than a full scan; with MIN_VAL and MAX_VAL from an analysis the
// 1,000 keys of 1,000,000 rate 0.001 and the index is taken.
TEST_F(OptIndexTest, TwoSidedRangeTakesTheIndexOnceBoundsAreKnown) {
  Table *big = stats_table(1000000, 0, 0);
  opt_stats_index(ctx_, big, "IA", 0, false);
  fake_catalog()->tables["T"]->handle = big;
  rows("T", 1000000);
  const char *sql = "SELECT b FROM t WHERE a BETWEEN 1000 AND 1999";
  auto plan_of = [&] {
    auto *p = (ScanPath *)path_one_qry(select(sql));
    EXPECT_NE(p, nullptr);
    return p;
  };
  ScanPath *before = plan_of();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->index, nullptr);
  opt_stats_min_max(big, 0, 1, 1000000);
  ScanPath *after = plan_of();
  ASSERT_NE(after, nullptr);
  ASSERT_NE(after->index, nullptr);
  ASSERT_NE(after->keys, nullptr);
  EXPECT_NEAR(compute_ikey_select_rate((RTable *)lfirst(select(sql)->from), after->keys), 0.001, 1e-6);
  fake_catalog()->tables["T"]->handle = tab_;
}

TEST_F(OptIndexTest, PlanningTimeValuesRateByTheRange) {
  // As a prepared statement: parameters without values.
  auto prepared = [](const char *sql) { return parse_select(nullptr, parse_one(sql), 1, nullptr); };
  opt_stats_min_max(tab_, 0, 0, 100);
  ParamEntry param{TID_I4, 0, nullptr, 4, {}};
  var_set_scalar<int32_t>(&param.val, 25);
  void *saved = curr_thd->params;
  int32_t saved_num = curr_thd->param_num;
  struct Case {
    const char *where;
    bool params;    // the thread holds the parameter's value
    double filter;  // compute_select_rate
    double key;     // compute_ikey_select_rate
  } cases[] = {
      {"a < 25", false, 0.25, 0.25},
      {"25 > a", false, 0.25, 0.25},
      {"a >= 70", false, 0.3, 0.3},
      {"a < 20 + 5", false, 0.25, 0.25},
      {"a < 200", false, 1.0, 1.0},
      {"a > -5", false, 1.0, 1.0},
      {"a < -5", false, 0.02, 0.0},             // at or below MIN: the equality rate
      {"a > 25 AND a < 75", false, 0.5625, 0.5},
      {"a < ?", true, 0.25, 0.25},
      {"a < ?", false, 0.4, 0.2},
      {"a BETWEEN ? AND 75", true, 0.5625, 0.5},  // analysed as two comparisons
      {"a BETWEEN ? AND 75", false, 0.3, 0.1},
      {"a < ? / 0", true, 0.4, 0.2},            // raises when evaluated
      {"a < CURRENT_DB_ID", false, 0.4, 0.2},   // not marked computable in advance
      {"a < b", false, 0.4, 1.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.where);
    std::string sql = std::string("SELECT c FROM t WHERE ") + c.where;
    Query *q = prepared(sql.c_str());
    curr_thd->params = c.params ? &param : nullptr;
    curr_thd->param_num = c.params ? 1 : 0;
    auto *r = (RTable *)lfirst(q->from);
    BitMask counted{};
    EXPECT_NEAR(compute_select_rate(r, q->where, counted), c.filter, 1e-9);
    List *keys = get_btscan_ikeys(r, tab_idx(tab_, 0), q->where);
    EXPECT_NEAR(keys ? compute_ikey_select_rate(r, lfirst(keys)) : 1.0, c.key, 1e-9);
    EXPECT_EQ(curr_thd->err_no, 0);
    curr_thd->params = saved;
    curr_thd->param_num = saved_num;
  }
  curr_thd->params = saved;
  curr_thd->param_num = saved_num;
  // The walker: what can be computed now.
  struct Walk {
    const char *expr;
    bool params, now;
  } walks[] = {
      {"SYSDATE", false, true},
      {"TO_DATE('2024-01-02', 'YYYY-MM-DD')", false, true},
      {"CURRENT_DATE", false, false},
      {"CURRENT_DB_ID + 1", false, false},
      {"? + 1", true, true},
      {"? + 1", false, false},
      {"a + 1", false, false},
      {"(SELECT MAX(a) FROM u)", false, false},
  };
  for (const Walk &w : walks) {
    SCOPED_TRACE(w.expr);
    Query *q = prepared((std::string("SELECT ") + w.expr + " FROM t").c_str());
    curr_thd->params = w.params ? &param : nullptr;
    curr_thd->param_num = w.params ? 1 : 0;
    auto *e = (Expr *)lfirst(q->targets);
    EXPECT_EQ(traver_check_expr(e, expr_can_pre_compute, nullptr, nullptr) != 0, w.now);
    curr_thd->params = saved;
    curr_thd->param_num = saved_num;
  }
  curr_thd->params = saved;
  curr_thd->param_num = saved_num;
}

}  // namespace

namespace {

TEST_F(OptPathTest, WhereSplitIntoFiltersAndJoinItems) {
  Query *q = select("SELECT t.c FROM t, u, v WHERE t.a = u.a AND u.a = v.k AND t.b = 5 AND t.a = u.d + v.k");
  pretreat_where_clause(q);
  auto *t = (Relation *)lfirst(q->from), *u = (Relation *)lfirst(q->from->next);
  // The constraint went to its table; the three-relation conjunct stays.
  ASSERT_NE(t->filter, nullptr);
  EXPECT_EQ(t->filter->tag, T_ExprOp);
  EXPECT_EQ(u->filter, nullptr);
  ASSERT_NE(q->where, nullptr);
  EXPECT_EQ(length(expr_relations(q, q->where)), 3);
  // The family {t.a, u.a, v.k} gives an item per pair.
  EXPECT_EQ(length(q->where_conjs), 3);
  for (List *c = q->where_conjs; c; c = c->next) {
    auto *it = (JoinCondItem *)lfirst(c);
    EXPECT_EQ(it->tag, T_JoinCondItem);
    EXPECT_NE(it->left, it->right);
    EXPECT_EQ(length(opt::and_terms(it->cond)), 1);
  }
  // The search joins all three by hash joins on those items.
  auto *p = (JoinPath *)path_one_qry(q);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->tag, T_HashJoinPath);
  EXPECT_EQ(p->rels.count(), 3);
  EXPECT_NE(p->filter, nullptr);   // the leftover WHERE, above the joins
}

// An OR over two tables whose every branch restricts one table gives that
// table the OR of its parts as a filter; the OR itself stays above the
// join. A branch without a term of the table, a call or a correlation
// gives nothing, nor does a table on an outer join's null-supplying side.
TEST_F(OptPathTest, OrOfJoinTermsRestrictsEachTable) {
  struct Case {
    const char *sql;
    bool t_filter, u_filter;
  } cases[] = {
      {"SELECT t.c FROM t, u WHERE t.a = u.a AND ((t.b = 1 AND u.d = 2) OR (t.b = 2 AND u.d = 1))", true, true},
      {"SELECT t.c FROM t, u WHERE t.a = u.a AND ((t.b = 1 AND u.d = 2) OR u.d = 1)", false, true},
      {"SELECT t.c FROM t, u WHERE t.a = u.a AND ((t.b = 1 AND u.d = 2) OR t.b + u.d = 3)", false, false},
      {"SELECT t.c FROM t, u WHERE t.a = u.a AND ((ABS(t.b) = 1 AND u.d = 2) OR (ABS(t.b) = 2 AND u.d IN (1, 3)))",
       false, true},
      // Under an explicit join nothing moves from WHERE, as for any
      // written condition; above all, u's rows are not filtered.
      {"SELECT t.c FROM t LEFT JOIN u ON t.a = u.a WHERE (t.b = 1 AND u.d = 2) OR (t.b = 2 AND u.d IS NULL)", false,
       false},
  };
  for (const Case &c : cases) {
    Query *q = select(c.sql);
    pretreat_where_clause(q);
    Relation *t = nullptr, *u = nullptr;
    std::vector<Relation *> todo;
    for (List *l = q->from; l; l = l->next) todo.push_back((Relation *)lfirst(l));
    while (!todo.empty()) {
      Relation *r = todo.back();
      todo.pop_back();
      if (r->tag == T_RSubJoin) {
        todo.push_back(((RSubJoin *)r)->left);
        todo.push_back(((RSubJoin *)r)->right);
      } else if (r->tag == T_RTable) {
        (((RTable *)r)->table == fake_catalog()->tables["T"] ? t : u) = r;
      }
    }
    ASSERT_NE(t, nullptr) << c.sql;
    EXPECT_EQ(t->filter != nullptr, c.t_filter) << c.sql;
    ASSERT_NE(u, nullptr) << c.sql;
    EXPECT_EQ(u->filter != nullptr, c.u_filter) << c.sql;
    if (t->filter) {
      EXPECT_EQ(length(expr_relations(q, t->filter)), 1) << c.sql;
    }
    // The OR itself is still there, over both tables.
    if (!q->from->next) continue;
    ASSERT_NE(q->where, nullptr) << c.sql;
    EXPECT_EQ(length(expr_relations(q, q->where)), 2) << c.sql;
  }
}

}  // namespace

namespace {

TEST_F(OptIndexTest, IndexJoinProbesTheIndexedTable) {
  Table *big = stats_table(100000, 0, 1000);
  opt_stats_index(ctx_, big, "IA", 0, false);
  fake_catalog()->tables["T"]->handle = big;
  rows("U", 10);
  struct Case {
    const char *sql;
    NodeTag tag;
  } cases[] = {
      // One batch of ten probes, 200 + (5 + 10 x 100) x 10, beats hashing
      // 100,000 rows.
      {"SELECT t.b FROM t, u WHERE t.a = u.a", T_IdxJoinPath},
      {"SELECT t.b FROM u, t WHERE u.a = t.a", T_IdxJoinPath},
      // USE_HASH naming both tables keeps the hash join in all-rows mode.
      {"SELECT /*+ USE_HASH(t, u) */ t.b FROM t, u WHERE t.a = u.a", T_HashJoinPath},
      // No index on the key: hash.
      {"SELECT t.b FROM t, u WHERE t.b = u.a", T_HashJoinPath},
  };
  for (const Case &c : cases) {
    Query *q = select(c.sql);
    auto *j = (JoinPath *)path_one_qry(q);
    ASSERT_NE(j, nullptr) << c.sql;
    EXPECT_EQ(j->tag, c.tag) << c.sql;
    if (j->tag != T_IdxJoinPath) continue;
    ASSERT_EQ(j->inner()->tag, T_ScanPath) << c.sql;
    EXPECT_EQ(((ScanPath *)j->inner())->rel->table, fake_catalog()->tables["T"]) << c.sql;
    EXPECT_DOUBLE_EQ(j->startup_cost, 10) << c.sql;
    EXPECT_DOUBLE_EQ(j->run_cost, 200 + (5 + 10 * 100) * 10) << c.sql;
    auto *key = (BKey *)j->fifth;
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->count, 1);
    EXPECT_EQ(key->bounds[0].low, key->bounds[0].high);
  }
}

// FIRST_ROWS(n) searches pairs when the block neither groups nor
// aggregates: the index join's start-up (the 100-row outer read once)
// beats hashing 1,000 rows. All rows, or with GROUP BY, the hash join's
// total (1,600 + 2,000) beats the index join's (100 + 200 + 205 x 100). In
// first-rows mode USE_HASH does not keep the index join off.
TEST_F(OptIndexTest, FirstRowsPairSearchOnlyWithoutGrouping) {
  rows("U", 100);
  static int32_t mode;
  g_opt_door.optimizer_mode = [] { return mode; };
  struct Case {
    int32_t mode;
    const char *sql;
    NodeTag tag;
  } cases[] = {
      {10, "SELECT t.b FROM t, u WHERE t.a = u.a", T_IdxJoinPath},
      {1, "SELECT t.b FROM u, t WHERE u.a = t.a", T_IdxJoinPath},
      {10, "SELECT /*+ USE_HASH(t, u) */ t.b FROM t, u WHERE t.a = u.a", T_IdxJoinPath},
      {10, "SELECT t.b FROM t, u WHERE t.a = u.a GROUP BY t.b", T_HashJoinPath},
      {10, "SELECT COUNT(t.b) FROM t, u WHERE t.a = u.a", T_HashJoinPath},
      {0, "SELECT t.b FROM t, u WHERE t.a = u.a", T_HashJoinPath},
  };
  for (const Case &c : cases) {
    mode = c.mode;
    Query *q = select(c.sql);
    auto *j = (JoinPath *)path_one_qry(q);
    ASSERT_NE(j, nullptr) << c.sql;
    EXPECT_EQ(j->tag, c.tag) << c.mode << " " << c.sql;
    if (j->tag == T_IdxJoinPath) {
      EXPECT_DOUBLE_EQ(j->startup_cost, 100) << c.sql;
      EXPECT_DOUBLE_EQ(j->run_cost, 200 + (5 + 10 * 20) * 100) << c.sql;
      EXPECT_DOUBLE_EQ(j->rows, 2000) << c.sql;   // each u row meets 1,000 / 50 rows of t
    }
  }
}

// Rows of an equality join: rate 1 / the larger distinct count of the two
// key sides, so a unique key on one side gives one match per row of the
// other; without any count the type's default rate of the smaller side.
TEST_F(OptIndexTest, KeyJoinRowsFromDistinctCounts) {
  struct Case {
    const char *what;
    double t_repet, t_disp;   // t.a: 1,000 rows
    int t_key;                // 0 plain index on a, 1 primary key a, 2 primary key (a, b)
    int64_t u_rows;           // u: a stats table when u_disp > 0
    double u_disp;
    const char *where;
    double rows;
  } cases[] = {
      {"primary key on t: one t row per u row", 0, 0, 1, 10, 0, "t.a = u.a", 10},
      {"analysed repeat rate: 4 rows per value", 4, 0, 0, 10, 0, "t.a = u.a", 40},
      {"distinct count of t", 0, 50, 0, 10, 0, "t.a = u.a", 200},
      {"the larger distinct count of the two sides", 0, 50, 0, 100, 100, "t.a = u.a", 1000},
      {"two-column primary key: one t row per u row", 0, 0, 2, 10, 0, "t.a = u.a AND t.b = u.d", 10},
      {"nothing known: the default rate", 0, 0, 0, 10, 0, "t.a = u.a", 100},
  };
  CataTable *u = fake_catalog()->tables["U"];
  void *u_handle = u->handle;
  for (const Case &c : cases) {
    Table *t = stats_table(1000, c.t_repet, c.t_disp);
    if (c.t_key == 2) opt_stats_index2(ctx_, t, "PK", 0, 1, true);
    else opt_stats_index(ctx_, t, c.t_key ? "PK" : "IA", 0, c.t_key == 1, c.t_key == 1);
    fake_catalog()->tables["T"]->handle = t;
    u->handle = c.u_disp > 0 ? stats_table(c.u_rows, 0, c.u_disp) : u_handle;
    rows("U", c.u_rows);
    std::string sql = std::string("SELECT /*+ USE_HASH(t, u) */ t.c FROM t, u WHERE ") + c.where;
    auto *j = (JoinPath *)path_one_qry(select(sql.c_str()));
    ASSERT_NE(j, nullptr) << c.what;
    EXPECT_DOUBLE_EQ(j->rows, c.rows) << c.what;
  }
  u->handle = u_handle;
}

}  // namespace

namespace {

// Sub-query links of WHERE joined like relations: which links leave WHERE,
// the hash link's estimate, and the index links' directions by cost.
TEST_F(OptIndexTest, LinkPathsByCost) {
  Table *big = stats_table(100000, 0, 1000);
  opt_stats_index(ctx_, big, "IA", 0, false);
  fake_catalog()->tables["T"]->handle = big;
  rows("U", 10);
  rows("V", 1000);
  struct Case {
    const char *sql;
    int depend;        // the sub-query's correlation with the block
    NodeTag tag;       // 0: the link stays in WHERE
    int direction;
    // Share of the outer rows kept: a keyed EXISTS, NOT EXISTS or IN over
    // a bare scan from its expected matches per outer row (T's a: 100
    // rows a value), within [0.1, 0.9]; 0.5 for the rest and where the
    // correlated column has no statistics (U's).
    double rate;
  } cases[] = {
      // A small sub-query probes the large outer table's index ...
      {"SELECT b FROM t WHERE a IN (SELECT a FROM u)", 0, T_IdxLinkPath, 0, 0.5},
      // ... a small outer table the large sub-query's index.
      {"SELECT d FROM u WHERE a IN (SELECT a FROM t)", 0, T_IdxLinkPath, 1, 0.9},
      {"SELECT d FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.a = u.a)", 1, T_IdxLinkPath, 1, 0.9},
      // The matches are rated by the correlated equality's column and the
      // link condition, not by the further columns the condition reads.
      {"SELECT d FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.a = u.a AND t.b <> u.d)", 1, T_IdxLinkPath, 1, 0.9},
      {"SELECT d FROM u WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.a = u.a AND t.b <> u.d)", 1, T_IdxLinkPath, 1, 0.1},
      // NOT IN is always hashed; NOT EXISTS probes from the outer rows
      // only, each decided over all its candidates.
      {"SELECT b FROM t WHERE a NOT IN (SELECT a FROM u)", 0, T_HashLinkPath, 0, 0.5},
      {"SELECT d FROM u WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.a = u.a)", 1, T_IdxLinkPath, 1, 0.1},
      {"SELECT b FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.a = t.a)", 1, T_HashLinkPath, 0, 0.5},
      // Direction 0 answers only kinds a candidate decides: this ALL is
      // hashed though the outer table has the index.
      {"SELECT b FROM t WHERE a > ALL (SELECT a FROM u WHERE u.d = t.a)", 1, T_HashLinkPath, 0, 0.5},
      // No index: hashed.
      {"SELECT s FROM v WHERE k IN (SELECT d FROM u)", 0, T_HashLinkPath, 0, 0.5},
      // Not a link of the block's list: other comparisons of an
      // uncorrelated sub-query, a link under OR, a correlation that is no
      // equality.
      {"SELECT b FROM t WHERE a > ANY (SELECT a FROM u)", 0, (NodeTag)0, 0, 0},
      {"SELECT b FROM t WHERE b = 1 OR a IN (SELECT a FROM u)", 0, (NodeTag)0, 0, 0},
      {"SELECT d FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.a > u.a)", 1, (NodeTag)0, 0, 0},
      // LIMIT and OFFSET keep a correlated sub-query closed: no rewrite.
      {"SELECT d FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.a = u.a LIMIT 1)", 1, (NodeTag)0, 0, 0},
      {"SELECT d FROM u WHERE a IN (SELECT a FROM t WHERE t.b = u.d LIMIT 5 OFFSET 2)", 1, (NodeTag)0, 0, 0},
      // An index probe would find rows past an uncorrelated sub-query's
      // LIMIT: its limited rows are hashed.
      {"SELECT d FROM u WHERE a IN (SELECT a FROM t LIMIT 2)", 0, T_HashLinkPath, 0, 0.5},
      {"SELECT b FROM t WHERE a IN (SELECT a FROM u LIMIT 1, 3)", 0, T_HashLinkPath, 0, 0.5},
  };
  for (const Case &c : cases) {
    stubs()->depend = c.depend;
    Query *q = select(c.sql);
    pullup_sublinks(q);
    EXPECT_EQ(length(q->link_sublinks), c.tag ? 1 : 0) << c.sql;
    Path *p = path_one_qry(q);
    ASSERT_NE(p, nullptr) << c.sql;
    if (!c.tag) continue;
    EXPECT_EQ(p->tag, c.tag) << c.sql;
    if (p->tag != T_HashLinkPath && p->tag != T_IdxLinkPath) continue;
    auto *l = (LinkPath *)p;
    EXPECT_NEAR(l->rows, c.rate * l->outer->rows, 1e-9 * l->outer->rows) << c.sql;
    if (p->tag == T_IdxLinkPath) {
      EXPECT_EQ(l->direction, c.direction) << c.sql;
      EXPECT_GE(((BKey *)l->key)->count, 1) << c.sql;
    }
  }
  stubs()->depend = 0;
}

// A correlated scalar sub-query over one table stays a per-row index probe
// while that is cheaper than reading the table once and hashing it.
TEST_F(OptIndexTest, ScalarSublinkThroughAnIndexStaysPerRow) {
  Table *big = stats_table(100000, 0, 1000);
  opt_stats_index(ctx_, big, "IA", 0, false);
  fake_catalog()->tables["T"]->handle = big;
  struct Case {
    const char *sql;
    int outer_rows;
    int keys;   // 0: left per row
  } cases[] = {
      {"SELECT (SELECT b FROM t WHERE t.a = u.d) FROM u", 10, 0},
      {"SELECT (SELECT b FROM t WHERE t.b = u.d) FROM u", 10, 1},   // no index on b
      {"SELECT (SELECT b FROM t WHERE t.a = u.d) FROM u", 100000, 1},
      {"SELECT (SELECT MAX(b) FROM t WHERE t.a = u.d) FROM u", 10, 1},   // the grouped form
  };
  for (const Case &c : cases) {
    rows("U", c.outer_rows);
    stubs()->depend = 1;
    Query *q = select(c.sql);
    ASSERT_EQ(length(q->sublinks), 1) << c.sql;
    auto *l = (ExprSubLink *)lfirst(q->sublinks);
    ASSERT_NE(path_one_qry(q), nullptr) << c.sql;
    stubs()->depend = 0;
    EXPECT_EQ(length(l->corr_vals), c.keys) << c.sql << " outer rows " << c.outer_rows;
  }
}

// Without column statistics a probe's rows come from the columns' default
// rates (1,000 of 100,000 per INT column): 100 such probes lose to hashing
// the table once; the whole key of a unique index is one row per probe,
// whatever the defaults say. Only a prefix of such a key keeps the default.
TEST_F(OptIndexTest, LinkProbesAUniqueKeyWithoutStatistics) {
  rows("U", 100);
  enum { PLAIN, UNIQUE, UNIQUE_PAIR };
  struct Case {
    int index;
    const char *sql;
    NodeTag tag;
  } cases[] = {
      {PLAIN, "SELECT d FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.a = u.a)", T_HashLinkPath},
      {UNIQUE, "SELECT d FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.a = u.a)", T_IdxLinkPath},
      {UNIQUE, "SELECT d FROM u WHERE a IN (SELECT a FROM t)", T_IdxLinkPath},
      {UNIQUE_PAIR, "SELECT d FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.a = u.a)", T_HashLinkPath},
  };
  for (const Case &c : cases) {
    Table *big = stats_table(100000, 0, 0);
    if (c.index == UNIQUE_PAIR) opt_stats_index2(ctx_, big, "IAB", 0, 1, false);
    else opt_stats_index(ctx_, big, "IA", 0, c.index == UNIQUE);
    fake_catalog()->tables["T"]->handle = big;
    stubs()->depend = strstr(c.sql, "EXISTS") ? 1 : 0;
    Query *q = select(c.sql);
    pullup_sublinks(q);
    ASSERT_EQ(length(q->link_sublinks), 1) << c.sql;
    Path *p = path_one_qry(q);
    stubs()->depend = 0;
    ASSERT_NE(p, nullptr) << c.sql;
    EXPECT_EQ(p->tag, c.tag) << c.sql << " index kind " << c.index;
    if (p->tag == T_IdxLinkPath) {
      auto *l = (LinkPath *)p;
      EXPECT_EQ(l->direction, 1);
      EXPECT_DOUBLE_EQ(p->run_cost, iscan_ini_cost + (5 + 10.0) * l->outer->rows) << c.sql;
    }
  }
}

// A probe bound on the first column of a two-column primary key visits
// that column's analysed rows per value (REPET_RATE 4 of 100,000 rows).
// The operators probe in batches of 10,000 driving rows with one index
// scan begun per batch, each driving row hashed and its 4 entries read:
// iscan_ini_cost per batch + (5 + 10 x 4) per row. Hashing the table costs
// its scan and 5 per hashed row, so the probes win until the driving rows
// near the table's; without the column's statistics its default rate
// (1,000 entries a probe) loses to hashing.
TEST_F(OptIndexTest, KeyPrefixProbesPricedFromStatistics) {
  struct Case {
    const char *sql;
    double repet;     // t.a's REPET_RATE; 0 none
    int64_t u_rows;
    NodeTag tag;
    double batches;   // of a probing path
    double visited;
  } cases[] = {
      {"SELECT d FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.a = u.a)", 4, 100, T_IdxLinkPath, 1, 4},
      {"SELECT d FROM u WHERE a IN (SELECT a FROM t)", 4, 100, T_IdxLinkPath, 1, 4},
      {"SELECT d FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.a = u.a)", 4, 12000, T_IdxLinkPath, 2, 4},
      {"SELECT d FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.a = u.a)", 4, 100000, T_HashLinkPath, 0, 0},
      {"SELECT d FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.a = u.a)", 0, 100, T_HashLinkPath, 0, 0},
      {"SELECT d FROM u WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.a = u.a)", 4, 12000, T_IdxLinkPath, 2, 4},
      {"SELECT d FROM u WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.a = u.a)", 4, 100000, T_HashLinkPath, 0, 0},
      {"SELECT t.b FROM t, u WHERE t.a = u.a", 4, 100, T_IdxJoinPath, 1, 4},
      {"SELECT t.b FROM t, u WHERE t.a = u.a", 1, 20000, T_IdxJoinPath, 2, 1},
      {"SELECT t.b FROM t, u WHERE t.a = u.a", 4, 100000, T_HashJoinPath, 0, 0},
      {"SELECT t.b FROM t, u WHERE t.a = u.a", 0, 100, T_HashJoinPath, 0, 0},
  };
  for (const Case &c : cases) {
    Table *big = stats_table(100000, c.repet, 0);
    opt_stats_index2(ctx_, big, "PK", 0, 1, true);
    fake_catalog()->tables["T"]->handle = big;
    rows("U", c.u_rows);
    const bool link = strstr(c.sql, "EXISTS") || strstr(c.sql, " IN ");
    stubs()->depend = strstr(c.sql, "EXISTS") ? 1 : 0;
    Query *q = select(c.sql);
    if (link) pullup_sublinks(q);
    Path *p = path_one_qry(q);
    stubs()->depend = 0;
    ASSERT_NE(p, nullptr) << c.sql;
    EXPECT_EQ(p->tag, c.tag) << c.sql << " repet " << c.repet << ", " << c.u_rows << " rows";
    if (p->tag == T_HashLinkPath) {
      // The sub-query's rows are hashed as a hash join's build rows are.
      auto *l = (LinkPath *)p;
      auto *sub = (Path *)((ExprSubLink *)l->link)->sub->path;
      EXPECT_DOUBLE_EQ(p->startup_cost,
                       l->outer->total_cost() + sub->total_cost() + 100 + 2 * l->outer->rows + 5 * sub->rows)
          << c.sql;
    }
    double probe = iscan_ini_cost * c.batches + (5 + 10 * c.visited) * (double)c.u_rows;
    if (p->tag == T_IdxLinkPath) {
      auto *l = (LinkPath *)p;
      EXPECT_EQ(l->direction, 1) << c.sql;
      EXPECT_EQ(((BKey *)l->key)->count, 1) << c.sql;
      EXPECT_DOUBLE_EQ(p->run_cost, probe) << c.sql << ", " << c.u_rows << " rows";
    }
    if (p->tag == T_IdxJoinPath) {
      auto *j = (JoinPath *)p;
      EXPECT_EQ(((BKey *)j->fifth)->count, 1) << c.sql;
      EXPECT_DOUBLE_EQ(p->run_cost, probe) << c.sql << ", " << c.u_rows << " rows";
    }
  }
}

// The correlated rewrite: the equality's own side leads the targets, its
// outer side is the link's correlation value, the other correlated
// conjunct its link condition; the old target is mapped.
TEST_F(OptPathTest, CorrelatedLinkRewrite) {
  stubs()->depend = 1;
  Query *q = select("SELECT b FROM t WHERE a NOT IN (SELECT d FROM u WHERE u.a = t.b AND u.d > t.a AND u.d < 9)");
  pullup_sublinks(q);
  stubs()->depend = 0;
  ASSERT_EQ(length(q->link_sublinks), 1);
  EXPECT_EQ(q->where, nullptr);
  auto *l = (ExprSubLink *)lfirst(q->link_sublinks);
  Query *sq = l->sub;
  ASSERT_EQ(length(l->corr_vals), 1);
  EXPECT_EQ(((ExprAttr *)lfirst(l->corr_vals))->level, q);
  ASSERT_NE(l->link_cond, nullptr);
  EXPECT_EQ(qry_expr_relevancy(sq, l->link_cond), 3);
  EXPECT_EQ(qry_expr_relevancy(sq, sq->where), 1);
  ASSERT_GE(length(sq->targets), 2);
  auto *key = (Expr *)lfirst(sq->targets);
  while (key->tag == T_ExprCast) key = ((ExprCast *)key)->arg;
  ASSERT_EQ(key->tag, T_ExprAttr);
  EXPECT_EQ(((ExprAttr *)key)->col_no, 0);   // u.a
  ASSERT_EQ(l->pos_num, 1);
  auto *old = (ExprAttr *)nth(l->pos_map[0], sq->targets);
  EXPECT_EQ(old->col_no, 1);   // u.d
}

// A comparison with a correlated scalar sub-query: over an aggregate a
// grouped comparison (kind 5: keys lead the targets, the aggregate mapped
// after them, COUNT flagged), over plain rows a one-row comparison (kind
// 6); the forms a link could not answer stay in WHERE.
TEST_F(OptPathTest, ScalarComparisonLinks) {
  struct Case {
    const char *sql;
    int32_t kind;   // -1: stays in WHERE
    int32_t cmp;
    uint8_t count_flag;
  };
  const Case cases[] = {
      {"SELECT b FROM t WHERE a > (SELECT MAX(d) FROM u WHERE u.a = t.b)", 5, 2, 0},
      {"SELECT b FROM t WHERE 0 = (SELECT COUNT(*) FROM u WHERE u.a = t.b AND u.d > 1)", 5, 1, 1},
      {"SELECT b FROM t WHERE a <= (SELECT COUNT(d) FROM u WHERE t.b = u.a)", 5, 5, 1},
      {"SELECT b FROM t WHERE a = (SELECT d FROM u WHERE u.a = t.b)", 6, 1, 0},
      {"SELECT b FROM t WHERE a <> (SELECT d + 1 FROM u WHERE u.a = t.b)", 6, 6, 0},
      // Its own GROUP BY or HAVING, other correlated conjuncts, a value over
      // no rows that is neither 0 nor NULL, no correlated equality.
      {"SELECT b FROM t WHERE a = (SELECT MAX(d) FROM u WHERE u.a = t.b GROUP BY u.a)", -1, 0, 0},
      {"SELECT b FROM t WHERE a = (SELECT COUNT(*) FROM u WHERE u.a = t.b HAVING COUNT(*) > 1)", -1, 0, 0},
      {"SELECT b FROM t WHERE a = (SELECT COUNT(*) FROM u WHERE u.a = t.b AND u.d > t.a)", -1, 0, 0},
      {"SELECT b FROM t WHERE a = (SELECT COUNT(*) + 1 FROM u WHERE u.a = t.b)", -1, 0, 0},
      {"SELECT b FROM t WHERE a = (SELECT MAX(d) FROM u WHERE u.a > t.b)", -1, 0, 0},
      {"SELECT b FROM t WHERE a = (SELECT DISTINCT d FROM u WHERE u.a = t.b)", -1, 0, 0},
  };
  for (const Case &c : cases) {
    stubs()->depend = 1;
    Query *q = select(c.sql);
    pullup_sublinks(q);
    stubs()->depend = 0;
    if (c.kind < 0) {
      EXPECT_EQ(length(q->link_sublinks), 0) << c.sql;
      EXPECT_NE(q->where, nullptr) << c.sql;
      continue;
    }
    ASSERT_EQ(length(q->link_sublinks), 1) << c.sql;
    EXPECT_EQ(q->where, nullptr) << c.sql;
    auto *l = (ExprSubLink *)lfirst(q->link_sublinks);
    Query *sq = l->sub;
    EXPECT_EQ(l->link_kind, c.kind) << c.sql;
    EXPECT_EQ(l->cmp, c.cmp) << c.sql;
    EXPECT_EQ(l->count_flag, c.count_flag) << c.sql;
    ASSERT_EQ(length(l->lefts), 1) << c.sql;
    ASSERT_EQ(length(l->corr_vals), 1) << c.sql;
    EXPECT_EQ(((ExprAttr *)lfirst(l->corr_vals))->col_no, 1) << c.sql;   // t.b
    EXPECT_EQ(l->link_cond, nullptr) << c.sql;
    auto *key = (Expr *)lfirst(sq->targets);
    while (key->tag == T_ExprCast) key = ((ExprCast *)key)->arg;
    ASSERT_EQ(key->tag, T_ExprAttr) << c.sql;
    EXPECT_EQ(((ExprAttr *)key)->col_no, 0) << c.sql;   // u.a
    ASSERT_EQ(l->pos_num, 1) << c.sql;
    EXPECT_EQ(l->pos_map[0], 1) << c.sql;
    EXPECT_EQ(length(sq->targets), 2) << c.sql;
    if (c.kind == 5) {
      EXPECT_EQ(length(sq->group_exprs), 1) << c.sql;
      EXPECT_EQ(lfirst(sq->group_exprs), lfirst(sq->targets)) << c.sql;
    }
  }
}

// Sub-links left in a block's expressions are rewritten once its path is
// chosen: correlated with the block alone through an equality they become
// keyed lookups (an aggregating scalar sub-query grouped by its keys, COUNT
// flagged); reaching further out they get the outer references they read.
TEST_F(OptPathTest, PretreatSublinksInExpressions) {
  struct Case {
    const char *sql;
    int depend;
    int keys;          // correlation values after the rewrite; 0: none
    bool grouped;
    uint8_t count_flag;
    bool link_cond;
    int outer_refs;
  };
  const Case cases[] = {
      {"SELECT b, (SELECT COUNT(*) FROM u WHERE u.a = t.b) FROM t", 1, 1, true, 1, false, 0},
      {"SELECT (SELECT MAX(d) FROM u WHERE t.b = u.a AND u.d > 1) FROM t", 1, 1, true, 0, false, 0},
      {"SELECT (SELECT d FROM u WHERE u.a = t.b AND u.d > t.a) FROM t", 1, 1, false, 0, true, 0},
      {"SELECT b FROM t WHERE b = 1 OR EXISTS (SELECT 1 FROM u WHERE u.a = t.b)", 1, 1, false, 0, false, 0},
      {"SELECT b FROM t ORDER BY (SELECT COUNT(d) FROM u WHERE u.a = t.b)", 1, 1, true, 1, false, 0},
      // A value over no rows that is neither 0 nor NULL, other correlated
      // conjuncts under an aggregate, no equality, DISTINCT: per row.
      {"SELECT (SELECT COUNT(*) + 1 FROM u WHERE u.a = t.b) FROM t", 1, 0, false, 0, false, 0},
      {"SELECT (SELECT COUNT(*) FROM u WHERE u.a = t.b AND u.d > t.a) FROM t", 1, 0, false, 0, false, 0},
      {"SELECT (SELECT MAX(d) FROM u WHERE u.a > t.b) FROM t", 1, 0, false, 0, false, 0},
      {"SELECT (SELECT DISTINCT d FROM u WHERE u.a = t.b) FROM t", 1, 0, false, 0, false, 0},
      // Reaching further out: the references it reads, each once.
      {"SELECT (SELECT d FROM u WHERE u.a = t.b AND u.d > t.b + t.a) FROM t", 2, 0, false, 0, false, 2},
  };
  for (const Case &c : cases) {
    stubs()->depend = c.depend;
    Query *q = select(c.sql);
    pullup_sublinks(q);
    ASSERT_EQ(length(q->sublinks), 1) << c.sql;
    auto *l = (ExprSubLink *)lfirst(q->sublinks);
    ASSERT_NE(path_one_qry(q), nullptr) << c.sql;
    stubs()->depend = 0;
    Query *sq = l->sub;
    EXPECT_EQ(length(l->corr_vals), c.keys) << c.sql;
    EXPECT_EQ(length(sq->group_exprs), c.grouped ? 1 : 0) << c.sql;
    EXPECT_EQ(l->count_flag, c.count_flag) << c.sql;
    EXPECT_EQ(l->link_cond != nullptr, c.link_cond) << c.sql;
    EXPECT_EQ(length(l->outer_refs), c.outer_refs) << c.sql;
    for (List *r = l->outer_refs; r; r = r->next) EXPECT_EQ(((ExprAttr *)lfirst(r))->level, q) << c.sql;
    if (!c.keys) continue;
    auto *key = (Expr *)lfirst(sq->targets);
    while (key->tag == T_ExprCast) key = ((ExprCast *)key)->arg;
    ASSERT_EQ(key->tag, T_ExprAttr) << c.sql;
    EXPECT_EQ(((ExprAttr *)key)->col_no, 0) << c.sql;   // u.a
    EXPECT_EQ(((ExprAttr *)lfirst(l->corr_vals))->col_no, 1) << c.sql;   // t.b
    if (l->link_kind == 7) {
      ASSERT_EQ(l->pos_num, 1) << c.sql;
      EXPECT_GE(l->pos_map[0], 1) << c.sql;
    }
  }
}

// Pull-up: an open FROM sub-query leaves the FROM list for its relations
// (nested ones too), its filter joins the WHERE and its columns become
// what lies under them; a closed one stays a sub-query relation, as does
// any sub-query of a block that numbers its rows or whose sub-links read
// a computed column.
TEST_F(OptPathTest, PullupMergesOpenSubQueries) {
  plan_util_seam_defaults(g_plan_door);
  struct Case {
    const char *sql;
    int tables;  // FROM entries that are tables; -1: one sub-query stays
  } cases[] = {
      {"SELECT x FROM (SELECT a AS x, b FROM t WHERE b > 0) v WHERE v.x = 1", 1},
      {"SELECT v.x, u.d FROM (SELECT a + 1 AS x FROM t) v, u WHERE v.x = u.a", 2},
      {"SELECT y FROM (SELECT x AS y FROM (SELECT a AS x FROM t WHERE a > 1) w WHERE x < 9) v", 1},
      {"SELECT x FROM (SELECT a AS x FROM t) v WHERE EXISTS (SELECT 1 FROM u WHERE u.a = v.x)", 1},
      {"SELECT x FROM (SELECT a AS x FROM t GROUP BY a) v", -1},
      {"SELECT x FROM (SELECT DISTINCT a AS x FROM t) v", -1},
      {"SELECT x FROM (SELECT a AS x FROM t ORDER BY b) v", -1},
      {"SELECT x FROM (SELECT a AS x FROM t WHERE ROWNUM < 3) v", -1},
      {"SELECT x FROM (SELECT a AS x FROM t LIMIT 2) v", -1},
      {"SELECT x FROM (SELECT a AS x FROM t LIMIT 5 OFFSET 1) v", -1},
      {"SELECT x FROM (SELECT a AS x FROM t START WITH a = 1 CONNECT BY PRIOR a = b) v", -1},
      {"SELECT x FROM (SELECT a AS x, ROW_NUMBER() OVER (ORDER BY b) AS n FROM t) v", -1},
      {"SELECT x FROM (SELECT a AS x FROM t UNION SELECT a FROM u) v", -1},
      {"SELECT x FROM (SELECT a AS x FROM t WHERE a IN (SELECT a FROM u)) v", 1},
      {"SELECT x FROM (SELECT a AS x FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.a = t.b)) v", 1},
      {"SELECT x FROM (SELECT a AS x FROM t) v WHERE ROWNUM < 3", -1},
      {"SELECT x FROM (SELECT a + 1 AS x FROM t) v WHERE EXISTS (SELECT 1 FROM u WHERE u.a = v.x)", -1},
  };
  for (const Case &c : cases) {
    Query *q = select(c.sql);
    pullup_subqry(q, 1);
    int tables = 0, subs = 0;
    for (List *l = q->from; l; l = l->next) {
      auto *r = (Relation *)lfirst(l);
      tables += r->tag == T_RTable;
      subs += r->tag == T_RSubQry;
    }
    if (c.tables < 0) {
      EXPECT_EQ(subs, 1) << c.sql;
      continue;
    }
    EXPECT_EQ(subs, 0) << c.sql;
    EXPECT_EQ(tables, c.tables) << c.sql;
    // No reference is left to a relation that is gone or to a block
    // merged away.
    for (List *l = q->attrs; l; l = l->next) {
      auto *a = (ExprAttr *)lfirst(l);
      EXPECT_EQ(a->level, q) << c.sql;
      EXPECT_TRUE(a->rel && a->rel->tag == T_RTable) << c.sql;
    }
    ASSERT_NE(path_one_qry(q), nullptr) << c.sql;
  }
}

// The merged block's shape: both filters in WHERE, a computed column
// replaced by its expression, a sub-link's outer reference re-pointed at
// the table under the sub-query.
TEST_F(OptPathTest, PullupRewritesTheBlock) {
  plan_util_seam_defaults(g_plan_door);
  Query *q = select("SELECT x, y FROM (SELECT a AS x, b * 2 AS y FROM t WHERE b > 0) v WHERE v.x = 1");
  pullup_subqry(q, 1);
  ASSERT_NE(q->where, nullptr);
  EXPECT_EQ(q->where->tag, T_ExprAnd);
  auto *x = (ExprAttr *)lfirst(q->targets);
  ASSERT_EQ(x->tag, T_ExprAttr);
  EXPECT_EQ(x->rel, (Relation *)lfirst(q->from));
  EXPECT_EQ(x->col_no, 0);
  EXPECT_EQ(((Expr *)nth(1, q->targets))->tag, T_ExprOp);

  q = select("SELECT x FROM (SELECT b AS x FROM t) v WHERE EXISTS (SELECT 1 FROM u WHERE u.d = v.x)");
  pullup_subqry(q, 1);
  ASSERT_EQ(length(q->sublinks), 1);
  Query *sub = ((ExprSubLink *)lfirst(q->sublinks))->sub;
  auto *eq = (ExprOp *)sub->where;
  ASSERT_EQ(eq->tag, T_ExprOp);
  Expr *outer = eq->right;
  while (outer->tag == T_ExprCast) outer = ((ExprCast *)outer)->arg;
  ASSERT_EQ(outer->tag, T_ExprAttr);
  EXPECT_EQ(((ExprAttr *)outer)->rel, (Relation *)lfirst(q->from));
  EXPECT_EQ(((ExprAttr *)outer)->col_no, 1);
  EXPECT_EQ(((ExprAttr *)outer)->level, q);

  // A sub-link of the merged sub-query looks out to the enclosing block.
  q = select("SELECT x FROM (SELECT a AS x FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.a = t.b)) v");
  pullup_subqry(q, 1);
  ASSERT_EQ(length(q->sublinks), 1);
  sub = ((ExprSubLink *)lfirst(q->sublinks))->sub;
  EXPECT_EQ(sub->outer, q);
  ASSERT_EQ(length(sub->outer_refs), 1);
  EXPECT_EQ(lfirst(sub->outer_refs), (void *)q);
  EXPECT_EQ(g_plan_door.check_above_depend(sub, q), 1);
}

// A block's dependence on the blocks around it: a block nested in it that
// reads only the block itself (or blocks between) adds nothing; one that
// reads further out makes it depend on more than its own conditions.
TEST_F(OptPathTest, DependenceCountsOnlyReadsOutsideTheBlock) {
  plan_util_seam_defaults(g_plan_door);
  struct Case {
    const char *sql;
    int depth;  // how many first sub-links down from the top block
    int want;
  } cases[] = {
      {"SELECT a FROM t WHERE a IN (SELECT u.a FROM u WHERE u.d > (SELECT MAX(s) FROM v WHERE v.k = u.a))", 1, 0},
      {"SELECT a FROM t WHERE a IN (SELECT u.a FROM u WHERE u.d > (SELECT MAX(s) FROM v WHERE v.k = t.b))", 1, 2},
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.a = t.a AND u.d > "
       "(SELECT MAX(s) FROM v WHERE v.k = u.d))",
       1, 1},
      {"SELECT a FROM t WHERE a IN (SELECT u.a FROM u WHERE EXISTS (SELECT 1 FROM v WHERE v.k = u.d AND "
       "EXISTS (SELECT 1 FROM t t2 WHERE t2.a = u.a AND t2.b = v.s)))",
       1, 0},
      {"SELECT a FROM t WHERE a IN (SELECT u.a FROM u WHERE EXISTS (SELECT 1 FROM v WHERE v.k = u.d AND "
       "EXISTS (SELECT 1 FROM t t2 WHERE t2.a = t.b)))",
       1, 2},
      {"SELECT a FROM t WHERE a IN (SELECT x FROM (SELECT u.a AS x FROM u WHERE EXISTS "
       "(SELECT 1 FROM v WHERE v.k = u.d)) w)",
       1, 0},
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE EXISTS (SELECT 1 FROM v WHERE v.k = t.a))", 1, 2},
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE EXISTS (SELECT 1 FROM v WHERE v.k = t.a))", 2, 2},
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE EXISTS (SELECT 1 FROM v WHERE v.k = u.a))", 2, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    Query *outer = select(c.sql), *sub = outer;
    for (int i = 0; i < c.depth; i++) {
      outer = sub;
      ASSERT_NE(outer->sublinks, nullptr);
      sub = ((ExprSubLink *)lfirst(outer->sublinks))->sub;
    }
    EXPECT_EQ(g_plan_door.check_above_depend(sub, outer), c.want);
  }
}

// Mode 2 dissolves inner joins (nested ones too) into the FROM list and
// their ON conditions into WHERE; mode 1 and outer joins keep the join.
TEST_F(OptPathTest, PullupDissolvesInnerJoinsInMode2) {
  plan_util_seam_defaults(g_plan_door);
  struct Case {
    const char *sql;
    int mode;
    int tables;  // FROM entries that are tables; -1: the join stays
  } cases[] = {
      {"SELECT t.a, u.d FROM t JOIN u ON t.a = u.a WHERE u.d > 1", 2, 2},
      {"SELECT x.a, z.d FROM t x JOIN u y ON x.a = y.a JOIN u z ON y.d = z.d", 2, 3},
      {"SELECT t.a, u.d FROM t JOIN u ON t.a = u.a", 1, -1},
      {"SELECT t.a, u.d FROM t LEFT JOIN u ON t.a = u.a", 2, -1},
      // The ON condition must filter before the hierarchy is built, not
      // after it as WHERE does.
      {"SELECT t.a FROM t JOIN u ON t.a = u.a AND u.d = 1 START WITH t.b IS NULL CONNECT BY PRIOR t.a = t.b", 2, -1},
      {"SELECT t.a, ROW_NUMBER() OVER (ORDER BY u.d) FROM t JOIN u ON t.a = u.a", 2, -1},
  };
  for (const Case &c : cases) {
    Query *q = select(c.sql);
    pullup_subqry(q, c.mode);
    int tables = 0, joins = 0;
    for (List *l = q->from; l; l = l->next) {
      tables += ((Relation *)lfirst(l))->tag == T_RTable;
      joins += ((Relation *)lfirst(l))->tag == T_RSubJoin;
    }
    if (c.tables < 0) {
      EXPECT_EQ(joins, 1) << c.sql;
      continue;
    }
    EXPECT_EQ(joins, 0) << c.sql;
    EXPECT_EQ(tables, c.tables) << c.sql;
    EXPECT_NE(q->where, nullptr) << c.sql;
    for (List *l = q->targets; l; l = l->next) {
      auto *a = (ExprAttr *)lfirst(l);
      if (a->tag != T_ExprAttr) continue;
      EXPECT_EQ(a->rel->tag, T_RTable) << c.sql;
    }
    ASSERT_NE(path_one_qry(q), nullptr) << c.sql;
  }
  // A sub-link's sub-query is examined in mode 2.
  Query *q = select("SELECT b FROM t WHERE a IN (SELECT u.a FROM u JOIN t x ON u.d = x.b)");
  pullup_sublinks(q);
  ASSERT_EQ(length(q->link_sublinks), 1);
  Query *sub = ((ExprSubLink *)lfirst(q->link_sublinks))->sub;
  EXPECT_EQ(length(sub->from), 2);
  EXPECT_NE(sub->where, nullptr);
}

int rel_outside_cb(Expr *e, void *q, void *bad) {
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->level == (Query *)q && !member(((ExprAttr *)e)->rel, ((Query *)q)->from))
    ++*(int *)bad;
  return 1;
}

// Mode 2: a side of a dissolved join that is an open FROM sub-query
// (sorted or not) merges too: its relations join the FROM list, its
// WHERE and its row-level filter the block's WHERE, a sub-link inside it
// looks out to the block. A closed one (LIMIT, OFFSET, grouping, DISTINCT,
// windows, a hierarchy, a set operation, ROWNUM) stays a sub-query
// relation; an outer join keeps its tree, and so does mode 1.
TEST_F(OptPathTest, PullupMergesJoinSidesInMode2) {
  plan_util_seam_defaults(g_plan_door);
  struct Case {
    const char *sql;
    int mode;
    int tables, subs, joins;  // FROM entries after the pull-up
  } cases[] = {
      {"SELECT t.a, v.x FROM t JOIN (SELECT a AS x, d FROM u WHERE d > 0) v ON t.a = v.x", 2, 2, 0, 0},
      {"SELECT t.a, v.y FROM t JOIN (SELECT a AS x, d + 1 AS y FROM u) v ON t.a = v.x WHERE v.y > 2", 2, 2, 0, 0},
      {"SELECT v.y FROM (SELECT d * 2 AS y, a FROM u WHERE d < 9) v JOIN t ON v.a = t.a ORDER BY v.y", 2, 2, 0, 0},
      {"SELECT t.a FROM t JOIN (SELECT x.a FROM u x JOIN u y ON x.d = y.d) v ON t.a = v.a", 2, 3, 0, 0},
      {"SELECT t.a FROM t JOIN (SELECT a FROM u ORDER BY d) v ON t.a = v.a", 2, 2, 0, 0},
      {"SELECT t.a FROM t JOIN (SELECT a FROM u WHERE EXISTS (SELECT 1 FROM v WHERE v.k = u.a)) w ON t.a = w.a", 2, 2,
       0, 0},
      {"SELECT t.a FROM t JOIN (SELECT a FROM u LIMIT 3) v ON t.a = v.a", 2, 1, 1, 0},
      {"SELECT t.a FROM t JOIN (SELECT a FROM u LIMIT 5 OFFSET 1) v ON t.a = v.a", 2, 1, 1, 0},
      {"SELECT t.a FROM t JOIN (SELECT a FROM u GROUP BY a) v ON t.a = v.a", 2, 1, 1, 0},
      {"SELECT t.a FROM t JOIN (SELECT DISTINCT a FROM u) v ON t.a = v.a", 2, 1, 1, 0},
      {"SELECT t.a FROM t JOIN (SELECT a, ROW_NUMBER() OVER (ORDER BY d) AS n FROM u) v ON t.a = v.a", 2, 1, 1, 0},
      {"SELECT t.a FROM t JOIN (SELECT a FROM u START WITH a = 1 CONNECT BY PRIOR a = d) v ON t.a = v.a", 2, 1, 1,
       0},
      {"SELECT t.a FROM t JOIN (SELECT a FROM u UNION SELECT b FROM t) v ON t.a = v.a", 2, 1, 1, 0},
      {"SELECT t.a FROM t JOIN (SELECT a FROM u WHERE ROWNUM < 3) v ON t.a = v.a", 2, 1, 1, 0},
      {"SELECT t.a FROM t JOIN (SELECT a FROM u ORDER BY (SELECT MAX(k) FROM v)) w ON t.a = w.a", 2, 1, 1, 0},
      {"SELECT t.a FROM t LEFT JOIN (SELECT a FROM u WHERE d > 0) v ON t.a = v.a", 2, 0, 0, 1},
      {"SELECT t.a FROM t JOIN (SELECT a FROM u WHERE d > 0) v ON t.a = v.a", 1, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    Query *q = nullptr;
    try {
      q = select(c.sql);
    } catch (ZMEx &e) {
      ADD_FAILURE() << "error " << e.no;
      continue;
    }
    pullup_subqry(q, c.mode);
    int tables = 0, subs = 0, joins = 0;
    for (List *l = q->from; l; l = l->next) {
      tables += ((Relation *)lfirst(l))->tag == T_RTable;
      subs += ((Relation *)lfirst(l))->tag == T_RSubQry;
      joins += ((Relation *)lfirst(l))->tag == T_RSubJoin;
    }
    EXPECT_EQ(tables, c.tables);
    EXPECT_EQ(subs, c.subs);
    EXPECT_EQ(joins, c.joins);
    // Nothing the block reads names a relation that left it.
    int bad = 0;
    traver_expr(q->where, rel_outside_cb, q, &bad);
    for (List *l = q->targets; l; l = l->next) traver_expr((Expr *)lfirst(l), rel_outside_cb, q, &bad);
    for (List *l = q->attrs; l; l = l->next) rel_outside_cb((Expr *)lfirst(l), q, &bad);
    EXPECT_EQ(bad, 0);
    for (List *l = q->sublinks; l; l = l->next) {
      Query *sub = ((ExprSubLink *)lfirst(l))->sub;
      EXPECT_EQ(sub->outer, q);
      EXPECT_EQ(g_plan_door.check_above_depend(sub, q), 1);
    }
    ASSERT_NE(path_one_qry(q), nullptr);
  }
  // A side's own filter (a row-level policy predicate over the view's
  // columns) joins the WHERE over the table under it.
  Query *q = select("SELECT t.a FROM t JOIN (SELECT a AS x, d FROM u) v ON t.a = v.x");
  auto *j = (RSubJoin *)lfirst(q->from);
  ASSERT_EQ(j->tag, T_RSubJoin);
  Relation *v = j->right;
  auto *col = (ExprAttr *)make_expr_attr(nullptr, v, 1);
  col->level = q->level ? q->level : q;
  col->type = SysTypeI4;
  auto *k = (ExprConst *)newNode(sizeof(ExprConst), T_ExprConst);
  k->type = SysTypeI4;
  k->prec = -1;
  var_set_scalar<int32_t>(&k->val, 7);
  v->filter = make_expr_op("=", col, k, nullptr);
  pullup_subqry(q, 2);
  ASSERT_EQ(length(q->from), 2);
  EXPECT_EQ(col->rel, (Relation *)nth(1, q->from));
  EXPECT_EQ(col->col_no, 1);
  int bad = 0;
  traver_expr(q->where, rel_outside_cb, q, &bad);
  EXPECT_EQ(bad, 0);
}

}  // namespace

// Join planning from SQL text through analysis, path search and plan
// building, run over small virtual tables whose rows the test supplies:
// every join kind gives the same rows through a hash join, a nested loop
// (the equality written as a range), the USE_HASH and FULL hints; step
// numbers and input sides; the inner filter folded into the condition;
// an outer join's WHERE kept as its residual filter; a contradiction
// over an explicit join.
#include <algorithm>
#include <regex>

#include "../common/err_of.h"
#include "exec/ops/hash_join.h"
#include "exec/ops/nest_join.h"
#include "exec/scan/vtab_rows.h"
#include "plan_env.h"
#include "sql/opt/opt.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "storage/heap/row_image.h"

namespace {

constexpr int32_t kNull = INT32_MIN;
using JoinRows = std::vector<std::vector<int32_t>>;

// JA(k, v), JB(k, w), JC(k, x): keys with duplicates, no partner and NULL.
const JoinRows kJa = {{1, 10}, {2, 20}, {2, 21}, {3, 30}, {kNull, 40}};
const JoinRows kJb = {{2, 200}, {3, 300}, {3, 301}, {4, 400}, {kNull, 500}};
const JoinRows kJc = {{3, 7}, {4, 8}};

int32_t add_rows(MemCtx *mem, VtRows *rows, const JoinRows &src) {
  for (const auto &r : src) {
    ZMVar v[2]{};
    for (int i = 0; i < 2; ++i)
      if (r[(size_t)i] != kNull) var_set_scalar<int32_t>(&v[i], r[(size_t)i]);
    Record rec{2, v};
    vt_rows_add(mem, rows, make_srow(mem, &rec));
  }
  return rows->num;
}
int32_t ja_rows(MemCtx *m, VtRows *r, int32_t) { return add_rows(m, r, kJa); }
int32_t jb_rows(MemCtx *m, VtRows *r, int32_t) { return add_rows(m, r, kJb); }
int32_t jc_rows(MemCtx *m, VtRows *r, int32_t) { return add_rows(m, r, kJc); }

constexpr int32_t kJaId = 146, kJbId = 147, kJcId = 148;

class PlanJoinTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    auto &tabs = fake_catalog()->tables;
    struct T {
      const char *name;
      int32_t id;
      const char *col;
    } defs[] = {{"JA", kJaId, "V"}, {"JB", kJbId, "W"}, {"JC", kJcId, "X"}};
    for (const T &d : defs) {
      if (tabs.count(d.name)) continue;
      CataTable *t = FakeCatalog::make(d.name, d.id, {col("K", SysTypeI4, -1), col(d.col, SysTypeI4, -1)});
      t->org = ORG_VIRTUAL;
      tabs[d.name] = t;
    }
    set_vtab_maker(kJaId, ja_rows);
    set_vtab_maker(kJbId, jb_rows);
    set_vtab_maker(kJcId, jc_rows);
  }
  void TearDown() override {
    for (int32_t id : {kJaId, kJbId, kJcId}) set_vtab_maker(id, nullptr);
    PlanTest::TearDown();
  }

  // Analysis, path search and plan building of one SELECT.
  Scan *plan_sql(const std::string &sql, Query *&q) {
    q = select(sql.c_str());
    auto *p = (Path *)path_one_qry(q);
    if (!p) zm_raise(ERROR, ERR_NO_SUPPORT);
    return plan_query(ctx_, q, p, exec_thd()->step_no, 1, false);
  }

  // The block's targets over every row of the tree, sorted.
  JoinRows run(Query *q, Scan *root) {
    std::vector<Eval *> tgts;
    for (List *c = q->targets; c; c = c->next) tgts.push_back(plan_expr(ctx_, (Expr *)lfirst(c)));
    JoinRows rows;
    each_row(root, [&](char *frame) {
      std::vector<int32_t> row;
      for (Eval *t : tgts) {
        ZMVar v{};
        compute_expr(t, &v, frame);
        row.push_back(var_is_null(&v) ? kNull : var_get<int32_t>(&v));
        var_release(&v);
      }
      rows.push_back(row);
    });
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The join operators of a tree, root first, as "H<kind>" / "N<kind>".
  static std::string joins_of(Scan *s) {
    if (!s) return "";
    if (s->tag == T_HashJoin) {
      auto *h = (HashJoin *)s;
      return "H" + std::to_string(h->kind) + joins_of(h->probe) + joins_of(h->build);
    }
    if (s->tag == T_NestJoin) {
      auto *n = (NestJoin *)s;
      return "N" + std::to_string(n->kind) + joins_of(n->outer) + joins_of(n->inner);
    }
    return "";
  }

  // "x == y" in a template becomes "x = y" (hash) or the same equality
  // as a range (nested loop).
  static std::string expand(const std::string &tmpl, bool range) {
    static const std::regex eq(R"(([A-Za-z0-9_.]+) == ([A-Za-z0-9_.]+))");
    return std::regex_replace(tmpl, eq, range ? "$1 >= $2 AND $1 <= $2" : "$1 = $2");
  }
  static JoinRows sorted(JoinRows r) {
    std::sort(r.begin(), r.end());
    return r;
  }
};

constexpr int32_t N = kNull;

// Each join form gives its hand-worked rows however it is joined.
TEST_F(PlanJoinTest, EveryJoinKindOneAnswer) {
  struct Case {
    const char *sql;  // after "SELECT <hint> "
    JoinRows want;
    const char *hash_ops;  // join operators of the equality form
  } cases[] = {
      {"a.k, a.v, b.w FROM ja a JOIN jb b ON a.k == b.k",
       {{2, 20, 200}, {2, 21, 200}, {3, 30, 300}, {3, 30, 301}}, "H0"},
      {"a.k, a.v, b.w FROM ja a, jb b WHERE a.k == b.k",
       {{2, 20, 200}, {2, 21, 200}, {3, 30, 300}, {3, 30, 301}}, "H0"},
      {"a.k, a.v, b.w FROM ja a LEFT JOIN jb b ON a.k == b.k",
       {{1, 10, N}, {2, 20, 200}, {2, 21, 200}, {3, 30, 300}, {3, 30, 301}, {N, 40, N}}, nullptr},
      {"a.k, a.v, b.w FROM ja a RIGHT JOIN jb b ON a.k == b.k",
       {{2, 20, 200}, {2, 21, 200}, {3, 30, 300}, {3, 30, 301}, {N, N, 400}, {N, N, 500}}, nullptr},
      {"a.k, a.v, b.w FROM ja a FULL JOIN jb b ON a.k == b.k",
       {{1, 10, N}, {2, 20, 200}, {2, 21, 200}, {3, 30, 300}, {3, 30, 301}, {N, 40, N}, {N, N, 400}, {N, N, 500}},
       "H2"},
      // WHERE on the null-supplying side applies after the join.
      {"a.v, b.w FROM ja a LEFT JOIN jb b ON a.k == b.k WHERE b.w IS NULL", {{10, N}, {40, N}}, nullptr},
      // ON on the null-supplying side decides the pairs only.
      {"a.v, b.w FROM ja a LEFT JOIN jb b ON a.k == b.k AND b.w > 250",
       {{10, N}, {20, N}, {21, N}, {30, 300}, {30, 301}, {40, N}}, nullptr},
      {"a.k, b.w, c.x FROM ja a JOIN jb b ON a.k == b.k JOIN jc c ON b.k == c.k", {{3, 300, 7}, {3, 301, 7}},
       "H0"},
      {"a.v, b.w, c.x FROM ja a, jb b, jc c WHERE a.k == b.k AND c.k == b.k", {{30, 300, 7}, {30, 301, 7}}, nullptr},
      {"a.v, b.w, c.x FROM ja a LEFT JOIN jb b ON a.k == b.k LEFT JOIN jc c ON b.k == c.k",
       {{10, N, N}, {20, 200, N}, {21, 200, N}, {30, 300, 7}, {30, 301, 7}, {40, N, N}}, nullptr},
      // A self-join under two aliases.
      {"a1.v, a2.v FROM ja a1, ja a2 WHERE a1.k == a2.k AND a1.v < a2.v", {{20, 21}}, nullptr},
  };
  const char *hints[] = {"", "/*+ USE_HASH(a, b) */ ", "/*+ FULL(a) */ "};
  for (const Case &c : cases) {
    for (bool range : {false, true}) {
      for (const char *hint : hints) {
        std::string sql = std::string("SELECT ") + hint + expand(c.sql, range);
        Query *q = nullptr;
        Scan *root = nullptr;
        ASSERT_EQ(err_of([&] { root = plan_sql(sql, q); }), 0) << sql << ": " << curr_thd->err_msg;
        EXPECT_EQ(run(q, root), sorted(c.want)) << sql;
        std::string ops = joins_of(root);
        // The equality joins by hashing; its range form by nested loop.
        EXPECT_EQ(ops.find(range ? 'H' : 'N'), std::string::npos) << sql << " " << ops;
        if (!range && c.hash_ops) {
          EXPECT_EQ(ops.substr(0, 2), c.hash_ops) << sql;
        }
      }
    }
  }
}

// Joins on conditions no hash key can serve, and on an expression key.
TEST_F(PlanJoinTest, NonEqualityAndExpressionKeys) {
  struct Case {
    const char *sql;
    JoinRows want;
    char op;
  } cases[] = {
      {"SELECT a.v, b.w FROM ja a LEFT JOIN jb b ON a.k > b.k", {{10, N}, {20, N}, {21, N}, {30, 200}, {40, N}}, 'N'},
      {"SELECT a.v, b.w FROM ja a FULL JOIN jb b ON a.k > b.k",
       {{10, N}, {20, N}, {21, N}, {30, 200}, {40, N}, {N, 300}, {N, 301}, {N, 400}, {N, 500}}, 'N'},
      {"SELECT a.v, b.w FROM ja a RIGHT JOIN jb b ON a.k > b.k",
       {{30, 200}, {N, 300}, {N, 301}, {N, 400}, {N, 500}}, 'N'},
      {"SELECT a.v, c.x FROM ja a, jc c WHERE a.k < c.k AND a.v > 20", {{21, 7}, {21, 8}, {30, 8}}, 'N'},
      // No condition at all: every pair.
      {"SELECT a.v, c.x FROM ja a, jc c WHERE a.k = 1", {{10, 7}, {10, 8}}, 'N'},
      {"SELECT a.v, b.w FROM ja a JOIN jb b ON a.k + 1 = b.k",
       {{10, 200}, {20, 300}, {20, 301}, {21, 300}, {21, 301}, {30, 400}}, 'H'},
  };
  for (const Case &c : cases) {
    Query *q = nullptr;
    Scan *root = nullptr;
    ASSERT_EQ(err_of([&] { root = plan_sql(c.sql, q); }), 0) << c.sql << ": " << curr_thd->err_msg;
    EXPECT_EQ(run(q, root), sorted(c.want)) << c.sql;
    EXPECT_EQ(joins_of(root)[0], c.op) << c.sql;
  }
}

// The outer-join marker makes the same joins; a WHERE of nothing but
// markers leaves no condition behind.
TEST_F(PlanJoinTest, OuterJoinMarker) {
  struct Case {
    const char *sql;
    JoinRows want;
    const char *ops;
  } cases[] = {
      {"SELECT a.v, b.w FROM ja a, jb b WHERE a.k = b.k(+)", {{10, N}, {20, 200}, {21, 200}, {30, 300}, {30, 301}, {40, N}},
       "H1"},
      {"SELECT a.v, b.w FROM ja a, jb b WHERE a.k(+) = b.k AND b.w > 300", {{30, 301}, {N, 400}, {N, 500}}, "H3"},
      {"SELECT a.v, b.w FROM ja a, jb b WHERE a.k > b.k(+)", {{10, N}, {20, N}, {21, N}, {30, 200}, {40, N}}, "N1"},
  };
  for (const Case &c : cases) {
    Query *q = nullptr;
    Scan *root = nullptr;
    ASSERT_EQ(err_of([&] { root = plan_sql(c.sql, q); }), 0) << c.sql << ": " << curr_thd->err_msg;
    EXPECT_EQ(run(q, root), sorted(c.want)) << c.sql;
    EXPECT_EQ(joins_of(root), c.ops) << c.sql;
  }
}

// A hash join of two scans: build 1, probe 2, join 3; input sides 2 and
// 1; the inner join's filter tested with its condition.
TEST_F(PlanJoinTest, StepsSidesAndInnerFilter) {
  Query *q = nullptr;
  Scan *root = plan_sql("SELECT a.v, b.w FROM ja a, jb b WHERE a.k = b.k AND a.v + b.w > 300", q);
  ASSERT_EQ(root->tag, T_HashJoin);
  auto *h = (HashJoin *)root;
  EXPECT_EQ(h->build->step_no, 1);
  EXPECT_EQ(h->probe->step_no, 2);
  EXPECT_EQ(h->step_no, 3);
  EXPECT_EQ(exec_thd()->step_no, 3);
  EXPECT_EQ(h->build->input_side, 2);
  EXPECT_EQ(h->probe->input_side, 1);
  EXPECT_EQ(h->input_side, 1);
  EXPECT_EQ(h->key_num, 1);
  EXPECT_NE(h->cond, nullptr);
  EXPECT_EQ(h->resid, nullptr);
  EXPECT_EQ(h->path, (Path *)q->path);
  EXPECT_EQ(q->scan, root);
  EXPECT_EQ(run(q, root), sorted({{30, 300}, {30, 301}}));

  // A left join keeps the block's WHERE apart, as the residual filter.
  root = plan_sql("SELECT a.v, b.w FROM ja a LEFT JOIN jb b ON a.k = b.k WHERE b.w IS NULL", q);
  ASSERT_EQ(root->tag, T_HashJoin);
  h = (HashJoin *)root;
  EXPECT_NE(h->cond, nullptr);
  EXPECT_NE(h->resid, nullptr);

  // A nested loop: outer side 1 without the plain read, inner side 2.
  root = plan_sql("SELECT a.v, c.x FROM ja a, jc c WHERE a.k < c.k", q);
  ASSERT_EQ(root->tag, T_NestJoin);
  auto *n = (NestJoin *)root;
  EXPECT_EQ(n->outer->input_side, 1);
  EXPECT_EQ(n->inner->input_side, 2);
  EXPECT_EQ(n->outer->plain_read, 0);
  EXPECT_EQ(n->step_no, n->inner->step_no + 1);
  EXPECT_EQ(n->cached, 1);
}

// A contradiction over an explicit join becomes the join's filter: no
// rows, outer join or not.
TEST_F(PlanJoinTest, ContradictionOverJoin) {
  for (const char *sql : {"SELECT a.v, b.w FROM ja a LEFT JOIN jb b ON a.k = b.k WHERE a.v = 10 AND a.v = 20",
                          "SELECT a.v, b.w FROM ja a JOIN jb b ON a.k = b.k WHERE a.v = 10 AND a.v = 20"}) {
    Query *q = nullptr;
    Scan *root = nullptr;
    ASSERT_EQ(err_of([&] { root = plan_sql(sql, q); }), 0) << sql << ": " << curr_thd->err_msg;
    EXPECT_TRUE(run(q, root).empty()) << sql;
  }
}

}  // namespace

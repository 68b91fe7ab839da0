// Rights of a statement, checked at once (check_access_auth) and collected
// as a tree (collect_access_auth): table rights, column rights as the
// fallback, the holes the checks close (expression and pseudo columns,
// VALUES sub-links, what DML reads), and one answer from both forms over a
// corpus of statements and grant sets.
#include "plan_env.h"

namespace {

// T is object 101 (a 0, b 1, c 2, p 3), U is 102 (a 0, d 1, e 2, q 3).
constexpr int32_t T = 101, U = 102;
constexpr int32_t col(int32_t tab, int32_t c) { return tab * 1024 + c; }

class PlanAuthTest : public PlanTest {
 protected:
  int check(const char *sql) {
    Query *q = stmt(sql);
    return raised([&] { check_access_auth(q); });
  }
  bool tree_passes(const char *sql) {
    Query *q = stmt(sql);
    return check_auth_tree(curr_thd->user_id, collect_access_auth(ctx_, q));
  }
};

struct Grant {
  int32_t obj;
  int kind;
  int right;
};

struct AuthCase {
  const char *sql;
  std::vector<Grant> grants;
  int err;
};

const AuthCase kCases[] = {
    // Column rights pass a SELECT of those columns only.
    {"SELECT a, b FROM t", {{col(T, 0), OBJ_COLUMN, 0}, {col(T, 1), OBJ_COLUMN, 0}}, 0},
    {"SELECT a, c FROM t", {{col(T, 0), OBJ_COLUMN, 0}, {col(T, 1), OBJ_COLUMN, 0}}, ERR_NO_AUTH},
    {"SELECT 1 FROM t", {{col(T, 0), OBJ_COLUMN, 0}}, ERR_NO_AUTH},
    {"SELECT a FROM t", {{T, OBJ_TABLE, 0}}, 0},
    {"SELECT a FROM t", {{0, OBJ_TABLE, 0}}, 0},
    {"SELECT a FROM t", {{T, OBJ_TABLE, 1}}, ERR_NO_AUTH},
    // Pseudo columns never pass alone.
    {"SELECT ROWID FROM t", {{col(T, 0), OBJ_COLUMN, 0}}, ERR_NO_AUTH},
    {"SELECT ROWID, a FROM t", {{col(T, 0), OBJ_COLUMN, 0}}, 0},
    // A FROM sub-query is a block of its own: an expression column of it
    // does not stand in for the rights on what it reads.
    {"SELECT y FROM (SELECT a + 0 AS y FROM t) s", {}, ERR_NO_AUTH},
    {"SELECT y FROM (SELECT a + 0 AS y FROM t) s", {{col(T, 0), OBJ_COLUMN, 0}}, 0},
    {"SELECT t.a FROM t, u WHERE t.a = u.a", {{T, OBJ_TABLE, 0}}, ERR_NO_AUTH},
    {"SELECT t.a FROM t, u WHERE t.a = u.a", {{T, OBJ_TABLE, 0}, {col(U, 0), OBJ_COLUMN, 0}}, 0},
    // DELETE: the delete right, and read rights on what its WHERE reads.
    {"DELETE FROM t WHERE a = 1", {{T, OBJ_TABLE, 3}}, ERR_NO_AUTH},
    {"DELETE FROM t WHERE a = 1", {{T, OBJ_TABLE, 3}, {col(T, 0), OBJ_COLUMN, 0}}, 0},
    {"DELETE FROM t", {{T, OBJ_TABLE, 3}}, 0},
    // A pseudo column in WHERE is read like any other column, and the
    // columns after it are still checked.
    {"DELETE FROM t WHERE ROWID IS NOT NULL", {{T, OBJ_TABLE, 3}}, ERR_NO_AUTH},
    {"DELETE FROM t WHERE ROWID IS NOT NULL AND c = 'x'", {{T, OBJ_TABLE, 3}, {col(T, 0), OBJ_COLUMN, 0}}, ERR_NO_AUTH},
    {"DELETE FROM t", {{T, OBJ_TABLE, 0}}, ERR_NO_AUTH},
    {"DELETE FROM t WHERE a = 1 RETURNING b", {{T, OBJ_TABLE, 3}, {col(T, 0), OBJ_COLUMN, 0}}, ERR_NO_AUTH},
    // UPDATE: the update right on the table or on every SET column; WHERE
    // columns and SET values read-checked.
    {"UPDATE t SET a = 1", {{col(T, 0), OBJ_COLUMN, 2}}, 0},
    {"UPDATE t SET a = 1, b = 2", {{col(T, 0), OBJ_COLUMN, 2}}, ERR_NO_AUTH},
    {"UPDATE t SET a = 1 WHERE b = 2 AND c = 'x'", {{T, OBJ_TABLE, 2}, {col(T, 1), OBJ_COLUMN, 0}}, ERR_NO_AUTH},
    {"UPDATE t SET a = 1 WHERE b = 2 AND c = 'x'",
     {{T, OBJ_TABLE, 2}, {col(T, 1), OBJ_COLUMN, 0}, {col(T, 2), OBJ_COLUMN, 0}},
     0},
    {"UPDATE t SET a = b", {{T, OBJ_TABLE, 2}}, ERR_NO_AUTH},
    {"UPDATE t SET a = b", {{T, OBJ_TABLE, 2}, {T, OBJ_TABLE, 0}}, 0},
    {"UPDATE t SET a = d FROM u WHERE t.a = u.a", {{T, OBJ_TABLE, 2}, {T, OBJ_TABLE, 0}}, ERR_NO_AUTH},
    {"UPDATE t SET a = d FROM u WHERE t.a = u.a", {{T, OBJ_TABLE, 2}, {T, OBJ_TABLE, 0}, {U, OBJ_TABLE, 0}}, 0},
    // INSERT: the insert right; INSERT ... SELECT reads its source.
    {"INSERT INTO t VALUES (1, 2, 'x', 3)", {{T, OBJ_TABLE, 1}}, 0},
    {"INSERT INTO t VALUES (1, 2, 'x', 3)", {{T, OBJ_TABLE, 0}}, ERR_NO_AUTH},
    {"INSERT INTO t (a) SELECT d FROM u", {{T, OBJ_TABLE, 1}}, ERR_NO_AUTH},
    {"INSERT INTO t (a) SELECT d FROM u", {{T, OBJ_TABLE, 1}, {col(U, 1), OBJ_COLUMN, 0}}, 0},
    // MERGE: an insert branch needs the insert right, whatever else.
    {"MERGE INTO t USING u ON (t.a = u.a) WHEN NOT MATCHED THEN INSERT (a) VALUES (u.a)",
     {{T, OBJ_TABLE, 0}, {U, OBJ_TABLE, 0}, {T, OBJ_TABLE, 2}},
     ERR_NO_AUTH},
    {"MERGE INTO t USING u ON (t.a = u.a) WHEN NOT MATCHED THEN INSERT (a) VALUES (u.a)",
     {{T, OBJ_TABLE, 0}, {U, OBJ_TABLE, 0}, {T, OBJ_TABLE, 1}},
     0},
};

TEST_F(PlanAuthTest, ImmediateCheck) {
  for (const AuthCase &c : kCases) {
    stubs_.grants.clear();
    for (const Grant &g : c.grants) grant(g.obj, g.kind, g.right);
    EXPECT_EQ(check(c.sql), c.err) << c.sql << " with " << c.grants.size() << " grants";
  }
}

// The tree of a statement passes exactly when the immediate check does.
TEST_F(PlanAuthTest, TreeAgreesWithImmediateCheck) {
  for (const AuthCase &c : kCases) {
    stubs_.grants.clear();
    for (const Grant &g : c.grants) grant(g.obj, g.kind, g.right);
    bool passes = false;
    EXPECT_EQ(raised([&] { passes = tree_passes(c.sql); }), 0) << c.sql;
    EXPECT_EQ(passes, c.err == 0) << c.sql << " with " << c.grants.size() << " grants";
  }
}

// A column read only inside a constructor argument or as the object of a
// member access is still read: DELETE's WHERE needs its right, in both
// forms. (The walkers used to stop at such nodes, so it passed unchecked.)
TEST_F(PlanAuthTest, ColumnsUnderConstructorsAndMembersAreChecked) {
  for (int wrap = 0; wrap < 3; ++wrap) {
    Query *q = stmt("DELETE FROM t WHERE c = 1");
    auto *op = (ExprOp *)q->where;
    ASSERT_EQ(op->tag, T_ExprOp);
    Expr *attr = op->left;
    if (wrap == 0) {
      auto *k = (ExprConstructor *)newNode(sizeof(ExprConstructor), T_ExprConstructor);
      k->args = lappend(nullptr, attr);
      k->argc = 1;
      op->left = k;
    } else if (wrap == 1) {
      auto *m = (ExprMember *)newNode(sizeof(ExprMember), T_ExprMemberObj);
      m->base = attr;
      op->left = m;
    } else {
      auto *el = (ExprElem *)newNode(sizeof(ExprElem), T_ExprElemVarray);
      el->base = op->right;
      el->index = attr;
      op->left = el;
    }
    stubs_.grants.clear();
    grant(T, OBJ_TABLE, 3);
    EXPECT_EQ(raised([&] { check_access_auth(q); }), ERR_NO_AUTH) << wrap;
    EXPECT_FALSE(check_auth_tree(curr_thd->user_id, collect_access_auth(ctx_, q))) << wrap;
    grant(col(T, 2), OBJ_COLUMN, 0);
    EXPECT_EQ(raised([&] { check_access_auth(q); }), 0) << wrap;
    EXPECT_TRUE(check_auth_tree(curr_thd->user_id, collect_access_auth(ctx_, q))) << wrap;
  }
}

TEST_F(PlanAuthTest, PlanRefusesBeforePlanning) {
  Query *q = stmt("SELECT a FROM t");
  EXPECT_EQ(raised([&] { plan(ctx_, q); }), ERR_NO_AUTH);
  EXPECT_EQ(stubs_.plan_calls, 0);
}

TEST_F(PlanAuthTest, TreeShapes) {
  // OR only among one object's ways; AND across objects.
  Query *q = stmt("SELECT t.a, u.d FROM t, u");
  AuthChk *tr = collect_access_auth(ctx_, q);
  ASSERT_NE(tr, nullptr);
  EXPECT_EQ(tr->op, AUTH_AND);
  EXPECT_EQ(tr->left->op, AUTH_OR);
  EXPECT_EQ(tr->right->op, AUTH_OR);

  AuthChk leaf{};
  EXPECT_EQ(make_auth_or(ctx_, &leaf, nullptr), &leaf);
  EXPECT_EQ(make_auth_and(ctx_, nullptr, &leaf), &leaf);
  EXPECT_EQ(make_auth_or(ctx_, nullptr, nullptr), nullptr);

  // Every leaf of an expression, columns included (dependencies).
  Query *q2 = stmt("SELECT a + b FROM t");
  AuthChk *e = collect_expr_auth(ctx_, target(q2, 0), 0);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->op, AUTH_AND);
  EXPECT_EQ(e->left->obj_id, col(T, 0));
  EXPECT_EQ(e->left->obj_kind, OBJ_COLUMN);
  EXPECT_EQ(e->right->obj_id, col(T, 1));
}

// NEXTVAL's leaf names the sequence (its second argument; the first is
// the database) with its schema and owner: it named the database id.
TEST_F(PlanAuthTest, SequenceLeafNamesTheSequence) {
  g_plan_door.seq_ids = [](int32_t db, int32_t seq, int32_t ids[2]) -> bool {
    if (db != 1 || seq != 77) return false;
    ids[0] = 5;
    ids[1] = 9;
    return true;
  };
  CataSeq known{1, 77, 5, 9}, gone{1, 78, 5, 9};
  AuthChk *l = collect_expr_auth(ctx_, make_seq_expr(nullptr, &known, "S1"), RIGHT_READ);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->op, RIGHT_UPDATE);
  EXPECT_EQ(l->obj_id, 77);
  EXPECT_EQ(l->schema_id, 5);
  EXPECT_EQ(l->owner_id, 9);
  EXPECT_EQ(l->obj_kind, OBJ_SEQ);
  EXPECT_EQ(raised([&] { collect_expr_auth(ctx_, make_seq_expr(nullptr, &gone, "S2"), RIGHT_READ); }),
            ERR_SEQ_NO_EXIST);
}

}  // namespace

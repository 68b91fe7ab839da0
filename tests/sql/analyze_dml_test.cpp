// INSERT, multi-table INSERT, UPDATE, DELETE and MERGE analysis over the
// catalog test double: value rows and DEFAULT, SET targets, the sources
// each part sees, RETURNING and the statements' refusals.
#include "analyze_env.h"

namespace {

class DmlTest : public AnalyzeTest {
 protected:
  // The double's tables live in schema 1, the session's current schema.
  void SetUp() override {
    AnalyzeTest::SetUp();
    saved_schema_ = curr_thd->schema_id;
    curr_thd->schema_id = 1;
  }
  void TearDown() override {
    curr_thd->schema_id = saved_schema_;
    AnalyzeTest::TearDown();
  }
  int32_t saved_schema_ = 0;
  Query *dml(const char *sql, int8_t mode = 0) {
    Node *s = parse_one(sql);
    if (!s) zm_raise(ERROR, ERR_PARSE);
    switch ((int)s->tag) {
      case T_InsertStmt: return parse_insert(s, mode, nullptr);
      case T_InsertMultiTabStmt: return parse_insert_multi_tab(s, mode, nullptr);
      case T_UpdateStmt: return parse_update(s, mode, nullptr);
      case T_DeleteStmt: return parse_delete(s, mode, nullptr);
      case T_MergeIntoStmt: return parse_mergeinto(s, mode, nullptr);
      default: zm_raise(ERROR, ERR_PARSE);
    }
    return nullptr;
  }
};

struct DmlErrCase {
  const char *sql;
  int err;
};

TEST_F(DmlTest, Errors) {
  const DmlErrCase cases[] = {
      {"UPDATE t SET a = COUNT(*)", 656},
      {"UPDATE t SET ROWID = 1", ERR_FIELD_NO_MODI},
      {"UPDATE t SET zz = 1", ERR_FIELD_NO_EXIST},
      {"UPDATE t SET a = 1 WHERE b", ERR_MUST_BOOL},
      {"UPDATE t SET a = 1 WHERE CURRENT OF cc", ERR_NO_SUPPORT},
      {"UPDATE t SET (a, b) = (SELECT a FROM u)", 1166},
      {"DELETE FROM t WHERE a", ERR_MUST_BOOL},
      {"DELETE FROM t WHERE CURRENT OF cc", ERR_NO_SUPPORT},
      {"DELETE FROM nosuch", ERR_TAB_NO_EXIST},
      {"MERGE INTO t USING u ON (t.a = u.a) WHEN MATCHED THEN UPDATE SET b = u.d WHERE u.d + 1", ERR_MUST_BOOL},
      {"MERGE INTO t USING u ON (t.a = u.a) WHEN NOT MATCHED THEN INSERT (a) VALUES (u.a) WHERE u.d", ERR_MUST_BOOL},
      // With FROM the SET target is looked up in the written table only.
      {"UPDATE t SET d = 1 FROM u WHERE t.a = u.a", ERR_FIELD_NO_EXIST},
      {"UPDATE t SET a = d FROM u WHERE t.a = u.a", 0},
      // Legal forms of the same statements.
      {"UPDATE t SET a = b + 1 WHERE c = 'x' RETURNING a", 0},
      {"DELETE FROM t WHERE a = 1 RETURNING b", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(raised([&] { dml(c.sql); }), c.err);
  }
}

TEST_F(DmlTest, InsertRowsAndSource) {
  Query *q = dml("INSERT INTO t (a, b) VALUES (1, DEFAULT), (2, 3) RETURNING a");
  EXPECT_EQ(q->kind, QK_INSERT);
  EXPECT_EQ(q->dml_target->tag, T_RTable);
  ASSERT_EQ(length(q->insert_rows), 2);
  auto *row0 = (List *)q->insert_rows->data.ptr;
  ASSERT_EQ(length(row0), 2);
  EXPECT_NE(nth(0, row0), nullptr);
  EXPECT_EQ(nth(1, row0), nullptr);
  EXPECT_EQ(length(q->returning), 1);
  EXPECT_FALSE(q->read_only);
  q = dml("INSERT INTO t SELECT * FROM t");
  ASSERT_NE(q->insert_src, nullptr);
  EXPECT_EQ(q->insert_src->outer, q);
  EXPECT_EQ(length(q->insert_src->targets), 4);
}

TEST_F(DmlTest, UpdateTargetsResolveOnlyInWrittenTables) {
  Query *q = dml("UPDATE t SET a = b, c = DEFAULT WHERE a > 1");
  ASSERT_EQ(length(q->set_items), 2);
  auto *s0 = (SetItem *)q->set_items->data.ptr;
  EXPECT_EQ(((ExprAttr *)s0->target)->col_no, 0);
  EXPECT_EQ(((ExprAttr *)s0->value)->col_no, 1);
  EXPECT_EQ(((SetItem *)nth(1, q->set_items))->value, nullptr);
  EXPECT_EQ(q->update_targets, q->from);
}

TEST_F(DmlTest, DeleteTarget) {
  Query *q = dml("DELETE FROM t WHERE a = 1 RETURNING b");
  EXPECT_EQ(q->kind, QK_DELETE);
  ASSERT_NE(q->dml_target, nullptr);
  EXPECT_EQ(length(q->from), 1);
  EXPECT_EQ(length(q->returning), 1);
}

// Views of the double: VW (Y, A) over t's b and a; VW2 (Y) over VW; VX (Z)
// a computed column over t.
struct FakeView {
  const char *name;
  const char *sql;
  std::initializer_list<const char *> cols;
};
const FakeView kViews[] = {
    {"VW", "SELECT b AS y, a FROM t", {"Y", "A"}},
    {"VW2", "SELECT y FROM vw", {"Y"}},
    {"VX", "SELECT a + 1 AS z FROM t", {"Z"}},
};

CataTable *open_fake_view(int32_t, const char *name, int, int32_t, Node **stmt) {
  for (const FakeView &v : kViews) {
    if (strcasecmp(name, v.name) != 0) continue;
    auto *t = FakeCatalog::make(v.name, 300, {});
    t->col_num = (int32_t)v.cols.size();
    t->cols = (CataCol *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CataCol) * v.cols.size()));
    int i = 0;
    for (const char *c : v.cols) t->cols[i++].name = c;
    if (stmt) *stmt = parse_one(v.sql);
    return t;
  }
  return nullptr;
}

TEST_F(DmlTest, UpdateReturningThroughAView) {
  g_cata_door.open_view = open_fake_view;
  // A view column returns the NEW (or OLD) value of the base column it
  // shows, also through a view over a view; t's columns are A 0, B 1.
  struct Case {
    const char *sql;
    int kind;
    int32_t col;
  } cases[] = {
      {"UPDATE vw SET a = 1 RETURNING y", ATTR_NEW, 1},
      {"UPDATE vw SET a = 1 RETURNING OLD.a", ATTR_OLD, 0},
      {"UPDATE vw SET a = 1 RETURNING vw.y", ATTR_NEW, 1},
      {"UPDATE vw2 SET y = 1 RETURNING NEW.y", ATTR_NEW, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    Query *q = dml(c.sql);
    ASSERT_EQ(length(q->returning), 1);
    auto *a = (ExprAttr *)q->returning->data.ptr;
    ASSERT_EQ(a->tag, T_ExprAttr);
    EXPECT_EQ(a->kind, c.kind);
    EXPECT_EQ(a->col_no, c.col);
    EXPECT_STREQ(a->rel_name, "T");
  }
  // No such view column: 220; a computed column has no stored value: 245.
  EXPECT_EQ(raised([&] { dml("UPDATE vw SET a = 1 RETURNING b"); }), ERR_FIELD_NO_EXIST);
  EXPECT_EQ(raised([&] { dml("UPDATE vx SET z = 1 RETURNING z"); }), ERR_NO_SUPPORT);
  // INSERT RETURNING reads only a table's columns.
  EXPECT_EQ(raised([&] { dml("INSERT INTO vw VALUES (1, 2) RETURNING a"); }), ERR_FIELD_NO_EXIST);
}

TEST_F(DmlTest, MergeParts) {
  Query *q = dml(
      "MERGE INTO t USING u ON (t.a = u.a) WHEN MATCHED THEN UPDATE SET b = u.d WHERE u.d > 1 "
      "DELETE WHERE u.d = 3 WHEN NOT MATCHED THEN INSERT (a, b) VALUES (u.a, u.d) WHERE u.d > 0");
  EXPECT_EQ(q->kind, QK_MERGE);
  EXPECT_EQ(q->merge_flags, 3);
  EXPECT_FALSE(q->read_only);
  ASSERT_NE(q->dml_target, nullptr);
  EXPECT_EQ(length(q->set_items), 1);
  EXPECT_EQ(length(q->update_targets), 1);
  ASSERT_EQ(length(q->insert_rows), 1);
  EXPECT_EQ(length((List *)q->insert_rows->data.ptr), 2);
  EXPECT_NE(q->merge_upd_cond, nullptr);
  EXPECT_NE(q->merge_del_cond, nullptr);
  EXPECT_NE(q->merge_ins_cond, nullptr);
}

TEST_F(DmlTest, MultiTableInsertBranchesSeeTheSource) {
  Query *q = dml(
      "INSERT ALL WHEN a > 1 THEN INTO t VALUES (a, b) INTO u (a) VALUES (b) "
      "ELSE INTO v VALUES (1, 2) SELECT a, b FROM t");
  EXPECT_EQ(q->kind, QK_MULTI_INSERT);
  ASSERT_NE(q->insert_src, nullptr);
  ASSERT_EQ(length(q->multi_branches), 1);
  auto *b = (MultiInsBranch *)q->multi_branches->data.ptr;
  ASSERT_EQ(length(b->whens), 1);
  auto *w = (InsWhenBranch *)b->whens->data.ptr;
  ASSERT_EQ(length(w->queries), 2);
  auto *first = (Query *)w->queries->data.ptr;
  // One VALUES row, kept as a list of expressions over the source's columns.
  ASSERT_EQ(length(first->insert_rows), 2);
  EXPECT_EQ(((ExprAttr *)first->insert_rows->data.ptr)->level, q->insert_src);
  EXPECT_EQ(length(b->elses), 1);
}

}  // namespace

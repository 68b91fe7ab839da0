// DML planning: the columns DELETE and UPDATE read (ROWID, partition keys,
// every column under log_supplement or of a table with triggers,
// RETURNING's), SET groups per changed
// table, the values the planner supplies at run time (serial, "u" time,
// ROWVER, DEFAULT), INSERT value arrays and their errors, multi-table
// INSERT branches and MERGE parts.
#include "plan_env.h"

namespace {

class PlanDmlTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    // PT(a partition key, b, c); SX(k serial, u 'u' time, v ROWVER, nn NOT NULL, d default 7)
    auto &tabs = fake_catalog()->tables;
    if (!tabs.count("PT")) {
      CataTable *pt = FakeCatalog::make("PT", 107, {col("A", SysTypeI4, -1), col("B", SysTypeI4, -1),
                                                    col("C", SysTypeI4, -1)});
      pt->cols[0].parti_key = 1;
      tabs["PT"] = pt;
    }
    if (!tabs.count("SX")) {
      CataTable *sx = FakeCatalog::make("SX", 108, {col("K", SysTypeI4, -1), col("U", SysTypeDt, 6),
                                                    col("V", SysTypeRowver, -1), col("NN", SysTypeI4, -1),
                                                    col("D", SysTypeI4, -1), col("X", SysTypeI4, -1)});
      sx->cols[0].serial = 1;
      sx->cols[0].seq_no[0] = 3;
      sx->cols[0].seq_no[1] = 44;
      sx->cols[1].auto_mark = 'u';
      sx->cols[3].not_null = 1;
      // The default outlives the test (the double is built once).
      auto *def = (ExprConst *)mcNewNode(g_mem, sizeof(ExprConst), T_ExprConst);
      def->type = SysTypeI4;
      def->prec = -1;
      var_set_scalar<int32_t>(&def->val, 7);
      sx->cols[4].def = def;
      tabs["SX"] = sx;
    }
    // The catalog's descriptor of a table: the double stands in for it.
    for (auto &kv : tabs)
      if (!kv.second->handle) kv.second->handle = kv.second;
  }
  static std::string read_cols(Eval **vals, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += vals[i] ? "1" : "0";
    return s;
  }
};

TEST_F(PlanDmlTest, DeleteReadsRowidKeysAndReturning) {
  grant(0, OBJ_TABLE, 0);
  grant(0, OBJ_TABLE, 3);
  auto *n = (DeleteNode *)plan(ctx_, stmt("DELETE FROM pt WHERE b = 1"));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->tag, T_DeleteNode);
  EXPECT_EQ(read_cols(n->old_vals, 3), "100");
  ASSERT_NE(n->rowid, nullptr);
  EXPECT_EQ(((EvField *)n->rowid)->col_no, COL_ROWID);
  EXPECT_NE(n->root, nullptr);

  auto saved = log_supplement.load();
  log_supplement = 1;
  auto *all = (DeleteNode *)plan(ctx_, stmt("DELETE FROM pt"));
  EXPECT_EQ(read_cols(all->old_vals, 3), "111");
  log_supplement = saved;
  // A trigger sees the whole old row, of DELETE and of UPDATE.
  CataTable *pt = fake_catalog()->tables["PT"];
  pt->has_triggers = 1;
  grant(0, OBJ_TABLE, 2);
  auto *trig = (DeleteNode *)plan(ctx_, stmt("DELETE FROM pt"));
  auto *upd = (UpdateNode *)plan(ctx_, stmt("UPDATE pt SET b = 1"));
  pt->has_triggers = 0;
  EXPECT_EQ(read_cols(trig->old_vals, 3), "111");
  ASSERT_NE(upd->upd_targets, nullptr);
  EXPECT_EQ(read_cols(((UpdTarget *)plan_cells(upd->upd_targets)->ptr)->old_vals, 3), "111");

  Query *q = stmt("DELETE FROM t WHERE c = 'x' RETURNING a + b");
  auto *r = (DeleteNode *)plan(ctx_, q);
  EXPECT_EQ(read_cols(r->old_vals, 4), "1100");
  EXPECT_EQ(r->target_num, 1);
  EXPECT_STREQ(r->targets[0].name, "EXPR1");
  // The tree yields what the executor reads: ROWID, a and b.
  EXPECT_EQ(length(q->targets), 3);
}

TEST_F(PlanDmlTest, UpdateGroupsAndSuppliedValues) {
  grant(0, OBJ_TABLE, 0);
  grant(0, OBJ_TABLE, 2);
  Query *q = stmt("UPDATE t, u SET u.d = 1, t.b = 2, u.e = 'z' WHERE t.a = u.a");
  auto *n = (UpdateNode *)plan(ctx_, q);
  ASSERT_EQ(length(n->upd_targets), 2);
  auto *g0 = (UpdTarget *)nth(0, n->upd_targets), *g1 = (UpdTarget *)nth(1, n->upd_targets);
  // Groups in the order of their first SET items: u, then t.
  EXPECT_EQ(g0->table, (Table *)fake_catalog()->tables["U"]->handle);
  EXPECT_EQ(read_cols(g0->new_vals, 4), "0110");
  EXPECT_EQ(read_cols(g1->new_vals, 4), "0100");
  EXPECT_NE(g0->rowid, nullptr);
  EXPECT_NE(g0->rowid, g1->rowid);

  auto *s = (UpdateNode *)plan(ctx_, stmt("UPDATE sx SET k = DEFAULT, d = DEFAULT, x = 5"));
  auto *g = (UpdTarget *)lfirst(s->upd_targets);
  // Serial: NEXTVAL of the pair (second number, first number).
  auto *next = (EvFuncall *)g->new_vals[0];
  ASSERT_EQ(next->kind, EV_FUNCALL);
  ASSERT_EQ(next->argc, 2);
  EXPECT_EQ(((EvConst *)next->args[0])->val.data.i4, 44);
  EXPECT_EQ(((EvConst *)next->args[1])->val.data.i4, 3);
  // "u" time and ROWVER are run-time expressions, set on every UPDATE.
  ASSERT_NE(g->new_vals[1], nullptr);
  EXPECT_EQ(g->new_vals[1]->kind, EV_FUNCALL);
  EXPECT_EQ(g->new_vals[2], s->row_ver);
  ASSERT_NE(s->row_ver, nullptr);
  EXPECT_EQ(g->new_vals[3], nullptr);
  EXPECT_EQ(g->new_vals[4]->kind, EV_CONST);
  EXPECT_EQ(((EvConst *)g->new_vals[4])->val.data.i4, 7);

  // SET col = DEFAULT on a NOT NULL column without a default.
  EXPECT_EQ(raised([&] { plan(ctx_, stmt("UPDATE sx SET nn = DEFAULT")); }), ERR_NULL_VAL);
}

TEST_F(PlanDmlTest, InsertValueArrays) {
  grant(0, OBJ_TABLE, 1);
  grant(0, OBJ_TABLE, 0);
  auto *n = (InsertNode *)plan(ctx_, stmt("INSERT INTO pt VALUES (1, DEFAULT, NULL)"));
  ASSERT_EQ(length(n->rows), 1);
  auto **row = (Eval **)lfirst(n->rows);
  EXPECT_NE(row[0], nullptr);
  EXPECT_EQ(row[1], nullptr);
  ASSERT_NE(row[2], nullptr);
  EXPECT_EQ(row[2]->kind, EV_CONST);
  EXPECT_TRUE(var_is_null(&((EvConst *)row[2])->val));
  EXPECT_EQ(n->root, nullptr);

  auto *two = (InsertNode *)plan(ctx_, stmt("INSERT INTO pt (c, a) VALUES (1, 2), (3, 4)"));
  ASSERT_EQ(length(two->rows), 2);
  auto **r2 = (Eval **)nth(1, two->rows);
  EXPECT_EQ(((EvConst *)r2[0])->val.data.i4, 4);
  EXPECT_EQ(r2[1], nullptr);
  EXPECT_EQ(((EvConst *)r2[2])->val.data.i4, 3);

  auto *sel = (InsertNode *)plan(ctx_, stmt("INSERT INTO pt (a, b) SELECT a, d FROM u"));
  EXPECT_NE(sel->root, nullptr);
  EXPECT_EQ(length(sel->rows), 1);

  struct Case {
    const char *sql;
    int err;
  } cases[] = {
      {"INSERT INTO pt (b, b) VALUES (1, 2)", 443},
      {"INSERT INTO pt VALUES (1, 2)", ERR_VAL_NUM},
      {"INSERT INTO pt (a) VALUES (1, 2)", ERR_VAL_NUM},
      {"INSERT INTO pt (zz) VALUES (1)", ERR_FIELD_NO_EXIST},
      {"INSERT INTO pt SELECT a, d FROM u", ERR_VAL_NUM},
      {"INSERT INTO pt (a) VALUES ('not a number')", 1211},
  };
  for (const Case &c : cases) EXPECT_EQ(raised([&] { plan(ctx_, stmt(c.sql)); }), c.err) << c.sql;
  EXPECT_EQ(exec_thd()->frame_len, 0u);
}

TEST_F(PlanDmlTest, MultiTableInsertAndMerge) {
  grant(0, OBJ_TABLE, 1);
  grant(0, OBJ_TABLE, 0);
  grant(0, OBJ_TABLE, 2);
  auto *m = (InsertMultiTabNode *)plan(
      ctx_, stmt("INSERT ALL WHEN a > 1 THEN INTO pt (a) VALUES (a) WHEN d > 2 THEN INTO pt (b) VALUES (d) "
                 "INTO pt (c) VALUES (a) SELECT a, d FROM u"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->when_num, 2);
  EXPECT_EQ(length(m->when_inserts[0]), 1);
  EXPECT_EQ(length(m->when_inserts[1]), 2);
  EXPECT_NE(m->when_conds[0], nullptr);
  EXPECT_NE(m->when_conds[1], nullptr);


  // The WHEN conditions and INTO values run in the source's frame on its
  // current row: a sub-query's state there must lie after the source's own
  // (numbered from 0 it overwrote the scan's state), and the source's
  // frame must cover it.
  auto *alone = (SelectNode *)plan(ctx_, stmt("SELECT a, d FROM u"));
  static std::vector<int32_t> sub_offs;
  sub_offs.clear();
  auto set_sublk = g_plan_door.set_sublk;
  g_plan_door.set_sublk = [](SubLk *, const SubLkSpec &sp) { sub_offs.push_back(sp.sub->state_off); };
  InsertMultiTabNode *sub = nullptr;
  int err = raised([&] {
    sub = (InsertMultiTabNode *)plan(
        ctx_, stmt("INSERT ALL WHEN EXISTS (SELECT 1 FROM u WHERE u.d = 3) THEN INTO pt (a) VALUES ((SELECT d FROM u)) "
                   "INTO pt (b) VALUES (a) SELECT a, d FROM u"));
  });
  g_plan_door.set_sublk = set_sublk;
  ASSERT_EQ(err, 0) << curr_thd->err_msg;
  auto *src = (SelectNode *)sub->root;
  ASSERT_EQ(sub_offs.size(), 2u);
  for (int32_t off : sub_offs) {
    EXPECT_GE(off, alone->frame_len);
    EXPECT_LT(off, src->frame_len);
  }
  EXPECT_NE(sub_offs[0], sub_offs[1]);
  EXPECT_EQ(exec_thd()->frame_len, 0u);

  auto *ins_only = (MergeIntoNode *)plan(
      ctx_, stmt("MERGE INTO t USING u ON (t.a = u.a) WHEN NOT MATCHED THEN INSERT (a) VALUES (u.a)"));
  EXPECT_EQ(ins_only->upd_targets, nullptr);
  ASSERT_NE(ins_only->ins, nullptr);
  EXPECT_EQ(length(ins_only->ins->rows), 1);
  auto *upd_only =
      (MergeIntoNode *)plan(ctx_, stmt("MERGE INTO t USING u ON (t.a = u.a) WHEN MATCHED THEN UPDATE SET b = u.d"));
  EXPECT_EQ(upd_only->ins, nullptr);
  EXPECT_EQ(length(upd_only->upd_targets), 1);
  // DELETE WHERE of MERGE would be dropped by execution: refused.
  EXPECT_EQ(raised([&] {
              plan(ctx_, stmt("MERGE INTO t USING u ON (t.a = u.a) WHEN MATCHED THEN UPDATE SET b = u.d "
                              "DELETE WHERE u.d > 1"));
            }),
            ERR_NO_SUPPORT);
}

}  // namespace

namespace {

// Views as the DML planners see them, through the view doors.
struct PlanFakeView {
  ViewInfo info{};
  int key_tables = 1;
  Relation *key_rel = nullptr;
  CataTable *base[2] = {};
  CataTable rec{};  // the view's catalog record (its owner)
};
PlanFakeView *g_view = nullptr;

class PlanViewTest : public PlanDmlTest {
 protected:
  void SetUp() override {
    PlanDmlTest::SetUp();
    g_view = &view_;
    view_.info.name = "V1";
    view_.info.updatable = 1;
    view_.info.view = &view_;
    view_.rec.owner_id = 77;
    // The view's owner may insert into and delete from any table.
    stubs()->grants.insert({0, OBJ_TABLE, RIGHT_INSERT});
    stubs()->grants.insert({0, OBJ_TABLE, RIGHT_DELETE});
    g_plan_door.view_info = [](RSubQry *, ViewInfo *out) {
      *out = g_view->info;
      return true;
    };
    g_plan_door.view_key_tables = [](RSubQry *, Relation **one) {
      *one = g_view->key_rel;
      return g_view->key_tables;
    };
    g_plan_door.view_col_check = [](RSubQry *, int32_t) { return 0; };
    g_plan_door.view_base_col = [](RSubQry *, int32_t col, CataTable **base, const char **name) {
      *base = g_view->base[col];
      *name = col ? "B" : "A";
      return *base != nullptr;
    };
    g_plan_door.get_view_check_func = [](MemCtx *, void *, CataTable *) -> Eval * { return nullptr; };
  }
  void TearDown() override {
    g_view = nullptr;
    PlanDmlTest::TearDown();
  }
  // A view relation of two INT columns X and Y over `under` (its FROM).
  RSubQry *view_rel(Query *under) {
    auto *r = (RSubQry *)newNode(sizeof(RSubQry), T_RSubQry);
    r->is_view = 1;
    r->view = &view_.rec;
    r->name = (char *)"V1";
    r->query = under;
    r->col_num = 2;
    r->cols = (RelCol **)mc_alloc0(curr_mem(), 2 * sizeof(RelCol *));
    const char *names[2] = {"X", "Y"};
    for (int i = 0; i < 2; ++i) {
      r->cols[i] = (RelCol *)newNode(sizeof(RelCol), T_RelCol);
      r->cols[i]->name = (char *)names[i];
      r->cols[i]->type = SysTypeI4;
      r->cols[i]->prec = -1;
    }
    return r;
  }
  PlanFakeView view_;
};

TEST_F(PlanViewTest, DeleteThroughViews) {
  Query *base = stmt("SELECT a FROM t");
  Relation *t_rel = (Relation *)lfirst(base->from);
  struct Case {
    const char *what;
    uint8_t is_view, updatable, has_temp, is_join;
    int keys;
    int err;
  } cases[] = {
      {"sub-query", 0, 1, 0, 0, 1, ERR_NO_MODI_VIEW},
      {"read only", 1, 0, 0, 0, 1, ERR_NO_MODI_VIEW},
      {"temporary table", 1, 1, 1, 0, 1, 1284},
      {"two key tables", 1, 1, 0, 1, 2, 943},
      {"no key table", 1, 1, 0, 1, 0, 944},
      {"one key table", 1, 1, 0, 1, 1, 0},
      {"plain view", 1, 1, 0, 0, 1, 0},
  };
  for (const Case &c : cases) {
    Query *q = stmt("DELETE FROM t");
    RSubQry *v = view_rel(base);
    v->is_view = c.is_view;
    view_.info.updatable = c.updatable;
    view_.info.has_temp = c.has_temp;
    view_.info.is_join = c.is_join;
    view_.key_tables = c.keys;
    view_.key_rel = t_rel;
    q->dml_target = v;
    DeleteNode *n = nullptr;
    EXPECT_EQ(raised([&] { n = plan_delete(ctx_, q); }), c.err) << c.what;
    if (!c.err) {
      EXPECT_EQ(q->dml_target, t_rel) << c.what;
      EXPECT_NE(n->rowid, nullptr) << c.what;
    }
  }
  // Deleting through a view is no more than its owner may do.
  stubs()->grants.erase({0, OBJ_TABLE, RIGHT_DELETE});
  Query *nq = stmt("DELETE FROM t");
  nq->dml_target = view_rel(base);
  view_.info.is_join = 0;
  EXPECT_EQ(raised([&] { plan_delete(ctx_, nq); }), ERR_NO_AUTH);
  // A view whose first FROM item is a join maps to no base table.
  Query *q = stmt("DELETE FROM t");
  q->dml_target = view_rel(select("SELECT t.a FROM t JOIN u ON t.a = u.a"));
  view_.info.is_join = 0;
  EXPECT_EQ(raised([&] { plan_delete(ctx_, q); }), 945);
  // An INSTEAD OF trigger takes every view column.
  Query *iq = stmt("DELETE FROM t");
  iq->dml_target = view_rel(base);
  iq->dml_target->scan = new (ctx_) StubScan(0);  // the view's operator
  view_.info.instead_del = &view_;
  auto *n = plan_delete(ctx_, iq);
  EXPECT_NE(n->view, nullptr);
  EXPECT_EQ(n->table, nullptr);
  EXPECT_EQ(n->rowid, nullptr);
  EXPECT_EQ(length(iq->targets), 2);
}

TEST_F(PlanViewTest, InsertThroughViews) {
  Query *base = stmt("SELECT a FROM t");
  CataTable *t = fake_catalog()->tables["T"], *u = fake_catalog()->tables["U"];
  struct Case {
    const char *sql;
    uint8_t is_join, check_opt;
    CataTable *b0, *b1;
    int err;
  } cases[] = {
      {"INSERT INTO t VALUES (1, 2)", 0, 0, t, t, 0},
      {"INSERT INTO t VALUES (1, 2)", 0, 0, t, u, 938},
      {"INSERT INTO t VALUES (1, 2)", 1, 2, t, t, 213},
      {"INSERT INTO t VALUES (1, 2)", 0, 1, t, t, ERR_NO_MODI_VIEW},
      {"INSERT INTO t VALUES (1, 2)", 0, 0, t, nullptr, 936},
  };
  for (const Case &c : cases) {
    Query *q = stmt(c.sql);
    q->dml_target = view_rel(base);
    view_.info.is_join = c.is_join;
    view_.info.check_opt = c.check_opt;
    view_.base[0] = c.b0;
    view_.base[1] = c.b1;
    EXPECT_EQ(raised([&] { plan_insert(ctx_, q); }), c.err) << c.sql << " " << (int)c.is_join << (int)c.check_opt;
  }
}

TEST_F(PlanDmlTest, ComputeOnceAndPlanForProc) {
  Query *q = select("SELECT 'a constant longer than eight bytes' FROM t");
  ZMVar v{};
  exec_thd()->frame_len = 31;
  compute_expr_once(ctx_, target(q, 0), &v);
  EXPECT_EQ(std::string(var_ptr(&v), var_len(&v)), "a constant longer than eight bytes");
  EXPECT_EQ(exec_thd()->frame_len, 31u);
  var_release(&v);

  // A statement compiled into a program: its rights tree kept, no check now.
  Query *p = stmt("SELECT a FROM t");
  AuthChk *rights = nullptr;
  DMLNode *n = plan_for_proc(ctx_, p, &rights);
  ASSERT_NE(n, nullptr);
  EXPECT_NE(rights, nullptr);
  EXPECT_EQ(stubs_.auth_calls, 0);
  EXPECT_EQ(mc_owner(n), cata_mem);
}

}  // namespace

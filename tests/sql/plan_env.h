// Test set-up of the planner: the analysis double (analyze_env.h), the
// planner's doors to the optimizer and operator trees replaced by small
// stand-ins that record what they were given, a grant table behind the
// rights door, and drivers that analyse a statement of any kind.
#pragma once

#include <set>
#include <tuple>
#include <vector>

#include "analyze_env.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "exec/scan/vtab_rows.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_door.h"
#include "base/setup.h"

// An operator that only carries the fields the planner sets.
class StubScan : public Scan {
 public:
  explicit StubScan(double cost) { est_cost = cost; }
};

// What the stand-in doors saw, and how they answer.
struct PlanStubs {
  int depend = 0;               // check_above_depend's answer
  double cost = 1;              // est_cost of every planned tree
  int plan_calls = 0;
  int sublk_sets = 0;
  SubLkSpec last_spec{};
  int collectors = 0;
  int32_t show_schema = 0;
  // Granted (object, kind, right) triples; object 0 kind 5: any table.
  std::set<std::tuple<int32_t, int, int>> grants;
  int auth_calls = 0;
};

inline PlanStubs *&stubs() {
  static PlanStubs *s = nullptr;
  return s;
}

inline int8_t pick_block_fields(Expr *e, void *q, void *out) {
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->level == (Query *)q) {
    auto *l = (List **)out;
    if (!member(e, *l)) *l = lappend(*l, e);
  }
  return -1;
}

inline void install_plan_stubs() {
  g_plan_door.pullup_subqry = [](Query *, int) {};
  g_plan_door.pullup_sublinks = [](Query *) {};
  g_plan_door.simplify_where_clause = [](Expr *e) { return e; };
  g_plan_door.path_one_qry = [](Query *) -> void * { return (void *)1; };
  g_plan_door.path_setop = [](Query *) -> void * { return (void *)1; };
  g_plan_door.plan_query = [](MemCtx *ctx, Query *q, void *, uint16_t &step, uint8_t, bool) -> Scan * {
    ++stubs()->plan_calls;
    auto *s = new (ctx) StubScan(stubs()->cost);
    s->step_no = ++step;
    s->parallel = (uint16_t)q->parallel;
    s->state_off = (int32_t)exec_reserve_frame(24);
    q->scan = s;
    return s;
  };
  g_plan_door.plan_with_item = [](MemCtx *, Query *, Relation *r) -> void * { return r; };
  g_plan_door.check_above_depend = [](Query *, Query *) { return stubs()->depend; };
  g_plan_door.get_under_attr = [](Relation *r, int32_t col) -> Expr * {
    return col >= 0 && col < r->col_num ? r->cols[col]->expr : nullptr;
  };
  g_plan_door.pick_expr_fields = [](Query *q, Expr *e, List *into) -> List * {
    traver_check_expr(e, pick_block_fields, q, &into);
    return into;
  };
  g_plan_door.new_sublk = [](MemCtx *ctx) { return (SubLk *)mc_alloc0(ctx, 8); };
  g_plan_door.set_sublk = [](SubLk *, const SubLkSpec &sp) {
    ++stubs()->sublk_sets;
    stubs()->last_spec = sp;
  };
  g_plan_door.new_sync_scan = [](MemCtx *ctx, CataTable *, const uint64_t *) -> Scan * {
    return new (ctx) StubScan(0);
  };
  g_plan_door.show_schema = [] { return (int)stubs()->show_schema; };
  g_plan_door.schema_name = [](int32_t, int32_t) -> const char * { return "SYSDBA"; };
  g_plan_door.row_ver_expr = [](MemCtx *ctx) -> Eval * { return make_const_node(ctx, nullptr, TID_ROWVER); };
  g_cata_door.check_auth = [](int32_t, int32_t, int32_t obj, int32_t, int32_t, int kind, int right) {
    ++stubs()->auth_calls;
    auto &g = stubs()->grants;
    if (g.count({obj, kind, right})) return true;
    // A right on any table covers every table.
    return kind == OBJ_TABLE && g.count({0, OBJ_TABLE, right}) > 0;
  };
}

class PlanTest : public AnalyzeTest {
 protected:
  void SetUp() override {
    AnalyzeTest::SetUp();
    if (!fake_catalog()->tables.count("DUAL"))
      fake_catalog()->tables["DUAL"] = FakeCatalog::make("DUAL", 1, {col("DUMMY", SysTypeI4, -1)});
    saved_plan_ = g_plan_door;
    saved_schema_ = curr_thd->schema_id;
    saved_db_ = curr_thd->db_id;
    curr_thd->schema_id = 1;
    curr_thd->db_id = 1;
    stubs() = &stubs_;
    install_plan_stubs();
    ctx_ = create_link_mem(g_mem, false);
    // The executor's thread record lives with the test, not the thread.
    saved_exec_ = curr_thd->exec;
    ex_ = ExecThd{};
    curr_thd->exec = &ex_;
    exec_reset_planning(exec_thd());
  }
  void TearDown() override {
    g_plan_door = saved_plan_;
    curr_thd->schema_id = saved_schema_;
    curr_thd->db_id = saved_db_;
    curr_thd->exec = saved_exec_;
    stubs() = nullptr;
    ctx_->clear(ctx_);
    mc_free(mc_owner(ctx_), ctx_);
    AnalyzeTest::TearDown();
  }

  Query *select(const char *sql) {
    Node *s = parse_one(sql);
    if (!s) zm_raise(ERROR, ERR_PARSE);
    return parse_select(nullptr, s, 0, nullptr);
  }
  Query *stmt(const char *sql) {
    Node *s = parse_one(sql);
    if (!s) zm_raise(ERROR, ERR_PARSE);
    switch ((int)s->tag) {
      case T_InsertStmt: return parse_insert(s, 0, nullptr);
      case T_InsertMultiTabStmt: return parse_insert_multi_tab(s, 0, nullptr);
      case T_UpdateStmt: return parse_update(s, 0, nullptr);
      case T_DeleteStmt: return parse_delete(s, 0, nullptr);
      case T_MergeIntoStmt: return parse_mergeinto(s, 0, nullptr);
      default: return parse_select(nullptr, s, 0, nullptr);
    }
  }
  void grant(int32_t obj, int kind, int right) { stubs_.grants.insert({obj, kind, right}); }

  // The virtual table of the node's monitors (NODE, NAME, VAL) under
  // `name`, whose rows a planned tree can really read.
  void add_monitor_table(const char *name) {
    auto &tabs = fake_catalog()->tables;
    if (tabs.count(name)) return;
    CataTable *m = FakeCatalog::make(name, VTAB_MONITORS,
                                     {col("NODE", SysTypeI4, -1), col("NAME", SysTypeChar, 64), col("VAL", SysTypeChar, 64)});
    m->org = ORG_VIRTUAL;
    tabs[name] = m;
  }

  // Runs a planned tree in a frame of its own: `row(frame)` for each row
  // it delivers, then stop and clean.
  template <class F>
  void each_row(Scan *root, F &&row) {
    char *frame = exec_new_frame(ctx_, exec_thd()->frame_len);
    root->init(frame);
    if (root->begin(frame))
      while (root->next(frame)) row(frame);
    root->stop(frame);
    root->clean(frame);
  }

  PlanStubs stubs_;
  PlanDoor saved_plan_{};
  int32_t saved_schema_ = 0;
  int32_t saved_db_ = 0;
  ExecThd ex_{};
  ExecThd *saved_exec_ = nullptr;
  LinkMem *ctx_ = nullptr;
};

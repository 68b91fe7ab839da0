// Index join planning from SQL text through analysis and the path search
// in first-rows joining: the probed table becomes a B-tree scan of the
// join's index with its ranges open (it reads only through the probe
// batches), the other input drives, the probe values are the driving
// side's key, and the inner filter goes into the join condition; outer
// joins keep the driving side. Over a fake indexed table and a virtual
// driving table.
#include "../common/err_of.h"
#include "catalog/table/table.h"
#include "exec/ops/index_join.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/parti_keys.h"
#include "exec/scan/vtab_rows.h"
#include "plan_env.h"
#include "sql/opt/opt.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"

namespace {

constexpr int32_t kIjTabId = 176, kIjDrvId = 177;

int32_t ij_no_rows(MemCtx *, VtRows *r, int32_t) { return r->num; }

class PlanIjoinTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    saved_ = g_opt_door;
    // First-rows joining: an index join whenever an index fits.
    g_opt_door.optimizer_mode = []() -> int32_t { return 1; };
    auto &tabs = fake_catalog()->tables;
    if (!tabs.count("IJT")) {
      auto *tab = (Table *)mc_alloc0(g_mem, sizeof(Table));
      tab->db_id = 1;
      tab->obj_id = kIjTabId;
      CataTable *h = FakeCatalog::make("IJT", kIjTabId, {col("A", SysTypeI4, -1), col("B", SysTypeI4, -1)});
      h->handle = tab;
      tabs["IJT"] = h;
      auto *i = (Index *)mc_alloc0(g_mem, sizeof(Index));
      i->db_id = 1;
      i->table_id = kIjTabId;
      i->index_id = 34;
      i->index_name = (char *)"IJT_A";
      i->table = tab;
      i->key_num = 1;
      i->key_cols = (int32_t *)mc_alloc0(g_mem, sizeof(int32_t));
      i->key_types = (uint8_t *)mc_alloc0(g_mem, 1);
      i->key_types[0] = (uint8_t)TID_I4;
      i->usable = 1;
      i->parti_num = i->subparti_num = 1;
      tab->idx_num = 1;
      tab->indexes = (Index **)mc_alloc0(g_mem, sizeof(Index *));
      tab->indexes[0] = i;
      CataTable *d = FakeCatalog::make("IJD", kIjDrvId, {col("K", SysTypeI4, -1), col("V", SysTypeI4, -1)});
      d->org = ORG_VIRTUAL;
      tabs["IJD"] = d;
    }
    set_vtab_maker(kIjDrvId, ij_no_rows);
  }
  void TearDown() override {
    set_vtab_maker(kIjDrvId, nullptr);
    g_opt_door = saved_;
    PlanTest::TearDown();
  }
  IndexJoin *plan_ij(const char *sql) {
    Query *q = select(sql);
    auto *p = (Path *)path_one_qry(q);
    EXPECT_NE(p, nullptr) << sql;
    if (!p) return nullptr;
    exec_thd()->step_no = 0;
    Scan *s = plan_query(ctx_, q, p, exec_thd()->step_no, 1, false);
    EXPECT_EQ(s->tag, T_IndexJoin) << sql;
    return s->tag == T_IndexJoin ? (IndexJoin *)s : nullptr;
  }
  OptDoor saved_{};
};

TEST_F(PlanIjoinTest, ProbedTableReadsThroughTheBatches) {
  struct Case {
    const char *sql;
    int32_t kind;
  } cases[] = {
      {"SELECT ijt.b, ijd.v FROM ijt, ijd WHERE ijt.a = ijd.k", JT_INNER},
      {"SELECT ijt.b, ijd.v FROM ijd, ijt WHERE ijd.k = ijt.a AND ijt.b > 3", JT_INNER},
      {"SELECT ijt.b, ijd.v FROM ijd LEFT JOIN ijt ON ijd.k = ijt.a", JT_RIGHT},
      {"SELECT ijt.b, ijd.v FROM ijt RIGHT JOIN ijd ON ijt.a = ijd.k", JT_RIGHT},
  };
  for (const Case &c : cases) {
    IndexJoin *j = plan_ij(c.sql);
    if (!j) continue;
    EXPECT_EQ(j->kind, c.kind) << c.sql;
    ASSERT_EQ(j->index->tag, T_BtIdxScan) << c.sql;
    EXPECT_EQ(j->index->unbounded, 1) << c.sql << ": the probed scan collects nothing itself";
    EXPECT_EQ(j->index->index->index_id, 34) << c.sql;
    EXPECT_EQ(j->driving->input_side, 2) << c.sql;
    EXPECT_EQ(j->index->input_side, 1) << c.sql;
    // Driving input first, then the probed scan (two numbers), the join.
    EXPECT_LT(j->driving->step_no, j->index->step_no) << c.sql;
    EXPECT_EQ(j->step_no, j->index->step_no + 2) << c.sql;
    EXPECT_EQ(j->probe_num, 1) << c.sql;
    EXPECT_EQ(j->hash_num, 1) << c.sql;
    EXPECT_NE(j->cond, nullptr) << c.sql;
    if (c.kind == JT_INNER) {
      EXPECT_EQ(j->resid, nullptr) << c.sql;
    }
    if (strstr(c.sql, "b > 3")) {
      EXPECT_NE(j->index->filter, nullptr) << c.sql << ": its own condition stays on the scan";
    }
  }
}

TEST_F(PlanIjoinTest, NoIndexOnTheKeyNoIndexJoin) {
  for (const char *sql : {"SELECT ijt.a FROM ijt, ijd WHERE ijt.b = ijd.k",
                          "SELECT ijt.a FROM ijd FULL JOIN ijt ON ijd.k = ijt.a"}) {
    Query *q = select(sql);
    auto *p = (Path *)path_one_qry(q);
    ASSERT_NE(p, nullptr) << sql;
    EXPECT_NE(p->tag, T_IdxJoinPath) << sql;
  }
}

}  // namespace

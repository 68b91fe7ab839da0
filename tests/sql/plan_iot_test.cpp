// Planning over a fake index-organised table keyed on A: a plain scan is
// the table's own sequential scan, the key search considers the primary
// key (on no index list) and becomes the table's index scan over key
// ranges with the whole filter kept, and a partition clause is refused.
// Over a table partitioned on its key both scans carry the partition
// ranges the filter gives.
#include "catalog/parti/parti_route.h"
#include "catalog/table/table.h"
#include "exec/scan/parti_keys.h"
#include "exec/scan/iot_scan.h"
#include "plan_env.h"
#include "sql/opt/bkey.h"
#include "sql/opt/opt.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"

namespace {

class PlanIotTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    auto &tabs = fake_catalog()->tables;
    if (!tabs.count("IOTT")) make_iot("IOTT", 109, 34, "IOTT_PK");
    if (!tabs.count("IOTP")) {
      // Hash-partitioned in four on its key A.
      Index *i = make_iot("IOTP", 110, 35, "IOTP_PK");
      Table *tab = i->table;
      tab->field_num = 2;
      tab->fields = (FieldInfo *)mc_alloc0(g_mem, sizeof(FieldInfo) * 2);
      for (int c = 0; c < 2; ++c) {
        tab->fields[c].type_id = TID_I4;
        tab->fields[c].type = get_type_by_id(TID_I4);
      }
      i->parti_type = PARTI_HASH;
      i->parti_num = 4;
      i->parti_key_num = 1;
      i->parti_keys = i->key_cols;
    }
    key = ((Table *)tabs["IOTT"]->handle)->iot_index;
  }
  // A table (A, B) keyed on A by its primary key, of one partition.
  static Index *make_iot(const char *name, int32_t obj_id, int32_t index_id, const char *index_name) {
    auto *tab = (Table *)mc_alloc0(g_mem, sizeof(Table));
    tab->db_id = 1;
    tab->obj_id = obj_id;
    tab->table_type = TAB_IOT;
    CataTable *h = FakeCatalog::make(name, obj_id, {col("A", SysTypeI4, -1), col("B", SysTypeI4, -1)});
    h->org = ORG_IOT;
    h->handle = tab;
    fake_catalog()->tables[name] = h;
    auto *i = (Index *)mc_alloc0(g_mem, sizeof(Index));
    i->db_id = 1;
    i->table_id = obj_id;
    i->index_id = index_id;
    i->index_name = (char *)index_name;
    i->table = tab;
    i->key_num = 1;
    i->key_cols = (int32_t *)mc_alloc0(g_mem, sizeof(int32_t));
    i->key_types = (uint8_t *)mc_alloc0(g_mem, 1);
    i->key_types[0] = (uint8_t)TID_I4;
    i->is_primary = 1;
    i->usable = 1;
    i->parti_num = i->subparti_num = 1;
    tab->iot_index = i;
    return i;
  }
  ScanPath *plain_path(Query *q) {
    auto *p = (ScanPath *)mc_alloc0(ctx_, sizeof(ScanPath));
    p->tag = T_ScanPath;
    p->rel = (RTable *)lfirst(q->from);
    p->filter = q->where;
    for (List *c = q->targets; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_fields, p->rel, &p->out_cols);
    return p;
  }
  Index *key = nullptr;
};

}  // namespace

TEST_F(PlanIotTest, SequentialAndKeyScans) {
  Query *q = select("SELECT b FROM iott WHERE b = 2");
  exec_thd()->step_no = 0;
  Scan *s = plan_table_scan(ctx_, q, plain_path(q), exec_thd()->step_no, 1);
  ASSERT_EQ(s->tag, T_IotSeqScan);
  EXPECT_NE(s->filter, nullptr);
  EXPECT_EQ(((IotSeqScan *)s)->unit.filter, s->filter) << "the filter is tested where the rows lie";

  q = select("SELECT b FROM iott WHERE a = 5 AND b = 2");
  auto *rel = (RTable *)lfirst(q->from);
  rel->filter = q->where;
  auto *path = (ScanPath *)path_idx_scan(q, rel);
  ASSERT_NE(path, nullptr) << "the primary key is searched";
  EXPECT_EQ(path->index, key);
  for (List *c = q->targets; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_fields, path->rel, &path->out_cols);
  exec_thd()->step_no = 0;
  s = plan_table_scan(ctx_, q, path, exec_thd()->step_no, 1);
  ASSERT_EQ(s->tag, T_IotIdxScan);
  auto *x = (IotIdxScan *)s;
  ASSERT_EQ(x->key_range_num, 1);
  EXPECT_NE(x->key_lows[0]->vals()[0], IKEY_BELOW);
  EXPECT_NE(x->key_highs[0]->vals()[0], IKEY_ABOVE);
  EXPECT_NE(x->filter, nullptr);
  EXPECT_EQ(x->unit.filter, x->filter);
  EXPECT_EQ(x->step_no, 1);
  EXPECT_EQ(x->for_update, 0);

  // No key condition: no key path.
  q = select("SELECT b FROM iott WHERE b = 2");
  rel = (RTable *)lfirst(q->from);
  rel->filter = q->where;
  EXPECT_EQ(path_idx_scan(q, rel), nullptr);
}

TEST_F(PlanIotTest, PartitionRangesReachBothScans) {
  for (bool by_key : {false, true}) {
    SCOPED_TRACE(by_key ? "index scan" : "sequential scan");
    Query *q = select("SELECT b FROM iotp WHERE a = 3 AND b = 2");
    auto *rel = (RTable *)lfirst(q->from);
    rel->filter = q->where;
    auto *path = (ScanPath *)(by_key ? path_idx_scan(q, rel) : path_seqscan(q, rel));
    ASSERT_NE(path, nullptr);
    for (List *c = q->targets; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_fields, path->rel, &path->out_cols);
    exec_thd()->step_no = 0;
    Scan *s = plan_table_scan(ctx_, q, path, exec_thd()->step_no, 1);
    ASSERT_EQ(s->tag, by_key ? T_IotIdxScan : T_IotSeqScan);
    auto *t = (TabScan *)s;
    ASSERT_EQ(t->parti_num, 1) << "one partition range, from a = 3";
    EXPECT_NE(t->parti_low[0]->vals()[0], IKEY_BELOW);
    EXPECT_NE(t->parti_high[0]->vals()[0], IKEY_ABOVE);
    EXPECT_EQ(t->subparti_num, 0);
  }
  // A filter on no partition column prunes nothing.
  Query *q = select("SELECT b FROM iotp WHERE b = 2");
  auto *rel = (RTable *)lfirst(q->from);
  rel->filter = q->where;
  auto *path = (ScanPath *)path_seqscan(q, rel);
  for (List *c = q->targets; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_fields, path->rel, &path->out_cols);
  exec_thd()->step_no = 0;
  EXPECT_EQ(((TabScan *)plan_table_scan(ctx_, q, path, exec_thd()->step_no, 1))->parti_num, 0);
}

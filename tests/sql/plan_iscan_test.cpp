// Index scan planning over a fake heap table with an index on (A, B): the
// key ranges and step numbers of the B-tree scan, the index filter (only
// columns of the scanned relation past the bound key positions), the
// keep-index-order rule with its NULLS and partition conditions, the
// union scan's lookups, and the refusals of scan methods without an
// operator.
#include "catalog/table/table.h"
#include "exec/scan/bmp_idx_scan.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/bt_uni_scan.h"
#include "exec/scan/parti_keys.h"
#include "exec/scan/rt_idx_scan.h"
#include "plan_env.h"
#include "sql/opt/bkey.h"
#include "sql/opt/rt_scan_key.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_iscan.h"
#include "sql/plan/plan_util.h"

namespace {

class PlanIscanTest : public PlanTest {
 protected:
  Index *ix = nullptr;

  void SetUp() override {
    PlanTest::SetUp();
    auto &tabs = fake_catalog()->tables;
    if (!tabs.count("IXT")) {
      auto *tab = (Table *)mc_alloc0(g_mem, sizeof(Table));
      tab->db_id = 1;
      tab->obj_id = 108;
      CataTable *h = FakeCatalog::make("IXT", 108, {col("A", SysTypeI4, -1), col("B", SysTypeI4, -1), col("C", SysTypeI4, -1)});
      h->handle = tab;
      tabs["IXT"] = h;
      auto *i = (Index *)mc_alloc0(g_mem, sizeof(Index));
      i->db_id = 1;
      i->table_id = 108;
      i->index_id = 33;
      i->index_name = (char *)"IXT_AB";
      i->table = tab;
      i->key_num = 2;
      i->key_cols = (int32_t *)mc_alloc0(g_mem, 2 * sizeof(int32_t));
      i->key_cols[1] = 1;
      i->key_types = (uint8_t *)mc_alloc0(g_mem, 2);
      i->key_types[0] = i->key_types[1] = (uint8_t)TID_I4;
      i->usable = 1;
      i->parti_num = i->subparti_num = 1;
      index_of_ixt() = i;
    }
    ix = index_of_ixt();
    ix->parti_type = 0;
  }
  static Index *&index_of_ixt() {
    static Index *i = nullptr;
    return i;
  }

  // The conjuncts of a WHERE clause, in order.
  static std::vector<Expr *> conjuncts(Expr *w) {
    std::vector<Expr *> out;
    for (List *c = expand_and_expr(w); c; c = c->next) out.push_back((Expr *)lfirst(c));
    return out;
  }
  // A BKey on ix: `eq` an equality on key position 0, else a lower bound.
  BKey *key_on_a(Expr *v, bool eq) {
    BKey *k = make_bkey(ix);
    k->bounds[0].low = v;
    if (eq) k->bounds[0].high = v;
    k->count = 1;
    return k;
  }
  ScanPath *index_path(Query *q, void *keys) {
    auto *p = (ScanPath *)mc_alloc0(ctx_, sizeof(ScanPath));
    p->tag = T_ScanPath;
    p->rel = (RTable *)lfirst(q->from);
    p->filter = q->where;
    for (List *c = q->targets; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_fields, p->rel, &p->out_cols);
    p->index = ix;
    p->keys = keys;
    return p;
  }
  static Expr *right_of(Expr *e) { return ((ExprOp *)e)->right; }
};

TEST_F(PlanIscanTest, BTreeScanRangesStepsAndIndexFilter) {
  Query *q = select("SELECT c FROM ixt WHERE a = 5 AND b > 3 AND c = 1");
  std::vector<Expr *> w = conjuncts(q->where);
  ScanPath *p = index_path(q, key_on_a(right_of(w[0]), true));
  exec_thd()->step_no = 0;
  Scan *s = plan_table_scan(ctx_, q, p, exec_thd()->step_no, 1);
  ASSERT_EQ(s->tag, T_BtIdxScan);
  auto *b = (BtIdxScan *)s;
  EXPECT_EQ(b->step_no, 1);
  EXPECT_EQ(exec_thd()->step_no, 2);  // a B-tree scan takes two numbers
  ASSERT_EQ(b->range_num, 1);
  ASSERT_EQ(b->lows[0]->num, 2);
  EXPECT_NE(b->lows[0]->vals()[0], IKEY_BELOW);
  EXPECT_NE(b->highs[0]->vals()[0], IKEY_ABOVE);
  EXPECT_EQ(b->lows[0]->vals()[1], IKEY_BELOW);
  EXPECT_EQ(b->highs[0]->vals()[1], IKEY_ABOVE);
  EXPECT_EQ(b->unbounded, 0);
  EXPECT_NE(b->filter, nullptr);
  EXPECT_EQ(b->keep_order, 0);
  // b > 3 at key position 1; c is no key column and a is bound.
  Expr *xf = pick_idx_filter(q, p->rel, ix, p->keys, q->where);
  ASSERT_NE(xf, nullptr);
  ASSERT_EQ(xf->tag, T_ExprOp);
  Expr *l = ((ExprOp *)xf)->left;
  ASSERT_EQ(l->tag, T_ExprIndexCol);
  EXPECT_EQ(((ExprIndexCol *)l)->key_pos, 1);
  EXPECT_EQ(((ExprIndexCol *)l)->key_num, 2);
  EXPECT_NE(b->idx_filter, nullptr);

  // Two alternative ranges.
  q = select("SELECT c FROM ixt WHERE a = 1 OR a = 5");
  auto *o = (ExprBool *)q->where;
  auto *kl = (KeyList *)newNode(sizeof(KeyList), T_KeyList);
  kl->keys = lappend(lappend(nullptr, key_on_a(right_of(o->left), true)), key_on_a(right_of(o->right), true));
  b = (BtIdxScan *)plan_table_scan(ctx_, q, index_path(q, kl), exec_thd()->step_no, 1);
  EXPECT_EQ(b->range_num, 2);
}

TEST_F(PlanIscanTest, IndexFilterReadsOnlyTheScannedRelation) {
  // t.b has ixt.b's column number: read as an index column, it would test
  // the wrong value.
  Query *q = select("SELECT ixt.c FROM ixt, t WHERE t.b > 3 AND ixt.b < t.a AND ixt.b = 2");
  auto *rel = (RTable *)lfirst(q->from);
  std::vector<Expr *> w = conjuncts(q->where);
  EXPECT_EQ(pick_idx_filter(q, rel, ix, nullptr, w[0]), nullptr);
  EXPECT_EQ(pick_idx_filter(q, rel, ix, nullptr, w[1]), nullptr);
  Expr *f = pick_idx_filter(q, rel, ix, nullptr, w[2]);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(((ExprOp *)f)->left->tag, T_ExprIndexCol);
  // The copy compiles anew: never the cached code of the original.
  EXPECT_EQ(f->eval, nullptr);
}

TEST_F(PlanIscanTest, KeepIndexOrderRule) {
  struct Case {
    const char *sql;
    bool eq;          // keys a = value, else a > value
    bool parti;
    bool want;
  } cases[] = {
      {"SELECT c FROM ixt WHERE a = 1 ORDER BY b", true, false, true},
      {"SELECT c FROM ixt WHERE a = 1 ORDER BY a, b", true, false, true},
      {"SELECT c FROM ixt WHERE a = 1 ORDER BY b DESC", true, false, false},
      {"SELECT c FROM ixt WHERE a = 1 ORDER BY b NULLS FIRST", true, false, false},
      {"SELECT c FROM ixt WHERE a = 1 ORDER BY c", true, false, false},
      {"SELECT c FROM ixt WHERE a > 1 ORDER BY b", false, false, false},
      {"SELECT c FROM ixt WHERE a > 1 ORDER BY a", false, false, true},
      {"SELECT c FROM ixt WHERE a = 1", true, false, false},
      {"SELECT c FROM ixt WHERE a = 1 ORDER BY b", true, true, false},
  };
  for (const Case &c : cases) {
    Query *q = select(c.sql);
    std::vector<Expr *> w = conjuncts(q->where);
    ix->parti_type = c.parti ? 1 : 0;
    EXPECT_EQ(plan_keeps_index_order(q, (RTable *)lfirst(q->from), ix, key_on_a(right_of(w[0]), c.eq)), c.want)
        << c.sql;
  }
  ix->parti_type = 0;
}

// Method 4: one lookup per BKey of the list, each naming its index, with
// one slot per bound key column; the scan takes one step number.
TEST_F(PlanIscanTest, UnionScanLookups) {
  Query *q = select("SELECT c FROM ixt WHERE a = 1 OR (a = 5 AND b = 2)");
  auto *o = (ExprBool *)q->where;
  std::vector<Expr *> w = conjuncts(o->right);
  BKey *k1 = key_on_a(right_of(o->left), true);
  BKey *k2 = key_on_a(right_of(w[0]), true);
  k2->bounds[1].low = k2->bounds[1].high = right_of(w[1]);
  k2->count = 2;
  ScanPath *p = index_path(q, lappend(lappend(nullptr, k1), k2));
  p->method = SCAN_BT_UNION;
  exec_thd()->step_no = 0;
  Scan *s = plan_table_scan(ctx_, q, p, exec_thd()->step_no, 1);
  ASSERT_EQ(s->tag, T_BtUniScan);
  auto *u = (BtUniScan *)s;
  EXPECT_EQ(u->step_no, 1);
  EXPECT_EQ(exec_thd()->step_no, 1);
  ASSERT_EQ(u->lookup_num, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(u->lookups[i].index, ix);
    EXPECT_EQ(u->lookups[i].index_id, 33);
    EXPECT_EQ(u->lookups[i].low->num, i + 1);
    EXPECT_EQ(u->lookups[i].high->num, i + 1);
    for (int j = 0; j <= i; ++j) {
      EXPECT_NE(u->lookups[i].low->vals()[j], IKEY_BELOW);
      EXPECT_NE(u->lookups[i].high->vals()[j], IKEY_ABOVE);
    }
  }
  EXPECT_NE(u->filter, nullptr);  // the whole condition is tested again
}

// Method 3: the key tree becomes the scan's condition tree, one leaf per
// key with one slot per bound column, and the filter keeps every
// condition (a bit a rolled-back change left is tested away).
TEST_F(PlanIscanTest, BitmapMethodPlansTheConditionTree) {
  Query *q = select("SELECT c FROM ixt WHERE (a = 1 OR a = 5) AND NOT a IN (2, 3)");
  auto *w = (ExprBool *)q->where;
  auto *o = (ExprBool *)w->left;
  auto *in = (ExprIn *)((ExprNot *)w->right)->arg;
  auto *list = (KeyList *)newNode(sizeof(KeyList), T_KeyList);
  list->keys = lappend(lappend(nullptr, key_on_a((Expr *)lfirst(in->values), true)),
                       key_on_a((Expr *)lfirst(in->values->next), true));
  auto *ors = (KeyList *)newNode(sizeof(KeyList), T_KeyList);
  ors->op = '|';
  ors->left = key_on_a(right_of(o->left), true);
  ors->right = key_on_a(right_of(o->right), true);
  auto *top = (KeyList *)newNode(sizeof(KeyList), T_KeyList);
  top->op = '-';
  top->left = ors;
  top->right = list;
  ScanPath *p = index_path(q, top);
  p->method = SCAN_BITMAP;
  exec_thd()->step_no = 0;
  Scan *s = plan_table_scan(ctx_, q, p, exec_thd()->step_no, 1);
  ASSERT_EQ(s->tag, T_BmpIdxScan);
  EXPECT_EQ(exec_thd()->step_no, 1);
  auto *b = (BmpIdxScan *)s;
  EXPECT_NE(b->filter, nullptr);
  ASSERT_EQ(b->cond->tag, T_BmpKeySet);
  auto *t = (BmpKeySet *)b->cond;
  EXPECT_EQ(t->op, '-');
  ASSERT_EQ(t->left->tag, T_BmpKeySet);
  EXPECT_EQ(((BmpKeySet *)t->left)->op, '|');
  ASSERT_EQ(t->right->tag, T_BmpKeySet);
  auto *r = (BmpKeySet *)t->right;
  ASSERT_EQ(r->child_num, 2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(r->children[i]->tag, T_BmpKeyRange);
    auto *lf = (BmpKeyRange *)r->children[i];
    EXPECT_EQ(lf->index, ix);
    EXPECT_EQ(lf->low->num, 1);
    EXPECT_NE(lf->low->vals()[0], IKEY_BELOW);
    EXPECT_NE(lf->high->vals()[0], IKEY_ABOVE);
  }
}

TEST_F(PlanIscanTest, MethodsWithoutAnOperatorAreRefused) {
  Query *q = select("SELECT c FROM ixt WHERE a = 5");
  std::vector<Expr *> w = conjuncts(q->where);
  struct Case {
    int method;
    int err;
  } cases[] = {{SCAN_RTREE, ERR_NO_SUPPORT} /* over a B-tree index */, {9, 26}};
  for (const Case &c : cases) {
    ScanPath *p = index_path(q, key_on_a(right_of(w[0]), true));
    p->method = c.method;
    try {
      plan_table_scan(ctx_, q, p, exec_thd()->step_no, 1);
      ADD_FAILURE() << c.method;
    } catch (ZMEx &e) {
      EXPECT_EQ(e.no, c.err) << c.method;
    }
    clear_error();
  }
}

}  // namespace

// Method 1 over an R-tree index: an RtIdxScan of the next step with the
// planned key, the whole filter left to the scan.
TEST_F(PlanIscanTest, RtreeMethodBuildsTheRtreeScan) {
  Query *q = select("SELECT c FROM ixt WHERE a = 5");
  Index rx = *ix;
  rx.index_type = IDX_RTREE;
  rx.index_name = (char *)"IXT_R";
  rx.key_num = 1;
  RtPathKey leaf{5, nullptr, nullptr, right_of(conjuncts(q->where)[0])};
  ScanPath *p = index_path(q, &leaf);
  p->index = &rx;
  p->method = SCAN_RTREE;
  uint16_t step = 4;
  Scan *s = nullptr;
  s = plan_table_scan(ctx_, q, p, step, 1);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->tag, T_RtIdxScan);
  auto *r = (RtIdxScan *)s;
  EXPECT_EQ(r->step_no, 5);
  EXPECT_EQ(step, 5);
  EXPECT_EQ(r->index, &rx);
  ASSERT_NE(r->key, nullptr);
  EXPECT_EQ(r->key->type, 5);
  EXPECT_NE(r->key->expr, nullptr);
}

// A local index of a table partitioned by A gets the partition ranges of
// the filter; an unpartitioned or a global index gets none and reads
// every piece list.
TEST_F(PlanIscanTest, LocalIndexGetsThePartitionRangesOfTheFilter) {
  Table *tab = ix->table;
  FieldInfo fields[3]{};
  for (FieldInfo &f : fields) {
    f.type = SysTypeI4;
    f.type_id = TID_I4;
  }
  int32_t pkeys[1] = {0};
  tab->field_num = 3;
  tab->fields = fields;
  tab->parti_type = 1;
  tab->parti_key_num = 1;
  tab->parti_keys = pkeys;
  struct Restore {
    Table *t;
    Index *i;
    ~Restore() {
      t->field_num = 0;
      t->fields = nullptr;
      t->parti_type = t->parti_key_num = 0;
      t->parti_keys = nullptr;
      i->parti_type = 0;
      i->is_local = 0;
    }
  } restore{tab, ix};
  struct Case {
    const char *id;
    int32_t idx_parti_type;
    uint8_t is_local;
    int32_t want;  // partition ranges
  } cases[] = {
      {"local", 1, 1, 1},
      {"not partitioned", 0, 0, 0},
      {"global with a scheme of its own", 1, 0, 0},
  };
  for (const Case &c : cases) {
    ix->parti_type = c.idx_parti_type;
    ix->is_local = c.is_local;
    Query *q = select("SELECT c FROM ixt WHERE a = 5 AND b > 3");
    std::vector<Expr *> w = conjuncts(q->where);
    auto *b = (BtIdxScan *)plan_table_scan(ctx_, q, index_path(q, key_on_a(right_of(w[0]), true)),
                                           exec_thd()->step_no, 1);
    ASSERT_EQ(b->tag, T_BtIdxScan) << c.id;
    ASSERT_EQ(b->parti_num, c.want) << c.id;
    if (c.want == 0) continue;
    ZMVar lo{}, hi{};
    compute_expr(b->parti_low[0]->vals()[0], &lo, nullptr);
    compute_expr(b->parti_high[0]->vals()[0], &hi, nullptr);
    EXPECT_EQ(lo.data.i4, 5) << c.id;
    EXPECT_EQ(hi.data.i4, 5) << c.id;
  }
}

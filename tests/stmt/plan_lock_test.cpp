// Table locks of kept plans: which tables a plan locks and in what order
// (targets first, then the operator tree, stopping at operators whose
// inputs are not walked), counted holds that outlive a commit until the
// last one is dropped, and session temporary tables counted by use
// instead of locked. Real transactions and local global locks.
#include <gtest/gtest.h>

#include <vector>

#include "base/thd.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "catalog/table/tab_temp.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/plan_lock.h"
#include "exec/ops/hash_join.h"
#include "exec/ops/nest_join.h"
#include "exec/ops/order_by.h"
#include "exec/ops/set_oper.h"
#include "exec/ops/sub_qry.h"
#include "exec/scan.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/gstore_env.h"
#include "tests/exec/exec_env.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/heap_tx_env.h"

namespace {

constexpr int32_t kDb = 7;

std::vector<uint64_t> *g_locked = nullptr;
void *g_temp_list = nullptr;  // the session's temporary tables: one (ids kDb, 99)
void **lock_test_temp_list() { return &g_temp_list; }

// A table scan of kind `tag` over `tab` (null: a temporary table by ids).
class LockTabScan : public TabScan {
 public:
  LockTabScan(int32_t kind, Table *tab, int32_t id) {
    tag = kind;
    table = tab;
    db_id = kDb;
    tab_id = id;
  }
};

class PlanLockTest : public ExecTest {
 protected:
  PlanLockTest() : cl_(1, 1, {1}) {}
  void SetUp() override {
    ExecTest::SetUp();
    // The storage fixture runs the test on a thread record of its own.
    if (!curr_thd->exec) curr_thd->exec = &ex_;
    set_temp_list_fn(lock_test_temp_list);
    temp_ = table(99);
    temp_list_add(temp_);
    begin_trans(false);
  }
  void TearDown() override {
    set_glock_if(GLockIf{});
    g_locked = nullptr;
    temp_list_remove(temp_);
    set_temp_list_fn(nullptr);
    if (sto_thd(curr_thd)->curr_trans->active) commit_trans();
    if (curr_thd->exec == &ex_) curr_thd->exec = nullptr;
    ExecTest::TearDown();
  }

  Table *table(int32_t id) {
    auto *t = (Table *)mc_alloc0(plan_, sizeof(Table));
    t->db_id = kDb;
    t->obj_id = id;
    return t;
  }
  Scan *seq(int32_t id, int32_t kind = T_SeqScan) { return new (plan_) LockTabScan(kind, table(id), id); }
  template <class N>
  N *node(int32_t tag, Scan *root) {
    auto *n = (N *)mc_alloc0(plan_, sizeof(N));
    n->tag = tag;
    n->mem = plan_;
    n->root = root;
    return n;
  }
  List *one_cell(void *p) {
    auto *c = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
    c->ptr = p;
    return (List *)c;
  }
  // Records the ids glock is asked for, in order, instead of locking.
  std::vector<uint64_t> record_locks(void (*run)(DMLNode *), DMLNode *plan) {
    std::vector<uint64_t> seen;
    g_locked = &seen;
    GLockIf gif{};
    gif.glock = [](uint64_t id, LockT mode, int wait) {
      EXPECT_EQ(mode, LOCK_IX);
      EXPECT_EQ(wait, -1);
      g_locked->push_back(id);
      return 0;
    };
    set_glock_if(gif);
    run(plan);
    set_glock_if(GLockIf{});
    g_locked = nullptr;
    return seen;
  }
  static bool held(int32_t id) { return trans_holds_lock(tab_lock_id(kDb, id) | LOCK_GLOBAL_BIT); }

  heap_test::HeapEnv heap_;
  GsCluster cl_;
  heap_test::HeapTxSystem tx_;
  Table *temp_ = nullptr;
};

std::vector<uint64_t> ids(std::initializer_list<int32_t> l) {
  std::vector<uint64_t> v;
  for (int32_t id : l) v.push_back(tab_lock_id(kDb, id));
  return v;
}

// Targets first (a view target holds nothing), then the tree: a join's
// second input before its first, a set operation's first before its
// second; a remote scan, a WITH reference and a virtual table end the
// walk with nothing below them locked.
TEST_F(PlanLockTest, Update_TargetsThenTreeInWalkOrder) {
  auto *t1 = (UpdTarget *)mc_alloc0(plan_, sizeof(UpdTarget));
  t1->table = table(1);
  auto *view = (UpdTarget *)mc_alloc0(plan_, sizeof(UpdTarget));
  auto *t3 = (UpdTarget *)mc_alloc0(plan_, sizeof(UpdTarget));
  t3->table = table(3);
  auto *c1 = (PlanCell *)one_cell(t1), *c2 = (PlanCell *)one_cell(view), *c3 = (PlanCell *)one_cell(t3);
  c1->next = c2;
  c2->next = c3;

  Scan *hj = new (plan_) HashJoin(plan_, 0, nullptr, seq(4), seq(5, T_BtIdxScan), 0, nullptr, nullptr, nullptr,
                                   nullptr, 0, 2, 1);
  Scan *set = new (plan_) SetOper(plan_, seq(6, T_TidScan), seq(7, T_IotSeqScan), SETOP_UNION, true, 3, 2);
  Scan *nj = new (plan_) NestJoin(plan_, 0, nullptr, hj, set, nullptr, nullptr, 0, false, 4, 1);
  Scan *stops = new (plan_) SubQry(plan_, seq(8, T_RemoteScan), 0, nullptr, nullptr, nullptr, 5, 2);
  Scan *vt = seq(9, T_VTScan);
  Scan *top = new (plan_) NestJoin(plan_, 0, nullptr, nj, new (plan_) NestJoin(plan_, 0, nullptr, stops, vt, nullptr,
                                                                               nullptr, 0, false, 6, 2),
                                   nullptr, nullptr, 0, false, 7, 1);
  auto *plan = node<UpdateNode>(PLAN_UPDATE, top);
  plan->upd_targets = (List *)c1;

  EXPECT_EQ(record_locks(lock_dml_objs, plan), ids({1, 3, 6, 7, 5, 4}));
  EXPECT_EQ(record_locks([](DMLNode *p) { inc_lock_ref(p); }, plan), ids({1, 3, 6, 7, 5, 4}));
}

// Per plan kind: what is locked, and that a temporary table is counted,
// never locked.
TEST_F(PlanLockTest, PlanKinds_TargetAndTemporaryTables) {
  struct Case {
    const char *what;
    DMLNode *plan;
    std::vector<uint64_t> locks;
    int64_t temp_uses;  // after inc_lock_ref
  };
  auto *ins = node<InsertNode>(PLAN_INSERT, seq(2));
  ins->table = table(1);
  auto *del = node<DeleteNode>(PLAN_DELETE, seq(2));
  del->db_id = kDb;
  del->tab_id = 99;  // the session's temporary table
  auto *mrg = node<MergeIntoNode>(PLAN_MERGE, new (plan_) LockTabScan(T_SeqScan, nullptr, 99));
  mrg->table = table(1);
  auto *sel = node<SelectNode>(PLAN_SELECT, new (plan_) OrderBy(plan_, seq(3), 0, nullptr, nullptr, -1, false, 0,
                                                                  false, 1, 1));
  auto *multi = node<InsertMultiTabNode>(PLAN_INSERT_MULTI, seq(4));
  auto *none = node<SelectNode>(PLAN_SELECT, nullptr);
  const Case cases[] = {
      {"INSERT ... SELECT", ins, ids({1, 2}), 0},
      {"DELETE of a temporary table", del, ids({2}), 1},
      {"MERGE from a temporary table", mrg, ids({1}), 1},
      {"SELECT: no target", sel, ids({3}), 0},
      {"multi-table INSERT: nothing", multi, {}, 0},
      {"SELECT without FROM", none, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    temp_->use_count = 0;
    EXPECT_EQ(record_locks(lock_dml_objs, c.plan), c.locks);
    EXPECT_EQ(temp_->use_count, 0) << "locking does not count uses";
    record_locks([](DMLNode *p) { inc_lock_ref(p); }, c.plan);
    EXPECT_EQ(temp_->use_count, c.temp_uses);
    dec_lock_ref(c.plan);
    EXPECT_EQ(temp_->use_count, 0);
  }
}

// Two holders (two cursors on one plan, opened in the transaction that
// ran it and so holds its locks): the locks outlive the commit, and go
// only with the last holder.
TEST_F(PlanLockTest, Refs_OutliveCommitUntilTheLastIsDropped) {
  auto *plan = node<SelectNode>(PLAN_SELECT, new (plan_) NestJoin(plan_, 0, nullptr, seq(1), seq(2), nullptr, nullptr,
                                                                    0, false, 1, 1));
  lock_dml_objs(plan);
  inc_lock_ref(plan);
  inc_lock_ref(plan);
  commit_trans();
  EXPECT_TRUE(held(1) && held(2));
  dec_lock_ref(plan);
  EXPECT_TRUE(held(1) && held(2)) << "one holder is left";
  dec_lock_ref(plan);
  EXPECT_FALSE(held(1) || held(2));

  // lock_dml_objs' locks belong to the transaction and end with it.
  begin_trans(false);
  lock_scan_objs(plan->root);
  EXPECT_TRUE(held(1) && held(2));
  commit_trans();
  EXPECT_FALSE(held(1) || held(2));
}

}  // namespace

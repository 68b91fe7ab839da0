// HashScan over a real heap table whose hash cache is gone: the rows come
// from a sequential scan with the same targets and row filter.
#include "exec/ops/hash_scan.h"
#include "exec/scan/parti_keys.h"
#include "tests/exec/heap_scan_env.h"

using namespace heap_scan_test;

namespace {

TEST(HashScanHeapTest, NoCache_ReadsThroughSequentialScan) {
  ScanEnv env;
  Store *s = env.store;
  {
    Writer a;
    for (const char *v : {"a", "b", "c", "b"}) a.insert(s, v);
    a.commit();
  }
  int32_t key_col = 0;
  env.tab.hash_key_num = 1;  // a cached table whose cache was dropped
  env.tab.hash_keys = &key_col;
  ASSERT_EQ(env.tab.hash_cache, nullptr);
  Reader r(1);
  exec_reset_planning(exec_thd());
  auto *ik = (IKey *)mc_alloc0(env.plan, sizeof(IKey) + sizeof(Eval *));
  ik->num = 1;
  ZMVar c{};
  SetData(&c, "b", 1);
  ik->vals()[0] = make_const_node(env.plan, &c, TID_CHAR);
  var_release(&c);
  auto *hs = new (env.plan) HashScan(env.plan, &env.tab, col0(env.plan), 1, ik, nullptr, 1, 1);
  TType *ct = get_type_by_id(TID_CHAR);
  Operator *op = get_operator("=", ct, ct);
  Eval *eq = make_oper_node(env.plan, op, make_scan_data(env.plan, hs, 0, TID_CHAR), ik->vals()[0], nullptr);
  eq->type = op->result->type_id;
  hs->set_row_filter(eq);
  EXPECT_EQ(run_scan(hs), (std::multiset<std::string>{"b", "b"}));
}

}  // namespace

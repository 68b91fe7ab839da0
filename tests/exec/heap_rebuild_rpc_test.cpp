// Pipe 52 served by this node: the listed heap stores that are here are
// rewritten through the sent expressions, stores not here are skipped
// without an error; an expression count out of range is refused (570) and
// changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/err_of.h"
#include "exec/expr/eval.h"
#include "exec/scan/heap_rebuild_rpc.h"
#include "runtime/held_res.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/heap_rebuild.h"
#include "storage/heap/row_image.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/scan_rpc_env.h"

using namespace heap_scan_test;

namespace {

const uint8_t *rebuild_row = nullptr;
const uint8_t *rebuild_set_row(const uint8_t *srow) {
  const uint8_t *old = rebuild_row;
  rebuild_row = srow;
  return old;
}
void rebuild_eval(Eval *e, ZMVar *res) { compute_expr(e, res, nullptr); }

struct RebuildEnv {
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  RebuildEnv() {
    rpc.start();
    set_rpc_code_fn(RPC_REBUILD_HEAP, scan_rpc_env::on_worker<_rpc_rebuild_heap>);
    set_heap_expr_if(HeapExprIf{rebuild_set_row, rebuild_eval});
  }
  ~RebuildEnv() {
    set_rpc_code_fn(RPC_REBUILD_HEAP, nullptr);
    set_heap_expr_if(HeapExprIf{nullptr, nullptr});
  }
  // Field 0 of every live row of the store, in slot order.
  std::vector<std::string> fields(Store *s, const std::vector<int64_t> &at) {
    std::vector<std::string> out;
    for (int64_t pos : at) {
      ZMVar v{};
      copy_ai_row(s, heap_pos_blk(pos), heap_pos_slot(pos), &v);
      const uint8_t *d = nullptr;
      int len = 0;
      bool has = !var_is_null(&v) && srow_field((const uint8_t *)var_ptr(&v) + ROW_HEAD_LEN, 0, &d, &len);
      out.push_back(has ? std::string((const char *)d, (size_t)len) : "NULL");
      var_release(&v);
    }
    return out;
  }
};

}  // namespace

TEST(HeapRebuildRpcTest, RewritesTheStoresHereAndSkipsTheOthers) {
  RebuildEnv a;
  Store *s2 = a.env.heap.new_store(STO_MAJOR, 722);
  Writer w;
  std::vector<int64_t> at1{w.insert(a.env.store, "a"), w.insert(a.env.store, "b")};
  std::vector<int64_t> at2{w.insert(s2, "c")};
  w.commit();
  ZMVar c{};
  SetData(&c, "zz", 2);
  Eval *exprs[1] = {make_const_node(a.env.plan, &c, TID_CHAR)};
  var_release(&c);
  int lengths[1] = {0};
  TabletTab t{};
  for (uint32_t s : {a.env.store->store_no, 0x7FFE0001u, s2->store_no}) t.push_back(Tablet{(uint16_t)my_node_id, s});
  RpcPipe *p = rpc_rebuild_heap((uint16_t)my_node_id, 1, exprs, lengths, t, 0, t.size());
  t.release();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(err_of([&] { rpc_stop(p); }), 0) << "a store not here is skipped";
  EXPECT_EQ(a.fields(a.env.store, at1), (std::vector<std::string>{"zz", "zz"}));
  EXPECT_EQ(a.fields(s2, at2), (std::vector<std::string>{"zz"}));

  // A forged count: refused before anything is read or rewritten.
  for (int32_t n : {-1, REBUILD_EXPR_MAX + 1}) {
    SCOPED_TRACE(n);
    RpcPipe *q = rpc_begin((uint16_t)my_node_id, RPC_REBUILD_HEAP);
    rpc_send_val<int32_t>(q, n);
    rpc_flush(q);
    EXPECT_EQ(err_of([&] { rpc_stop(q); }), 570);
    // A failed stop leaves the caller's end to the thread's held
    // resources, released after an error as a statement's end does: kept,
    // it answered to a later test's pipe of the same id.
    run_held_res(curr_thd);
    clear_error();
  }
  EXPECT_EQ(a.rpc.ends_left(), 0);
}

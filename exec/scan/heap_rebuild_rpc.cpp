// Pipe 52: heap stores rewritten where they lie (heap_rebuild_rpc.h).
#include "exec/scan/heap_rebuild_rpc.h"

#include <vector>

#include "base/err.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/expr/eval_pipe.h"
#include "storage/heap/heap_rebuild.h"
#include "storage/store/store.h"

namespace {
constexpr int kRebuildBadReq = 570;
}  // namespace

RpcPipe *rpc_rebuild_heap(uint16_t node, int n, Eval **exprs, int *lengths, const TabletTab &tablets, int64_t first,
                          int64_t count) {
  RpcPipe *p = rpc_begin(node, RPC_REBUILD_HEAP);
  try {
    rpc_send_val<int32_t>(p, n);
    for (int i = 0; i < n; ++i) {
      rpc_send_eval(nullptr, p, exprs[i], false);
      rpc_send_val<int32_t>(p, lengths[i]);
    }
    rpc_send_val<int32_t>(p, (int32_t)count);
    for (int64_t i = first; i < first + count; ++i) rpc_send_val<uint32_t>(p, tablets[i].store_no);
    rpc_flush(p);
  } catch (ZMEx &e) {
    try {
      rpc_abort(p);
    } catch (ZMEx &) {
    }
    if (e.level > ERROR) throw;
    return nullptr;
  }
  return p;
}

void _rpc_rebuild_heap(RpcPipe *p) {
  int32_t n = rpc_read_val<int32_t>(p);
  if (n < 0 || n > REBUILD_EXPR_MAX) zm_raise(ERROR, kRebuildBadReq);
  std::vector<Eval *> exprs((size_t)n + 1, nullptr);
  std::vector<int> lengths((size_t)n + 1, 0);
  for (int32_t i = 0; i < n; ++i) {
    exprs[(size_t)i] = rpc_read_eval(p);
    lengths[(size_t)i] = rpc_read_val<int32_t>(p);
    if (lengths[(size_t)i] < 0) zm_raise(ERROR, kRebuildBadReq);
  }
  int32_t s = rpc_read_val<int32_t>(p);
  if (s < 0) zm_raise(ERROR, kRebuildBadReq);
  // Grown as the numbers arrive: the count alone sizes nothing.
  std::vector<uint32_t> stores;
  for (int32_t i = 0; i < s; ++i) stores.push_back(rpc_read_val<uint32_t>(p));
  for (uint32_t no : stores)
    if (Store *st = get_store(no)) rebuild_heap(st, exprs.data(), lengths.data(), n);
}

void install_heap_rebuild_rpc() { set_rpc_code_fn(RPC_REBUILD_HEAP, _rpc_rebuild_heap); }

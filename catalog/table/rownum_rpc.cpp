/*
 * Sums the row counts of stores on another node with one request and one answer over a pipe.
 * rpc_count_rownum writes the fields and waits; _rpc_count_rownum reads them in the same order and
 * width, so the two must change together. With own set, the caller's transaction is described
 * first, so that the serving node can join its proxy before it counts.
 */
#include "catalog/table/rownum_rpc.h"

#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/rtrans/rtrans.h"
#include "runtime/sys_state.h"
#include "storage/btree/tab_row.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"

namespace {

constexpr int kBad = 570;
// Bounds the list allocated from a count read off the pipe: at most 1048576 numbers, or 4 MB.
constexpr int kMaxStores = 1 << 20;

void send_trans(RpcPipe *p) {
  Thd *thd = curr_thd;
  TransCtl *t = thd && thd->sto ? thd->sto->curr_trans : nullptr;
  if (!t || !t->active) {
    // A zero id is the whole description: the reader then skips the seven fields below, so nothing
    // may follow it.
    rpc_send_val<uint64_t>(p, 0);
    return;
  }
  bool home_here = t->root_node == (uint16_t)my_node_id;
  // A transaction rooted elsewhere is named by its id at the root, which is what the receiver
  // looks up together with the root node.
  rpc_send_val<uint64_t>(p, home_here ? t->tid : t->root_tid);
  rpc_send_val<uint16_t>(p, t->root_node);
  rpc_send_val<uint16_t>(p, (uint16_t)t->sp_level);
  rpc_send_val<uint32_t>(p, (uint32_t)t->cmd_no);
  rpc_send_val<uint16_t>(p, (uint16_t)t->iso_level);
  rpc_send_val<uint8_t>(p, t->no_write ? 1 : 0);
  rpc_send_val<uint8_t>(p, t->cmd_read_only ? 1 : 0);
  rpc_send_val<uint64_t>(p, t->cmd_clock);
}

}  // namespace

int64_t rpc_count_rownum(uint16_t node, const uint32_t *stores, int n, bool own) {
  RpcPipe *p = rpc_begin(node, RPC_COUNT_ROWNUM);
  int64_t sum = 0;
  try {
    rpc_send_val<uint8_t>(p, own ? 1 : 0);
    if (own) send_trans(p);
    rpc_send_val<int32_t>(p, n);
    rpc_send(p, stores, (int)(sizeof(uint32_t) * (size_t)n));
    rpc_flush(p);
    sum = rpc_read_val<int64_t>(p);
  } catch (ZMEx &) {
    // The abort can throw too; its error is dropped so that the first one reaches the caller.
    try {
      rpc_abort(p);
    } catch (ZMEx &) {
    }
    throw;
  }
  rpc_stop(p);
  return sum;
}

void _rpc_count_rownum(RpcPipe *p) {
  bool own = rpc_read_val<uint8_t>(p) != 0;
  if (own) {
    uint64_t tid = rpc_read_val<uint64_t>(p);
    if (tid != 0) {
      uint16_t home = rpc_read_val<uint16_t>(p);
      uint16_t sp = rpc_read_val<uint16_t>(p);
      uint32_t cmd = rpc_read_val<uint32_t>(p);
      uint16_t iso = rpc_read_val<uint16_t>(p);
      uint8_t begin_ro = rpc_read_val<uint8_t>(p);
      uint8_t cmd_ro = rpc_read_val<uint8_t>(p);
      uint64_t clock = rpc_read_val<uint64_t>(p);
      if (home == 0 || home > max_node_num || iso > 4) zm_raise(ERROR, kBad);
      // Without a proxy here the transaction changed nothing here: the
      // committed counts are its own. The request loop binds back.
      try_touch_proxy_trans(p->peer_node, home, tid, sp, (int32_t)cmd, iso, begin_ro != 0, cmd_ro != 0, clock);
    }
  }
  int32_t n = rpc_read_val<int32_t>(p);
  if (n < 0 || n > kMaxStores) zm_raise(ERROR, kBad);
  std::vector<uint32_t> stores((size_t)n);
  if (n > 0) rpc_read(p, stores.data(), (int)(sizeof(uint32_t) * (size_t)n));
  int64_t sum = 0;
  for (uint32_t no : stores)
    if (Store *s = get_store(no)) sum += get_store_rownum(s, own);
  rpc_send_val<int64_t>(p, sum);
}

void init_rownum_rpc() { set_rpc_code_fn(RPC_COUNT_ROWNUM, _rpc_count_rownum); }

// First blocks of index pieces preloaded where they lie (rpc_preload.h).
#include "cluster/remote/rpc_preload.h"

#include <algorithm>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/pipe/rpc_pipe.h"
#include "runtime/event_center.h"
#include "runtime/held_res.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/store/store.h"

namespace {

constexpr int PRELOAD_TASKS = 4;
constexpr int PRELOAD_BAD = 570;

// Block 1 of a store is found inside its chunk: for chunk 3 with 8 blocks per chunk, block 3 * 8 +
// 1 = 25 of the space.
void preload_one(uint32_t sto_no) {
  Store *s = get_store(sto_no);
  if (!s) zm_raise(SYSEX, 847);
  Buffer *b = lock_space_buff(s->space_id, (uint32_t)(s->chunk_no * blks_per_chunk() + 1), 1, 0);
  if (!b) {
    // Reported before the raise, because preload_block drops the error and no caller hears of it.
    report_store_error((int32_t)s->gsto_no, (int32_t)sto_no, 1);
    zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)sto_no, 1);
  }
  unlock_buff(b, 2, false);
}

}  // namespace

// The sizes add up to m when m is positive, which the receiver relies on when it slices its
// numbers. For m = 10 the tasks get 2, 2, 2 and 4; for m = 3 they get 1 each; for m = 0 there is
// one task with nothing to read.
std::vector<int> preload_task_sizes(int m) {
  int t = m <= 0 ? 1 : std::min(m, PRELOAD_TASKS);
  std::vector<int> sizes((size_t)t, m > 0 ? m / t : 0);
  if (m > 0) sizes.back() = m - (m / t) * (t - 1);
  return sizes;
}

void preload_block(void *list) {
  auto *nos = (uint32_t *)list;
  Thd *thd = curr_thd;
  // The latch depth at entry, so that after an error FreeRsTo gives back only what this list took.
  int32_t depth = thd ? thd->latch_num : 0;
  try {
    for (const uint32_t *p = nos; *p != 0; ++p) preload_one(*p);
  } catch (ZMEx &) {
    // The rest of this list goes unread; nothing else depends on it.
    if (thd) FreeRsTo(thd, depth);
    clear_error();
  }
  // Reached after a full list and after a failed one alike, so the list is freed once in both
  // cases.
  mc_free(mc_owner(nos), nos);
}

int rpc_preload_store_block(uint16_t node, const uint32_t *stores, int n) {
  RpcPipe *p = rpc_begin(node, RPC_PRELOAD_STORE_BLOCK);
  int32_t t = 0;
  try {
    rpc_send_val<int32_t>(p, n);
    for (int i = 0; i < n; ++i) rpc_send_val<uint32_t>(p, stores[i]);
    rpc_flush(p);
    t = rpc_read_val<int32_t>(p);
  } catch (ZMEx &) {
    // An error from the abort itself is dropped, so that the throw below passes on the first one.
    try {
      rpc_abort(p);
    } catch (ZMEx &) {
    }
    throw;
  }
  rpc_stop(p);
  return t;
}

void _rpc_preload_store_block(RpcPipe *p) {
  int32_t m = rpc_read_val<int32_t>(p);
  // A store number is four bytes of a request of at most a chunk's stores.
  if (m > 1 << 20) zm_raise(ERROR, PRELOAD_BAD);
  std::vector<uint32_t> nos((size_t)(m > 0 ? m : 0));
  for (uint32_t &n : nos) n = rpc_read_val<uint32_t>(p);
  std::vector<int> sizes = preload_task_sizes(m);
  size_t at = 0;
  for (int k : sizes) {
    // The list outlives this call, so it comes from task_mem. The extra zeroed slot is the end
    // mark preload_block stops at.
    auto *list = (uint32_t *)mc_alloc0(task_mem, (uint32_t)(sizeof(uint32_t) * (size_t)(k + 1)));
    if (k > 0) memcpy(list, nos.data() + at, sizeof(uint32_t) * (size_t)k);
    at += (size_t)k;
    add_task(TASK_PRELOAD, list, 1, 0);
  }
  rpc_send_val<int32_t>(p, (int32_t)sizes.size());
}

void preload_stores(std::vector<std::pair<uint16_t, uint32_t>> stores) {
  // Sorting puts the pairs of one node side by side: (2,7), (1,5), (2,3) become one call to node 1
  // and one to node 2.
  std::sort(stores.begin(), stores.end());
  try {
    for (size_t i = 0; i < stores.size();) {
      size_t j = i;
      std::vector<uint32_t> nos;
      while (j < stores.size() && stores[j].first == stores[i].first) nos.push_back(stores[j++].second);
      (void)rpc_preload_store_block(stores[i].first, nos.data(), (int)nos.size());
      i = j;
    }
  } catch (ZMEx &) {
    clear_error();
  }
}

void init_rpc_preload() {
  set_rpc_code_fn(RPC_PRELOAD_STORE_BLOCK, _rpc_preload_store_block);
  set_task_handler(TASK_PRELOAD, preload_block);
}

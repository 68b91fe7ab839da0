// R-tree index piece lists and the empty entry points (rt_idx.h).
#include "catalog/table/rt_idx.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "cluster/remote/rfc_rtlet.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_list.h"
#include "storage/rtree/rtree.h"
#include "storage/store/store.h"

namespace {

std::atomic<RtPickFn> rt_pick_fn{nullptr};

// The list owns its descriptors, so each is copied into the list's memory whatever buffer it came
// from.
uint8_t *rt_copy(MemCtx *mem, const uint8_t *d) {
  auto *c = (uint8_t *)mc_alloc(mem, RTLET_DESC_LEN);
  memcpy(c, d, RTLET_DESC_LEN);
  return c;
}

// The major copy of a chain entry: (node, local store), node 0 when none.
void rt_major(const GStore &e, uint16_t &node, uint32_t &store_no) {
  node = 0;
  store_no = 0;
  for (int i = 0; i < e.store_num() && i < 3; ++i)
    if (e.copy_sta(i) == GSTO_MAJOR) {
      node = e.node_id[i];
      store_no = e.store_no[i];
      return;
    }
}

}  // namespace

void open_rtidx_parti(Index *idx, int slot) {
  IdxParti &p = idx->idx_partis[slot];
  uint32_t head = p.head_gsto_no;
  IdxParti fresh{head, 0, nullptr};
  // Frees whatever `fresh` holds on the way out: the half-built list when a step throws, the
  // replaced list after the swap. Being declared before the write lock, it runs once that lock is
  // released.
  struct Guard {
    IdxParti *l;
    ~Guard() {
      if (l) free_btlet_list(l);
    }
  } guard{&fresh};
  if (head != 0) {
    load_gstores(head);
    std::vector<uint32_t> chain;
    GStore e;
    for (uint32_t n = head; n != 0; n = e.next_no) {
      if (!get_gstore(n, e) || !e.present()) zm_raise(ERROR, 847);
      chain.push_back(n);
      // A chain whose links form a ring would never reach 0; more than 65535 entries is taken as
      // one.
      if (chain.size() > 0xFFFF) raise_gstore_chain_loop();
    }
    // Rounded up to a whole number of steps, because add_split_rtlet_locked takes a count that is
    // a multiple of the step to mean a full array. With a step of 16, say, 17 pieces get 32 slots.
    size_t cap = (chain.size() + BT_LIST_STEP - 1) / BT_LIST_STEP * BT_LIST_STEP;
    fresh.lets = (void **)mc_alloc0(idx->mem, (uint32_t)(sizeof(void *) * cap));
    for (uint32_t n : chain) {
      get_gstore(n, e);
      uint16_t node;
      uint32_t store_no;
      rt_major(e, node, store_no);
      // The fallback descriptor: the global store number in the first four bytes, the rest zero.
      uint8_t own[RTLET_DESC_LEN] = {};
      memcpy(own, &n, 4);
      const uint8_t *d = own;
      uint8_t *local = nullptr;
      if (node == (uint16_t)my_node_id && get_store(store_no) != nullptr)
        d = local = get_rtlet_info(node, store_no);
      else if (node != (uint16_t)my_node_id && clu_node_alive(node))
        d = local = rfc_get_rtlet_info(node, store_no);   // a node out of service: the record it would give
      fresh.lets[fresh.let_num++] = rt_copy(idx->mem, d);
      if (local) mc_free(curr_mem(), local);
    }
  }
  // All loading is done by now, so readers wait only for the exchange.
  WriteLock g(bt_list_lock(&p));
  std::swap(p, fresh);
}

bool add_split_rtlet_locked(IdxParti *p, MemCtx *mem, uint32_t split_gsto, const uint8_t *rtlet) {
  int at = -1;
  for (int i = 0; i < p->let_num && at < 0; ++i)
    if (rtlet_gsto((const uint8_t *)p->lets[i]) == split_gsto) at = i;
  if (at < 0) return false;
  if (at + 1 < p->let_num && rtlet_gsto((const uint8_t *)p->lets[at + 1]) == rtlet_gsto(rtlet)) return false;
  // No capacity is stored: the array is full exactly when the count is a multiple of the step.
  if (p->let_num % BT_LIST_STEP == 0) {
    auto **grown = (void **)mc_alloc0(mem, (uint32_t)(sizeof(void *) * (size_t)(p->let_num + BT_LIST_STEP)));
    if (p->lets) {
      memcpy(grown, p->lets, sizeof(void *) * (size_t)p->let_num);
      mc_free(mc_owner(p->lets), p->lets);
    }
    p->lets = grown;
  }
  // With pieces A, B, C and B split, at is 1: one pointer, C, moves from slot 2 to slot 3 and the
  // new piece takes slot 2.
  memmove(p->lets + at + 2, p->lets + at + 1, sizeof(void *) * (size_t)(p->let_num - at - 1));
  p->lets[at + 1] = rt_copy(mem, rtlet);
  ++p->let_num;
  return true;
}

bool add_new_split_rtlet(Index *idx, int slot, uint32_t split_gsto, const uint8_t *rtlet, const GStore *first,
                         const GStore *second) {
  if (idx->idx_partis == nullptr || slot < 0) return false;
  IdxParti *p = &idx->idx_partis[slot];
  // With the list, under its lock: a reader sees both or neither.
  WriteLock g(bt_list_lock(p));
  // The entries are renewed even when the list then turns out to hold the piece already.
  if (second) cache_renew_gstore(*second);
  if (first) cache_renew_gstore(*first);
  return add_split_rtlet_locked(p, idx->mem, split_gsto, rtlet);
}

void build_rtree_index(Index *, Table *, int, int, int) {}

// The release store pairs with the acquire load in pick_rtlets, so a thread that sees the function
// also sees what was written before it was set.
void set_rtlet_pick_fn(RtPickFn fn) { rt_pick_fn.store(fn, std::memory_order_release); }

const uint8_t *pick_rtlets(Index *idx, int slot, int n, const void *rects, int *count) {
  RtPickFn fn = rt_pick_fn.load(std::memory_order_acquire);
  return fn ? fn(idx, slot, n, rects, count) : nullptr;
}

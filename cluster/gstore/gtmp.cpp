// Temporary gstores: the block table, the free queue and the chain
// operations over temporary local stores.
#include "cluster/gstore/gtmp.h"

#include <cstring>
#include <vector>

#include "cluster/gstore/gstore.h"
#include "base/err.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "storage/svc_if.h"

namespace {

Mutex tmp_gsto_spin = {PTHREAD_MUTEX_INITIALIZER};
// Block pointers; a block is never moved or released while the process
// runs (re-initialisation in tests aside). The table itself is never
// destroyed, so the blocks stay reachable up to the process's end.
std::vector<GStore *> &tmp_gstore_tab GUARDED_BY(tmp_gsto_spin) = *new std::vector<GStore *>();
uint32_t free_queue GUARDED_BY(tmp_gsto_spin) = 0;
int32_t blk_limit GUARDED_BY(tmp_gsto_spin) = TMP_GSTO_MAX_BLKS;

// Makes the next block, all free, and puts it in front of the queue.
// Raises 54 at level 3 when no block number is left.
void make_block() REQUIRES(tmp_gsto_spin) {
  int32_t k = (int32_t)tmp_gstore_tab.size();
  if (k >= blk_limit) zm_raise(ERROR, ERR_CRE_TAB_SEG);
  GStore *blk = new GStore[TMP_GSTO_BLK]();
  uint32_t base = TMP_GSTO_BASE + (uint32_t)k * TMP_GSTO_BLK;
  for (int i = 0; i < TMP_GSTO_BLK; ++i) {
    blk[i].gsto_no = base + (uint32_t)i;
    blk[i].next_no = i + 1 < TMP_GSTO_BLK ? base + (uint32_t)i + 1 : 0;
  }
  tmp_gstore_tab.push_back(blk);
  free_queue = base;
}

// The slot of n whatever its state; null when its block does not exist.
GStore *slot_of(uint32_t n) REQUIRES(tmp_gsto_spin) {
  if (n < TMP_GSTO_BASE) return nullptr;
  uint32_t b = n - TMP_GSTO_BASE;
  if (b / TMP_GSTO_BLK >= tmp_gstore_tab.size()) return nullptr;
  return &tmp_gstore_tab[b / TMP_GSTO_BLK][b % TMP_GSTO_BLK];
}

// Returns entry e (its number n) to the front of the queue.
void free_entry(GStore *e, uint32_t n) {
  memset(e, 0, sizeof *e);
  e->gsto_no = n;
  MutexLock g(tmp_gsto_spin);
  e->next_no = free_queue;
  free_queue = n;
}

// Frees the chain from n on, dropping each entry's store.
void free_chain(uint32_t n) {
  while (n) {
    GStore *e = get_tmp_gstore(n);
    if (!e) return;
    uint32_t next = e->next_no;
    drop_tmp_store(e->store_no[0]);
    free_entry(e, n);
    n = next;
  }
}

bool tmp_info(uint32_t n, uint16_t *node, uint32_t *store_no, uint64_t *obj_id) {
  GStore *e = get_tmp_gstore(n);
  if (!e) return false;
  if (node) *node = e->node_id[0];
  if (store_no) *store_no = e->store_no[0];
  if (obj_id) *obj_id = e->obj_id;
  return true;
}

}  // namespace

void init_tmp_gstore_mgr() {
  {
    MutexLock g(tmp_gsto_spin);
    for (GStore *blk : tmp_gstore_tab) delete[] blk;
    tmp_gstore_tab.clear();
    free_queue = 0;
    blk_limit = TMP_GSTO_MAX_BLKS;
    make_block();
  }
  set_tmp_gstore_info_fn(tmp_info);
}

GStore *create_tmp_gstore(uint64_t obj_id, uint32_t head_no, int type, int encry_id) {
  GStore *e;
  uint32_t n;
  {
    MutexLock g(tmp_gsto_spin);
    if (!free_queue) make_block();
    n = free_queue;
    e = slot_of(n);
    free_queue = e->next_no;
    e->next_no = 0;
  }
  Store *sto = nullptr;
  try {
    sto = create_tmp_store(n, type, encry_id, 0, 0, -1);
  } catch (ZMEx &) {
    free_entry(e, n);
    throw;
  }
  if (!sto) {
    free_entry(e, n);
    return nullptr;
  }
  e->store_no[0] = sto->store_no;
  e->node_id[0] = (uint16_t)my_node_id;
  e->set_copy_sta(0, GSTO_MAJOR);
  e->set_store_num(1);
  e->head_no = head_no ? head_no : n;
  e->flags = 0;
  e->set_head(head_no == 0);
  e->set_store_type(type & 7);
  e->obj_id = obj_id;
  e->next_no = 0;
  e->lsn = 1;
  e->encry_id = (uint8_t)encry_id;
  return e;
}

GStore *get_tmp_gstore(uint32_t n) {
  GStore *e;
  {
    MutexLock g(tmp_gsto_spin);
    e = slot_of(n);
  }
  return e && e->store_num() ? e : nullptr;
}

uint32_t append_tmp_gstore(uint32_t head, uint32_t tail) {
  GStore *h = get_tmp_gstore(head);
  GStore *t = get_tmp_gstore(tail);
  if (!h || !t) return 0;
  GStore *e = create_tmp_gstore(h->obj_id, head, h->store_type(), h->encry_id);
  if (!e) return 0;
  h->head_no = e->gsto_no;
  t->next_no = e->gsto_no;
  return e->gsto_no;
}

void truncate_tmp_gstores(uint32_t head) {
  GStore *h = get_tmp_gstore(head);
  if (!h) return;
  uint32_t rest = h->next_no;
  h->head_no = head;
  h->next_no = 0;
  zero_store(h->store_no[0]);
  free_chain(rest);
}

void drop_tmp_gstores(uint32_t head) { free_chain(head); }

void encry_tmp_gstores(uint32_t head, int encry_id) {
  for (uint32_t n = head; n;) {
    GStore *e = get_tmp_gstore(n);
    if (!e) return;
    encry_tmp_store(e->store_no[0], encry_id);
    e->encry_id = (uint8_t)encry_id;
    n = e->next_no;
  }
}

int32_t tmp_gstore_blk_num() {
  MutexLock g(tmp_gsto_spin);
  return (int32_t)tmp_gstore_tab.size();
}

void set_tmp_gstore_blk_limit(int32_t limit) {
  MutexLock g(tmp_gsto_spin);
  blk_limit = limit;
}

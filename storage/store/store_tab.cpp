// The store tables: batches of records, lookups (get_store, seek_store),
// the live-copy counters and the batch table's growth. See store.h.
#include <cstring>

#include "base/mem_ctx.h"
#include "storage/store/store.h"
#include "storage/store/store_int.h"
#include "storage/svc_if.h"

// Finds store records through a table of batches: the upper 16 bits of a number pick the batch,
// the lower 16 the slot. A batch is created under store_tab_spin and published only once it is
// zeroed, so lookups take no lock. Lookups that return a pointer leave the latching to the caller,
// while those that return values read under the record's latch.
Mutex store_tab_spin = {PTHREAD_MUTEX_INITIALIZER};
Mutex store_rec_latch[STORE_LATCHES];  // zero bytes: default mutexes
std::atomic<Store *> store_batch_tab[STORE_BATCH];
std::atomic<int32_t> store_batch_num;
std::atomic<int32_t> free_store_num, droped_store_num, delay_drop_num;

namespace {

// Live copies of global stores (relaxed: figures).
std::atomic<int64_t> store_num, major_num;

}  // namespace

Store *store_rec(uint32_t store_no) {
  if (store_no >= TMP_STORE_BASE) return nullptr;
  Store *batch = store_batch_tab[store_no >> 16].load(std::memory_order_acquire);
  return batch ? &batch[store_no & 0xFFFF] : nullptr;
}

Store *ensure_batch(uint32_t batch) {
  MutexLock lk(store_tab_spin);
  // A relaxed load is enough here, since batches are stored under the same mutex.
  Store *b = store_batch_tab[batch].load(std::memory_order_relaxed);
  if (!b) {
    b = (Store *)mc_alloc0(cata_mem, (uint32_t)(sizeof(Store) * STORE_BATCH));
    store_batch_tab[batch].store(b, std::memory_order_release);
    // This is the highest batch index plus one, not a count of batches: creating batch 5 in an
    // empty table makes it 6.
    if (store_batch_num <= (int32_t)batch) store_batch_num = (int32_t)batch + 1;
  }
  return b;
}

// Pointers handed out earlier dangle after this, so no thread may still be using a record.
void free_store_batches() {
  MutexLock lk(store_tab_spin);
  for (int i = 0; i < STORE_BATCH; ++i) {
    Store *b = store_batch_tab[i].exchange(nullptr, std::memory_order_relaxed);
    if (b) mc_free(cata_mem, b);
  }
  store_batch_num = 0;
  free_store_num = droped_store_num = delay_drop_num = 0;
  store_num.store(0, std::memory_order_relaxed);
  major_num.store(0, std::memory_order_relaxed);
}

Store *get_store(uint32_t store_no) {
  if (store_no >= TMP_STORE_BASE) return get_tmp_store(store_no);
  Store *s = store_rec(store_no);
  // A record with space 0 counts as not found even though its slot exists; store_rec still returns
  // it.
  return s && s->space_id != 0 ? s : nullptr;
}

void get_store(uint32_t store_no, Store &out) {
  Store *s = get_store(store_no);
  if (!s) {
    // A caller recognises a missing store by the zeroed copy.
    memset(&out, 0, sizeof out);
    return;
  }
  MutexLock lk(store_latch(store_no));
  out = *s;
}

uint64_t get_store_lsn(uint32_t store_no) {
  Store *s = get_store(store_no);
  if (!s) return 0;
  MutexLock lk(store_latch(store_no));
  return s->lsn;
}

// Follows next_no for positive n and prev_no for negative n. It stops early at the chain's end, so
// n = 5 on a chain of three returns the last store; a link to a store that is not found gives
// null.
Store *seek_store(Store *sto, int n) {
  while (sto && n != 0) {
    uint32_t link = n > 0 ? sto->next_no : sto->prev_no;
    if (link == 0) return sto;
    sto = get_store(link);
    n += n > 0 ? -1 : 1;
  }
  return sto;
}

void add_store_counts(int64_t stores, int64_t majors) {
  if (stores) store_num.fetch_add(stores, std::memory_order_relaxed);
  if (majors) major_num.fetch_add(majors, std::memory_order_relaxed);
}

// Leaving and entering are booked separately: major to mirror adds -1 and then +1 to the stores,
// and only -1 to the majors.
void count_state_change(const Store *sto, int from, int to) {
  if (sto->gsto_no <= 1 || from == to) return;
  if (from == STO_MAJOR) add_store_counts(-1, -1);
  if (from == STO_MIRROR) add_store_counts(-1, 0);
  if (to == STO_MAJOR) add_store_counts(1, 1);
  if (to == STO_MIRROR) add_store_counts(1, 0);
}

int64_t get_store_num() { return store_num.load(std::memory_order_relaxed); }
int64_t get_major_num() { return major_num.load(std::memory_order_relaxed); }

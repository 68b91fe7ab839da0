// The store tables: batches of records, lookups (get_store, seek_store),
// the live-copy counters and the batch table's growth. See store.h.
#include <cstring>

#include "runtime/mem_ctx.h"
#include "storage/store/store.h"
#include "storage/store/store_int.h"
#include "storage/svc_if.h"

Store *store_batch_tab[STORE_BATCH];
int32_t store_batch_num;
pthread_mutex_t store_tab_spin = PTHREAD_MUTEX_INITIALIZER;
int32_t free_store_num, droped_store_num, delay_drop_num;

namespace {

int64_t store_num, major_num;

}  // namespace

Store *store_rec(uint32_t store_no) {
  if (store_no >= TMP_STORE_BASE) return nullptr;
  Store *batch = __atomic_load_n(&store_batch_tab[store_no >> 16], __ATOMIC_ACQUIRE);
  return batch ? &batch[store_no & 0xFFFF] : nullptr;
}

Store *ensure_batch(uint32_t batch) {
  pthread_mutex_lock(&store_tab_spin);
  Store *b = store_batch_tab[batch];
  if (!b) {
    b = (Store *)mc_alloc0(cata_mem, (uint32_t)(sizeof(Store) * STORE_BATCH));
    __atomic_store_n(&store_batch_tab[batch], b, __ATOMIC_RELEASE);
    if (store_batch_num <= (int32_t)batch) store_batch_num = (int32_t)batch + 1;
  }
  pthread_mutex_unlock(&store_tab_spin);
  return b;
}

void free_store_batches() {
  pthread_mutex_lock(&store_tab_spin);
  for (int i = 0; i < STORE_BATCH; ++i) {
    if (store_batch_tab[i]) mc_free(cata_mem, store_batch_tab[i]);
    store_batch_tab[i] = nullptr;
  }
  store_batch_num = 0;
  free_store_num = droped_store_num = delay_drop_num = 0;
  __atomic_store_n(&store_num, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&major_num, 0, __ATOMIC_RELAXED);
  pthread_mutex_unlock(&store_tab_spin);
}

Store *get_store(uint32_t store_no) {
  if (store_no >= TMP_STORE_BASE) return get_tmp_store(store_no);
  Store *s = store_rec(store_no);
  return s && s->space_id != 0 ? s : nullptr;
}

void get_store(uint32_t store_no, Store &out) {
  Store *s = get_store(store_no);
  if (s)
    out = *s;
  else
    memset(&out, 0, sizeof out);
}

uint64_t get_store_lsn(uint32_t store_no) {
  Store *s = get_store(store_no);
  return s ? s->lsn : 0;
}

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
  if (stores) __atomic_add_fetch(&store_num, stores, __ATOMIC_RELAXED);
  if (majors) __atomic_add_fetch(&major_num, majors, __ATOMIC_RELAXED);
}

void count_state_change(const Store *sto, int from, int to) {
  if (sto->gsto_no <= 1 || from == to) return;
  if (from == STO_MAJOR) add_store_counts(-1, -1);
  if (from == STO_MIRROR) add_store_counts(-1, 0);
  if (to == STO_MAJOR) add_store_counts(1, 1);
  if (to == STO_MIRROR) add_store_counts(1, 0);
}

int64_t get_store_num() { return __atomic_load_n(&store_num, __ATOMIC_RELAXED); }
int64_t get_major_num() { return __atomic_load_n(&major_num, __ATOMIC_RELAXED); }

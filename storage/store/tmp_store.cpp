// Temporary stores: their groups of records, the free list, creation,
// appending to a chain, dropping and changing the encryptor. See
// tmp_store.h. Nothing here writes a record to disk or registers redo.
#include <cstring>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/block/lbuff.h"
#include "storage/file/space_tab.h"
#include "storage/space/chunk_bmp.h"
#include "storage/store/store.h"
#include "storage/store/store_int.h"
#include "storage/store/tmp_store.h"
#include "storage/svc_if.h"

namespace {

// Group g holds numbers TMP_STORE_BASE + (g << 16) .. + 0xFFFF; the number
// range ends with group 16383.
constexpr int TMP_GRP_TAB = 65536;
constexpr int TMP_GRP_MAX = 16384;

Mutex tmp_sto_spin = {PTHREAD_MUTEX_INITIALIZER};
// Set once per group (release) under tmp_sto_spin, read without it
// (acquire) by the lookups.
std::atomic<Store *> tmp_grp_tab[TMP_GRP_TAB];
int32_t tmp_grp_num GUARDED_BY(tmp_sto_spin);
uint32_t free_queue GUARDED_BY(tmp_sto_spin);   // first free record; 0 none

// The record of a number whose group exists, live or free.
Store *tmp_rec(uint32_t n) {
  if (n < TMP_STORE_BASE) return nullptr;
  uint32_t g = (n - TMP_STORE_BASE) >> 16;
  Store *grp = tmp_grp_tab[g].load(std::memory_order_acquire);
  return grp ? &grp[n & 0xFFFF] : nullptr;
}

// Adds the next group and puts its records on the free list.
void add_group() REQUIRES(tmp_sto_spin) {
  int32_t g = tmp_grp_num;
  if (g >= TMP_GRP_MAX) zm_raise(ERROR, 974);
  Store *grp = (Store *)mc_alloc0(cata_mem, (uint32_t)(sizeof(Store) * STORE_BATCH));
  uint32_t base = TMP_STORE_BASE + ((uint32_t)g << 16);
  for (uint32_t i = 0; i < STORE_BATCH; ++i) {
    grp[i].store_no = base + i;
    grp[i].next_no = i + 1 < STORE_BATCH ? base + i + 1 : 0;
  }
  tmp_grp_tab[g].store(grp, std::memory_order_release);
  tmp_grp_num = g + 1;
  free_queue = base;
}

// Puts a free record at the front of the free list.
void push_free(Store *s) EXCLUDES(tmp_sto_spin) {
  MutexLock lk(tmp_sto_spin);
  s->next_no = free_queue;
  free_queue = s->store_no;
}

Store *tmp_get(uint32_t n) {
  Store *s = tmp_rec(n);
  return s && s->space_id != 0 ? s : nullptr;
}

// A kept chunk is reused only where it can still be used: its space is
// there and not on failed media.
bool chunk_usable(const Store *s) {
  if (s->space_id == 0 || (s->copy_flags & STO_C_MEDIA_ERR)) return false;
  Tablespace *ts = s->space_id < MAX_SPACES ? all_spaces[s->space_id].load() : nullptr;
  return ts && !ts->media_error.load();
}

Store *tmp_create(uint32_t gsto_no, int type, int encry_id, uint32_t head, uint32_t prev, int space) {
  Store *s;
  int ret_space = 0, ret_chunk = 0;
  {
    MutexLock lk(tmp_sto_spin);
    if (free_queue == 0) add_group();
    s = tmp_rec(free_queue);
    free_queue = s->next_no;
    s->next_no = 0;
    if (space > 0 && s->space_id != 0 && s->space_id != space) {
      ret_space = s->space_id;
      ret_chunk = s->chunk_no;
      s->space_id = 0;
      s->chunk_no = 0;
    }
  }
  if (ret_space) {
    free_chunk(ret_space, ret_chunk);
    reg_sys_trace("OV_APPEND", "free space chunk(%d,%d),want space %d", ret_space, ret_chunk, space);
  }
  if (space != 0 && !chunk_usable(s)) {
    // Without a chunk the record goes back to the front of the free list,
    // as free as it came.
    int sp = space, chunk = 0;
    s->space_id = 0;
    s->chunk_no = 0;
    try {
      chunk = alloc_chunk(type, &sp);
    } catch (...) {
      push_free(s);
      throw;
    }
    if (chunk < 1) {
      push_free(s);
      zm_raise(ERROR, ERR_DISK_SPACE);
    }
    s->copy_flags &= (uint8_t)~STO_C_MEDIA_ERR;
    s->space_id = (uint16_t)sp;
    s->chunk_no = chunk;
  }
  s->gsto_no = gsto_no;
  s->head_tail_no = head ? head : s->store_no;
  s->copy_flags = (uint8_t)(head == 0 ? s->copy_flags | STO_C_HEAD : s->copy_flags & ~STO_C_HEAD);
  s->hot_blk_no = -1;
  s->next_no = 0;
  s->prev_no = prev;
  s->root_blk_no = -1;
  s->lsn = 1;
  s->store_flags = (uint8_t)((type & 7) | STO_MAJOR << 5 | (s->store_flags & 0x18));
  s->encry_id = (uint8_t)encry_id;
  if (g_trace_print & 4)
    reg_sys_trace("LSTO_CRE", "create store(gno:%ld,sto:%ld,type:%d)", (long)gsto_no, (long)s->store_no, type);
  if (space != 0 && (type & 7) != 5) {
    try {
      Buffer *b = lock_store_data_blk(s, 0, BUFF_NEW);
      memset(b->data, 0, (size_t)g_blk_size);
      unlock_buff(b, 1, true);
      if ((type & 7) == 2 || (type & 7) == 3) loblet_init_bmp(s);
    } catch (...) {
      drop_tmp_store(s->store_no);
      throw;
    }
  }
  return s;
}

Store *tmp_append(Store *sto, int space) {
  Store *head = (sto->copy_flags & STO_C_HEAD) ? sto : tmp_rec(sto->head_tail_no);
  if (!head) head = sto;
  Store *last = tmp_rec(head->head_tail_no);
  if (!last) last = head;
  Store *ns = tmp_create(0, store_type(head), head->encry_id, head->store_no, last->store_no, space);
  head->head_tail_no = ns->store_no;
  last->next_no = ns->store_no;
  return ns;
}

}  // namespace

// Runs before any temporary store is used (start-up, tests).
void init_tmp_store_mgr() {
  {
    MutexLock lk(tmp_sto_spin);
    for (int32_t g = 0; g < tmp_grp_num; ++g) {
      Store *grp = tmp_grp_tab[g].exchange(nullptr, std::memory_order_acq_rel);
      if (grp) mc_free(cata_mem, grp);
    }
    tmp_grp_num = 0;
    free_queue = 0;
    add_group();
  }
  set_tmp_store_if(TmpStoreIf{tmp_get, tmp_create, tmp_append});
}

void drop_tmp_store(uint32_t n) {
  if (n == 0) return;
  Store *s = tmp_get(n);
  // A free record is on the free list already: a second push would hand
  // it (and its chunk) out twice.
  if (!s || store_state(s) == STO_FREE) return;
  if (store_type(s) == 5) {
    yield_store_lbuffs(s);
  } else {
    int32_t bpc = blks_per_chunk();
    for (int32_t i = 0; i < bpc; ++i) yield_buff(s->space_id, (uint32_t)((int64_t)s->chunk_no * bpc + i));
  }
  if (s->ov_sto_no) free_ov_blks(s->ov_sto_no, s->ov_blk_no);
  bool media = s->copy_flags & STO_C_MEDIA_ERR;
  uint16_t sp = s->space_id;
  int32_t chunk = s->chunk_no;
  memset((void *)s, 0, sizeof *s);
  if (!media) {
    s->chunk_no = chunk;
    s->space_id = sp;
  }
  s->store_no = n;
  push_free(s);
}

void drop_tmp_stores(uint32_t n) {
  while (n) {
    Store *s = tmp_get(n);
    // A free record's next_no is a free-list link, no chain.
    if (!s || store_state(s) == STO_FREE) return;
    uint32_t next = s->next_no;
    drop_tmp_store(n);
    n = next;
  }
}

void encry_tmp_store(uint32_t n, int encry_id) {
  Store *s = tmp_get(n);
  if (!s) return;
  s->encry_id = (uint8_t)encry_id;
  for (int b = 0; b <= s->hot_blk_no; ++b) {
    Buffer *buf = lock_store_data_blk(s, b, 0);
    set_blk_encryptor(buf->data, encry_id);
    unlock_buff(buf, 1, true);
  }
}

int32_t tmp_store_grp_num() {
  MutexLock lk(tmp_sto_spin);
  return tmp_grp_num;
}

// The temporary-file buffer pool: building it, the block hash, its lists
// (buckets, LRU, dirty queue, free descriptors and block memories),
// waiting and waking, the write end, dropping a store's blocks and the
// figures. Lock and release are lbuff_lock.cpp, the maintenance thread
// lbuff_maint.cpp; see lbuff.h and lbuff_int.h.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff_io.h"
#include "storage/block/lbuff.h"
#include "storage/block/lbuff_int.h"
#include "storage/file/space_tab.h"

Mutex lbuff_spin = {PTHREAD_MUTEX_INITIALIZER};
BuffLink *lhash_tab;
uint32_t lhash_size;
BuffLink lhead_list, llru_queue, ldirty_queue, lblk_list;
ThdWaitList<StoWaitLink> lblk_waiters;
int32_t lblk_wait_num, lfree_num, lwb_free_num, ldirty_num, llru_num, lblk_total, min_free_num;

namespace {

Buffer *ldescs;   // preallocated descriptors (zero pages of their own mapping)
void *larea;      // the block memories
// Descriptors of ldescs and block memories of larea never handed out yet,
// taken (in address order) when their free list is empty: start-up
// touches none of their pages.
uint32_t lfresh_descs GUARDED_BY(lbuff_spin);
int32_t lfresh_blks GUARDED_BY(lbuff_spin);

void free_pool() NO_THREAD_SAFETY_ANALYSIS {
  if (!lhash_tab) return;
  mc_free(g_mem, lhash_tab);
  munmap(ldescs, (size_t)lhash_size * sizeof(Buffer));
  free(larea);
  lhash_tab = nullptr;
  ldescs = nullptr;
  larea = nullptr;
}

}  // namespace

// The pool is built before any thread uses it: no lock is needed.
void init_lbuff_mgr(int mb) NO_THREAD_SAFETY_ANALYSIS {
  free_pool();
  uint32_t s = mb < 1 ? 1u : (uint32_t)mb;
  lhash_size = s * 128u;
  lhash_tab = (BuffLink *)mc_alloc(g_mem, (uint32_t)(sizeof(BuffLink) * lhash_size));
  for (uint32_t i = 0; i < lhash_size; ++i) link_init(&lhash_tab[i]);
  link_init(&lhead_list);
  link_init(&llru_queue);
  link_init(&ldirty_queue);
  link_init(&lblk_list);
  void *descs = mmap(nullptr, (size_t)lhash_size * sizeof(Buffer), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (descs == MAP_FAILED) raise_mem_err(ERR_MEM_ALLOC, (int)(lhash_size * sizeof(Buffer)));
  ldescs = (Buffer *)descs;
  lfresh_descs = lhash_size;
  uint64_t bytes = (uint64_t)s * 1048576u;
  int32_t n = (int32_t)(bytes / (uint64_t)g_lblk_size);
  if (posix_memalign(&larea, (size_t)sysconf(_SC_PAGESIZE), (size_t)bytes) != 0) {
    larea = nullptr;
    raise_mem_err(ERR_MEM_ALLOC, (int)bytes);
  }
  lfresh_blks = lblk_total = lfree_num = n;
  min_free_num = n / 10;
  lblk_waiters = {};
  lblk_wait_num = lwb_free_num = ldirty_num = llru_num = 0;
  init_lbuff_maint();
  set_lbuff_wb_end(on_lbuff_wb_end);
}

uint32_t lbuff_hash(uint32_t space, uint32_t blk) {
  int32_t h = (int32_t)((space * 37u) ^ blk);
  int32_t r = h % 1048583;
  return (uint32_t)r % lhash_size;
}

Buffer *lfind(uint32_t space, uint32_t blk) {
  BuffLink *bucket = &lhash_tab[lbuff_hash(space, blk)];
  for (BuffLink *l = bucket->next; l != bucket; l = l->next) {
    Buffer *b = BUFF_OF(l, hash_link);
    if (b->blk_sn == blk && b->space_id == space) return b;
  }
  return nullptr;
}

Buffer *lbind(uint32_t space, uint32_t blk) {
  if (link_empty(&lhead_list) && lfresh_descs > 0)
    link_push_head(&lhead_list, &ldescs[lhash_size - lfresh_descs--].hash_link);
  Buffer *b = bind_desc(lbuff_spin, &lhead_list, &lhash_tab[lbuff_hash(space, blk)], space, blk);
  b->pool_kind = 1;
  return b;
}

void lmark_dirty(Buffer *b) {
  if (b->state & BUF_DIRTY) return;
  b->state |= BUF_DIRTY;
  b->dirty_clock = (uint32_t)sys_clock;
  link_push_head(&ldirty_queue, &b->dirty_link);
  ++ldirty_num;
}

void ldrop_dirty(Buffer *b) {
  if (!(b->state & BUF_DIRTY)) return;
  link_del(&b->dirty_link);
  b->state &= (uint16_t)~BUF_DIRTY;
  --ldirty_num;
}

void llru_del(Buffer *b) {
  if (!(b->state & BUF_IN_LRU)) return;
  link_del(&b->lru_link);
  b->state &= (uint16_t)~BUF_IN_LRU;
  --llru_num;
}

void llru_put(Buffer *b) {
  if (b->state & BUF_IN_LRU) return;
  link_push_head(&llru_queue, &b->lru_link);
  b->state |= BUF_IN_LRU;
  ++llru_num;
}

void *ltake_mem() {
  if (link_empty(&lblk_list)) {
    if (lfresh_blks <= 0) return nullptr;
    --lfree_num;
    int32_t k = lblk_total - lfresh_blks--;
    return (char *)larea + (uint64_t)k * (uint64_t)g_lblk_size;
  }
  BuffLink *l = lblk_list.next;
  link_del(l);
  --lfree_num;
  return l;
}

void lgive_mem(void *mem, WakeList &wl) {
  if (Thd *w = lblk_waiters.pop_first()) {
    StoThd *ws = sto_thd(w);
    --lblk_wait_num;
    w->wait_state = 1;
    ws->wait_ptr = mem;
    wl.add(w);
    return;
  }
  link_push_head(&lblk_list, (BuffLink *)mem);
  ++lfree_num;
}

void lfree_buff(Buffer *b, WakeList &wl) {
  llru_del(b);
  ldrop_dirty(b);
  if (b->state & BUF_BOUND) link_del(&b->hash_link);
  b->state = 0;
  b->ref = 0;
  void *mem = b->data;
  b->data = nullptr;
  link_push_head(&lhead_list, &b->hash_link);
  if (mem) lgive_mem(mem, wl);
}

void lgrant_waiters(Buffer *b, WakeList &wl) {
  while (Thd *w = grant_next_waiter(lbuff_spin, b)) {
    if (sto_thd(w)->wait_mode == BUF_X) lmark_dirty(b);
    wl.add(w);
  }
}

void lqueue_for_mem(Thd *t) {
  StoThd *ts = sto_thd(t);
  t->wait_state = 3;
  ts->wait_ptr = nullptr;
  lblk_waiters.push_back(t);
  ++lblk_wait_num;
}

void on_lbuff_wb_end(Buffer *b, bool ok) {
  WakeList wl;
  {
    MutexLock lk(lbuff_spin);
    b->dirty_clock = (uint32_t)sys_clock;
    if (b->ref > 0) --b->ref;
    bool free_it = b->state & BUF_WB_FREE;
    if (free_it) --lwb_free_num;
    b->state &= (uint16_t)~(BUF_WB | BUF_WB_FREE);
    if (ok) {
      b->state &= (uint16_t)~BUF_WB_ERR;
      if (b->ref == 0) {
        b->state &= (uint16_t)~BUF_S;
        if (b->waiters.first) {
          llru_del(b);
          lgrant_waiters(b, wl);
        } else if (free_it) {
          lfree_buff(b, wl);
        } else {
          llru_put(b);
        }
      }
    } else {
      // The block did not reach its file: never let it pass for written.
      // Holders and waiters still have the contents, so it stays dirty
      // for another write; otherwise its memory goes and the block stays
      // bound as lost, so a later lock fails instead of reading whatever
      // the file holds.
      b->state |= BUF_WB_ERR;
      if (b->ref == 0 && !b->waiters.first) {
        b->state &= (uint16_t)~BUF_S;
        llru_del(b);
        ldrop_dirty(b);
        void *mem = b->data;
        b->data = nullptr;
        if (mem) lgive_mem(mem, wl);
      } else {
        lmark_dirty(b);
        if (b->ref == 0) {
          b->state &= (uint16_t)~BUF_S;
          llru_del(b);
          lgrant_waiters(b, wl);
        }
      }
    }
  }
  wl.post();
}

uint32_t lbuff_chunk_blk(int32_t chunk_no, int k) {
  return (uint32_t)((int64_t)chunk_no * blks_per_chunk() + (int64_t)k * (g_lblk_size / g_blk_size));
}

void yield_chunk_lbuffs(uint32_t space, int32_t chunk_no) {
  int n = (int)(g_chunk_size / g_lblk_size);
  for (int k = 0; k < n; ++k) {
    uint32_t blk = lbuff_chunk_blk(chunk_no, k);
    WakeList wl;
    {
      MutexLock lk(lbuff_spin);
      for (;;) {
        Buffer *b = lfind(space, blk);
        if (!b) break;
        llru_del(b);
        if (b->state & (BUF_WB | BUF_WB_FREE)) {
          // Wait for the write as a shared waiter, then give the grant
          // back and look again.
          queue_for_buff(lbuff_spin, b, BUF_S);
          lk.unlock();
          bool granted = await_buff(lbuff_spin);
          lk.lock();
          if (granted && b->ref > 0 && --b->ref == 0) {
            b->state &= (uint16_t)~(BUF_S | BUF_X);
            lgrant_waiters(b, wl);
          }
          continue;
        }
        // A buffer someone still holds is not freed under them.
        if (b->ref == 0 && !b->waiters.first) lfree_buff(b, wl);
        break;
      }
    }
    wl.post();
  }
}

void get_lbuff_info(int64_t *total, int64_t *free_blks, int64_t *dirty, int64_t *lru) {
  MutexLock lk(lbuff_spin);
  *total = lblk_total;
  *free_blks = lfree_num;
  *dirty = ldirty_num;
  *lru = llru_num;
}

// The x-buffer pool of the redo log: init_redo_mgr, taking a buffer for
// writing (new_xbuff), pinning one for reading (pin_xbuff, loading it from
// the live redo file or the archive), releasing pins with the hand-over of
// memory to a thread that waits for a buffer, and repin_xbuff. See
// xlog_int.h for the states and locks.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "storage/file/ctl_file.h"
#include "storage/file/file_io.h"
#include "runtime/thd_wait.h"
#include "storage/log/xlog_int.h"
#include "storage/sto_thd.h"

XState xs;

namespace {

uint8_t *page_alloc(size_t n) {
  void *p = nullptr;
  if (posix_memalign(&p, 4096, n) != 0) raise_mem_err(ERR_MEM_ALLOC, (int)n);
  return (uint8_t *)p;
}

void hash_insert(XBuff *b) REQUIRES(xs.x_buff_lock) {
  XBuff *&chain = xs.xhash_tab[b->buff_no % xs.xhash_size];
  b->hnext = chain;
  chain = b;
  b->hashed = 1;
}

void hash_remove(XBuff *b) REQUIRES(xs.x_buff_lock) {
  if (!b->hashed) return;
  XBuff **pp = &xs.xhash_tab[b->buff_no % xs.xhash_size];
  while (*pp && *pp != b) pp = &(*pp)->hnext;
  if (*pp) *pp = b->hnext;
  b->hnext = nullptr;
  b->hashed = 0;
}

XBuff *hash_find(uint64_t n) REQUIRES(xs.x_buff_lock) {
  for (XBuff *b = xs.xhash_tab[n % xs.xhash_size]; b; b = b->hnext)
    if (b->buff_no == n) return b;
  return nullptr;
}

void lru_remove(XBuff *b) REQUIRES(xs.x_buff_lock) {
  if (b->prev)
    b->prev->next = b->next;
  else
    xs.lru_head = b->next;
  if (b->next)
    b->next->prev = b->prev;
  else
    xs.lru_tail = b->prev;
  b->next = b->prev = nullptr;
}

void lru_append(XBuff *b) REQUIRES(xs.x_buff_lock) {
  b->next = nullptr;
  b->prev = xs.lru_tail;
  if (xs.lru_tail)
    xs.lru_tail->next = b;
  else
    xs.lru_head = b;
  xs.lru_tail = b;
}

// A buffer record with memory for buffer n, state `state`, one pin, in
// n's hash chain. The LRU head when there is one; else a spare record that
// sleeps until another thread hands it memory; x_buff_lock is released
// while it sleeps (nothing in between raises).
XBuff *take_buffer(uint64_t n, int state) REQUIRES(xs.x_buff_lock) {
  XBuff *b = xs.lru_head;
  if (b) {
    lru_remove(b);
    hash_remove(b);
  } else {
    b = xs.free_xbufs;
    if (b)
      xs.free_xbufs = b->next;
    else
      b = (XBuff *)mc_alloc0(g_mem, sizeof(XBuff));
    memset((void *)b, 0, sizeof *b);
    Thd *thd = curr_thd;
    StoThd *st = sto_thd(thd);
    xs.free_waiters.push_back(thd);
    thd->wait_state = 11;
    st->wait_ptr = nullptr;
    xs.x_buff_lock.unlock();
    thd_wait(thd);
    xs.x_buff_lock.lock();
    b->data = (uint8_t *)st->wait_ptr;
    st->wait_ptr = nullptr;
  }
  b->state = state;
  b->pin = 1;
  b->buff_no = n;
  b->waiters = {};
  b->next = b->prev = nullptr;
  hash_insert(b);
  return b;
}

// The pool's memory: made by the first init_redo_mgr and kept for the life
// of the process. A later start of the redo manager (a second open in one
// process, the tests) takes it again; a changed xlog_buff_mem replaces it.
// Only init_redo_mgr touches these, before any other thread uses the log.
uint8_t *pool_mem;
XBuff *pool_recs;
XBuff **pool_hash;
int pool_mb;

// Every buffer record unpinned on the LRU list with its share of the pool,
// and an empty hash table.
void make_pool(int mb) REQUIRES(xs.x_buff_lock) {
  const uint32_t nbuf = (uint32_t)mb * 32, hash_size = (uint32_t)mb * 16;
  if (pool_mem && pool_mb == mb) {
    memset((void *)pool_hash, 0, sizeof(XBuff *) * hash_size);
    memset((void *)pool_recs, 0, sizeof(XBuff) * nbuf);
  } else {
    free(pool_mem);
    pool_mem = nullptr;
    if (pool_recs) mc_free(g_mem, pool_recs);
    pool_recs = nullptr;
    if (pool_hash) mc_free(g_mem, pool_hash);
    pool_hash = nullptr;
    pool_hash = (XBuff **)mc_alloc0(g_mem, (uint32_t)(sizeof(XBuff *) * hash_size));
    pool_recs = (XBuff *)mc_alloc0(g_mem, (uint32_t)(sizeof(XBuff) * nbuf));
    pool_mem = page_alloc((size_t)nbuf * XBUFF_SIZE);
    pool_mb = mb;
  }
  xs.xhash_size = hash_size;
  xs.xhash_tab = pool_hash;
  xs.lru_head = xs.lru_tail = nullptr;
  for (uint32_t i = 0; i < nbuf; ++i) {
    pool_recs[i].data = pool_mem + (size_t)i * XBUFF_SIZE;
    pool_recs[i].buff_no = ~0ull;
    lru_append(&pool_recs[i]);
  }
}

// Wakes the threads that waited for a load. The list was taken off its
// buffer under x_buff_lock; the links are the waiters' own until posted.
void wake_list(Thd *w) {
  thd_wake_chain<StoWaitLink>(w, [](Thd *t) { t->wait_state = 1; });
}

}  // namespace

void init_redo_mgr() {
  xs.x_reg_lock.init();
  xs.x_buff_lock.init();
  xs.xfile_lock.init();
  xs.arch_lock.init();
  xs.arch_rd_lock.init();
  pthread_cond_init(&xs.wrt_end_cond, nullptr);
  pthread_cond_init(&xs.arch_cond, nullptr);
  sem_init(&xs.x_sema, 0, 0);
  sem_init(&xs.wrt_up_sema, 0, 0);
  {
    MutexLock g(xs.x_buff_lock);
    const int32_t mem = xlog_buff_mem;
    make_pool(mem > 0 ? mem : 1);
    xs.free_xbufs = nullptr;
    xs.free_waiters = {};
    xs.wq_head = xs.wq_tail = nullptr;
    xs.wrt_waiters = nullptr;
    xs.put_waiters = nullptr;
    xs.cq_first = xs.cq_last = nullptr;
  }
  {
    MutexLock g(xs.x_reg_lock);
    xs.curr_xbuff = nullptr;
    xs.grp_id_gen = 0;
  }
  {
    WriteLock g(xs.xfile_lock);
    xs.xlog_hfile[0] = xs.xlog_hfile[1] = -1;
  }
  {
    MutexLock g(xs.arch_rd_lock);
    xs.curr_arch_fn = -1;
    xs.curr_arch_hfile = -1;
  }
  xs.xthd_state.store(0, std::memory_order_relaxed);
  xs.stop_passes.store(0, std::memory_order_relaxed);
  if (!xs.cp_buff) xs.cp_buff = page_alloc(1048576);
  xlog_put_pos.store(0, std::memory_order_relaxed);
  xlog_wrt_pos.store(0, std::memory_order_relaxed);
  xlog_barriar.store(0, std::memory_order_relaxed);
  xlog_failed.store(0, std::memory_order_relaxed);
  archiving_fn.store(-1, std::memory_order_relaxed);
  set_thd_body(THD_XLOG_WRITE, [](Thd *) { xlog_wrt_daem(); });
  set_thd_body(THD_XLOG_ARCH, [](Thd *) { xlog_arch_daem(); });
}

XBuff *new_xbuff(uint64_t n) {
  // A cached copy of n read from the files (a reader looked past the end
  // of the log) must not be found in place of the buffer written now.
  if (XBuff *old = hash_find(n)) {
    if (old->state == 1) {
      lru_remove(old);
      old->state = 2;
      old->pin = 1;
      old->queued = 1;
      old->next = nullptr;
      if (xs.wq_tail)
        xs.wq_tail->next = old;
      else
        xs.wq_head = old;
      xs.wq_tail = old;
      return old;
    }
    hash_remove(old);
  }
  XBuff *b = take_buffer(n, 2);
  b->queued = 1;
  b->next = nullptr;
  if (xs.wq_tail)
    xs.wq_tail->next = b;
  else
    xs.wq_head = b;
  xs.wq_tail = b;
  return b;
}

void unpin_xbuff_locked(XBuff *b) {
  if (--b->pin > 0) return;
  if (Thd *w = xs.free_waiters.pop_first()) {
    // Hand the memory straight to a thread waiting for a buffer.
    StoThd *ws = sto_thd(w);
    hash_remove(b);
    ws->wait_ptr = b->data;
    w->wait_state = 1;
    b->data = nullptr;
    b->next = xs.free_xbufs;
    xs.free_xbufs = b;
    thd_wake(w);
    return;
  }
  b->state = 1;
  lru_append(b);
}

void unpin_xbuff(XBuff *b) {
  MutexLock g(xs.x_buff_lock);
  unpin_xbuff_locked(b);
}

XBuff *pin_xbuff(uint64_t n) {
  XBuff *b;
  {
    MutexLock g(xs.x_buff_lock);
    b = hash_find(n);
    if (b) {
      ++b->pin;
      if (b->state == 1) {
        lru_remove(b);
        b->state = 2;
      } else if (b->state == 0) {
        // Another thread loads it: wait for its post.
        Thd *thd = curr_thd;
        b->waiters.push_front(thd);
        thd->wait_state = 11;
        g.unlock();
        thd_wait(thd);
      }
      return b;
    }
    b = take_buffer(n, 0);
  }
  load_xbuff_data(n, b->data);
  Thd *w;
  {
    MutexLock g(xs.x_buff_lock);
    b->state = 2;
    w = b->waiters.take_all();
  }
  wake_list(w);
  return b;
}

void drop_write_queue() {
  while (XBuff *q = xs.wq_head) {
    xs.wq_head = q->next;
    q->next = nullptr;
    q->queued = 0;
    unpin_xbuff_locked(q);
  }
  xs.wq_tail = nullptr;
}

void reset_write_queue(uint64_t pos) {
  {
    MutexLock g(xs.x_buff_lock);
    drop_write_queue();
  }
  xs.curr_xbuff = nullptr;
  XBuff *b = pin_xbuff(pos / XBUFF_SIZE);
  MutexLock g(xs.x_buff_lock);
  b->queued = 1;
  b->next = nullptr;
  xs.wq_head = xs.wq_tail = b;
  xs.curr_xbuff = b;
}

void repin_xbuff(uint64_t pos) {
  uint64_t first = pos / XBUFF_SIZE;
  const bool archived = log_archive_mode != 0;
  MutexLock g(xs.x_buff_lock);
  for (uint32_t i = 0; i < xs.xhash_size; ++i)
    for (XBuff *b = xs.xhash_tab[i]; b; b = b->hnext) {
      if (b->buff_no < first || b->state == 0) continue;
      if (archived)
        load_xbuff_data(b->buff_no, b->data);
      else
        memset(b->data, 0, XBUFF_SIZE);
    }
}

// The shared block buffer pool: building the groups, the block hash, the
// group lists (buckets, dirty queue, LRU slots, free descriptors and block
// memories), waiting and waking (a buffer's waiter queue serves the
// temporary-file pool too), and the pool-wide figures. Lookup, lock and
// release are buff_lock.cpp; see buff.h and buff_int.h.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/err.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"
#include "storage/block/block.h"
#include "storage/block/buff_int.h"
#include "storage/block/buff_maint.h"
#include "storage/block/lbuff.h"

BuffGrp *buff_grps;
int32_t buff_grp_num;
uint32_t hash_size;
std::atomic<uint32_t> wb_fail_num;

namespace {

inline uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// Release of a kind-2 latch by FreeAllRs (no stack work: the caller pops).
void release_latch(void *obj) {
  Buffer *b = (Buffer *)obj;
  if (b->pool_kind == 0)
    release_hold(b, 1, false);
  else
    nochk_unlock_lbuff(b, 1);
}

void free_pool() {
  if (!buff_grps) return;
  for (int i = 0; i < buff_grp_num; ++i) {
    BuffGrp *g = &buff_grps[i];
    g->mutex.destroy();
    mc_free(g_mem, g->hash);
    munmap(g->descs, (size_t)g->desc_num * sizeof(Buffer));
    free(g->area);
  }
  mc_free(g_mem, buff_grps);
  buff_grps = nullptr;
}

}  // namespace

uint32_t buff_hash(uint32_t space, uint32_t blk) {
  uint32_t a = space + 0xDEADBEEFu, b = blk + 0xDEADBEEFu, c = 0xDEADBEEFu;
  c ^= b; c -= rot(b, 14);
  a ^= c; a -= rot(c, 11);
  b ^= a; b -= rot(a, 25);
  c ^= b; c -= rot(b, 16);
  a ^= c; a -= rot(c, 4);
  b ^= a; b -= rot(a, 14);
  c ^= b; c -= rot(b, 24);
  return c;
}

// The pool is built before any thread uses it: no group mutex is needed.
void init_buff_mgr(int mb) NO_THREAD_SAFETY_ANALYSIS {
  free_pool();
  const int32_t parts = cata_parti_num;
  int gn = parts < 1 ? 1 : (parts > 256 ? 256 : parts);
  uint32_t m = mb < 1 ? 1u : (uint32_t)mb;
  uint32_t d = m * 128u / (uint32_t)gn;
  buff_grp_num = gn;
  hash_size = d ? 4 * d : 1;
  buff_grps = (BuffGrp *)mc_alloc0(g_mem, (uint32_t)(sizeof(BuffGrp) * gn));
  uint64_t area = (uint64_t)m * 1048576u / (uint32_t)gn;
  int32_t nblk = (int32_t)(area / (uint64_t)g_blk_size);
  long page = sysconf(_SC_PAGESIZE);
  for (int i = 0; i < gn; ++i) {
    BuffGrp *g = &buff_grps[i];
    g->mutex.init();
    link_init(&g->free_descs);
    link_init(&g->free_blks);
    link_init(&g->dirty_queue);
    for (BuffLink &s : g->lru_slots) link_init(&s);
    g->hash = (BuffLink *)mc_alloc(g_mem, (uint32_t)(sizeof(BuffLink) * hash_size));
    for (uint32_t k = 0; k < hash_size; ++k) link_init(&g->hash[k]);
    // Anonymous pages read as zeros and cost nothing until a descriptor is
    // bound: threading them all onto free_descs here touched 8.6 MB at the
    // default size, most of it never used.
    uint32_t ndesc = d + 1024;
    void *descs = mmap(nullptr, (size_t)ndesc * sizeof(Buffer), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (descs == MAP_FAILED) raise_mem_err(ERR_MEM_ALLOC, (int)(ndesc * sizeof(Buffer)));
    g->descs = (Buffer *)descs;
    g->desc_num = g->fresh_descs = ndesc;
    if (posix_memalign(&g->area, (size_t)page, (size_t)(area ? area : (uint64_t)page)) != 0)
      raise_mem_err(ERR_MEM_ALLOC, (int)area);
    g->fresh_left = nblk;
    g->owned = g->initial = g->free_num = nblk;
    g->min_free = nblk / 10;
  }
  init_buff_maint();
  set_buff_latch_release(release_latch);
  set_sga_shrink(shrink_buff_mem);
}

Buffer *find_buff(BuffLink *bucket, uint32_t space, uint32_t blk) {
  for (BuffLink *l = bucket->next; l != bucket; l = l->next) {
    Buffer *b = BUFF_OF(l, hash_link);
    if (b->blk_sn == blk && b->space_id == space) return b;
  }
  return nullptr;
}

void mark_dirty(BuffGrp *g, Buffer *b) {
  if (b->state & BUF_DIRTY) return;
  b->state |= BUF_DIRTY;
  b->dirty_clock = (uint32_t)sys_clock;
  link_push_head(&g->dirty_queue, &b->dirty_link);
  ++g->dirty;
}

void drop_dirty(BuffGrp *g, Buffer *b) {
  if (!(b->state & BUF_DIRTY)) return;
  link_del(&b->dirty_link);
  b->state &= (uint16_t)~BUF_DIRTY;
  --g->dirty;
}

void lru_del(BuffGrp *g, Buffer *b) {
  if (!(b->state & BUF_IN_LRU)) return;
  link_del(&b->lru_link);
  b->state &= (uint16_t)~BUF_IN_LRU;
  --g->lru_num;
}

void lru_put(BuffGrp *g, Buffer *b, int hint) {
  if (b->state & BUF_IN_LRU) return;
  int slot = ((g->lru_hand - 3 * hint + 31) % LRU_SLOTS + LRU_SLOTS) % LRU_SLOTS;
  link_push_head(&g->lru_slots[slot], &b->lru_link);
  b->state |= BUF_IN_LRU;
  ++g->lru_num;
}

Thd *grant_next_waiter([[maybe_unused]] Mutex &mu, Buffer *b) {
  Thd *w = b->waiters.first;
  if (!w) return nullptr;
  StoThd *ws = sto_thd(w);
  int held = b->state & (BUF_S | BUF_X);
  if (held && ws->wait_mode + held > 2) return nullptr;
  b->waiters.unlink(w);
  w->wait_state = 1;
  w->wait_item = 0;
  ws->wait_ptr = nullptr;
  ++b->ref;
  b->state |= (uint16_t)ws->wait_mode;
  return w;
}

void grant_waiters(BuffGrp *g, Buffer *b, WakeList &wl) {
  while (Thd *w = grant_next_waiter(g->mutex, b)) {
    if (sto_thd(w)->wait_mode == BUF_X) mark_dirty(g, b);
    wl.add(w);
  }
}

void abort_waiters([[maybe_unused]] Mutex &mu, Buffer *b, WakeList &wl) {
  while (Thd *w = b->waiters.pop_first()) {
    w->wait_state = 1;
    w->wait_item = 0;
    sto_thd(w)->wait_ptr = nullptr;
    sto_thd(w)->wait_mode = 0;
    wl.add(w);
  }
}

void queue_for_buff([[maybe_unused]] Mutex &mu, Buffer *b, int mode) {
  Thd *t = curr_thd;
  StoThd *ts = sto_thd(t);
  t->wait_state = 2;
  ts->wait_mode = mode;
  t->wait_item = (uint64_t)b->space_id << 32 | b->blk_sn;
  ts->wait_ptr = b;
  b->waiters.push_back(t);
}

bool await_buff(Mutex &mu) {
  Thd *t = curr_thd;
  StoThd *ts = sto_thd(t);
  for (;;) {
    thd_wait(t);
    MutexLock g(mu);
    // Granting and aborting take the waiter off the queue and clear
    // wait_ptr under this mutex before they post.
    if (!ts->wait_ptr) return ts->wait_mode > 0;
  }
}

Buffer *bind_desc([[maybe_unused]] Mutex &mu, BuffLink *free_descs, BuffLink *bucket, uint32_t space, uint32_t blk) {
  Buffer *b;
  if (!link_empty(free_descs)) {
    BuffLink *l = free_descs->next;
    link_del(l);
    b = BUFF_OF(l, hash_link);
  } else {
    b = (Buffer *)mc_alloc(g_mem, sizeof(Buffer));
  }
  memset((void *)b, 0, sizeof *b);
  b->space_id = space;
  b->blk_sn = blk;
  b->state = BUF_BOUND;
  b->lru_hint = 3;
  link_push_head(bucket, &b->hash_link);
  return b;
}

Buffer *bind_new_buff(BuffGrp *g, BuffLink *bucket, uint32_t space, uint32_t blk) {
  if (link_empty(&g->free_descs) && g->fresh_descs > 0)
    link_push_head(&g->free_descs, &g->descs[g->desc_num - g->fresh_descs--].hash_link);
  Buffer *b = bind_desc(g->mutex, &g->free_descs, bucket, space, blk);
  b->grp = g;
  return b;
}

void queue_for_blk_mem(BuffGrp *g, Thd *t) {
  StoThd *ts = sto_thd(t);
  t->wait_state = 3;
  ts->wait_ptr = nullptr;
  g->blk_waiters.push_back(t);
}

void *await_blk_mem(Mutex &mu, Thd *t) {
  StoThd *ts = sto_thd(t);
  for (;;) {
    thd_wait(t);
    MutexLock g(mu);
    // The memory is handed over in wait_ptr under this mutex before the post.
    if (void *mem = ts->wait_ptr) {
      ts->wait_ptr = nullptr;
      return mem;
    }
  }
}

void *take_blk_mem(BuffGrp *g) {
  if (link_empty(&g->free_blks)) {
    if (g->fresh_left <= 0) return nullptr;
    --g->free_num;
    int32_t k = g->initial - g->fresh_left--;
    return (char *)g->area + (uint64_t)k * (uint64_t)g_blk_size;
  }
  BuffLink *l = g->free_blks.next;
  link_del(l);
  --g->free_num;
  return l;
}

void give_blk_mem(BuffGrp *g, void *mem, WakeList &wl) {
  if (Thd *w = g->blk_waiters.pop_first()) {
    StoThd *ws = sto_thd(w);
    w->wait_state = 1;
    ws->wait_ptr = mem;
    wl.add(w);
    return;
  }
  link_push_head(&g->free_blks, (BuffLink *)mem);
  ++g->free_num;
}

void free_buffer(BuffGrp *g, Buffer *b, WakeList &wl) {
  lru_del(g, b);
  drop_dirty(g, b);
  if (b->state & BUF_BOUND) link_del(&b->hash_link);
  b->state = 0;
  void *mem = b->data;
  b->data = nullptr;
  link_push_head(&g->free_descs, &b->hash_link);
  if (mem) give_blk_mem(g, mem, wl);
}

void *shrink_buff_mem() {
  if (!buff_grps) return nullptr;
  // The largest owner; one group mutex at a time, so the choice may be
  // stale by the time it is used, which only shifts the shrink.
  BuffGrp *g = &buff_grps[0];
  int32_t most = -1;
  for (int i = 0; i < buff_grp_num; ++i) {
    BuffGrp *c = &buff_grps[i];
    MutexLock lk(c->mutex);
    if (c->owned > most) {
      most = c->owned;
      g = c;
    }
  }
  MutexLock lk(g->mutex);
  if (g->owned <= g->initial) return nullptr;
  void *mem = take_blk_mem(g);
  if (!mem) {
    // Wait for a block memory like any allocator.
    Thd *t = curr_thd;
    if (!t) return nullptr;
    queue_for_blk_mem(g, t);
    lk.unlock();
    wake_mem_thd();
    mem = await_blk_mem(g->mutex, t);
    lk.lock();
  }
  --g->owned;
  bool low = grp_short(g);
  lk.unlock();
  if (low) wake_mem_thd();
  return mem;
}

void get_buffer_info(int64_t *owned, int64_t *free_blks, int64_t *dirty, int64_t *lru) {
  int64_t o = 0, f = 0, d = 0, l = 0;
  for (int i = 0; i < buff_grp_num; ++i) {
    BuffGrp *g = &buff_grps[i];
    MutexLock lk(g->mutex);
    o += g->owned;
    f += g->free_num;
    d += g->dirty;
    l += g->lru_num;
  }
  *owned = o;
  *free_blks = f;
  *dirty = d;
  *lru = l;
}

uint64_t get_buff_rn() {
  uint64_t n = 0;
  for (int i = 0; i < buff_grp_num; ++i) n += buff_grps[i].visits.load(std::memory_order_relaxed);
  return n;
}

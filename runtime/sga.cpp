// SGA work memory: the block pool and SGACtl; see sga.h.
//
// The free list is first in, first out. Blocks never handed out yet are
// not threaded onto it at start-up: they are taken in address order from
// `fresh` before the list, which is the same order as a list built from all
// of them with returned blocks appended, and it leaves the pool's pages
// untouched until they are used.
#include "runtime/sga.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/held_res.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "runtime/sys_state.h"

namespace {

constexpr uint64_t AREA_SIZE = 64ull << 20;
constexpr uint32_t SHARED_BLK_SIZE = 8192;   // the storage's data block size
constexpr uint32_t PRIVATE_BLK_SIZE = 262144;
constexpr int64_t FAIL_WINDOW = 120;
constexpr int32_t BORROW_KEEP = 200;

Mutex sga_mutex = {PTHREAD_MUTEX_INITIALIZER};

// Fixed by init_sga_mgr (under sga_mutex) before any user; read without it.
bool share;
uint32_t blk_size = PRIVATE_BLK_SIZE;
uint32_t large_len;
uint32_t usable;
int32_t max_ctl_blks;
char **areas;
int32_t area_num;
int32_t blks_per_area;

SgaLink free_list GUARDED_BY(sga_mutex) = {&free_list, &free_list};
// Blocks [fresh_next, fresh_end) never used.
int64_t fresh_next GUARDED_BY(sga_mutex), fresh_end GUARDED_BY(sga_mutex);
int32_t total_blks GUARDED_BY(sga_mutex), free_blks GUARDED_BY(sga_mutex);
int32_t startup_blks GUARDED_BY(sga_mutex), max_hold GUARDED_BY(sga_mutex);
int64_t last_fail GUARDED_BY(sga_mutex);
// Set while init_sga_mgr makes the pool anew: nothing is lent meanwhile.
bool remaking GUARDED_BY(sga_mutex);
// Areas of an earlier pool that a block was still lent from; never
// destroyed, so they stay reachable to the end (a leak checker's too);
// changed under sga_mutex.
std::vector<char *> &retired_areas = *new std::vector<char *>;

// Registered by the buffer pool at its start (release/acquire).
std::atomic<SgaShrinkFn> shrink_fn;

SgaBlk *ring_blk(SgaLink *l) { return (SgaBlk *)((char *)l - offsetof(SgaBlk, ring)); }
char *blk_data(SgaBlk *b) { return (char *)b + sizeof(SgaBlk); }

void link_before(SgaLink *at, SgaLink *l) {
  l->next = at;
  l->prev = at->prev;
  at->prev->next = l;
  at->prev = l;
}

void ring_unlink(SgaLink *l) {
  if (!l->next) return;
  l->prev->next = l->next;
  l->next->prev = l->prev;
  l->next = l->prev = nullptr;
}

// The first free block, or null.
SgaBlk *take_free() REQUIRES(sga_mutex) {
  if (fresh_next < fresh_end) {
    int64_t i = fresh_next++;
    SgaBlk *b = (SgaBlk *)(areas[i / blks_per_area] + (i % blks_per_area) * (uint64_t)blk_size);
    memset((void *)b, 0, sizeof *b);
    return b;
  }
  if (free_list.next == &free_list) return nullptr;
  SgaLink *l = free_list.next;
  ring_unlink(l);
  return ring_blk(l);
}

void put_free(SgaBlk *b) REQUIRES(sga_mutex) {
  link_before(&free_list, &b->ring);
  ++free_blks;
}

void release_held(HeldRes *res) { free_sga_blk((SgaBlk *)res); }

// Blocks lent to the data buffer pool lie in the areas a new pool frees:
// they come back before the areas go, or a buffer would keep freed memory.
// The pool takes its own locks, so each shrink runs outside sga_mutex. A
// block the pool's memory thread has borrowed but not yet taken in cannot
// be shrunk back until it lands, so an empty shrink is retried for a while.
// False when some block stayed lent: its area must then never be freed.
bool take_back_lent() {
  constexpr int TRIES = 200;   // 1 ms apart
  SgaShrinkFn shrink = shrink_fn.load(std::memory_order_acquire);
  for (int misses = 0;;) {
    {
      MutexLock l(sga_mutex);
      if (total_blks >= startup_blks) return true;
    }
    void *mem = shrink ? shrink() : nullptr;
    if (!mem) {
      if (!shrink || ++misses >= TRIES) return false;
      usleep(1000);
      continue;
    }
    MutexLock l(sga_mutex);
    ++total_blks;
  }
}

}  // namespace

void init_sga_mgr(int32_t megabytes) {
  {
    MutexLock l(sga_mutex);
    remaking = true;
  }
  bool all_back = take_back_lent();
  MutexLock l(sga_mutex);
  remaking = false;
  // Areas that may hold a block still lent stay allocated for good, never
  // a buffer in freed memory.
  for (int32_t i = 0; i < area_num; ++i) {
    if (all_back)
      free(areas[i]);
    else
      retired_areas.push_back(areas[i]);
  }
  free(areas);
  areas = nullptr;
  area_num = 0;
  free_list.next = free_list.prev = &free_list;
  last_fail = sys_time - FAIL_WINDOW;
  max_hold = 0;

  share = ena_share_sga != 0;
  blk_size = share ? SHARED_BLK_SIZE : PRIVATE_BLK_SIZE;
  large_len = 2 * blk_size / 3;
  usable = blk_size - (uint32_t)sizeof(SgaBlk);
  max_ctl_blks = (int32_t)(1048576 / blk_size) * max_hash_mem;
  blks_per_area = (int32_t)(AREA_SIZE / blk_size);

  int32_t want = megabytes <= 0 ? 0 : (int32_t)(((int64_t)megabytes + 63) / 64);
  areas = (char **)calloc(want ? want : 1, sizeof(char *));
  long page = sysconf(_SC_PAGESIZE);
  for (int32_t i = 0; areas && i < want; ++i) {
    void *p = nullptr;
    if (posix_memalign(&p, (size_t)(page > 0 ? page : 4096), AREA_SIZE) != 0) break;
    areas[area_num++] = (char *)p;
  }
  fresh_next = 0;
  fresh_end = (int64_t)area_num * blks_per_area;
  total_blks = free_blks = startup_blks = (int32_t)fresh_end;
}

void init_sga_ctl(SGACtl &ctl, MemCtx *parent) {
  memset((void *)&ctl, 0, sizeof ctl);
  ctl.ring.prev = ctl.ring.next = &ctl.ring;
  init_link_mem(&ctl.mem, false, parent);
}

void *alloc_sga_mem(SGACtl &ctl, uint32_t len) {
  // The threshold applies to the length asked for: one byte below it is
  // still carved even when rounding lifts it past.
  bool large = len >= large_len;
  len = (len + 7) & ~7u;
  if (large) return mc_alloc(&ctl.mem, len);

  if (ctl.cur && (uint64_t)ctl.used + len <= usable) {
    char *p = blk_data(ctl.cur) + ctl.used;
    ctl.used += (int32_t)len;
    return p;
  }
  if (ctl.cur && ctl.cur->ring.next != &ctl.ring) {
    ctl.cur = ring_blk(ctl.cur->ring.next);
    ctl.used = (int32_t)len;
    return blk_data(ctl.cur);
  }
  if ((int64_t)(ctl.blk_num + 1) * blk_size + ctl.charged > (int64_t)max_ctl_blks * blk_size)
    return nullptr;

  SgaBlk *b;
  {
    MutexLock l(sga_mutex);
    b = take_free();
    if (b) {
      --free_blks;
    } else if (share) {
      last_fail = sys_time;
      bool lent_out = total_blks < startup_blks;
      // The buffer pool takes its own locks: not under this one.
      l.unlock();
      SgaShrinkFn shrink = shrink_fn.load(std::memory_order_acquire);
      void *mem = lent_out && shrink ? shrink() : nullptr;
      if (!mem) return nullptr;
      b = (SgaBlk *)mem;
      memset((void *)b, 0, sizeof *b);
      l.lock();
      ++total_blks;
    }
    if (b && ctl.blk_num + 1 > max_hold) max_hold = ctl.blk_num + 1;
  }
  if (!b) return nullptr;

  b->res.release = release_held;
  if (Thd *thd = curr_thd) add_held_res(thd, &b->res);
  link_before(&ctl.ring, &b->ring);
  ++ctl.blk_num;
  ctl.cur = b;
  ctl.used = (int32_t)len;
  return blk_data(b);
}

bool sga_charge(SGACtl &ctl, uint64_t bytes) {
  int64_t limit = (int64_t)max_ctl_blks * blk_size;
  if ((int64_t)ctl.blk_num * blk_size + ctl.charged + (int64_t)bytes > limit) return false;
  ctl.charged += (int64_t)bytes;
  return true;
}

void sga_uncharge(SGACtl &ctl, uint64_t bytes) {
  ctl.charged -= (int64_t)bytes;
  if (ctl.charged < 0) ctl.charged = 0;
}

void reset_sga_mems(SGACtl &ctl) {
  ctl.mem.reset(&ctl.mem);
  ctl.used = 0;
  ctl.cur = ctl.ring.next == &ctl.ring ? nullptr : ring_blk(ctl.ring.next);
}

void free_sga_mems(SGACtl &ctl) {
  ctl.mem.reset(&ctl.mem);
  ctl.used = 0;
  ctl.blk_num = 0;
  ctl.cur = nullptr;
  while (ctl.ring.next != &ctl.ring) free_sga_blk(ring_blk(ctl.ring.next));
}

void free_sga_blk(SgaBlk *blk) {
  ring_unlink(&blk->ring);
  del_held_res(&blk->res);
  MutexLock l(sga_mutex);
  put_free(blk);
}

void *borrow_sga_blk() {
  MutexLock l(sga_mutex);
  if (remaking || sys_time - last_fail < FAIL_WINDOW || free_blks <= BORROW_KEEP) return nullptr;
  SgaBlk *b = take_free();
  if (b) {
    --free_blks;
    --total_blks;
  }
  return b;
}

void get_sga_mem_info(int32_t *total, int32_t *free_cnt, int32_t *largest, int32_t *bs) {
  MutexLock l(sga_mutex);
  *total = total_blks;
  *free_cnt = free_blks;
  *largest = max_hold;
  *bs = (int32_t)blk_size;
}

void set_sga_shrink(SgaShrinkFn fn) { shrink_fn.store(fn, std::memory_order_release); }

SgaShrinkFn sga_shrink_now() { return shrink_fn.load(std::memory_order_acquire); }

// The call-thread table (see rfc_thd.h): pages of records, the free list,
// the thread-local holder that gives a record back when its thread ends,
// token look-up and the wake-up of a waiting caller.
#include "cluster/call/rfc_thd.h"

#include <semaphore.h>

#include "base/err.h"
#include "base/thd.h"
#include "runtime/thd_wait.h"

Mutex call_thd_lock = {PTHREAD_MUTEX_INITIALIZER};

namespace {

constexpr uint32_t PAGE_RECS = 256;
constexpr uint32_t PAGE_MAX = 256;

// Pages are published with release after they are built; readers of a
// token's page load with acquire. A page is never freed.
std::atomic<CallThd *> pages[PAGE_MAX];
uint32_t page_num GUARDED_BY(call_thd_lock) = 0;
CallThd *free_head GUARDED_BY(call_thd_lock) = nullptr;
// Free records are chained through `pending` while they are free.
std::atomic<int32_t> used_num{0};

CallThd *take_rec() EXCLUDES(call_thd_lock) {
  MutexLock g(call_thd_lock);
  if (!free_head) {
    if (page_num == PAGE_MAX) return nullptr;
    CallThd *p = new CallThd[PAGE_RECS]();
    for (uint32_t i = 0; i < PAGE_RECS; ++i) {
      CallThd *r = &p[i];
      r->mutex.init();
      r->index = page_num * PAGE_RECS + i;
      r->pending = (i + 1 < PAGE_RECS) ? (MsgBuff *)&p[i + 1] : nullptr;
    }
    pages[page_num].store(p, std::memory_order_release);
    ++page_num;
    free_head = p;
  }
  CallThd *r = free_head;
  free_head = (CallThd *)r->pending;
  r->pending = nullptr;
  used_num.fetch_add(1, std::memory_order_relaxed);
  return r;
}

void give_rec(CallThd *r) EXCLUDES(call_thd_lock) {
  {
    // A late answer that still finds this generation must not touch the
    // thread that is ending: the new generation makes it miss.
    MutexLock g(r->mutex);
    ++r->gen;
    r->thd = nullptr;
    r->wait = 0;
    r->wait_node = 0;
    r->mcall = nullptr;
    r->bcall = nullptr;
    r->reply = nullptr;
  }
  MutexLock g(call_thd_lock);
  r->pending = (MsgBuff *)free_head;
  free_head = r;
  used_num.fetch_sub(1, std::memory_order_relaxed);
}

struct Holder {
  CallThd *rec = nullptr;
  ~Holder() {
    if (rec) give_rec(rec);
  }
};
thread_local Holder holder;

}  // namespace

CallThd *call_thd_self() {
  CallThd *r = holder.rec;
  if (!r) {
    r = take_rec();
    if (!r) zm_raise(MEMER, ERR_MEM_ALLOC);   // 65,536 threads calling at once
    holder.rec = r;
  }
  return r;
}

void call_thd_forget_pending(const MsgBuff *b) {
  CallThd *r = holder.rec;
  if (r && r->pending == b) r->pending = nullptr;
}

uint64_t call_thd_token(CallThd *r) {
  MutexLock g(r->mutex);
  return (uint64_t)r->gen << 32 | (uint64_t)(r->index + 1);
}

CallThd *call_thd_find(uint64_t tok) {
  uint32_t low = (uint32_t)tok;
  if (low == 0) return nullptr;
  uint32_t idx = low - 1;
  if (idx >= PAGE_RECS * PAGE_MAX) return nullptr;
  CallThd *p = pages[idx / PAGE_RECS].load(std::memory_order_acquire);
  return p ? &p[idx % PAGE_RECS] : nullptr;
}

void call_thd_wake(CallThd *r) {
  ++r->counter;
  r->wait = 0;
  r->wait_node = 0;
  r->mcall = nullptr;
  Thd *t = r->thd;
  t->wait_item.store(0, std::memory_order_relaxed);
  t->wait_state.store(CALL_RUNNING, std::memory_order_relaxed);
  thd_wake(t);
}

void call_thd_walk(void (*fn)(CallThd *r, void *arg), void *arg) {
  MutexLock g(call_thd_lock);
  for (uint32_t pg = 0; pg < page_num; ++pg) {
    CallThd *p = pages[pg].load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < PAGE_RECS; ++i) {
      MutexLock rg(p[i].mutex);
      if (p[i].thd) fn(&p[i], arg);
    }
  }
}

int32_t call_thd_used() { return used_num.load(std::memory_order_relaxed); }

// The task queue, the scheduling groups with direct hand-off, the worker
// loop, growth of the pool and wait_tasks_done; see task_pool.h.
//
// Group table: per group an idle bitmap of its 256 slots and the worker
// record of each slot. A worker registers in slot (n div groups) of group
// (n mod groups), n being its start number; one whose slot would be above
// 255 gets no group and polls the queue every 20 ms instead.
//
// task_active counts tasks handed over, queued or running (pending ones
// once add_pending made them visible); wait_tasks_done waits for it, so
// shutdown does not close the storage under a running loader or import.
//
// Every lock here is taken through a scoped guard; nothing allocates or
// raises while task_spin or a group mutex is held (task records are
// allocated before the lock is taken).
#include "runtime/task_pool.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"
#include "base/xmsg.h"

BinMem task_mem_ctx;
MemCtx *const task_mem = &task_mem_ctx;
Mutex task_spin = {PTHREAD_MUTEX_INITIALIZER};
std::atomic<int64_t> task_queue_len;
std::atomic<int64_t> task_peek_num;
std::atomic<int32_t> creating_num;
std::atomic<int32_t> task_thds_num;
int32_t expand_cnt;
int32_t task_grp_num = 1;
int32_t task_inner_grp = 1;

namespace {

struct SchedGroup {
  Mutex mu;
  // Bit i: slot i idle. Changed under mu; read without it as a hint
  // (any_idle, task_idle_workers).
  std::atomic<uint64_t> idle[SCHED_GRP_SLOTS / 64];
  Thd *thds[SCHED_GRP_SLOTS] GUARDED_BY(mu);  // registered workers
  uint16_t worker_num GUARDED_BY(mu);
};

SchedGroup sched_groups[SCHED_GRP_MAX];
int32_t tcp_grp_num;                     // groups before the inner ones; fixed at start-up

TaskCtl *task_queue_head GUARDED_BY(task_spin), *task_queue_tail GUARDED_BY(task_spin);
TaskCtl *task_pending_head GUARDED_BY(task_spin), *task_pending_tail GUARDED_BY(task_spin);
int32_t task_pending_num GUARDED_BY(task_spin);
TaskCtl *task_ctls GUARDED_BY(task_spin);  // free records
int32_t sche_seed GUARDED_BY(task_spin);
int32_t tcp_udp_seed GUARDED_BY(task_spin) = -1;

std::atomic<int64_t> task_active;        // seq_cst adds; publishes nothing else
bool pool_ready;                         // boot thread only

// A lingering worker: listed oldest first while it waits beside the queue.
struct Lingerer {
  int fd;                                // its eventfd, made on first use; 0 none
  Lingerer *next, *prev;
  bool listed;
  // Set (release) by end_lingers when it takes this lingerer, before its
  // post; the lingerer's next wait drains the descriptor only then, not
  // with a system call before every wait.
  std::atomic<bool> posted;
};
Mutex linger_mu = {PTHREAD_MUTEX_INITIALIZER};
Lingerer *linger_first GUARDED_BY(linger_mu), *linger_last GUARDED_BY(linger_mu);
std::atomic<int32_t> linger_num;         // listed lingerers; seq_cst (see Lingering)
thread_local Lingerer own_linger;
// The calling worker's continued task (task_continue); 0 none.
thread_local int cont_type;
thread_local void *cont_data;

constexpr int INIT_TASK_CTLS = 1024;
constexpr uint32_t TASK_MEM_PIECE = 2u << 20;

// --- idle bitmap ---

void set_idle(SchedGroup &g, int slot) REQUIRES(g.mu) {
  g.idle[slot / 64].fetch_or(1ull << (slot % 64), std::memory_order_seq_cst);
}

void clear_idle(SchedGroup &g, int slot) REQUIRES(g.mu) {
  g.idle[slot / 64].fetch_and(~(1ull << (slot % 64)), std::memory_order_seq_cst);
}

bool is_idle(const SchedGroup &g, int slot) {
  return g.idle[slot / 64].load(std::memory_order_seq_cst) & (1ull << (slot % 64));
}

int first_idle(const SchedGroup &g) {
  for (int w = 0; w < SCHED_GRP_SLOTS / 64; ++w) {
    uint64_t bits = g.idle[w].load(std::memory_order_seq_cst);
    if (bits) return w * 64 + __builtin_ctzll(bits);
  }
  return -1;
}

// A hint: a worker going idle at the same time may be missed.
bool any_idle(const SchedGroup &g) {
  for (const std::atomic<uint64_t> &w : g.idle)
    if (w.load(std::memory_order_relaxed)) return true;
  return false;
}

// Takes the first idle worker of group gi off the idle set; null if none.
Thd *take_idle(int gi) {
  SchedGroup &g = sched_groups[gi];
  MutexLock l(g.mu);
  int slot = first_idle(g);
  if (slot < 0) return nullptr;
  clear_idle(g, slot);
  return g.thds[slot];
}

void hand_over(Thd *w, int type, void *data) {
  w->hand_task_type = type;
  w->hand_task_data = data;
  w->busy = 1;
  w->wait_item = 0;
  thd_wake(w);
}

void unlist_linger(Lingerer &l) REQUIRES(linger_mu) {
  if (!l.listed) return;
  (l.prev ? l.prev->next : linger_first) = l.next;
  (l.next ? l.next->prev : linger_last) = l.prev;
  l.next = l.prev = nullptr;
  l.listed = false;
  linger_num.fetch_sub(1, std::memory_order_seq_cst);
}

// Ends the waits of up to n lingerers, oldest first, for tasks no idle
// worker took. The posts go out after the lock.
void end_lingers(int n) {
  if (n <= 0 || linger_num.load(std::memory_order_seq_cst) <= 0) return;
  int fds[8];
  int k = 0;
  {
    MutexLock l(linger_mu);
    while (k < n && k < 8 && linger_first) {
      Lingerer *w = linger_first;
      fds[k++] = w->fd;
      w->posted.store(true, std::memory_order_release);
      unlist_linger(*w);
    }
  }
  for (int i = 0; i < k; ++i) (void)eventfd_write(fds[i], 1);
}

// Wakes up to n idle workers, of group gi first, to serve the queue. The
// chosen group is always looked at under its mutex: a worker that went idle
// there either sees the queued task itself or is seen here. Tasks left
// without a worker end lingerers' waits.
void wake_idle(int gi, int n) {
  for (int i = 0; i < task_grp_num && n > 0; ++i) {
    int g = (gi + i) % task_grp_num;
    if (i > 0 && !any_idle(sched_groups[g])) continue;
    Thd *w;
    while (n > 0 && (w = take_idle(g)) != nullptr) {
      hand_over(w, 0, nullptr);
      --n;
    }
  }
  end_lingers(n);
}

// A free task record; allocated outside task_spin, as allocation may raise.
TaskCtl *get_task_ctl() EXCLUDES(task_spin) {
  TaskCtl *t;
  {
    MutexLock l(task_spin);
    t = task_ctls;
    if (t) task_ctls = t->next;
  }
  if (!t) t = (TaskCtl *)mc_alloc(task_mem, sizeof(TaskCtl));
  t->next = nullptr;
  return t;
}

int choose_group(int mode, uint32_t key) {
  if (mode == 1) return (int)(key % (uint32_t)task_grp_num);
  return (int)(key % (uint32_t)task_inner_grp) + tcp_grp_num;
}

// Pops the head of the queue; false when there is none.
bool pop_task(int *type, void **data) EXCLUDES(task_spin) {
  if (task_queue_len.load(std::memory_order_seq_cst) <= 0) return false;
  {
    MutexLock l(task_spin);
    TaskCtl *t = task_queue_head;
    if (!t) return false;
    task_queue_head = t->next;
    if (!task_queue_head) task_queue_tail = nullptr;
    task_peek_num.fetch_add(1, std::memory_order_relaxed);
    *type = t->type;
    *data = t->data;
    t->next = task_ctls;
    task_ctls = t;
  }
  task_queue_len.fetch_sub(1, std::memory_order_seq_cst);
  if (*type == 0) {
    task_done();
    return false;
  }
  return true;
}

// Idle in the group until a task is handed over. False when woken to serve
// the queue, or when the queue turned busy while going idle.
bool wait_handed(Thd *thd, int gi, int slot, int *type, void **data) {
  SchedGroup &g = sched_groups[gi];
  {
    MutexLock l(g.mu);
    set_idle(g, slot);
  }
  if (task_queue_len.load(std::memory_order_seq_cst) > 0) {
    bool mine;
    {
      MutexLock l(g.mu);
      mine = is_idle(g, slot);
      if (mine) clear_idle(g, slot);
    }
    // Not mine any more: an adder took this worker and is posting it.
    if (mine) return false;
  }
  thd_wait(thd);
  *type = thd->hand_task_type;
  *data = thd->hand_task_data;
  thd->hand_task_type = 0;
  thd->hand_task_data = nullptr;
  return *type != 0;
}

bool tasks_idle(int64_t own) EXCLUDES(task_spin) {
  {
    MutexLock l(task_spin);
    if (task_queue_head || task_pending_head) return false;
  }
  return task_active.load(std::memory_order_seq_cst) <= own;
}

}  // namespace

void init_task_pool() {
  if (pool_ready) return;
  pool_ready = true;
  const int32_t grps = task_sched_grp, tcps = tcp_thd_num;
  task_grp_num = grps < 1 ? 1 : grps > SCHED_GRP_MAX ? SCHED_GRP_MAX : grps;
  tcp_grp_num = tcps < 0 ? 0 : tcps >= task_grp_num ? task_grp_num - 1 : tcps;
  task_inner_grp = task_grp_num - tcp_grp_num;
  // The groups are zero (static); their mutexes are made before any worker.
  for (SchedGroup &g : sched_groups) g.mu.init();
  init_bin_mem(&task_mem_ctx, TASK_MEM_PIECE, true, nullptr);
  TaskCtl *made_ctls = nullptr;
  for (int i = 0; i < INIT_TASK_CTLS; ++i) {
    TaskCtl *t = (TaskCtl *)mc_alloc(task_mem, sizeof(TaskCtl));
    t->next = made_ctls;
    made_ctls = t;
  }
  // The new workers wait in task_worker_seq until the counters are set.
  MutexLock l(task_spin);
  task_ctls = made_ctls;
  int made = make_task_thds(task_thd_num);
  creating_num = made;
  task_thds_num = made;
}

void add_task(int type, void *data, int mode, uint32_t key) {
  if (type == 0) return;
  int g = choose_group(mode, key);
  task_active.fetch_add(1, std::memory_order_seq_cst);
  if (Thd *w = take_idle(g)) {
    hand_over(w, type, data);
    return;
  }
  TaskCtl *t;
  try {
    t = get_task_ctl();
  } catch (ZMEx &) {
    task_done();
    throw;
  }
  t->type = type;
  t->data = data;
  {
    MutexLock l(task_spin);
    if (mode >= 2) {
      t->next = task_queue_head;
      task_queue_head = t;
      if (!task_queue_tail) task_queue_tail = t;
    } else {
      if (task_queue_tail)
        task_queue_tail->next = t;
      else
        task_queue_head = t;
      task_queue_tail = t;
    }
  }
  task_queue_len.fetch_add(1, std::memory_order_seq_cst);
  wake_idle(g, 1);
}

void pending_task(int type, void *data) {
  TaskCtl *t = get_task_ctl();
  t->type = type;
  t->data = data;
  MutexLock l(task_spin);
  if (task_pending_tail)
    task_pending_tail->next = t;
  else
    task_pending_head = t;
  task_pending_tail = t;
  ++task_pending_num;
}

void add_pending() {
  int32_t n;
  {
    MutexLock l(task_spin);
    n = task_pending_num;
    if (task_pending_head) {
      task_active.fetch_add(n, std::memory_order_seq_cst);
      if (task_queue_tail)
        task_queue_tail->next = task_pending_head;
      else
        task_queue_head = task_pending_head;
      task_queue_tail = task_pending_tail;
    }
    task_pending_head = task_pending_tail = nullptr;
    task_pending_num = 0;
  }
  if (n == 0) return;
  task_queue_len.fetch_add(n, std::memory_order_seq_cst);
  wake_idle(0, n);
}

int32_t task_idle_workers(int g) {
  if (g < 0 || g >= SCHED_GRP_MAX) return 0;
  int32_t n = 0;
  for (const std::atomic<uint64_t> &w : sched_groups[g].idle)
    n += __builtin_popcountll(w.load(std::memory_order_seq_cst));
  return n;
}

int32_t task_group_workers(int g) {
  if (g < 0 || g >= SCHED_GRP_MAX) return 0;
  MutexLock l(sched_groups[g].mu);
  return sched_groups[g].worker_num;
}

void task_done() { task_active.fetch_sub(1, std::memory_order_seq_cst); }

namespace {

// A task that waits (restore) must not wait for itself.
int64_t own_task() {
  Thd *self = curr_thd;
  return self && self->kind == THD_TASK ? 1 : 0;
}

}  // namespace

bool tasks_all_done() { return tasks_idle(own_task()); }

void wait_tasks_done() {
  int64_t own = own_task();
  for (int pass = 0; pass < 3; ++pass) {
    while (!tasks_idle(own)) usleep(50 * 1000);
    if (pass < 2) usleep(10 * 1000);
  }
}

bool task_expand_due(int64_t queue_len, int32_t *cnt, int32_t creating) {
  if (queue_len > 0)
    ++*cnt;
  else if (*cnt > 0)
    --*cnt;
  else
    return false;
  if (*cnt < 5 || creating != 0) return false;
  *cnt = 0;
  return true;
}

namespace {

// One batch of workers (two per group) unless a batch is being made (or,
// `only_queued`, no task waits); the new workers wait in task_worker_seq
// until the counters are set.
void expand_task_thds(bool only_queued) {
  int64_t len;
  {
    MutexLock l(task_spin);
    if (creating_num.load(std::memory_order_seq_cst) != 0) return;
    len = task_queue_len.load(std::memory_order_seq_cst);
    if (only_queued && len <= 0) return;
    int made = make_task_thds(2 * task_grp_num);
    creating_num = made;
    task_thds_num += made;
  }
  xmsg_printf("task queue depth %d,expand thd \r\n", (int)len);
}

}  // namespace

void check_task_handle_thds() {
  int64_t len = task_queue_len.load(std::memory_order_seq_cst);
  if (!task_expand_due(len, &expand_cnt, creating_num.load(std::memory_order_seq_cst))) return;
  expand_task_thds(false);
}

void task_worker_blocking() {
  Thd *thd = curr_thd;
  if (!thd || thd->kind != THD_TASK) return;
  if (task_queue_len.load(std::memory_order_seq_cst) <= 0) return;
  if (creating_num.load(std::memory_order_seq_cst) != 0) return;
  expand_task_thds(true);
}

void task_worker_seq(int32_t *grp, int32_t *slot) {
  int32_t n;
  {
    MutexLock l(task_spin);
    --creating_num;
    n = sche_seed++;
  }
  *grp = n % task_grp_num;
  *slot = n / task_grp_num;
}

int32_t net_thd_seq() {
  MutexLock l(task_spin);
  return ++tcp_udp_seed;
}

void task_continue(int type, void *data) {
  if (type == 0) return;
  task_active.fetch_add(1, std::memory_order_seq_cst);
  cont_type = type;
  cont_data = data;
}

int task_linger_begin() {
  Thd *self = curr_thd;
  if (!self || self->kind != THD_TASK) return -1;
  if (task_queue_len.load(std::memory_order_seq_cst) > 0) return -1;
  Lingerer &me = own_linger;
  if (me.fd <= 0) {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd == 0) {
      // A closed standard input gave its number; 0 means "none" here.
      int hi = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      close(fd);
      fd = hi;
    }
    if (fd <= 0) return -1;
    me.fd = fd;
  }
  // A post meant for an earlier wait, sent after that wait had ended (or
  // about to be: then this wait may end early, which only hands the
  // session back to its receive thread).
  if (me.posted.exchange(false, std::memory_order_acquire)) {
    eventfd_t stale;
    (void)eventfd_read(me.fd, &stale);
  }
  {
    MutexLock l(linger_mu);
    me.next = nullptr;
    me.prev = linger_last;
    (linger_last ? linger_last->next : linger_first) = &me;
    linger_last = &me;
    me.listed = true;
    linger_num.fetch_add(1, std::memory_order_seq_cst);
  }
  if (task_queue_len.load(std::memory_order_seq_cst) > 0) {
    task_linger_end();
    return -1;
  }
  return me.fd;
}

void task_linger_end() {
  Lingerer &me = own_linger;
  MutexLock l(linger_mu);
  unlist_linger(me);
}

int32_t task_linger_workers() { return linger_num.load(std::memory_order_seq_cst); }

void task_handle_daem(Thd *thd) {
  int gi = thd->sched_grp;
  int slot = thd->grp_slot;
  if (slot >= SCHED_GRP_SLOTS || gi < 0 || gi >= task_grp_num) {
    gi = -1;
    thd->sched_grp = -1;
  } else {
    SchedGroup &g = sched_groups[gi];
    MutexLock l(g.mu);
    g.thds[slot] = thd;
    ++g.worker_num;
  }
  for (;;) {
    thd->busy = 0;
    thd->run_state = 2;
    int type = cont_type;
    void *data = cont_data;
    cont_type = 0;
    cont_data = nullptr;
    if (type == 0 && !pop_task(&type, &data)) {
      if (gi < 0) {
        thd_sem_wait_ms(&thd->sem, 20);
        continue;
      }
      if (!wait_handed(thd, gi, slot, &type, &data)) continue;
    }
    run_task(thd, type, data);
  }
}

void task_handle_check_daem(Thd *thd) {
  for (;;) {
    sleep(1);
    check_task_handle_thds();
    ++thd->loops;
  }
}

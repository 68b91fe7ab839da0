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
#include "runtime/task_pool.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "runtime/err.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "runtime/thd_mgr.h"
#include "runtime/xmsg.h"

BinMem task_mem_ctx;
MemCtx *const task_mem = &task_mem_ctx;
pthread_mutex_t task_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t sche_spin[SCHED_GRP_MAX];
int64_t task_queue_len;
int64_t task_peek_num;
int32_t creating_num;
int32_t task_thds_num;
int32_t expand_cnt;
int32_t task_grp_num = 1;
int32_t task_inner_grp = 1;

namespace {

struct SchedGroup {
  uint64_t idle[SCHED_GRP_SLOTS / 64];   // bit i: slot i idle; sche_spin[g]
  Thd *thds[SCHED_GRP_SLOTS];            // registered workers; sche_spin[g]
  uint16_t worker_num;                   // sche_spin[g]
};

SchedGroup sched_groups[SCHED_GRP_MAX];
int32_t tcp_grp_num;                     // groups before the inner ones

// Queue, pending list and free records: task_spin.
TaskCtl *task_queue_head, *task_queue_tail;
TaskCtl *task_pending_head, *task_pending_tail;
int32_t task_pending_num;
TaskCtl *task_ctls;                      // free records
int32_t sche_seed;
int32_t tcp_udp_seed = -1;

int64_t task_active;                     // atomic
bool pool_ready;

constexpr int INIT_TASK_CTLS = 1024;
constexpr uint32_t TASK_MEM_PIECE = 2u << 20;

// --- idle bitmap (REQUIRES: the group's mutex for changes) ---

void set_idle(SchedGroup &g, int slot) {
  __atomic_or_fetch(&g.idle[slot / 64], 1ull << (slot % 64), __ATOMIC_SEQ_CST);
}

void clear_idle(SchedGroup &g, int slot) {
  __atomic_and_fetch(&g.idle[slot / 64], ~(1ull << (slot % 64)), __ATOMIC_SEQ_CST);
}

bool is_idle(const SchedGroup &g, int slot) {
  return __atomic_load_n(&g.idle[slot / 64], __ATOMIC_SEQ_CST) & (1ull << (slot % 64));
}

int first_idle(const SchedGroup &g) {
  for (int w = 0; w < SCHED_GRP_SLOTS / 64; ++w) {
    uint64_t bits = __atomic_load_n(&g.idle[w], __ATOMIC_SEQ_CST);
    if (bits) return w * 64 + __builtin_ctzll(bits);
  }
  return -1;
}

bool any_idle(const SchedGroup &g) {
  for (const uint64_t &w : g.idle)
    if (__atomic_load_n(&w, __ATOMIC_RELAXED)) return true;
  return false;
}

// Takes the first idle worker of group gi off the idle set; null if none.
Thd *take_idle(int gi) {
  SchedGroup &g = sched_groups[gi];
  pthread_mutex_lock(&sche_spin[gi]);
  Thd *w = nullptr;
  int slot = first_idle(g);
  if (slot >= 0) {
    clear_idle(g, slot);
    w = g.thds[slot];
  }
  pthread_mutex_unlock(&sche_spin[gi]);
  return w;
}

void hand_over(Thd *w, int type, void *data) {
  w->hand_task_type = type;
  w->hand_task_data = data;
  w->busy = 1;
  w->wait_item = 0;
  sem_post(&w->sem);
}

// Wakes up to n idle workers, of group gi first, to serve the queue. The
// chosen group is always looked at under its mutex: a worker that went idle
// there either sees the queued task itself or is seen here.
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
}

// A free task record; allocated outside task_spin, as allocation may raise.
TaskCtl *get_task_ctl() {
  pthread_mutex_lock(&task_spin);
  TaskCtl *t = task_ctls;
  if (t) task_ctls = t->next;
  pthread_mutex_unlock(&task_spin);
  if (!t) t = (TaskCtl *)mc_alloc(task_mem, sizeof(TaskCtl));
  t->next = nullptr;
  return t;
}

int choose_group(int mode, uint32_t key) {
  if (mode == 1) return (int)(key % (uint32_t)task_grp_num);
  return (int)(key % (uint32_t)task_inner_grp) + tcp_grp_num;
}

// Pops the head of the queue; false when there is none.
bool pop_task(int *type, void **data) {
  if (__atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST) <= 0) return false;
  pthread_mutex_lock(&task_spin);
  TaskCtl *t = task_queue_head;
  if (t) {
    task_queue_head = t->next;
    if (!task_queue_head) task_queue_tail = nullptr;
    ++task_peek_num;
    *type = t->type;
    *data = t->data;
    t->next = task_ctls;
    task_ctls = t;
  }
  pthread_mutex_unlock(&task_spin);
  if (!t) return false;
  __atomic_sub_fetch(&task_queue_len, 1, __ATOMIC_SEQ_CST);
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
  pthread_mutex_lock(&sche_spin[gi]);
  set_idle(g, slot);
  pthread_mutex_unlock(&sche_spin[gi]);
  if (__atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST) > 0) {
    pthread_mutex_lock(&sche_spin[gi]);
    bool mine = is_idle(g, slot);
    if (mine) clear_idle(g, slot);
    pthread_mutex_unlock(&sche_spin[gi]);
    // Not mine any more: an adder took this worker and is posting it.
    if (mine) return false;
  }
  while (sem_wait(&thd->sem) != 0 && errno == EINTR) {
  }
  *type = thd->hand_task_type;
  *data = thd->hand_task_data;
  thd->hand_task_type = 0;
  thd->hand_task_data = nullptr;
  return *type != 0;
}

void wait_timed(sem_t *sem, int ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += (long)ms * 1000000;
  ts.tv_sec += ts.tv_nsec / 1000000000;
  ts.tv_nsec %= 1000000000;
  while (sem_timedwait(sem, &ts) != 0 && errno == EINTR) {
  }
}

bool tasks_idle(int64_t own) {
  pthread_mutex_lock(&task_spin);
  bool empty = !task_queue_head && !task_pending_head;
  pthread_mutex_unlock(&task_spin);
  return empty && __atomic_load_n(&task_active, __ATOMIC_SEQ_CST) <= own;
}

}  // namespace

void init_task_pool() {
  if (pool_ready) return;
  pool_ready = true;
  task_grp_num = task_sched_grp < 1 ? 1 : task_sched_grp > SCHED_GRP_MAX ? SCHED_GRP_MAX : task_sched_grp;
  tcp_grp_num = tcp_thd_num < 0 ? 0 : tcp_thd_num >= task_grp_num ? task_grp_num - 1 : tcp_thd_num;
  task_inner_grp = task_grp_num - tcp_grp_num;
  for (int g = 0; g < SCHED_GRP_MAX; ++g) {
    pthread_mutex_init(&sche_spin[g], nullptr);
    memset(&sched_groups[g], 0, sizeof sched_groups[g]);
  }
  init_bin_mem(&task_mem_ctx, TASK_MEM_PIECE, true, nullptr);
  for (int i = 0; i < INIT_TASK_CTLS; ++i) {
    TaskCtl *t = (TaskCtl *)mc_alloc(task_mem, sizeof(TaskCtl));
    t->next = task_ctls;
    task_ctls = t;
  }
  pthread_mutex_lock(&task_spin);
  int made = make_task_thds(task_thd_num);
  creating_num = made;
  task_thds_num = made;
  pthread_mutex_unlock(&task_spin);
}

void add_task(int type, void *data, int mode, uint32_t key) {
  if (type == 0) return;
  int g = choose_group(mode, key);
  __atomic_add_fetch(&task_active, 1, __ATOMIC_SEQ_CST);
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
  pthread_mutex_lock(&task_spin);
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
  pthread_mutex_unlock(&task_spin);
  __atomic_add_fetch(&task_queue_len, 1, __ATOMIC_SEQ_CST);
  wake_idle(g, 1);
}

void pending_task(int type, void *data) {
  TaskCtl *t = get_task_ctl();
  t->type = type;
  t->data = data;
  pthread_mutex_lock(&task_spin);
  if (task_pending_tail)
    task_pending_tail->next = t;
  else
    task_pending_head = t;
  task_pending_tail = t;
  ++task_pending_num;
  pthread_mutex_unlock(&task_spin);
}

void add_pending() {
  pthread_mutex_lock(&task_spin);
  int32_t n = task_pending_num;
  if (task_pending_head) {
    __atomic_add_fetch(&task_active, n, __ATOMIC_SEQ_CST);
    if (task_queue_tail)
      task_queue_tail->next = task_pending_head;
    else
      task_queue_head = task_pending_head;
    task_queue_tail = task_pending_tail;
  }
  task_pending_head = task_pending_tail = nullptr;
  task_pending_num = 0;
  pthread_mutex_unlock(&task_spin);
  if (n == 0) return;
  __atomic_add_fetch(&task_queue_len, n, __ATOMIC_SEQ_CST);
  wake_idle(0, n);
}

int32_t task_idle_workers(int g) {
  if (g < 0 || g >= SCHED_GRP_MAX) return 0;
  int32_t n = 0;
  for (const uint64_t &w : sched_groups[g].idle) n += __builtin_popcountll(__atomic_load_n(&w, __ATOMIC_SEQ_CST));
  return n;
}

int32_t task_group_workers(int g) {
  if (g < 0 || g >= SCHED_GRP_MAX) return 0;
  pthread_mutex_lock(&sche_spin[g]);
  int32_t n = sched_groups[g].worker_num;
  pthread_mutex_unlock(&sche_spin[g]);
  return n;
}

void task_done() { __atomic_sub_fetch(&task_active, 1, __ATOMIC_SEQ_CST); }

void wait_tasks_done() {
  // A task that waits (restore) must not wait for itself.
  Thd *self = curr_thd;
  int64_t own = self && self->kind == THD_TASK ? 1 : 0;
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

void check_task_handle_thds() {
  int64_t len = __atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST);
  if (!task_expand_due(len, &expand_cnt, __atomic_load_n(&creating_num, __ATOMIC_SEQ_CST)))
    return;
  pthread_mutex_lock(&task_spin);
  int made = make_task_thds(2 * task_grp_num);
  creating_num = made;
  task_thds_num += made;
  pthread_mutex_unlock(&task_spin);
  xmsg_printf("task queue depth %d,expand thd \r\n", (int)len);
}

void task_worker_seq(int32_t *grp, int32_t *slot) {
  pthread_mutex_lock(&task_spin);
  --creating_num;
  int32_t n = sche_seed++;
  pthread_mutex_unlock(&task_spin);
  *grp = n % task_grp_num;
  *slot = n / task_grp_num;
}

int32_t net_thd_seq() {
  pthread_mutex_lock(&task_spin);
  int32_t n = ++tcp_udp_seed;
  pthread_mutex_unlock(&task_spin);
  return n;
}

void task_handle_daem(Thd *thd) {
  int gi = thd->sched_grp;
  int slot = thd->grp_slot;
  if (slot >= SCHED_GRP_SLOTS || gi < 0 || gi >= task_grp_num) {
    gi = -1;
    thd->sched_grp = -1;
  } else {
    pthread_mutex_lock(&sche_spin[gi]);
    sched_groups[gi].thds[slot] = thd;
    ++sched_groups[gi].worker_num;
    pthread_mutex_unlock(&sche_spin[gi]);
  }
  for (;;) {
    thd->busy = 0;
    thd->run_state = 2;
    int type = 0;
    void *data = nullptr;
    if (!pop_task(&type, &data)) {
      if (gi < 0) {
        wait_timed(&thd->sem, 20);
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

/*
 * Keeps a hash table of per-table change counters and a linked queue of analysis requests, both
 * allocated from one memory context. Reports reach sys_reg_statis, which refreshes an entry's
 * latest counters; the two check functions compare these with the base counters, append requests
 * and set `queued`. The consumer sleeps on the semaphore, unlinks the head request and afterwards
 * calls statis_ent_done, which lets the table be queued again. init_statis_registry has to run
 * before anything is queued, because it makes the context, the buckets and the semaphore.
 */
#include "catalog/statis/statis_reg.h"

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/obj/obj_notice.h"
#include "cluster/call/rfc.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_wait.h"

Mutex statis_spin;
Mutex analyze_spin;

namespace {

constexpr int kSampIntervals[6] = {32, 16, 8, 4, 2, 1};
constexpr int kDaySecs = 86400;

BinMem statis_analyze_mem;
bool statis_mem_made = false;
StatisEnt **statis_tab GUARDED_BY(statis_spin) = nullptr;
uint32_t statis_tab_size GUARDED_BY(statis_spin) = 0;
AnaReq *analyze_queue_head GUARDED_BY(analyze_spin) = nullptr;
AnaReq *analyze_queue_tail GUARDED_BY(analyze_spin) = nullptr;
sem_t analyze_sema;
bool analyze_sema_made = false;
// 0 means that no timer pass has fixed a starting point yet.
std::atomic<int64_t> g_schedule_time{0};

uint32_t statis_bucket(int32_t db, int32_t tab) REQUIRES(statis_spin) {
  // The database id fills the upper half of the key: database 1, table 5 gives 4294967301, which
  // is bucket 1 of 100. Different tables can share a bucket, so a walk must compare both ids.
  // Callers check for a size of 0 first, as the modulo would divide by it.
  uint64_t key = (uint64_t)(uint32_t)db << 32 | (uint64_t)(int64_t)tab;
  return (uint32_t)(key % statis_tab_size);
}

StatisEnt *find_ent(int32_t db, int32_t tab) REQUIRES(statis_spin) {
  if (statis_tab_size == 0) return nullptr;
  for (StatisEnt *e = statis_tab[statis_bucket(db, tab)]; e; e = e->next)
    if (e->db_id == db && e->tab_id == tab) return e;
  return nullptr;
}

bool debug_on() { return g_debug_print.load(std::memory_order_relaxed); }

int32_t entry_threshold(const StatisEnt *e) { return e->threshold > 0 ? e->threshold : analyze_threshold.load(); }

// The changes since the last analysis passed the threshold (strictly).
bool passed_threshold(const StatisEnt *e) {
  // Without this test the unsigned subtraction below would wrap to a huge count whenever the base
  // is ahead.
  if (e->base_changes >= e->latest_changes) return false;
  // The threshold is a percentage of the rows at the last queueing. With 1000 base rows and a
  // threshold of 10 the limit is 100, so 100 changes do not pass and 101 do. With 0 base rows a
  // single change passes.
  uint64_t limit = (uint64_t)(int64_t)entry_threshold(e) * e->base_rows / 100;
  return e->latest_changes - e->base_changes > limit;
}

// The base moves when the request is queued, not when the analysis ends, so changes reported while
// it waits or runs count towards the next one. A failed analysis does not move the base back.
void mark_queued(StatisEnt *e, int64_t now) {
  e->base_changes = e->latest_changes;
  e->queued = 1;
  e->base_time = now;
  e->base_rows = e->latest_rows;
}

void _rpc_reg_statis_tab_fn(RpcPipe *p) { _rpc_reg_statis_tab(p); }

}  // namespace

void init_statis_registry(int buckets) {
  if (buckets < 1) buckets = 1;
  MutexLock l(statis_spin);
  {
    // The queued requests live in the context cleared below, so the queue lets go of them first.
    MutexLock q(analyze_spin);
    analyze_queue_head = analyze_queue_tail = nullptr;
  }
  if (statis_mem_made) statis_analyze_mem.clear(&statis_analyze_mem);
  init_bin_mem(&statis_analyze_mem, STATIS_MEM_BLOCK, true, nullptr);
  statis_mem_made = true;
  statis_tab = (StatisEnt **)mc_alloc0(&statis_analyze_mem, (uint32_t)(sizeof(StatisEnt *) * (size_t)buckets));
  statis_tab_size = (uint32_t)buckets;
  // No thread may be waiting on the semaphore at this point, since destroying it under a waiter is
  // undefined.
  if (analyze_sema_made) sem_destroy(&analyze_sema);
  sem_init(&analyze_sema, 0, 0);
  analyze_sema_made = true;
  g_schedule_time.store(0, std::memory_order_relaxed);
}

void sys_reg_statis(uint16_t node, int32_t db, int32_t tab, uint64_t changes, uint64_t rows, int32_t policy,
                    int32_t period, int32_t threshold, int32_t level) {
  if (debug_on())
    debug_printf("sys_reg_statis", "nid=%d db_id=%d obj_id=%d lsn=%ld row=%ld", (int)node, db, tab, (long)changes,
                 (long)rows);
  int64_t now = sys_time.load(std::memory_order_relaxed);
  MutexLock l(statis_spin);
  if (statis_tab_size == 0) return;
  StatisEnt *e = find_ent(db, tab);
  if (e == nullptr) {
    e = (StatisEnt *)mc_alloc0(&statis_analyze_mem, sizeof(StatisEnt));
    e->db_id = db;
    e->tab_id = tab;
    // The first report is the baseline, so changes made before it never count towards the
    // threshold. The latest counters are still zero here, so the test further down holds and fills
    // them from the same report.
    e->base_changes = changes;
    e->base_rows = rows;
    e->base_time = now;
    StatisEnt *&head = statis_tab[statis_bucket(db, tab)];
    e->next = head;
    head = e;
  }
  e->node_id = node;
  e->report_time = now;
  // A lower counter leaves the known counter and rows as they are, while the node, report time and
  // settings are still taken. An equal counter refreshes the rows.
  if (changes >= e->latest_changes) {
    e->latest_changes = changes;
    e->latest_rows = rows;
  }
  e->policy = policy;
  e->period = period;
  e->threshold = threshold;
  e->level = level;
}

void _rpc_reg_statis_tab(RpcPipe *p) {
  int32_t n = rpc_read_val<int32_t>(p);
  for (int32_t i = 0; i < n; ++i) {
    int32_t db = rpc_read_val<int32_t>(p);
    int32_t tab = rpc_read_val<int32_t>(p);
    uint64_t changes = rpc_read_val<uint64_t>(p);
    uint64_t rows = rpc_read_val<uint64_t>(p);
    int32_t policy = rpc_read_val<int32_t>(p);
    int32_t period = rpc_read_val<int32_t>(p);
    int32_t threshold = rpc_read_val<int32_t>(p);
    int32_t level = rpc_read_val<int32_t>(p);
    // A table its node could not open reports no counter.
    if (changes == 0) continue;
    // The lock is taken per record inside this call, so it is not held while the pipe is read.
    sys_reg_statis(p->peer_node, db, tab, changes, rows, policy, period, threshold, level);
  }
}

void sys_unreg_statis(int32_t db, int32_t tab) {
  MutexLock l(statis_spin);
  if (statis_tab_size == 0) return;
  // `at` is the address of the link that leads to the entry, so a bucket head and a later entry
  // are unlinked in the same way. A request already queued for the table is a separate allocation
  // and stays in the queue.
  for (StatisEnt **at = &statis_tab[statis_bucket(db, tab)]; *at; at = &(*at)->next) {
    StatisEnt *e = *at;
    if (e->db_id != db || e->tab_id != tab) continue;
    *at = e->next;
    mc_free(&statis_analyze_mem, e);
    return;
  }
}

void rfc_unreg_statis(uint16_t node, int32_t db, int32_t tab) {
  MsgHold res(rfc_call_with(node, RFC_UNREG_STATIS, [&](MsgBuff **w) {
    msg_put_i4(w, db);
    msg_put_i4(w, tab);
  }));
}

void _rfc_unreg_statis(MsgRfc *req) {
  int32_t db = msg_get_i4(req);
  int32_t tab = msg_get_i4(req);
  sys_unreg_statis(db, tab);
  // The answer is the same whether or not an entry was found.
  rfc_answer_with(req, [](MsgBuff **) {});
}

int statis_master_node() { return max_node_num > 1 ? clu_acting_master(0) : my_node_id; }

void unreg_statis(int32_t db, int32_t tab) {
  int master = statis_master_node();
  if (master == my_node_id) {
    sys_unreg_statis(db, tab);
    return;
  }
  try {
    rfc_unreg_statis((uint16_t)master, db, tab);
  } catch (ZMEx &) {
    // The entry stays on the master until the table reports again.
    clear_error();
  }
}

int statis_level_interval(int32_t level) {
  int lv = level != 0 ? level : analyze_level.load();
  // The configured default is clamped like a given level: 3 gives 8, 9 counts as 6 and gives 1,
  // and -2 counts as 1 and gives 32.
  return kSampIntervals[std::clamp(lv, 1, 6) - 1];
}

void add_analyze_task(uint16_t node, int32_t db, int32_t tab, int32_t policy, int32_t level, bool fast,
                      bool b_threshold) {
  if (debug_on()) debug_printf("add_analyze_task", "nid=%d db_id=%d obj_id=%d", (int)node, db, tab);
  // The request is filled before analyze_spin is taken, which keeps the locked part down to the
  // linking.
  auto *r = (AnaReq *)mc_alloc0(&statis_analyze_mem, sizeof(AnaReq));
  r->db_id = db;
  r->tab_id = tab;
  r->node_id = node;
  r->interval = (int8_t)statis_level_interval(level);
  // The lowest optimisation bit wins, and 2 is the default: policy 196 (4 + 64 + 128) gives mode
  // 2. An automatic analysis tests its own two mode bits in the same order and falls back to
  // `analyze_mode`.
  if (fast)
    r->mode = (policy & ANA_POL_OPTIMIZE_1) ? 1 : (policy & ANA_POL_OPTIMIZE_2) ? 2 : (policy & ANA_POL_OPTIMIZE_3) ? 3 : 2;
  else
    r->mode = (int16_t)((policy & ANA_POL_MODE_1) ? 1 : (policy & ANA_POL_MODE_2) ? 2 : analyze_mode.load());
  r->fast = fast ? 1 : 0;
  r->b_threshold = b_threshold ? 1 : 0;
  {
    MutexLock l(analyze_spin);
    if (analyze_queue_tail)
      analyze_queue_tail->next = r;
    else
      analyze_queue_head = r;
    analyze_queue_tail = r;
  }
  // Posted after the request is linked, so a thread woken by it finds the request in the queue.
  sem_post(&analyze_sema);
}

AnaReq *take_analyze_task() {
  MutexLock l(analyze_spin);
  AnaReq *r = analyze_queue_head;
  if (r == nullptr) return nullptr;
  analyze_queue_head = r->next;
  // A tail left on the removed request would make the next add link behind it, out of reach of the
  // head.
  if (analyze_queue_head == nullptr) analyze_queue_tail = nullptr;
  r->next = nullptr;
  return r;
}

void free_analyze_task(AnaReq *r) {
  if (r) mc_free(&statis_analyze_mem, r);
}

void wait_analyze_task() { thd_sem_wait(&analyze_sema); }

std::vector<AnaReq> queued_analyze_tasks() {
  std::vector<AnaReq> out;
  MutexLock l(analyze_spin);
  // Each copy's `next` still points at a live queue node that may be freed once the lock is
  // released, so only the vector may be walked.
  for (AnaReq *r = analyze_queue_head; r; r = r->next) out.push_back(*r);
  return out;
}

void check_tables_timer_at(int64_t now) {
  if (!enable_analyze.load()) return;
  int64_t day = now - now % kDaySecs;
  int64_t at = g_analyze_secs.load(std::memory_order_relaxed);
  int64_t last = g_schedule_time.load(std::memory_order_relaxed);
  if (last == 0) {
    int64_t t = day + at;
    // The first pass queues nothing and only sets the latest scheduled moment that is not in the
    // future. At 10:00, a schedule of 02:00 gives today's 02:00; one of 22:00 gives yesterday's,
    // so the first run is due tonight.
    g_schedule_time.store(t > now ? t - kDaySecs : t, std::memory_order_relaxed);
    return;
  }
  if (now <= last + kDaySecs - 1) return;
  // Stores the scheduled moment, not `now`, so a late pass does not shift later runs: a pass at
  // 02:00:40 still records 02:00:00.
  g_schedule_time.store(day + at, std::memory_order_relaxed);
  reg_sys_trace("ANA_TIME", "");
  MutexLock l(statis_spin);
  for (uint32_t b = 0; b < statis_tab_size; ++b)
    for (StatisEnt *e = statis_tab[b]; e; e = e->next) {
      if (!(e->policy & ANA_POL_TIME) || e->queued) continue;
      // TIME tables are queued even below their threshold, and the flag only passes the result on.
      // It must be computed before mark_queued, which makes base and latest equal and would turn
      // it false.
      add_analyze_task(e->node_id, e->db_id, e->tab_id, e->policy, e->level, false, passed_threshold(e));
      mark_queued(e, now);
    }
}

void check_tables_immediate_at(int64_t now) {
  MutexLock l(statis_spin);
  for (uint32_t b = 0; b < statis_tab_size; ++b)
    for (StatisEnt *e = statis_tab[b]; e; e = e->next) {
      if (e->queued) continue;
      // IMME is tested first, so a table with both bits gets at most one request per pass.
      if ((e->policy & ANA_POL_IMME) && passed_threshold(e)) {
        mark_queued(e, now);
        add_analyze_task(e->node_id, e->db_id, e->tab_id, e->policy, e->level, false, true);
      } else if ((e->policy & ANA_POL_OPTI) && e->period > 0 &&
                 now - e->base_time > (int64_t)e->period * statis_job_secs(60)) {
        // The period counts units of 60 s unless the environment overrides them: with a period of
        // 30 and a base time of 1000, the table is queued once `now` exceeds 2800.
        mark_queued(e, now);
        add_analyze_task(e->node_id, e->db_id, e->tab_id, e->policy, e->level, true, false);
      }
    }
}

void check_tables_timer(void *) { check_tables_timer_at(sys_time.load(std::memory_order_relaxed)); }
void check_tables_immediate(void *) { check_tables_immediate_at(sys_time.load(std::memory_order_relaxed)); }

int statis_job_secs(int secs) {
  // The environment is read once, at the first call. Values outside 1 to 86400, or without a
  // leading number, leave the caller's `secs` in force.
  static const int every = [] {
    const char *v = getenv("ZAMO_STATIS_SECS");
    long n = v ? strtol(v, nullptr, 10) : 0;
    return n > 0 && n <= 86400 ? (int)n : 0;
  }();
  return every ? every : secs;
}

int64_t statis_schedule_time() { return g_schedule_time.load(std::memory_order_relaxed); }
void set_statis_schedule_time(int64_t t) { g_schedule_time.store(t, std::memory_order_relaxed); }

bool get_statis_ent(int32_t db, int32_t tab, StatisEnt &out) {
  MutexLock l(statis_spin);
  StatisEnt *e = find_ent(db, tab);
  if (e == nullptr) return false;
  out = *e;
  return true;
}

void statis_ent_done(int32_t db, int32_t tab) {
  MutexLock l(statis_spin);
  if (StatisEnt *e = find_ent(db, tab)) e->queued = 0;
}

void install_statis_reg_calls() {
  set_rfc_fn(RFC_UNREG_STATIS, _rfc_unreg_statis);
  set_rpc_code_fn(RPC_REG_STATIS_TAB, _rpc_reg_statis_tab_fn);
}

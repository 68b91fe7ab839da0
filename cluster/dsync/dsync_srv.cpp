// The data-sync server (dsync.h): lines, queueing, the applying loop and
// its failure path, acknowledgements and the barrier.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <semaphore.h>
#include <thread>

#include "base/err.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "cluster/dsync/dsync.h"
#include "cluster/msg/udp_post.h"
#include "cluster/rtrans/rtrans.h"
#include "runtime/event_center.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_pool.h"

namespace {

constexpr int BLK_ERR_NO = 329;
constexpr uint64_t STORE_OP_LOCK = 0x7000000000000000ull;
constexpr int BARRIER_WAIT_MS = 60000;
std::atomic<int> barrier_wait_ms{BARRIER_WAIT_MS};   // tests shorten it
// Appliers take little working memory: the line's context is reset after
// this many messages rather than after each.
constexpr int MEM_RESET_MSGS = 20;

struct DsyncLine {
  Mutex mutex;
  sem_t sem;
  MsgBuff *head GUARDED_BY(mutex) = nullptr;
  MsgBuff *tail GUARDED_BY(mutex) = nullptr;
  int queued GUARDED_BY(mutex) = 0;
};

DsyncLine dsync_lines[DSYNC_LINES_MAX];
std::atomic<int> line_num{0};    // set once before the line threads start
std::atomic<int> line_gen{0};
std::atomic<SyncFn> sync_fns[SYNC_KIND_MAX + 1];

// A barrier's waiter: kept until its last marker is gone, so a line thread
// never posts into a waiter that has given up and left.
struct BarrierWait {
  sem_t sem;
  std::atomic<int> refs;
};

void barrier_unref(BarrierWait *w) {
  if (w->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    sem_destroy(&w->sem);
    delete w;
  }
}

BarrierWait *marker_waiter(const MsgSync *m) {
  BarrierWait *w;
  __builtin_memcpy(&w, m->msg() + SYNC_HEAD_SIZE, sizeof w);
  return w;
}

void enqueue(DsyncLine &l, MsgBuff *b) {
  b->link = nullptr;
  {
    MutexLock g(l.mutex);
    if (l.tail) l.tail->link = b;
    else l.head = b;
    l.tail = b;
    ++l.queued;
  }
  sem_post(&l.sem);
}

MsgBuff *dequeue(DsyncLine &l) {
  for (;;) {
    thd_sem_wait(&l.sem);
    MutexLock g(l.mutex);
    MsgBuff *b = l.head;
    if (!b) continue;
    l.head = b->link;
    if (!l.head) l.tail = nullptr;
    --l.queued;
    b->link = nullptr;
    return b;
  }
}

// An applier that failed: what it held is let go, the copy drops out of
// step, and a waiting sender is not left hanging.
void apply_failed(Thd *thd, MsgSync *m, int kind, const ZMEx &ex) {
  FreeAllRs(thd);
  run_held_res(thd);
  const int no = thd->err_no ? thd->err_no : ex.no;
  const uint32_t targ = sync_targ_sto_no(m);
  Store *sto = targ ? get_store(targ) : nullptr;
  Store copy{};
  if (sto) get_store(targ, copy);
  if (no != BLK_ERR_NO)
    reg_sys_trace("SYNC_ERR", "src_nid=%d sync_fno:%d src_gno=%d stono=%d src_lsn=%d targ_lsn=%d targ_gno=%d errno=%d",
                  (int)m->head.src, kind, (int)sync_gsto_no(m), (int)targ,
                  (int)msg_get<uint64_t>(m, SYNC_SRC_LSN_OFF), (int)copy.lsn, (int)copy.gsto_no, no);
  StoThd *st = thd->sto;
  if (sto && st && st->curr_trans && trans_holds_lock(STORE_OP_LOCK | targ)) unlock(STORE_OP_LOCK | targ, LOCK_X);
  if (st && st->curr_trans && st->curr_trans != st->own_trans) bind_trans(st->own_trans);
  if (sto) {
    try {
      set_store_state(targ, STO_DROPPED);
    } catch (ZMEx &) {
      clear_error();
    }
    if (no != BLK_ERR_NO) report_dsync_error((int32_t)copy.gsto_no, (int32_t)targ, kind, no);
  }
  clear_error();
  if (sync_ack_wanted(m)) dsync_ack(m);
}

// Tests of the failure path across processes: ZAMO_SYNC_FAIL_KIND=k in a
// node's environment makes every applier of sync kind k there fail as on
// a copy out of step (no row in the slot).
int sync_fail_kind() {
  static const int k = [] {
    const char *v = getenv("ZAMO_SYNC_FAIL_KIND");
    return v ? atoi(v) : 0;
  }();
  return k;
}

// ZAMO_SYNC_DELAY_MS=n holds every message of one sync kind n ms on its
// line before it is applied: a node whose copies lag behind their majors.
// The kind is ZAMO_SYNC_DELAY_KIND, by default 6 (heap row insert).
int sync_delay_ms() {
  static const int ms = [] {
    const char *v = getenv("ZAMO_SYNC_DELAY_MS");
    return v ? atoi(v) : 0;
  }();
  return ms;
}

int sync_delay_kind() {
  static const int k = [] {
    const char *v = getenv("ZAMO_SYNC_DELAY_KIND");
    return v ? atoi(v) : 6;
  }();
  return k;
}

void apply_one(Thd *thd, MsgSync *m) {
  const int kind = sync_kind_of(m);
  SyncFn fn = kind >= 1 && kind <= SYNC_KIND_MAX ? sync_fns[kind].load(std::memory_order_acquire) : nullptr;
  if (kind == SYNC_BARRIER) {
    BarrierWait *w = marker_waiter(m);
    sem_post(&w->sem);
    barrier_unref(w);
    return;
  }
  if (!fn) {
    printf("syc_err(%d) \r\n", kind);
    fflush(stdout);
    return;
  }
  msg_set<int32_t>(m, SYNC_CURSOR_OFF, SYNC_HEAD_SIZE);
  if (kind == sync_delay_kind() && sync_delay_ms() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sync_delay_ms()));
  try {
    if (kind == sync_fail_kind()) zm_raise(SYSEX, ERR_EMP_TUP);
    fn(m);
    // The index kinds' appliers leave the acknowledgement to the line.
    if (sync_idx_kind(kind) && sync_ack_wanted(m)) dsync_ack(m);
  } catch (ZMEx &ex) {
    apply_failed(thd, m, kind, ex);
  }
}

}  // namespace

bool set_sync_fn(int kind, SyncFn fn) {
  if (kind < 1 || kind > SYNC_KIND_MAX || kind == SYNC_BARRIER) return false;
  sync_fns[kind].store(fn, std::memory_order_release);
  return true;
}

SyncFn sync_fn_now(int kind) {
  return kind >= 1 && kind <= SYNC_KIND_MAX ? sync_fns[kind].load(std::memory_order_acquire) : nullptr;
}

int dsync_line_num() { return line_num.load(std::memory_order_acquire); }

int dsync_line_of(uint32_t targ_sto_no, uint32_t gsto_no) {
  int n = dsync_line_num();
  if (n <= 0) return -1;
  return (int)((targ_sto_no ? targ_sto_no : gsto_no) % (uint32_t)n);
}

int start_dsync_server(int n) {
  if (n > DSYNC_LINES_MAX) n = DSYNC_LINES_MAX;
  if (n < 1) n = 1;
  if (dsync_line_num() > 0) return dsync_line_num();
  for (int i = 0; i < n; ++i) sem_init(&dsync_lines[i].sem, 0, 0);
  line_num.store(n, std::memory_order_release);
  make_dsync_thd(n);
  return n;
}

int deliver_dsync_data(MsgBuff *b) {
  int line = b->head.len >= (uint32_t)SYNC_HEAD_SIZE ? dsync_line_of(sync_targ_sto_no(b), sync_gsto_no(b)) : -1;
  // Markers never travel: one from the network would name a waiter here.
  if (line < 0 || sync_kind_of(b) == SYNC_BARRIER) {
    free_udp_buff(b);
    return 0;
  }
  enqueue(dsync_lines[line], b);
  return 0;
}

void data_sync_daem(Thd *thd) {
  const int line = line_gen.fetch_add(1, std::memory_order_acq_rel);
  if (line >= dsync_line_num()) return;
  DsyncLine &l = dsync_lines[line];
  thd->run_state.store(0, std::memory_order_relaxed);
  for (;;) {
    MsgBuff *b = dequeue(l);
    if (b->next_frag) {
      MsgBuff *whole = merge_udp_buffs(b);
      free_udp_buff(b);
      if (!whole) continue;   // a chain that does not join is dropped
      b = whole;
    }
    thd->run_state.store(1, std::memory_order_relaxed);
    // A kill or deadlock verdict aimed at the transaction the last message
    // was bound to must not fail this message's first lock or skip its
    // redo barrier.
    thd->wait_item.store(0, std::memory_order_relaxed);
    StoThd *st = thd->sto;
    if (st) st->cancel_code.store(0, std::memory_order_relaxed);
    apply_one(thd, b);
    free_udp_buff(b);
    if (st && st->own_trans) free_trans_locks(st->own_trans);
    if (thd->loops.fetch_add(1, std::memory_order_relaxed) % MEM_RESET_MSGS == MEM_RESET_MSGS - 1) {
      thd->parse_errors = nullptr;   // lives in the context being reset
      thd->own_mem.reset(&thd->own_mem);
      thd->curr_mem = &thd->own_mem;
    }
    thd->run_state.store(0, std::memory_order_relaxed);
  }
}

bool sync_barrier() {
  const int n = dsync_line_num();
  if (n <= 0) return true;
  BarrierWait *w = new BarrierWait;
  sem_init(&w->sem, 0, 0);
  w->refs.store(n + 1, std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    MsgBuff *b = alloc_udp_lbuff(-1);
    __builtin_memset(b->msg(), 0, SYNC_HEAD_SIZE + sizeof w);
    b->head.kind = MSG_DSYNC;
    b->head.src = (uint16_t)my_node_id;
    b->head.len = SYNC_HEAD_SIZE + sizeof w;
    b->head.frag_cnt = 1;
    msg_set<uint16_t>(b, SYNC_WORD_OFF, SYNC_BARRIER);
    __builtin_memcpy(b->msg() + SYNC_HEAD_SIZE, &w, sizeof w);
    enqueue(dsync_lines[i], b);
  }
  int done = 0;
  bool ok = true;
  for (; done < n; ++done) {
    if (!thd_sem_wait_ms(&w->sem, barrier_wait_ms.load(std::memory_order_relaxed))) {
      reg_sys_trace("SYNC_WARNING", "sync_barrier timeout line_no:%d", done);
      ok = false;
      break;
    }
  }
  barrier_unref(w);
  return ok;
}

void set_barrier_wait_ms(int ms) { barrier_wait_ms.store(ms > 0 ? ms : BARRIER_WAIT_MS, std::memory_order_relaxed); }

void dsync_recovery_barrier() {
  if (!sync_barrier()) reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "sync barrier timed out, recovery goes on", 0, 0);
}

void sync_on_node_dead(uint16_t) {}

int dsync_queued() {
  int q = 0;
  for (int i = 0; i < dsync_line_num(); ++i) {
    MutexLock g(dsync_lines[i].mutex);
    q += dsync_lines[i].queued;
  }
  return q;
}

void dsync_ack(const MsgSync *m) {
  const uint16_t node = msg_get<uint16_t>(m, SYNC_REPLY_NODE_OFF);
  const uint64_t token = msg_get<uint64_t>(m, SYNC_TOKEN_OFF);
  if (token == 0) return;   // no transaction waits for it
  if (node == (uint16_t)my_node_id) {
    if (sync_idx_ack_in(node, token)) return;
    on_dsync_resp(node, token);
    return;
  }
  MsgBuff *b = alloc_udp_lbuff(-1);
  __builtin_memset(b->msg(), 0, SYNC_ACK_LEN);
  b->head.kind = MSG_DSYNC_RES;
  b->head.len = SYNC_ACK_LEN;
  b->head.frag_cnt = 1;
  msg_set<uint64_t>(b, 24, token);
  udp_post_msg(node, b);
}

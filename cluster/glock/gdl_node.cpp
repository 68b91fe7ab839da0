// The node's side of deadlock detection: the check thread (kind 18), the
// reports of waiting threads to the acting master, withdrawing them, and
// ending a wait with a kill code (see gdl.h).
//
// A thread's report flag (StoThd::gdl_reported) is read and written only
// under the stripe of the lock it waits for, as the granters do, so a
// grant and a report never miss each other: either the granter sees the
// flag and withdraws the report, or the reporter sees the wait gone and
// sends nothing. A first report is preceded by a withdrawal, which clears
// what the master may still keep from an earlier wait of the same thread
// (a withdrawal overtaking its report leaves such a record behind), and a
// deadlock kill is honoured only for a wait that was reported.
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "cluster/glock/gdl.h"
#include "cluster/glock/gdl_int.h"
#include "cluster/glock/glock.h"
#include "cluster/glock/glock_int.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/log.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock_share.h"
#include "storage/txn/trans.h"

namespace {

std::atomic<GdlPostFn> post_fn{nullptr};
std::atomic<GdlRtransFn> rtrans_fn{nullptr};
std::atomic<bool> chk_quit{false};   // relaxed: only ends the loop
// Numbers of reported waits, node-wide, so that a thread that took over
// another's id never repeats a number the master may still remember
// (relaxed: only distinctness matters).
std::atomic<uint16_t> wait_no{0};

bool chk_stopping() {
  return g_b_exiting.load(std::memory_order_relaxed) || chk_quit.load(std::memory_order_relaxed);
}

// Kinds 35-38 as the service thread hands them over.
void on_msg_kill_waiter(MsgBuff *b) {
  if (b->head.len >= GDL_KILL_LEN)
    abort_lock_waiter(msg_get<int32_t>(b, GDL_THD), GDL_KILL_DEADLOCK, msg_get<uint16_t>(b, GDL_KILL_SEQ));
}

// Releases a chain being built when a later allocation raises.
struct ChainGuard {
  MsgBuff *first = nullptr;
  ~ChainGuard() {
    if (first) free_udp_buff(first);
  }
};

Thd *find_waiting_thd(int32_t thd_id) REQUIRES(wait_que_lock) {
  for (Thd *t = sto_thd(&lock_wait_list)->wait_que_next; t != &lock_wait_list; t = sto_thd(t)->wait_que_next)
    if (t->tid == thd_id) return t;
  return nullptr;
}

// What a thread's report needs, taken under the stripe of the awaited
// lock. `res` 0: the thread no longer waits for a lock.
struct WaitSnap {
  uint64_t res = 0;
  bool was_reported = false;
  uint16_t seq = 0;
};

// Marks the thread reported if it still waits for `res` and `want` says
// so given whether it was reported already.
WaitSnap mark_reported(Thd *t, bool (*want)(bool reported, int64_t waited, int d), int64_t waited, int d) {
  WaitSnap s;
  uint64_t res = t->wait_item.load(std::memory_order_relaxed);
  if (!res) return s;
  StoThd *st = sto_thd(t);
  uint32_t bucket = lock_bucket_of(res);
  StripeLock g(bucket);
  if (!st->wait_litem || st->wait_litem != find_lock_item(bucket, res) || !st->wait_mode) return s;
  if (!want(st->gdl_reported != 0, waited, d)) return s;
  s.res = res;
  s.was_reported = st->gdl_reported != 0;
  if (!s.was_reported) st->gdl_seq = (uint16_t)(wait_no.fetch_add(1, std::memory_order_relaxed) + 1);
  s.seq = st->gdl_seq;
  st->gdl_reported = 1;
  return s;
}

bool due_for_report(bool reported, int64_t waited, int d) {
  return (!reported && waited > d / 500) || waited > d / 200;
}

bool always(bool, int64_t, int) { return true; }

// The report of a thread marked reported: what its transactions hold here
// (and, through proxies or the root, on other nodes), then what it awaits.
void send_reports(Thd *t, const WaitSnap &s) REQUIRES(wait_que_lock) {
  uint16_t me = (uint16_t)my_node_id;
  if (!s.was_reported) send_cancel_gdl(t->tid);
  std::vector<uint64_t> ids;
  GdlRtransFn ask = rtrans_fn.load(std::memory_order_acquire);
  for (TransCtl *tr = sto_thd(t)->curr_trans; tr; tr = tr->parent) {
    size_t before = ids.size();
    std::vector<uint16_t> proxies;
    {
      MutexLock g(trans_op_mutex(tr));
      for (LockOwner *o = tr->owner_list.first; o; o = o->trans_next) ids.push_back(o->item->id);
      for (TransStub *p = tr->participants; p; p = p->next)
        if (p->node != me) proxies.push_back(p->node);
    }
    if (ids.size() - before > 100)
      reg_sys_trace("GDL_CHK", "thd %d,root_trans %d,my_trans %d,resrc_cnt %d", (int)t->tid, (int)tr->root_tid,
                    (int)tr->tid, (int)(ids.size() - before));
    if (!ask) continue;
    if (!proxies.empty()) {
      for (uint16_t n : proxies) ask(n, 10, tr->tid, me, t->tid, s.seq);
    } else if (tr->root_node != 0 && tr->root_node != me) {
      ask(tr->root_node, 9, tr->root_tid, me, t->tid, s.seq);
    }
  }
  report_own_resrc(me, t->tid, s.seq, me, ids);
  report_wait_resrc(me, t->tid, s.seq, me, s.res);
}

// The period, read once per use (the setting may change at run time).
int check_delay() {
  int d = dlock_check_delay.load(std::memory_order_relaxed);
  return d > 0 ? d : 1;
}

// Sleeps up to `ms`, looking for the shutdown every 50 ms.
void nap(int ms) {
  while (ms > 0 && !chk_stopping()) {
    int step = std::min(ms, 50);
    usleep((useconds_t)step * 1000);
    ms -= step;
  }
}

}  // namespace

void set_gdl_post_fn(GdlPostFn fn) { post_fn.store(fn, std::memory_order_release); }
void set_gdl_rtrans_fn(GdlRtransFn fn) { rtrans_fn.store(fn, std::memory_order_release); }
GdlRtransFn gdl_rtrans_fn_now() { return rtrans_fn.load(std::memory_order_acquire); }

void gdl_post(uint16_t dst, MsgBuff *b) {
  GdlPostFn fn = post_fn.load(std::memory_order_acquire);
  if (fn)
    fn(dst, b);
  else
    udp_post_msg(dst, b);
}

void gdl_head_init(MsgBuff *b, int kind, uint16_t dst, uint32_t len) {
  memset(b->msg(), 0, len);
  b->head.kind = (uint8_t)kind;
  b->head.src = (uint16_t)my_node_id;
  b->head.dst = dst;
  uint8_t g = b->gate & 0x0F;
  b->head.gate = (uint8_t)(g << 4 | g);
  b->head.len = len;
}

bool gdl_is_master() { return glock_master_node() == (uint16_t)my_node_id; }

void init_global_dead_lock_checker(int size) {
  init_gdl_table((uint32_t)(size < 1 ? 1 : size));
  set_gdl_msg_fn(MSG_GDL_OWNED, on_msg_own_res);
  set_gdl_msg_fn(MSG_GDL_WAIT, on_msg_wait_res);
  set_gdl_msg_fn(MSG_GDL_CANCEL, on_msg_cancel_gdl);
  set_gdl_msg_fn(MSG_GDL_KILL, on_msg_kill_waiter);
  set_gdl_cancel_fn(send_cancel_gdl);
  set_thd_body(THD_DLOCK_CHECK, dead_lock_check_daem);
}

void report_own_resrc(uint16_t node, int32_t thd_id, uint16_t seq, uint16_t res_node,
                      const std::vector<uint64_t> &ids) {
  if (ids.empty()) return;
  uint16_t master = glock_master_node();
  ChainGuard chain;
  MsgBuff *last = nullptr;
  size_t at = 0;
  while (at < ids.size()) {
    MsgBuff *b = alloc_udp_lbuff(-1);
    if (last)
      last->next_frag = b;
    else
      chain.first = b;
    last = b;
    bool first = b == chain.first;
    // Each fragment carries at most msg_data_size bytes after byte 40.
    uint32_t room = std::min<uint32_t>((uint32_t)std::max(msg_data_size, 12), msg_capacity(b) - GDL_OWN_HEAD);
    uint32_t ids_at = first ? GDL_OWN_IDS : GDL_OWN_HEAD;
    size_t k = std::min<size_t>((room - (ids_at - GDL_OWN_HEAD)) / 8, ids.size() - at);
    if (k == 0) return;   // buffers too small to carry an id: nothing is sent
    gdl_head_init(b, MSG_GDL_OWNED, master, GDL_OWN_HEAD);
    msg_set<uint16_t>(b, GDL_OWN_NODE, node);
    msg_set<uint16_t>(b, GDL_OWN_SEQ, seq);
    msg_set<int32_t>(b, GDL_OWN_THD, thd_id);
    msg_set<uint32_t>(b, GDL_OWN_RES_NODE, res_node);
    msg_set<int32_t>(b, GDL_OWN_POS, 0);
    if (first) msg_set<int32_t>(b, GDL_OWN_COUNT, (int32_t)ids.size());
    memcpy(b->msg() + ids_at, ids.data() + at, k * 8);
    b->head.len = ids_at + (uint32_t)(k * 8);
    at += k;
  }
  MsgBuff *b = chain.first;
  chain.first = nullptr;
  gdl_post(master, b);
}

void report_wait_resrc(uint16_t node, int32_t thd_id, uint16_t seq, uint16_t res_node, uint64_t id) {
  uint16_t master = glock_master_node();
  MsgBuff *b = alloc_udp_sbuff(-1);
  gdl_head_init(b, MSG_GDL_WAIT, master, GDL_WAIT_LEN);
  msg_set<uint16_t>(b, GDL_WAIT_NODE, node);
  msg_set<uint16_t>(b, GDL_WAIT_RES_NODE, (id & LOCK_GLOBAL_BIT) ? 0 : res_node);
  msg_set<int32_t>(b, GDL_WAIT_THD, thd_id);
  msg_set<uint64_t>(b, GDL_WAIT_ID, id);
  msg_set<uint16_t>(b, GDL_WAIT_SEQ, seq);
  gdl_post(master, b);
}

void send_cancel_gdl(int32_t thd_id) {
  uint16_t master = glock_master_node();
  MsgBuff *b = alloc_udp_sbuff(-1);
  gdl_head_init(b, MSG_GDL_CANCEL, master, GDL_THD_LEN);
  msg_set<int32_t>(b, GDL_THD, thd_id);
  gdl_post(master, b);
}

void collect_trans_lock_ids(TransCtl *trans, std::vector<uint64_t> &ids) {
  MutexLock g(trans_op_mutex(trans));
  for (LockOwner *o = trans->owner_list.first; o; o = o->trans_next) ids.push_back(o->item->id);
}

void request_gdl_check(Thd *thd) NO_THREAD_SAFETY_ANALYSIS {
  // The caller holds wait_que_lock (gdl.h).
  WaitSnap s = mark_reported(thd, always, 0, 0);
  if (s.res) send_reports(thd, s);
}

void gdl_scan_waiters(int64_t now) {
  int d = check_delay();
  MutexLock g(wait_que_lock);
  for (Thd *t = sto_thd(&lock_wait_list)->wait_que_next; t != &lock_wait_list; t = sto_thd(t)->wait_que_next) {
    int64_t waited = now - sto_thd(t)->wait_start;
    // The threads behind began waiting later.
    if (waited < d / 1000) break;
    if (!t->wait_item.load(std::memory_order_relaxed)) continue;
    WaitSnap s = mark_reported(t, due_for_report, waited, d);
    if (s.res) send_reports(t, s);
  }
}

void dead_lock_check_daem(Thd *thd) {
  while (sys_state.load(std::memory_order_acquire) != 1 && !chk_stopping()) usleep(1000);
  while (!chk_stopping()) {
    thd->wait_state = 0;
    nap(check_delay());
    if (chk_stopping()) break;
    ++thd->loops;
    thd->wait_state = 1;
    thd->wait_item = 0;
    try {
      int64_t now = sys_time.load(std::memory_order_relaxed);
      gdl_scan_waiters(now);
      if (gdl_is_master()) global_dead_lock_check(now);
    } catch (ZMEx &) {
      // A failed pass (no buffer, no memory) is tried again next period.
      reg_sys_trace("GDL_CHK", "check pass failed: %d %s", (int)thd->err_no, thd->err_msg);
    }
  }
  chk_quit.store(false, std::memory_order_relaxed);
}

void stop_dlchk_thd() { chk_quit.store(true, std::memory_order_relaxed); }

void abort_lock_waiter(int32_t thd_id, int code, int32_t seq) {
  LockWakeList wake;
  GlockOutbox out;   // a cancelled request leaves after the locks
  {
    MutexLock q(wait_que_lock);
    Thd *t = find_waiting_thd(thd_id);
    if (!t) return;
    StoThd *st = sto_thd(t);
    uint64_t res = t->wait_item.load(std::memory_order_relaxed);
    if (!res) return;
    uint32_t bucket = lock_bucket_of(res);
    StripeLock g(bucket);
    int ws = t->wait_state.load(std::memory_order_relaxed);
    LockItem *item = find_lock_item(bucket, res);
    if (!st->wait_mode || !item || item != st->wait_litem || ws < 4 || ws > 9) return;
    // A late kill of an earlier, granted wait finds a wait never reported,
    // or one reported under another number.
    if (code == GDL_KILL_DEADLOCK && (!st->gdl_reported || (seq >= 0 && st->gdl_seq != (uint16_t)seq))) return;
    dead_lock_n.fetch_add(1, std::memory_order_relaxed);
    if (ws == 4 || ws == 5) {
      abort_gwaiter(item, t, wake);
    } else {
      // A waiting conversion's hold stays; its transaction ends it.
      st->wait_owner = nullptr;
      unlink_lock_waiter(item, t);
      wakeup_lwaiters(item, wake);
    }
    t->wait_item = 0;
    st->wait_litem = nullptr;
    st->wait_mode = 0;
    st->cancel_code.store(code, std::memory_order_release);
    if (st->gdl_reported) {
      send_cancel_gdl(thd_id);
      st->gdl_reported = 0;
    }
    t->wait_state = 1;
    if (ws == 5 || ws == 7 || ws == 9)
      thd_wake(t);
    else
      wake.push_back(t);
  }
  wakeup_waiters(wake);
}

void gdl_on_node_dead() {
  MutexLock g(wait_que_lock);
  for (Thd *t = sto_thd(&lock_wait_list)->wait_que_next; t != &lock_wait_list; t = sto_thd(t)->wait_que_next) {
    uint64_t res = t->wait_item.load(std::memory_order_relaxed);
    StoThd *st = sto_thd(t);
    bool still = false, reported = false;
    uint16_t seq = 0;
    if (res) {
      uint32_t bucket = lock_bucket_of(res);
      StripeLock sg(bucket);
      reported = st->gdl_reported != 0;
      seq = st->gdl_seq;
      still = st->wait_litem && st->wait_litem == find_lock_item(bucket, res) && st->wait_mode;
      if (reported && !still) st->gdl_reported = 0;
    }
    if (!reported) continue;
    if (still) {
      WaitSnap s;
      s.res = res;
      s.was_reported = true;
      s.seq = seq;
      send_reports(t, s);
    } else {
      send_cancel_gdl(t->tid);
    }
  }
}

// The processing lines of control messages: queues, the line threads
// (kind 0x14), the deferral of a transaction's messages behind its
// rollback task (type 23), and building and posting one message.
#include <semaphore.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/udp_post.h"
#include "cluster/rtrans/rtrans_int.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "runtime/thd_bind.h"
#include "runtime/thd_mgr.h"
#include "storage/sto_thd.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_pool.h"

namespace {

// Messages of one transaction received while its rollback runs as a task.
struct DeferRec {
  // Chains the records of one bucket. A record's presence alone marks a running rollback, so its
  // message list may well be empty.
  DeferRec *next;
  uint64_t tid;
  uint16_t node;
  MsgBuff *first, *last;   // through MsgBuff::link
};

struct RtransLine {
  // Posted once per queued item, message or committed proxy alike, so each wake-up takes at most
  // one item.
  sem_t sem;
  Mutex mu;
  MsgBuff *q_first GUARDED_BY(mu) = nullptr;   // through MsgBuff::link
  MsgBuff *q_last GUARDED_BY(mu) = nullptr;
  TransCtl *c_first GUARDED_BY(mu) = nullptr;  // committed proxies, through commit_link.next
  TransCtl *c_last GUARDED_BY(mu) = nullptr;
  Mutex dmu;
  DeferRec *defer[16] GUARDED_BY(dmu) = {};
  // Number of records in defer, letting the line skip dmu when no rollback is running.
  std::atomic<int32_t> rec_num{0};
};

RtransLine *lines = nullptr;
int line_num = 0;
std::atomic<int> next_line{0};

uint64_t msg_tid(const MsgBuff *b) { return msg_get<uint64_t>(b, RT_TID_OFF); }
int msg_action(const MsgBuff *b) { return msg_get<int32_t>(b, RT_ACTION_OFF); }
int msg_arg(const MsgBuff *b) { return msg_get<int32_t>(b, RT_ARG_OFF); }

RtransLine &line_of(uint64_t tid) { return lines[tid % (uint64_t)line_num]; }

// The node is part of the key, since two roots may use the same tid. The low four bits pick the
// bucket: tid 0x25 is in bucket 5.
DeferRec *find_defer(RtransLine &l, uint64_t tid, uint16_t node) REQUIRES(l.dmu) {
  for (DeferRec *r = l.defer[tid & 0xF]; r; r = r->next)
    if (r->tid == tid && r->node == node) return r;
  return nullptr;
}

// Appends to a deferral record when the transaction has one.
bool deferred(MsgBuff *b) {
  RtransLine &l = line_of(msg_tid(b));
  // A zero can be trusted without the mutex: records are added by start_rollback_task, which runs
  // on the line's thread just as this test does.
  if (l.rec_num.load(std::memory_order_acquire) == 0) return false;
  MutexLock g(l.dmu);
  DeferRec *r = find_defer(l, msg_tid(b), b->head.src);
  if (!r) return false;
  b->link = nullptr;
  if (r->last)
    r->last->link = b;
  else
    r->first = b;
  r->last = b;
  return true;
}

// Actions 4-6 on a line: a deferral record, then the rollback as a task.
void start_rollback_task(MsgBuff *b) {
  RtransLine &l = line_of(msg_tid(b));
  // The lists start empty because the task gets b directly. The record must be in place before
  // add_task, or the task would not find it and later messages would overtake the rollback.
  DeferRec *r = new DeferRec{nullptr, msg_tid(b), b->head.src, nullptr, nullptr};
  {
    MutexLock g(l.dmu);
    DeferRec *&h = l.defer[r->tid & 0xF];
    r->next = h;
    h = r;
    l.rec_num.fetch_add(1, std::memory_order_release);
  }
  add_task(TASK_RTRAN_ROLLBACK, b, 0, 0);
}

void release_own_locks() {
  StoThd *s = sto_thd(curr_thd);
  if (s && s->own_trans) free_trans_locks(s->own_trans);
}

// Step 2 of a line: a proxy whose pending commit became durable.
void finish_committed(TransCtl *p) {
  // The proxy left the table when its commit began, so no request can find it now. Locks are freed
  // before the root hears of success, the answer is sent while root_node and root_tid are still
  // set, and the thread is unbound before the record is reset and returned to the pool.
  bind_trans(p);
  inactive_trans(p);
  free_trans_locks(p);
  rt_answer(p->root_node, p->root_tid, true);
  rebind_own_trans();
  reset_trans_ctl(p);
  proxy_give_back(p);
}

}  // namespace

void rt_dispatch(MsgBuff *b, bool in_task) {
  const uint16_t node = b->head.src;
  const uint64_t tid = msg_tid(b);
  const int arg = msg_arg(b);
  switch (msg_action(b)) {
    case 1: prepare_proxy_trans(node, tid); break;
    // A nonzero argument permits a deferred commit, whose answer may then come later from
    // finish_committed.
    case 2: commit_proxy_trans(node, tid, arg != 0, msg_get<uint64_t>(b, RT_CLOCK_OFF)); break;
    case 3: proxy_create_savepoint(node, tid, arg); break;
    case 4: rollback_proxy_trans(node, tid); break;
    case 5: rollback_proxy_trans_to(node, tid, arg); break;
    case 6: rollback_proxy_trans_cmd(node, tid, arg); break;
    case RT_ALIVE: check_rtrans_alive(node, tid); break;
    case RT_ABORT:
      // Only a proxy really aborted is reported: 0 means none was found, -1 that it is prepared
      // and stays.
      if (abort_proxy_unless_prepared(node, tid) > 0) xmsg_printf("Clear dead rtrans(nid=%d trans_id=%lld)\r\n", (int)node, (long long)tid);
      break;
    case RT_MTRANS_RES:
      report_mtrans_res((uint16_t)arg, msg_get<int32_t>(b, RT_THD_OFF), msg_get<uint16_t>(b, RT_SEQ_OFF), node, tid);
      break;
    case RT_XTRANS_RES:
      report_xtrans_res((uint16_t)arg, msg_get<int32_t>(b, RT_THD_OFF), msg_get<uint16_t>(b, RT_SEQ_OFF), node, tid);
      break;
    case RT_DONE: on_proxy_resp(node, tid, arg); break;
    case RT_MODI_DONE: on_modi_srv_resp(node, tid, arg); break;
    default: break;
  }
  (void)in_task;
}

void rtrans_proc_daem(Thd *thd) {
  // Threads claim lines in turn, so the first line_num threads get one each.
  RtransLine &l = lines[next_line.fetch_add(1) % line_num];
  int64_t served = 0;
  for (;;) {
    // An interrupted wait returns nonzero and is simply repeated.
    while (sem_wait(&l.sem) != 0) {
    }
    MsgBuff *b = nullptr;
    TransCtl *done = nullptr;
    {
      MutexLock g(l.mu);
      // Committed proxies go ahead of messages, as their locks are held and their roots unanswered
      // until finish_committed runs.
      if ((done = l.c_first)) {
        l.c_first = done->commit_link.next;
        if (!l.c_first) l.c_last = nullptr;
        done->commit_link.next = nullptr;
      } else if ((b = l.q_first)) {
        l.q_first = b->link;
        if (!l.q_first) l.q_last = nullptr;
        b->link = nullptr;
      }
    }
    if (done) {
      try {
        finish_committed(done);
      } catch (ZMEx &) {
        rebind_own_trans();
      }
      continue;
    }
    if (!b) continue;
    thd->busy.store(1, std::memory_order_relaxed);
    thd->wait_item.store(0, std::memory_order_relaxed);
    sto_thd(thd)->cancel_code.store(0, std::memory_order_release);
    // The buffer now belongs to the deferral record, so it must not be freed here. Testing this
    // before the rollback actions also keeps a transaction to a single record: a second rollback
    // queues behind the first.
    if (deferred(b)) continue;
    const int act = msg_action(b);
    if (act >= 4 && act <= 6) {
      start_rollback_task(b);
      continue;
    }
    try {
      rt_dispatch(b, false);
    } catch (ZMEx &e) {
      // An error above level 3 is traced too: the line keeps serving.
      rebind_own_trans();
      if (e.level > ERROR)
        reg_sys_trace("TRANS", "rtrans action %d err_no:%d,err_level:%d,trans %ld", act, e.no, e.level,
                      (long)msg_tid(b));
    }
    free_udp_buff(b);
    release_own_locks();
    // Counts only messages run on the line itself; those handed to a rollback task do not bring
    // the reset nearer.
    if (++served % 100 == 0) thd->own_mem.reset(&thd->own_mem);
    thd->busy.store(0, std::memory_order_relaxed);
  }
}

// Runs the rollback, then whatever gathered behind it. If a commit (2) arrives during a rollback
// to a savepoint (5), it waits in the record and is run here next, while the line goes on serving
// other transactions.
void rtran_rollback_handler(void *data) {
  MsgBuff *b = (MsgBuff *)data;
  // Copied up front, since b is freed after the first round while the key is needed in every later
  // one.
  const uint64_t tid = msg_tid(b);
  const uint16_t node = b->head.src;
  RtransLine &l = line_of(tid);
  // Every message of the transaction from here runs in this task, in order.
  for (MsgBuff *m = b; m;) {
    const int act = msg_action(m);
    try {
      if (act >= 4 && act <= 6)
        rt_dispatch(m, true);
      else if (m == b)
        xmsg_printf("unsupported action:%d\r\n", act);
      else
        rt_dispatch(m, true);
    } catch (ZMEx &) {
      rebind_own_trans();
    }
    free_udp_buff(m);
    release_own_locks();
    MutexLock g(l.dmu);
    DeferRec *r = find_defer(l, tid, node);
    if (!r) {
      xmsg_printf("未匹配到异步队列\r");
      return;
    }
    // One message is taken per round, and continue releases dmu before it runs, so the line can
    // keep appending meanwhile.
    if ((m = r->first)) {
      r->first = m->link;
      if (!r->first) r->last = nullptr;
      m->link = nullptr;
      continue;
    }
    // Unlinked under the mutex that the line tests it with.
    for (DeferRec **s = &l.defer[tid & 0xF]; *s; s = &(*s)->next)
      if (*s == r) {
        *s = r->next;
        break;
      }
    // Reached only with an empty list and dmu still held: a message arriving now either was queued
    // before and has been run, or finds no record and runs on the line.
    l.rec_num.fetch_sub(1, std::memory_order_release);
    delete r;
  }
}

// Takes over the buffer in every case. Messages that arrive before the lines exist, are too short
// or have further fragments are freed unprocessed, and the result is 0 either way.
int deliver_rtrans_msg(MsgBuff *b) {
  if (!lines || b->head.len < RT_MSG_LEN || b->next_frag) {
    free_udp_buff(b);
    return 0;
  }
  RtransLine &l = line_of(msg_tid(b));
  b->link = nullptr;
  {
    MutexLock g(l.mu);
    if (l.q_last)
      l.q_last->link = b;
    else
      l.q_first = b;
    l.q_last = b;
  }
  sem_post(&l.sem);
  return 0;
}

// commit_link is free for this queue because the proxy has left its bucket chain. The line follows
// the proxy's own tid, not the root's, so it may differ from the one that served its messages.
void on_rtrans_commited(TransCtl *p) {
  RtransLine &l = line_of(p->tid);
  p->commit_link.next = nullptr;
  {
    MutexLock g(l.mu);
    if (l.c_last)
      l.c_last->commit_link.next = p;
    else
      l.c_first = p;
    l.c_last = p;
  }
  sem_post(&l.sem);
}

void send_rtrans_ctl(uint16_t node, uint64_t tid, int action, int arg, int32_t thd, uint16_t seq,
                     uint64_t clock) {
  const int gates = msg_gate_num > 0 ? msg_gate_num : 1;
  // One transaction keeps to one gate: with 4 gates, tid 10 uses gate 2 and the header byte
  // becomes 0x22.
  const int gate = (int)(tid % (uint64_t)gates);
  MsgBuff *b = alloc_udp_sbuff(gate);
  // Clears the whole fixed-length body first, so bytes no field covers do not carry old buffer
  // contents.
  memset(b->msg(), 0, RT_MSG_LEN);
  b->gate = (uint8_t)gate;
  b->head.kind = MSG_RTRANS;
  b->head.gate = (uint8_t)(gate << 4 | gate);
  b->head.src = (uint16_t)my_node_id;
  b->head.dst = node;
  b->head.len = RT_MSG_LEN;
  msg_set<int32_t>(b, RT_ACTION_OFF, action);
  msg_set<int32_t>(b, RT_ARG_OFF, arg);
  msg_set<int32_t>(b, RT_THD_OFF, thd);
  msg_set<uint16_t>(b, RT_SEQ_OFF, seq);
  msg_set<uint64_t>(b, RT_TID_OFF, tid);
  msg_set<uint64_t>(b, RT_CLOCK_OFF, clock);
  udp_post_msg(node, b);
}

void rt_answer(uint16_t root, uint64_t tid, bool done) { send_rtrans_ctl(root, tid, RT_DONE, done ? 1 : 0); }

void init_rtrans_lines(int n) {
  if (lines) return;
  if (n < 1) n = 1;
  // The count is held within 1 to RT_LINE_MAX: 0 gives 1 line, 50 gives 32.
  if (n > RT_LINE_MAX) n = RT_LINE_MAX;
  line_num = n;
  lines = new RtransLine[n];
  for (int i = 0; i < n; ++i) {
    sem_init(&lines[i].sem, 0, 0);
    lines[i].mu.init();
    lines[i].dmu.init();
  }
  set_task_handler(TASK_RTRAN_ROLLBACK, rtran_rollback_handler);
  set_thd_body(THD_RTRANS, rtrans_proc_daem);
  // Comes last because a line thread indexes lines and waits on its semaphore at once, and its
  // first rollback needs the task handler.
  make_rtrans_thd(n);
}

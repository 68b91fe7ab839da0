/*
 * Turns the stream of modify-log messages into items written, in commit order, to per-database log
 * chains. The receiving side queues buffers; the message thread pops them one by one and files
 * items in a pending table keyed by transaction id and node, then by partition. A commit moves a
 * major entry straight to its partition's write queue, while a mirror entry waits for both the
 * commit and the major's copy-commit. One writer thread per partition drains that queue into the
 * chains, and the last write releases the answer to the transaction's node. Start-up has to build
 * the table, prepare the partitions and mark them held before the threads are started.
 */
#include "tools/modi/modi_srv.h"

#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "base/err.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "cluster/member/member.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/udp_post.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/rtrans/rtrans.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "tools/modi/modi_capture.h"
#include "tools/modi/modi_ctl.h"
#include "tools/modi/modi_data.h"
#include "tools/modi/modi_log.h"
#include "tools/modi/modi_msg.h"

std::atomic<int64_t> vtask_modi_num{0}, vtaskcommit_modi_num{0}, vtaskroll_modi_num{0};

namespace {

// One commit's answer: sent when the last of its items here is written
// (`left` counts them, plus one hold per entry still waiting and one for
// the commit's own handling).
struct ModiAnswer {
  uint16_t node;
  uint64_t tid;
  std::atomic<int> left;
  std::atomic<bool> failed;
};

// Drops one unit of the count, and whoever drops the last one sends the answer and frees it, so a
// caller must not touch `a` afterwards. A null `a` means the items were written without a commit
// waiting for them.
void answer_done(ModiAnswer *a, bool ok) {
  if (!a) return;
  if (!ok) a->failed.store(true, std::memory_order_relaxed);
  // fetch_sub returns the old value, so 1 marks the last holder. The acquire-release order makes a
  // failure stored by another writer thread visible here, although the flag itself is stored
  // relaxed.
  if (a->left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  send_rtrans_ctl(a->node, a->tid, MODI_ANSWER, a->failed.load(std::memory_order_relaxed) ? 1 : 0);
  delete a;
}

struct WriteEntry {
  ModiData *d;
  ModiAnswer *ans;
};

struct ModiTrans;
struct ModiTransParti {
  ModiTransParti *next;     // in its transaction
  ModiData *head, *tail;    // pending items, in arrival order
  uint16_t node;
  // Copied from the partition when the entry is made. A later change of the partition's role does
  // not reach existing entries; send_hash_modis and modi_on_node_dead change those themselves.
  bool is_major;
  uint8_t parti;
  uint8_t state;            // 1 commit arrived, 2 the major's copy-commit arrived
  uint64_t tid;
  int64_t cc_time;
  ModiTrans *trans;
  ModiAnswer *ans;          // the commit's answer, once it arrived
};

struct ModiTrans {
  ModiTrans *next;          // bucket chain
  ModiTransParti *parts;
  uint64_t tid;
  uint16_t node;
  int64_t commit_time;
};

struct MLogParti {
  Mutex wq_mu;
  sem_t wq_sem;
  std::deque<WriteEntry> wq GUARDED_BY(wq_mu);
  Mutex chain_mu;
  ModiLog *chains GUARDED_BY(chain_mu) = nullptr;   // creation order
  ModiLog *shared = nullptr;                         // set at start-up only
  uint16_t peer = 0;
  std::atomic<bool> is_major{false};
  // Set after the role, peer and chains of the partition are in place. Items for a partition
  // without it are refused by handle_item.
  std::atomic<bool> held{false};
};

struct ModiService {
  Mutex msg_mu;
  sem_t msg_sem;
  std::deque<MsgBuff *> msgs GUARDED_BY(msg_mu);
  Mutex modi_hash_spin;
  std::vector<ModiTrans *> buckets GUARDED_BY(modi_hash_spin);
  // Per partition, the entries whose copy-commit came but which are not yet written, in arrival
  // order. That is the order in which the major queued them, and the mirror writes in the same
  // one.
  std::deque<ModiTransParti *> cc_lists[256] GUARDED_BY(modi_hash_spin);
  int pending GUARDED_BY(modi_hash_spin) = 0;
  MLogParti partis[256];
  std::vector<int> writer_partis;   // thread number -> partition (start-up)
  std::atomic<int> thd_no{0};
  std::atomic<int> running{0};
  std::atomic<bool> started{false};
  std::atomic<bool> stop{false};
};

// Written once by the start-up; the threads that may run before it
// (message receipt, pipes, node death) test `srv_pub` first, which is set
// only after the table is whole.
ModiService *srv = nullptr;
std::atomic<ModiService *> srv_pub{nullptr};

bool srv_ready() { return srv_pub.load(std::memory_order_acquire) != nullptr; }

constexpr uint32_t MODI_ALIGN_IMAGE = 84;  // ignored 16, savepoint, statement, header
constexpr int kBadAlignStream = 570;       // malformed request from the pipe

void chain_append(MLogParti &p, ModiLog *log) REQUIRES(p.chain_mu) {
  log->next = nullptr;
  log->prev = nullptr;
  if (!p.chains) {
    p.chains = log;
    return;
  }
  // The walk to the tail keeps the list in creation order, which find_chain relies on only for
  // returning the oldest match.
  ModiLog *t = p.chains;
  while (t->next) t = t->next;
  t->next = log;
  log->prev = t;
}

void chain_remove(MLogParti &p, ModiLog *log) REQUIRES(p.chain_mu) {
  if (log->prev)
    log->prev->next = log->next;
  else
    p.chains = log->next;
  if (log->next) log->next->prev = log->prev;
  log->prev = log->next = nullptr;
}

ModiLog *find_chain(MLogParti &p, int32_t db) REQUIRES(p.chain_mu) {
  for (ModiLog *l = p.chains; l; l = l->next)
    if (l->db() == db) return l;
  return nullptr;
}

// The maximum file number is recorded first: if that call throws, no chain has been added, and the
// next item of the database tries again.
ModiLog *make_chain(MLogParti &p, int32_t db, int parti) REQUIRES(p.chain_mu) {
  if (p.is_major.load(std::memory_order_relaxed) && modi_record_max_fn) modi_record_max_fn(db, (uint32_t)parti, 0);
  ModiLog *log = new ModiLog(db, (uint32_t)parti, 0);
  chain_append(p, log);
  return log;
}

void queue_write(int parti, ModiData *d, ModiAnswer *ans) {
  MLogParti &p = srv->partis[parti];
  // Counted before the item can be seen by the writer, so its answer_done cannot come ahead of
  // this addition.
  if (ans) ans->left.fetch_add(1, std::memory_order_relaxed);
  {
    MutexLock g(p.wq_mu);
    p.wq.push_back(WriteEntry{d, ans});
  }
  sem_post(&p.wq_sem);
}

// ---------------------------------------------------------------------------
// The pending table (all under modi_hash_spin).

ModiTrans *find_trans(uint64_t tid, uint16_t node, bool make) REQUIRES(srv->modi_hash_spin) {
  ModiTrans *&head = srv->buckets[tid % srv->buckets.size()];
  ModiTrans **tail = &head;
  for (ModiTrans *t = head; t; t = t->next) {
    if (t->tid == tid && t->node == node) return t;
    tail = &t->next;
  }
  if (!make) return nullptr;
  ModiTrans *t = new ModiTrans{nullptr, nullptr, tid, node, 0};
  *tail = t;
  ++srv->pending;
  vtask_modi_num.fetch_add(1, std::memory_order_relaxed);
  return t;
}

// Frees just the transaction record. Its entries must have been written or dropped before, because
// they are not freed here.
void remove_trans(ModiTrans *t) REQUIRES(srv->modi_hash_spin) {
  ModiTrans **pp = &srv->buckets[t->tid % srv->buckets.size()];
  while (*pp && *pp != t) pp = &(*pp)->next;
  if (*pp) *pp = t->next;
  --srv->pending;
  delete t;
}

ModiTransParti *find_entry(ModiTrans *t, int parti, bool make) REQUIRES(srv->modi_hash_spin) {
  ModiTransParti **tail = &t->parts;
  for (ModiTransParti *e = t->parts; e; e = e->next) {
    if (e->parti == parti) return e;
    tail = &e->next;
  }
  if (!make) return nullptr;
  auto *e = new ModiTransParti{};
  e->node = t->node;
  e->is_major = srv->partis[parti].is_major.load(std::memory_order_relaxed);
  e->parti = (uint8_t)parti;
  e->tid = t->tid;
  e->trans = t;
  *tail = e;
  return e;
}

void free_items(ModiData *d) {
  while (d) {
    ModiData *n = d->next;
    free_modi_data(d);
    d = n;
  }
}

// Takes the entry out of its transaction (the transaction stays).
void unlink_entry(ModiTransParti *e) REQUIRES(srv->modi_hash_spin) {
  ModiTransParti **pp = &e->trans->parts;
  while (*pp && *pp != e) pp = &(*pp)->next;
  if (*pp) *pp = e->next;
  // The entry may also wait in the copy-commit list. The callers delete it right after this, so a
  // pointer left there would dangle when run_cc_list reaches it.
  std::deque<ModiTransParti *> &cc = srv->cc_lists[e->parti];
  for (auto it = cc.begin(); it != cc.end(); ++it)
    if (*it == e) {
      cc.erase(it);
      break;
    }
}

// Queues the entry's items with commit time `ct` and ends the entry.
void write_entry(ModiTransParti *e, int64_t ct) REQUIRES(srv->modi_hash_spin) {
  for (ModiData *d = e->head; d;) {
    ModiData *n = d->next;
    d->head.commit_time = ct;
    // Each item leaves the entry's list on its own: the writer thread may free it as soon as it is
    // queued, which is why the successor was read beforehand.
    d->prev = d->next = nullptr;
    queue_write(e->parti, d, e->ans);
    d = n;
  }
  e->head = e->tail = nullptr;
  // Saved before the entry is deleted. It is null when the entry is written ahead of its commit,
  // as in a timeout; then nothing is counted or answered.
  ModiAnswer *a = e->ans;
  unlink_entry(e);
  delete e;
  answer_done(a, true);  // the entry's hold
}

void drop_entry(ModiTransParti *e) REQUIRES(srv->modi_hash_spin) {
  free_items(e->head);
  ModiAnswer *a = e->ans;
  unlink_entry(e);
  delete e;
  answer_done(a, true);
}

// Writes from the front of the partition's copy-commit list as long as the front entry has both
// halves (state 3). With A before B in the list and B's commit arriving first, A is still in state
// 2, so B stays; A's commit then releases A and B in that order. The loop advances because
// write_entry unlinks the entry, which erases it from the list.
void run_cc_list(int parti, ModiTrans *t) REQUIRES(srv->modi_hash_spin) {
  std::deque<ModiTransParti *> &cc = srv->cc_lists[parti];
  while (!cc.empty()) {
    ModiTransParti *e = cc.front();
    // Times are in microseconds, so a front entry is written without its commit once it is
    // 600,000,000 or more (ten minutes) older than the commit being handled. A difference of
    // 599,999,999 still waits. Without this, one lost commit would block the partition's list.
    bool timeout = t->commit_time - e->cc_time > 599999999;
    if (e->state != 3 && !timeout) break;
    if (e->state == 2)
      reg_sys_trace("XMODI", "timeout write copy(%d,%ld,%d) is major %d", e->node, (long)e->tid, e->parti,
                    e->is_major ? 1 : 0);
    ModiTrans *et = e->trans;
    write_entry(e, e->cc_time);
    // `t` itself is left alone even when emptied: on_commit is still using it and removes it after
    // its loop.
    if (!et->parts && et != t) remove_trans(et);
  }
}

void send_copy_commit(uint16_t peer, ModiTrans *t, int parti) {
  const int gates = msg_gate_num > 0 ? msg_gate_num : 1;
  MsgBuff *b = alloc_udp_lbuff(parti % gates);
  // The buffer is cleared first so that header bytes and fields not set below go out as zero.
  memset(b->msg(), 0, MCTL_LEN);
  msg_set<uint8_t>(b, 2, MSG_MODI_LAST);
  msg_set<uint16_t>(b, 6, (uint16_t)my_node_id);
  msg_set<uint32_t>(b, 16, MCTL_LEN);
  msg_set<uint64_t>(b, MCTL_TID, t->tid);
  msg_set<int64_t>(b, MCTL_TIME, t->commit_time);
  msg_set<uint8_t>(b, MCTL_ACTION, MODI_COPY_COMMIT);
  msg_set<uint16_t>(b, MCTL_ROOT, t->node);
  msg_set<uint8_t>(b, MCTL_PARTI, (uint8_t)parti);
  udp_post_msg(peer, b);
}

// Appends at the tail, so items of one transaction and partition are written in the order they
// arrived. The item now belongs to the entry, and is freed by the writer thread or by a rollback.
void reg_modi_item(ModiData *d) REQUIRES(srv->modi_hash_spin) {
  ModiTrans *t = find_trans(d->head.tid, d->head.src, true);
  ModiTransParti *e = find_entry(t, d->head.parti, true);
  d->next = nullptr;
  d->prev = e->tail;
  if (e->tail)
    e->tail->next = d;
  else
    e->head = d;
  e->tail = d;
}

// Marks each entry as committed and writes what may be written now. Major entries go at once,
// after the copy-commit is sent to a usable mirror; a mirror entry without its copy-commit stays
// pending and keeps its hold, which delays the answer until it is written.
void on_commit(ModiTrans *t, int64_t time, uint32_t items) REQUIRES(srv->modi_hash_spin) {
  (void)items;
  t->commit_time = time;
  // The count starts at 1 so that the answer cannot go out while entries are still being added.
  // With two major entries of 3 and 1 items it goes 1, 2, 5, 4 for the first and 5, 6, 5 for the
  // second, then 4 when this function ends; the four writes bring it to 0, or fewer if some
  // finished meanwhile.
  auto *ans = new ModiAnswer{t->node, t->tid, {1}, {false}};
  for (ModiTransParti *e = t->parts, *n; e; e = n) {
    // write_entry deletes the entry, so the next one is read first. run_cc_list may delete entries
    // too, but of this partition, and a transaction has one entry per partition.
    n = e->next;
    e->state |= 1;
    e->ans = ans;
    ans->left.fetch_add(1, std::memory_order_relaxed);  // the entry's hold
    MLogParti &p = srv->partis[e->parti];
    if (e->is_major) {
      if (p.peer && modi_node_usable(p.peer)) send_copy_commit(p.peer, t, e->parti);
      write_entry(e, t->commit_time);
    } else if (e->state & 2) {
      run_cc_list(e->parti, t);
    }
  }
  if (!t->parts) remove_trans(t);
  answer_done(ans, true);
}

void handle_modi_ctl_msg(MsgBuff *b) {
  const uint64_t tid = msg_get<uint64_t>(b, MCTL_TID);
  const int64_t time = msg_get<int64_t>(b, MCTL_TIME);
  const int action = msg_get<uint8_t>(b, MCTL_ACTION);
  const uint16_t root = msg_get<uint16_t>(b, MCTL_ROOT);
  const int32_t value = msg_get<int32_t>(b, MCTL_VALUE);
  MutexLock g(srv->modi_hash_spin);
  ModiTrans *t = find_trans(tid, root, false);
  if (!t) {
    if (action == MODI_COMMIT) {
      uint32_t items = msg_get<uint32_t>(b, MCTL_COUNT);
      reg_sys_trace("XMODI", "null trans commit %d,%ld", root, (long)tid);
      // Items it sent are gone (before the start, say): its commit fails.
      send_rtrans_ctl(root, tid, MODI_ANSWER, items > 0 ? 1 : 0);
    } else if (action == MODI_COPY_COMMIT) {
      int parti = msg_get<uint8_t>(b, MCTL_PARTI);
      // The copy-commit overtook the items and the commit. An empty mirror entry is made to hold
      // its place in the list, and items arriving later join it through reg_modi_item.
      t = find_trans(tid, root, true);
      ModiTransParti *e = find_entry(t, parti, true);
      e->state = 2;
      e->is_major = false;
      e->cc_time = time;
      srv->cc_lists[parti].push_back(e);
    }
    return;
  }
  switch (action) {
    case MODI_COMMIT:
      on_commit(t, time, msg_get<uint32_t>(b, MCTL_COUNT));
      break;
    case MODI_COPY_COMMIT: {
      int parti = msg_get<uint8_t>(b, MCTL_PARTI);
      t->commit_time = time;
      ModiTransParti *e = find_entry(t, parti, false);
      // Written directly only if the commit is here and no earlier copy-commit waits. With a
      // non-empty list the entry has to queue behind it, or the mirror's order would differ from
      // the major's.
      if (e && (e->state & 1) && srv->cc_lists[parti].empty()) {
        write_entry(e, t->commit_time);
        if (!t->parts) remove_trans(t);
      } else {
        if (!e) e = find_entry(t, parti, true);
        e->state |= 2;
        e->cc_time = time;
        srv->cc_lists[parti].push_back(e);
      }
      break;
    }
    case MODI_ROLLBACK:
      while (t->parts) drop_entry(t->parts);
      remove_trans(t);
      vtaskroll_modi_num.fetch_add(1, std::memory_order_relaxed);
      break;
    case MODI_ROLLBACK_TO:
    case MODI_ROLLBACK_CMD:
      // Filters the pending items in place and keeps the order of those that stay. For items at
      // savepoints 1, 2 and 3, a rollback to savepoint 2 frees the last two, while a statement
      // rollback frees just the items with that exact number. An entry left empty remains, and a
      // later commit settles it without queueing anything.
      for (ModiTransParti *e = t->parts; e; e = e->next) {
        ModiData *keep_head = nullptr, *keep_tail = nullptr;
        for (ModiData *d = e->head, *n; d; d = n) {
          n = d->next;
          bool drop = action == MODI_ROLLBACK_TO ? d->sp_no >= value : d->cmd_no == value;
          if (drop) {
            free_modi_data(d);
            continue;
          }
          d->next = nullptr;
          d->prev = keep_tail;
          if (keep_tail)
            keep_tail->next = d;
          else
            keep_head = d;
          keep_tail = d;
        }
        e->head = keep_head;
        e->tail = keep_tail;
        if (!e->head && (e->state & 2))
          reg_sys_trace("XMODI",
                        action == MODI_ROLLBACK_TO ? "undo to after major commit (%d,%ld,%d) is major %d"
                                                   : "undo cmd after major commit (%d,%ld,%d) is major %d",
                        e->node, (long)e->tid, e->parti, e->is_major ? 1 : 0);
      }
      vtaskroll_modi_num.fetch_add(1, std::memory_order_relaxed);
      break;
    default:
      break;
  }
}

// Kind 64: the joined item, registered (a statement item once per
// partition held here).
void handle_item(MsgBuff *b) {
  // All fragments are checked before any is copied, so a short one drops the whole item.
  for (MsgBuff *f = b; f; f = f->next_frag)
    if (msg_get<uint32_t>(f, 16) < MODI_MSG_HEAD) return;
  size_t n = modi_chain_data_len(b);
  const int kind = msg_get<uint8_t>(b, MDAT_KIND);
  // The source node of the wire header becomes part of the key under which the item is filed. A
  // control message finds the same transaction through its MCTL_ROOT field, so the two have to
  // name the same node.
  auto fill = [&](ModiData *d, int parti) {
    d->sp_no = (int32_t)msg_get<uint32_t>(b, MDAT_SP);
    d->cmd_no = (int32_t)msg_get<uint32_t>(b, MDAT_CMD);
    ModiHead &h = d->head;
    h.tid = msg_get<uint64_t>(b, MDAT_TID);
    h.kind = (uint8_t)kind;
    h.parti = (uint8_t)parti;
    h.src = msg_get<uint16_t>(b, 6);
    h.db = (int32_t)msg_get<uint32_t>(b, MDAT_DB);
    h.deliver_time = msg_get<int64_t>(b, MDAT_TIME);
    h.obj = (int32_t)msg_get<uint32_t>(b, MDAT_OBJ);
    h.lob_num = (int16_t)msg_get<uint16_t>(b, MDAT_LOBS);
  };
  ModiData *d = alloc_modi_data(nullptr, (int32_t)n);
  modi_chain_copy_data(b, d->data());
  if (kind < 8) {
    int parti = msg_get<uint8_t>(b, MDAT_PARTI);
    fill(d, parti);
    if (!srv->partis[parti].held.load(std::memory_order_acquire)) {
      // Never queued into a partition this node does not keep; its
      // commit then fails as one whose items were lost.
      reg_sys_trace("XMODI", "item of partition %d not kept here dropped (%d,%ld)", parti, d->head.src,
                    (long)d->head.tid);
      free_modi_data(d);
      return;
    }
    MutexLock g(srv->modi_hash_spin);
    reg_modi_item(d);
    return;
  }
  MutexLock g(srv->modi_hash_spin);
  // A statement item is copied for each held partition, because each copy is queued, written and
  // freed separately by that partition's writer. The first buffer serves as the template and is
  // freed at the end.
  for (int p = 0; p < 256; ++p) {
    if (!srv->partis[p].held.load(std::memory_order_acquire)) continue;
    ModiData *c = alloc_modi_data(nullptr, (int32_t)n);
    memcpy(c->data(), d->data(), n);
    fill(c, p);
    reg_modi_item(c);
  }
  free_modi_data(d);
}

void modi_msg_handle_daem(Thd *) {
  srv->running.fetch_add(1);
  while (!srv->stop.load(std::memory_order_acquire)) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // sem_timedwait takes an absolute time whose nanoseconds must stay below one billion. At 950
    // ms past the second, adding 100 ms gives 1050 ms, which is carried to the next second and 50
    // ms. The timeout lets the loop look at `stop` while no message comes.
    ts.tv_nsec += 100 * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
      ts.tv_sec += 1;
      ts.tv_nsec -= 1000000000L;
    }
    if (sem_timedwait(&srv->msg_sem, &ts) != 0) continue;
    MsgBuff *b;
    {
      MutexLock g(srv->msg_mu);
      if (srv->msgs.empty()) continue;
      b = srv->msgs.front();
      srv->msgs.pop_front();
    }
    const int kind = msg_get<uint8_t>(b, 2);
    try {
      if (kind == MSG_MODI_FIRST) {
        handle_item(b);
      } else if (kind == MSG_MODI_FIRST + 1 || kind == MSG_MODI_LAST) {
        if (msg_get<uint32_t>(b, 16) >= MCTL_LEN) handle_modi_ctl_msg(b);
        vtaskcommit_modi_num.fetch_add(1, std::memory_order_relaxed);
      } else if (kind == MSG_MODI_FLUSH) {
        // The marker carries the address of a semaphore on the stack of flush_modi_msg_queue. Once
        // posted, that function may return, so `w` must not be used again.
        sem_t *w;
        memcpy(&w, b->msg() + 48, sizeof w);
        sem_post(w);
      }
    } catch (ZMEx &e) {
      reg_sys_trace("XMODI", "message kind %d failed, error %d", kind, e.no);
    }
    free_udp_buff(b);
  }
  srv->running.fetch_sub(1);
}

// Finds the chain for an item, making it when missing. A drop-database item with no chain yields
// null: there is nothing to close, and the writer counts the item as done.
ModiLog *chain_for(MLogParti &p, int parti, const ModiHead &h) {
  if (p.shared) return p.shared;
  MutexLock g(p.chain_mu);
  ModiLog *log = find_chain(p, h.db);
  if (!log) {
    if (h.kind == MODI_DDL_DROP_DB) return nullptr;
    log = make_chain(p, h.db, parti);
  }
  // After its database's end item the chain takes nothing more: a later
  // item of that database starts a new chain.
  if (h.kind == MODI_DDL_DROP_DB && h.db == log->db()) chain_remove(p, log);
  return log;
}

void modi_log_wrt_daem(Thd *) {
  srv->running.fetch_add(1);
  // Each writer thread draws a number and serves the partition at that place in writer_partis.
  // Thus a partition has one writer, which keeps its queue order in the file; a thread beyond the
  // table ends at once.
  const int t = srv->thd_no.fetch_add(1);
  if (t >= (int)srv->writer_partis.size()) {
    srv->running.fetch_sub(1);
    return;
  }
  const int parti = srv->writer_partis[(size_t)t];
  MLogParti &p = srv->partis[parti];
  uint64_t idle = 0;
  while (!srv->stop.load(std::memory_order_acquire)) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += 10 * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
      ts.tv_sec += 1;
      ts.tv_nsec -= 1000000000L;
    }
    sem_timedwait(&p.wq_sem, &ts);
    WriteEntry e;
    {
      MutexLock g(p.wq_mu);
      if (p.wq.empty()) {
        // The queue mutex is released before syncing, so that commits can go on queueing during
        // the file work. With waits of up to 10 ms, 1000 empty passes come to roughly ten seconds
        // of idling between syncs.
        g.unlock();
        if (++idle % 1000 == 0) {
          if (p.shared) p.shared->sync();
          MutexLock c(p.chain_mu);
          for (ModiLog *l = p.chains; l; l = l->next) l->sync();
        }
        continue;
      }
      e = p.wq.front();
      p.wq.pop_front();
    }
    bool ok = true;
    try {
      ModiLog *log = chain_for(p, parti, e.d->head);
      if (log) {
        ok = log->write_item(&e.d->head, e.d->data());
        if (log->closed() && !p.shared) delete log;  // out of the list after its kind-17 item
      }
    } catch (ZMEx &ex) {
      reg_sys_trace("XMODI", "part %d write failed, error %d", parti, ex.no);
      ok = false;
    }
    // Reached after a failed write as well: the failure must be counted, or the transaction's node
    // would get no answer.
    answer_done(e.ans, ok);
    free_modi_data(e.d);
  }
  srv->running.fetch_sub(1);
}

}  // namespace

void init_modi_log_hash_tab(int buckets) {
  if (srv_ready()) return;
  srv = new ModiService();
  sem_init(&srv->msg_sem, 0, 0);
  {
    MutexLock g(srv->modi_hash_spin);
    srv->buckets.assign((size_t)(buckets > 0 ? buckets : 8192), nullptr);
  }
  for (MLogParti &p : srv->partis) sem_init(&p.wq_sem, 0, 0);
  set_thd_body(THD_MODI_MSG, modi_msg_handle_daem);
  set_thd_body(THD_MODI_WRITE, modi_log_wrt_daem);
  // Published last, with release order, so a thread that sees the pointer through srv_ready also
  // sees the finished table and semaphores.
  srv_pub.store(srv, std::memory_order_release);
}

int deliver_modi_msg(MsgBuff *b) {
  // Before the start no thread drains the queue. A commit is answered on the spot, with 1 if its
  // node sent items here and 0 for a count of zero; other messages are freed without an answer.
  if (!srv_ready() || !srv->started.load(std::memory_order_acquire)) {
    const int kind = msg_get<uint8_t>(b, 2);
    if (kind == MSG_MODI_FIRST + 1 && msg_get<uint32_t>(b, 16) >= MCTL_LEN &&
        msg_get<uint8_t>(b, MCTL_ACTION) == MODI_COMMIT) {
      uint16_t root = msg_get<uint16_t>(b, MCTL_ROOT);
      uint64_t tid = msg_get<uint64_t>(b, MCTL_TID);
      uint32_t items = msg_get<uint32_t>(b, MCTL_COUNT);
      reg_sys_trace("XMODI", "immediate modi resp  before modi_srv_started trans(%d,%ld)", root, (long)tid);
      send_rtrans_ctl(root, tid, MODI_ANSWER, items > 0 ? 1 : 0);
    }
    free_udp_buff(b);
    return 0;
  }
  {
    MutexLock g(srv->msg_mu);
    srv->msgs.push_back(b);
  }
  sem_post(&srv->msg_sem);
  return 0;
}

// Puts a marker behind the messages already queued and waits until the message thread reaches it.
// Items those messages committed may still be in the write queues; modi_wait_write_queue is the
// wait for these.
void flush_modi_msg_queue() {
  if (!srv_ready() || !srv->started.load(std::memory_order_acquire)) return;
  sem_t done;
  sem_init(&done, 0, 0);
  MsgBuff *b = alloc_udp_sbuff(0);
  memset(b->msg(), 0, 56);
  msg_set<uint8_t>(b, 2, MSG_MODI_FLUSH);
  msg_set<uint32_t>(b, 16, 56);
  sem_t *p = &done;
  memcpy(b->msg() + 48, &p, sizeof p);
  deliver_modi_msg(b);
  // A signal can interrupt sem_wait. Returning then would destroy the semaphore while the queued
  // marker still points to it.
  while (sem_wait(&done) != 0 && errno == EINTR) {
  }
  sem_destroy(&done);
}

void modi_prepare_parti(int parti, bool is_major, uint16_t peer) {
  MLogParti &p = srv->partis[parti];
  p.peer = peer;
  p.is_major.store(is_major, std::memory_order_relaxed);
}

void modi_add_chain(int parti, ModiLog *log, bool shared) {
  MLogParti &p = srv->partis[parti];
  if (shared) {
    p.shared = log;
    return;
  }
  MutexLock g(p.chain_mu);
  chain_append(p, log);
}

// The release store pairs with the acquire loads of `held`, so a thread that finds the partition
// held also sees the peer, role and chains set before.
void modi_set_held(int parti) { srv->partis[parti].held.store(true, std::memory_order_release); }

bool modi_parti_held(int parti) {
  return srv_ready() && parti >= 0 && parti < 256 && srv->partis[parti].held.load(std::memory_order_acquire);
}

bool modi_parti_is_major(int parti) {
  return srv_ready() && parti >= 0 && parti < 256 && srv->partis[parti].is_major.load(std::memory_order_relaxed);
}

void modi_for_each_chain(const std::function<void(int parti, ModiLog *log)> &fn) {
  for (int i = 0; i < 256; ++i) {
    MLogParti &p = srv->partis[i];
    if (!p.held.load(std::memory_order_acquire)) continue;
    MutexLock g(p.chain_mu);
    for (ModiLog *l = p.chains; l; l = l->next) fn(i, l);
  }
}

ModiLog *get_modify_log(int32_t db, int parti) {
  MLogParti &p = srv->partis[parti];
  if (p.shared) return p.shared;
  MutexLock g(p.chain_mu);
  // Lookup and creation happen under one lock, so this function and a writer thread cannot both
  // make a chain for the same database.
  ModiLog *log = find_chain(p, db);
  return log ? log : make_chain(p, db, parti);
}

void start_modi_service(int writers) {
  // The table of partitions is filled before the threads are made, because they index it without a
  // lock. Held partitions are taken in ascending order: with 1, 3 and 5 held and two writers, 1
  // and 3 are served.
  srv->writer_partis.clear();
  for (int p = 0; p < 256 && (int)srv->writer_partis.size() < writers; ++p)
    if (srv->partis[p].held.load(std::memory_order_acquire)) srv->writer_partis.push_back(p);
  srv->started.store(true, std::memory_order_release);
  make_modi_srv_thds((int)srv->writer_partis.size());
}

bool modi_srv_started() { return srv_ready() && srv->started.load(std::memory_order_acquire); }

void stop_modi_service() {
  if (!srv_ready()) return;
  srv->stop.store(true, std::memory_order_release);
  while (srv->running.load() > 0) usleep(1000);
}

void send_hash_modis(RpcPipe *pipe, int parti, bool joiner_major) {
  // Held for the whole stream, so no item is added, committed or rolled back halfway through.
  // Message handling on this node waits until the pipe has taken everything.
  MutexLock g(srv->modi_hash_spin);
  for (ModiTrans *t : srv->buckets)
    for (; t; t = t->next)
      for (ModiTransParti *e = t->parts; e; e = e->next) {
        if (e->parti != parti) continue;
        for (ModiData *d = e->head; d; d = d->next) {
          const uint8_t zero[16] = {};
          // The size covers 16 + 4 + 4 + 60 bytes ahead of the data, so an item with 100 data
          // bytes is announced as 184. An item without data gives 84, which keeps 0 free as the
          // end mark.
          rpc_send_val<uint32_t>(pipe, (uint32_t)MODI_ALIGN_IMAGE + (uint32_t)d->head.data_len);
          rpc_send(pipe, zero, (int)sizeof zero);
          rpc_send_val<int32_t>(pipe, d->sp_no);
          rpc_send_val<int32_t>(pipe, d->cmd_no);
          rpc_send(pipe, &d->head, MODI_HEAD_SIZE);
          rpc_send(pipe, d->data(), d->head.data_len);
        }
        // Both copies must not have the same role. If the joiner becomes major, an entry that was
        // major here turns mirror and will wait for the joiner's copy-commit.
        if (e->is_major == joiner_major) e->is_major = !joiner_major;
      }
  rpc_send_val<uint32_t>(pipe, 0);
  rpc_flush(pipe);
}

void recv_hash_modis(RpcPipe *pipe, int parti) {
  for (;;) {
    const uint32_t size = rpc_read_val<uint32_t>(pipe);
    if (size == 0) return;
    // The lower bound keeps the subtraction from wrapping, and the upper one keeps the length
    // within the int32_t it is cast to.
    if (size < (uint32_t)MODI_ALIGN_IMAGE || size - MODI_ALIGN_IMAGE > (uint32_t)INT32_MAX)
      zm_raise(ERROR, kBadAlignStream);
    const int32_t n = (int32_t)(size - MODI_ALIGN_IMAGE);
    uint8_t skip[16];
    rpc_read(pipe, skip, (int)sizeof skip);
    const int32_t sp = rpc_read_val<int32_t>(pipe), cmd = rpc_read_val<int32_t>(pipe);
    ModiHead h;
    rpc_read(pipe, &h, MODI_HEAD_SIZE);
    // The header carries its own data length. It is copied over the item's header below, so it has
    // to agree with the size the buffer was allocated for.
    if (h.data_len != n) zm_raise(ERROR, kBadAlignStream);
    ModiData *d = alloc_modi_data(nullptr, n);
    try {
      rpc_read(pipe, d->data(), n);
    } catch (ZMEx &) {
      free_modi_data(d);
      throw;
    }
    d->head = h;
    d->head.parti = (uint8_t)parti;  // the entry it joins is the stream's partition
    d->sp_no = sp;
    d->cmd_no = cmd;
    MutexLock g(srv->modi_hash_spin);
    // The stream carries no commit state, so an entry created here starts as uncommitted and takes
    // the partition's current role.
    reg_modi_item(d);
  }
}

void modi_wait_write_queue(int parti) {
  MLogParti &p = srv->partis[parti];
  for (;;) {
    {
      MutexLock g(p.wq_mu);
      if (p.wq.empty()) return;
    }
    usleep(1000);
  }
}

void modi_with_chains(int parti, bool major_after, const std::function<void(ModiLog *shared, ModiLog *list)> &fn) {
  MLogParti &p = srv->partis[parti];
  // The role changes under the same lock as `fn` runs, so a writer thread looking up or making a
  // listed chain does so either before both or after both.
  MutexLock g(p.chain_mu);
  fn(p.shared, p.chains);
  p.is_major.store(major_after, std::memory_order_relaxed);
}

int modi_pending_count() {
  if (!srv_ready()) return 0;
  MutexLock g(srv->modi_hash_spin);
  return srv->pending;
}

void modi_on_node_dead(uint16_t d) {
  // Done ahead of the service test, so that a node whose service is not running still resumes
  // sending and marks the dead node's slots.
  resume_modi_send(d);
  for (int i = 0; i < modi_node_num; ++i)
    if (modi_srv_tab[i].node == d) modi_srv_tab[i].alive.store(0, std::memory_order_relaxed);
  if (!srv_ready() || !srv->started.load(std::memory_order_acquire)) return;
  for (MLogParti &p : srv->partis)
    if (p.held.load() && p.peer == d) p.is_major.store(true, std::memory_order_relaxed);
  MutexLock g(srv->modi_hash_spin);
  for (ModiTrans *&head : srv->buckets) {
    for (ModiTrans *t = head, *tn; t; t = tn) {
      // Successors are read first at both levels, since settling an entry deletes it and an
      // emptied transaction is removed below.
      tn = t->next;
      for (ModiTransParti *e = t->parts, *en; e; e = en) {
        en = e->next;
        if (srv->partis[e->parti].peer == d) {
          if (!(e->state & 1)) {
            reg_sys_trace("XMODI", "mirror dead switch major (%d,%ld,%d) is major %d", e->node, (long)e->tid,
                          e->parti, e->is_major ? 1 : 0);
            // No copy-commit will come from the dead peer. As a major entry it is written as soon
            // as its commit arrives, and it leaves the copy-commit list so that it does not block
            // the entries behind it.
            e->is_major = true;
            std::deque<ModiTransParti *> &cc = srv->cc_lists[e->parti];
            for (auto it = cc.begin(); it != cc.end(); ++it)
              if (*it == e) {
                cc.erase(it);
                break;
              }
          } else {
            reg_sys_trace("XMODI", "mirror dead write modilog(%d,%ld,%d) is major %d", e->node, (long)e->tid,
                          e->parti, e->is_major ? 1 : 0);
            // The commit is already here and just the peer's copy-commit was outstanding, so the
            // entry is written now with the time that commit set.
            write_entry(e, t->commit_time);
          }
        } else if (t->node == d) {
          if (e->state == 2 && !e->is_major) {
            reg_sys_trace("XMODI", "no commit write copy while mirror commit (%d,%ld,%d) is major %d", d,
                          (long)e->tid, e->parti, 0);
            write_entry(e, t->commit_time);
          } else {
            reg_sys_trace("XMODI", "root node dead ignore (%d,%ld,%d) is major %d", e->node, (long)e->tid,
                          e->parti, e->is_major ? 1 : 0);
            drop_entry(e);
          }
        }
      }
      if (!t->parts) remove_trans(t);
    }
  }
}

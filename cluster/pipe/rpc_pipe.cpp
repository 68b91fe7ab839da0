// The table of pipe ends and their life: set-up, opening (rpc_begin),
// ending (rpc_stop, rpc_abort, rpc_stop_srv), node death and the killing
// of a waiting thread (see rpc_pipe.h).
#include <errno.h>

#include <cstring>
#include <vector>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/pipe/rpc_pipe_int.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/held_res.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd_wait.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"

Mutex rpc_op_spin[256];
int32_t rpc_spin_num = 1;
int32_t rpc_hash_size = 0;
RpcLink *rpc_hash_tab = nullptr;
std::atomic<uint64_t> sess_id_gen{0};

namespace {

BinMem rpc_mem;
bool rpc_made = false;   // boot thread (or a test) only

// One spare record per thread: taken by rpc_begin and task 7 first.
thread_local RpcPipe *rpc_spare = nullptr;

void rpc_cleanup(HeldRes *res) { rpc_abort((RpcPipe *)res); }

}  // namespace

MemCtx *rpc_mem_ctx() { return &rpc_mem; }

uint16_t rpc_my_node() { return (uint16_t)my_node_id; }

uint32_t rpc_bucket(uint16_t owner, uint64_t id) {
  uint64_t k = (uint64_t)(int64_t)(int32_t)((uint32_t)owner << 16) + id;
  return (uint32_t)(k % (uint64_t)rpc_hash_size);
}

void init_rpc_system(int buckets) {
  if (!rpc_made) {
    init_bin_mem(&rpc_mem, 2097152, true, nullptr);
    int n = cata_parti_num;
    rpc_spin_num = n < 1 ? 1 : n > 256 ? 256 : n;
    for (int i = 0; i < rpc_spin_num; ++i) rpc_op_spin[i].init();
    rpc_hash_size = buckets < 1 ? 1 : buckets;
    rpc_hash_tab = (RpcLink *)mc_alloc0(&rpc_mem, (uint32_t)((rpc_hash_size + 8) * sizeof(RpcLink)));
    for (int i = 0; i < rpc_hash_size; ++i) rpc_hash_tab[i].prev = rpc_hash_tab[i].next = &rpc_hash_tab[i];
    rpc_made = true;
  }
  sess_id_gen.store(0, std::memory_order_relaxed);
  set_msg_deliver_fn(MSG_RPC_OPEN, create_rpc_pipe);
  set_msg_deliver_fn(MSG_RPC_DATA, deliver_rpc_data);
  set_msg_on_fn(MSG_RPC_RPT, on_msg_rpc_receipt);
  set_msg_on_fn(MSG_RPC_ERR, on_msg_rpc_err);
  set_msg_req_handler(TASK_RPC, [](void *d) { rpc_req_handler((RpcPipe *)d); });
  set_msg_req_handler(TASK_RPC_MSG, [](void *d) { rpc_msg_handler((MsgBuff *)d); });
}

RpcPipe *rpc_new_pipe() {
  RpcPipe *p = rpc_spare;
  if (p) {
    rpc_spare = nullptr;
  } else {
    p = (RpcPipe *)mc_alloc(&rpc_mem, sizeof(RpcPipe));
  }
  memset((void *)p, 0, sizeof *p);
  return p;
}

void rpc_hash(RpcPipe *p) {
  uint32_t b = rpc_bucket(p->owner_node, p->pipe_id);
  p->stripe = b % (uint32_t)rpc_spin_num;
  RpcLink *head = &rpc_hash_tab[b];
  MutexLock g(rpc_stripe(p));
  p->hash.prev = head->prev;
  p->hash.next = head;
  head->prev->next = &p->hash;
  head->prev = &p->hash;
}

int rpc_pipe_num() {
  int n = 0;
  for (int32_t b = 0; b < rpc_hash_size; ++b) {
    RpcLink *head = &rpc_hash_tab[b];
    MutexLock g(rpc_op_spin[(uint32_t)b % (uint32_t)rpc_spin_num]);
    for (RpcLink *l = head->next; l != head; l = l->next) ++n;
  }
  return n;
}

RpcPipe *rpc_find(uint32_t bucket, uint16_t owner, uint64_t id) {
  RpcLink *head = &rpc_hash_tab[bucket];
  for (RpcLink *l = head->next; l != head; l = l->next) {
    RpcPipe *p = (RpcPipe *)((char *)l - offsetof(RpcPipe, hash));
    if (p->pipe_id == id && p->owner_node == owner) return p;
  }
  return nullptr;
}

void rpc_release(RpcPipe *p) {
  MsgBuff *queued;
  {
    MutexLock g(rpc_stripe(p));
    if (p->hash.next) {
      p->hash.prev->next = p->hash.next;
      p->hash.next->prev = p->hash.prev;
      p->hash.next = p->hash.prev = nullptr;
    }
    queued = p->recv_head;
    p->recv_head = p->recv_tail = nullptr;
  }
  // Unhashed: no receiver reaches the end any more.
  while (queued) {
    MsgBuff *n = queued->link;
    queued->link = nullptr;
    free_udp_buff(queued);
    queued = n;
  }
  if (p->recv_cur) free_udp_buff(p->recv_cur);
  if (p->send_buf) free_udp_buff(p->send_buf);
  p->recv_cur = p->send_buf = nullptr;
  if (!rpc_spare) {
    memset((void *)p, 0, sizeof *p);
    rpc_spare = p;
  } else {
    mc_free(&rpc_mem, p);
  }
}

RpcPipe *rpc_begin(uint16_t node, uint64_t code) {
  if (node == 0 || !clu_node(node) || clu_node(node)->state.load() != NODE_ALIVE) zm_raise2(ERROR, 1125);
  RpcPipe *p = rpc_new_pipe();
  p->peer_node = node;
  p->owner_node = rpc_my_node();
  p->window = (uint8_t)(RPC_WIN_FIRST | (rpc_wind_num & RPC_WIN_CREDITS));
  p->pipe_id = sess_id_gen.fetch_add(1, std::memory_order_relaxed) * 2 + 2;
  rpc_hash(p);
  p->clean.release = rpc_cleanup;
  if (Thd *thd = curr_thd) add_held_res(thd, &p->clean);
  uint16_t c = (uint16_t)code;
  rpc_send(p, &c, 2);
  return p;
}

void rpc_stop(RpcPipe *p) {
  rpc_flush(p);
  int32_t end_answer;
  rpc_read(p, &end_answer, 4);
  del_held_res(&p->clean);
  rpc_release(p);
}

void rpc_abort(RpcPipe *p) {
  // The release must happen even when telling the peer fails.
  struct Release {
    RpcPipe *p;
    ~Release() {
      del_held_res(&p->clean);
      rpc_release(p);
    }
  } rel{p};
  rpc_err(p, ERROR, ERR_ABORT);
}

void rpc_stop_srv(RpcPipe *p) { rpc_release(p); }

void rpc_fail_locked(RpcPipe *p, int level, int no, Thd **w1, Thd **w2) {
  rpc_stripe(p).assert_held();
  p->err_class = (uint8_t)((p->err_class & 3) | (level << 2));
  p->err_code = (int16_t)no;
  *w1 = p->writer;
  *w2 = p->reader;
  p->writer = p->reader = nullptr;
}

void rpc_wake(Thd *thd) {
  if (!thd) return;
  // A pipe wait never sets the lock-wait start, so there is none to clear
  // (the deadlock checker reads it under the lock table's mutexes).
  thd->wait_state.store(1);
  thd_wake(thd);
}

namespace {

// Dead or written off; a node not yet seen (a handshake still to come) is
// not, so an end serving a caller met before its handshake is kept.
bool rpc_peer_declared_dead(uint16_t node) {
  CluNode *n = clu_node(node);
  if (!n || n->id == 0) return true;
  uint8_t st = n->state.load();
  return st == NODE_DEAD || st == NODE_INVALID;
}

}  // namespace

int rpc_wait_peer(const RpcPipe *p, Thd *thd) {
  int32_t secs = nio_timeout.load(std::memory_order_relaxed);
  bool bounded = (p->pipe_id & 1) != 0 && p->peer_node != rpc_my_node() && secs > 0;
  struct timespec bound{};
  if (bounded) bound = thd_deadline_ms((int64_t)secs * 1000);
  // A peer declared dead ends the wait at once: its death's walk may wait
  // behind another node's recovery, or behind a lock this waiter holds.
  for (;;) {
    if (thd_wait_until(thd, thd_deadline_ms(RPC_DEAD_RECHECK_MS))) return 0;
    if (rpc_peer_declared_dead(p->peer_node)) break;
    if (bounded && thd_deadline_passed(bound)) {
      thd->wait_state.store(1);
      return 572;
    }
  }
  thd->wait_state.store(1);
  return 1125;
}

void rpc_fail_waited_locked(RpcPipe *p, int no, Thd **other) {
  Thd *w = nullptr, *r = nullptr;
  rpc_fail_locked(p, no == 572 ? NETER : ERROR, no, &w, &r);
  *other = w ? w : r;
}

void rpc_raise_failed(RpcPipe *p) {
  int level, no;
  {
    MutexLock g(rpc_stripe(p));
    level = p->err_class >> 2;
    no = p->err_code;
  }
  if (no != 0) zm_raise2(level, no);
}

namespace {

// Fails every hashed end `pick` selects, bucket by bucket under its
// mutex (the first one per bucket when `first_only`); the waiters taken
// off are woken after the bucket's mutex is released.
template <class Pick>
void rpc_fail_where(Pick pick, int level, int no, bool first_only) {
  std::vector<Thd *> wake;
  for (int b = 0; b < rpc_hash_size; ++b) {
    {
      MutexLock g(rpc_op_spin[(uint32_t)b % (uint32_t)rpc_spin_num]);
      RpcLink *head = &rpc_hash_tab[b];
      for (RpcLink *l = head->next; l != head; l = l->next) {
        RpcPipe *p = (RpcPipe *)((char *)l - offsetof(RpcPipe, hash));
        if (!pick(p)) continue;
        Thd *w, *r;
        rpc_fail_locked(p, level, no, &w, &r);
        if (w) wake.push_back(w);
        if (r) wake.push_back(r);
        if (first_only) break;
      }
    }
    for (Thd *t : wake) rpc_wake(t);
    wake.clear();
  }
}

}  // namespace

void rpc_on_node_dead(uint16_t node) {
  if (!rpc_hash_tab) return;
  rpc_fail_where([node](RpcPipe *p) { return p->peer_node == node; }, ERROR, 1125, false);
}

void abort_rpc_waiter(Thd *thd, uint64_t tid) {
  if (!rpc_hash_tab || !thd) return;
  auto pick = [thd, tid](RpcPipe *p) {
    if (p->writer != thd && p->reader != thd) return false;
    TransCtl *t = thd->sto ? thd->sto->curr_trans : nullptr;
    return t && t->tid == tid;
  };
  rpc_fail_where(pick, ABORT, ERR_ABORT, true);
}

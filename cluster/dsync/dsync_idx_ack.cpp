// Acknowledged posting of the index stores' changes (btlet kinds 19-25,
// page-store kinds 26-44). A row's heap copies acknowledge before its
// commit returns; its index entries travel on other lines and gates, so
// unless they are acknowledged too a read of an index copy right after
// the commit can miss committed rows that a full scan of the same copy
// finds.
//
// Two ways to wait, chosen by the sending thread:
// - inside its own root transaction: the targets become participants and
//   the acknowledgements are counted on the transaction (token the
//   transaction id), awaited at the end of the command and before commit
//   like the heap's;
// - otherwise the sending thread waits for one acknowledgement per target,
//   with a local token (top bit set, never a transaction id); a target
//   whose node leaves service is no longer waited for. A thread serving a
//   call from another node (a tablet call's request names no transaction)
//   waits just before its answer leaves (the call service's answer hook),
//   not in the sender, which runs under the store operation mutex: a copy
//   applying a change takes the same striped mutex on its node, so two
//   nodes waiting on each other's lines there would never wake. Other
//   threads (outside any transaction, or a pipe's bound to a proxy) wait
//   in the sender.
// A data-sync line thread never waits: it would hold its line while
// another node's line may wait on it.
#include <semaphore.h>

#include <atomic>
#include <map>
#include <vector>

#include "base/mutex.h"
#include "base/thd.h"
#include "cluster/call/rfc.h"
#include "cluster/dsync/dsync.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/task_pool.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "types/zm_var.h"

namespace {

constexpr uint64_t WAIT_TAG = 1ull << 63;
constexpr int WAIT_SLICE_MS = 100;

struct AckWait {
  uint64_t token = 0;
  sem_t sem;
  int n = 0;
  uint16_t nodes[66];
  int due[66];
};

Mutex wait_mu;
std::map<uint64_t, AckWait *> waits GUARDED_BY(wait_mu);
std::atomic<uint64_t> wait_seq{0};   // relaxed: only uniqueness matters

bool all_in(const AckWait &w) {
  for (int i = 0; i < w.n; ++i)
    if (w.due[i] > 0) return false;
  return true;
}

void add_due(AckWait &w, uint16_t node) {
  for (int i = 0; i < w.n; ++i)
    if (w.nodes[i] == node) {
      ++w.due[i];
      return;
    }
  w.nodes[w.n] = node;
  w.due[w.n++] = 1;
}

// A served call's waits, run by its answer hook.
thread_local std::vector<AckWait *> deferred;

// Registered before the first post, so an early answer finds it.
AckWait *post_waited(uint64_t token, const SyncTargets &tg, MsgSync *m) {
  AckWait *w = new AckWait;
  w->token = token;
  sem_init(&w->sem, 0, 0);
  for (int i = 0; i < tg.n; ++i) add_due(*w, tg.nodes[i]);
  for (int i = 0; i < 64; ++i)
    if (tg.s.dup_mask >> i & 1) add_due(*w, (uint16_t)(i + 1));
  {
    MutexLock g(wait_mu);
    waits[token] = w;
  }
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
  return w;
}

void wait_one(AckWait *w) {
  const uint64_t token = w->token;
  task_worker_blocking();
  for (;;) {
    {
      MutexLock g(wait_mu);
      for (int i = 0; i < w->n; ++i)
        if (w->due[i] > 0 && !clu_node_alive(w->nodes[i])) w->due[i] = 0;
      if (all_in(*w)) {
        waits.erase(token);
        break;
      }
    }
    thd_sem_wait_ms(&w->sem, WAIT_SLICE_MS);
  }
  sem_destroy(&w->sem);
  delete w;
}

TransCtl *own_root_trans(const Thd *thd) {
  if (!thd || thd->rcall || !thd->sto) return nullptr;
  TransCtl *t = thd->sto->curr_trans;
  if (!t || !t->tid || !t->active) return nullptr;
  return t->root_node == 0 || t->root_node == (uint16_t)my_node_id ? t : nullptr;
}

}  // namespace

MsgSync *sync_idx_begin(Store *sto, int kind, SyncTargets &tg) {
  Thd *thd = curr_thd;
  if (own_root_trans(thd)) {
    if (!sync_pick(sto, tg, true, 1)) return nullptr;
    return sync_new_msg(tg.s, kind, true, own_root_trans(thd)->tid);
  }
  get_store(sto->store_no, tg.s);
  tg.n = sync_receivers(tg.s, tg.nodes, tg.stores);
  for (int i = 0; i < 64; ++i)
    if ((tg.s.dup_mask >> i & 1) && !clu_node_alive(i + 1)) tg.s.dup_mask &= ~(1ull << i);
  if (tg.n == 0 && tg.s.dup_mask == 0) return nullptr;
  if (thd && thd->kind == THD_DATA_SYNC) return sync_new_msg(tg.s, kind, false, 0);
  uint64_t token = WAIT_TAG | (wait_seq.fetch_add(1, std::memory_order_relaxed) + 1);
  return sync_new_msg(tg.s, kind, true, token);
}

void sync_idx_post(const SyncTargets &tg, MsgSync *m) {
  const uint64_t token = msg_get<uint64_t>(m, SYNC_TOKEN_OFF);
  if (sync_ack_wanted(m) && (token & WAIT_TAG)) {
    AckWait *w = post_waited(token, tg, m);
    Thd *thd = curr_thd;
    if (thd && thd->rcall) deferred.push_back(w);
    else wait_one(w);
    return;
  }
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

bool sync_idx_ack_in(uint16_t node, uint64_t token) {
  if (!(token & WAIT_TAG)) return false;
  MutexLock g(wait_mu);
  auto it = waits.find(token);
  if (it == waits.end()) return true;
  AckWait &w = *it->second;
  for (int i = 0; i < w.n; ++i)
    if (w.nodes[i] == node && w.due[i] > 0) {
      --w.due[i];
      break;
    }
  if (all_in(w)) sem_post(&w.sem);
  return true;
}

void sync_idx_wait_own() {
  if (deferred.empty()) return;
  std::vector<AckWait *> open;
  open.swap(deferred);
  for (AckWait *w : open) wait_one(w);
}

bool sync_idx_kind(int kind) { return kind >= 19 && kind <= 44; }

// Distributed transactions at a node's death, and the global deadlock
// check's questions about the locks a transaction holds here.
#include <utility>
#include <vector>

#include "base/setup.h"
#include "base/thd.h"
#include "cluster/glock/gdl.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/rtrans/rtrans_int.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/log.h"
#include "runtime/thd_wait.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"

namespace {

// The dead node's unanswered stubs count as answered (lost, when this
// node is cut off: rtrans_if.h); the waiter to wake once the count is
// complete.
Thd *settle(TransStub *list, uint16_t dead, int32_t &sent, int32_t &done, Thd *&waiter) {
  // Nothing is outstanding here, so no stub is touched. Once a wait has completed, a second node
  // death cannot count it again.
  if (done >= sent) return nullptr;
  const int16_t as = cluster_fault_level.load() != 0 ? STUB_LOST : STUB_ANSWERED;
  for (TransStub *s = list; s; s = s->next)
    if (s->node == dead && s->stub_state == 1) {
      // Leaving state 1 keeps a stub from being counted twice. With sent 3, done 1 and one open
      // stub on the dead node, done becomes 2 and the waiter sleeps on for the third answer.
      s->stub_state = as;
      ++done;
    }
  if (done < sent || !waiter) return nullptr;
  Thd *w = waiter;
  // Taking the waiter out under the record's mutex means one path alone wakes it. The caller does
  // so after dropping its locks, as rt_wake requires.
  waiter = nullptr;
  return w;
}

}  // namespace

// Flags the transactions rooted here that had a participant on the dead node. trans_on_node_dead
// reads part_dead to pick the sync waits it must end.
void mark_dead_proxy(uint16_t dead) {
  MutexLock g(trans_act_lock);
  for (TransCtl *t = active_trans_list.first; t; t = t->act_link.next) {
    if (t->root_node != (uint16_t)my_node_id) continue;
    MutexLock o(trans_op_mutex(t));
    for (TransStub *s = t->participants; s; s = s->next)
      if (s->node == dead) {
        t->part_dead = 1;
        // Its proxy is gone, the changes only it held with it, even should
        // it come back before the commit.
        s->died = 1;
      }
  }
}

// Works in three passes: settle the open answers and collect what is affected under the locks,
// then end the broken sync waits, then deal with the proxies. Waking, the barrier and the aborts
// run without trans_act_lock, since an abort may wait for seconds.
void trans_on_node_dead(uint16_t dead) {
  std::vector<std::pair<uint16_t, uint64_t>> proxies;
  std::vector<uint64_t> sync_tids;
  std::vector<uint16_t> nodes;
  std::vector<Thd *> woken;
  {
    MutexLock g(trans_act_lock);
    for (TransCtl *t = active_trans_list.first; t; t = t->act_link.next) {
      if (t->root_node != (uint16_t)my_node_id) proxies.emplace_back(t->root_node, t->root_tid);
      MutexLock o(trans_op_mutex(t));
      if (Thd *w = settle(t->participants, dead, t->rt_sent, t->rt_done, t->rt_waiter)) woken.push_back(w);
      // Read before settle, which may raise modi_done to modi_sent. A transaction whose modi
      // answers were still open is left out of the sync handling below.
      bool modi_open = t->modi_done < t->modi_sent;
      if (Thd *w = settle(t->modi_stubs, dead, t->modi_sent, t->modi_done, t->modi_waiter)) woken.push_back(w);
      if (modi_open || !t->part_dead || !t->sync_waiter || t->sync_done >= t->sync_want) continue;
      sync_tids.push_back(t->tid);
      for (TransStub *s = t->participants; s; s = s->next) {
        if (s->node == 0 || !clu_node_alive(s->node)) continue;
        bool seen = false;
        for (uint16_t n : nodes) seen = seen || n == s->node;
        if (!seen) nodes.push_back(s->node);
      }
    }
  }
  for (Thd *w : woken) rt_wake(w);
  if (!nodes.empty()) {
    // The barrier covers each live participant once and must finish before any sync waiter is
    // released with its error.
    rmc_sync_barrier_nodes(nodes.data(), (int)nodes.size());
    woken.clear();
    {
      MutexLock g(trans_act_lock);
      // The locks were dropped for the barrier, so records are found again by tid instead of by a
      // kept pointer, and the wait is tested again because it may have completed meanwhile.
      for (TransCtl *t = active_trans_list.first; t; t = t->act_link.next) {
        bool listed = false;
        for (uint64_t id : sync_tids) listed = listed || id == t->tid;
        if (!listed) continue;
        MutexLock o(trans_op_mutex(t));
        if (!t->sync_waiter || t->sync_done >= t->sync_want) continue;
        // Filling the count ends the wait, and wait_err makes it end as a failure.
        t->sync_done = t->sync_want;
        t->wait_err = 1125;
        woken.push_back(t->sync_waiter);
        t->sync_waiter = nullptr;
      }
    }
    for (Thd *w : woken) rt_wake(w);
  }
  for (auto &[root, tid] : proxies) {
    // Proxies of every foreign root are visited, not only those of the dead node. A live root is
    // sent RT_ALIVE; root 0 or any root no longer alive leads to the abort.
    if (root != 0 && root != dead && clu_node_alive(root)) {
      send_rtrans_ctl(root, tid, RT_ALIVE, 0);
      continue;
    }
    // A proxy that answered its prepare waits for its root's recovery.
    if (abort_proxy_unless_prepared(root, tid) < 0) {
      note_root_lost(root, tid);
      reg_sys_trace("TRANS", "root node %d dead: prepared trans %ld stays in doubt", (int)root, (long)tid);
    }
  }
}

// Runs at the root: it reports its own locks, then passes the question to the other participants,
// where report_xtrans_res answers. The sender is left out of the forwarding.
void report_mtrans_res(uint16_t wait_node, int32_t thd, uint16_t seq, uint16_t sender, uint64_t tid) {
  TransCtl *t = get_trans_ctl(tid);
  if (!t || t->root_node != (uint16_t)my_node_id) return;
  std::vector<uint64_t> ids;
  std::vector<uint16_t> parts;
  collect_trans_lock_ids(t, ids);
  {
    // Nodes are copied under the mutex so that sending happens without it.
    MutexLock g(trans_op_mutex(t));
    for (TransStub *s = t->participants; s; s = s->next)
      if (s->node != sender && s->node != (uint16_t)my_node_id && s->node != 0) parts.push_back(s->node);
  }
  if (ids.size() > 100)
    reg_sys_trace("GDL_CHK_MTRANS", "thd_nid %d,thd_id %d,root_trans %d,resrc_cnt %d", (int)wait_node, (int)thd,
                  (int)tid, (int)ids.size());
  if (!ids.empty()) report_own_resrc(wait_node, thd, seq, (uint16_t)my_node_id, ids);
  for (uint16_t n : parts) send_rtrans_ctl(n, tid, RT_XTRANS_RES, wait_node, thd, seq);
}

void report_xtrans_res(uint16_t wait_node, int32_t thd, uint16_t seq, uint16_t sender, uint64_t tid) {
  std::vector<uint64_t> ids;
  uint64_t mine = 0;
  if (!proxy_tab_ready()) return;
  {
    // The stripe stays held while the ids are collected, because a commit unlinks the proxy under
    // it before resetting the record. The sender is the root here, so it forms the lookup key.
    MutexLock g(proxy_stripe(sender, tid));
    TransCtl *p = proxy_lookup_locked(sender, tid);
    if (!p) return;
    mine = p->tid;
    collect_trans_lock_ids(p, ids);
  }
  if (ids.size() > 100)
    reg_sys_trace("GDL_CHK_XTRANS", "thd_nid %d,thd_id %d,root_trans %d,my_trans %d,resrc_cnt %d", (int)wait_node,
                  (int)thd, (int)tid, (int)mine, (int)ids.size());
  if (!ids.empty()) report_own_resrc(wait_node, thd, seq, (uint16_t)my_node_id, ids);
}

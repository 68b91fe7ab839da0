// The periodic cleaner of transactions left behind (rtrans.h
// clear_corpse_trans): very old ones killed where they are rooted, waits
// on dead participants released, orphan proxies checked or aborted.
#include <cstdint>
#include <ctime>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "cluster/rtrans/rtrans.h"
#include "cluster/rtrans/rtrans_int.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/file/ctl_file.h"
#include "storage/svc_if.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_kill.h"

namespace {

constexpr uint64_t kOldIds = 0x500000, kVeryOldIds = 0x8000000;
constexpr int64_t kOldSecs = 30;
constexpr int64_t kTraceClean = 0x40;
constexpr int16_t kParticipantLost = 1125;

// The oldest active id the previous run saw: the cleaner acts only when it
// stayed the same for a whole interval. Only the scheduler's runs use it.
std::atomic<uint64_t> min_tid0{0};

bool lost(uint16_t node) { return node == 0 || !clu_node_alive(node); }

struct Corpse {
  uint64_t tid;
  uint16_t root_node;
  uint64_t root_tid;
};

uint64_t oldest_now(uint64_t next) {
  uint64_t m = min_act_trans_id.load(std::memory_order_acquire);
  return m ? m : next;
}

// A root transaction's waits on participants that are gone: their answers
// count as given, a replica-sync wait ends with 1125. The woken thread, or
// null.
Thd *release_dead_waits(TransCtl *t) REQUIRES(trans_op_mutex(t)) {
  if (t->rt_waiter && t->rt_done < t->rt_sent) {
    const int16_t as = cluster_fault_level.load() != 0 ? STUB_LOST : STUB_ANSWERED;
    for (TransStub *s = t->participants; s; s = s->next)
      if (lost(s->node) && s->stub_state == 1) {
        s->stub_state = as;
        ++t->rt_done;
      }
    if (t->rt_done < t->rt_sent || !t->rt_waiter) return nullptr;
    Thd *w = t->rt_waiter;
    t->rt_waiter = nullptr;
    return w;
  }
  if (!t->sync_waiter || t->sync_done >= t->sync_want) return nullptr;
  for (TransStub *s = t->participants; s; s = s->next) {
    if (!lost(s->node)) continue;
    t->sync_done = t->sync_want;
    t->wait_err = kParticipantLost;
    Thd *w = t->sync_waiter;
    t->sync_waiter = nullptr;
    if (g_trace_print.load(std::memory_order_relaxed) & kTraceClean)
      reg_sys_trace("TRANS", "check_deaded_proxy Cancel sync wait(trans_id=%ld,sub_nid=%d)", (long)t->tid,
                    (int)s->node);
    return w;
  }
  return nullptr;
}

void kill_where_rooted(const Corpse &c) {
  if (c.root_node == (uint16_t)my_node_id)
    kill_root_trans(c.root_tid);
  else if (!lost(c.root_node))
    rfc_kill_root_trans(c.root_node, c.root_tid);
  else
    (void)abort_proxy_unless_prepared(c.root_node, c.root_tid);
}

// A proxy in doubt since its root died, the root back: its answer from the
// table its recovery keeps decides (-1: the root died again unanswered).
void settle_from_root(const Corpse &c) {
  int r = rfc_chk_mtrans_commit(c.root_node, c.root_tid);
  if (r >= 0) settle_in_doubt_proxy(c.root_node, c.root_tid, r == 1);
}

void clear_one(uint64_t tid, uint64_t next) {
  Corpse c{tid, 0, 0};
  bool found = false, very_old = next - tid > kVeryOldIds;
  Thd *woken = nullptr;
  {
    MutexLock g(trans_hash_lock[(tid % trans_hash_size) % trans_para_num]);
    for (TransCtl *t = trans_hash_tab[tid % trans_hash_size].first; t; t = t->hash_link.next) {
      if (t->tid != tid || !t->active) continue;
      found = true;
      c.root_node = t->root_node;
      c.root_tid = t->root_tid;
      if (!very_old && t->root_node == (uint16_t)my_node_id) {
        MutexLock o(trans_op_mutex(t));
        woken = release_dead_waits(t);
      }
      break;
    }
  }
  if (!found) return;
  try {
    if (very_old) {
      kill_where_rooted(c);
    } else if (woken) {
      rt_wake(woken);
    } else if (c.root_node != (uint16_t)my_node_id && c.root_node != 0) {
      if (!lost(c.root_node)) {
        if (root_was_lost(c.root_node, c.root_tid))
          settle_from_root(c);
        else
          send_rtrans_ctl(c.root_node, c.root_tid, RT_ALIVE, 0);
      } else {
        int r = abort_proxy_unless_prepared(c.root_node, c.root_tid);
        // A prepared one stays in doubt for its root's recovery.
        if (r < 0) note_root_lost(c.root_node, c.root_tid);
        if (r > 0 && (g_trace_print.load(std::memory_order_relaxed) & kTraceClean))
          reg_sys_trace("TRANS", "Clear orphan xtrans(rnid=%d rtid=%ld)", (int)c.root_node, (long)c.root_tid);
      }
    }
  } catch (ZMEx &) {
    clear_error();
    reg_sys_trace("ClrCorpseErr", "clear corpse trans(rnid:%d,rtrans_id:%ld) excepted", (int)c.root_node,
                  (long)c.root_tid);
  }
}

}  // namespace

void clear_corpse_trans(void *) {
  uint64_t next;
  std::vector<uint64_t> ids;
  {
    MutexLock g(trans_act_lock);
    next = (uint64_t)g_ctl_var.trans_id;
  }
  const int64_t now = sys_time.load(std::memory_order_relaxed);
  uint64_t oldest = oldest_now(next);
  if (oldest != min_tid0.load(std::memory_order_relaxed)) {
    min_tid0.store(oldest, std::memory_order_relaxed);
    return;
  }
  {
    MutexLock g(trans_act_lock);
    for (TransCtl *t = active_trans_list.first; t; t = t->act_link.next) {
      bool old_id = next > t->tid && next - t->tid > kOldIds;
      bool old_time = now - t->start_time > kOldSecs || t->start_time > now;
      if (!old_id && !old_time) break;
      ids.push_back(t->tid);
    }
  }
  for (uint64_t id : ids) clear_one(id, next);
  min_tid0.store(oldest_now(next), std::memory_order_relaxed);
}

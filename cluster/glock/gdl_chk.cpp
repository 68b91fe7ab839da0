// The acting master's side of deadlock detection: the records built from
// the reports of kinds 35-37, the wait-for graph, pruning and victims
// (see gdl.h, gdl_int.h).
//
// A victim must lie on a cycle of the graph. Pruning removes the threads
// nobody waits for; a thread that some cycle waits for but that is not on
// it survives pruning, and killing it would end a transaction without
// breaking the cycle, so candidates are tested for a path back to
// themselves before the oldest report is chosen.
//
// A killed wait is remembered by its thread's wait number: reports of it
// that are still on their way (sent before the kill arrived, served after
// the node's withdrawal) are ignored. Re-created, the victim would stand
// for a wait it no longer has while its rollback still holds its locks,
// and the survivor of the broken cycle would be killed too.
//
// Records no report has touched for longer than a waiter goes between two
// reports are dropped before a check. A withdrawal (a lock message) is
// served before reports still queued, so a report sent just before its
// thread was granted or killed can outlive the withdrawal; so can the
// records of threads on a node that died. Left alone, such a record would
// stand for a wait that no longer exists.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "cluster/glock/gdl.h"
#include "cluster/glock/gdl_int.h"
#include "cluster/msg/msg_buff.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "storage/txn/lock.h"

Mutex chk_tab_lock;

namespace {

MemCtx *dlock_chk_mem;
ResWaiter waiter_queue GUARDED_BY(chk_tab_lock);   // circular head
ResItem **chk_table GUARDED_BY(chk_tab_lock);
uint32_t chk_tab_size;
int32_t item_num GUARDED_BY(chk_tab_lock);
int32_t waiter_num GUARDED_BY(chk_tab_lock);
uint32_t visit_gen GUARDED_BY(chk_tab_lock);

// Killed waits by (node << 32 | thread): the wait number and when.
struct KilledWait {
  uint16_t seq;
  int64_t at;
};
// Never destroyed: exit() runs static destructors while the check thread,
// which ends at shutdown without being joined, may still be in a pass.
std::unordered_map<uint64_t, KilledWait> &killed_waits GUARDED_BY(chk_tab_lock) =
    *new std::unordered_map<uint64_t, KilledWait>();

uint64_t thd_key(uint16_t node, int32_t thd_id) { return (uint64_t)node << 32 | (uint32_t)thd_id; }

// Seconds a killed wait is remembered: well past the time its last
// report can take to arrive.
int64_t killed_keep(int64_t stale_after) { return 4 * stale_after + 10; }

uint32_t chk_bucket(uint16_t node, uint64_t id) {
  uint64_t h = ((id & 0xFFFFFFFFull) ^ (id >> 32)) * ((uint64_t)node + 1);
  return (uint32_t)(h % chk_tab_size);
}

uint16_t res_node_of(uint64_t id, uint32_t node) {
  return (id & LOCK_GLOBAL_BIT) ? 0 : (uint16_t)node;
}

ResWaiter *find_waiter(uint16_t node, int32_t thd_id) REQUIRES(chk_tab_lock) {
  for (ResWaiter *w = waiter_queue.next; w != &waiter_queue; w = w->next)
    if (w->node_id == node && w->thd_id == thd_id) return w;
  return nullptr;
}

ResWaiter *add_waiter(uint16_t node, int32_t thd_id) REQUIRES(chk_tab_lock) {
  ResWaiter *w = (ResWaiter *)mc_alloc0(dlock_chk_mem, sizeof(ResWaiter));
  w->node_id = node;
  w->thd_id = thd_id;
  w->prev = waiter_queue.prev;
  w->next = &waiter_queue;
  waiter_queue.prev->next = w;
  waiter_queue.prev = w;
  ++waiter_num;
  return w;
}

ResItem *find_item(uint16_t node, uint64_t id) REQUIRES(chk_tab_lock) {
  for (ResItem *it = chk_table[chk_bucket(node, id)]; it; it = it->next)
    if (it->res_node == node && it->res_id == id) return it;
  return nullptr;
}

ResItem *waited_item(const ResWaiter *w) REQUIRES(chk_tab_lock) {
  return w->res_id ? find_item(w->res_node, w->res_id) : nullptr;
}

void gdl_remove_owners(ResWaiter *w) REQUIRES(chk_tab_lock) {
  for (uint32_t b = 0; b < chk_tab_size; ++b) {
    ResItem **pi = &chk_table[b];
    while (ResItem *it = *pi) {
      for (ResOwner **po = &it->owners; *po; po = &(*po)->next) {
        if ((*po)->waiter == w) {
          ResOwner *o = *po;
          *po = o->next;
          mc_free(dlock_chk_mem, o);
          break;
        }
      }
      if (!it->owners) {
        *pi = it->next;
        mc_free(dlock_chk_mem, it);
        --item_num;
      } else {
        pi = &it->next;
      }
    }
  }
}

void drop_waiter(ResWaiter *w) REQUIRES(chk_tab_lock) {
  gdl_remove_owners(w);
  w->prev->next = w->next;
  w->next->prev = w->prev;
  mc_free(dlock_chk_mem, w);
  --waiter_num;
}

// Takes w off the graph and lowers the counts of those it waited for;
// owners left with nobody waiting for them follow (iteratively).
void clear_depend_num(ResWaiter *w) REQUIRES(chk_tab_lock) {
  std::vector<ResWaiter *> todo{w};
  while (!todo.empty()) {
    ResWaiter *x = todo.back();
    todo.pop_back();
    x->waiting = 0;
    ResItem *it = waited_item(x);
    if (!it) continue;
    for (ResOwner *o = it->owners; o; o = o->next) {
      ResWaiter *ow = o->waiter;
      if (ow == x || ow->depended <= 0) continue;
      if (--ow->depended == 0 && ow->waiting) todo.push_back(ow);
    }
  }
}

// Is there a path from w's waited-for owners back to w through threads
// still in the graph.
bool on_cycle(ResWaiter *w) REQUIRES(chk_tab_lock) {
  uint32_t gen = ++visit_gen;
  std::vector<ResWaiter *> todo{w};
  while (!todo.empty()) {
    ResWaiter *x = todo.back();
    todo.pop_back();
    ResItem *it = waited_item(x);
    if (!it) continue;
    for (ResOwner *o = it->owners; o; o = o->next) {
      ResWaiter *ow = o->waiter;
      if (ow == x || !ow->waiting) continue;
      if (ow == w) return true;
      if (ow->mark == gen) continue;
      ow->mark = gen;
      todo.push_back(ow);
    }
  }
  return false;
}

// The record of a report of wait `seq`, made or started afresh for a new
// wait; null for a wait already killed.
ResWaiter *reported_waiter(uint16_t node, int32_t thd_id, uint16_t seq) REQUIRES(chk_tab_lock) {
  auto k = killed_waits.find(thd_key(node, thd_id));
  if (k != killed_waits.end() && k->second.seq == seq) return nullptr;
  ResWaiter *w = find_waiter(node, thd_id);
  if (!w) {
    w = add_waiter(node, thd_id);
  } else if (w->seq != seq) {
    // Left from an earlier wait whose withdrawal went astray.
    gdl_remove_owners(w);
    w->res_node = 0;
    w->res_id = 0;
    w->report_time = 0;
  }
  w->seq = seq;
  return w;
}

void kill_dead_waiter(ResWaiter *w, int64_t now) REQUIRES(chk_tab_lock) {
  MsgBuff *b = alloc_udp_sbuff(-1);
  gdl_head_init(b, MSG_GDL_KILL, w->node_id, GDL_KILL_LEN);
  msg_set<int32_t>(b, GDL_THD, w->thd_id);
  msg_set<uint16_t>(b, GDL_KILL_SEQ, w->seq);
  uint16_t node = w->node_id;
  killed_waits[thd_key(node, w->thd_id)] = KilledWait{w->seq, now};
  drop_waiter(w);
  gdl_post(node, b);
}

}  // namespace

void init_gdl_table(uint32_t size) NO_THREAD_SAFETY_ANALYSIS {
  if (size < 1) size = 1;
  chk_tab_lock.init();
  dlock_chk_mem = create_bin_mem(g_mem, 65536, false);
  chk_table = (ResItem **)mc_alloc0(dlock_chk_mem, (uint32_t)(sizeof(ResItem *) * size));
  chk_tab_size = size;
  waiter_queue.prev = waiter_queue.next = &waiter_queue;
  item_num = waiter_num = 0;
  visit_gen = 0;
  killed_waits.clear();
}

void on_msg_own_res(MsgBuff *b) {
  uint32_t len = b->head.len;
  if (len < GDL_OWN_IDS) return;
  int32_t pos = msg_get<int32_t>(b, GDL_OWN_POS);
  if (pos < 0 || (uint64_t)GDL_OWN_IDS + (uint32_t)pos > len) return;
  int32_t n = msg_get<int32_t>(b, GDL_OWN_COUNT + (uint32_t)pos);
  uint32_t at = GDL_OWN_IDS + (uint32_t)pos;
  if (n <= 0 || (uint64_t)at + (uint64_t)n * 8 > len) return;
  uint16_t node = msg_get<uint16_t>(b, GDL_OWN_NODE);
  uint16_t seq = msg_get<uint16_t>(b, GDL_OWN_SEQ);
  int32_t thd_id = msg_get<int32_t>(b, GDL_OWN_THD);
  uint32_t lock_node = msg_get<uint32_t>(b, GDL_OWN_RES_NODE);
  int64_t now = sys_time.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < n; ++i, at += 8) {
    uint64_t id = msg_get<uint64_t>(b, at);
    uint16_t rn = res_node_of(id, lock_node);
    MutexLock g(chk_tab_lock);
    ResWaiter *w = reported_waiter(node, thd_id, seq);
    if (!w) return;
    w->touch_time = now;
    ResItem *it = find_item(rn, id);
    if (!it) {
      it = (ResItem *)mc_alloc0(dlock_chk_mem, sizeof(ResItem));
      it->res_node = rn;
      it->res_id = id;
      uint32_t bk = chk_bucket(rn, id);
      it->next = chk_table[bk];
      chk_table[bk] = it;
      ++item_num;
    }
    bool there = false;
    for (ResOwner *o = it->owners; o && !there; o = o->next) there = o->waiter == w;
    if (there) continue;
    ResOwner *o = (ResOwner *)mc_alloc(dlock_chk_mem, sizeof(ResOwner));
    o->waiter = w;
    o->next = it->owners;
    it->owners = o;
  }
}

void on_msg_wait_res(MsgBuff *b) {
  if (b->head.len < GDL_WAIT_LEN) return;
  uint16_t node = msg_get<uint16_t>(b, GDL_WAIT_NODE);
  int32_t thd_id = msg_get<int32_t>(b, GDL_WAIT_THD);
  uint64_t id = msg_get<uint64_t>(b, GDL_WAIT_ID);
  uint16_t seq = msg_get<uint16_t>(b, GDL_WAIT_SEQ);
  uint16_t rn = res_node_of(id, msg_get<uint16_t>(b, GDL_WAIT_RES_NODE));
  int64_t now = sys_time.load(std::memory_order_relaxed);
  MutexLock g(chk_tab_lock);
  ResWaiter *w = reported_waiter(node, thd_id, seq);
  if (!w) return;
  // A repeated report of the same wait keeps the time of the first: a
  // waiter reported again on every pass would otherwise carry the time of
  // the pass whenever this thread handled its report before the check ran,
  // and never count as reported earlier than now.
  if (w->report_time == 0 || w->res_node != rn || w->res_id != id) w->report_time = now;
  w->res_node = rn;
  w->res_id = id;
  w->touch_time = now;
}

void on_msg_cancel_gdl(MsgBuff *b) {
  if (b->head.len < GDL_THD_LEN) return;
  int32_t thd_id = msg_get<int32_t>(b, GDL_THD);
  MutexLock g(chk_tab_lock);
  if (ResWaiter *w = find_waiter(b->head.src, thd_id)) drop_waiter(w);
}

void global_dead_lock_check(int64_t now) {
  int d = dlock_check_delay.load(std::memory_order_relaxed);
  if (d < 1) d = 1;
  // A waiter is reported again on every pass once it has waited d/200 s.
  const int64_t stale_after = d / 200 + 2 * (d / 1000) + 2;
  MutexLock g(chk_tab_lock);
  ResWaiter *const end = &waiter_queue;
  for (ResWaiter *w = end->next; w != end;) {
    ResWaiter *next = w->next;
    if (now - w->touch_time > stale_after) drop_waiter(w);
    w = next;
  }
  for (auto k = killed_waits.begin(); k != killed_waits.end();) {
    if (now - k->second.at > killed_keep(stale_after))
      k = killed_waits.erase(k);
    else
      ++k;
  }
  for (ResWaiter *w = end->next; w != end; w = w->next) w->waiting = w->depended = 0;
  for (ResWaiter *w = end->next; w != end; w = w->next) {
    ResItem *it = waited_item(w);
    if (!it) continue;
    w->waiting = 1;
    // A thread holding what it waits for does not wait for itself.
    for (ResOwner *o = it->owners; o; o = o->next)
      if (o->waiter != w) ++o->waiter->depended;
  }
  for (ResWaiter *w = end->next; w != end; w = w->next)
    if (w->waiting && w->depended == 0) clear_depend_num(w);
  for (;;) {
    ResWaiter *victim = nullptr;
    for (ResWaiter *w = end->next; w != end; w = w->next) {
      if (!w->waiting || w->depended == 0 || w->report_time >= now) continue;
      if (victim && w->report_time >= victim->report_time) continue;
      if (on_cycle(w)) victim = w;
    }
    if (!victim) return;
    reg_sys_event("DEAD_LOCK", "SYSTEM", "", "gdl_jury: node_id=%d,thd_id=%d,wait_res=(%d,%d,%ld),depended=%d",
                  (int)victim->node_id, (int)victim->thd_id, (int)victim->res_node, (int)(victim->res_id >> 60),
                  (long)(victim->res_id & 0x0FFFFFFFFFFFFFFFull), (int)victim->depended);
    victim->depended = 0;
    clear_depend_num(victim);
    kill_dead_waiter(victim, now);
  }
}

int32_t gdl_waiter_count() {
  MutexLock g(chk_tab_lock);
  return waiter_num;
}

int32_t gdl_item_count() {
  MutexLock g(chk_tab_lock);
  return item_num;
}

int32_t gdl_killed_count() {
  MutexLock g(chk_tab_lock);
  return (int32_t)killed_waits.size();
}

void gdl_clear_table() {
  MutexLock g(chk_tab_lock);
  while (waiter_queue.next != &waiter_queue) drop_waiter(waiter_queue.next);
  killed_waits.clear();
}

// Lookups on the transaction registries: by id, the root of a local
// transaction, the oldest check id, clock and redo position, and the
// prepare mark of a proxy. See trans.h.
#include <unistd.h>

#include "runtime/sys_state.h"
#include "base/thd.h"
#include "storage/log/xlog.h"
#include "storage/txn/trans.h"

namespace {

Mutex &bucket_lock(uint32_t b) { return trans_hash_lock[b % trans_para_num]; }

}  // namespace

TransCtl *get_trans_ctl(uint64_t tid) {
  uint32_t b = (uint32_t)(tid % trans_hash_size);
  MutexLock g(bucket_lock(b));
  TransCtl *t = trans_hash_tab[b].first;
  while (t && t->tid != tid) t = t->hash_link.next;
  return t;
}

bool get_trans_check_tid(uint64_t tid, uint64_t &check) {
  uint32_t b = (uint32_t)(tid % trans_hash_size);
  MutexLock g(bucket_lock(b));
  for (TransCtl *t = trans_hash_tab[b].first; t; t = t->hash_link.next)
    if (t->tid == tid) {
      check = t->check_tid;
      return true;
    }
  return false;
}

int get_org_trans_info(uint64_t &tid, int &sp_level, unsigned &cmd_no, int &iso_level) {
  uint32_t b = (uint32_t)(tid % trans_hash_size);
  MutexLock g(bucket_lock(b));
  TransCtl *t = trans_hash_tab[b].first;
  while (t && t->tid != tid) t = t->hash_link.next;
  int node = 0;
  if (t) {
    sp_level = t->sp_level;
    cmd_no = (unsigned)t->cmd_no;
    iso_level = t->iso_level;
    if (t->root_node != (uint16_t)my_node_id) tid = t->root_tid;
    node = t->root_node;
  }
  return node;
}

uint64_t get_min_check_tid() {
  MutexLock g(trans_act_lock);
  return active_trans_list.first ? active_trans_list.first->check_tid
                                 : global_clock_check_tid.load(std::memory_order_relaxed);
}

uint64_t get_min_main_trans_clock() {
  uint64_t clock = 0;
  for (int i = 0;; ++i) {
    bool any;
    {
      MutexLock g(trans_act_lock);
      TransCtl *t = main_trans_list.first;
      any = t != nullptr;
      clock = any ? t->begin_clock.load(std::memory_order_acquire) : 0;
    }
    // The oldest may not have its clock yet: look again a few times.
    if (!any || clock != 0 || i == 20) break;
    usleep(10 * 1000);
  }
  return clock;
}

long get_trans_min_xpos(long &start_time) {
  long pos = -1;
  MutexLock g(trans_act_lock);
  // A transaction that has not written yet holds no redo back; one that
  // started reading and wrote later may hold less than a younger writer.
  for (TransCtl *t = active_trans_list.first; t; t = t->act_link.next) {
    if (t->no_write) continue;
    const long first = (long)t->first_xpos.load(std::memory_order_relaxed);
    if (pos < 0 || first < pos) {
      pos = first;
      start_time = (long)t->start_time;
    }
  }
  return pos;
}

int prepare_proxy_trans(TransCtl *t) {
  if (!t->active) return 1;
  // A prepare answered is a promise to commit: the changes must survive a
  // crash of this node before the root may write its commit record.
  if (!t->no_write) flush_redo_log(0);
  t->state.store(2, std::memory_order_release);
  return 1;
}

// Lookups on the transaction registries: by id, the root of a local
// transaction, the oldest check id, clock and redo position, and the
// prepare mark of a proxy. See trans.h.
#include <unistd.h>

#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "storage/txn/trans.h"

namespace {

pthread_mutex_t *bucket_lock(uint32_t b) { return &trans_hash_lock[b % trans_para_num]; }

}  // namespace

TransCtl *get_trans_ctl(uint64_t tid) {
  uint32_t b = (uint32_t)(tid % trans_hash_size);
  pthread_mutex_lock(bucket_lock(b));
  TransCtl *t = trans_hash_tab[b].first;
  while (t && t->tid != tid) t = t->hash_link.next;
  pthread_mutex_unlock(bucket_lock(b));
  return t;
}

int get_org_trans_info(uint64_t &tid, int &sp_level, unsigned &cmd_no, int &iso_level) {
  uint32_t b = (uint32_t)(tid % trans_hash_size);
  pthread_mutex_lock(bucket_lock(b));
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
  pthread_mutex_unlock(bucket_lock(b));
  return node;
}

uint64_t get_min_check_tid() {
  pthread_mutex_lock(&trans_act_lock);
  uint64_t v = active_trans_list.first ? active_trans_list.first->check_tid : global_clock_check_tid;
  pthread_mutex_unlock(&trans_act_lock);
  return v;
}

uint64_t get_min_main_trans_clock() {
  uint64_t clock = 0;
  for (int i = 0;; ++i) {
    pthread_mutex_lock(&trans_act_lock);
    TransCtl *t = main_trans_list.first;
    bool any = t != nullptr;
    clock = any ? __atomic_load_n(&t->begin_clock, __ATOMIC_ACQUIRE) : 0;
    pthread_mutex_unlock(&trans_act_lock);
    // The oldest may not have its clock yet: look again a few times.
    if (!any || clock != 0 || i == 20) break;
    usleep(10 * 1000);
  }
  return clock;
}

long get_trans_min_xpos(long &start_time) {
  long pos = -1;
  pthread_mutex_lock(&trans_act_lock);
  // A transaction that has not written yet holds no redo back; one that
  // started reading and wrote later may hold less than a younger writer.
  for (TransCtl *t = active_trans_list.first; t; t = t->act_link.next) {
    if (t->no_write) continue;
    if (pos < 0 || (long)t->first_xpos < pos) {
      pos = (long)t->first_xpos;
      start_time = (long)t->start_time;
    }
  }
  pthread_mutex_unlock(&trans_act_lock);
  return pos;
}

int prepare_proxy_trans(TransCtl *t) {
  if (t->active) t->state = 2;
  return 1;
}

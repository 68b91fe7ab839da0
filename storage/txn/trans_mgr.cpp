// Registration of transactions: init_trans_mgr, init_trans,
// inactive_trans, reset_trans_ctl, clean_trans, the stub pool and
// enable_new_trans. See trans.h for the registries and their locks.
#include <cstring>

#include "base/err.h"
#include "base/pub_field.h"
#include "runtime/log.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "storage/file/ctl_file.h"
#include "storage/log/xlog.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "storage/txn/txlog.h"
#include "storage/undo/undo.h"

TransList trans_hash_tab[trans_hash_size];
Mutex trans_hash_lock[256];
uint32_t trans_para_num;
Mutex trans_act_lock;
Mutex trans_maint_lock;
Mutex stub_pool_spin;
TransList active_trans_list;
TransList main_trans_list;
std::atomic<uint8_t> act_trans_masks[ACT_TRANS_MASK_BYTES];
std::atomic<uint64_t> min_act_trans_id{0};
std::atomic<int32_t> act_trans_num{0};
std::atomic<uint8_t> enable_trans{1};
std::atomic<uint64_t> global_clock_check_tid{0};

namespace {

TransStub *free_stub_list GUARDED_BY(stub_pool_spin);

using LinkOf = TransLink TransCtl::*;

void list_append(TransList &l, TransCtl *t, LinkOf link) {
  (t->*link).next = nullptr;
  (t->*link).prev = l.last;
  if (l.last)
    (l.last->*link).next = t;
  else
    l.first = t;
  l.last = t;
}

bool list_linked(const TransList &l, const TransCtl *t, LinkOf link) {
  return (t->*link).prev || (t->*link).next || l.first == t;
}

void list_remove(TransList &l, TransCtl *t, LinkOf link) {
  if (!list_linked(l, t, link)) return;
  if ((t->*link).prev)
    ((t->*link).prev->*link).next = (t->*link).next;
  else
    l.first = (t->*link).next;
  if ((t->*link).next)
    ((t->*link).next->*link).prev = (t->*link).prev;
  else
    l.last = (t->*link).prev;
  (t->*link).prev = (t->*link).next = nullptr;
}

Mutex &bucket_lock(uint32_t b) { return trans_hash_lock[b % trans_para_num]; }

// Transaction ids reserved on disk ahead of those handed out, per save.
constexpr int64_t TRANS_ID_BATCH = 8192;

// Serialises the saves of threads that caught up with the reservation, so
// that one sync serves them all.
Mutex tid_save_lock;

// Makes the ids below `upto` durable in the control file before the one
// at upto - TRANS_ID_BATCH is handed out; a failed save raises.
void reserve_trans_ids_now(int64_t upto) {
  MutexLock g(tid_save_lock);
  if (ctl_saved_trans_id() > upto - TRANS_ID_BATCH) return;
  ctl_reserve_trans_ids(upto);
  try {
    save_ctl();
  } catch (ZMEx &) {
    // The writer's save of the same batch may have got through meanwhile.
    if (ctl_saved_trans_id() > upto - TRANS_ID_BATCH) return;
    throw;
  }
}

void set_bit(uint64_t id, bool on) REQUIRES(trans_act_lock) {
  std::atomic<uint8_t> &byte = act_trans_masks[(id >> 3) & 0xFFFFF];
  uint8_t bit = (uint8_t)(1u << (id & 7));
  if (on)
    byte.fetch_or(bit, std::memory_order_release);
  else
    byte.fetch_and((uint8_t)~bit, std::memory_order_release);
}

}  // namespace

void init_trans_mgr(int) {
  int parts = cata_parti_num;
  if (parts < 1) parts = 1;
  if (parts > 256) parts = 256;
  trans_para_num = (uint32_t)parts;
  trans_act_lock.init();
  stub_pool_spin.init();
  trans_maint_lock.init();
  for (uint32_t i = 0; i < trans_para_num; ++i) trans_hash_lock[i].init();
  // trans_op_lock belongs to the record pool, which made it with the
  // thread manager; records may already be bound.
  for (TransList &b : trans_hash_tab) b = {nullptr, nullptr};
  {
    MutexLock g(trans_act_lock);
    active_trans_list = main_trans_list = {nullptr, nullptr};
    for (std::atomic<uint8_t> &m : act_trans_masks) m.store(0, std::memory_order_relaxed);
    act_trans_num.store(0, std::memory_order_relaxed);
    min_act_trans_id.store(0, std::memory_order_relaxed);
  }
  MutexLock g(stub_pool_spin);
  free_stub_list = nullptr;
}

void init_global_clock_check_tid(uint64_t tid) { global_clock_check_tid.store(tid, std::memory_order_relaxed); }

void init_trans(TransCtl *t, bool read_only) {
  const bool root_here = t->root_node == (uint16_t)my_node_id;
  // What other threads read of the record through the registries (its
  // start time and write mark for the oldest redo position) is set before
  // the lock publishes it.
  t->start_time = sys_time;
  pub_store(t->last_cmd_time, t->start_time);
  t->no_write = t->cmd_read_only = t->stmt_read_only = read_only ? 1 : 0;
  uint64_t id, seen_min;
  bool want_more = false;
  for (;;) {
    MutexLock g(trans_act_lock);
    id = (uint64_t)g_ctl_var.trans_id;
    uint64_t first = id;
    seen_min = min_act_trans_id.load(std::memory_order_relaxed);
    // The bitmap has wrapped onto a transaction that is still active.
    if (seen_min != 0 && id > seen_min + 0x100000)
      while (trans_id_active(id)) ++id;
    // Only ids below the TRANS_ID on disk are handed out, so a restart
    // after a kill or a power cut never hands one out again. The file is
    // kept ahead in batches by the redo writer; a thread that catches up
    // with it saves in place, outside the lock.
    if (ctl_file_open()) {
      const int64_t saved = ctl_saved_trans_id();
      if ((int64_t)id >= saved) {
        g.unlock();
        reserve_trans_ids_now((int64_t)id + TRANS_ID_BATCH);
        continue;
      }
      want_more = (int64_t)id + TRANS_ID_BATCH / 2 >= saved && !ctl_trans_ids_unsaved();
    }
    g_ctl_var.trans_id = (int64_t)(id + 1);
    if (seen_min == 0) min_act_trans_id.store(id, std::memory_order_release);
    if (id != first)
      reg_sys_trace("TRANS", "the active trans bitmap is wrapped prev trans:%ld curr trans:%ld skip num:%ld",
                    (long)first, (long)id, (long)(id - first));
    set_bit(id, true);
    t->tid = id;
    list_append(active_trans_list, t, &TransCtl::act_link);
    act_trans_num.fetch_add(1, std::memory_order_relaxed);
    if (root_here) list_append(main_trans_list, t, &TransCtl::main_link);
    t->check_tid = global_clock_check_tid.load(std::memory_order_relaxed);
    // Under the lock that lists the record: the registries and the views
    // test `active` and read the root id there. The root id also comes
    // before the hash publishes the record: a kill by id finds it there by
    // tid and root_tid.
    if (root_here) t->root_tid = id;
    t->active = 1;
    break;
  }
  if (want_more) {
    // Half the batch is used: the writer saves the next one in the
    // background.
    ctl_reserve_trans_ids((int64_t)id + TRANS_ID_BATCH);
    xlog_wake_writer();
  }
  uint32_t b = (uint32_t)(id % trans_hash_size);
  {
    MutexLock g(bucket_lock(b));
    list_append(trans_hash_tab[b], t, &TransCtl::hash_link);
  }

  t->start_min_tid = seen_min ? seen_min : id;
  t->start_tid = id;
  t->last_undo_pos = -1;
  t->cmd_undo_pos = -1;
  t->sp_level = 0;
  t->sp_names = nullptr;
  t->sp_cap = 0;
  if (root_here) {
    uint64_t clock = 0;
    alloc_pesudo_clock(clock, true);
    t->begin_clock.store(clock, std::memory_order_release);
    t->cmd_clock = clock;
  }
  t->state.store(0, std::memory_order_release);
  if (!read_only) {
    lock(trans_own_lock_id(id), LOCK_X, -1);
    redo_reg_begin_trans(t);
  }
}

void inactive_trans(TransCtl *t) {
  reg_trans_commit(t->tid, t->commit_clock);
  uint32_t b = (uint32_t)(t->tid % trans_hash_size);
  {
    MutexLock g(bucket_lock(b));
    list_remove(trans_hash_tab[b], t, &TransCtl::hash_link);
  }

  {
    MutexLock g(trans_act_lock);
    if (!trans_id_active(t->tid))
      reg_sys_trace("TRANS", "the active trans bitmap error trans:%ld byte_no:%d bit_no:%d", (long)t->tid,
                    (int)((t->tid >> 3) & 0xFFFFF), (int)(t->tid & 7));
    set_bit(t->tid, false);
    if (list_linked(active_trans_list, t, &TransCtl::act_link)) {
      list_remove(active_trans_list, t, &TransCtl::act_link);
      act_trans_num.fetch_sub(1, std::memory_order_relaxed);
    }
    if (t->root_node == (uint16_t)my_node_id) list_remove(main_trans_list, t, &TransCtl::main_link);
    if (t->tid == min_act_trans_id.load(std::memory_order_relaxed))
      min_act_trans_id.store(active_trans_list.first ? active_trans_list.first->tid : (uint64_t)g_ctl_var.trans_id,
                             std::memory_order_release);
    t->active = 0;
  }
  // Readers see its rows from here on (out of the hash, clock registered).
  end_row_num_watch(t, true);
}

void reset_trans_ctl(TransCtl *t) {
  t->tid = 0;
  pub_store(t->cmd_no, 0);
  t->cmd_begun = 0;
  t->snap = CmdSnap{};
  t->snap_holds = 0;
  t->undo_num.store(0, std::memory_order_relaxed);
  t->sp_level = 0;
  t->read_only_level = 0;
  t->cmd_read_only = 0;
  t->stmt_read_only = 0;
  t->part_dead = 0;
  t->no_write = 1;
  t->first_xpos.store(0, std::memory_order_relaxed);
  t->row_deltas = nullptr;
  // A record reset without ending (its commit never finished): the counts
  // it applied are nobody's.
  if (t->applied_deltas) end_row_num_watch(t, false);
  // on_cmd_err too: its nodes live in `mem`, which is reset below.
  t->on_commit = t->on_abort = t->on_cmd_ok = t->on_cmd_err = t->on_cmd_end = t->on_cmd_idx_delay = nullptr;
  t->on_precommit = nullptr;
  t->on_committing = nullptr;
  t->on_committed = nullptr;
  t->on_settled = nullptr;
  TransStub *stubs;
  {
    MutexLock g(trans_op_mutex(t));
    stubs = t->participants;
    t->participants = nullptr;
    t->sp_names = nullptr;
    t->sp_cap = 0;
    t->own_ins = nullptr;  // in `mem`, as are these
    t->cmd_blks = nullptr;
    t->mem.reset(&t->mem);
    // The ended transaction's undo goes (its head no longer names it), so
    // that recovery never takes a committed transaction for an unfinished
    // one; the record keeps its head for the next transaction.
    if (!undo_log_empty(t->undo_log)) delay_drop_undo(t->undo_log);
  }
  // Stubs go back to the pool here, so none stays reachable from two lists.
  while (stubs) {
    TransStub *s = stubs;
    stubs = s->next;
    free_trans_stub(s);
  }
  t->rt_done = t->rt_sent = t->sync_want = t->sync_done = 0;
  t->modify_count = 0;
  t->wait_err = 0;
  t->skip_idx_delay = 0;
  t->idx_delay_done = 0;
  t->child.store(nullptr, std::memory_order_release);
  t->state.store(0, std::memory_order_release);
  t->begin_clock.store(0, std::memory_order_relaxed);
  t->commit_clock = t->cmd_clock = 0;
  t->check_tid = 0;
}

void clean_trans(TransCtl *t) {
  free_trans_locks(t);
  if (t->active) inactive_trans(t);
  reset_trans_ctl(t);
}

void enable_new_trans(bool on) { enable_trans.store(on ? 1 : 0, std::memory_order_relaxed); }

TransStub *alloc_trans_stub() {
  TransStub *s;
  {
    MutexLock g(stub_pool_spin);
    s = free_stub_list;
    if (s) free_stub_list = s->next;
  }
  if (!s) s = (TransStub *)mc_alloc(g_mem, sizeof(TransStub));
  memset((void *)s, 0, sizeof *s);
  return s;
}

void free_trans_stub(TransStub *s) {
  MutexLock g(stub_pool_spin);
  s->next = free_stub_list;
  free_stub_list = s;
}

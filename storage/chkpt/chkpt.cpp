// Checkpoints: the sample ring, the smooth, forced and full checkpoints
// and the wake-up of the checkpoint thread. See chkpt.h.
#include "storage/chkpt/chkpt.h"

#include <semaphore.h>

#include <algorithm>
#include <cstring>

#include "base/err.h"
#include "runtime/log.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "storage/block/buff_io.h"
#include "storage/block/buff_maint.h"
#include "storage/door_fn.h"
#include "storage/file/ctl_file.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"
#include "storage/txn/trans.h"
#include "storage/txn/txlog.h"

ChkptEntry chkpt_ctls[CHKPT_RING];
int32_t min_chk_no = 1, max_chk_no = 1;
Mutex chkpt_gath_lock = {PTHREAD_MUTEX_INITIALIZER};
Mutex chkpt_oper_lock = {PTHREAD_MUTEX_INITIALIZER};
sem_t chkpt_maint_sema;

namespace {

// Each swapped on its own (door_fn.h).
DoorFn<void (*)()> cluster_fn;
DoorFn<void (*)(uint64_t)> kill_old_fn;
DoorFn<void (*)(int32_t, bool)> free_dropped_fn;

ChkptEntry &entry(int32_t no) REQUIRES(chkpt_gath_lock) { return chkpt_ctls[no % CHKPT_RING]; }

// The newest sample number, which the stores stamp a drop with.
int32_t newest_chk_no() EXCLUDES(chkpt_gath_lock) {
  MutexLock lk(chkpt_gath_lock);
  return max_chk_no;
}

// Takes the oldest live entry into (clock, pos).
void consume(uint32_t &clock, uint64_t &pos) REQUIRES(chkpt_gath_lock) {
  ChkptEntry &e = entry(min_chk_no);
  if (clock_later(e.clock, clock)) clock = e.clock;
  if (e.pos > pos) pos = e.pos;
  memset(&e, 0, sizeof e);
  min_chk_no = min_chk_no + 1;
}

bool live() REQUIRES(chkpt_gath_lock) { return min_chk_no < max_chk_no; }

// The put position three samples (30 s) ahead.
uint64_t room_estimate(uint64_t put, int32_t need) REQUIRES(chkpt_gath_lock) {
  if (max_chk_no - min_chk_no >= need)
    return put + (entry(max_chk_no - 1).pos - entry(max_chk_no - 4).pos);
  return put + (uint64_t)x_file_size / 10;
}

void event(const char *name, uint64_t pos, uint32_t clock) EXCLUDES(chkpt_gath_lock) {
  int32_t lo, hi;
  {
    MutexLock lk(chkpt_gath_lock);
    lo = min_chk_no;
    hi = max_chk_no;
  }
  reg_sys_event(name, "SYSTEM", "", "Checkpoint(%ld),flush_clock(%u),min_chkpt_no:%d,max_chkpt_no:%d", (long)pos,
                clock, (int)lo, (int)hi);
}

void free_dropped() EXCLUDES(chkpt_gath_lock) {
  auto fn = free_dropped_fn.get();
  if (!fn) return;
  int32_t lo;
  {
    MutexLock lk(chkpt_gath_lock);
    lo = min_chk_no;
  }
  fn(lo - 1, false);
}

// After the flush: may the position move? A block whose write failed,
// during this flush or before it, keeps its redo needed; the position
// then stays (event, error 328). A rewrite of such a block that is in
// flight during the first look is waited for and looked at again.
void check_written(const char *name, uint64_t pos) {
  uint32_t space = 0, blk = 0;
  if (space_sync_failed(&space)) {
    reg_sys_event(name, "SYSTEM", "", "Checkpoint(%ld) not moved,sync of space %u failed", (long)pos, space);
    zm_raise(ERROR, ERR_SBLK_ERROR, my_node_id, (int)space, 0);
  }
  bool failed = find_unwritten_buff(&space, &blk);
  if (!failed) {
    wait_wb_finish();
    failed = find_unwritten_buff(&space, &blk);
  }
  if (!failed) return;
  reg_sys_event(name, "SYSTEM", "", "Checkpoint(%ld) not moved,write of space %u block %u failed", (long)pos,
                space, blk);
  zm_raise(ERROR, ERR_SBLK_ERROR, my_node_id, (int)space, (int)blk);
}

// The commit clocks of the transactions whose end records the new
// position leaves behind are on disk before it moves: recovery would not
// meet those records again, and a participant asking later about a root
// of this node is answered from the commit-clock log alone.
void keep_commit_clocks(const char *name, uint64_t pos) {
  if (flush_txlog_buffs()) return;
  reg_sys_event(name, "SYSTEM", "", "Checkpoint(%ld) not moved,write of the commit-clock log failed", (long)pos);
  zm_raise(ERROR, ERR_SBLK_ERROR, my_node_id, 0, 0);
}

// chkpt_oper_lock for one checkpoint; the thread counts as running a
// checkpoint meanwhile (the redo log never makes it wait for one).
class SCOPED_CAPABILITY OperLock {
 public:
  OperLock() ACQUIRE(chkpt_oper_lock) : lk_(chkpt_oper_lock) { xlog_set_in_chkpt(true); }
  ~OperLock() RELEASE() { xlog_set_in_chkpt(false); }

 private:
  MutexLock lk_;
};

// Records the new position in the control file; only once that save is
// durable may the redo log count on it (and reuse what lies before it).
void move_position(uint64_t pos) {
  int64_t old = g_ctl_var.chkpt_xpos;
  g_ctl_var.chkpt_xpos = (int64_t)pos;
  try {
    save_ctl();
  } catch (ZMEx &) {
    g_ctl_var.chkpt_xpos = old;
    throw;
  }
  xlog_chkpt_moved(pos);
}

}  // namespace

void set_chkpt_if(const ChkptIf &cif) {
  cluster_fn = cif.cluster_checkpoint;
  kill_old_fn = cif.kill_old_transs;
  free_dropped_fn = cif.free_droped_stores;
}

void set_chkpt_free_dropped(void (*fn)(int32_t, bool)) { free_dropped_fn = fn; }

void set_chkpt_kill_old(void (*fn)(uint64_t)) { kill_old_fn = fn; }

ChkptIf chkpt_if_now() { return {cluster_fn.get(), kill_old_fn.get(), free_dropped_fn.get()}; }

// Before the checkpoint threads start (start-up, tests).
void init_checkpoint() NO_THREAD_SAFETY_ANALYSIS {
  sem_init(&chkpt_maint_sema, 0, 0);
  chkpt_gath_lock.init();
  chkpt_oper_lock.init();
  min_chk_no = 1;
  max_chk_no = 1;
  memset(chkpt_ctls, 0, sizeof chkpt_ctls);
  set_xlog_chkpt_if({wakeup_chkpt_maint, forcibly_checkpoint});
  set_store_chkpt_if({newest_chk_no, forcibly_checkpoint});
  set_thd_body(THD_CHKPT_GATHER, [](Thd *) { chkpt_gather_daem(); });
  set_thd_body(THD_CHKPT_MAINT, [](Thd *) { chkpt_maint_daem(); });
}

void create_checkpoint() {
  uint64_t pos = xlog_put_pos;
  uint32_t clock = (uint32_t)sys_clock + 50;
  if (!use_undo_space) {
    long start = 0;
    long first = get_trans_min_xpos(start);
    if (first >= 0) {
      pos = (uint64_t)first;
      clock = (uint32_t)((uint64_t)start * 1000);
    }
  }
  {
    MutexLock lk(chkpt_gath_lock);
    if (max_chk_no - min_chk_no + 2 < CHKPT_RING) {
      entry(max_chk_no) = {clock, (uint32_t)(sys_time / 60), pos};
      max_chk_no = max_chk_no + 1;
      return;
    }
  }
  reg_sys_trace("CKPT", "Create delay checkpoint item failure for wrapped");
}

void smoothly_checkpoint() {
  OperLock oper;
  uint64_t a = (uint64_t)g_ctl_var.chkpt_xpos;
  uint64_t cur = xlog_put_pos;
  uint32_t now = (uint32_t)(sys_time / 60);
  const uint64_t s = (uint64_t)x_file_size;
  uint32_t d;
  {
    MutexLock lk(chkpt_gath_lock);
    d = entry(min_chk_no).clock;
    while (live() && now >= (uint32_t)checkpoint_delay + entry(min_chk_no).minute) consume(d, a);
    if (cur >= a + s) {
      uint64_t e = room_estimate(cur, 4);
      while (live() && a + s < e) consume(d, a);
    }
  }
  a = std::min(a, xlog_min_commit_hold());
  if ((uint64_t)g_ctl_var.chkpt_xpos >= a) return;
  event("CKPT1", a, d);
  flush_redo_log(0);
  flush_store_ctls(false);
  flush_redo_log(0);
  if (data_persistence == 0) {
    flush_buffs(d);
    check_written("CKPT1", a);
  }
  keep_commit_clocks("CKPT1", a);
  move_position(a);
  free_dropped();
}

namespace {

// Undo kept in the redo log: a writer whose first record lies more than
// one redo file behind the put position keeps every checkpoint that far
// behind, so it is killed. Done before the checkpoint's lock: a thread of
// the victim that waits for room runs a checkpoint itself, and must not
// queue on that lock behind the kill that waits for the thread to stop.
void kill_log_holders() {
  auto fn = kill_old_fn.get();
  if (use_undo_space || !fn) return;
  const uint64_t put = xlog_put_pos;
  const uint64_t s = (uint64_t)x_file_size;
  long start = 0;
  const long first = get_trans_min_xpos(start);
  if (first < 0 || (uint64_t)first + s >= put) return;
  fn(put - s);
}

}  // namespace

void forcibly_checkpoint(bool all) {
  kill_log_holders();
  OperLock oper;
  const uint64_t put = xlog_put_pos;
  const uint64_t s = (uint64_t)x_file_size;
  uint64_t b;
  uint32_t a;
  long start = 0;
  {
    MutexLock lk(chkpt_gath_lock);
    if (all) {
      b = put;
      if (!use_undo_space) {
        long first = get_trans_min_xpos(start);
        if (first >= 0) b = (uint64_t)first;
      }
      a = (uint32_t)sys_clock;
      while (live()) {
        memset(&entry(min_chk_no), 0, sizeof(ChkptEntry));
        min_chk_no = min_chk_no + 1;
      }
    } else {
      b = (uint64_t)g_ctl_var.chkpt_xpos;
      uint64_t e = room_estimate(put, 4);
      a = entry(min_chk_no).clock;
      while (live() && s + b < e) consume(a, b);
    }
  }
  if (b + s < put) {
    // Still more than one redo file behind: move to where the log needs.
    if (use_undo_space) {
      b = put;
      a = (uint32_t)sys_clock;
    } else {
      long first = get_trans_min_xpos(start);
      if (first >= 0) {
        b = (uint64_t)first;
        a = all ? (uint32_t)sys_clock : (uint32_t)((uint64_t)start * 1000);
      } else {
        b = put;
        a = (uint32_t)sys_clock;
      }
    }
  }
  b = std::min(b, xlog_min_commit_hold());
  if ((uint64_t)g_ctl_var.chkpt_xpos >= b) return;
  event("CKPT", b, a);
  free_dropped();
  flush_redo_log(0);
  flush_store_ctls(false);
  flush_redo_log(0);
  flush_buffs(a);
  check_written("CKPT", b);
  keep_commit_clocks("CKPT", b);
  move_position(b);
}

void sys_checkpoint() {
  auto cluster = cluster_fn.get();
  if (max_node_num <= 1 || !cluster) {
    forcibly_checkpoint(true);
    return;
  }
  try {
    cluster();
  } catch (ZMEx &e) {
    // Errors of level 3 and below were logged by the raise; they end the
    // checkpoint quietly.
    if (e.level > ERROR) throw;
  }
}

void wakeup_chkpt_maint() { sem_post(&chkpt_maint_sema); }

auto chkpt_free_dropped_now() -> void (*)(int32_t chk_no, bool all) { return free_dropped_fn.get(); }

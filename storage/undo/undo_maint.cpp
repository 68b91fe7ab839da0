// Release of undo logs: at once (destroy, reset) or delayed, so that
// readers of older row versions still find ended logs' blocks for the
// `undo_delay_free` milliseconds; the undo maintenance thread (kind 0x1b)
// frees the queued chains once their delay has passed.
//
// delay_undo_spin guards the queue, its count and the two maxima; it is a
// leaf, never held while units are freed (that takes the unit table).
#include <atomic>
#include <cstdlib>

#include "runtime/held_res.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "storage/block/thd_stop.h"
#include "storage/undo/undo_int.h"

namespace {

// A released chain waiting for its delay (40 bytes).
struct DelayRec {
  int32_t unit;            // newest unit of the chain
  int64_t time;            // tick of the release, ms
  DelayRec *next;          // towards the back (older)
  DelayRec *prev;          // towards the front (newer)
};

Mutex delay_undo_spin = {PTHREAD_MUTEX_INITIALIZER};
DelayRec *delay_front GUARDED_BY(delay_undo_spin) = nullptr;   // newest
DelayRec *delay_back GUARDED_BY(delay_undo_spin) = nullptr;    // oldest
int32_t delay_undo_num GUARDED_BY(delay_undo_spin) = 0;
int32_t max_head_no GUARDED_BY(delay_undo_spin) = 0;
int32_t max_unit_no GUARDED_BY(delay_undo_spin) = 0;
// Made once by start_undo_maint; g_mem until then. Published with
// release, read by every thread that queues a record with acquire.
std::atomic<MemCtx *> undo_delay_mem{nullptr};
ThdStop maint_stop;
// Passes so far, for the trace every 1,728,000th; a count: relaxed.
std::atomic<int64_t> pass_no{0};

int64_t now_tick() { return my_sys_tick.load(std::memory_order_relaxed); }

void queue_rec(int32_t unit, int32_t head) {
  MemCtx *mem = undo_delay_mem.load(std::memory_order_acquire);
  DelayRec *r = (DelayRec *)mc_alloc(mem ? mem : g_mem, sizeof(DelayRec));
  r->unit = unit;
  r->time = now_tick();
  r->prev = nullptr;
  MutexLock lk(delay_undo_spin);
  r->next = delay_front;
  if (delay_front)
    delay_front->prev = r;
  else
    delay_back = r;
  delay_front = r;
  ++delay_undo_num;
  if (head > max_head_no) max_head_no = head;
  if (unit > max_unit_no) max_unit_no = unit;
}

// Frees a chain from its newest unit; the units after a failing one stay.
void free_chain(int32_t unit) {
  Thd *thd = curr_thd;
  int32_t depth = thd ? thd->latch_num : 0;
  while (unit > 0) {
    try {
      unit = free_undo_unit(unit, true);
    } catch (ZMEx &e) {
      if (thd) FreeRsTo(thd, depth);
      reg_sys_trace("UNDO_ERR", "free undo unit(%d) error errno:%d", unit, e.no);
      clear_error();
      return;
    }
  }
}

void undo_maint_daem() {
  ThdStop::Inside in(maint_stop);
  while (!maint_stop.stopping()) {
    if (sys_state.load() != 1) {
      maint_stop.nap(10);
      continue;
    }
    if (curr_thd) curr_thd->wait_state = 1;
    undo_maint_pass(now_tick());
    if (curr_thd) curr_thd->wait_state = 0;
    maint_stop.nap(50);
  }
}

}  // namespace

int32_t delay_undo_count() {
  MutexLock lk(delay_undo_spin);
  return delay_undo_num;
}

int undo_maint_pass(int64_t now) {
  int32_t before, after, hmax, umax;
  DelayRec *taken = nullptr;   // the expired records, newest first
  int n = 0;
  {
    MutexLock lk(delay_undo_spin);
    before = delay_undo_num;
    hmax = max_head_no;
    umax = max_unit_no;
    int32_t delay = undo_delay_free;
    while (delay_back && delay_back->time + delay <= now) {
      DelayRec *r = delay_back;
      delay_back = r->prev;
      if (delay_back)
        delay_back->next = nullptr;
      else
        delay_front = nullptr;
      r->prev = nullptr;
      r->next = taken;
      taken = r;
      ++n;
    }
    delay_undo_num -= n;
    after = delay_undo_num;
  }
  while (taken) {
    DelayRec *r = taken;
    taken = r->next;
    free_chain(r->unit);
    mc_free(mc_owner(r), r);
  }
  if (pass_no.fetch_add(1, std::memory_order_relaxed) % 1728000 == 0)
    reg_sys_trace("UndoMaint",
                  "old_delay_num:%d,new_delay_num:%d, drop_num:%d, max_head_no:%d,max_unit_no:%d curr_t:%ld", before,
                  after, n, hmax, umax, (long)now);
  return n;
}

void start_undo_maint() {
  if (!undo_delay_mem.load(std::memory_order_acquire))
    undo_delay_mem.store(create_bin_mem(g_mem, 2 * 1048576, true), std::memory_order_release);
  maint_stop.reset();
  set_thd_body(THD_UNDO_MAINT, [](Thd *) { undo_maint_daem(); });
  start_undo_maint_thd();
}

void stop_undo_maint() {
  maint_stop.request();
  maint_stop.wait_none();
}

void delay_free_undo(UndoLog *log) {
  if (!log || log->head_no == 0) return;
  if (undo_delay_free < 1) {
    destroy_undo_log(log);
    return;
  }
  int32_t unit = log->curr_unit, head = std::abs(log->head_no);
  undo_log_drop_buf(log);
  *log = UndoLog{};
  // Queued first: a failing head release must not lose the units.
  if (unit > 0) queue_rec(unit, head);
  free_undo_head(head);
}

void delay_drop_undo(UndoLog *log) {
  if (!log) return;
  if (undo_delay_free <= 0) {
    reset_undo_log(log);
    return;
  }
  if (log->head_no <= 0 || log->curr_unit <= 0) return;
  int32_t head = log->head_no, unit = log->curr_unit;
  reset_undo_head(head);
  undo_log_drop_buf(log);
  *log = UndoLog{};
  log->head_no = -head;
  queue_rec(unit, head);
  // A fresh block for the next transaction of the record, pinned shared.
  UndoUnit uu{};
  int32_t u = alloc_undo_unit(0, &uu);
  log->buf = lock_undo_blk_new((uint32_t)uu.space, (uint32_t)uu.blk);
  chg_buff_lock(log->buf, 1);
  log->blk = blk_bytes(log->buf->data);
  log->curr_unit = u;
  log->space = (uint32_t)uu.space;
  log->blk_no = (uint32_t)uu.blk;
}

void destroy_undo_log(UndoLog *log) {
  if (!log || log->head_no == 0) return;
  int32_t head = std::abs(log->head_no), unit = log->curr_unit;
  undo_log_drop_buf(log);
  *log = UndoLog{};
  while (unit > 0) unit = free_undo_unit(unit, true);
  free_undo_head(head);
}

void reset_undo_log(UndoLog *log) {
  if (!log || log->head_no == 0 || log->curr_unit <= 0) return;
  if (log->head_no > 0) reset_undo_head(log->head_no);
  if (log->buf) clr_buff_dirty(log->buf);
  if (log->prev_unit) {
    int32_t u = trunc_undo_unit(log->curr_unit);
    while (u > 0) u = free_undo_unit(u, true);
    log->prev_unit = 0;
  }
  if (log->head_no > 0) log->head_no = -log->head_no;
  log->used = 0;
}

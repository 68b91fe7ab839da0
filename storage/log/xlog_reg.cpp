// Registering redo records: single records with the thread's staging of
// undo-data records, groups, the transaction begin and end records, and
// the framing of bytes into the x-buffers. See xlog.h for the framing and
// xlog_int.h for the locks.
//
// The put position is advanced (with release order) only after a record's
// bytes are in the buffers, and the writer writes only below the position
// it read, so it never writes a half-registered record; a group's records
// become visible to the writer together.
//
// Every path that puts bytes takes x_reg_lock through PutLock, which first
// makes sure they fit before the ring's limit (see "Room" in xlog.h).
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>

#include "base/err.h"
#include "runtime/log.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd_wait.h"
#include "base/thd.h"
#include "storage/log/xlog_int.h"
#include "storage/log/xrec.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"

std::atomic<bool> xlog_creating_db{false};

namespace {

// Set while the thread runs a checkpoint: it must not wait for one.
thread_local bool in_chkpt;
// Commit holds of this thread: while any is open it must not wait for a
// checkpoint, which the hold keeps back.
thread_local int commit_holds;
// Every open hold's start position (a multiset: equal positions are common).
Mutex hold_mu = {PTHREAD_MUTEX_INITIALIZER};
std::multiset<uint64_t> hold_pos GUARDED_BY(hold_mu);
// Traced once per spell of waiting: a thread inside a block change reached
// the ring's very end and waits for the checkpoint thread. Cleared when such
// a thread gets its room, so the next spell is traced again.
std::atomic<bool> full_traced{false};

uint64_t file_size() { return (uint64_t)x_file_size.load(std::memory_order_relaxed); }

uint64_t room_reserve() { return file_size() / 4; }

// May the thread use the reserve: it holds buffers (a block change in
// progress, which a checkpoint may have to write) or runs a checkpoint.
bool privileged(const Thd *thd) { return in_chkpt || commit_holds > 0 || (thd && thd->latch_num > 0); }

// Waits once for room for `need` bytes: a thread that holds nothing a
// checkpoint needs runs one itself; any other wakes the checkpoint thread
// and sleeps 10 ms.
void wait_once(uint64_t need, bool priv) EXCLUDES(xs.x_reg_lock) {
  if (xlog_failed.load(std::memory_order_acquire)) raise_redo_failed();
  const uint64_t ring = 2 * file_size();
  if (need + (priv ? 0 : room_reserve()) > ring) zm_raise(SYSEX, 172);   // can never fit
  if (!priv) {
    // Killed while it waits (it may be the transaction holding the log
    // back): stop here, holding nothing, so that the killer can roll it
    // back.
    StoThd *st = curr_thd ? sto_thd(curr_thd) : nullptr;
    if (st && st->cancel_code.load(std::memory_order_acquire) == CANCEL_KILLED) {
      st->cancel_code.store(0, std::memory_order_relaxed);
      zm_raise(ABORT, ERR_ABORT);
    }
    const uint64_t c = xlog_chkpt_pos();
    if (!xlog_run_checkpoint()) zm_raise(SYSEX, 172);
    // Held back by a transaction that still needs its redo (undo kept in
    // the log): give it time instead of checkpointing in a loop.
    if (xlog_chkpt_pos() == c) usleep(10 * 1000);
    return;
  }
  if (!full_traced.exchange(true))
    reg_sys_trace("REDO_FULL", "redo log full at XPOS=%lu, checkpoint at %lu: waiting for the checkpoint",
                  (unsigned long)xlog_put_pos.load(std::memory_order_acquire), (unsigned long)xlog_chkpt_pos());
  xlog_wake_checkpoint();
  usleep(10 * 1000);
}

// Do `need` more bytes fit before the calling thread's limit.
bool put_fits(uint64_t need, bool priv) REQUIRES(xs.x_reg_lock) {
  uint64_t limit = xlog_chkpt_pos() + 2 * file_size() - (priv ? 0 : room_reserve());
  return xlog_put_pos.load(std::memory_order_relaxed) + need <= limit;
}

// x_reg_lock, held once `need` more bytes fit before the limit of the
// calling thread (see "Room" in xlog.h). The wait for room runs without
// the lock; when it raises, nothing is held.
class SCOPED_CAPABILITY PutLock {
 public:
  explicit PutLock(uint64_t need) ACQUIRE(xs.x_reg_lock) : g_(xs.x_reg_lock) {
    const bool priv = privileged(curr_thd);
    bool waited = false;
    while (!put_fits(need, priv)) {
      g_.unlock();
      wait_once(need, priv);
      waited = true;
      g_.lock();
    }
    if (waited && priv) full_traced.store(false, std::memory_order_relaxed);
  }
  ~PutLock() RELEASE() {}
  void unlock() RELEASE() { g_.unlock(); }
  PutLock(const PutLock &) = delete;
  PutLock &operator=(const PutLock &) = delete;

 private:
  MutexLock g_;
};

void stamp(uint8_t *body, uint64_t pos) { xwr32(body, 4, xpos_stamp(pos)); }

// The put position under x_reg_lock (only its holder changes it).
uint64_t put_pos() REQUIRES(xs.x_reg_lock) { return xlog_put_pos.load(std::memory_order_relaxed); }

void publish_put(uint64_t pos) REQUIRES(xs.x_reg_lock) { xlog_put_pos.store(pos, std::memory_order_release); }

void skip_put(uint64_t n) {
  MutexLock g(xs.x_reg_lock);
  publish_put(put_pos() + n);
}

// The calling thread's storage state; null on a thread without a record.
StoThd *curr_sto() { return curr_thd ? sto_thd(curr_thd) : nullptr; }

void stage_append(StoThd *st, const uint8_t *body, uint16_t len) {
  uint8_t *p = st->redo_stage + st->redo_stage_len;
  xwr16(p, 0, len);
  memcpy(p + 2, body, len);
  xwr16(p, 2 + len, len);
  st->redo_stage_len = (uint16_t)(st->redo_stage_len + len + 4);
}

// Writes the thread's staged records at the put position.
void put_staged_locked(StoThd *st) REQUIRES(xs.x_reg_lock) {
  if (!st || !st->redo_stage_len) return;
  uint64_t pos = put_pos();
  put_raw(pos, st->redo_stage, st->redo_stage_len);
  st->redo_stage_len = 0;
  publish_put(pos);
}

}  // namespace

void put_raw(uint64_t &pos, const void *src, uint32_t n) {
  const uint8_t *s = (const uint8_t *)src;
  while (n) {
    uint64_t bn = pos / XBUFF_SIZE;
    XBuff *b = xs.curr_xbuff;
    // The current buffer keeps its queue pin: its number and memory stay.
    if (!b || b->buff_no != bn) {
      {
        MutexLock g(xs.x_buff_lock);
        b = new_xbuff(bn);
      }
      xs.curr_xbuff = b;
    }
    uint32_t off = (uint32_t)(pos % XBUFF_SIZE);
    uint32_t k = XBUFF_SIZE - off < n ? XBUFF_SIZE - off : n;
    memcpy(b->data + off, s, k);
    pos += k;
    s += k;
    n -= k;
    if (off + k == XBUFF_SIZE) xs.curr_xbuff = nullptr;
  }
}

void put_framed(uint64_t &pos, uint8_t *body, uint16_t len) {
  uint8_t lw[2] = {(uint8_t)len, (uint8_t)(len >> 8)};
  put_raw(pos, lw, 2);
  put_raw(pos, body, len);
  put_raw(pos, lw, 2);
}

uint64_t reg_redo_item(void *body_v, uint16_t len) {
  uint8_t *body = (uint8_t *)body_v;
  if (data_persistence == 2) {
    skip_put((uint64_t)len + 4);
    return 0;
  }
  if (!redo_log_open() || len == 0) return 0;
  StoThd *st = curr_sto();
  const int32_t cache = cache_undo_wrt;
  if (st && cache && st->in_undo_wrt && st->redo_stage_len + (uint32_t)len <= XSTAGE_MAX) {
    // Setting 2 stages them too: recovery rolls unfinished transactions
    // back from undo blocks these records rebuild, so none may be dropped.
    xwr32(body, 4, 0);
    stage_append(st, body, len);
    return 0;
  }
  const uint64_t need = (st ? st->redo_stage_len : 0) + (uint64_t)len + 4;
  if (st && st->redo_stage_len + (uint32_t)len <= XSTAGE_MAX && st->redo_stage_len) {
    // The staged records and this one go in with one copy.
    uint32_t before = st->redo_stage_len;
    stage_append(st, body, len);
    try {
      PutLock g(need);
      uint64_t p = put_pos() + before;
      stamp(st->redo_stage + before + 2, p);
      xwr32(body, 4, xpos_stamp(p));
      uint64_t pos = put_pos();
      put_raw(pos, st->redo_stage, st->redo_stage_len);
      st->redo_stage_len = 0;
      publish_put(pos);
      return p;
    } catch (ZMEx &) {
      st->redo_stage_len = (uint16_t)before;   // the record stays the caller's
      throw;
    }
  }
  PutLock g(need);
  put_staged_locked(st);
  uint64_t p = put_pos();
  stamp(body, p);
  uint64_t pos = p;
  put_framed(pos, body, len);
  publish_put(pos);
  return p;
}

bool xlog_put_staged() {
  StoThd *st = curr_sto();
  if (!st || !st->redo_stage_len) return true;
  if (!redo_log_open()) {
    st->redo_stage_len = 0;   // closed: nothing registers after them
    return true;
  }
  const uint64_t need = st->redo_stage_len;
  for (;;) {
    if (xlog_failed.load(std::memory_order_acquire)) return false;
    {
      // The few bytes may use the reserve: waiting here for a checkpoint
      // (or running one) is not for a thread that is leaving a request.
      MutexLock g(xs.x_reg_lock);
      if (put_fits(need, true)) {
        // Stamped each with its own position: with no record of this
        // thread after them, an unstamped run would read as the log's end.
        uint64_t p = put_pos();
        for (uint32_t off = 0; off < st->redo_stage_len;) {
          uint16_t len = xrd16(st->redo_stage, (int)off);
          stamp(st->redo_stage + off + 2, p + off);
          off += (uint32_t)len + 4;
        }
        put_staged_locked(st);
        return true;
      }
    }
    xlog_wake_checkpoint();
    usleep(10 * 1000);
  }
}

uint64_t reg_xgroup(void *const *bodies, int n) {
  if (!redo_log_open()) return 0;
  if (data_persistence == 2) {
    skip_put(28);
    return 0;
  }
  int32_t total = 0;
  for (int i = 0; i < n; ++i) {
    int sz = get_xsize((const uint8_t *)bodies[i]);
    // A record without a size rule would frame as a length of 0, the end
    // of the log: the group is refused before anything is registered.
    if (sz <= 0 || sz > 65535) zm_raise(SYSEX, 172);
    total += sz + 4;
  }
  uint8_t head[XGROUP_LEN], tail[XGROUP_LEN];
  StoThd *st = curr_sto();
  uint64_t p;
  {
    PutLock g((st ? st->redo_stage_len : 0) + (uint64_t)total + 2 * (XGROUP_LEN + 4));
    put_staged_locked(st);
    int32_t id = xs.grp_id_gen++;
    make_xgroup(head, XK_GROUP_BEGIN, id, total);
    make_xgroup(tail, XK_GROUP_END, id, total);
    p = put_pos();
    uint64_t pos = p;
    stamp(head, pos);
    put_framed(pos, head, XGROUP_LEN);
    for (int i = 0; i < n; ++i) {
      uint8_t *b = (uint8_t *)bodies[i];
      stamp(b, pos);
      put_framed(pos, b, (uint16_t)get_xsize(b));
    }
    stamp(tail, pos);
    put_framed(pos, tail, XGROUP_LEN);
    publish_put(pos);
  }
  wake_writer();
  return p;
}

namespace {

// Frames an end record at the put position; with `wait` the thread joins
// the flush waiters before the registration lock is released, with
// `written` (and no wait) the waiters for the write to the files.
void reg_end_record(TransCtl *t, bool wait, bool queue, bool written = false) {
  if (data_persistence == 2) {
    skip_put(XEND_LEN + 4);
    return;
  }
  if (!redo_log_open()) return;
  if (wait && xlog_failed.load(std::memory_order_acquire)) raise_redo_failed();
  uint8_t body[XEND_LEN];
  make_xend(body, t->root_node, t->root_tid, t->tid, t->commit_clock == NEVER_COMMIT_CLOCK);
  Thd *thd = curr_thd;
  bool writer_ended = false;
  {
    // What the thread's undo writer held back goes in first: after the end
    // the transaction's undo blocks go to others, and a record of them
    // replayed later would write over theirs.
    StoThd *st = curr_sto();
    PutLock g((st ? st->redo_stage_len : 0) + XEND_LEN + 4);
    put_staged_locked(st);
    uint64_t pos = put_pos();
    stamp(body, pos);
    put_framed(pos, body, XEND_LEN);
    publish_put(pos);
    if (wait || queue || written) {
      MutexLock b(xs.x_buff_lock);
      // A writer that has ended (the log is closing) would never wake us.
      writer_ended = !(xs.xthd_state.load(std::memory_order_relaxed) & 1);
      if (writer_ended) {
        // Nobody to join.
      } else if (wait || written) {
        StoThd *st = sto_thd(thd);
        st->wait_prev = nullptr;
        st->wait_next = wait ? xs.wrt_waiters : xs.put_waiters;
        (wait ? xs.wrt_waiters : xs.put_waiters) = thd;
        thd->wait_state = 10;
        st->wait_mode = 0;
      } else {
        t->commit_link.next = nullptr;
        t->commit_link.prev = xs.cq_last;
        if (xs.cq_last)
          xs.cq_last->commit_link.next = t;
        else
          xs.cq_first = t;
        xs.cq_last = t;
      }
    }
  }
  wake_writer();
  if (!wait && !written) return;
  if (writer_ended) {
    // Not strict: as before the writer ended, nothing is waited for.
    if (!wait) return;
    raise_redo_failed();
  }
  await_writer(thd);
  if (sto_thd(thd)->wait_mode < 0) raise_redo_failed();
}

}  // namespace

// Not strict, the commit still waits for its record to be written to the
// files: answered before that, a kill of the process would lose it.
void xlog_reg_trans_commit(TransCtl *t, bool wait) {
  if (xlog_creating_db.load(std::memory_order_acquire)) {
    reg_end_record(t, false, false);
    // A creation made meanwhile flushed the log before it counted as made,
    // but that flush covers this record only if it saw it: the two fences
    // make sure that it did, or that this thread sees the switch off and
    // waits itself.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!xlog_creating_db.load(std::memory_order_relaxed)) flush_redo_log(0);
    return;
  }
  reg_end_record(t, wait, false, !wait);
}

void xlog_set_creating(bool on) {
  xlog_creating_db.store(on, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void xlog_reg_rtrans_commit(TransCtl *t, bool queue) { reg_end_record(t, false, queue); }

uint64_t redo_reg_begin_trans(TransCtl *t) {
  uint8_t body[XBEGIN_LEN];
  make_xbegin(body, local_time_us(), t->root_node, t->root_tid, t->tid);
  uint64_t pos = reg_redo_item(body, XBEGIN_LEN);
  // The oldest redo this transaction needs: its first record.
  if (!t->first_xpos.load(std::memory_order_relaxed)) t->first_xpos.store(pos, std::memory_order_relaxed);
  return pos;
}

void xlog_set_in_chkpt(bool on) { in_chkpt = on; }

bool xlog_in_chkpt() { return in_chkpt; }

// The position is read under hold_mu, and a checkpoint reads the holds
// after it read its own position: a commit record registered after the
// checkpoint missed its hold lies past that position and is replayed.
XlogCommitHold::XlogCommitHold() {
  MutexLock g(hold_mu);
  pos_ = xlog_put_pos.load(std::memory_order_acquire);
  hold_pos.insert(pos_);
  ++commit_holds;
}

XlogCommitHold::~XlogCommitHold() {
  MutexLock g(hold_mu);
  hold_pos.erase(hold_pos.find(pos_));
  --commit_holds;
}

uint64_t xlog_min_commit_hold() {
  MutexLock g(hold_mu);
  return hold_pos.empty() ? UINT64_MAX : *hold_pos.begin();
}

void xlog_wait_room(uint32_t need) {
  if (data_persistence == 2 || !redo_log_open()) return;
  // A thread inside a checkpoint or a block change is never made to wait
  // here: the room it may need is the reserve.
  if (privileged(curr_thd)) return;
  for (;;) {
    uint64_t limit = xlog_chkpt_pos() + 2 * file_size() - room_reserve();
    if (xlog_put_pos.load(std::memory_order_acquire) + need <= limit) return;
    wait_once(need, false);
  }
}

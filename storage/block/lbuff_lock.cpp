// Lock and release of temporary-file buffers: lock_space_lbuff,
// unlock_lbuff, nochk_unlock_lbuff and chg_lbuff_lock. See lbuff.h.
//
// A miss binds a buffer held exclusive (ref 1) so that others asking for
// the same block queue behind it while it waits for a block memory and
// while it is read, both with the pool mutex released.
#include <cstring>

#include "base/err.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "base/setup.h"
#include "storage/block/block.h"
#include "storage/block/buff_io.h"
#include "storage/block/lbuff.h"
#include "storage/block/lbuff_int.h"

namespace {

void grant_self(Buffer *b, int mode) REQUIRES(lbuff_spin) {
  ++b->ref;
  b->state |= (uint16_t)mode;
  if (mode == BUF_X) lmark_dirty(b);
}

// Waiters are granted in arrival order: a queued request blocks later
// ones even when they would be compatible with the held mode.
bool conflicts(const Buffer *b, int mode) REQUIRES(lbuff_spin) {
  int held = b->state & (BUF_S | BUF_X);
  return (held && mode + held > 2) || b->waiters.first;
}

// Ends the read of a buffer just bound (held exclusive by the reader):
// granted in `mode` (and to the shared waiters behind it), or, when the
// read failed, the waiters aborted and the buffer freed. Returns `ok`.
bool end_read(Buffer *b, int mode, bool ok) EXCLUDES(lbuff_spin) {
  WakeList wl;
  {
    MutexLock lk(lbuff_spin);
    b->ref = 0;
    b->state &= (uint16_t)~(BUF_S | BUF_X);
    if (ok) {
      grant_self(b, mode);
      if (mode == BUF_S) lgrant_waiters(b, wl);
    } else {
      abort_waiters(lbuff_spin, b, wl);
      lfree_buff(b, wl);
    }
  }
  wl.post();
  return ok;
}

void release(Buffer *b, int hint, bool keep_hint) EXCLUDES(lbuff_spin) {
  WakeList wl;
  {
    MutexLock lk(lbuff_spin);
    if (b->ref == 0) return;
    if (keep_hint) b->lru_hint = (uint16_t)hint;
    if (--b->ref == 0) {
      b->state &= (uint16_t)~(BUF_S | BUF_X);
      if (b->waiters.first)
        lgrant_waiters(b, wl);
      else
        llru_put(b);
    }
  }
  wl.post();
}

}  // namespace

Buffer *lock_space_lbuff(uint32_t space, uint32_t blk, int mode, int flags) {
  const bool fresh = flags & BUFF_NEW;
  if (fresh) mode = BUF_X;
  Thd *thd = curr_thd;
  Buffer *b;
  bool low = false;
  {
    MutexLock lk(lbuff_spin);
    b = lfind(space, blk);
    bool lost = b && (b->state & BUF_WB_ERR) && !b->data;
    if (lost && !fresh) return nullptr;
    if (b && !lost) {
      llru_del(b);
      if (conflicts(b, mode)) {
        queue_for_buff(lbuff_spin, b, mode);
        lk.unlock();
        if (!await_buff(lbuff_spin)) return nullptr;
      } else {
        grant_self(b, mode);
      }
    } else {
      if (lost) {
        // Written anew: the failed contents no longer matter.
        b->state = (uint16_t)(b->state & ~BUF_WB_ERR);
      } else {
        b = lbind(space, blk);
      }
      b->state |= BUF_X;
      b->ref = 1;
      void *mem = ltake_mem();
      if (mem) {
        low = lfree_num < min_free_num;
      } else {
        lqueue_for_mem(thd);
        lk.unlock();
        wake_lbuff_thd();
        mem = await_blk_mem(lbuff_spin, thd);
        lk.lock();
      }
      b->data = (Block *)mem;
      b->lru_hint = 3;
      if (fresh) {
        b->ref = 0;
        b->state &= (uint16_t)~(BUF_S | BUF_X);
        grant_self(b, BUF_X);
        lk.unlock();
        memset(b->data, 0, (size_t)g_lblk_size);
      } else {
        lk.unlock();
        if (low) wake_lbuff_thd();
        low = false;
        bool ok = false;
        try {
          ok = read_buff(b, true);
        } catch (...) {
          end_read(b, mode, false);
          throw;
        }
        if (!end_read(b, mode, ok)) return nullptr;
      }
    }
  }
  if (low) wake_lbuff_thd();
  if (thd->latch_num >= MAX_HELD_LATCH) {
    nochk_unlock_lbuff(b, 1);
    zm_raise(SYSEX, 172);
  }
  thd->latches[thd->latch_num].kind = LATCH_BUFF;
  thd->latches[thd->latch_num].obj = b;
  ++thd->latch_num;
  return b;
}

void unlock_lbuff(Buffer *buf, int hint) {
  if (!buf) return;
  Thd *thd = curr_thd;
  if (!pop_held_buff(thd, buf)) {
    reg_sys_trace("UNLK_LBUF_ERR", "Thd(%d) Not owned(space=%d blk=%d)", (int)thd->tid, (int)buf->space_id,
                  (int)buf->blk_sn);
    return;
  }
  release(buf, hint, true);
}

void unlock_lbuff_if_held(Buffer *buf, int hint) {
  if (buf && pop_held_buff(curr_thd, buf)) release(buf, hint, true);
}

void nochk_unlock_lbuff(Buffer *buf, int) {
  if (buf) release(buf, 1, false);
}

int chg_lbuff_lock(Buffer *buf, int mode) {
  MutexLock lk(lbuff_spin);
  int held = buf->state & (BUF_S | BUF_X);
  if (mode == BUF_X && held == BUF_S) {
    if (buf->ref < 2) {
      buf->state = (uint16_t)((buf->state & ~BUF_S) | BUF_X);
      buf->ref = 1;
      lmark_dirty(buf);
      return 0;
    }
    // Other holders (or a write) remain: give up the shared hold and
    // queue for the exclusive one.
    --buf->ref;
    queue_for_buff(lbuff_spin, buf, BUF_X);
    lk.unlock();
    await_buff(lbuff_spin);
    return 1;
  }
  if (mode == BUF_S && held == BUF_X) {
    WakeList wl;
    buf->state = (uint16_t)((buf->state & ~BUF_X) | BUF_S);
    buf->ref = 1;
    lgrant_waiters(buf, wl);
    lk.unlock();
    wl.post();
    return 0;
  }
  return 0;
}

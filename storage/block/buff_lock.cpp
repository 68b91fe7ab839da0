// Lookup, lock and release of shared-pool buffers: lock_space_buff,
// lock_cached_space_buff, unlock_buff, nochk_unlock_buff, chg_buff_lock
// and the held-latch stack entries they keep. See buff.h for the contract
// and buff_int.h for the group fields.
//
// A lookup takes one group mutex and walks one bucket; a miss binds a
// buffer held exclusive (ref 1) so that others asking for the same block
// queue behind the read, which runs with the mutex released.
#include <errno.h>

#include "base/err.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff_int.h"
#include "storage/block/buff_io.h"

void push_held_buff(Thd *thd, Buffer *b) {
  if (thd->latch_num >= MAX_HELD_LATCH) {
    release_hold(b, 1, false);
    zm_raise(SYSEX, 172);
  }
  thd->latches[thd->latch_num].kind = LATCH_BUFF;
  thd->latches[thd->latch_num].obj = b;
  ++thd->latch_num;
}

bool pop_held_buff(Thd *thd, Buffer *b) {
  int n = thd->latch_num;
  for (int i = n - 1; i >= 0; --i) {
    if (thd->latches[i].kind != LATCH_BUFF || thd->latches[i].obj != b) continue;
    for (int k = i; k < n - 1; ++k) thd->latches[k] = thd->latches[k + 1];
    thd->latches[n - 1].kind = 0;
    thd->latches[n - 1].obj = nullptr;
    thd->latch_num = n - 1;
    return true;
  }
  return false;
}

// A buffer just bound that gets no memory: its waiters aborted, freed.
static void drop_bound(BuffGrp *g, Buffer *b) REQUIRES(g->mutex) {
  WakeList wl;
  abort_waiters(g->mutex, b, wl);
  free_buffer(g, b, wl);
  wl.post();
}

// Attaches block memory to a buffer just bound (held exclusive, ref 1,
// mutex held); may wait for the memory thread. Returns with the mutex held.
void attach_blk_mem(BuffGrp *g, Buffer *b) {
  void *mem = take_blk_mem(g);
  // Without a memory thread (a database or space being made, a start)
  // nobody would hand one over: the caller evicts and waits for the writes
  // itself. Rounds that free nothing (every buffer held) end in error 64,
  // the buffer dropped and its waiters aborted, rather than a wait for ever.
  for (int empty = 0; !mem && !mem_thd_running();) {
    int taken = 0;
    try {
      taken = evict_for_caller(g);
    } catch (...) {
      drop_bound(g, b);
      throw;
    }
    g->mutex.unlock();
    wait_wb_finish();
    g->mutex.lock();
    mem = take_blk_mem(g);
    if (!mem && taken == 0 && ++empty >= 3) {
      reg_sys_trace("BUFF", "no block memory: every buffer of the group is held (space %u block %u)",
                    b->space_id, b->blk_sn);
      drop_bound(g, b);
      zm_raise(ERROR, ERR_MEM_ALLOC);
    }
  }
  if (!mem) {
    Thd *t = curr_thd;
    queue_for_blk_mem(g, t);
    g->mutex.unlock();
    wake_mem_thd();
    mem = await_blk_mem(g->mutex, t);
    g->mutex.lock();
  }
  b->data = (Block *)mem;
}


namespace {

// Grants `mode` to the caller on a buffer it may take now.
void grant_self(BuffGrp *g, Buffer *b, int mode) REQUIRES(g->mutex) {
  ++b->ref;
  b->state |= (uint16_t)mode;
  if (mode == BUF_X) mark_dirty(g, b);
}

// REQUIRES: the buffer's group mutex.
bool conflicts(const Buffer *b, int mode) {
  int held = b->state & (BUF_S | BUF_X);
  return (held && mode + held > 2) || b->waiters.first;
}

// Ends the read of a buffer just bound (held exclusive by the reader):
// granted to the reader in `mode` (and to the shared waiters behind it),
// or, when the read failed, the waiters aborted and the buffer freed.
// Returns `ok`.
bool end_read(BuffGrp *g, Buffer *b, int mode, bool ok) EXCLUDES(g->mutex) {
  WakeList wl;
  bool low;
  {
    MutexLock lk(g->mutex);
    b->ref = 0;
    b->state &= (uint16_t)~(BUF_S | BUF_X);
    if (ok) {
      grant_self(g, b, mode);
      if (mode == BUF_S) grant_waiters(g, b, wl);
    } else {
      abort_waiters(g->mutex, b, wl);
      free_buffer(g, b, wl);
    }
    low = grp_short(g);
  }
  wl.post();
  if (low) wake_mem_thd();
  return ok;
}

}  // namespace

Buffer *lock_space_buff(uint32_t space, uint32_t blk, int mode, int flags) {
  if (flags & BUFF_NEW) mode = BUF_X;
  uint32_t h = buff_hash(space, blk);
  BuffGrp *g = grp_of_hash(h);
  BuffLink *bucket = bucket_of_hash(g, h);
  Thd *thd = curr_thd;
  MutexLock lk(g->mutex);
  g->visits.fetch_add(1, std::memory_order_relaxed);
  Buffer *b = find_buff(bucket, space, blk);
  if (b) {
    lru_del(g, b);
    if (conflicts(b, mode)) {
      queue_for_buff(g->mutex, b, mode);
      lk.unlock();
      if (!await_buff(g->mutex)) return nullptr;
    } else {
      grant_self(g, b, mode);
      lk.unlock();
    }
  } else {
    b = bind_new_buff(g, bucket, space, blk);
    b->state |= BUF_X;
    b->ref = 1;
    attach_blk_mem(g, b);
    b->state &= (uint16_t)~(BUF_S | BUF_X);
    b->ref = 0;
    b->lru_hint = 3;
    if (flags & BUFF_NEW) {
      grant_self(g, b, BUF_X);
      lk.unlock();
      memset(b->data, 0, (size_t)g_blk_size);
    } else {
      b->state |= BUF_X;
      b->ref = 1;
      lk.unlock();
      bool ok = false;
      try {
        ok = read_buff(b, flags & BUFF_NO_CHECK);
      } catch (...) {
        // A raise on the way (a decryptor's error) fails the read like
        // any other failure, so that the queued threads are not left
        // behind a buffer nobody holds.
        end_read(g, b, mode, false);
        throw;
      }
      if (!end_read(g, b, mode, ok)) return nullptr;
    }
  }
  if (!(flags & BUFF_NO_STACK)) push_held_buff(thd, b);
  return b;
}

Buffer *lock_cached_space_buff(uint32_t space, uint32_t blk, int mode) {
  uint32_t h = buff_hash(space, blk);
  BuffGrp *g = grp_of_hash(h);
  MutexLock lk(g->mutex);
  g->visits.fetch_add(1, std::memory_order_relaxed);
  Buffer *b = find_buff(bucket_of_hash(g, h), space, blk);
  if (!b) return nullptr;
  lru_del(g, b);
  if (conflicts(b, mode)) {
    queue_for_buff(g->mutex, b, mode);
    lk.unlock();
    if (!await_buff(g->mutex)) return nullptr;
  } else {
    grant_self(g, b, mode);
    lk.unlock();
  }
  push_held_buff(curr_thd, b);
  return b;
}

void release_hold(Buffer *b, int hint, bool backup) {
  BuffGrp *g = b->grp;
  WakeList wl;
  {
    MutexLock lk(g->mutex);
    if (b->ref == 0) {
      lk.unlock();
      reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", (int)b->space_id, (int)b->blk_sn);
      return;
    }
    int old = (int16_t)b->lru_hint;
    b->lru_hint = (uint16_t)hint;
    if (--b->ref == 0) {
      if ((b->state & BUF_X) && backup && max_node_num <= 2) blk_bytes(b->data)[10] |= 0x80;
      b->state &= (uint16_t)~(BUF_S | BUF_X);
      if (b->waiters.first)
        grant_waiters(g, b, wl);
      else
        lru_put(g, b, old < hint ? old : hint);
    }
  }
  wl.post();
}

void unlock_buff(Buffer *buf, int hint, bool backup) {
  if (!buf) return;
  if (!pop_held_buff(curr_thd, buf)) {
    reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", (int)buf->space_id, (int)buf->blk_sn);
    return;
  }
  release_hold(buf, hint, backup);
}

void nochk_unlock_buff(Buffer *buf, int hint) {
  if (buf) release_hold(buf, hint, false);
}

int chg_buff_lock(Buffer *buf, int mode) {
  BuffGrp *g = buf->grp;
  MutexLock lk(g->mutex);
  int held = buf->state & (BUF_S | BUF_X);
  if (mode == BUF_X && held == BUF_S) {
    if (buf->ref < 2) {
      buf->state = (uint16_t)((buf->state & ~BUF_S) | BUF_X);
      buf->ref = 1;
      mark_dirty(g, buf);
      return 0;
    }
    --buf->ref;
    queue_for_buff(g->mutex, buf, BUF_X);
    lk.unlock();
    await_buff(g->mutex);
    return 1;
  }
  if (mode == BUF_S && held == BUF_X) {
    WakeList wl;
    buf->state = (uint16_t)((buf->state & ~BUF_X) | BUF_S);
    buf->ref = 1;
    grant_waiters(g, buf, wl);
    lk.unlock();
    wl.post();
    return 0;
  }
  int state = buf->state, ref = buf->ref;
  lk.unlock();
  reg_sys_trace("CHGERR", "chang buff lock except space_id:%d,blk_sn:%d,state:%d,ref:%d",
                (int)buf->space_id, (int)buf->blk_sn, state, ref);
  return 0;
}

// The pool operations beside lookup and release: the end of a buffer's
// write (on_buff_wb_end), the write-through release of control blocks
// (unlock_buff_wt), dropping blocks from the pool (yield_buff), dropping
// dirty marks (clr_buff_dirty, clr_undo_buff) and check_buff_ischg.
//
// A failed write keeps the block dirty (BUF_WB_ERR set, back on the dirty
// queue, never freed by an eviction) so that nothing that was not written
// is taken for written; the space error is reported by the write path.
#include <cstring>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff_int.h"
#include "storage/block/buff_io.h"
#include "storage/block/dblwrt.h"
#include "storage/encry_if.h"
#include "storage/file/space_tab.h"
#include "storage/redo_if.h"

void on_buff_wb_end(Buffer *buf, bool ok) {
  BuffGrp *g = buf->grp;
  WakeList wl;
  MutexLock lk(g->mutex);
  buf->dirty_clock = (uint32_t)sys_clock;
  if (buf->ref) --buf->ref;
  if (buf->ref == 0) buf->state &= (uint16_t)~BUF_S;
  if (ok) {
    buf->state &= (uint16_t)~BUF_WB_ERR;
  } else {
    buf->state |= BUF_WB_ERR;
    buf->state &= (uint16_t)~BUF_WB_FREE;
    mark_dirty(g, buf);
    // A write that failed before its request was in flight ends its
    // pending write here, dirty again before any flusher can take it.
    wb_pend_drop(buf);
  }
  if (buf->ref == 0) {
    if (buf->waiters.first) {
      lru_del(g, buf);
      buf->state &= (uint16_t)~(BUF_WB | BUF_WB_FREE);
      grant_waiters(g, buf, wl);
    } else if (buf->state & BUF_WB_FREE) {
      free_buffer(g, buf, wl);
    } else {
      buf->state &= (uint16_t)~(BUF_WB | BUF_WB_FREE);
      lru_put(g, buf, (int16_t)buf->lru_hint);
    }
  } else {
    buf->state &= (uint16_t)~(BUF_WB | BUF_WB_FREE);
  }
  lk.unlock();
  wl.post();
}

void unlock_buff_wt(Buffer *buf, int hint) {
  if (!buf) return;
  BuffGrp *g = buf->grp;
  bool excl;
  {
    MutexLock lk(g->mutex);
    excl = buf->state & BUF_X;
    if (excl) {
      if (max_node_num <= 2) blk_bytes(buf->data)[10] |= 0x80;
      drop_dirty(g, buf);
      // Off the dirty queue until written: a pending write for the flushers'
      // wait_wb_finish (a checkpoint must not pass it).
      wb_pend_add(buf);
    }
  }
  // Back on the dirty queue when the write did not happen.
  auto keep_dirty = [g, buf]() {
    MutexLock lk(g->mutex);
    mark_dirty(g, buf);
    wb_pend_drop(buf);
  };
  if (excl && buf->redo_pos && !sto_redo_durable(buf->redo_pos)) {
    // The log failed: the block stays dirty and is not written.
    keep_dirty();
    excl = false;
  }
  if (excl) {
    // The image is stamped like any block write, so that a later read
    // with checksums on, or of an encrypted block, finds it whole.
    set_blk_cksum(buf->data, (uint16_t)(buf->redo_pos % 65535));
    if (block_data_crc) block_crc(buf->data);
    const void *image = buf->data;
    void *copy = nullptr;
    if (blk_encryptor(buf->data) != 0) {
      try {
        copy = mc_alloc(curr_mem(), (uint32_t)g_blk_size);
      } catch (...) {
        keep_dirty();
        throw;
      }
      memcpy(copy, buf->data, (size_t)g_blk_size);
      cipher_encrypt_blk((Block *)copy, g_blk_size, (uint16_t)buf->space_id, (int)buf->blk_sn);
      image = copy;
    }
    int slot = dblwrt_put(buf->space_id, buf->blk_sn, image, g_blk_size);
    if (slot >= 0) dblwrt_sync();
    bool ok = write_blk((int)buf->space_id, (int)buf->blk_sn, image, g_blk_size);
    dblwrt_done(slot);
    if (copy) mc_free(curr_mem(), copy);
    MutexLock lk(g->mutex);
    if (!ok) {
      buf->state |= BUF_WB_ERR;
      mark_dirty(g, buf);
    }
    wb_pend_drop(buf);
  }
  unlock_buff(buf, hint, false);
}

void yield_buff(uint32_t space, uint32_t blk) {
  uint32_t h = buff_hash(space, blk);
  BuffGrp *g = grp_of_hash(h);
  WakeList wl;
  {
    MutexLock lk(g->mutex);
    Buffer *b = find_buff(bucket_of_hash(g, h), space, blk);
    if (!b) return;
    lru_del(g, b);
    while (b->state & (BUF_WB | BUF_WB_FREE)) {
      // Behind the write as a shared waiter, then the hold given back.
      queue_for_buff(g->mutex, b, BUF_S);
      lk.unlock();
      await_buff(g->mutex);
      lk.lock();
      if (--b->ref == 0) b->state &= (uint16_t)~BUF_S;
      lru_del(g, b);
    }
    drop_dirty(g, b);
    free_buffer(g, b, wl);
  }
  wl.post();
}

namespace {

bool drop_if_dirty(BuffGrp *g, Buffer *b) REQUIRES(g->mutex) {
  if (!(b->state & BUF_DIRTY) || (b->state & (BUF_WB | BUF_WB_FREE))) return false;
  drop_dirty(g, b);
  return true;
}

}  // namespace

void clr_buff_dirty(uint32_t space, uint32_t blk) {
  uint32_t h = buff_hash(space, blk);
  BuffGrp *g = grp_of_hash(h);
  MutexLock lk(g->mutex);
  if (Buffer *b = find_buff(bucket_of_hash(g, h), space, blk)) drop_if_dirty(g, b);
}

void clr_buff_dirty(Buffer *buf) {
  BuffGrp *g = buf->grp;
  MutexLock lk(g->mutex);
  drop_if_dirty(g, buf);
}

void clr_undo_buff(uint32_t &space, uint32_t &blk) {
  uint32_t h = buff_hash(space, blk);
  BuffGrp *g = grp_of_hash(h);
  BuffLink *bucket = bucket_of_hash(g, h);
  WakeList wl;
  MutexLock lk(g->mutex);
  Buffer *b = find_buff(bucket, space, blk);
  if (b) {
    drop_if_dirty(g, b);
    uint32_t s = blk_get<uint32_t>(b->data, 24), n = blk_get<uint32_t>(b->data, 28);
    lk.unlock();
    space = s;
    blk = n;
    return;
  }
  // Read into a buffer of its own, dropped again unless others wait.
  b = bind_new_buff(g, bucket, space, blk);
  b->state |= BUF_X;
  b->ref = 1;
  attach_blk_mem(g, b);
  lk.unlock();
  // Handed to the waiters, or dropped (a failed read aborts them).
  auto settle = [&](bool ok) {
    MutexLock relk(g->mutex);
    b->ref = 0;
    b->state &= (uint16_t)~(BUF_S | BUF_X);
    if (ok && b->waiters.first)
      grant_waiters(g, b, wl);
    else {
      if (!ok) abort_waiters(g->mutex, b, wl);
      free_buffer(g, b, wl);
    }
  };
  bool ok = false;
  try {
    ok = read_buff(b, true);
  } catch (...) {
    settle(false);
    wl.post();
    throw;
  }
  uint32_t s = 0, n = 0;
  if (ok) {
    s = blk_get<uint32_t>(b->data, 24);
    n = blk_get<uint32_t>(b->data, 28);
  }
  settle(ok);
  wl.post();
  if (ok) {
    space = s;
    blk = n;
  }
}

bool check_buff_ischg(uint32_t space, uint32_t blk, int, uint64_t version) {
  uint32_t h = buff_hash(space, blk);
  BuffGrp *g = grp_of_hash(h);
  MutexLock lk(g->mutex);
  Buffer *b = find_buff(bucket_of_hash(g, h), space, blk);
  return b && b->data && blk_version(b->data) != version;
}

bool clr_buff_backup_bit(Buffer *buf) {
  BuffGrp *g = buf->grp;
  MutexLock lk(g->mutex);
  if (buf->ref != 1 || (buf->state & (BUF_WB | BUF_WB_FREE))) return false;
  blk_bytes(buf->data)[10] &= 0x7F;
  // Written back like any change: a clear held only in the cache is lost
  // when the block is evicted, and every later increment copies it again.
  mark_dirty(g, buf);
  return true;
}

// The flushers of the shared buffer pool (flush_all_buffs, flush_buffs,
// flush_space_buffs, flush_chunk_buffs), the writer of every dirty buffer
// at shutdown, and the preloading of a chunk (load_chunk_buffs). See
// buff_maint.h.
#include <stdlib.h>

#include <cstring>
#include <memory>

#include "base/err.h"
#include "runtime/log.h"
#include "storage/block/block.h"
#include "storage/block/buff_flush_int.h"
#include "storage/block/buff_int.h"
#include "storage/block/buff_io.h"
#include "storage/block/buff_maint.h"
#include "storage/encry_if.h"
#include "storage/file/file_io.h"
#include "storage/file/space_tab.h"

void flush_one(BuffGrp *g, Buffer *b, const char *tag) {
  if (b->state & BUF_X) {
    // Wait behind the exclusive holder as a shared waiter, then give the
    // shared hold back at once.
    queue_for_buff(g->mutex, b, BUF_S);
    g->mutex.unlock();
    bool granted = await_buff(g->mutex);
    g->mutex.lock();
    if (!granted) return;
    if (--b->ref == 0) b->state &= (uint16_t)~BUF_S;
  }
  if (b->state & BUF_DIRTY) {
    drop_dirty(g, b);
    b->state |= BUF_S | BUF_WB;
    ++b->ref;
    wb_pend_add(b);
    g->mutex.unlock();
    try {
      write_buff(b, false);
    } catch (...) {
      g->mutex.lock();
      throw;
    }
    g->mutex.lock();
    return;
  }
  if (b->ref == 0 && b->waiters.first) {
    // The flusher's own wait made it the grantee: pass the buffer on.
    WakeList wl;
    lru_del(g, b);
    grant_waiters(g, b, wl);
    int state = b->state, ref = b->ref;
    g->mutex.unlock();
    reg_sys_trace(tag, "flush buff wakeup thd space_id:%d,blk_sn:%d,state:%d,ref:%d", (int)b->space_id,
                  (int)b->blk_sn, state, ref);
    wl.post();
    g->mutex.lock();
  } else if (b->ref == 0) {
    lru_put(g, b, (int16_t)b->lru_hint);
  }
}

namespace {

// Flushers write in batches, so that the block-write guard is synced once
// for a batch rather than once a block (a first start flushes thousands).
constexpr int FLUSH_BATCH = 64;

// Makes a dirty buffer nobody changes a pending write of the caller's
// batch, as flush_one does for one.
void claim_for_write(BuffGrp *g, Buffer *b) REQUIRES(g->mutex) {
  drop_dirty(g, b);
  b->state |= BUF_S | BUF_WB;
  ++b->ref;
  wb_pend_add(b);
}

// Writes the claimed buffers, no group mutex held. A write that raises has
// ended its own buffer's write; the ones after it end as failed writes,
// dirty again, so that none is left off the dirty queue.
void write_claimed(Buffer **batch, int &n) {
  int m = n, k = 0;
  n = 0;
  if (m == 0) return;
  try {
    write_buffs(batch, m, false, &k);
  } catch (...) {
    for (++k; k < m; ++k) on_buff_wb_end(batch[k], false);
    throw;
  }
}

// The same with the group mutex held on entry and on return (also when it
// raises: the caller's guard releases it).
void write_claimed_locked(BuffGrp *g, Buffer **batch, int &n) REQUIRES(g->mutex) {
  if (n == 0) return;
  g->mutex.unlock();
  try {
    write_claimed(batch, n);
  } catch (...) {
    g->mutex.lock();
    throw;
  }
  g->mutex.lock();
}

// Flushes each group's dirty queue from its oldest end; with `upto` only
// buffers not later than `clock`. A buffer held for a change is waited for
// (flush_one) once the ones claimed before it are written: its holder may
// be waiting for one of them.
void flush_queues(bool upto, uint32_t clock, const char *tag) {
  uint32_t fails = wb_fail_num.load(std::memory_order_relaxed);
  // A batch spans groups: a checkpoint finds a few buffers in each.
  Buffer *batch[FLUSH_BATCH];
  int n = 0;
  for (int i = 0; i < buff_grp_num; ++i) {
    BuffGrp *g = &buff_grps[i];
    MutexLock lk(g->mutex);
    while (!link_empty(&g->dirty_queue)) {
      Buffer *b = BUFF_OF(g->dirty_queue.prev, dirty_link);
      if (upto && (int32_t)(b->dirty_clock - clock) > 0) break;
      if ((b->state & BUF_WB_ERR) && wb_fail_num.load(std::memory_order_relaxed) != fails) break;
      if (!(b->state & BUF_X)) {
        claim_for_write(g, b);
        batch[n++] = b;
        if (n == FLUSH_BATCH) write_claimed_locked(g, batch, n);
        continue;
      }
      write_claimed_locked(g, batch, n);
      flush_one(g, b, tag);
    }
  }
  write_claimed(batch, n);
  wait_wb_finish();
  flush_all_spaces();
}

// Flushes the cached dirty blocks first .. first + count - 1 of a space.
void flush_range(uint32_t space, int64_t first, int64_t count, const char *tag) {
  Buffer *batch[FLUSH_BATCH];
  int n = 0;
  for (int64_t k = 0; k < count; ++k) {
    uint32_t blk = (uint32_t)(first + k);
    uint32_t h = buff_hash(space, blk);
    BuffGrp *g = grp_of_hash(h);
    bool held = false;
    {
      MutexLock lk(g->mutex);
      Buffer *b = find_buff(bucket_of_hash(g, h), space, blk);
      if (!b || !(b->state & BUF_DIRTY)) continue;
      if (b->state & BUF_X) {
        held = true;
      } else {
        claim_for_write(g, b);
        batch[n++] = b;
      }
    }
    if (held) {
      write_claimed(batch, n);
      // Found again: the mutex was released meanwhile.
      MutexLock lk(g->mutex);
      Buffer *b = find_buff(bucket_of_hash(g, h), space, blk);
      if (b && (b->state & BUF_DIRTY)) flush_one(g, b, tag);
    } else if (n == FLUSH_BATCH) {
      write_claimed(batch, n);
    }
  }
  write_claimed(batch, n);
}

}  // namespace

void flush_all_buffs() { flush_queues(false, 0, "flush_all_buffs"); }

void flush_buffs(uint32_t clock) { flush_queues(true, clock, "flush_buffs"); }

void flush_space_buffs(Tablespace *ts) {
  flush_range(ts->number, 0, (int64_t)ts->total_chunks * blks_per_chunk(), "flush_space_buffs");
  wait_wb_finish();
  for (DataFile *f = ts->files; f; f = f->next) sync_space_file(ts, f);
}

void flush_chunk_buffs(uint32_t space, int32_t chunk_no) {
  int32_t bpc = blks_per_chunk();
  flush_range(space, (int64_t)chunk_no * bpc, bpc, "flush_store_buffs");
  wait_wb_finish();
}

namespace {

// A dirty block of the shared pool whose last write failed holds changes
// of unknown age (the failure dated it anew), which only the log still
// covers. A block of a space that is gone, condemned (its copies are
// given up) or temporary (rebuilt at every start) is not waited for.
// The space's mark is read without the catalogue lock (buffer locks come
// after it): a stale value only shifts one checkpoint.
// REQUIRES: the buffer's group mutex.
bool unwritten(const Buffer *b) {
  if ((b->state & (BUF_DIRTY | BUF_WB_ERR)) != (BUF_DIRTY | BUF_WB_ERR)) return false;
  if (b->space_id >= (uint32_t)MAX_SPACES) return false;
  const Tablespace *ts = all_spaces[b->space_id];
  return ts && !ts->media_error && ts->kind != SPACE_TEMP;
}

}  // namespace

bool find_unwritten_buff(uint32_t *space, uint32_t *blk) {
  for (int i = 0; buff_grps && i < buff_grp_num; ++i) {
    BuffGrp *g = &buff_grps[i];
    MutexLock lk(g->mutex);
    for (BuffLink *l = g->dirty_queue.prev; l != &g->dirty_queue; l = l->prev) {
      const Buffer *b = BUFF_OF(l, dirty_link);
      if (!unwritten(b)) continue;
      *space = b->space_id;
      *blk = b->blk_sn;
      return true;
    }
  }
  return false;
}

void write_all_dirty() {
  // A buffer whose write fails goes back on the queue: once a write has
  // failed here, such buffers are passed over, or the batches would never
  // run out.
  uint32_t fails = wb_fail_num.load(std::memory_order_relaxed);
  for (int i = 0; i < buff_grp_num; ++i) {
    BuffGrp *g = &buff_grps[i];
    Buffer *writes[FLUSH_BATCH];
    for (;;) {
      int n = 0;
      {
        MutexLock lk(g->mutex);
        BuffLink *l = g->dirty_queue.prev;
        while (l != &g->dirty_queue && n < FLUSH_BATCH) {
          Buffer *b = BUFF_OF(l, dirty_link);
          l = l->prev;
          if (b->state & BUF_X) continue;       // a holder left it changing
          if ((b->state & BUF_WB_ERR) && wb_fail_num.load(std::memory_order_relaxed) != fails) continue;
          claim_for_write(g, b);
          writes[n++] = b;
        }
      }
      bool full = n == FLUSH_BATCH;
      write_claimed(writes, n);
      if (!full) break;
    }
  }
}

namespace {

// Drops buffers bound by load_chunk_buffs and not read: their waiters
// are aborted and the buffers freed.
void drop_unread(Buffer **news, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    Buffer *b = news[i];
    BuffGrp *g = b->grp;
    WakeList wl;
    {
      MutexLock lk(g->mutex);
      b->ref = 0;
      b->state &= (uint16_t)~(BUF_S | BUF_X);
      abort_waiters(g->mutex, b, wl);
      free_buffer(g, b, wl);
    }
    wl.post();
  }
}

}  // namespace

int32_t load_chunk_buffs(uint32_t space, int32_t chunk_no, int32_t count) {
  int32_t bpc = blks_per_chunk();
  int32_t per = 1048576 / g_blk_size;
  int64_t first = (int64_t)chunk_no * bpc;
  if (count <= 0) return -1;
  int64_t bytes = (int64_t)count * g_blk_size;
  int32_t pieces = (int32_t)((bytes + 1048575) / 1048576);
  void *mem = nullptr;
  if (posix_memalign(&mem, 4096, 1048576) != 0) raise_mem_err(ERR_MEM_ALLOC, 1048576);
  std::unique_ptr<void, void (*)(void *)> scratch(mem, free);
  for (int32_t p = 0; p < pieces; ++p) {
    int32_t lo = p * per, hi = lo + per < bpc ? lo + per : bpc;
    Buffer *news[256];
    int32_t nnew = 0, first_new = -1;
    try {
      for (int32_t k = lo; k < hi; ++k) {
        uint32_t blk = (uint32_t)(first + k);
        uint32_t h = buff_hash(space, blk);
        BuffGrp *g = grp_of_hash(h);
        BuffLink *bucket = bucket_of_hash(g, h);
        MutexLock lk(g->mutex);
        Buffer *b = find_buff(bucket, space, blk);
        if (!b) {
          b = bind_new_buff(g, bucket, space, blk);
          b->state |= BUF_X;
          b->ref = 1;
          attach_blk_mem(g, b);
          if (first_new < 0) first_new = k;
          news[nnew++] = b;
        } else if (b->state & BUF_IN_LRU) {
          lru_del(g, b);
          b->lru_hint = 1;
          lru_put(g, b, 1);
        }
      }
    } catch (...) {
      // A descriptor that could not be had: the buffers bound so far
      // would stay held by nobody.
      drop_unread(news, nnew);
      throw;
    }
    if (!nnew) continue;
    bool ok = read_blk((int)space, (int)(first + first_new), scratch.get(), (hi - first_new) * g_blk_size);
    if (!ok) {
      drop_unread(news, nnew);
      return first_new;
    }
    for (int32_t i = 0; i < nnew; ++i) {
      Buffer *b = news[i];
      int32_t k = (int32_t)(b->blk_sn - first);
      memcpy(b->data, (char *)scratch.get() + (int64_t)(k - first_new) * g_blk_size, (size_t)g_blk_size);
      if (blk_encryptor(b->data) != 0) {
        try {
          cipher_decrypt_blk(b->data, g_blk_size, (uint16_t)space, (int)b->blk_sn);
        } catch (...) {
          // An encryptor this node does not know: this buffer and the
          // ones not yet handed out would stay held by nobody.
          drop_unread(news + i, nnew - i);
          throw;
        }
      }
      nochk_unlock_buff(b, 3);
    }
  }
  return -1;
}

// Block I/O: read_buff, write_buff, the write requests with their
// completion, the pending writes, wait_wb_finish and init_buff_io. The
// write-back thread loops are wb_thds.cpp. See buff_io.h for the write
// path.
//
// A shared-pool buffer taken off its dirty queue for a write is a pending
// write (wb_pending) from that moment, under its group mutex, until its
// request goes in flight (wb_track moves the waiters to the request) or
// the write ends without one (on_buff_wb_end drops it): wait_wb_finish
// counts both, so a flush and the checkpoint after it never pass a write
// that still waits for a free unit or for the redo log.
//
// Write request (one per write in flight):
//   links (free list / wrting_list), waiter mask (bit i: wb_waiters slot i
//   waits for it), file descriptor, buffer, private copy (g_blk_size bytes,
//   the encrypted image), the aio control block, and for synchronous
//   writes the links in sync_io_list with data, file position and length.
#include <libaio.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"
#include "runtime/tsan_annot.h"
#include "storage/block/block.h"
#include "storage/block/buff_int.h"
#include "storage/block/buff_io.h"
#include "storage/block/dblwrt.h"
#include "storage/block/wb_int.h"
#include "storage/encry_if.h"
#include "storage/file/file_io.h"
#include "storage/file/space_tab.h"
#include "storage/redo_if.h"

std::atomic<int64_t> disk_r_n, disk_r_bytes, disk_w_n, disk_w_bytes;

WbState wb;

namespace {

WbEndFn lbuff_wb_end = nullptr;

// Buffers off a dirty queue whose write has no request in flight yet
// (Buffer::wb_link). Guarded by wb.pool_spin, which a flusher takes under
// its group mutex to add one (pool_spin stays a leaf).
BuffLink wb_pending GUARDED_BY(wb.pool_spin);

void count(std::atomic<int64_t> &n, std::atomic<int64_t> &bytes, int size) {
  if (!(enable_monitor & 1)) return;
  n.fetch_add(1, std::memory_order_relaxed);
  bytes.fetch_add(size, std::memory_order_relaxed);
}

int blk_len(const Buffer *b) { return b->pool_kind ? g_lblk_size : g_blk_size; }

WbReq *new_req() {
  WbReq *r = (WbReq *)mc_alloc0(g_mem, sizeof(WbReq));
  r->copy = (uint8_t *)mc_alloc(g_mem, (uint32_t)g_blk_size);
  return r;
}

WbReq *take_req() {
  WbReq *r;
  {
    MutexLock lk(wb.free_lock);
    r = wb.free_list;
    if (r) wb.free_list = r->next;
  }
  if (!r) r = new_req();
  r->next = r->prev = nullptr;
  r->waiter_mask = 0;
  r->dw_slot = -1;
  return r;
}

void put_req(WbReq *r) {
  r->buf = nullptr;
  MutexLock lk(wb.free_lock);
  r->next = wb.free_list;
  wb.free_list = r;
}

// One write (or pending write) ended for the wait_wb_finish slots in
// `mask`; a slot whose count is complete wakes its thread.
void count_done(uint64_t mask) REQUIRES(wb.pool_spin) {
  for (int i = 0; i < WB_WAITER_SLOTS && mask; ++i) {
    uint64_t bit = 1ull << i;
    if (!(mask & bit)) continue;
    mask &= ~bit;
    WbWaiter &w = wb.waiters[i];
    if (++w.done == w.target && w.thd) {
      w.thd->wait_state = 1;
      w.thd->wait_item = 0;
      thd_wake(w.thd);
    }
  }
}

// A write-end handler of a shared-pool buffer that fails the write also
// drops the buffer's pending write (on_buff_wb_end, under its group
// mutex, once the buffer is dirty again).
void end_write(Buffer *b, bool ok) {
  if (b->pool_kind == 0)
    on_buff_wb_end(b, ok);
  else if (lbuff_wb_end)
    lbuff_wb_end(b, ok);
}

}  // namespace

void set_lbuff_wb_end(WbEndFn fn) { lbuff_wb_end = fn; }

void wb_track(WbReq *r) {
  MutexLock lk(wb.pool_spin);
  Buffer *b = r->buf;
  if (b && b->wb_link.next) {
    link_del(&b->wb_link);
    r->waiter_mask |= b->wb_waiters;
    b->wb_waiters = 0;
  }
  r->next = wb.wrting.next;
  r->prev = &wb.wrting;
  wb.wrting.next->prev = r;
  wb.wrting.next = r;
}

void wb_pend_add(Buffer *b) {
  MutexLock lk(wb.pool_spin);
  if (!b->wb_link.next) {
    b->wb_waiters = 0;
    link_push_head(&wb_pending, &b->wb_link);
  }
}

void wb_pend_drop(Buffer *b) {
  MutexLock lk(wb.pool_spin);
  if (b->wb_link.next) {
    link_del(&b->wb_link);
    count_done(b->wb_waiters);
    b->wb_waiters = 0;
  }
}

void wb_complete(WbReq *r, bool ok, int err) {
  Buffer *b = r->buf;
  // The write in place has ended (or failed): its guard slot is free.
  dblwrt_done(r->dw_slot);
  r->dw_slot = -1;
  if (r->file) data_file_wr_end(r->file);
  r->file = nullptr;
  if (!ok) {
    wb_fail_num.fetch_add(1, std::memory_order_relaxed);
    // A spill file's block that found the disk full is lost to its
    // statement, not to a failing medium: the node goes on.
    if (b->pool_kind != 1 || !note_space_full(b->space_id, err)) report_space_error(b->space_id, b->blk_sn);
  }
  // The buffer's state is settled before waiters learn the write ended,
  // so a flusher back from wait_wb_finish sees a failed block dirty.
  end_write(b, ok);
  {
    MutexLock lk(wb.pool_spin);
    if (r->next) {
      r->prev->next = r->next;
      r->next->prev = r->prev;
      r->next = r->prev = nullptr;
    }
    count_done(r->waiter_mask);
    r->waiter_mask = 0;
  }
  put_req(r);
  sem_post(&wb.pool_sema);
}

bool read_buff(Buffer *buf, bool skip_check) {
  int size = blk_len(buf);
  if (!read_blk((int)buf->space_id, (int)buf->blk_sn, buf->data, size)) return false;
  count(disk_r_n, disk_r_bytes, size);
  if (buf->pool_kind) return true;
  if (blk_encryptor(buf->data) != 0)
    cipher_decrypt_blk(buf->data, size, (uint16_t)buf->space_id, (int)buf->blk_sn);
  return skip_check || !block_data_crc || check_blk(buf->data);
}

namespace {

// Steps 1 to 5 and the block's guard slot; null when the write ended
// failed. `flush` issues what the batch has prepared before this call
// blocks for a request, so a batch never waits for its own writes.
template <class Flush>
WbReq *prep_write(Buffer *buf, bool skip_crc, Flush &&flush) {
  int size = blk_len(buf);
  int64_t pos = 0;
  DataFile *file = get_blk_file((int)buf->space_id, (int)buf->blk_sn, &pos);
  int fd = file ? file->fd : -1;
  if (fd <= 0) {
    wb_fail_num.fetch_add(1, std::memory_order_relaxed);
    report_space_error(buf->space_id, buf->blk_sn);
    end_write(buf, false);
    return nullptr;
  }
  // Write-ahead rule: the log is durable past the block's last change. A
  // log that never will be keeps the block dirty and unwritten.
  bool unit = false;
  WbReq *r = nullptr;
  try {
    if (buf->redo_pos && !sto_redo_durable(buf->redo_pos)) {
      wb_fail_num.fetch_add(1, std::memory_order_relaxed);
      end_write(buf, false);
      return nullptr;
    }
    // While writes are in flight a unit comes back without this batch's
    // help: it is waited for a little before the batch issues what it
    // holds, so that a long flush is not issued one or two writes at a
    // time, each syncing the guard file. A batch holding every unit, or a
    // wait past the bound, issues first.
    if (sem_trywait(&wb.pool_sema) != 0 &&
        !(wb.use_aio && wb.aio_in_flight.load() > 0 && thd_sem_wait_ms(&wb.pool_sema, 5))) {
      flush();
      thd_sem_wait(&wb.pool_sema);
    }
    unit = true;
    r = take_req();
  } catch (...) {
    // A raise on the way (redo flush, request memory) ends the write as
    // failed: the block stays dirty and its pending write ends.
    if (unit) sem_post(&wb.pool_sema);
    end_write(buf, false);
    throw;
  }
  r->fd = fd;
  // Counted from here: wb_complete ends the count whatever becomes of it.
  r->file = file;
  if (file) data_file_wr_begin(file);
  r->buf = buf;
  const void *data = buf->data;
  if (buf->pool_kind == 0) {
    set_blk_cksum(buf->data, (uint16_t)(buf->redo_pos % 65535));
    if (block_data_crc && !skip_crc) block_crc(buf->data);
    if (blk_encryptor(buf->data) != 0) {
      memcpy(r->copy, buf->data, (size_t)size);
      cipher_encrypt_blk((Block *)r->copy, size, (uint16_t)buf->space_id, (int)buf->blk_sn);
      data = r->copy;
    }
  }
  r->data = data;
  r->pos = pos;
  r->len = size;
  // Temporary-file blocks need no guard: nothing reads them after a crash.
  // A slot held by another write, or guarding one not known durable, is
  // left DW_SLOT_BUSY: the batch takes it once it has issued what it holds
  // (write_buffs).
  if (buf->pool_kind == 0) r->dw_slot = dblwrt_try_put(buf->space_id, buf->blk_sn, data, size);
  return r;
}

// Step 6.
void submit_write(WbReq *r) {
  const void *data = r->data;
  int size = r->len;
  if (wb.use_aio) {
    wb_track(r);
    wb.aio_in_flight.fetch_add(1);
    io_prep_pwrite(&r->cb, r->fd, (void *)data, (size_t)size, r->pos);
    r->cb.data = r;
    iocb *cbs[1] = {&r->cb};
    // The reaper takes the request from the kernel: everything written
    // into it and its buffer so far is handed over with it.
    TSAN_RELEASE(r);
    if (file_ops.io_submit(wb.aio_ctx, 1, cbs) != 1) {
      wb.aio_in_flight.fetch_sub(1);
      wb_complete(r, false);
      return;
    }
  } else {
    wb_track(r);
    MutexLock lk(wb.sync_spin);
    r->sync_next = wb.sync_head;
    r->sync_prev = nullptr;
    if (wb.sync_head)
      wb.sync_head->sync_prev = r;
    else
      wb.sync_tail = r;
    wb.sync_head = r;
  }
  sem_post(&wb.run_sema);
  count(disk_w_n, disk_w_bytes, size);
}

}  // namespace

void write_buff(Buffer *buf, bool skip_crc) {
  int at = 0;
  write_buffs(&buf, 1, skip_crc, &at);
}

void write_buffs(Buffer **bufs, int n, bool skip_crc, int *at) {
  constexpr int BATCH = 64;
  WbReq *ready[BATCH];
  WbReq *later[BATCH];   // prepared, their guard slot held by another write
  int nready = 0, nlater = 0;
  bool guarded = false;
  // The slots of the prepared writes are made durable once, before any of
  // them is written in place: a power cut may otherwise tear a slot and
  // its block alike.
  auto issue = [&] {
    if (guarded) dblwrt_sync();
    for (int j = 0; j < nready; ++j) submit_write(ready[j]);
    nready = 0;
    guarded = false;
  };
  // Before anything blocks, every prepared write is issued, the ones
  // waiting for a slot too (the slot's holder is in flight by then, or
  // another writer's that never blocks with writes unissued): a batch
  // never waits for its own writes, nor holds requests idle while it waits.
  // The waiting ones go in rounds: every slot they need is waited for
  // first, so that the first take of a slot whose last write may not be
  // durable syncs that file for all of them; two sharing a slot go in
  // successive rounds.
  auto flush = [&] {
    issue();
    while (nlater > 0) {
      for (int j = 0; j < nlater; ++j) dblwrt_wait_free(later[j]->buf->space_id, later[j]->buf->blk_sn);
      int keep = 0;
      for (int j = 0; j < nlater; ++j) {
        WbReq *r = later[j];
        r->dw_slot = dblwrt_put_free(r->buf->space_id, r->buf->blk_sn, r->data, r->len);
        if (r->dw_slot == DW_SLOT_BUSY) {
          later[keep++] = r;
          continue;
        }
        guarded |= r->dw_slot >= 0;
        ready[nready++] = r;
      }
      nlater = keep;
      issue();
    }
  };
  try {
    for (*at = 0; *at < n; ++*at) {
      if (nready + nlater == BATCH) flush();
      WbReq *r = prep_write(bufs[*at], skip_crc, flush);
      if (!r) continue;
      if (r->dw_slot == DW_SLOT_BUSY) {
        later[nlater++] = r;
        continue;
      }
      guarded |= r->dw_slot >= 0;
      ready[nready++] = r;
    }
  } catch (...) {
    flush();
    throw;
  }
  flush();
}

void wait_wb_finish() {
  Thd *t = curr_thd;
  int slot = -1;
  MutexLock lk(wb.pool_spin);
  for (;;) {
    for (int i = 0; i < WB_WAITER_SLOTS; ++i)
      if (!wb.waiters[i].thd) {
        slot = i;
        break;
      }
    if (slot >= 0) break;
    lk.unlock();
    usleep(5000);
    lk.lock();
  }
  WbWaiter &w = wb.waiters[slot];
  w.thd = t;
  w.done = 0;
  int32_t target = 0;
  for (WbReq *r = wb.wrting.next; r != &wb.wrting; r = r->next) {
    r->waiter_mask |= 1ull << slot;
    ++target;
  }
  // Writes taken off a dirty queue whose request is not in flight yet
  // (waiting for a free unit or for the redo log) count as well.
  for (BuffLink *l = wb_pending.next; l != &wb_pending; l = l->next) {
    BUFF_OF(l, wb_link)->wb_waiters |= 1ull << slot;
    ++target;
  }
  w.target = target;
  if (target) {
    t->wait_state = 26;
    lk.unlock();
    thd_wait(t);
    lk.lock();
  }
  w.thd = nullptr;
  w.target = w.done = 0;
}

// Rebuilding runs while no write is in flight and no write-back thread
// runs (start-up, tests): nothing else touches the lists.
void init_buff_io() NO_THREAD_SAFETY_ANALYSIS {
  if (wb.ready) {
    if (wb.aio_ctx) io_destroy(wb.aio_ctx);
    wb.aio_ctx = nullptr;
    while (WbReq *r = wb.free_list) {
      wb.free_list = r->next;
      mc_free(g_mem, r->copy);
      mc_free(g_mem, r);
    }
    sem_destroy(&wb.pool_sema);
    sem_destroy(&wb.run_sema);
  } else {
    wb.free_lock.init();
    wb.pool_spin.init();
    wb.sync_spin.init();
  }
  int max_wb = max_write_back_num;
  if (max_wb < 1) max_wb = 1;
  wb.free_list = nullptr;
  for (int i = 0; i < max_wb + 16; ++i) {
    WbReq *r = new_req();
    r->next = wb.free_list;
    wb.free_list = r;
  }
  wb.wrting.next = wb.wrting.prev = &wb.wrting;
  link_init(&wb_pending);
  wb.sync_head = wb.sync_tail = nullptr;
  memset(wb.waiters, 0, sizeof wb.waiters);
  sem_init(&wb.pool_sema, 0, (unsigned)max_wb);
  sem_init(&wb.run_sema, 0, 0);
  wb.thds.reset();
  wb.aio_in_flight.store(0);
  wb.use_aio = false;
  if (datafile_use_aio) {
    io_context_t ctx = nullptr;
    if (io_setup(max_wb, &ctx) == 0) {
      wb.aio_ctx = ctx;
      wb.use_aio = true;
    } else {
      reg_sys_event("SYS_START", "SYSTEM", "", "io_setup failed(%d), synchronous write-back", errno);
    }
  }
  wb.ready = true;
  set_thd_body(THD_WRITE_BACK, [](Thd *thd) {
    if (wb.use_aio)
      async_wb_daem(thd);
    else
      sync_wb_daem(thd);
  });
}

WbEndFn lbuff_wb_end_now() { return lbuff_wb_end; }

// Block I/O between buffers and data files. Reads are synchronous, done by
// the thread that asked for the block. Writes are issued by the flushers
// and carried out by the write-back threads (thread kind 6) through libaio
// (setting datafile_use_aio) or positioned writes; at most
// max_write_back_num writes are in flight.
//
// Write path (write_buff), in the issuing thread while the write holds
// the buffer shared:
//   1. the block's file position; no file: space error, write ends failed;
//   2. a request (blocks while max_write_back_num are in flight);
//   3. write-ahead rule: the redo log is flushed up to redo_pos;
//   4. blk_cksum = redo_pos mod 65535, or the CRC when block_data_crc;
//   5. an encrypted store's block is encrypted into the request's copy,
//      and a shared-pool block's image goes into its guard slot
//      (dblwrt.h);
//   6. once the batch's slots are synced (one sync per batch of up to 64
//      blocks, or before the batch would block on step 2), submitted
//      (aio) or queued for a synchronous write-back thread.
// Completion: a failed or short write reports a space error and the
// buffer stays dirty; then the threads in wait_wb_finish are counted.
// A write counts as in flight for wait_wb_finish from the moment its
// buffer leaves the dirty queue (wb_pend_add, buff_int.h), before steps
// 1 to 3, until it ends.
//
// Concurrency: free_wb_list, wrting_list (with the pending writes and the
// 64 wb_waiters slots) and sync_io_list have one mutex each, never held
// together nor during I/O, a redo flush or a write-end handler; they are
// leaves (wrting_list's may be taken under a group mutex of the pool).
// wb_pool_sema throttles.
#pragma once

#include <atomic>
#include <cstdint>

struct Buffer;

// Requests, lists, semaphores and the aio context; registers the body of
// thread kind 6. A second call (tests) rebuilds them; no write may be in
// flight and the write-back threads must be stopped.
void init_buff_io();

bool read_buff(Buffer *buf, bool skip_check);
// REQUIRES: the buffer is off the dirty queue and held shared for the
// write (ref + 1, BUF_S with BUF_WB or BUF_WB_FREE); a shared-pool buffer
// was made a pending write (wb_pend_add) when it left the queue.
void write_buff(Buffer *buf, bool skip_crc);
// The same for a batch: the guard slots of the batch are synced once
// before the writes in place are issued. A raise ends the write of
// bufs[*at] (the index reached) as write_buff's does; those after it are
// the caller's to end.
void write_buffs(Buffer **bufs, int n, bool skip_crc, int *at);
// Returns when every write in flight at the call has completed, pending
// writes (off the dirty queue, no request yet) included.
void wait_wb_finish();
// Stops the write-back threads once their queue is empty and returns
// when none runs.
void stop_wb_thds();

// The write-end handler of temporary-file buffers (pool_kind 1), set by
// that pool.
using WbEndFn = void (*)(Buffer *buf, bool ok);
// Filled by: storage/block/lbuff_mgr.cpp `init_lbuff_mgr`.
void set_lbuff_wb_end(WbEndFn fn);
// The installed function (the start-up check of the doors).
WbEndFn lbuff_wb_end_now();

// I/O figures (counted when bit 0 of enable_monitor is set; relaxed: each
// is a figure on its own).
extern std::atomic<int64_t> disk_r_n, disk_r_bytes, disk_w_n, disk_w_bytes;

// Thread loops of kind 6.
struct Thd;
void async_wb_daem(Thd *thd);
void sync_wb_daem(Thd *thd);
// Write-back threads now running.
int wb_thds_running();

// Internal to the block I/O (buff_io.cpp, wb_thds.cpp): the write
// requests, their lists and the write-back threads' shared state.
//
// Locks: free_lock guards free_list; pool_spin guards the in-flight list
// `wrting` and the waiter slots; sync_spin guards sync_head/sync_tail.
// None is held with another, nor during I/O or a write-end handler, except
// that pool_spin is also taken inside a buffer group's mutex (to track a
// buffer's pending write); nothing is taken under pool_spin.
//
// A request's own fields are written by the issuing thread before the
// request is handed over, and read by the thread that completes it: a
// synchronous one through sync_spin, an asynchronous one through the
// kernel (io_submit .. io_getevents), which ThreadSanitizer cannot see;
// that hand-off carries TSAN_RELEASE / TSAN_ACQUIRE on the request.
#pragma once

#include <libaio.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "storage/block/thd_stop.h"

struct Buffer;
struct DataFile;
struct Thd;

inline constexpr int WB_WAITER_SLOTS = 64;

struct WbReq {
  WbReq *next;             // free_list / wrting
  WbReq *prev;
  uint64_t waiter_mask;
  int32_t fd;
  DataFile *file;          // the file written, counted busy until the end; null none
  Buffer *buf;
  uint8_t *copy;           // encrypted image
  int32_t dw_slot;         // slot of the guard file held until the write ends; -1 none
  iocb cb;                 // asynchronous write; data = this request
  WbReq *sync_next;        // sync_io_list: new at the head, taken at the tail
  WbReq *sync_prev;
  const void *data;
  int64_t pos;
  int32_t len;
};

struct WbWaiter {
  Thd *thd;
  int32_t target;
  int32_t done;
};

// `ready`, `use_aio` and `aio_ctx` are set by init_buff_io before the
// write-back threads start and stay until they have stopped.
struct WbState {
  bool ready;
  bool use_aio;            // datafile_use_aio and an aio context could be made
  Mutex free_lock;
  WbReq *free_list GUARDED_BY(free_lock);
  Mutex pool_spin;
  WbReq wrting GUARDED_BY(pool_spin);  // head of the in-flight list
  WbWaiter waiters[WB_WAITER_SLOTS] GUARDED_BY(pool_spin);
  Mutex sync_spin;
  WbReq *sync_head GUARDED_BY(sync_spin);
  WbReq *sync_tail GUARDED_BY(sync_spin);
  sem_t pool_sema;         // max_write_back_num units
  sem_t run_sema;          // wakes the write-back threads
  io_context_t aio_ctx;
  // Asynchronous writes submitted and not reaped yet: added to before the
  // submission, taken from by the reaper once it has the completion; a
  // stopped reaper leaves when it reads 0 (seq_cst).
  std::atomic<int32_t> aio_in_flight;
  // Stop flag and count of the write-back threads in their loops.
  ThdStop thds;
};

extern WbState wb;

// Puts a request on the in-flight list.
void wb_track(WbReq *r);
// Completion of a request (both modes): a failure reports a space error
// and keeps the block dirty; then the waiters are counted, the request
// returns to the free list and wb_pool_sema is posted. `err` is the
// failed write's errno (0 unknown): a temporary-file block that found no
// room (note_space_full) reports no space error.
void wb_complete(WbReq *r, bool ok, int err = 0);

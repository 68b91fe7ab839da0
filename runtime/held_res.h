// What a thread holds on behalf of the work in hand, and its release when
// that work ends or fails: the held-latch stack (pthread mutexes, buffers
// of the buffer pools) and the held-resource list (SGA blocks and other
// entries that carry their own release function). Both live in the thread
// record (thd.h) and are touched only by their own thread.
//
// Catchers (task worker, request handler, remote-call handlers) call
// FreeAllRs and run_held_res after an error, so no latch stays taken by a
// failed task.
#pragma once

#include <cstdint>

struct Thd;
struct HeldRes;

enum LatchKind : int32_t {
  LATCH_MUTEX = 1,         // pthread_mutex_t* (Mutex::native())
  LATCH_BUFF = 2,          // Buffer* of the block or temporary-file pool
};

// Release of a kind-2 latch (the buffer pools register it when they start;
// it tells a temporary-file buffer from a block-pool buffer itself).
using LatchRelease = void (*)(void *obj);
// Filled by: storage/block/buff_mgr.cpp `init_buff_mgr`.
void set_buff_latch_release(LatchRelease fn);
// The installed function (the start-up check of the doors).
LatchRelease buff_latch_release_now();

// Releases every held latch, last first, clearing each entry.
void FreeAllRs(Thd *thd);
// Releases the latches taken since the stack held `depth` entries.
void FreeRsTo(Thd *thd, int32_t depth);

// Puts res at the front of the thread's held-resource list.
void add_held_res(Thd *thd, HeldRes *res);
// Unlinks res from the list it is on (no-op when it is on none).
void del_held_res(HeldRes *res);
// Runs every entry's release function, removing each first; the list is
// empty afterwards.
void run_held_res(Thd *thd);

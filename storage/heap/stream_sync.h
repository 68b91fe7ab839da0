// Writing an in-memory heap store (MStore, built by bulk imports with
// insert_mem_heap) into the copies of a global store: one task of type 13
// (`do_stream_sync`) per copy, all sharing the buffer's SyncBuf.
//
//   importer: fill buf.mstore; buf.copies = n; add_task(TASK_STREAM_SYNC,
//             StreamSync{&buf, gstore, node, store}) n times; poll
//             sync_counts until done == copies
//   task:     group lock IX, gstore lock IX; the image into the copy (this
//             node: the door's `local`, else its `remote`); locks off;
//             done += 1, failed += 1 when the write answered 0 or raised
//
// The task frees nothing of the buffer; the importer owns it and must not
// touch its blocks while writes are out. The StreamSync record comes from
// task_mem and is freed by the task.
//
// Door: the writers are the cluster's (a call up the layers). Filled by:
// cluster/gstore/gmstore.cpp `init_gmstore` (local, remote).
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "storage/heap/heap.h"

struct SyncBuf {
  MStore mstore{};
  Mutex mutex{};                       // zeroed: a default mutex
  int32_t copies = 0;                  // importing thread only
  int32_t done GUARDED_BY(mutex) = 0;
  int32_t failed GUARDED_BY(mutex) = 0;
};

struct StreamSync {
  SyncBuf *buf;
  uint32_t gsto_no;
  uint16_t node;
  uint32_t sto_no;
};

struct MStoreWriteIf {
  // The image into local store targ of global store gsto: targ, or 0 when
  // refused.
  uint32_t (*local)(MStore *m, uint32_t gsto, uint32_t targ);
  uint32_t (*remote)(MStore *m, uint32_t gsto, uint16_t node, uint32_t targ);
};
void set_mstore_write_if(const MStoreWriteIf &wif);

// Task body of type 13; never raises.
void do_stream_sync(StreamSync *ss);
// Registers the task type 13 handler.
void init_stream_sync();
// Done and failed counts, read under the buffer's mutex.
void sync_counts(SyncBuf *buf, int32_t &done, int32_t &failed);
// Zeroes the counters of a buffer whose writes have all ended.
void sync_reset(SyncBuf *buf);

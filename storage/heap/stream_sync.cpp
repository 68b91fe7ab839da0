// Store-sync tasks of bulk imports (stream_sync.h).
#include "storage/heap/stream_sync.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "runtime/thd_fault.h"
#include "storage/door_fn.h"
#include "storage/store/store_drop.h"
#include "storage/txn/lock.h"

namespace {

// Each task writes one copy of an in-memory store: it takes its job record, calls the installed
// local or remote writer under two IX locks, and adds the outcome to counters shared under the
// buffer's mutex. The handler and both writers have to be installed beforehand, since a missing
// writer makes the task count as failed.
constexpr uint64_t LOCK_GSTORE = 0x5000000000000000ull;

DoorFn<uint32_t (*)(MStore *, uint32_t, uint32_t)> mstore_local_fn;
DoorFn<uint32_t (*)(MStore *, uint32_t, uint16_t, uint32_t)> mstore_remote_fn;

uint64_t sync_grp_lock_id(uint32_t gsto_no) {
  int grps = clu_master_grp_num();
  if (grps < 1) grps = 1;
  // Spreads stores over groups 1 to grps in turn: with 4 groups, store 6 gives (6 - 1) % 4 + 1 =
  // 2.
  return LOCK_KIND_MGROUP | (uint64_t)((gsto_no - 1) % (uint32_t)grps + 1);
}

// Both locks of the calling worker's transaction, released on every way out.
class SyncLocks {
 public:
  explicit SyncLocks(uint32_t gsto_no) : grp_(sync_grp_lock_id(gsto_no)), sto_(LOCK_GSTORE + gsto_no) {
    lock(grp_, LOCK_IX, -1);
    try {
      lock(sto_, LOCK_IX, -1);
    } catch (...) {
      // The destructor does not run when the constructor throws, so the group lock is given back
      // here.
      unlock(grp_, LOCK_IX);
      throw;
    }
  }
  ~SyncLocks() {
    unlock(sto_, LOCK_IX);
    unlock(grp_, LOCK_IX);
  }
  SyncLocks(const SyncLocks &) = delete;
  SyncLocks &operator=(const SyncLocks &) = delete;

 private:
  uint64_t grp_;
  uint64_t sto_;
};

uint32_t sync_write_copy(const StreamSync &ss) {
  SyncLocks locks(ss.gsto_no);
  if (ss.node == (uint16_t)my_node_id) {
    auto fn = mstore_local_fn.get();
    return fn ? fn(&ss.buf->mstore, ss.gsto_no, ss.sto_no) : 0;
  }
  auto fn = mstore_remote_fn.get();
  return fn ? fn(&ss.buf->mstore, ss.gsto_no, ss.node, ss.sto_no) : 0;
}

}  // namespace

void set_mstore_write_if(const MStoreWriteIf &wif) {
  mstore_local_fn = wif.local;
  mstore_remote_fn = wif.remote;
}

void do_stream_sync(StreamSync *ss) {
  // Copied so that the record can be freed before the write, which may raise.
  StreamSync job = *ss;
  mc_free(mc_owner(ss), ss);
  bool ok = false;
  try {
    ok = sync_write_copy(job) != 0;
  } catch (ZMEx &e) {
    // A fault on the way left the process handlers to be armed again.
    if (e.level == SYSEX) set_signal_handler();
    clear_error();
  }
  // Both counters change under one hold, so a poll that sees the last done also sees its failure.
  MutexLock g(job.buf->mutex);
  ++job.buf->done;
  if (!ok) ++job.buf->failed;
}

void init_stream_sync() {
  set_task_handler(TASK_STREAM_SYNC, [](void *d) { do_stream_sync((StreamSync *)d); });
}

void sync_counts(SyncBuf *buf, int32_t &done, int32_t &failed) {
  MutexLock g(buf->mutex);
  done = buf->done;
  failed = buf->failed;
}

// A task still running would add its count to the next round; copies must be set again afterwards.
void sync_reset(SyncBuf *buf) {
  MutexLock g(buf->mutex);
  buf->done = 0;
  buf->failed = 0;
  buf->copies = 0;
}

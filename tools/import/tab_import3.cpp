// TableImport3 and its chunk writer PartiImport3 (tab_import.h).
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "runtime/task_pool.h"
#include "storage/block/block.h"
#include "storage/file/space_tab.h"
#include "storage/heap/row_image.h"
#include "tools/import/tab_import.h"

namespace {

// Builds heap chunks in memory and leaves writing them to background tasks. Each partition slot
// has a writer that fills one buffer while tasks may still be sending an earlier one; a full chunk
// is queued once per live copy of its store, then the writer moves to the next buffer and a new
// store. A buffer is reused only after its tasks have reported. Flush sends the last partial chunk
// and waits for all buffers, while destruction alone waits but does not send.
constexpr int SYNC_POLL_MS = 20;
constexpr int SYNC_POLLS = 1000;
constexpr int COPY_LIVE_MAJOR = 1;
constexpr int COPY_LIVE_COPY = 2;

}  // namespace

// --- PartiImport3 -----------------------------------------------------------

PartiImport3::PartiImport3(uint32_t first, int32_t ordinal, int32_t pctfree, ImportMarks *marks)
    : marks_(marks != nullptr ? marks : &own_), first_(first), ordinal_(ordinal), pctfree_(pctfree) {
  const size_t chunk = (size_t)blks_per_chunk() * (size_t)g_blk_size;
  for (SyncBuf &b : bufs_) {
    // -1 stands for no block in use, so the used count is last_blk + 1: 0 here, 5 when last_blk is
    // 4.
    b.mstore.last_blk = -1;
    b.mstore.blks = (uint8_t *)calloc(1, chunk);
    if (b.mstore.blks == nullptr) {
      // The destructor will not run after a throw here, so the buffers already allocated are freed
      // by hand.
      release();
      raise_mem_err(ERR_MEM_ALLOC);
    }
  }
  try {
    take(append_imp_gstore(first_));
  } catch (...) {
    release();
    throw;
  }
  filling().mstore.store_no = curr_;
}

PartiImport3::~PartiImport3() { release(); }

void PartiImport3::release() {
  // Both flush and the destructor come here; the second call must do nothing.
  if (released_) return;
  released_ = true;
  for (SyncBuf &b : bufs_) {
    // Tasks still writing read the blocks: they end on their own.
    for (;;) {
      int32_t done, failed;
      sync_counts(&b, done, failed);
      if (done >= b.copies) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(SYNC_POLL_MS));
    }
    free(b.mstore.blks);
    b.mstore.blks = nullptr;
  }
}

// The zero check comes first so that a store that was not obtained is never marked.
void PartiImport3::take(uint32_t gsto_no) {
  if (gsto_no == 0) zm_raise(ERROR, ERR_DISK_SPACE);
  marks_->add(gsto_no);
  curr_ = gsto_no;
}

// Needs curr_ to be the new store already and the buffer's tasks to have ended, since it wipes the
// blocks they read.
void PartiImport3::reset(SyncBuf &b) {
  sync_reset(&b);
  b.mstore.lsn = 0;
  b.mstore.row_num = 0;
  b.mstore.last_blk = -1;
  b.mstore.store_no = curr_;
  memset(b.mstore.blks, 0, (size_t)blks_per_chunk() * (size_t)g_blk_size);
}

// The caller owns the poll count, so one limit can span several buffers: 1000 polls at 20 ms,
// about 20 seconds in all.
void PartiImport3::await(SyncBuf &b, int *polls) {
  int32_t done = 0, failed = 0;
  for (;;) {
    sync_counts(&b, done, failed);
    if (done >= b.copies) break;
    if (++*polls >= SYNC_POLLS) zm_raise(ERROR, ERR_DISK_SPACE);
    std::this_thread::sleep_for(std::chrono::milliseconds(SYNC_POLL_MS));
  }
  // Any failed copy lacks the chunk's rows.
  if (failed > 0) zm_raise(ERROR, ERR_DISK_SPACE);
}

void PartiImport3::insert(Row *row) {
  for (;;) {
    SyncBuf &b = filling();
    ROWID rid{};
    int rc = insert_mem_heap(&b.mstore, row, pctfree_, rid);
    if (rc == 0) return;
    if (rc != HEAP_FULL) continue;
    // A row an empty chunk cannot take would loop for ever.
    if (b.mstore.last_blk < 0) zm_raise(ERROR, ERR_DISK_SPACE);
    // The order matters: the full chunk is sent while filling() still names it, and only then does
    // the switch count move on to the next buffer.
    flush_stream_data();
    take(append_imp_gstore(first_));
    ++switches_;
    SyncBuf &next = filling();
    int polls = 0;
    await(next, &polls);
    reset(next);
  }
}

void PartiImport3::flush_stream_data() {
  SyncBuf &b = filling();
  const int used = b.mstore.last_blk + 1;
  if (block_data_crc)
    for (int i = 0; i < used; ++i) block_crc((Block *)(b.mstore.blks + (size_t)i * (size_t)g_blk_size));
  // The chunk goes to the store recorded in its buffer, not to curr_.
  GStore e{};
  if (!get_gstore(b.mstore.store_no, e)) zm_raise(ERROR, ERR_DISK_SPACE);
  int targets[3];
  int n = 0;
  for (int c = 0; c < 3; ++c) {
    int st = e.copy_sta(c);
    if (e.node_id[c] != 0 && (st == COPY_LIVE_MAJOR || st == COPY_LIVE_COPY)) targets[n++] = c;
  }
  // With no copy to write the rows would be lost.
  if (n == 0) zm_raise(ERROR, ERR_DISK_SPACE);
  // Set before any task is queued, because waiters take the buffer as finished once the done count
  // reaches copies.
  b.copies = n;
  for (int k = 0; k < n; ++k) {
    auto *ss = (StreamSync *)mc_alloc0(task_mem, (uint32_t)sizeof(StreamSync));
    ss->buf = &b;
    ss->gsto_no = b.mstore.store_no;
    ss->node = e.node_id[targets[k]];
    ss->sto_no = e.store_no[targets[k]];
    add_task(TASK_STREAM_SYNC, ss, 2, b.mstore.store_no);
  }
}

void PartiImport3::flush() {
  SyncBuf &b = filling();
  // A nonzero copies means the chunk was already handed out, as when appending the next store
  // raised after the send; sending it again would repeat its rows.
  if (b.mstore.row_num > 0 && b.copies == 0) flush_stream_data();
  int polls = 0;
  for (SyncBuf &x : bufs_) await(x, &polls);
  // The blocks are freed here, so no row may be inserted after a flush.
  release();
}

// --- TableImport3 -----------------------------------------------------------

TableImport3::TableImport3(Table *tab, ImportMarks *marks) : tab_(tab), defs_(tab) {
  try {
    int n = import_slots(tab);
    parts_.reserve((size_t)n);
    for (int s = 0; s < n; ++s) parts_.push_back(new PartiImport3(import_chain(tab, s), s, (int32_t)tab->pctfree, marks));
  } catch (...) {
    for (PartiImport3 *p : parts_) delete p;
    parts_.clear();
    throw;
  }
}

TableImport3::~TableImport3() {
  for (PartiImport3 *p : parts_) delete p;
}

void TableImport3::insert(Record *rec) {
  int slot = import_ordinal(tab_, rec);
  Row *row = make_heap_row(curr_mem(), &defs_.def, rec, tab_->compress_level > 0);
  try {
    parts_[(size_t)slot]->insert(row);
  } catch (...) {
    // The writer keeps no pointer to the row, so it is freed on both paths. In the overload taking
    // a Row, it stays the caller's.
    mc_free(mc_owner(row), row);
    throw;
  }
  mc_free(mc_owner(row), row);
}

void TableImport3::insert(Row *row) {
  int slot = import_ordinal(tab_, row);
  parts_[(size_t)slot]->insert(row);
}

void TableImport3::flush() {
  for (PartiImport3 *p : parts_) p->flush();
}

// The heap rows' door to the cluster's replica sync: the senders of the
// heap kinds (insert, continuation piece, import and its pieces, delete,
// partial update, replace, a sequence's current value). The cluster fills
// the door in with set_heap_sync_if when it starts.
//
// A sender first looks at the store's copy slots (copy_flags bits 0-1 and
// 2-3, store/store.h): with no copy to serve (both 0 or 3) nothing is
// sent. With a copy but no cluster (the door unset) this node is alone and
// nothing is sent either.
//
// Concurrency: the door is set at start-up; each function is swapped on
// its own (door_fn.h). Senders run under the store's operation mutex
// (imports under the store lock X), so a store's messages keep its order.
#pragma once

#include <cstdint>

struct Store;
struct Record;

// Filled by: cluster/dsync/dsync_msg.cpp `init_dsync` (every member; the
//  row kinds' senders from cluster/dsync/dsync_heap.cpp).
struct HeapSyncIf {
  // `whole`/`last`: the row's last message, whose acknowledgement the
  // commit waits for.
  void (*insert)(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags, bool whole);
  void (*insert_ov)(Store *sto, int16_t blk, int16_t slot, const uint8_t *piece, int len, bool last);
  void (*import)(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags);
  void (*import_ov)(Store *sto, int16_t blk, int16_t slot, const uint8_t *piece, int len, int flags);
  void (*del)(Store *sto, int16_t blk, int16_t slot, int flags);
  void (*update)(Store *sto, int16_t blk, int16_t slot, Record *rec, int flags);
  void (*replace)(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags);
  // A sequence row's new current value (written in place, no undo).
  void (*seq_val)(Store *sto, int16_t blk, int16_t slot, int64_t value);
};
void set_heap_sync_if(const HeapSyncIf &sif);

// Has the store a copy or a read duplicate the sender would serve.
bool heap_has_copies(const Store *sto);

void sync_heap_insert(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags, bool whole);
void sync_heap_insert_ov(Store *sto, int16_t blk, int16_t slot, const uint8_t *piece, int len, bool last);
void sync_heap_import(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags);
void sync_heap_import_ov(Store *sto, int16_t blk, int16_t slot, const uint8_t *piece, int len, int flags);
void sync_heap_delete(Store *sto, int16_t blk, int16_t slot, int flags);
void sync_heap_update(Store *sto, int16_t blk, int16_t slot, Record *rec, int flags);
void sync_heap_replace(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags);
void sync_set_seq_val(Store *sto, int16_t blk, int16_t slot, int64_t value);

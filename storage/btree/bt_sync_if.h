// The btlets' door to the cluster's replica sync: the senders of the
// btlet sync kinds (19 format, 21 insert, 22 split with insert) and of the
// whole-block image and store control a rebuild sends. The cluster fills
// the door in with set_bt_sync_if when it starts.
//
// A sender first looks at the store's copy slots (copy_flags bits 0-1 and
// 2-3, Store in store/store.h): with no copy to serve (both 0 or 3)
// nothing is sent, not even to the nodes of the extra-node mask. With a
// copy but no cluster (the door unset) this node is alone: no other node
// is live, so nothing is sent either.
//
// Concurrency: the door is set at start-up; each function is swapped on
// its own (door_fn.h). Senders of in-place changes run under the store
// operation mutex, the split sender under the store lock X.
#pragma once

#include <cstdint>

struct Store;
struct Block;
struct VStack;

// Filled by: cluster/dsync/dsync_msg.cpp `init_dsync` (every member; the
//  btlet kinds' senders from cluster/dsync/dsync_btlet.cpp, which also
//  sets the delete door, btlet_rowop.h).
struct BtSyncIf {
  void (*init)(Store *sto);
  void (*insert)(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len);
  void (*split_insert)(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len,
                       int k);
  void (*block_data)(Store *sto, int16_t blk, const Block *image, bool redo);
  void (*store_ctl)(Store *sto);
};
void set_bt_sync_if(const BtSyncIf &sif);

// Has the store a copy the sender would serve.
bool bt_has_copies(const Store *sto);

void sync_btlet_init(Store *sto);
void sync_btlet_insert(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len);
void sync_btlet_split_insert(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row,
                             int len, int k);
void sync_block_data(Store *sto, int16_t blk, const Block *image, bool redo);
void sync_store_ctl(Store *sto);

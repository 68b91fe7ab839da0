// Replica sync of rtlets, sync kinds 41-44 (idx_sync.h carries them).
// Payloads, packed in the node's byte order; lengths are the u16 byte
// counts of the item after them:
//   41 init       i16 block; u16 40; RtLRow; i64 version
//   42 insert     i16 block; i16 slot; u16 40; RtLRow; i64 version
//   43 set bound  i16 block; i16 slot; u16 32; Rect; i64 version
//   44 split      i32 path depth n; u16 4n; n i32 path values (sentinel
//                 pair first); i16 block; u16 40; RtLRow; i64 version
// Senders run on the major copy under its store lock X, before the major's
// own change, and send nothing while the store has no copy to serve.
//
// Appliers (on_sync_rt_*) run in the data-sync thread of the copy's node:
// 847 (level 7) for a store not held here; under the copy's store lock X
// (waiting without limit) they change a store that is a copy and ignore
// one that is not. The copy's change number is raised to the message's
// version, which the changed blocks and the copy's redo records take, so
// a copy fed every message in order equals the major byte for byte. An
// insert goes after the block's last entry (the message's slot is not
// used); a split allocates from the copy's own block count.
#pragma once

#include <cstdint>

#include "storage/rtree/rtree.h"

enum RtSyncKind : int {
  SYNC_RT_INIT = 41,
  SYNC_RT_INSERT = 42,
  SYNC_RT_SET_BOUND = 43,
  SYNC_RT_SPLIT = 44,
};

void sync_rt_init(Store *sto, int16_t blk, const RtLRow &e, uint64_t v);
void sync_rt_insert(Store *sto, int16_t blk, int16_t slot, const RtLRow &e, uint64_t v);
void sync_rt_set_bound(Store *sto, int16_t blk, int16_t slot, const Rect &r, uint64_t v);
void sync_rt_split(Store *sto, const VStack *path, int16_t blk, const RtLRow &e, uint64_t v);

void _sync_rt_init(uint32_t store_no, const uint8_t *p, int len);
void _sync_rt_insert(uint32_t store_no, const uint8_t *p, int len);
void _sync_rt_set_bound(uint32_t store_no, const uint8_t *p, int len);
void _sync_rt_split(uint32_t store_no, const uint8_t *p, int len);

void on_sync_rt_init(uint32_t store_no, int16_t blk, const RtLRow &e, uint64_t v);
void on_sync_rt_insert(uint32_t store_no, int16_t blk, int16_t slot, const RtLRow &e, uint64_t v);
void on_sync_rt_set_bound(uint32_t store_no, int16_t blk, int16_t slot, const Rect &r, uint64_t v);
void on_sync_rt_split(uint32_t store_no, const VStack *path, int16_t blk, const RtLRow &e, uint64_t v);

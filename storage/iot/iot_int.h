// Internal to the iotlet modules (storage/iot/*.cpp): record ids, the
// store locks of a change, the copy state and the undo item layouts.
#pragma once

#include <cstdint>

#include "storage/heap/heap_int.h"
#include "storage/iot/iot.h"

inline constexpr int IOT_NO_STORE = 847;

// A new record id from the allocator; 245 while none is set.
uint64_t iot_new_rec_id();

// Undo items (after the 36-byte head).
inline constexpr uint16_t UNDO_IOT_INSERT_LEN = 52;  // 36 store, 40 blk, 42 slot, 44 rec id
inline constexpr uint16_t UNDO_IOT_UPDATE_HEAD = 60; // ... 52 u16 old length, 54 old row
inline constexpr uint16_t UNDO_IOT_DEL_LEN = 68;     // 36 writer, 44 undo, 52 store, 56 blk, 58 slot, 60 rec id


struct TransCtl;

// The undo items of an insert and a delete mark; their positions.
int64_t iot_reg_insert_undo(TransCtl *t, uint32_t store_no, int16_t blk, int16_t slot, uint64_t rec_id);
int64_t iot_reg_del_undo(TransCtl *t, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row);
// Sets the delete mark with writer `tid` and undo position `undo`, logged
// as kind 51. REQUIRES the block held exclusively.
void iot_mark_deleted(Store *sto, Buffer *buf, int16_t blk, int16_t slot, uint8_t *row, uint64_t tid, int64_t undo);
// Block `blk`, which the store hands out for the first time, held
// exclusively with its old image, the store's counter raised to that
// image's version at least. The chunk may have served a dropped store
// whose image of the block reached the disk; replay, which changes only a
// block older than a record, would keep such an image over every record
// of this store with a lower version.
Buffer *iot_lock_new_blk(Store *sto, int blk);
// Formats buf's block `blk` as a root leaf at version `v` holding only the
// minimum row, logged as kind 46 where the store keeps redo.
void iot_fill_root(Store *sto, Buffer *buf, int16_t blk, uint64_t v);
// Makes `blk` the store's root (and its high block when above it) and
// saves the store control.
void iot_set_root(Store *sto, int16_t blk);
// The split of iot_split_insert (trans set) and iot_split_import (null).
void iot_split(Store *sto, VStack *path, int16_t blk, int16_t pos, Buffer *buf, const uint8_t *brow, int k,
               ROWID &rowid, int flags, TransCtl *trans);

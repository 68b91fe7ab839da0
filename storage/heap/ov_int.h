// Internal to heap/ (the overflow pieces and the heap files beside them):
// the head-store mutexes, block access, the block links and the redo
// builders of the block-list records.
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/store/store.h"

extern Mutex ov_mutex[32];

// Locks block `blk` of a store's chunk (mode 1 shared, 2 exclusive;
// flags of lock_space_buff); error 329 at level 7 when it cannot be had.
Buffer *lock_ov_blk(const Store *sto, int blk, int mode, int flags = 0);
// Sets a store's overflow pair (ov_sto_no, ov_blk_no) under its record
// latch, which the checkpoint takes to copy the record; writers also hold
// the chain head's ov_mutex.
void set_ov_pair(Store *s, uint32_t sno, int16_t blk);
// Temporary stores are told by their number: their flags byte changes
// under the record latch while other writers of the store run.
inline bool ov_is_temp(const Store *s) { return s->store_no >= TMP_STORE_BASE; }
// Whether b is the buffer of block `blk` of the store's chunk.
bool ov_same_blk(const Buffer *b, const Store *s, int blk);
// The store a position names: the data store for 0 or its own number.
Store *ov_pos_store_of(Store *data, uint32_t sno);

inline uint32_t ov_next_store(const Block *b) { return blk_get<uint32_t>(b, 20); }
inline void set_ov_next_store(Block *b, uint32_t s) { blk_put<uint32_t>(b, 20, s); }
// An empty overflow block: version kept, type 1, the store's encryptor,
// free size, the link.
void format_ov_blk(Block *b, int encry_id, uint32_t next_sto, int16_t next_blk, uint64_t version);
// Formats every block of a new overflow store's chunk as a free list
// (block i links to i + 1, the last to none); each block gets redo_pos.
void format_ov_store(Store *sto, uint64_t redo_pos);

uint64_t xlog_reg_init_ov(uint32_t store);
uint64_t xlog_reg_append_ov(uint32_t data, uint32_t blk_store, uint32_t next_store, int16_t blk,
                            int16_t next_blk);
uint64_t xlog_reg_del_ov(uint64_t version, uint32_t store, int16_t blk, int16_t slot);
uint64_t xlog_reg_free_ov_blk(uint32_t blk_store, uint32_t prev_store, int16_t blk, int16_t prev_blk);

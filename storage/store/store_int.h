// Internal to the local stores (store_*.cpp): raw record access, batch
// creation, the counters and the redo-record builders.
#pragma once

#include <cstdint>

struct Store;
struct Buffer;

// The record slot of a store number whose batch exists (live or not), or
// null; never for temporary numbers.
Store *store_rec(uint32_t store_no);
// The batch, created zeroed under store_tab_spin when absent (raising
// store_batch_num).
Store *ensure_batch(uint32_t batch);
void add_store_counts(int64_t stores, int64_t majors);

// Locks the system-space block holding a store's record exclusive; error
// 328 when it cannot be had.
Buffer *lock_store_blk(uint32_t store_no);
// Copies a record into its slot of a locked system-space block, dup_mask 0.
void put_store_rec(Buffer *b, const Store *sto);

// Redo records of stores (layouts in store.h); their positions.
uint64_t xlog_reg_cre_store(const Store *list_head, const Store *sto);
uint64_t xlog_reg_zero_store(uint64_t lsn, uint32_t store_no);
uint64_t xlog_reg_store_info1(const Store *sto);
uint64_t xlog_reg_store_lsn(const Store *sto);
uint64_t xlog_reg_encry_blk(uint32_t store_no, int16_t blk, int32_t encry_id);

// Locks block `blk` of a store's chunk exclusive (flags of
// lock_space_buff); on failure reports the store error and raises 329.
Buffer *lock_store_data_blk(const Store *sto, int blk, int flags);

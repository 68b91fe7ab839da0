// Temporary gstores: node-local gstores numbered from 0xC0000000, each with
// one copy, a temporary local store on this node (storage/store/tmp_store.h).
// They use the 88-byte GStore entry so chain and copy code works on both,
// but are never registered with a master, logged or sent to another node,
// and nothing of them survives a restart.
//
// Number n has offset b = n - 0xC0000000, in block b div 1024, slot
// b mod 1024. Blocks of 1024 entries are made when the free queue runs dry
// and never released, so a returned entry pointer stays valid; an entry in
// use has store_num 1, a free one 0 and names the next free number in
// next_no. Freed entries go to the front of the queue (last freed, first
// reused). The offset leaves room for 2^20 blocks; when they are all in use
// creation raises error 54 at level 3.
//
// Concurrency: `tmp_gsto_spin` guards the block table and the free queue
// and is a leaf: it is never held while a local store is created, dropped,
// emptied or re-encrypted. Entries in use belong to their creator and are
// changed without a lock.
#pragma once

#include <cstdint>

struct GStore;

inline constexpr uint32_t TMP_GSTO_BASE = 0xC0000000u;
inline constexpr int TMP_GSTO_BLK = 1024;
inline constexpr int32_t TMP_GSTO_MAX_BLKS = 1 << 20;

// Start-up: the table with its first block, all free; fills the temporary
// door of gstore.h. Again (tests): every block is dropped and made anew.
void init_tmp_gstore_mgr();

// A new entry for owner obj_id; head_no 0 makes a new chain. Null when the
// temporary store could not be made (the number goes back to the queue).
GStore *create_tmp_gstore(uint64_t obj_id, uint32_t head_no, int type, int encry_id);
// The entry of n, null when its block does not exist or it is free.
GStore *get_tmp_gstore(uint32_t n);
// Appends a new entry behind `tail` of the chain `head` (the head's type,
// owner and encryptor); its number, 0 when head or tail is not in use.
uint32_t append_tmp_gstore(uint32_t head, uint32_t tail);
// Empties the head's store and frees the rest of the chain.
void truncate_tmp_gstores(uint32_t head);
// Frees the whole chain, dropping its stores.
void drop_tmp_gstores(uint32_t head);
// Re-encrypts every store of the chain.
void encry_tmp_gstores(uint32_t head, int encry_id);

// Blocks made so far (views, tests).
int32_t tmp_gstore_blk_num();
// Tests: the number of blocks that may exist (TMP_GSTO_MAX_BLKS by default).
void set_tmp_gstore_blk_limit(int32_t limit);

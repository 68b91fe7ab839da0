// An import's in-memory heap store (MStore) written into a copy on this
// node: the local form of the memory-store copy; the store-sync tasks
// (storage/heap/stream_sync.h) reach it through their door.
//
// The blocks go straight into the data file at the chunk's first block,
// past the buffer pool (its cached blocks of the chunk are dropped before
// and after), and are synced before the control record names them: it
// takes the image's last block as hot block, its row count and LSN, and is
// saved with redo. So after a crash the record never counts blocks that
// did not reach the disk. Blocks are enciphered for an encrypted store.
#pragma once

#include <cstdint>

struct MStore;

// targ when written; 0 when targ is 0, names no store here or a store of
// another global store. Error 329 (level 3) when a write or sync fails.
uint32_t repli_local_memory_store(MStore *m, uint32_t gsto_no, uint32_t targ);
// Fills the store-sync door and registers task type 13 (init_gcall_system).
void init_gmstore();

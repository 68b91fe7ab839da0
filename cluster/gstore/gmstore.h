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
struct RpcPipe;

// targ when written; 0 when targ is 0, names no store here or a store of
// another global store. Error 329 (level 3) when a write or sync fails.
uint32_t repli_local_memory_store(MStore *m, uint32_t gsto_no, uint32_t targ);
// The same on `node` over pipe 45 (u32 targ, u32 gstore, i16 last block,
// i32 rows, u64 LSN; answered u32 targ when accepted, 0 when refused;
// then the blocks). The target accepts only from the node of the
// gstore's major copy as its cache names it, into a store of that
// gstore, and at most one chunk. 0 when refused or the pipe failed.
uint32_t replicate_memory_store(MStore *m, uint32_t gsto_no, uint16_t node, uint32_t targ);
void _rpc_replicate_memory_store(RpcPipe *p);
inline constexpr int RPC_REPLI_MEMORY_STORE = 45;
// Fills the store-sync door, registers task type 13 and pipe 45
// (init_gcall_system).
void init_gmstore();

// Preloading of index pieces' first blocks on the nodes that hold them
// (pipe 63), so that an index's first reads after it opens find its
// pieces' roots in the block buffers.
//
// Pipe 63: i32 m, then m u32 local store numbers of the called node. The
// called end spreads them over t tasks of type 21 (t = 1 when m is 0 or
// less, m up to 4, else 4; tasks 1 .. t-1 get m / t consecutive numbers,
// task t the rest), answers the i32 t and returns; nobody waits for the
// reading. A task reads block 1 of each of its stores into the buffers
// (shared, released at once); a store not here (847) or a block that
// cannot be read (329, reported) ends that task's list quietly.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct RpcPipe;

inline constexpr int RPC_PRELOAD_STORE_BLOCK = 63;

// Sends `n` store numbers of `node`; the number of tasks queued there.
int rpc_preload_store_block(uint16_t node, const uint32_t *stores, int n);
void _rpc_preload_store_block(RpcPipe *p);
// The counts of numbers each task gets for m numbers.
std::vector<int> preload_task_sizes(int m);
// Body of task type 21: a zero-terminated list of store numbers, freed here.
void preload_block(void *list);

// One call per node for (node, local store) pairs in any order; the first
// error ends the preloading and is dropped.
void preload_stores(std::vector<std::pair<uint16_t, uint32_t>> stores);

// Registers the receiver of pipe 63 and the handler of task type 21.
void init_rpc_preload();

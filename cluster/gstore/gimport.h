// Rows of a bulk import into one copy of a global store: the receiver of
// pipe code 44, which stores a stream of heap row images into a local
// store without undo and answers how much of it was taken.
//
// Request (little-endian, after the pipe's code):
//   u32 local store number, i32 free-space percentage, then per row a u16
//   length and the row image; a u16 0 ends the stream.
// Answer: u32 rows stored, u32 bytes stored (the sum of their lengths).
//
// The rows are stored in the order sent until the store refuses one (it
// is full); the rest of the stream is read and dropped, so the answer
// names a prefix of the batch. A store number not in use here raises 847
// at level 7. Each row takes the store's lock X inside import_heap_row,
// so several import streams into one store interleave row by row.
#pragma once

#include <cstdint>

struct RpcPipe;

inline constexpr int RPC_IMPORT_ROWS = 44;

void _rpc_import_rows(RpcPipe *p);
// Registers the receiver (called by init_gcall_system).
void init_gimport_calls();

// B-tree build pipes (code 26) and the split of a full tablet over them.
//
// Pipe 26, opened to the node of the copy to fill: header u32 local store
// number there, u8 key column count, u8 redo (1: every leaf block logged
// whole and sent to the copies with the redo mark; a split always sends
// 1); then per leaf row an i16 length and the row as stored; an i16 0
// ends the stream. After the load, the upper levels rebuilt, the called
// end answers an i16 0 and the opener stops the pipe.
//
// The receiver fills leaves from block 1, each until its free room drops
// below a fifth of a block, never beyond its chunk (47 when the chunk has
// no block left), and refuses a row whose length does not match its own
// length field or whose key offsets leave it (570); a store not in use
// raises 847 at level 7.
//
// split_btlet_pipes, on the node of the full tablet's major copy: under
// the tablet's store lock X, the leaf chain is halved by whole blocks
// from block 1 (the block in which half the rows are reached still goes
// to the first part, but at least one block is left for the second), the
// first part streamed to the major copy of `first` and the rest to that
// of `second`; returns the descriptor of `second` (its first row) in the
// current memory context. The full tablet is not changed.
#pragma once

#include <cstdint>

struct GStore;
struct RpcPipe;

inline constexpr int RPC_BUILD_BT = 26;

// Opens pipe 26 to `node` and writes its header.
RpcPipe *rpc_build_bt(uint16_t node, uint32_t sto_no, uint8_t key_num, bool redo);
void _rpc_build_bt(RpcPipe *p);

// With `take_lock` (the split asked by call 90) the store lock is taken
// here and, before it is let go, the full tablet stops being the major
// copy, so that no entry lands in it after its rows left (writers meet
// 1132 and choose again); without it the caller holds the lock until the
// split is saved.
uint8_t *split_btlet_pipes(uint32_t sto_no, const GStore &first, const GStore &second, int key_num, bool take_lock);

// Registers the receiver of pipe 26.
void init_rpc_bt_build();

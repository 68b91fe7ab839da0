// R-tree build pipes (code 27) and the split of a full rtlet over them.
//
// Pipe 27, opened to the node of the copy to fill: header u32 local store
// number there, u8 redo (1: every block logged whole and sent to the
// copies with the redo mark; a split always sends 1); then per leaf block
// a u16 entry count (at least 1) and that many 40-byte entries (RtLRow);
// an i16 0 ends the stream. After the load and the rebuild of the upper
// levels the called end answers an i16 0 and the opener stops the pipe.
//
// The receiver writes the blocks as leaves 0, 1, ... of the store, entry
// for entry. A count above what a block holds is 570; a block past the
// chunk's last (the upper levels still need room) 47; a store not in use
// 847 at level 7.
//
// split_rtlet_pipes, on the node of the full rtlet's major copy: under its
// store lock X (taken here with `take_lock`, the full rtlet then left no
// longer major), its leaves divided in two lists (rt_divide_leaves), the
// first list's non-empty blocks streamed to the major copy of `first`,
// the second's to that of `second`; returns the 40-byte descriptor of
// `second` (its global store number, then zeros) in the current memory
// context. A single-leaf rtlet is 47. The full rtlet is not changed.
#pragma once

#include <cstdint>

struct GStore;
struct RpcPipe;

inline constexpr int RPC_BUILD_RT = 27;

// Opens pipe 27 to `node` and writes its header.
RpcPipe *rpc_build_rt(uint16_t node, uint32_t sto_no, bool redo);
void _rpc_build_rt(RpcPipe *p);

uint8_t *split_rtlet_pipes(uint32_t sto_no, const GStore &first, const GStore &second, bool take_lock);

// Registers the receiver of pipe 27.
void init_rpc_rt_build();

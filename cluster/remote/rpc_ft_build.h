// Full-text build pipes (code 28) and the split of a full ftlet over them.
//
// Pipe 28, opened to the node of the copy to fill: header u32 local store
// number there, u8 redo (1: every leaf block logged whole and sent to the
// copies with the redo mark; a split always sends 1); then per leaf row an
// i16 length and the row as stored; an i16 0 ends the stream. After the
// load and the rebuild of the upper levels the called end answers an i16
// 0 and the opener stops the pipe.
//
// The receiver fills leaves from block 1 through FtLoader
// (storage/ftidx/ftlet.h): a row that is no ftlet row is 570, a load the
// chunk cannot hold 47, a store not in use 847 at level 7.
//
// split_ftlet_pipes, on the node of the full ftlet's major copy: under its
// store lock X, the leaf chain is halved by whole blocks from block 1 (the
// block in which half the rows are reached still goes to the first part,
// at least one block is left for the second), the first part streamed to
// the major copy of `first` and the rest to that of `second`; returns the
// descriptor of `second` (its first row) in the current memory context.
// The full ftlet is not changed.
#pragma once

#include <cstdint>

struct GStore;
struct RpcPipe;

inline constexpr int RPC_BUILD_FT = 28;

// Opens pipe 28 to `node` and writes its header.
RpcPipe *rpc_build_ft(uint16_t node, uint32_t sto_no, bool redo);
void _rpc_build_ft(RpcPipe *p);

// With `take_lock` false the caller holds the store lock X itself; with
// it true the lock is taken here and, before it is let go, the full ftlet
// stops being the major copy (writers meet 1132 and choose again).
uint8_t *split_ftlet_pipes(uint32_t sto_no, const GStore &first, const GStore &second, bool take_lock = true);

// Registers the receiver of pipe 28.
// Called by: server/ftidx_doors.cpp `fill_ftidx_doors`.
void init_rpc_ft_build();

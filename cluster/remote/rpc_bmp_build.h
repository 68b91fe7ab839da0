// Bitmap build pipes (code 29): fresh leaves of a bitmap piece streamed to
// the node of the copy to fill.
//
// Pipe 29, opened to that node: header u32 local store number there, u8
// key column count, u8 redo (1: every leaf block logged whole and sent to
// the copies with the redo mark); then per leaf row (BmpLRow, in key
// order, the first of a slot's first piece the sentinel) an i16 length and
// the row; an i16 0 ends the stream. After the load and the rebuild of the
// upper levels the called end answers an i16 0 and the opener stops the
// pipe.
//
// The receiver fills leaves from block 1 through BmpLoader
// (storage/bmp/bmp_psplit.h): a row whose length does not match its own
// length field or whose key offsets leave it is 570, a load the chunk
// cannot hold 47, a store not in use 847 at level 7.
//
// split_bmplet_pipes, on the node of the full piece's major copy: under
// its store lock X (taken here with `take_lock`, the full piece then left
// no longer major so that writers meet 1132 and choose again), the leaf
// chain is halved by whole blocks from block 1 (the block in which half
// the rows are reached still goes to the first part; a single leaf is 47),
// the first part streamed to the major copy of `first` and the rest to
// that of `second`; returns the descriptor of `second` (its first row) in
// the current memory context. The full piece keeps its rows.
#pragma once

#include <cstdint>

struct GStore;
struct RpcPipe;

inline constexpr int RPC_BUILD_BMP = 29;

// Opens pipe 29 to `node` and writes its header.
RpcPipe *rpc_build_bmp(uint16_t node, uint32_t sto_no, uint8_t key_num, bool redo);
void _rpc_build_bmp(RpcPipe *p);

uint8_t *split_bmplet_pipes(uint32_t sto_no, const GStore &first, const GStore &second, int key_num,
                            bool take_lock);

// Registers the receiver of pipe 29.
// Called by: server/boot_system.cpp `boot_system`.
void init_rpc_bmp_build();

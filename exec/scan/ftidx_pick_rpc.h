// Picking the sorted words of a full-text build where the table's stores
// are: pipe code 35, both ends.
//
// Request, after the u16 code: the caller's transaction identity
// (rpc_touch_rtrans), u32 charset number, i32 expression count n (1),
// u8 large-object flag, i32 vocable file name length L (0: none) and its
// L bytes, i32 word length (the fixed-length split without a vocable
// table; 0 gives no words), n + 1 expression trees (the text column, then
// the row position), the filter tree, i32 store count m, m u32 local
// store numbers.
// Answer: for each distinct word of each visible row's text, u16 length
// and the SRow of two values: the word value (u16 occurrence count, u16
// word length k, the k bytes) and the BIGINT row position; sorted by
// word bytes (unsigned, a prefix first), then position; u16 0 ends.
// The texts are split in the character set of the text column's table
// (its field tree's), as the upkeep splits them.
//
// A vocable file name that is not a plain name of the vocable directory,
// or counts out of range: 570; an unloadable vocable table its load
// error; a listed store missing here 847 (level 7).
#pragma once

#include <cstdint>

#include "exec/scan/rowpos.h"

struct Eval;
struct RpcPipe;

inline constexpr int RPC_PICK_FTIDX_DATA = 35;

// Opens the pipe to `node`, writes the request for tablets[first ..
// first + count) and flushes it; `voc` null for none. The caller reads
// the rows and stops the pipe after the end marker.
RpcPipe *rpc_pick_ftidx_data(uint16_t node, int n, Eval **tgts, bool lob, const char *voc, int32_t word_len,
                             const TabletTab &tablets, int64_t first, int64_t count, Eval *filter);
void _rpc_pick_ftidx_data(RpcPipe *p);
// Registers code 35 (start-up).
void install_ftidx_pick_rpc();

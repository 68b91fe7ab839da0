// Key-column values of B-tree index stores, read straight from their
// blocks where the stores are, for the fast analysis through indexes:
// pipe code 56, both ends, and the readers of one store.
//
// Request, after the u16 code: i32 caller's charset number, i32 key
// columns of the index row (`key_num`), i32 column count n, n i32 key
// positions (0-based), n i32 type ids, i32 mode (1, 2 or 3), an i32 the
// called end does not use, u8 `all_rows`, i32 store count, that many u32
// local store numbers.
// Answer: per column, in order, u64 number of values, the values in
// ascending order by the type's sort compare, each u16 length and bytes,
// u16 0; nothing for n = 0.
//
// Modes: 1 the rows of the root (block 0); 2 the blocks right above the
// leaves, found down the first rows' children from the root and then
// along the next-block chain; 3 the leaves, from block 1 along the chain.
// Another mode prints "optimize mode error!!!" and reads nothing. With
// `all_rows` every value is taken, else each store's minimum and maximum
// per column. CHAR values lose trailing blanks and NULs; NULL and empty
// values are not taken; a missing store adds nothing.
//
// Errors: a key position outside the key, a type without a sort compare
// (570, 71); an unreadable block (329, level 7, reported as a store error).
//
// Locks: one block buffer at a time, shared.
#pragma once

#include <cstdint>

#include "exec/scan/rowpos.h"

struct RpcPipe;
struct AnaSorts;

inline constexpr int RPC_IDX_ANALYZE_TABLETS = 56;

RpcPipe *rpc_idx_analyze_tablets(uint16_t node, int key_num, int col_num, const int32_t *key_pos,
                                 const int32_t *types, int mode, int ignored, bool all_rows, const TabletTab &tablets,
                                 int64_t first, int64_t count);
void _rpc_idx_analyze_tablets(RpcPipe *p);

// One store's values of the n analysed columns into `sorts` (n of them):
// every value, or (analyze_idx_store) the store's minimum and maximum of
// each column.
void analyze_idx_store_all(uint32_t store_no, int key_num, int col_num, const int32_t *key_pos, const int32_t *types,
                           int mode, int ignored, AnaSorts &sorts);
void analyze_idx_store(uint32_t store_no, int key_num, int col_num, const int32_t *key_pos, const int32_t *types,
                       int mode, int ignored, AnaSorts &sorts);

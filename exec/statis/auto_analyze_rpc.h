// Sampling several columns where their stores are, for the automatic
// analysis of a table: pipe code 55, both ends.
//
// Request, after the u16 code: i32 caller's charset number, i32 column
// count n, n i32 type ids, n column expressions (rpc_send_eval), i32
// sample size (the sampling scan's spacing, 1 to 100), i32 sample mode (1
// rows, any other whole blocks; a store of at most 1,999 rows is always
// sampled by rows), i32 store count, that many u32 local store numbers.
// Answer: per column, in order, u64 number of sampled values, the values
// in ascending order by the type's sort compare, each u16 length (1 to
// 32,767) and its bytes, u16 0; nothing for n = 0.
//
// NULL and empty values are not taken. A value of 32,768 bytes or more
// travels as its first 32,767. Refused: a type without a sort compare
// (71); a spacing outside 1..100, a negative count (570); a listed store
// missing here (847, level 7).
#pragma once

#include <cstdint>

#include "exec/scan/rowpos.h"

struct Eval;
struct RpcPipe;

inline constexpr int RPC_AUTO_ANALYZE_TABLETS = 55;

// Opens the pipe to `node`, writes the request for tablets[first ..
// first + count) and flushes it; the caller reads the answer and stops
// the pipe.
RpcPipe *rpc_auto_analyze_tablets(uint16_t node, int col_num, const int32_t *types, Eval **exprs, int sample_size,
                                  int sample_mode, const TabletTab &tablets, int64_t first, int64_t count);
// The called end (a task worker).
void _rpc_auto_analyze_tablets(RpcPipe *p);

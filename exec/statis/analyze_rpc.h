// Sampling one column where its stores are: pipe code 54, both ends.
//
// Request, after the u16 code: i32 caller's charset number, the column
// expression (rpc_send_eval), i32 type id, i32 step (1 to 100), i32 store
// count, that many u32 local store numbers.
// Answer: the smallest and the largest sampled value as value cells
// (rpc_send_var: 24-byte image, then the out-of-line bytes), both NULL
// when nothing was sampled; then the sampled values in ascending order by
// the type's sort compare, each u16 length (1 to 32,767) and its bytes;
// u16 0.
//
// The called end counts every row over all listed stores and samples each
// step-th one; NULL and empty values are skipped. A value of 32,768 bytes
// or more travels as its first 32,767 bytes (the length is 16 bits). A
// type id that names no built-in or user type, or a type without a sort
// compare, is refused with 71; a step outside 1..100 or a negative store
// count with 570; a listed store missing here with 847 (level 7).
#pragma once

#include <cstdint>

#include "exec/scan/rowpos.h"

struct Eval;
struct RpcPipe;

inline constexpr int RPC_ANALYZE_TABLETS = 54;
inline constexpr int ANALYZE_MAX_VAL_LEN = 32767;

// Opens the pipe to `node`, writes the request for tablets[first ..
// first + count) and flushes it; the caller reads the answer and stops
// the pipe.
RpcPipe *rpc_analyze_tablets(uint16_t node, Eval *expr, int32_t type, int step, const TabletTab &tablets,
                             int64_t first, int64_t count);
// The called end (a task worker).
void _rpc_analyze_tablets(RpcPipe *p);
// Registers code 54 (start-up).
void install_analyze_rpc();
